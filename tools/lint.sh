#!/bin/sh
# Static analysis of the project's own code: clang-tidy (checks in
# .clang-tidy) and cppcheck. Host code is checked as the host build compiles
# it; firmware and chip code also as the cross build compiles it, with the
# GCC-only flags removed and clang targeting the Cortex-M4.
# Usage: tools/lint.sh [BUILD_DIR]   (default: build). Exits 1 on any finding.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "lint: $build/compile_commands.json missing: configure first" >&2; exit 2; }
fw="$build/firmware-build"
[ -f "$fw/compile_commands.json" ] || { echo "lint: $fw/compile_commands.json missing: build first" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 tools/lint_compile_db.py "$build/compile_commands.json" "$fw/compile_commands.json" "$tmp"

jobs=$(nproc 2>/dev/null || echo 2)
tidy() {  # tidy DB_DIR: every file of that compile database, in parallel
    python3 -c 'import json,sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' \
        "$1/compile_commands.json" | xargs -P "$jobs" -n 2 clang-tidy -p "$1" --quiet 2>/dev/null
}

status=0
echo "lint: clang-tidy (host build)"
tidy "$tmp/host" || status=1
echo "lint: clang-tidy (cross build)"
tidy "$tmp/target" || status=1

echo "lint: cppcheck"
cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability --inline-suppr \
    --library=googletest --suppress=missingIncludeSystem --std=c++20 -j "$jobs" \
    -I chip/include -I firmware -I emu -I tests/host \
    chip firmware emu tests tools 2>&1 || status=1

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
