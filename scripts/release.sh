#!/usr/bin/env bash
# Makes the release a player downloads (make release):
#   scripts/release.sh [BUILD]
# compiles the launcher, the stand-in game and the AppImage runtime inside the
# Debian 11 root of scripts/oldroot.sh (build folder build-release/, so they
# start on every system with glibc 2.31 or newer), bundles that root's Python
# with only the modules the tools import, assembles the AppDir
# BUILD/release/quillmarch-launcher-VERSION-linux-x86_64/ afresh and checks it,
# then writes into BUILD/release/:
#   quillmarch-launcher-VERSION-linux-x86_64.tar.zst   the folder release
#   Quillmarch-VERSION-x86_64.AppImage                 the same AppDir as an AppImage
#   Quillmarch-VERSION-x86_64.AppImage.sha256          its checksum (sha256sum -c)
#   Quillmarch-VERSION-x86_64.AppImage.zsync           for AppImage update tools
#   *.minisig                                          the signatures of the two downloads
# The version is the one of VERSION.txt.
#
# The AppDir carries the desktop entry, the icon in the hicolor sizes, the
# AppStream metainfo (usr/share/metainfo/ID.appdata.xml, releases from the
# history of VERSION.txt) and licences/: the licence texts of every bundled
# part, from the Debian packages they come from (scripts/licences.py).
#
# Fails when an ELF file of the release needs a GLIBC symbol version above
# 2.31 or any GLIBCXX/CXXABI version (listing the files and symbols), when a
# program needs a shared library outside glibc, when the tools' tests fail on
# the bundled interpreter, when the desktop entry or the metainfo is not
# valid, or when a bundled part has no licence text.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$here/build}"
build=$(cd "${1:-$here/build}" && pwd)
rbuild=$here/build-release
say() { printf 'release: %s\n' "$*"; }
fail() { printf 'release: %s\n' "$*" >&2; exit 1; }
now() { date +%s.%N; }
since() { python3 -c 'import sys,time; print("%.1f s" % (time.time() - float(sys.argv[1])))' "$1"; }
t_all=$(now)

