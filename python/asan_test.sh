#!/bin/sh
# Builds the Python module and what its tests need on the sanitizer build
# (the asan preset: AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-asan/), then runs the module's tests under them; ctest loads the
# sanitizer run-time into the interpreter (tests/py/CMakeLists.txt).
# Usage: python/asan_test.sh   (from anywhere; takes a few minutes once)
set -eu
cd "$(dirname "$0")/.."
cmake --preset asan
cmake --build --preset asan --target tm4c_emu_package tm4c-emu cli_bare_images
ctest --preset asan -R '^python_tests$'
