#!/usr/bin/env bash
# Builds both DLL architectures, then shows the extensions at work under
# Wine: a sample sync folder, both DLLs registered the way an installer
# does it, the overlays, the context menus, the commands the application
# receives, and placeholder icons saved as PNG files.
# Installs whatever is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for arch in x64 x86; do
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch"
done
if [ -f scripts/demo.sh ]; then
  exec bash scripts/demo.sh
fi
echo "Built: build/x64 and build/x86"