line=$(head -n1 "$here/VERSION.txt")
version=${line#Quillmarch }
[[ $version =~ ^[0-9A-Za-z.+~-]+$ ]] || fail "VERSION.txt does not read \"Quillmarch VERSION\": $line"
name=quillmarch-launcher-$version-linux-x86_64
image=Quillmarch-$version-x86_64.AppImage
out=$build/release
app=$out/$name
jobs=${JOBS:-$(nproc)}
inroot() { bash "$here/scripts/oldroot.sh" run "$@"; }

# --- 1. the Debian 11 root (made once) --------------------------------------------
t=$(now)
root=$(bash "$here/scripts/oldroot.sh" | tail -n1)
[ -d "$root/usr" ] || fail "no Debian 11 root ($root)"
say "the Debian 11 root: $(since "$t")"

# --- signing, 1 of 2: the key (begin) -------------------------------------------------
# Every release file is signed in minisign's format. QM_SIGNING_KEY names the
# project's secret key file (the release workflow takes it from a repository
# secret; a key without a password) and QM_UPDATE_PUBKEY holds its public key
# line, which the launcher is compiled to trust. Without QM_SIGNING_KEY the
# key pair made once in the build folder signs (scripts/signing_key.sh), and
# this build's launcher trusts only that pair.
command -v minisign >/dev/null || fail "minisign is missing (scripts/deps.sh installs it)"
if [ -n "${QM_SIGNING_KEY:-}" ]; then
  [ -r "$QM_SIGNING_KEY" ] || fail "QM_SIGNING_KEY names no readable file: $QM_SIGNING_KEY"
  [ -n "${QM_UPDATE_PUBKEY:-}" ] || fail "QM_SIGNING_KEY is set but QM_UPDATE_PUBKEY is not: the launcher would trust another key"
  signing_key=$QM_SIGNING_KEY
  update_pubkey=$QM_UPDATE_PUBKEY
else
  update_pubkey=$(bash "$here/scripts/signing_key.sh" "$build/signing") || fail "no signing key pair in $build/signing"
  signing_key=$build/signing/minisign.key
fi
[[ $update_pubkey =~ ^[A-Za-z0-9+/]{56}$ ]] || fail "QM_UPDATE_PUBKEY is not a minisign public key line"
# The pair must belong together: what the key signs verifies with the line.
probe=$(mktemp -d)
echo probe > "$probe/probe"
minisign -S -s "$signing_key" -m "$probe/probe" </dev/null >/dev/null 2>&1 \
  && minisign -V -q -m "$probe/probe" -P "$update_pubkey" >/dev/null 2>&1 \
  || { rm -rf "$probe"; fail "the signing key does not sign (a password?) or does not match QM_UPDATE_PUBKEY"; }
rm -rf "$probe"
say "signing key: public key $update_pubkey"
# --- signing, 1 of 2 (end) ----------------------------------------------------------

# --- 2. the programs, compiled inside it --------------------------------------------
t=$(now)
mkdir -p "$rbuild"
# Unused functions and data of our C++ programs are left out of them (a
# smaller download); configured again when these flags change. Only C++
# links: the AppImage runtime (C) keeps its unreferenced .upd_info and
# .sha256_sig sections, which the linker's garbage collection would drop.
# The C++ code is optimised for size (-Os): the launcher draws a light UI,
# and the download has a size goal (6 MB).
sections="-ffunction-sections -fdata-sections"; cxx_opt="-Os -g -DNDEBUG"
sections_key="$sections cxx-only $cxx_opt $update_pubkey"
inroot -w "$rbuild" -C "$here" -- /bin/sh -c '
  set -e
  if [ "$(cat "$1/.configured" 2>/dev/null)" != "$4" ]; then
    cmake -S . -B "$1" -G Ninja -DQM_DEPS=/opt/qmdeps -DCMAKE_CXX_FLAGS="$3" -DCMAKE_C_FLAGS= \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$5" \
      -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,--gc-sections -DQM_UPDATE_PUBKEY="$6" >/dev/null
    echo "$4" > "$1/.configured"
  fi
  cmake --build "$1" --target dist appimage-runtime -j"$2"
' sh "$rbuild" "$jobs" "$sections" "$sections_key" "$cxx_opt" "$update_pubkey" || fail "the release programs did not build in the Debian 11 root"
runtime=$rbuild/appimage-runtime
[ -x "$runtime" ] || fail "the AppImage runtime was not built ($runtime)"
say "compiled in the Debian 11 root: $(since "$t")"

# --- 3. the bundled interpreter: the root's Python, only what the tools import -------
# Rebuilt when the tools, their tests or the bundling script changed.
t=$(now)
want=$(cat "$here"/tools/*.py "$here"/tests/tools/*.py "$here/scripts/bundle_python.py" | md5sum | cut -c1-16)
if [ "$(cat "$rbuild/python-bundle.stamp" 2>/dev/null)" != "$want" ] || [ ! -x "$rbuild/python-bundle/bin/python3" ]; then
  rm -f "$rbuild/python-bundle.stamp"
  inroot -w "$rbuild" -C "$here" -- python3 scripts/bundle_python.py "$rbuild/python-bundle" tools tests/tools \
    || fail "the interpreter could not be bundled"
  echo "$want" > "$rbuild/python-bundle.stamp"
fi
say "bundled interpreter: $(since "$t")"

# --- 4. a fresh AppDir --------------------------------------------------------------
for f in "$rbuild/dist/quillmarch-launcher" "$rbuild/dist/tools/standin_game" "$rbuild/python-bundle/bin/python3"; do
  [ -e "$f" ] || fail "$f is missing"
done
rm -rf "$app"
mkdir -p "$app/deps"
cp "$rbuild/dist/quillmarch-launcher" "$rbuild/dist/VERSION.txt" "$app/"
cp -r "$rbuild/dist/tools" "$app/tools"
find "$app/tools" -name __pycache__ -prune -exec rm -rf {} +
rm -f "$app/tools/standin_game.cpp"  # the game's source: the program beside it is what runs
cp -r "$rbuild/python-bundle" "$app/deps/python"
cp "$here/scripts/appdir/AppRun" "$here/scripts/appdir/quillmarch-launcher.desktop" "$app/"
cp "$here/media/assets/icon.png" "$app/quillmarch-launcher.png"
cp -r "$here/media/steam" "$app/steam"  # the Steam library artwork of "Add to Steam"
ln -s quillmarch-launcher.png "$app/.DirIcon"  # the AppDir's own icon
chmod 755 "$app/AppRun" "$app/quillmarch-launcher" "$app/tools/standin_game" "$app/deps/python/bin/python3"
strip --strip-unneeded "$app/quillmarch-launcher" "$app/tools/standin_game"
# The stand-in game is the launcher's program under another name: one file,
# linked twice, so both downloads carry it (and SDL3) once.
cmp -s "$app/quillmarch-launcher" "$app/tools/standin_game" || fail "tools/standin_game is not the launcher's program"
ln -f "$app/quillmarch-launcher" "$app/tools/standin_game"

# --- 4b. metadata for software centres: icons, metainfo -------------------------------
appid=io.github.quillmarch.quillmarch
repo_url=$(sed -n 's/^#define QM_REPO_URL "\(.*\)"$/\1/p' "$rbuild/gen/build_config.h")
[ -n "$repo_url" ] || fail "no QM_REPO_URL in $rbuild/gen/build_config.h"
command -v convert >/dev/null || fail "ImageMagick's convert is missing (scripts/deps.sh installs it)"
for px in 16 24 32 48 64 128 256; do
  d=$app/usr/share/icons/hicolor/${px}x$px/apps
  mkdir -p "$d"
  if [ "$px" = 256 ]; then cp "$here/media/assets/icon.png" "$d/quillmarch-launcher.png"
  else convert "$here/media/assets/icon.png" -resize "${px}x$px" -strip -define png:exclude-chunks=date,time \
         "PNG32:$d/quillmarch-launcher.png" || fail "the ${px}x$px icon could not be made"
  fi
done
# Releases: each version VERSION.txt has named, dated by the commit that
# first named it; the version being made (newest first) at least.
releases=$(cd "$here" && git log --format='%H %cs' -- VERSION.txt 2>/dev/null | while read -r c d; do
  v=$(git show "$c:VERSION.txt" 2>/dev/null | head -n1); printf '%s %s\n' "${v#Quillmarch }" "$d"; done || true)
releases=$(printf '%s %s\n%s\n' "$version" "$(date -u +%F)" "$releases" | python3 -c '
import sys
dates = {}
for line in sys.stdin:
    v, _, d = line.strip().partition(" ")
    if v and d: dates[v] = d  # later lines are older commits: the oldest date stays
order = lambda v: [int(x) if x.isdigit() else 0 for x in v.replace("-", ".").split(".")]
for v in sorted(dates, key=order, reverse=True):
    print("    <release version=\"%s\" date=\"%s\"/>" % (v, dates[v]))
')
mkdir -p "$app/usr/share/metainfo"
meta=$app/usr/share/metainfo/$appid.appdata.xml
python3 - "$here/scripts/appdir/$appid.appdata.xml.in" "$meta" "$repo_url" "$releases" <<'PY'
import sys
src, dst, url, releases = sys.argv[1:]
text = open(src, encoding="utf-8").read().replace("@REPO_URL@", url).replace("@RELEASES@", releases)
open(dst, "w", encoding="utf-8").write(text)
PY

# --- 4c. the licences of everything bundled ---------------------------------------------
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmarch-deps"
python3 "$here/scripts/licences.py" write "$app" --root "$root" --downloads "$cache/downloads" --repo-url "$repo_url" \
  || fail "the licence texts could not be gathered (above)"

# --- 5. checks ------------------------------------------------------------------------
desktop-file-validate "$app/quillmarch-launcher.desktop" || fail "the desktop entry is not valid"
command -v appstreamcli >/dev/null || fail "appstreamcli is missing (package appstream; scripts/deps.sh installs it)"
# --no-net: the screenshots' addresses are not fetched (loopback only).
appstreamcli validate --no-net --explain "$meta" || fail "the AppStream metainfo is not valid"
python3 "$here/scripts/licences.py" check "$app" >/dev/null || fail "the licence texts are incomplete"
read -r w h < <(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$app/quillmarch-launcher.png")
[ "$w" = 256 ] && [ "$h" = 256 ] || fail "the icon is ${w}x${h}, not 256x256"
# Only glibc's libraries (SDL opens the display, sound and input libraries
# itself at run time); the interpreter brings its own lib/.
allowed='^(linux-vdso\.so\.1|libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|libutil\.so\.1|/lib64/ld-linux-x86-64\.so\.2)$'
pyexe=$(cd "$app/deps/python/bin" && ls python3.* | head -n1)
for prog in quillmarch-launcher tools/standin_game "deps/python/bin/$pyexe"; do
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
# Every ELF file, the runtime included: glibc 2.31 at most, no shared C++ runtime.
elves=()
while IFS= read -r -d '' f; do elves+=("$f"); done < <(find "$app" -type f -print0)
elves+=("$runtime")
bash "$here/scripts/elf_versions.sh" 2.31 "${elves[@]}" || fail "the release needs a newer system than glibc 2.31 (above)"
say "symbol versions: every ELF file needs glibc 2.31 at most and no GLIBCXX/CXXABI"

# The tools' tests again, with the tools run by the bundled interpreter inside
# the oldest system the release supports (the AppDir bound into the root:
# BUILD may lie outside the work tree).
t=$(now)
inroot -r "$app" -C "$here" -- env QMRCH_TOOLS_PYTHON="$app/deps/python/bin/python3" PYTHONDONTWRITEBYTECODE=1 \
  python3 -m unittest discover -s tests/tools -t . >"$rbuild/tools-tests.log" 2>&1 \
  || { tail -n 40 "$rbuild/tools-tests.log" >&2; fail "the tools' tests fail on the bundled interpreter"; }
say "the tools' tests pass on the bundled interpreter ($(tail -n 3 "$rbuild/tools-tests.log" | grep -m1 '^Ran' || true)): $(since "$t")"

kib() { du -sk --apparent-size "$@" | awk '{s += $1} END {printf "%6d KiB", s}'; }
# kib_found FIND-ARGS...: the size of the files find names (any names: spaces, line breaks).
kib_found() { find "$@" -print0 | du -sk --apparent-size --files0-from=- | awk '{s += $1} END {printf "%6d KiB", s}'; }
say "parts of the AppDir:"
say "  launcher          $(kib "$app/quillmarch-launcher")"
say "    its fonts       $(kib "$rbuild"/gen/fonts/*) (cut down to the launcher's glyphs)"
say "  stand-in game     the launcher's program, linked as tools/standin_game"
say "  builder tools     $(kib_found "$app/tools" -type f ! -name standin_game)"
say "  interpreter       $(kib "$app/deps/python/bin")"
say "  its libraries     $(kib_found "$app/deps/python/lib" -maxdepth 1 -type f)"
say "  its modules       $(kib "$app/deps/python/lib/python3."*)"
say "  Steam pictures    $(kib "$app/steam")"
say "  licences          $(kib "$app/licences")"
say "  AppRun, entry, icons, metainfo $(kib "$app/AppRun" "$app/quillmarch-launcher.desktop" "$app/quillmarch-launcher.png" "$app/usr")"
say "  the whole AppDir  $(kib "$app")"

# --- 6. the folder release -------------------------------------------------------------
t=$(now)
rm -f "$out/$name".tar.*
command -v zstd >/dev/null || fail "zstd is missing (scripts/deps.sh installs it)"
archive=$out/$name.tar.zst
tar -C "$out" --owner=0 --group=0 --numeric-owner --sort=name -cf - "$name" | zstd -q -19 --long=27 -T0 -o "$archive"
say "folder release: $(stat -c %s "$archive") bytes $archive ($(since "$t"))"

# --- 7. the AppImage, its checksum and its zsync file -------------------------------
rm -f "$out"/Quillmarch-*-x86_64.AppImage "$out"/Quillmarch-*-x86_64.AppImage.*
t=$(now)
# Update information for AppImage update tools: the latest release's .zsync
# of the repository the launcher's own release check asks.
config=$rbuild/gen/build_config.h
owner=$(sed -n 's/^#define QM_REPO_OWNER "\(.*\)"$/\1/p' "$config")
repo=$(sed -n 's/^#define QM_REPO_NAME "\(.*\)"$/\1/p' "$config")
[ -n "$owner" ] && [ -n "$repo" ] || fail "no QM_REPO_OWNER / QM_REPO_NAME in $config"
updinfo="gh-releases-zsync|$owner|$repo|latest|Quillmarch-*x86_64.AppImage.zsync"
bash "$here/scripts/make_appimage.sh" "$runtime" "$app" "$out/$image" "$updinfo" || fail "the AppImage could not be made"
chmod 755 "$out/$image"
(cd "$out" && sha256sum "$image" > "$image.sha256")
(cd "$out" && zsyncmake -u "$image" -o "$image.zsync" "$image" >/dev/null) || fail "zsyncmake failed"
# The image inside lists as the AppDir.
offset=$("$out/$image" --appimage-offset) || fail "$image --appimage-offset failed"
unsquashfs -o "$offset" -l "$out/$image" > "$rbuild/appimage-list.txt" || fail "unsquashfs cannot read $image at offset $offset"
for f in AppRun quillmarch-launcher tools/setup.py deps/python/bin/python3; do
  grep -qx "squashfs-root/$f" "$rbuild/appimage-list.txt" || fail "$image does not hold $f"
done
! grep -q 'standin_game\.cpp' "$rbuild/appimage-list.txt" || fail "$image holds the stand-in game's source"
for f in "usr/share/metainfo/$appid.appdata.xml" licences/README.txt usr/share/icons/hicolor/48x48/apps/quillmarch-launcher.png; do
  grep -qx "squashfs-root/$f" "$rbuild/appimage-list.txt" || fail "$image does not hold $f"
done
say "AppImage: $(stat -c %s "$out/$image") bytes $out/$image, image at offset $offset ($(since "$t"))"
say "update information: $updinfo"
# --- signing, 2 of 2: the signatures (begin) -----------------------------------------
# NAME.minisig beside each download; the launcher's update fetches the
# AppImage's and refuses the file without a good one. Each is checked at once
# as a player would (minisign -Vm FILE -P KEY).
for f in "$archive" "$out/$image"; do
  rm -f "$f.minisig"
  minisign -S -s "$signing_key" -m "$f" </dev/null >/dev/null || fail "$f could not be signed"
  minisign -V -q -m "$f" -P "$update_pubkey" || fail "the signature of $f does not verify"
  say "signed: $f.minisig"
done
# --- signing, 2 of 2 (end) ----------------------------------------------------------
say "made in $(since "$t_all")"
