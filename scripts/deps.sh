#!/usr/bin/env bash
# Fetches and builds everything the launcher needs that is not our own code:
# Debian packages of this machine's suite, and from newer suites (through a
# private apt configuration that leaves the system's apt setup alone) the
# sources of SDL3, Dear ImGui and nanosvg plus the Montserrat font files.
# The packages include what the build (python3-fonttools cuts the fonts down)
# and make release (zstd, desktop-file-utils, appstream, patchelf,
# squashfs-tools, zsync, debootstrap, the static FUSE and squashfs libraries
# of the AppImage runtime, the xxHash header and xxhsum of its integrity
# digest, libsodium and minisign for the release signatures)
# and make screenshots (imagemagick, optipng) use, and python3-vdf, the
# independent reader the Add to Steam tests check Steam's files with.
# SDL3 is built once, static, into a cache folder outside the work tree.
#
# Prints the cache folder on its last line of standard output; all progress
# goes to standard error. QM_EXTRA_PKGS names further packages of this
# machine's suite that the caller needs (make fuzz: clang and its runtimes).
# A second run with a complete cache only checks that the packages are
# installed, and asks dpkg only when its database changed.
set -euo pipefail

SDL_VER=3.2.10+ds-1
IMGUI_VER=1.92.2b+ds-1
KEY="sdl3-3.2.10_imgui-1.92.2b_r1"
ROOT="${XDG_CACHE_HOME:-$HOME/.cache}/quillmarch-deps"
OUT="$ROOT/$KEY"

say() { printf 'deps: %s\n' "$*" >&2; }

# --- 1. packages of this machine's own suite -------------------------------
PKGS="cmake g++ make pkg-config python3 xz-utils dpkg-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev
  libxfixes-dev libxkbcommon-dev libwayland-dev wayland-protocols libegl-dev
  libgl-dev libdbus-1-dev libudev-dev libdecor-0-dev
  libstb-dev fonts-inter libcurl4 libgtest-dev xvfb xauth xdotool procps ninja-build python3-vdf
  zstd desktop-file-utils appstream python3-fonttools patchelf imagemagick optipng libsodium-dev minisign
  squashfs-tools libsquashfuse-dev libfuse3-dev libzstd-dev libxxhash-dev xxhash fuse3 zsync debootstrap
  ${QM_EXTRA_PKGS:-}"
# dpkg is asked only when its database changed since every package was last
# found installed (the stamp): make run wants to start at once, not after
# thirty dpkg queries.
STAMP="$ROOT/.packages-$(echo $PKGS | md5sum | cut -c1-12)"
if [ ! -f "$STAMP" ] || [ /var/lib/dpkg/status -nt "$STAMP" ]; then
  missing=""
  for p in $PKGS; do
    st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$st" in *"install ok installed"*) ;; *) missing="$missing $p" ;; esac
  done
  if [ -n "$missing" ]; then
    SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
    say "installing:$missing"
    $SUDO apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing >&2
  fi
  mkdir -p "$ROOT" && touch "$STAMP"
fi

# The packages above are checked whenever dpkg's database changed (a kept
# cache does not mean a kept machine); the sources and SDL3 only when the
# cache lacks them.
if [ -f "$OUT/.complete" ]; then
  echo "$OUT"
  exit 0
fi

