#!/bin/sh
# scripts/flash.sh without a board: its dry run, its checks of the image,
# and its messages when the flashing tool is missing or finds no board (a
# stand-in tool that answers as lm4flash does with nothing connected).
# Usage: flash_script_test.sh SOURCE_DIR IMAGE_board.bin IMAGE_board.elf
# (a board image, beside the emulator's image of the same program)
set -u
src=$1
bin=$2
elf=$3
emulator_bin="${bin%_board.bin}.bin"
flash="$src/scripts/flash.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# expect STATUS TEXT -- ARGS...: flash.sh exits STATUS and says TEXT.
expect() {
    want_status=$1
    want_text=$2
    shift 3
    out=$("$@" 2>&1)
    status=$?
    if [ "$status" -ne "$want_status" ] || ! printf '%s' "$out" | grep -qF -- "$want_text"; then
        echo "FAIL: $* -> status $status (want $want_status), output:" >&2
        echo "$out" >&2
        echo "  (want: $want_text)" >&2
        failures=$((failures + 1))
    fi
}

cat > "$tmp/no-board" <<'TOOL'
#!/bin/sh
echo "Unable to find any ICDI devices"
exit 2
TOOL
chmod +x "$tmp/no-board"
: > "$tmp/empty.bin"
head -c 1048577 /dev/zero > "$tmp/big.bin"

expect 0 "would run: lm4flash -v $bin" -- "$flash" --dry-run "$bin"
expect 0 "would run: lm4flash -v -s 0E2345 $bin" -- "$flash" --dry-run --serial 0E2345 "$bin"
expect 0 "would run: lm4flash -v $(basename "$bin")" -- sh -c "cd '$(dirname "$bin")' && '$flash' --dry-run '$(basename "$bin")'"
expect 0 "usage: scripts/flash.sh" -- sh "$flash" --help
expect 2 "is an ELF file; give the raw image" -- "$flash" --dry-run "$elf"
expect 2 "calls the project's ROM stand-in and runs only on the emulator; flash its board image $bin" -- "$flash" --dry-run "$emulator_bin"
cp "$emulator_bin" "$tmp/own.bin"
expect 0 "would run: lm4flash -v $tmp/own.bin" -- "$flash" --dry-run "$tmp/own.bin"
expect 2 "no image '$tmp/none.bin'" -- "$flash" --dry-run "$tmp/none.bin"
expect 2 "is empty" -- "$flash" --dry-run "$tmp/empty.bin"
expect 2 "more than the 1048576 bytes of flash" -- "$flash" --dry-run "$tmp/big.bin"
expect 2 "unknown option '--frob'" -- "$flash" --frob
expect 2 "more than one image" -- "$flash" "$bin" "$bin"
expect 1 "not found: install Debian's lm4flash package" -- env LM4FLASH="$tmp/missing" "$flash" "$bin"
expect 1 "no board found: connect the board's debug USB port" -- env LM4FLASH="$tmp/no-board" "$flash" "$bin"

# Without an image it takes the reset test's board image (built or not).
default_out=$("$flash" --dry-run 2>&1)
if ! printf '%s' "$default_out" | grep -qF "build/firmware-build/firmware/reset_test_board.bin"; then
    echo "FAIL: flash.sh --dry-run does not default to the reset test's board image: $default_out" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "flash.sh: all cases passed"
exit "$failures"
