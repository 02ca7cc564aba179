#!/usr/bin/env bash
# Test emulator for a Linux host: runs a Windows program under Wine in the
# build's own prefix. Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# The exit code is the program's.
#
# The prefix is booted once (under a lock, so parallel tests wait for it),
# and its wineserver is started once as a persistent server with its
# standard streams detached: otherwise CTest waits for Wine's helper
# processes, which inherit the test's output pipe. The server stays up
# until `WINEPREFIX=PREFIX wineserver -k` ends it.
#
# When Wine could not start the program at all (its loader or start.exe
# reports so, and nothing of the program ran), the program is started
# again, at most twice, and a line on standard error says so. A program
# that ran and failed is never started again. The program's standard error
# reaches the caller when the program has ended (Wine's own report of a
# failed start must be read before the caller sees it).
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
  # The persistent server, started and ready before any program of ours
  # runs: wineserver puts itself into the background once its socket is
  # up. Started in the background instead, it could lose the race against
  # the first program, which would then start a server of its own that
  # ends seconds after its last program (and the next program would start
  # yet another one, holding that program's output pipe). A second
  # persistent server for the same prefix exits at once.
  setsid wineserver -p 9>&- </dev/null >/dev/null 2>&1 || true
) 9>"$prefix.lock"

# Wine's system processes (services, devices) start with the first program
# a server runs and inherit that program's output streams. Start them, if
# they are not up yet, from a detached no-op, so that no test's output pipe
# stays open after the test.
setsid wine cmd.exe /c exit </dev/null >/dev/null 2>&1

# Wine's own words when it could not start a program: its loader's, first
# on standard error, and those of start.exe, to which the loader hands a
# program it cannot load itself, alone on standard output with exit code 1.
# Nothing of the program can have written before them.
loader_words='^wine: (failed to open|could not load|cannot find) '
start_words='^Application could not be started, or no application associated with the specified file\.'

scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
out=$scratch/out
errors=$scratch/err
mkfifo "$scratch/pipe"

not_started() {
  head -n 1 "$errors" | grep -Eq "$loader_words" && return 0
  [ "$1" -eq 1 ] || return 1
  # start.exe has written its words before it ended; the copy may lag.
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    [ -s "$out" ] && break
    sleep 0.1
  done
  head -n 1 "$out" | grep -Eq "$start_words"
}

attempt=1
while :; do
  : >"$out"
  # Standard output passes through as it comes (the stand-in prints as
  # messages arrive), with a copy for the check above.
  tee "$out" <"$scratch/pipe" &
  copier=$!
  wine "$@" 2>"$errors" >"$scratch/pipe"
  status=$?
  cat "$errors" >&2
  if [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] && not_started "$status"; then
    wait "$copier"
    echo "wine-run.sh: Wine could not start $1 (exit $status, attempt $attempt of 3); starting it again" >&2
    attempt=$((attempt + 1))
    sleep "$attempt"
    continue
  fi
  wait "$copier"
  exit "$status"
done