# --- 2. sources from newer suites, through a private apt configuration -----
APT="$ROOT/apt"
mkdir -p "$APT/sources" "$APT/lists/partial" "$APT/cache/archives/partial"
uris=$(grep -h -m1 '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1 || true)
if [ -z "$uris" ]; then
  mirror=$(grep -h -m1 -oE '^deb +[^ ]+' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | head -n1 || true)
  [ -n "$mirror" ] || { say "no Debian mirror found in the apt configuration"; exit 1; }
  uris="URIs: $mirror"
fi
cat > "$APT/sources/extra.sources" <<SRC
Types: deb deb-src
$uris
Suites: trixie sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
aptx() {
  apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT/sources" \
    -o Dir::State::Lists="$APT/lists" -o Dir::Cache="$APT/cache" \
    -o Debug::NoLocking=1 "$@"
}
say "updating the private package lists"
aptx update -q >&2

DL="$ROOT/downloads"
mkdir -p "$DL"
# source NAME PINNED FALLBACK: downloads a source package, pinned when the
# snapshot still has that version, else the suite's current candidate.
source_pkg() {
  local name=$1 pinned=$2 fallback=$3
  ( cd "$DL" && aptx source --download-only "$name=$pinned" >&2 ) && return 0
  say "$name $pinned is gone from the mirror; taking $name/$fallback instead"
  ( cd "$DL" && aptx source --download-only "$name/$fallback" >&2 )
}
ls "$DL"/libsdl3_*.orig.tar.* >/dev/null 2>&1 || source_pkg libsdl3 "$SDL_VER" trixie
ls "$DL"/imgui_*.orig.tar.* >/dev/null 2>&1 || source_pkg imgui "$IMGUI_VER" sid
if ! ls "$DL"/nanosvg_*.orig.tar.* >/dev/null 2>&1; then
  # The Debian diff may be missing from the mirror; only the original is needed.
  ( cd "$DL" && aptx source --download-only nanosvg/trixie >&2 ) || true
  ls "$DL"/nanosvg_*.orig.tar.* >/dev/null 2>&1 || { say "nanosvg source could not be downloaded"; exit 1; }
fi
ls "$DL"/fonts-montserrat_*.deb >/dev/null 2>&1 || ( cd "$DL" && aptx download fonts-montserrat/trixie >&2 )

# --- 3. unpack ---------------------------------------------------------------
rm -rf "$OUT.tmp"
mkdir -p "$OUT.tmp/src" "$OUT.tmp/fonts" "$OUT.tmp/include"
unpack() {  # unpack TARBALL DEST: the tarball's single top folder becomes DEST
  local t=$1 d=$2
  mkdir -p "$d"
  tar -xf "$t" -C "$d" --strip-components=1
}
unpack "$(ls "$DL"/libsdl3_*.orig.tar.* | head -n1)" "$OUT.tmp/src/sdl3"
unpack "$(ls "$DL"/imgui_*.orig.tar.* | head -n1)" "$OUT.tmp/imgui"
unpack "$(ls "$DL"/nanosvg_*.orig.tar.* | head -n1)" "$OUT.tmp/src/nanosvg"
cp "$OUT.tmp/src/nanosvg/src/nanosvg.h" "$OUT.tmp/src/nanosvg/src/nanosvgrast.h" "$OUT.tmp/include/"
mkdir -p "$OUT.tmp/src/montserrat"
dpkg-deb -x "$(ls "$DL"/fonts-montserrat_*.deb | head -n1)" "$OUT.tmp/src/montserrat"
for w in Bold SemiBold; do
  f=$(find "$OUT.tmp/src/montserrat" -name "MontserratAlternates-$w.ttf" | head -n1)
  [ -n "$f" ] || { say "MontserratAlternates-$w.ttf not found in fonts-montserrat"; exit 1; }
  cp "$f" "$OUT.tmp/fonts/"
done
for w in Regular Medium; do
  f=$(find /usr/share/fonts -iname "Inter-$w.otf" -o -iname "Inter-$w.ttf" 2>/dev/null | head -n1)
  [ -n "$f" ] || { say "Inter $w not found (package fonts-inter)"; exit 1; }
  cp "$f" "$OUT.tmp/fonts/Inter-$w.font"
done

# --- 4. SDL3, static --------------------------------------------------------
say "building SDL3 (once; a few minutes)"
cmake -S "$OUT.tmp/src/sdl3" -B "$OUT.tmp/build-sdl3" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$OUT.tmp/sdl3" -DSDL_SHARED=OFF -DSDL_STATIC=ON \
  -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_AUDIO=OFF -DSDL_CAMERA=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON >&2
cmake --build "$OUT.tmp/build-sdl3" -j"$(nproc)" >&2
cmake --install "$OUT.tmp/build-sdl3" >&2
rm -rf "$OUT.tmp/build-sdl3" "$OUT.tmp/src/sdl3"

touch "$OUT.tmp/.complete"
rm -rf "$OUT"
mv "$OUT.tmp" "$OUT"
echo "$OUT"
