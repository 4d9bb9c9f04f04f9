#!/usr/bin/env bash
# Packs the release a player downloads (make release):
#   scripts/release.sh [BUILD]
# assembles BUILD/release/quillmarch-launcher-VERSION-linux-x86_64/ afresh as
# an AppDir (the tree an AppImage wraps) from the built release folder
# BUILD/dist, the bundled interpreter BUILD/python-bundle and scripts/appdir,
# checks it, and packs it as BUILD/release/quillmarch-launcher-VERSION-linux-x86_64.tar.zst
# (.tar.xz when zstd is missing). The version is the one of VERSION.txt.
#
# Fails when a program of the release needs a shared library outside the set
# every desktop Linux has, or when the desktop entry is not valid.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
say() { printf 'release: %s\n' "$*"; }
fail() { printf 'release: %s\n' "$*" >&2; exit 1; }
start=$(date +%s.%N)

line=$(head -n1 "$here/VERSION.txt")
version=${line#Quillmarch }
[[ $version =~ ^[0-9A-Za-z.+~-]+$ ]] || fail "VERSION.txt does not read \"Quillmarch VERSION\": $line"
name=quillmarch-launcher-$version-linux-x86_64
out=$build/release
app=$out/$name
for f in "$build/dist/quillmarch-launcher" "$build/dist/tools/standin_game" "$build/python-bundle/bin/python3"; do
  [ -e "$f" ] || fail "$f is missing (make release builds it)"
done

# --- a fresh AppDir --------------------------------------------------------
rm -rf "$app"
mkdir -p "$app/deps"
cp "$build/dist/quillmarch-launcher" "$build/dist/VERSION.txt" "$app/"
cp -r "$build/dist/tools" "$app/tools"
find "$app/tools" -name __pycache__ -prune -exec rm -rf {} +
cp -r "$build/python-bundle" "$app/deps/python"
cp "$here/scripts/appdir/AppRun" "$here/scripts/appdir/quillmarch-launcher.desktop" "$app/"
cp "$here/media/assets/icon.png" "$app/quillmarch-launcher.png"
cp -r "$here/media/steam" "$app/steam"  # the Steam library artwork of "Add to Steam"
ln -s quillmarch-launcher.png "$app/.DirIcon"  # the AppDir's own icon
chmod 755 "$app/AppRun" "$app/quillmarch-launcher" "$app/tools/standin_game" "$app/deps/python/bin/python3"

# --- checks ------------------------------------------------------------------
desktop-file-validate "$app/quillmarch-launcher.desktop" || fail "the desktop entry is not valid"
read -r w h < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$app/quillmarch-launcher.png")
[ "$w" = 256 ] && [ "$h" = 256 ] || fail "the icon is ${w}x${h}, not 256x256"
# Only glibc's libraries (SDL opens the display, sound and input libraries
# itself at run time); the interpreter brings its own lib/.
allowed='^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|/lib64/ld-linux-x86-64\.so\.2)$'
for prog in quillmarch-launcher tools/standin_game deps/python/bin/python3; do
  deps=$(ldd "$app/$prog")
  say "ldd $prog:"
  printf '%s\n' "$deps" | sed 's/^/    /'
  bad=""
  while read -r soname arrow path _; do
    [ -n "$soname" ] || continue
    [[ $soname =~ $allowed ]] && continue
    # The interpreter's own libraries lie in deps/python/lib.
    [ "$arrow" = "=>" ] && [[ $path == "$app/deps/python/"* ]] && continue
    bad="$bad $soname"
  done <<<"$deps"
  [ -z "$bad" ] || fail "$prog needs libraries a desktop Linux may lack:$bad"
done
say "bundled interpreter: $(du -sh "$app/deps/python" | cut -f1) ($app/deps/python)"

# --- the archive ---------------------------------------------------------------
packed=$(date +%s.%N)
rm -f "$out/$name".tar.*
if command -v zstd >/dev/null; then
  archive=$out/$name.tar.zst
  tar -C "$out" --owner=0 --group=0 --numeric-owner -cf - "$name" | zstd -q -12 --long=27 -T0 -o "$archive"
else
  archive=$out/$name.tar.xz
  tar -C "$out" --owner=0 --group=0 --numeric-owner -cf - "$name" | xz -9 -T0 > "$archive"
fi
done_at=$(date +%s.%N)
say "folder: $(du -sh "$app" | cut -f1), archive: $(du -h "$archive" | cut -f1) ($(stat -c %s "$archive") bytes) $archive"
say "$(python3 -c 'import sys; a,b,c=map(float,sys.argv[1:]); print("assembly %.1f s, compression %.1f s" % (b-a, c-b))' "$start" "$packed" "$done_at")"
