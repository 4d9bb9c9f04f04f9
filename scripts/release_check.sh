#!/usr/bin/env bash
# Checks the packed release the way a player meets it (make release-check):
#   scripts/release_check.sh [BUILD]
# unpacks BUILD/release/quillmarch-launcher-VERSION-linux-x86_64.tar.* into a
# folder whose name holds spaces and non-ASCII letters and, with no python3 on
# PATH and an empty home folder:
#   1. starts ./AppRun in screenshot mode: a picture, its log and settings
#      beside itself, the remembered game folder checked by the bundled
#      interpreter;
#   2. runs the stand-in builder's folder check through that interpreter;
#   3. has the launcher copy the builder into another install folder and
#      prepare the sample game there, then ./AppRun --play starts the
#      stand-in game from it;
#   4. ./AppRun --install-desktop writes a valid menu entry and icon into the
#      user's data folder only, --uninstall-desktop removes them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
line=$(head -n1 "$here/VERSION.txt")
name=quillmarch-launcher-${line#Quillmarch }-linux-x86_64
archive=$(ls "$build/release/$name".tar.zst "$build/release/$name".tar.xz 2>/dev/null | head -n1 || true)
[ -n "$archive" ] || { echo "release-check: no archive $build/release/$name.tar.* (make release)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
ok() { printf 'release-check: ok   %s\n' "$*"; }
bad() { printf 'release-check: FAIL %s\n' "$*" >&2; fails=$((fails + 1)); }
check() {  # check WHAT COMMAND...: the command's success is the check
  local what=$1; shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}

where="$tmp/Spiele und Игры ü"
mkdir -p "$where" "$tmp/home" "$tmp/empty" "$tmp/run"
case $archive in
  *.zst) zstd -dc "$archive" | tar -C "$where" -xf - ;;
  *) xz -dc "$archive" | tar -C "$where" -xf - ;;
esac
app=$where/$name
sample=$here/tests/prepare/sample_game
install="$tmp/Install folder ё"
py=$app/deps/python/bin/python3

# The environment of a player's desktop session without any Python: PATH
# names an empty folder, HOME an empty one.
player() {
  env -i HOME="$tmp/home" PATH="$tmp/empty" XDG_RUNTIME_DIR="$tmp/run" LANG=C.UTF-8 \
    SDL_VIDEO_DRIVER=offscreen SDL_RENDER_DRIVER=software QMRCH_LAUNCHER_SCALE=1 "$@"
}
check "no python3 on the player's PATH" player /bin/sh -c '! command -v python3 >/dev/null'

# --- 1. the launcher in screenshot mode, from the unpacked folder -------------
printf '# Quillmarch Launcher\nlang=en\nupdates=off\ndump=%s\n' "$sample" > "$app/quillmarch-launcher.ini"
if player QMRCH_LAUNCHER_SHOT="$tmp/shot.bmp" QMRCH_LAUNCHER_SHOT_SECS=3 \
     "$app/AppRun" > "$tmp/launcher.out" 2>&1; then
  ok "the launcher starts from $app"
else
  bad "the launcher starts from $app"; cat "$tmp/launcher.out" >&2
fi
check "a picture of its window" test -s "$tmp/shot.bmp"
check "its log beside itself" test -s "$app/quillmarch-launcher.log"
check "its settings beside itself" grep -q "^dump=$sample\$" "$app/quillmarch-launcher.ini"
check "the game folder checked by the bundled interpreter" \
  grep -qF "builder: $py $app/tools/setup.py --check-dump $sample" "$app/quillmarch-launcher.log"
check "the check ended well" grep -q "builder ended: exit 0" "$app/quillmarch-launcher.log"

# --- 2. the folder check through the bundled interpreter ---------------------
out=$(cd "$app" && player "$py" tools/setup.py --check-dump "$sample" --json 2>&1 || true)
check "the folder check: $out" grep -q '"ev": *"dump", *"ok": *true' <<<"$out"

