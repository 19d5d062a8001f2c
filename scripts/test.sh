#!/bin/sh
# The project's test command: set-up, build (firmware images, ROM image,
# emulator, tests), then every test under ctest.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default
cmake --build --preset default
ctest --preset default
