#!/usr/bin/env bash
# Pictures a screen of the launcher as a PNG, under the offscreen driver:
#   scripts/shot.sh OUT.png [DEMO] [LANG] [KEYS] [SCALE]
# DEMO is a QMRCH_LAUNCHER_DEMO sample, LANG "en" or "ru", KEYS a
# QMRCH_LAUNCHER_SHOT_KEYS list. The launcher runs from a scratch copy of
# build/dist so its log and settings stay out of the way.
# SHOT_DUMP and SHOT_INSTALL, when set, are the game folder and the install
# folder the launcher remembers (a sample sets its own game folder only when
# none is remembered).
set -euo pipefail
out=$1 demo=${2:-} lang=${3:-en} keys=${4:-} scale=${5:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/build/dist/." "$work/"
{
  printf '# Quillmarch Launcher\nlang=%s\n' "$lang"
  # The release check would add whatever the network says; only "update" wants it.
  [ "$demo" = update ] || printf 'updates=off\n'
  [ -z "${SHOT_DUMP:-}" ] || printf 'dump=%s\n' "$SHOT_DUMP"
  [ -z "${SHOT_INSTALL:-}" ] || printf 'install=%s\n' "$SHOT_INSTALL"
} > "$work/quillmarch-launcher.ini"
SDL_VIDEO_DRIVER=offscreen SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 XDG_RUNTIME_DIR="$work" \
QMRCH_LAUNCHER_SHOT="$work/shot.bmp" QMRCH_LAUNCHER_DEMO="$demo" QMRCH_LAUNCHER_SHOT_KEYS="$keys" \
QMRCH_LAUNCHER_SCALE="$scale" "$work/quillmarch-launcher" > "$work/out.txt" 2>&1 || { cat "$work/out.txt"; exit 1; }
convert "$work/shot.bmp" "$out"
