#!/bin/sh
# Installs what the build and the tests need, skipping what is already there.
# Safe to run again; a second run changes nothing and takes well under a
# second.
#
# Unicorn must be 2.1 or newer (2.0 sends every guest store through a slow
# path). Debian 13 and later ship it as libunicorn-dev. On Debian 12 this
# script fetches Debian 13's two packages with apt, through a private and
# temporary source list derived from the machine's own Debian sources (only
# the suite changed) and private apt state, and unpacks them into .deps/unicorn
# in this checkout: the system's package state is not touched. The build finds
# that prefix on its own (cmake/FindUnicorn.cmake).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
UNICORN_PREFIX="$ROOT/.deps/unicorn"
UNICORN_MIN=2.1
# The Debian release that ships Unicorn 2.1, and Unicorn's packages in it.
UNICORN_SUITE=trixie
UNICORN_DEBS="libunicorn-dev libunicorn2t64"

PACKAGES="
  cmake ninja-build make g++ pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  clang-tidy cppcheck
  sigrok-cli python3-matplotlib
  python3-dev pybind11-dev python3-pytest python3-pytest-xdist
  gdb-multiarch
  qemu-system-arm
  man-db
"

# qemu-system-arm is the benchmarks' peer (process_bench), not needed to
# build or test: SETUP_BENCH=1 installs it too.
if [ "${SETUP_BENCH:-0}" = 1 ]; then
    PACKAGES="$PACKAGES qemu-system-arm"
fi

fail() {
    echo "setup: $*" >&2
    exit 1
}

command -v dpkg-query >/dev/null 2>&1 || fail "this script needs a Debian system (dpkg-query not found)"

os_field() {
    # Prints one field of /etc/os-release, unquoted (empty when absent).
    sed -n "s/^$1=//p" /etc/os-release 2>/dev/null | tr -d '"'
}

# Debian 12 gets Unicorn from the next release into the project prefix; any
# later release (or a derivative) uses its own libunicorn-dev, and the build
# says so when that is too old.
CODENAME=$(os_field VERSION_CODENAME)
if [ "$(os_field ID)" = debian ] && [ "$CODENAME" = bookworm ]; then
    UNICORN_LOCAL=yes
else
    UNICORN_LOCAL=no
    PACKAGES="$PACKAGES libunicorn-dev"
fi

# --- Debian packages -------------------------------------------------------

install_packages() {
    missing=""
    for pkg in $PACKAGES; do
        status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
        case "$status" in
            *" installed") ;;
            *) missing="$missing $pkg" ;;
        esac
    done

    if [ -z "$missing" ]; then
        echo "setup: all packages present"
        return
    fi

    echo "setup: installing:$missing"
    if [ "$(id -u)" -eq 0 ]; then
        SUDO=""
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        SUDO="sudo -n"
    else
        fail "missing packages:$missing; installing them needs root (run as root or with password-less sudo), or install them yourself: apt-get install$missing"
    fi

    export DEBIAN_FRONTEND=noninteractive
    # A fresh machine may have no package lists yet; refresh them when a
    # package is unknown to apt.
    if ! $SUDO apt-get install -y --no-install-recommends $missing; then
        echo "setup: refreshing the package lists and trying again" >&2
        $SUDO apt-get update || fail "apt-get update failed: no package list could be fetched (network or sources.list?)"
        $SUDO apt-get install -y --no-install-recommends $missing || fail "apt-get install failed for:$missing"
    fi
}

# --- Unicorn into the project prefix (Debian 12) ---------------------------

# True when the prefix holds Unicorn 2.1 or newer, laid out for this checkout.
local_unicorn_ok() {
    pc_dir="$UNICORN_PREFIX/lib/pkgconfig"
    [ -e "$UNICORN_PREFIX/lib/libunicorn.so.2" ] || return 1
    PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --atleast-version="$UNICORN_MIN" unicorn || return 1
    [ "$(PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --variable=prefix unicorn)" = "$UNICORN_PREFIX" ]
}