# --- 3. a preparation into another folder, then --play ------------------------
# The "run" sample really prepares: the launcher copies the builder into the
# remembered install folder and runs it there, all through the bundled interpreter.
printf '# Quillmarch Launcher\nlang=en\nupdates=off\ndump=%s\ninstall=%s\n' "$sample" "$install" > "$app/quillmarch-launcher.ini"
player QMRCH_LAUNCHER_DEMO=run QMRCH_STANDIN_PACE=0 QMRCH_STANDIN_HW=none QMRCH_LAUNCHER_SHOT="$tmp/run.bmp" \
  QMRCH_LAUNCHER_SHOT_SECS=8 "$app/AppRun" > "$tmp/run.out" 2>&1 || true
check "the launcher copied the builder into $install" test -f "$install/tools/setup.py" -a -x "$install/deps/python/bin/python3"
if grep -q '"ev": *"done"' "$install/quillmarch-setup.log" 2>/dev/null && [ -x "$install/linux/quillmarch" ]; then
  ok "the launcher prepared the sample game there"
else
  bad "the launcher prepared the sample game there"; cat "$tmp/run.out" "$install/quillmarch-setup.log" >&2 || true
fi
player QMRCH_STANDIN_PACE=0 QMRCH_STANDIN_GAME_SECS=0 QMRCH_STANDIN_GAME_MARKER="$tmp/played" \
  "$app/AppRun" --play > "$tmp/play.out" 2>&1 || true
for _ in $(seq 50); do [ -s "$tmp/played" ] && break; sleep 0.1; done
played_in=$(sed -n 2p "$tmp/played" 2>/dev/null || true)
if [ "$played_in" = "$install" ] || [ "$played_in" = "$install/linux" ]; then
  ok "--play started the stand-in game in the install folder"
else
  bad "--play started the stand-in game in the install folder"; cat "$tmp/play.out" >&2
fi

# --- 4. the desktop entry ------------------------------------------------------
# Written from a desktop session: the usual tools on PATH.
desktop() { env -i HOME="$tmp/home" PATH=/usr/bin:/bin "$@"; }
data=$tmp/home/.local/share
entry=$data/applications/quillmarch-launcher.desktop
icon=$data/icons/hicolor/256x256/apps/quillmarch-launcher.png
check "the AppDir's desktop entry is valid" desktop-file-validate "$app/quillmarch-launcher.desktop"
desktop "$app/AppRun" --install-desktop > /dev/null
check "--install-desktop writes a valid entry" desktop-file-validate "$entry"
check "the entry starts this folder's AppRun" grep -qF "Exec=\"$app/AppRun\"" "$entry"
check "the icon beside it" cmp -s "$icon" "$app/quillmarch-launcher.png"
others=$(cd "$tmp/home" && find . -type f ! -path './.local/share/*')
check "nothing written outside the data folder" test -z "$others"
desktop "$app/AppRun" --uninstall-desktop > /dev/null
check "--uninstall-desktop removes both" test ! -e "$entry" -a ! -e "$icon"
desktop XDG_DATA_HOME="$tmp/xdg data" "$app/AppRun" --install-desktop > /dev/null
check "XDG_DATA_HOME is honoured" test -f "$tmp/xdg data/applications/quillmarch-launcher.desktop"
# A folder name with every character the entry's quoting treats specially.
odd="$tmp/odd \"q\" \$x %y \\z \`w\` 'v'"
mkdir -p "$odd"
cp "$app/AppRun" "$app/quillmarch-launcher.desktop" "$app/quillmarch-launcher.png" "$odd/"
desktop XDG_DATA_HOME="$tmp/odd data" "$odd/AppRun" --install-desktop > /dev/null
check "an entry for a folder named $odd is valid" desktop-file-validate "$tmp/odd data/applications/quillmarch-launcher.desktop"
# Unquoted by the entry's string rules (\\ to \), then by Exec's (\" to ") and %% to %.
want='odd \\"q\\" \\$x %%y \\\\z \\`w\\` '"'v'"'/AppRun'
check "its Exec line quotes that name" grep -qxF "Exec=\"$tmp/$want\"" "$tmp/odd data/applications/quillmarch-launcher.desktop"

if [ "$fails" -gt 0 ]; then
  echo "release-check: $fails check(s) failed" >&2
  exit 1
fi
echo "release-check: all passed ($archive)"
