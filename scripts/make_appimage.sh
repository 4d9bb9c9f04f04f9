#!/usr/bin/env bash
# make_appimage.sh RUNTIME APPDIR OUT [UPDINFO]
#
# Makes the AppImage OUT: a copy of the runtime program RUNTIME (the build's
# appimage-runtime) followed by a zstd squashfs image of the folder APPDIR
# (or APPDIR itself when it is a squashfs image file already, as tests make
# them). UPDINFO, when given, is written into the copy's .upd_info section
# (at most 1023 bytes, so the section stays zero-terminated). The
# .image_digest section gets "xxh128 SIZE HASH" of the image (xxhsum -H2),
# which the runtime checks before it mounts or extracts anything.
# Silent unless it fails.
set -euo pipefail

die() { printf 'make_appimage: %s\n' "$*" >&2; exit 1; }

[ $# -ge 3 ] && [ $# -le 4 ] || die "usage: make_appimage.sh RUNTIME APPDIR OUT [UPDINFO]"
runtime=$1 appdir=$2 out=$3 updinfo=${4-}
[ -f "$runtime" ] || die "$runtime: no such runtime program"
if [ -f "$appdir" ]; then
  [ "$(head -c 4 "$appdir")" = hsqs ] || die "$appdir is no squashfs image"
else
  [ -d "$appdir" ] || die "$appdir: no such folder"
  [ -e "$appdir/AppRun" ] || die "$appdir holds no AppRun"
  command -v mksquashfs >/dev/null || die "mksquashfs is missing (package squashfs-tools)"
fi
command -v xxhsum >/dev/null || die "xxhsum is missing (package xxhash)"
[ "${#updinfo}" -le 1023 ] || die "the update information is ${#updinfo} bytes long; at most 1023 fit"
LC_ALL=C
[ "$(printf '%s' "$updinfo" | wc -c)" -le 1023 ] || die "the update information is longer than 1023 bytes"

work=$(mktemp -d "${TMPDIR:-/tmp}/make_appimage.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -f "$appdir" ]; then
  cp "$appdir" "$work/image"
else
  # Compression: zstd at level 19 in 256 KiB blocks makes the image 120 KB
  # smaller than the defaults (level 15, 128 KiB) at the same start-up time
  # (zstd decompresses as fast at any level); 1 MiB blocks would save 115 KB
  # more but cost 60 ms at start, since every page the launcher faults in
  # means a whole block decompressed. zsync still reuses unchanged files
  # (scripts/bench_release.py measures it for each release).
  squashfs_opts=(-comp zstd -Xcompression-level 19 -b 256K)
  mksquashfs "$appdir" "$work/image" "${squashfs_opts[@]}" -root-owned -noappend -all-root -no-progress >/dev/null \
    || die "mksquashfs failed on $appdir"
fi
hash=$(xxhsum -H2 < "$work/image" | cut -d' ' -f1)
[[ $hash =~ ^[0-9a-f]{32}$ ]] || die "xxhsum gave no XXH128 hash: $hash"
digest="xxh128 $(stat -c %s "$work/image") $hash"

cp "$runtime" "$work/runtime"
# Each section's place in the file, from the ELF section headers.
python3 - "$work/runtime" "$digest" "$updinfo" <<'PY' || die "cannot write the digest and update information into the runtime"
import struct, sys
path, digest, info = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
with open(path, "r+b") as f:
    elf = f.read()
    if elf[:4] != b"\x7fELF" or elf[4] != 2:
        sys.exit("not a 64-bit ELF file")
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)
    def header(i):
        # name, type, flags, addr, offset, size
        return struct.unpack_from("<IIQQQQ", elf, shoff + i * shentsize)
    names = header(shstrndx)[4]
    sections = {}
    for i in range(shnum):
        name, _, _, _, offset, size = header(i)
        sections[elf[names + name:elf.index(b"\0", names + name)].decode()] = (offset, size)
    # Every section is written whole: a runtime cut from an AppImage carries
    # the old text in it.
    for name, text in ((".image_digest", digest), (".upd_info", info)):
        if name not in sections:
            sys.exit("the runtime has no %s section" % name)
        offset, size = sections[name]
        if len(text) >= size:
            sys.exit("%s holds %d bytes" % (name, size))
        f.seek(offset)
        f.write(text + b"\0" * (size - len(text)))
PY
cat "$work/runtime" "$work/image" > "$work/out"
chmod 755 "$work/out"
mv -f "$work/out" "$out" 2>/dev/null || { cp "$work/out" "$out" && chmod 755 "$out"; } || die "cannot write $out"
