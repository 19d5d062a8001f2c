#!/bin/sh
# Set-up, build, then run the reset test image on the board emulator for a
# few seconds of board time: UART0 appears on standard output as a terminal
# on the board would show it. Extra arguments go to tm4c-emu.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh >&2
cmake --preset default >&2
cmake --build --preset default >&2
exec ./build/tm4c-emu --seconds 3 "$@" build/firmware-build/firmware/reset_test.elf
