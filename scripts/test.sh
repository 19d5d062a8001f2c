#!/bin/sh
# The project's test command: set-up, build (firmware images, ROM image,
# emulator, tests), then every test under ctest, in parallel. The static
# analysis is its own command: scripts/lint.sh.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh
exec ctest --preset default --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
