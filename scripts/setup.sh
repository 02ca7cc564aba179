#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine: the
# mingw-w64 cross compilers, CMake and Ninja, GoogleTest's sources, Wine for
# both architectures, mingw zlib and the minizip sources. Idempotent: when
# everything is present it changes nothing and prints nothing (with
# --report, one line saying so). An installation shows apt's own progress.
set -euo pipefail
report=false
[ "${1:-}" = "--report" ] && report=true

packages=(
  cmake ninja-build python3
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  googletest
  libz-mingw-w64-dev binutils-source
  wine wine64 wine32:i386
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  $report && echo "  all ${#packages[@]} packages are installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture for the 32-bit Wine"
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
echo "setup: apt-get update"
$SUDO apt-get update
echo "setup: apt-get install"
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: done"
