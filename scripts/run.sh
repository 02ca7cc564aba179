#!/usr/bin/env bash
# Builds both DLL architectures and their tests, then shows the extensions
# at work under Wine. Installs whatever is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for arch in x64 x86; do
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch"
done
echo "Built: build/x64 and build/x86"
