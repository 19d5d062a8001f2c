#!/bin/sh
# cmake --install into a fresh prefix: tm4c-emu runs from there, and its
# manual page is there, renders, and says what --help says.
#   install_test.sh BUILD_DIR WORK_DIR
set -eu
build=$1
prefix=$2/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$prefix/bin/tm4c-emu" ] || fail "no bin/tm4c-emu under the prefix"
"$prefix/bin/tm4c-emu" --version | grep -q '^tm4c-emu ' || fail "the installed tm4c-emu does not run"
page=$prefix/share/man/man1/tm4c-emu.1
[ -f "$page" ] || fail "no share/man/man1/tm4c-emu.1 under the prefix"
cmp -s "$page" "$build/tm4c-emu.1" || fail "the installed page is not the built one"
rendered=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man cannot render the page: $rendered"
# Every option of --help is in the page.
for option in $("$prefix/bin/tm4c-emu" --help | sed -n 's/^  \(-h, \)\{0,1\}\(--[a-z0-9-]*\).*/\2/p'); do
    printf '%s\n' "$rendered" | grep -q -- "$option" || fail "the manual page lacks $option"
done
echo "ok: installed tm4c-emu and its manual page"
