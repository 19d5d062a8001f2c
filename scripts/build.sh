#!/bin/sh
# Set-up, configure (once) and build: the given targets, or everything.
# Ninja uses every core; CMAKE_BUILD_PARALLEL_LEVEL=N limits it to N jobs.
# Usage: scripts/build.sh [TARGET...]
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
# A build tree made by another generator cannot be reconfigured in place;
# it holds nothing but build output, so it is started afresh.
if [ -f build/CMakeCache.txt ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build/CMakeCache.txt; then
    echo "build: build/ was made by another CMake generator; starting it afresh with Ninja"
    rm -rf build
fi
# Ninja re-runs CMake by itself when a CMakeLists.txt changes.
[ -f build/build.ninja ] || cmake --preset default
if [ "$#" -eq 0 ]; then
    cmake --build --preset default
else
    cmake --build --preset default --target "$@"
fi
