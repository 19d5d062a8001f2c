#!/bin/sh
# Set-up, build the emulator and the firmware images, then run an image on
# the board emulator: UART0 appears on standard output as a terminal on the
# board would show it, everything else on standard error.
#
#   scripts/run.sh [tm4c-emu options] [IMAGE.elf]
#
# Options go to tm4c-emu unchanged. Without --seconds the run lasts three
# board seconds, except with --realtime or --gdb, the interactive ways in,
# which run until ended (Ctrl-A x at the console, or the debugger's kill);
# without an image it runs the reset test. TM4C_EMU names an emulator to
# run instead, without set-up and build (for scripts and tests).
set -eu
cd "$(dirname "$0")/.."

if [ -n "${TM4C_EMU:-}" ]; then
    emu=$TM4C_EMU
else
    ./scripts/build.sh tm4c-emu firmware >&2
    emu=./build/tm4c-emu
fi

# The options that take their value as the next argument, from tm4c-emu
# itself: the argument after one of them is that value, not the image.
takes_value=" $("$emu" --list-value-options | tr '\n' ' ') "
has_seconds=false
interactive=false
has_image=false
value_next=false
images_only=false
for arg in "$@"; do
    if $value_next; then
        value_next=false
    elif $images_only; then
        has_image=true
    else
        case $arg in
            --) images_only=true ;;
            --seconds | --seconds=*) has_seconds=true; [ "$arg" = --seconds ] && value_next=true ;;
            --realtime) interactive=true ;;
            --gdb | --gdb=*) interactive=true; [ "$arg" = --gdb ] && value_next=true ;;
            -?*) case $takes_value in *" $arg "*) value_next=true ;; esac ;;
            *) has_image=true ;;
        esac
    fi
done

$has_seconds || $interactive || set -- --seconds 3 "$@"
$has_image || set -- "$@" build/firmware-build/firmware/reset_test.elf
exec "$emu" "$@"
