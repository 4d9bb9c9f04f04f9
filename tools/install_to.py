#!/usr/bin/env python3
"""Copies the builder package (tools/, VERSION.txt, deps/) of the folder that
holds this script into an install folder: install_to.py [--] INSTALL_FOLDER.

Prints {"ev":"progress","label":"copying","done":bytes,"total":bytes} while it
copies and {"ev":"error","id":"check","code":"install_copy",...} on failure
(exit 1). Exit 0 means INSTALL_FOLDER/tools/setup.py exists. Symbolic links
are copied as links. tools/setup.py, which marks a package folder, is removed
first and written last, so a copy stopped half way is never taken for a
package. Started from an AppImage (APPIMAGE set, APPDIR the package folder),
deps becomes a link to the package's deps instead of a copy. An argument that starts with "-" is an option: --help (or -h)
prints this text and copies nothing, any other is refused (exit 2); a folder
whose name starts with "-" follows "--". Python 3 standard library only.
"""

import json
import os
import shutil
import stat
import sys
import time

MARKER = os.path.join("tools", "setup.py")


def emit(ev):
    sys.stdout.write(json.dumps(ev) + "\n")
    sys.stdout.flush()


def entries(root, top):
    """(relative path, lstat) of top and everything under it, parents first;
    links are not followed and compiled Python caches are left out: a .pyc
    beside its .py, or in __pycache__. A .pyc without a source (the release's
    own interpreter carries its modules that way) is the module and is copied."""
    out = []
    path = os.path.join(root, top)
    if not os.path.lexists(path):
        return out
    out.append((top, os.lstat(path)))
    if not stat.S_ISDIR(out[0][1].st_mode):
        return out
    for dirpath, dirs, files in os.walk(path):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(dirs) + sorted(files):
            full = os.path.join(dirpath, name)
            if name.endswith(".pyc") and os.path.exists(full[:-1]):
                continue
            out.append((os.path.relpath(full, root), os.lstat(full)))
    return out


def clear(path):
    """Removes whatever is at path so that something else can go there."""
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


def copy_one(root, dest, rel, st, moved):
    src, dst = os.path.join(root, rel), os.path.join(dest, rel)
    if stat.S_ISLNK(st.st_mode):
        target = os.readlink(src)
        if not (os.path.islink(dst) and os.readlink(dst) == target):
            clear(dst)
            os.symlink(target, dst)
    elif stat.S_ISDIR(st.st_mode):
        if os.path.islink(dst) or (os.path.lexists(dst) and not os.path.isdir(dst)):
            clear(dst)
        os.makedirs(dst, exist_ok=True)
    elif stat.S_ISREG(st.st_mode):
        if os.path.isdir(dst) and not os.path.islink(dst):
            clear(dst)
        part = dst + ".part"
        try:
            with open(src, "rb") as fin, open(part, "wb") as fout:
                while True:
                    chunk = fin.read(1 << 20)
                    if not chunk:
                        break
                    fout.write(chunk)
                    moved(len(chunk))
            shutil.copymode(src, part)
            os.replace(part, dst)
        finally:
            if os.path.lexists(part):
                os.remove(part)


def from_image(root):
    """True when root is the folder of the AppImage this runs from."""
    image, appdir = os.environ.get("APPIMAGE", ""), os.environ.get("APPDIR", "")
    try:
        return bool(image and appdir) and os.path.samefile(appdir, root)
    except OSError:
        return False


def install(root, dest):
    os.makedirs(dest, exist_ok=True)
    if os.path.samefile(root, dest):
        print("install_to: %s is the package folder itself; nothing to copy" % dest, flush=True)
        return
    # deps may be a link to this very folder's deps (made by the launcher for
    # an AppImage); copying into it would copy onto itself.
    deps_dst = os.path.join(dest, "deps")
    same_deps = os.path.islink(deps_dst) and os.path.exists(os.path.join(root, "deps")) and os.path.samefile(
        deps_dst, os.path.join(root, "deps")
    )
    if not same_deps and from_image(root):
        # Inside a mounted AppImage the interpreter stays where it is: the
        # install gets a link to it, which the launcher renews at every start
        # (its mount point changes), instead of a copy.
        clear(deps_dst)
        os.symlink(os.path.join(root, "deps"), deps_dst)
        same_deps = True
    items = [] if same_deps else entries(root, "deps")
    tools = entries(root, "tools")
    if not any(rel == MARKER for rel, _ in tools):
        raise OSError("no %s in %s" % (MARKER, root))
    items += [t for t in tools if t[0] != MARKER] + entries(root, "VERSION.txt")
    items += [t for t in tools if t[0] == MARKER]

    marker = os.path.join(dest, MARKER)
    if os.path.lexists(marker):
        os.remove(marker)
    total = sum(st.st_size for _, st in items if stat.S_ISREG(st.st_mode)) or 1
    state = {"done": 0, "shown": 0.0}

    def moved(n):
        state["done"] += n
        now = time.monotonic()
        if now - state["shown"] >= 0.1:
            state["shown"] = now
            emit({"ev": "progress", "label": "copying", "done": state["done"], "total": total})

    for rel, st in items:
        copy_one(root, dest, rel, st, moved)
    emit({"ev": "progress", "label": "copying", "done": total, "total": total})
    print("install_to: %d entries copied to %s" % (len(items), dest), flush=True)


USAGE = "usage: install_to.py [--] INSTALL_FOLDER"


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if argv and argv[0] in ("-h", "--help"):
        print(__doc__.strip(), flush=True)
        return 0
    if argv and argv[0] == "--":
        argv = argv[1:]
    elif argv and argv[0].startswith("-"):
        # Never taken for a folder: "--help" once became one, full of the package.
        print("install_to: unknown option %s\n%s" % (argv[0], USAGE), file=sys.stderr, flush=True)
        return 2
    dest = argv[0] if len(argv) == 1 else ""
    try:
        if not dest:
            raise OSError(USAGE)
        install(root, dest)
        return 0
    except OSError as e:
        print("install_to: %s" % e, flush=True)
        emit({"ev": "error", "id": "check", "code": "install_copy", "args": {"path": dest}})
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
