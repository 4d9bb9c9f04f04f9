#!/usr/bin/python3.11
"""Copies a Python interpreter of its own into a release folder.

    bundle_python.py DEST TOOLS_DIR [SCRIPT...]

DEST becomes deps/python of the release: bin/python3 (the interpreter that
runs this script, told to find its libraries in ../lib), lib/ (the shared
libraries it needs beyond glibc) and lib/python3.X/ with only the part of the
standard library that the scripts of TOOLS_DIR import, compiled to bytecode.

Run it with the distribution's own interpreter (/usr/bin/python3.11 on
Debian 12), never a virtual environment or a pyenv one: its standard library
is the one that is copied.

A file bin/python3._pth beside the interpreter fixes sys.path to the copied
library and makes the interpreter ignore PYTHONHOME, PYTHONPATH and the
user's site-packages, so nothing on the player's machine can swap its modules.
"""
import compileall
import modulefinder
import os
import shutil
import subprocess
import sys
import sysconfig

# Libraries every desktop Linux has: never copied.
BASE_LIBS = ("linux-vdso.so", "libc.so", "libm.so", "libdl.so", "libpthread.so", "librt.so",
             "ld-linux-x86-64.so", "libutil.so")
# Never wanted, even when some module names them: tests, IDEs, GUI toolkits,
# the installer of pip, the documentation browser and the debugger.
EXCLUDES = ["test", "unittest", "idlelib", "tkinter", "turtle", "turtledemo", "ensurepip", "lib2to3",
            "pydoc", "pydoc_data", "doctest", "pdb", "venv", "distutils", "sqlite3", "curses", "dbm"]


def needed_libs(path):
    """The shared libraries a program or module loads: {soname: resolved path or None}."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
    libs = {}
    for line in out.splitlines():  # "soname => path (address)" or "soname => not found"
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "=>":
            libs[parts[0]] = parts[2] if parts[2].startswith("/") else None
    return libs


def is_base(soname):
    return soname.startswith(BASE_LIBS)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: bundle_python.py DEST TOOLS_DIR [SCRIPT...]")
    dest, tools = sys.argv[1], sys.argv[2]
    scripts = sys.argv[3:] or sorted(os.path.join(tools, n) for n in os.listdir(tools) if n.endswith(".py"))
    stdlib = sysconfig.get_paths()["stdlib"]
    dynload = os.path.join(stdlib, "lib-dynload")
    ver = "python%d.%d" % sys.version_info[:2]
    if not os.path.isdir(dynload) or not os.path.isfile(os.path.join(stdlib, "os.py")):
        sys.exit("bundle_python: %s is not a distribution's standard library" % stdlib)

    finder = modulefinder.ModuleFinder(path=[stdlib, dynload], excludes=EXCLUDES)
    for s in scripts:
        finder.run_script(s)
    files = set()
    for name, mod in finder.modules.items():
        f = getattr(mod, "__file__", None)
        if f and os.path.abspath(f).startswith(stdlib + os.sep):
            files.add(os.path.abspath(f))
    # Read at start-up before any script runs: the codecs of every locale.
    enc = os.path.join(stdlib, "encodings")
    files.update(os.path.join(enc, n) for n in os.listdir(enc) if n.endswith(".py"))

    shutil.rmtree(dest, ignore_errors=True)
    lib_dir = os.path.join(dest, "lib")
    py_dir = os.path.join(lib_dir, ver)
    os.makedirs(os.path.join(dest, "bin"))
    os.makedirs(os.path.join(py_dir, "lib-dynload"))

    exe = os.path.join(dest, "bin", "python3")
    shutil.copy2(os.path.realpath(sys.executable), exe)
    # $ORIGIN/../lib: the libraries copied below, wherever the folder lies.
    subprocess.run(["patchelf", "--set-rpath", "$ORIGIN/../lib", exe], check=True)
    with open(exe + "._pth", "w") as f:
        f.write("../lib/%s\n../lib/%s/lib-dynload\n" % (ver, ver))

    libs = {k: v for k, v in needed_libs(exe).items() if not is_base(k)}
    left_out = []
    for f in sorted(files):
        rel = os.path.relpath(f, stdlib)
        if f.endswith(".so"):
            extra = {k: v for k, v in needed_libs(f).items() if not is_base(k) and k not in libs}
            if extra:  # such a module is optional to every script that imports it
                left_out.append("%s (needs %s)" % (os.path.basename(f).split(".")[0], ", ".join(sorted(extra))))
                continue
        target = os.path.join(py_dir, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(f, target)
    for soname, path in sorted(libs.items()):
        if not path:
            sys.exit("bundle_python: %s needs %s, which is not installed" % (exe, soname))
        shutil.copy2(os.path.realpath(path), os.path.join(lib_dir, soname))
    # Bytecode beside the copied modules: an AppImage's folder is read-only.
    if not compileall.compile_dir(py_dir, quiet=2, workers=0):
        sys.exit("bundle_python: the copied modules do not compile")
    print("bundled python: %s, %d modules, shared libraries: %s" %
          (ver, len(files) - len(left_out), ", ".join(sorted(libs)) or "none"))
    if left_out:
        print("bundled python: left out %s" % "; ".join(left_out))


if __name__ == "__main__":
    main()
