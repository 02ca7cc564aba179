#!/usr/bin/env bash
# The shell host by hand, in the tour's Wine prefix, with Linux paths:
#
#   scripts/host.sh overlays PATH...
#   scripts/host.sh menu [--invoke-offset N | --invoke TEXT] [--wait MS] PATH...
#   scripts/host.sh icon [--out FOLDER] [--progid NAME] FILE.vxln...
#   scripts/host.sh standin [--service] [--messages N] [--timeout MS] [--log FILE]
#   scripts/host.sh help
#
# Every command takes --verbose for the host's own lines. scripts/host.py
# does the work; "scripts/host.sh help" tells the rest.
exec python3 "$(dirname "$0")/host.py" "$@"
