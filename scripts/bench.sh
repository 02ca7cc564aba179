#!/usr/bin/env bash
# Builds and runs every benchmark program for x64 and x86 under Wine and
# prints their figures. Not part of the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for arch in x64 x86; do
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch" >/dev/null
  for b in build/$arch/bench/*_bench.exe; do
    [ -e "$b" ] || continue
    echo "== $arch $(basename "$b" .exe)"
    scripts/wine-run.sh build/wineprefix "$b"
  done
done
