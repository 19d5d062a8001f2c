#!/bin/sh
# The static analysis gate: set-up, build (the analysis reads both builds'
# compile databases and generated headers), then clang-tidy and cppcheck
# over the project's own code (tools/lint.sh).
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh
exec tools/lint.sh build
