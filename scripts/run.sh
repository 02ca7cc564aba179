#!/usr/bin/env bash
# The run command: builds what the tour needs for x64 (the two DLLs, the
# shell host and the application stand-in), then shows the extensions at
# work under Wine (scripts/tour.py): a sample sync folder, both DLLs
# registered the way an installer does it, the overlays, the context
# menus, the commands the application receives, and placeholder icons
# saved as PNG files. Installs whatever is missing first.
#
#   bash scripts/run.sh [--verbose]     --verbose: the host's own lines too
#
# The test command (scripts/test.sh) builds everything, for both
# architectures.
set -euo pipefail
cd "$(dirname "$0")/.."
for arg in "$@"; do
  case "$arg" in
    --verbose) ;;
    *) echo "usage: bash scripts/run.sh [--verbose]" >&2; exit 2 ;;
  esac
done

echo "[run 1/4] Checking the packages the build needs (scripts/setup.sh)"
bash scripts/setup.sh --report

echo "[run 2/4] Configuring the x64 build in build/x64"
start=$SECONDS
mkdir -p build
cmake --preset x64 >build/configure-x64.log 2>&1 || {
  cat build/configure-x64.log >&2; exit 1; }
echo "  done in $((SECONDS - start)) s"

echo "[run 3/4] Building for x64: ShellMenuExt.dll, ShellOverlayExt.dll, ShellHost.exe, AppStandIn.exe"
start=$SECONDS
cmake --build --preset x64 --target ShellMenuExt ShellOverlayExt ShellHost AppStandIn
echo "  done in $((SECONDS - start)) s"

echo "[run 4/4] The tour (scripts/tour.py)"
exec python3 scripts/tour.py "$@"
