#!/bin/sh
# Writes a firmware image to a connected board (the chip's evaluation board,
# or any with the same on-board debug interface, ICDI) with Debian's
# lm4flash, and verifies it. The image is the raw .bin (flash from address
# 0), not the ELF, and one of the board images (NAME_board.bin): the build's
# other images call the project's ROM stand-in, which a chip does not have,
# and are refused.
#
# Usage: scripts/flash.sh [--dry-run] [--serial SERIAL] [IMAGE.bin]
#   IMAGE.bin    default: build/firmware-build/firmware/reset_test_board.bin
#   --dry-run    check the image and print the command, touch no board
#   --serial S   the board with ICDI serial number S, when several are connected
# Environment: LM4FLASH names the flashing program (default lm4flash).
# Exit status: 0 written and verified (or dry run), 1 no tool, no board or
# the write failed, 2 bad usage or image.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)

FLASH_SIZE=1048576  # 1 MiB of flash at address 0
LM4FLASH=${LM4FLASH:-lm4flash}

usage() {
    echo "usage: scripts/flash.sh [--dry-run] [--serial SERIAL] [IMAGE.bin]" >&2
    exit 2
}
help() {  # asked for: the usage on standard output, status 0
    echo "usage: scripts/flash.sh [--dry-run] [--serial SERIAL] [IMAGE.bin]"
    exit 0
}
fail() {
    status=$1
    shift
    echo "flash: $*" >&2
    exit "$status"
}

dry_run=0
serial=""
image=""
while [ $# -gt 0 ]; do
    case "$1" in
        --dry-run) dry_run=1 ;;
        --serial)
            [ $# -ge 2 ] || usage
            serial=$2
            shift
            ;;
        -h|--help) help ;;
        -*) echo "flash: unknown option '$1'" >&2; usage ;;
        *)
            [ -z "$image" ] || fail 2 "more than one image given: '$image' and '$1'"
            image=$1
            ;;
    esac
    shift
done
[ -n "$image" ] || image="$root/build/firmware-build/firmware/reset_test_board.bin"

[ -f "$image" ] || fail 2 "no image '$image' (build first: cmake --build --preset default)"
magic=$(head -c 4 "$image" | od -An -c | tr -d ' ')
[ "$magic" != "177ELF" ] || fail 2 "'$image' is an ELF file; give the raw image, e.g. ${image%.elf}.bin"
# An image of the build beside its board image is the emulator's: it calls
# the ROM stand-in's API table, whose slot order is this project's own.
case "$image" in
    *_board.bin) ;;
    *.bin)
        board_image="${image%.bin}_board.bin"
        [ ! -f "$board_image" ] ||
            fail 2 "'$image' calls the project's ROM stand-in and runs only on the emulator; flash its board image $board_image"
        ;;
esac
size=$(wc -c < "$image")
[ "$size" -gt 0 ] || fail 2 "'$image' is empty"
[ "$size" -le "$FLASH_SIZE" ] || fail 2 "'$image' is $size bytes, more than the $FLASH_SIZE bytes of flash"

set -- -v
[ -z "$serial" ] || set -- "$@" -s "$serial"
set -- "$@" "$image"

if [ "$dry_run" -eq 1 ]; then
    echo "flash: would run: $LM4FLASH $*"
    command -v "$LM4FLASH" >/dev/null 2>&1 ||
        echo "flash: note: $LM4FLASH is not installed (Debian package lm4flash)" >&2
    exit 0
fi

command -v "$LM4FLASH" >/dev/null 2>&1 ||
    fail 1 "$LM4FLASH not found: install Debian's lm4flash package (apt-get install lm4flash)"

echo "flash: writing $image ($size bytes) and verifying it"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if "$LM4FLASH" "$@" >"$log" 2>&1; then
    cat "$log"
    echo "flash: done; press the board's reset button or power-cycle it to run the image"
    exit 0
fi
cat "$log" >&2
if grep -q "Unable to find any ICDI devices" "$log"; then
    fail 1 "no board found: connect the board's debug USB port (ICDI) and check that you may open the USB device (a udev rule for 1cbe:00fd, or run as root)"
fi
fail 1 "$LM4FLASH failed; the board's flash may hold a partial image: run the script again"
