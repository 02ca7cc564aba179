#!/usr/bin/env bash
# Runs the shell host (ShellHost.exe) by hand in the tour's Wine prefix,
# where the tour (bash scripts/run.sh) registered both DLLs, with Linux
# paths: every path argument is turned into Wine's drive form (Z:\...).
#
#   scripts/host.sh overlays PATH...
#   scripts/host.sh menu [--invoke-offset N | --invoke TEXT] [--wait MS] PATH...
#   scripts/host.sh icon [--out FOLDER] [--progid NAME] FILE.vxln...
#   scripts/host.sh help
#   scripts/host.sh standin [--service] [--messages N] [--timeout MS] [--log FILE]
#
# "standin" starts the application stand-in (AppStandIn.exe) instead: it
# creates the application's command pipe and prints every command the menu
# sends, until N messages have come or its time is up (60 s by default).
# Start it in a second terminal, or with & before the menu command: without
# the pipe a selection outside a per-user install gets no menu at all.
# icon without --out writes its PNG files into build/demo/icons.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo="$root/build/demo"
prefix="$root/build/demo-prefix"

if [ ! -f "$demo/bin/ShellHost.exe" ] || [ ! -f "$prefix/.booted" ]; then
  echo "host.sh: the tour's prefix is not there yet; run: bash scripts/run.sh" >&2
  exit 1
fi

# A Linux path as Wine's Z: drive names it; Windows paths stay as they are.
win() {
  case "$1" in
    [A-Za-z]:\\* | \\\\*) printf '%s' "$1" ;;
    *) local p; p=$(realpath -m -- "$1"); printf 'Z:%s' "${p//\//\\}" ;;
  esac
}

program="$demo/bin/ShellHost.exe"
if [ "${1:-}" = "standin" ]; then
  program="$demo/bin/AppStandIn.exe"
  shift
fi

args=()
# The command word goes as it is.
if [ "$program" = "$demo/bin/ShellHost.exe" ] && [ $# -gt 0 ]; then
  args+=("$1"); shift
fi
paths_only=false
while [ $# -gt 0 ]; do
  arg=$1; shift
  if $paths_only; then
    args+=("$(win "$arg")")
    continue
  fi
  case "$arg" in
    --) paths_only=true; args+=("$arg") ;;
    # Options whose value is a path.
    --out | --log)
      args+=("$arg")
      if [ $# -gt 0 ]; then args+=("$(win "$1")"); shift; fi ;;
    # Options whose value is a number or a text.
    --invoke-offset | --invoke | --wait | --progid | --messages | --timeout)
      args+=("$arg")
      if [ $# -gt 0 ]; then args+=("$1"); shift; fi ;;
    # Other options go as they are (the program judges them); the rest are
    # paths.
    -*) args+=("$arg") ;;
    *) args+=("$(win "$arg")") ;;
  esac
done

exec "$root/scripts/wine-run.sh" "$prefix" "$program" "${args[@]}"