# Prints the machine's binary Debian sources for suite $1 with the suite
# replaced by $2: one-line entries from *.list files and the main list, deb822
# stanzas from *.sources files. Options (signed-by, arch, ...) are kept as they
# are, so the archive keys that the machine trusts for its own sources are the
# ones that check the fetched lists.
derive_sources() {
    from=$1 to=$2
    eval "$(apt-config shell SRCLIST Dir::Etc::sourcelist/f SRCPARTS Dir::Etc::sourceparts/d)"
    for f in "$SRCLIST" "$SRCPARTS"*.list; do
        [ -f "$f" ] || continue
        awk -v from="$from" -v to="$to" '
            $1 != "deb" { next }
            {
                i = 2
                if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                # i: the URI, i+1: the suite
                if ($(i + 1) != from) next
                $(i + 1) = to
                print
            }' "$f"
    done > "$3.list"
    for f in "$SRCPARTS"*.sources; do
        [ -f "$f" ] || continue
        awk -v from="$from" -v to="$to" '
            function flush() {
                if (n && is_deb && has_suite && enabled) {
                    for (k = 1; k <= n; k++) print lines[k]
                    print ""
                }
                n = 0; is_deb = 0; has_suite = 0; enabled = 1; field = ""
            }
            BEGIN { flush() }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { if (field != "suites") lines[++n] = $0; next }
            {
                field = tolower($1); sub(/:.*/, "", field)
                value = $0; sub(/^[^:]*:[ \t]*/, "", value)
                if (field == "types") {
                    if ((" " value " ") ~ / deb /) is_deb = 1
                    lines[++n] = "Types: deb"
                } else if (field == "suites") {
                    if ((" " value " ") ~ (" " from " ")) has_suite = 1
                    lines[++n] = "Suites: " to
                } else {
                    if (field == "enabled" && tolower(value) == "no") enabled = 0
                    lines[++n] = $0
                }
            }
            END { flush() }' "$f"
    done > "$3.sources"
}

fetch_unicorn() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT INT TERM
    mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" \
        "$work/empty" "$work/debs" "$work/stage"
    derive_sources "$CODENAME" "$UNICORN_SUITE" "$work/sources.list.d/derived"
    [ -s "$work/sources.list.d/derived.list" ] || [ -s "$work/sources.list.d/derived.sources" ] \
        || fail "no Debian source for '$CODENAME' in apt's source lists, so none for '$UNICORN_SUITE' can be derived; install Unicorn $UNICORN_MIN or newer by hand"

    # Everything apt writes goes under $work. As root, apt drops to its
    # sandbox user for downloads, which must be able to write there.
    chmod 755 "$work"
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
        chown -R _apt "$work/lists" "$work/cache" "$work/debs"
    fi
    set -- \
        -o Dir::Etc::SourceList=/dev/null \
        -o Dir::Etc::SourceParts="$work/sources.list.d" \
        -o Dir::State::Lists="$work/lists" \
        -o Dir::Cache="$work/cache" \
        -o Dir::Etc::Preferences=/dev/null \
        -o Dir::Etc::PreferencesParts="$work/empty" \
        -o Acquire::Languages=none \
        -q
    echo "setup: fetching Unicorn $UNICORN_MIN ($UNICORN_DEBS from $UNICORN_SUITE) into .deps/unicorn"
    apt-get "$@" update >"$work/apt.log" 2>&1 \
        || { cat "$work/apt.log" >&2; fail "apt-get update on the derived '$UNICORN_SUITE' sources failed"; }
    (cd "$work/debs" && apt-get "$@" download $UNICORN_DEBS) >>"$work/apt.log" 2>&1 \
        || { cat "$work/apt.log" >&2; fail "apt-get download $UNICORN_DEBS failed"; }

    for deb in "$work"/debs/*.deb; do
        dpkg -x "$deb" "$work/stage"
    done
    pc=$(find "$work/stage" -name unicorn.pc | head -n 1)
    [ -n "$pc" ] || fail "the fetched packages hold no unicorn.pc"
    libdir=$(dirname "$(dirname "$pc")")

    # Lay the files out as a plain prefix (include/, lib/) and point the
    # pkg-config file at it.
    new="$UNICORN_PREFIX.new"
    rm -rf "$new"
    mkdir -p "$new/share"
    mv "$work/stage/usr/include" "$new/include"
    mv "$libdir" "$new/lib"
    mv "$work/stage/usr/share/doc" "$new/share/doc"
    sed -i -e '/^prefix=/d' -e "s|^libdir=.*|libdir=\${prefix}/lib|" \
        -e "s|^includedir=.*|includedir=\${prefix}/include|" "$new/lib/pkgconfig/unicorn.pc"
    sed -i "1i prefix=$UNICORN_PREFIX" "$new/lib/pkgconfig/unicorn.pc"
    rm -rf "$UNICORN_PREFIX"
    mv "$new" "$UNICORN_PREFIX"
}

install_packages
if [ "$UNICORN_LOCAL" = yes ]; then
    if local_unicorn_ok; then
        echo "setup: Unicorn $(PKG_CONFIG_LIBDIR="$UNICORN_PREFIX/lib/pkgconfig" pkg-config --modversion unicorn) present in .deps/unicorn"
    else
        fetch_unicorn
        local_unicorn_ok || fail "Unicorn in .deps/unicorn is not $UNICORN_MIN or newer after fetching it"
        echo "setup: Unicorn $(PKG_CONFIG_LIBDIR="$UNICORN_PREFIX/lib/pkgconfig" pkg-config --modversion unicorn) installed in .deps/unicorn"
    fi
fi
echo "setup: done"
