#!/bin/sh
# Installs the Debian packages that the build and the tests need, skipping
# what is already installed. Safe to run again.
set -eu

PACKAGES="
  cmake ninja-build make g++ pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
  libunicorn-dev
  clang-tidy cppcheck
  sigrok-cli python3-matplotlib
"

fail() {
    echo "setup: $*" >&2
    exit 1
}

command -v dpkg-query >/dev/null 2>&1 || fail "this script needs a Debian system (dpkg-query not found)"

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
    exit 0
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
echo "setup: done"
