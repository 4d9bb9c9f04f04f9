#!/usr/bin/env python3
"""Stand-in mods tool of the Quillmarch package (Python 3 standard library only).

Run in the install folder:

  mods_code.py list
      prints one JSON line, the mods listing: {"mods": [...], "code": ...,
      "cheats_on": [...]}, then exits with 0.
  mods_code.py build
      builds the code changes of the enabled mods and cheats into
      data/mods/code.txt, clears the "stale" mark and exits with 0.

Everything else it prints is plain text for quillmarch-mods.log.

The mods folder is "mods_dir" of quillmarch.cfg (empty: "mods" in the install
folder; one character or a relative path: joined to it; "/..." or "X:...":
itself). Each folder in it is one mod; what sits directly inside counts:

  romfs/   game data files. A path that the prepared game data hold
           (data/romfs/runtime-index.bin) is a replaced file, any other an
           added one. A file named NAME@VERSION is meant for that game version
           only: counted in "other_version" unless VERSION is 1.4.3.
  exefs/   code patches NAME.ips or NAME.pchtxt, where NAME is the game build
           id (see build_id) or at least its first 16 digits; patches for
           other builds count in "other_build".
  cheats/  BUILDID.txt files: "[Name]" or "{Name}" (always on) opens a cheat,
           then lines of 8-digit hex words. A cheat without words is a heading.
           The first digit of a line is its opcode: 0 writes memory (third
           digit: 0 the game's code, 1 its data; others are "write"
           problems), 8 waits for buttons (counted in "keys"), 1 to 7, 9 and A
           are conditions and registers; anything else is an "opcode"
           problem, a non-hex line an "unreadable" one, writes to both code
           and data a "mixed" one. A code write whose value equals the game's
           own bytes there only restores the code: kind "restore".

Order: the names in "mods_order" first, in that order, then the other mods by
name. "mods_off" names the switched-off mods, "cheats_on" the cheat ids that
are on. A cheat id is a hash of the mod's name, the cheat's name and its code,
so it stays the same while the cheat file does.

The code is "stale" while the digest of what build would produce (the enabled
mods' patches in order, the code of the cheats that are on) differs from the
one the last build recorded in data/mods/stamp.
"""

import hashlib
import json
import os
import re
import sys

GAME_VERSION = "1.4.3"
CFG = "quillmarch.cfg"
STAMP = "data/mods/stamp"
CODE = "data/mods/code.txt"
HEX_WORD = re.compile(r"^[0-9A-Fa-f]{8}$")


# --- the game config file -----------------------------------------------------


def read_cfg(install):
    """Values of the game config (first line of a key wins), as text."""
    values = {}
    try:
        with open(os.path.join(install, CFG), "rb") as f:
            data = f.read(1 << 20)
    except OSError:
        return values
    for raw in data.split(b"\n"):
        line = raw.rstrip(b"\r").decode("utf-8", "surrogateescape")
        key, eq, value = line.partition("=")
        if eq and key not in values:
            values[key] = value
    return values


def mods_folder(install, cfg):
    v = cfg.get("mods_dir", "")
    if not v:
        return os.path.join(install, "mods")
    if len(v) > 1 and (v[0] == "/" or v[1] == ":"):
        return v
    return os.path.join(install, v)


def split(text, sep):
    return [s for s in text.split(sep) if s] if text else []


# --- the prepared game ----------------------------------------------------------


