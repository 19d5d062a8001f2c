#!/bin/sh
# Builds the Python module and what its tests need with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/, then runs the module's tests
# under them (ctest loads the sanitizer run-time into the interpreter).
# Usage: python/asan_test.sh   (from anywhere; takes a few minutes once)
set -eu
cd "$(dirname "$0")/.."
flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags"
cmake --build build-asan --target tm4c_emu_package tm4c-emu cli_bare_images
ctest --test-dir build-asan -R '^python_tests$' --output-on-failure
