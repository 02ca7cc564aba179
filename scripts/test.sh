#!/usr/bin/env bash
# The test command: builds x64 and x86 and runs every test of both under
# Wine, then prints one summary line for both architectures. Installs
# whatever is missing first (scripts/setup.sh).
#
#   bash scripts/test.sh
#
# It takes no arguments: anything else prints the usage and exits with 2
# before anything is built. The exit code is 0 when every test passed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: bash scripts/test.sh     (builds x64 and x86 and runs every test)"; }
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "test.sh: unknown argument \"$arg\"" >&2; usage >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh

for arch in x64 x86; do
  echo "== $arch: configure and build"
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch"
done

# The tests share one Wine prefix, booted by the first program that needs
# it. Booting it here, before the tests start, says why the first run is
# quiet for a while and keeps the boot apart from the tests.
prefix=build/wineprefix
if [ ! -f "$prefix/.booted" ]; then
  echo "== booting the tests' Wine prefix $prefix (only this once, about half a minute)"
  start=$SECONDS
  scripts/wine-run.sh "$prefix" cmd.exe /c exit
  echo "   booted in $((SECONDS - start)) s"
fi

passed=0
failed=0
status=0
mkdir -p build
for arch in x64 x86; do
  echo "== $arch: test"
  log="build/ctest-$arch.log"
  ctest --preset "$arch" 2>&1 | tee "$log" || status=1
  # "100% tests passed, 0 tests failed out of 76"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$summary" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    # No summary: ctest itself failed before or while running the tests.
    status=1
  fi
done

# The persistent Wine server of the tests' prefix ends with the test command.
WINEPREFIX="$(pwd)/$prefix" wineserver -k >/dev/null 2>&1 || true

echo "== x64 and x86: $passed passed, $failed failed"
exit $status
