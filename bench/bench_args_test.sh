#!/bin/sh
# The benchmarks' command lines: --help is status 0 with the usage on
# standard output, a bad argument status 2 with a message; neither runs a
# measurement.
#   bench_args_test.sh PROCESS_BENCH BOARD_BENCH SYSTEM_BENCH
set -u
process=$1 board=$2 system=$3
failed=0
expect() {  # expect STATUS TEXT COMMAND...
    want=$1 text=$2
    shift 2
    out=$("$@" 2>&1)
    got=$?
    if [ "$got" -ne "$want" ] || ! printf '%s' "$out" | grep -q -- "$text"; then
        echo "FAIL: $* -> status $got (want $want), output: $out"
        failed=1
    fi
}
for bench in "$process" "$board" "$system"; do expect 0 usage: "$bench" --help; done
expect 2 "unknown benchmark 'bogus'" "$process" --only bogus
expect 2 "needs a value" "$process" --only
expect 2 "unknown option '--fast'" "$process" --fast 1
expect 2 usage: "$board" --bogus
expect 2 "is not a number of board seconds" "$system" ten
[ "$failed" -eq 0 ] && echo "ok: the benchmarks' command lines"
exit "$failed"