def build_id(install):
    """The game build's id: the first 32 hex digits of the SHA-256 of its code."""
    try:
        with open(os.path.join(install, "data/exefs/main"), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()[:32].upper()
    except OSError:
        return ""


def game_files(install):
    """Lower-case romfs paths of the prepared game data."""
    files = set()
    try:
        with open(os.path.join(install, "data/romfs/runtime-index.bin"), "rb") as f:
            for raw in f.read().decode("utf-8", "replace").splitlines()[1:]:
                parts = raw.split(" ", 3)
                if len(parts) == 4:
                    files.add(parts[3].lower())
    except OSError:
        pass
    return files


def game_code(install):
    try:
        with open(os.path.join(install, "data/exefs/main"), "rb") as f:
            return f.read()
    except OSError:
        return b""


def for_build(name, build):
    stem = os.path.splitext(name)[0].upper()
    return bool(build) and len(stem) >= 16 and build.startswith(stem)


# --- one mod ---------------------------------------------------------------------


def child(folder, name):
    """The entry of folder whose name is name in any letter case, or None."""
    try:
        for entry in sorted(os.listdir(folder)):
            if entry.lower() == name and os.path.isdir(os.path.join(folder, entry)):
                return os.path.join(folder, entry)
    except OSError:
        pass
    return None


def walk_files(top):
    """Relative "/" paths of the files below top, sorted."""
    out = []
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            out.append(os.path.relpath(os.path.join(root, f), top).replace(os.sep, "/"))
    return out


def romfs_claims(romfs):
    """(paths this mod provides for this version, paths named for another version)."""
    mine, other = [], 0
    for rel in walk_files(romfs):
        base, at, version = rel.rpartition("@")
        if at and "/" not in version:
            if version != GAME_VERSION:
                other += 1
                continue
            rel = base
        mine.append(rel)
    return mine, other


def parse_cheats(mod_name, text, code):
    """Cheat entries of one cheat file, in file order."""
    cheats = []
    cur = None

    def close():
        if cur is not None:
            cheats.append(classify(mod_name, cur, code))

    for raw in text.splitlines():
        line = raw.strip()
        if not line:
            continue
        m = re.match(r"^(\[(.*)\]|\{(.*)\})$", line)
        if m:
            close()
            master = m.group(3) is not None
            cur = {"name": (m.group(3) if master else m.group(2)).strip(), "master": master, "lines": []}
        elif cur is not None:
            cur["lines"].append(line)
    close()
    return cheats


def classify(mod_name, cur, code):
    lines = cur["lines"]
    body = "\n".join(" ".join(l.split()).upper() for l in lines)
    digest = hashlib.sha1(("%s\0%s\0%s" % (mod_name, cur["name"], body)).encode("utf-8", "surrogateescape"))
    entry = {"kind": "heading", "id": digest.hexdigest()[:12], "name": cur["name"] or "?"}
    if cur["master"]:
        entry["master"] = True
    if not lines:
        return entry
    keys = 0
    regions = set()
    restores = writes = 0
    why = ""
    for line in lines:
        words = line.split()
        if not words or not all(HEX_WORD.match(w) for w in words):
            why = why or "unreadable"
            continue
        op = words[0][0].upper()
        if op == "0":
            region = words[0][2]
            if region not in "01" or len(words) < 3:
                why = why or "write"
                continue
            regions.add(region)
            if region == "0":
                writes += 1
                width = int(words[0][1], 16)
                offset = int(words[0][6:8] + words[1], 16)
                value = int("".join(words[2:]), 16)
                if width in (1, 2, 4, 8) and offset + width <= len(code) and \
                        int.from_bytes(code[offset:offset + width], "little") == value:
                    restores += 1
        elif op == "8":
            keys += 1
        elif op not in "12345679A":
            why = why or "opcode"
    if not why and len(regions) > 1:
        why = "mixed"
    if why:
        entry.update(kind="unsupported", why=why)
    elif "0" in regions:
        entry["kind"] = "restore" if writes and restores == writes else "code"
    else:
        entry["kind"] = "data"
    if keys:
        entry["keys"] = keys
    entry["code"] = body
    return entry


def scan_mod(folder, name, ctx):
    mod = {"name": display_name(name), "enabled": True, "romfs": False, "replaced": 0, "added": 0,
           "other_version": 0, "overridden": 0, "overridden_by": "", "patch_files": 0, "other_build": 0,
           "cheats": [], "problem": ""}
    romfs, exefs, cheats = (child(folder, n) for n in ("romfs", "exefs", "cheats"))
    mod["_files"] = []
    mod["_patches"] = []
    if romfs:
        mine, other = romfs_claims(romfs)
        mod["romfs"] = True
        mod["_files"] = mine
        mod["replaced"] = sum(1 for p in mine if p.lower() in ctx["game"])
        mod["added"] = len(mine) - mod["replaced"]
        mod["other_version"] = other
    if exefs:
        for rel in walk_files(exefs):
            if "/" in rel or not rel.lower().endswith((".ips", ".pchtxt")):
                continue
            if for_build(rel, ctx["build"]):
                mod["patch_files"] += 1
                mod["_patches"].append(os.path.join(exefs, rel))
            else:
                mod["other_build"] += 1
    if cheats:
        for rel in walk_files(cheats):
            if "/" in rel or not rel.lower().endswith(".txt") or not for_build(rel, ctx["build"]):
                continue
            try:
                with open(os.path.join(cheats, rel), "rb") as f:
                    text = f.read(1 << 20).decode("utf-8", "replace")
            except OSError as e:
                say("mods: %s: %s" % (rel, e))
                continue
            mod["cheats"].extend(parse_cheats(name, text, ctx["code"]))
    if "|" in name:
        mod["problem"] = "bad_name"
    elif "\n" in name or "\r" in name:
        mod["problem"] = "line_break"
    elif mod["name"] != name:
        mod["problem"] = "name_encoding"
    elif not (romfs or exefs or cheats):
        mod["problem"] = "empty"
    return mod


def display_name(name):
    """The folder name as UTF-8 text; bytes that are not UTF-8 become U+FFFD."""
    return name.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


# --- the whole listing -------------------------------------------------------------


def scan(install):
    cfg = read_cfg(install)
    folder = mods_folder(install, cfg)
    ctx = {"game": game_files(install), "build": build_id(install), "code": game_code(install)}
    try:
        names = sorted(n for n in os.listdir(folder) if not n.startswith(".") and os.path.isdir(os.path.join(folder, n)))
    except OSError:
        names = []
    stored = split(cfg.get("mods_order", ""), "|")
    off = set(split(cfg.get("mods_off", ""), "|"))
    rank = {n: i for i, n in reversed(list(enumerate(stored)))}
    names.sort(key=lambda n: (0, rank[display_name(n)]) if display_name(n) in rank else (1, n))
    mods = []
    for n in names:
        mod = scan_mod(os.path.join(folder, n), n, ctx)
        mod["enabled"] = mod["name"] not in off
        mods.append(mod)
    # The higher enabled mod wins a file that two mods bring.
    owner = {}
    for mod in mods:
        if not mod["enabled"]:
            continue
        for p in mod["_files"]:
            key = p.lower()
            if key in owner:
                mod["overridden"] += 1
                mod["overridden_by"] = mod["overridden_by"] or owner[key]
            else:
                owner[key] = mod["name"]
    cheats_on = split(cfg.get("cheats_on", ""), ",")
    return mods, cheats_on


def build_input(mods, cheats_on):
    """The text that build writes: the enabled mods' patches, then the cheats that are on."""
    on = set(cheats_on)
    out = []
    for mod in mods:
        if not mod["enabled"]:
            continue
        for path in mod["_patches"]:
            try:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                continue
            out.append("patch %s %s" % (digest, os.path.basename(path)))
        for c in mod["cheats"]:
            if c["kind"] in ("data", "code") and (c.get("master") or c["id"] in on):
                out.append("cheat %s %s" % (c["id"], c["code"].replace("\n", " ")))
    return "".join(line + "\n" for line in out)


def digest(text):
    return hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()


def stored_digest(install):
    try:
        with open(os.path.join(install, STAMP)) as f:
            return f.read().strip()
    except OSError:
        return digest("")  # nothing built yet equals nothing to build


def say(text):
    print(text, flush=True)


def write_atomic(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
    os.replace(path + ".part", path)


def main(argv):
    if len(argv) != 1 or argv[0] not in ("list", "build"):
        say("usage: mods_code.py list|build")
        return 2
    install = os.getcwd()
    mods, cheats_on = scan(install)
    text = build_input(mods, cheats_on)
    if argv[0] == "build":
        write_atomic(os.path.join(install, CODE), text)
        write_atomic(os.path.join(install, STAMP), digest(text) + "\n")
        say("mods: built %d lines of mods' code" % text.count("\n"))
        return 0
    say("mods: %d mods in %s" % (len(mods), mods_folder(install, read_cfg(install))))
    for mod in mods:
        for k in [k for k in mod if k.startswith("_")]:
            del mod[k]
        for c in mod["cheats"]:
            c.pop("code", None)
    # Every member is written, zero counts too: a reader that builds a line
    # such as "replaces 0 game files, adds 1" needs each of them.
    listing = {"mods": mods, "code": "stale" if digest(text) != stored_digest(install) else "",
               "cheats_on": cheats_on}
    line = json.dumps(listing, ensure_ascii=False, separators=(",", ":"))
    sys.stdout.buffer.write(line.encode("utf-8", "replace") + b"\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
