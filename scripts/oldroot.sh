#!/usr/bin/env bash
# The Debian 11 root the release is compiled in, so that its programs start on
# every system with glibc 2.31 or newer (make release, make release-check):
#
#   scripts/oldroot.sh                 make the root once; print its folder
#   scripts/oldroot.sh run [-w DIR]... [-r DIR]... [-f] [-C DIR] -- COMMAND...
#                                      run COMMAND inside it as root, with this
#                                      work tree visible read-only at its own
#                                      path, each DIR of -w writable, each DIR
#                                      of -r read-only (a folder outside the
#                                      work tree), a /dev/fuse for root with
#                                      -f, COMMAND started in DIR of -C
#
# The root lives in the dependency cache (${XDG_CACHE_HOME:-~/.cache}/
# quillmarch-deps/bullseye-*): debootstrap --variant=minbase from the mirror
# of this machine's own apt configuration, then the compiler, CMake and the
# development packages that the launcher, SDL3, the AppImage runtime and the
# bundled interpreter need (GoogleTest only for CMake's configure step), then
# SDL3 built static inside it from the source package deps.sh downloaded,
# beside Dear ImGui, nanosvg and the fonts copied from the host's cache. Every phase leaves a stamp; a later run skips what is
# stamped and prints how long each phase took. One run at a time (flock).
#
# proc (and the bind mounts of run) are mounted only while a program runs in
# the root and are unmounted whatever way it ends.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmarch-deps"
root="$cache/bullseye-r1"
say() { printf 'oldroot: %s\n' "$*" >&2; }
fail() { printf 'oldroot: %s\n' "$*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "making and entering the Debian 11 root needs root (chroot, mount)"

# Packages of the root: the toolchain, SDL3's development headers (as
# deps.sh lists them for the host; bullseye has no libdecor, see below),
# stb_image, Python 3.9 for the bundled interpreter and its tests, the static
# libraries of the AppImage runtime, and the tools the release script runs.
ROOT_PKGS="g++ make cmake pkg-config ninja-build file binutils patchelf ca-certificates
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev
  libxfixes-dev libxkbcommon-dev libwayland-dev wayland-protocols libegl-dev
  libgl-dev libdbus-1-dev libudev-dev
  libstb-dev libgtest-dev python3 python3-minimal python3-fonttools
  libsquashfuse-dev libfuse3-dev libzstd-dev libxxhash-dev libsodium-dev zlib1g-dev liblzma-dev liblz4-dev liblzo2-dev
  xauth procps util-linux"

# --- mounts: always undone -----------------------------------------------------
mounted=()
undo_mounts() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  mounted=()
}
trap undo_mounts EXIT
trap 'undo_mounts; exit 130' INT TERM
mount_proc() {
  mkdir -p "$root/proc"
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")
}
# bind SRC [ro]: SRC appears at the same path inside the root.
bind() {
  local src=$1 ro=${2:-}
  mkdir -p "$root$src"
  mount --bind "$src" "$root$src"
  mounted+=("$root$src")
  [ -z "$ro" ] || mount -o remount,bind,ro "$root$src"
}
# Whether anything is mounted at the folder $1 or below it. findmnt writes
# the characters of a path that could break its lines (a space, a line break)
# as \xHH, which printf %b turns back; the kernel's mount table has the
# target's own bytes, whatever they are.
mounted_under() {
  local target
  while IFS= read -r target; do
    target=$(printf '%b' "$target")
    [[ $target == "$1" || $target == "$1"/* ]] && return 0
  done < <(findmnt -rn -o TARGET)
  return 1
}
in_root() {  # in_root COMMAND...: with proc mounted, a plain environment
  mount_proc
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
  local rc=$?
  undo_mounts
  return $rc
}

phase_start=0
phase() { phase_start=$(date +%s.%N); say "$1"; }
phase_end() {
  say "$(python3 -c 'import sys,time; print("%s: %.1f s" % (sys.argv[1], time.time()-float(sys.argv[2])))' "$1" "$phase_start")"
}

make_root() {
  local deps
  # The host's packages (debootstrap among them) and its cache: the SDL3
  # source, Dear ImGui, nanosvg and the fonts.
  deps=$(bash "$here/scripts/deps.sh")
  # --- 1. debootstrap ------------------------------------------------------------
  if [ ! -f "$root/.stamp-debootstrap" ]; then
    phase "debootstrap --variant=minbase bullseye (once, about 2 minutes)"
    local uri
    uri=$(grep -h -m1 '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1 | awk '{print $2}' || true)
    [ -n "$uri" ] || uri=$(grep -h -m1 -oE '^deb +[^ ]+' /etc/apt/sources.list 2>/dev/null | awk '{print $2}' | head -n1 || true)
    [ -n "$uri" ] || fail "no Debian mirror found in /etc/apt/sources.list.d/debian.sources"
    command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/deps.sh installs it)"
    # A root with something still mounted in it is never removed; nor does
    # the removal ever cross into another file system.
    command -v findmnt >/dev/null || fail "findmnt is missing (package util-linux)"
    ! mounted_under "$root" || fail "something is still mounted under $root"
    rm -rf --one-file-system "$root"
    debootstrap --variant=minbase bullseye "$root" "$uri" >&2 || fail "debootstrap failed"
    touch "$root/.stamp-debootstrap"
    phase_end "debootstrap"
  fi
  # --- 2. packages ---------------------------------------------------------------
  local pkstamp
  pkstamp="$root/.stamp-packages-$(echo $ROOT_PKGS | md5sum | cut -c1-12)"
  if [ ! -f "$pkstamp" ]; then
    phase "installing the toolchain and development packages in the root"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    in_root dpkg --configure -a >&2  # finishes a run that was stopped half way
    in_root apt-get update -q >&2
    # shellcheck disable=SC2086
    in_root apt-get install -y -q --no-install-recommends $ROOT_PKGS >&2
    in_root apt-get clean
    touch "$pkstamp"
    phase_end "packages"
  fi
  # --- 3. SDL3, static, and the sources our build takes from the host cache --------
  local sdlsrc
  sdlsrc=$(ls "$cache"/downloads/libsdl3_*.orig.tar.* 2>/dev/null | head -n1 || true)
  [ -n "$sdlsrc" ] || fail "the SDL3 source package is not in $cache/downloads (scripts/deps.sh)"
  # libdecor (window borders on GNOME's Wayland) is not in Debian 11: its
  # header, pkg-config file and library name come from this machine, so SDL
  # loads it at run time where the player's system has it.
  local decor=""
  [ ! -f /usr/include/libdecor-0/libdecor.h ] || decor=$(dpkg-query -W -f='${Version}' libdecor-0-dev 2>/dev/null || true)
  # The release's SDL3 is optimised for size and leaves out what the launcher
  # never calls (the GPU API and Vulkan: it draws through SDL's OpenGL and
  # software renderers; haptics; power): a smaller download.
  local sdl_trim="-DCMAKE_BUILD_TYPE=MinSizeRel -DSDL_GPU=OFF -DSDL_VULKAN=OFF -DSDL_HAPTIC=OFF -DSDL_POWER=OFF"
  local want="sdl3=$(basename "$sdlsrc") deps=$(basename "$deps") libdecor=${decor:-none} trim=$sdl_trim"
  if [ "$(cat "$root/opt/qmdeps/.complete" 2>/dev/null)" != "$want" ]; then
    phase "building SDL3 static inside the root (once)"
    rm -rf "$root/opt/qmdeps" "$root/opt/sdl3-src"
    mkdir -p "$root/opt/qmdeps" "$root/opt/sdl3-src"
    tar -xf "$sdlsrc" -C "$root/opt/sdl3-src" --strip-components=1
    cp -r "$deps/imgui" "$deps/include" "$deps/fonts" "$root/opt/qmdeps/"
    rm -rf "$root/opt/libdecor"
    local libdecor=OFF
    if [ -n "$decor" ]; then
      mkdir -p "$root/opt/libdecor/include" "$root/opt/libdecor/lib/pkgconfig"
      cp -r /usr/include/libdecor-0 "$root/opt/libdecor/include/"
      cp -a /usr/lib/x86_64-linux-gnu/libdecor-0.so* "$root/opt/libdecor/lib/"
      sed -e 's|^prefix=.*|prefix=/opt/libdecor|' -e 's|^libdir=.*|libdir=${prefix}/lib|' \
        /usr/lib/x86_64-linux-gnu/pkgconfig/libdecor-0.pc > "$root/opt/libdecor/lib/pkgconfig/libdecor-0.pc"
      libdecor=ON
    fi
    in_root /bin/sh -c 'PKG_CONFIG_PATH=/opt/libdecor/lib/pkgconfig; export PKG_CONFIG_PATH
      cmake -S /opt/sdl3-src -B /opt/sdl3-build -G Ninja \
        -DCMAKE_INSTALL_PREFIX=/opt/qmdeps/sdl3 -DSDL_SHARED=OFF -DSDL_STATIC=ON \
        -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_AUDIO=OFF -DSDL_CAMERA=OFF '"$sdl_trim"' \
        -DSDL_WAYLAND_LIBDECOR='"$libdecor"' -DSDL_WAYLAND_LIBDECOR_SHARED=ON \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON >/dev/null &&
      cmake --build /opt/sdl3-build -j"$(nproc)" >/dev/null && cmake --install /opt/sdl3-build >/dev/null' >&2 \
      || fail "SDL3 did not build inside the root"
    rm -rf "$root/opt/sdl3-build" "$root/opt/sdl3-src"
    printf '%s' "$want" > "$root/opt/qmdeps/.complete"
    phase_end "SDL3"
  fi
  say "the Debian 11 root is ready: $root"
}

# One run at a time: two builds must not make or change the root together.
mkdir -p "$cache"
exec 9>"$cache/.bullseye.lock"
flock 9

if [ "${1:-}" != run ]; then
  make_root
  echo "$root"
  exit 0
fi

shift
make_root
writable=()
visible=()
dir=/
fuse=""
while [ $# -gt 0 ]; do
  case $1 in
    -w) writable+=("$(cd "$2" && pwd)"); shift 2 ;;
    -r) visible+=("$(cd "$2" && pwd)"); shift 2 ;;
    -C) dir=$2; shift 2 ;;
    -f) fuse=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || fail "usage: oldroot.sh run [-w DIR]... [-r DIR]... [-f] [-C DIR] -- COMMAND..."
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
bind "$here" ro
for w in "${writable[@]}"; do bind "$w"; done
for v in "${visible[@]}"; do
  case $v in "$here" | "$here"/*) ;; *) bind "$v" ro ;; esac  # the work tree is bound already
done
# The root's own /dev/fuse, for root alone (mode 0600) whatever the
# machine's allows, so that other users of the root meet a refused FUSE.
rm -f "$root/dev/fuse"
[ -z "$fuse" ] || [ ! -c /dev/fuse ] || mknod -m 0600 "$root/dev/fuse" c 10 229
mount_proc
set +e
chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
  HOME=/root LANG=C.UTF-8 TERM=dumb /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"
rc=$?
set -e
undo_mounts
exit $rc
