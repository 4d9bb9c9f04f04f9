#!/usr/bin/env bash
# Pictures every demo sample in English and Russian (make screenshots):
#   scripts/screens.sh [SAMPLE...]
# writes docs/screens/SAMPLE-en.png and SAMPLE-ru.png with scripts/shot.sh
# (several at a time), the README's top picture docs/screenshot.png, and
# rewrites the README's gallery between its two marker comments. Needs a
# built build/dist (make screenshots builds it).
#
# The samples are the names app/demo.cpp answers to, read from its source, so
# a new sample joins the gallery by itself; "update" is left out, as its
# picture depends on what the release server says at that moment.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
out=docs/screens
[ -x build/dist/quillmarch-launcher ] || { echo "screens: build/dist is not built (make screenshots)" >&2; exit 1; }

if [ $# -gt 0 ]; then
  samples=("$@")
else
  # In the order a player meets the screens; samples not named here follow
  # in the order of the source.
  order="dump_bad dump_ok build hw failed done run play play_upd play_lang play_pad play_keys
         play_sticks play_mods play_debug play_full update_ask"
  # Names come from is(name, "…") tests and from the play screen's list of
  # samples (play_sample), whose names are tested as a group.
  mapfile -t samples < <({ grep -o 'is(name, "[a-z0-9_]*")' app/demo.cpp
                           sed -n '/^bool play_sample/,/^}/p' app/demo.cpp | grep -o '"[a-z0-9_]*"'; } |
                         sed 's/.*"\(.*\)".*/\1/' |
                         awk -v order="$order" 'BEGIN { n = split(order, o, /[ \n]+/); for (i = 1; i <= n; i++) rank[o[i]] = i }
                           $0 != "update" && !seen[$0]++ { printf "%d %d %s\n", ($0 in rank) ? rank[$0] : 1000, NR, $0 }' |
                         sort -n -k1,1 -k2,2 | cut -d' ' -f3)
fi
[ ${#samples[@]} -gt 0 ] || { echo "screens: no samples found in app/demo.cpp" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One picture: taken, stripped, recompressed; a picture still above 150 KB
# is reduced to 256 colours.
shoot() {
  local file=$1 sample=$2 lang=$3
  scripts/shot.sh "$work/$(basename "$file")" "$sample" "$lang" || return 1
  convert "$work/$(basename "$file")" -strip "$file"
  optipng -quiet -o2 "$file"
  if [ "$(stat -c %s "$file")" -gt 153600 ]; then
    convert "$file" -colors 256 "$file" && optipng -quiet -o2 "$file"
  fi
}
export -f shoot
export work

jobs=$(( $(nproc) / 2 )); [ "$jobs" -ge 1 ] || jobs=1; [ "$jobs" -le 6 ] || jobs=6
{
  for s in "${samples[@]}"; do
    for lang in en ru; do printf '%s\n%s\n%s\n' "$out/$s-$lang.png" "$s" "$lang"; done
  done
} | xargs -d '\n' -n 3 -P "$jobs" bash -c 'shoot "$@" || { echo "screens: $1 failed" >&2; exit 255; }' _

# The README's top picture: the first screen as a player on Linux sees it.
SHOT_DUMP="/home/player/Games/Embervale 1.4.3" SHOT_INSTALL="/home/player/Games/Quillmarch" \
  shoot docs/screenshot.png dump_ok en

# The gallery: samples as rows, languages as columns.
python3 - "${samples[@]}" <<'PY'
import sys
begin, end = "<!-- screens:begin -->", "<!-- screens:end -->"
rows = [begin, "<!-- written by make screenshots (scripts/screens.sh); edits here are lost -->", "",
        "| sample | English | Russian |", "|---|---|---|"]
for s in sys.argv[1:]:
    cells = ['<img src="docs/screens/%s-%s.png" width="360" alt="%s, %s">' % (s, l, s, l) for l in ("en", "ru")]
    rows.append("| `%s` | %s | %s |" % (s, cells[0], cells[1]))
rows += ["", end]
text = open("README.md", encoding="utf-8").read()
a, b = text.find(begin), text.find(end)
if a < 0 or b < a:
    sys.exit("screens: README.md lacks the %s and %s markers" % (begin, end))
open("README.md", "w", encoding="utf-8").write(text[:a] + "\n".join(rows) + text[b + len(end):])
PY
du -ch "$out"/*.png docs/screenshot.png | tail -n1 | sed 's/^/screens: /'
largest=$(ls -S "$out"/*.png | head -n1)
echo "screens: ${#samples[@]} samples, 2 languages; largest $(basename "$largest") $(stat -c %s "$largest") bytes"
