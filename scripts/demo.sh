#!/usr/bin/env bash
# Shows both shell extensions at work under Wine, the way Explorer would use
# them, from what registration writes and nothing else.
#
#   scripts/demo.sh [BUILD_DIR]      (default build/x64, already built)
#
# It generates a sample sync folder (a read-write folder owned by the user,
# a read-only one, a selective-sync folder with files and placeholders at
# several download percentages, a plain folder), registers ShellMenuExt and
# ShellOverlayExt into a throwaway Wine prefix (build/demo-prefix, made
# afresh), starts a stand-in for the application that creates its command
# pipe and prints every message it receives, and then asks the shell host
# for the overlays of every item, for the context menus of some selections
# (choosing an item in each), and for the placeholder icons, which it saves
# as PNG files. Everything it writes lies under build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/x64}
build=$(realpath -m "$build")

menu_dll="$build/menuext/ShellMenuExt.dll"
overlay_dll="$build/overlayext/ShellOverlayExt.dll"
host="$build/tests/bin/ShellHost.exe"
standin="$build/tests/bin/AppStandIn.exe"
for f in "$menu_dll" "$overlay_dll" "$host" "$standin"; do
  if [ ! -f "$f" ]; then
    echo "demo: $f is missing; build first (cmake --build --preset x64)" >&2
    exit 1
  fi
done

demo="$root/build/demo"
prefix="$root/build/demo-prefix"
run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }
# A host path as Wine's Z: drive names it.
win() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }
section() { printf '\n=== %s\n' "$1"; }

# A fresh prefix and a fresh sample.
if [ -d "$prefix" ]; then
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix" "$prefix.lock"
fi
rm -rf "$demo"
mkdir -p "$demo/bin" "$demo/icons"
cp "$menu_dll" "$overlay_dll" "$host" "$standin" "$demo/bin/"

# Wine's Windows user name is the Unix one unless WINEUSERNAME says otherwise.
user=${WINEUSERNAME:-$(id -un)}
sample="$demo/sample"

# A sync folder: the marker .sync\ID and its identity stream (Wine keeps the
# stream "ID:com.vantrel.Sync" as a file of that name beside the marker).
sync_folder() {  # DIR TYPE MODE OWNER
  mkdir -p "$1/.sync"
  : >"$1/.sync/ID"
  printf 'd4:modei%de5:owner%d:%s4:typei%dee' "$3" "${#4}" "$4" "$2" >"$1/.sync/ID:com.vantrel.Sync"
}
# A placeholder with its status stream; PERCENT empty for none, TYPE 2 for a
# folder placeholder.
placeholder() {  # FILE PERCENT [TYPE]
  : >"$1"
  local dict="d"
  [ -n "$2" ] && dict+="10:kvx_statusi${2}e"
  [ -n "${3:-}" ] && dict+="8:kvx_typei${3}e"
  [ "$dict" != "d" ] && printf '%se' "$dict" >"$1:com.vantrel.Sync"
  return 0
}

sync_folder "$sample/Team" 2 0 "$user"
echo "meeting notes" >"$sample/Team/notes.txt"
sync_folder "$sample/Handbook" 1 0 "$user"
sync_folder "$sample/Selective" 2 1 "$user"
mkdir -p "$sample/Selective/docs" "$sample/Selective/photos" "$sample/Plain"
echo "quarterly report" >"$sample/Selective/docs/report.txt"
placeholder "$sample/Selective/docs/movie.mp4.vxln" 40
placeholder "$sample/Selective/docs/song.mp3.vxln" 0
placeholder "$sample/Selective/docs/slides.pdf.vxln" 85
placeholder "$sample/Selective/docs/photo.jpg.vxln" 100
placeholder "$sample/Selective/docs/archive.zip.vxln" ""
placeholder "$sample/Selective/Music.vxln" 75 2
echo "a plain file" >"$sample/Plain/readme.txt"

section "Sample sync folder ($sample)"
echo "  Team                 read-write sync folder of $user"
echo "  Handbook             read-only sync folder of $user"
echo "  Selective            selective-sync folder of $user: files and placeholders"
echo "                       (movie 40 %, song 0 %, slides 85 %, photo 100 %,"
echo "                        archive without status, Music a folder at 75 %)"
echo "  Plain                not a sync folder"

section "Registering into a fresh Wine prefix ($prefix)"
run regsvr32 /s /n /i "$(win "$demo/bin/ShellMenuExt.dll")"
echo "  ShellMenuExt.dll     per user (regsvr32 /n /i)"
run regsvr32 /s /n /i "$(win "$demo/bin/ShellOverlayExt.dll")"
echo "  ShellOverlayExt.dll  for the machine (regsvr32 /n /i)"
run reg add 'HKCU\Software\Vantrel\Sync' /v EnableOverlay /t REG_DWORD /d 1 /f >/dev/null
echo "  EnableOverlay = 1"

shellhost() { run "$demo/bin/ShellHost.exe" "$@" | sed 's/^/  /'; }

section "Icon overlays"
shellhost overlays "$(win "$sample/Team")" "$(win "$sample/Handbook")" \
  "$(win "$sample/Selective/docs/report.txt")" "$(win "$sample/Selective/docs/movie.mp4.vxln")" \
  "$(win "$sample/Plain")" "$(win "$sample/Plain/readme.txt")"

# The application stand-in, for the commands the menus send: 2 for the
# two-item sync, 1 for the cancel, 1 for the share.
messages="$demo/messages.txt"
: >"$messages"
run "$demo/bin/AppStandIn.exe" --messages 4 --timeout 60000 --log "$(win "$messages")" >/dev/null 2>&1 &
standin_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$messages" 2>/dev/null && break; sleep 0.1; done

section "Context menu of a file in a plain folder, choosing \"share\" (offset 1)"
shellhost menu --invoke-offset 1 "$(win "$sample/Plain/readme.txt")"
section "Context menu of a placeholder and a file in the selective folder, choosing \"sync\" (offset 2)"
shellhost menu --invoke-offset 2 "$(win "$sample/Selective/docs/archive.zip.vxln")" \
  "$(win "$sample/Selective/photos")"
section "Context menu of a placeholder being downloaded, choosing \"cancel\" (offset 3)"
shellhost menu --invoke-offset 3 "$(win "$sample/Selective/docs/movie.mp4.vxln")"

wait "$standin_pid" || true
section "What the application stand-in received"
sed 's/^/  /' "$messages"

section "Placeholder icons"
shopt -s nullglob
icons=("$sample"/Selective/docs/*.vxln "$sample"/Selective/*.vxln)
args=()
for f in "${icons[@]}"; do args+=("$(win "$f")"); done
# The "saved" lines are summed up below.
shellhost icon --out "$(win "$demo/icons")" "${args[@]}" | grep -v '    saved '

section "Where the pictures are"
echo "  $demo/icons/"
for png in "$demo"/icons/*.256.large.png; do echo "    $(basename "$png")"; done
echo "  (each placeholder at 16, 32, 48 and 256 pixels, large and small style)"

WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
