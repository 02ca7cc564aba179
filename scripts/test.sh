#!/usr/bin/env bash
# Builds x64 and x86 and runs every test of both under Wine.
# Installs whatever is missing first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
for arch in x64 x86; do
  echo "== $arch: configure and build"
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch"
done
for arch in x64 x86; do
  echo "== $arch: test"
  ctest --preset "$arch" || status=1
done
exit $status
