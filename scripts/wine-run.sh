#!/usr/bin/env bash
# Test emulator for a Linux host: runs a Windows program under Wine in the
# build's own prefix. Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
#
# The prefix is booted once (under a lock, so parallel tests wait for it),
# and its wineserver is started once as a persistent server with its
# standard streams detached: otherwise CTest waits for Wine's helper
# processes, which inherit the test's output pipe.
set -u
prefix=$(realpath -m "$1"); shift

# Wine creates file names outside ASCII only under a UTF-8 locale that
# exists on this machine: with LANG unset, C or POSIX, or naming a locale
# that is not installed, CreateFileW of "Jörg-日.txt" fails with error 2.
# C.UTF-8 is always there, so results do not depend on the caller's locale.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
  export LC_ALL=C.UTF-8
fi

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installers in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree=;mshtml="

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.booted" ]; then
    rm -rf "$prefix"
    wineboot -i 9>&- </dev/null >/dev/null 2>&1
    wineserver -w 9>&- </dev/null >/dev/null 2>&1
    touch "$prefix/.booted"
  fi
  # A second persistent server for the same prefix exits at once.
  setsid wineserver -p 9>&- </dev/null >/dev/null 2>&1 &
) 9>"$prefix.lock"

# Wine's system processes (services, devices) start with the first program
# a server runs and inherit that program's output streams. Start them, if
# they are not up yet, from a detached no-op, so that no test's output pipe
# stays open after the test.
setsid wine cmd.exe /c exit </dev/null >/dev/null 2>&1

exec wine "$@"
