#!/usr/bin/env python3
"""Copies a Python interpreter of its own into a release folder.

    bundle_python.py DEST TOOLS_DIR TESTS_DIR

DEST becomes deps/python of the release:
  bin/python3      a two-line shell script: runs python3.X with -E -s, so the
                   player's PYTHONHOME, PYTHONPATH and user site-packages can
                   never swap its modules
  bin/python3.X    the interpreter that runs this script, stripped, told to
                   find its libraries in ../lib
  lib/             the shared libraries it needs beyond glibc, stripped
  lib/python3.X/   the modules the tools import, as bytecode only (no source
                   beside it: a sourceless .pyc is the module itself)

Which modules the tools import is measured, not guessed: the tools' own tests
(TESTS_DIR, run with this interpreter) start every tool as a child process,
and each tool process records the files of the modules it loaded. Modules a
tool names in an import statement that no test reached are added with
everything they import (modulefinder), so no import of ours can miss.

Run it with the distribution's own interpreter (/usr/bin/python3.9 in the
Debian 11 root the release is built in), never a virtual environment: its
standard library is the one that is copied.
"""
import ast
import modulefinder
import os
import py_compile
import shutil
import subprocess
import sys
import sysconfig
import tempfile

# Libraries every Linux with glibc has: never copied.
BASE_LIBS = ("linux-vdso.so", "libc.so", "libm.so", "libdl.so", "libpthread.so", "librt.so",
             "ld-linux-x86-64.so", "libutil.so")

# Loaded into every process the tools' tests start (PYTHONPATH names its
# folder): records the module files of a tool process when it ends.
RECORDER = r'''
import atexit, os, sys
def _qm_record():
    if os.path.basename(os.path.dirname(os.path.abspath(sys.argv[0] or "."))) != "tools":
        return  # the test runner itself, not a tool
    with open(os.environ["QM_BUNDLE_TRACE"], "a") as f:
        for m in list(sys.modules.values()):
            p = getattr(m, "__file__", None)
            if p:
                f.write(os.path.abspath(p) + "\n")
atexit.register(_qm_record)
'''

WRAPPER = '''#!/bin/sh
# The bundled interpreter, deaf to PYTHONHOME, PYTHONPATH and user site-packages.
p=$0
[ ! -L "$p" ] || p=$(readlink -f -- "$p") || exit 127
d=${p%%/*}
[ "$d" != "$p" ] || d=.
exec "$d/%s" -E -s "$@"
'''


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


def traced_modules(tools, tests):
    """Module files the tool processes of the tools' tests loaded."""
    work = tempfile.mkdtemp(prefix="qm-bundle-")
    try:
        with open(os.path.join(work, "sitecustomize.py"), "w") as f:
            f.write(RECORDER)
        trace = os.path.join(work, "trace.txt")
        env = dict(os.environ, PYTHONPATH=work, QM_BUNDLE_TRACE=trace, PYTHONDONTWRITEBYTECODE="1")
        top = os.path.dirname(os.path.dirname(os.path.abspath(tests)))
        run = subprocess.run([sys.executable, "-m", "unittest", "discover", "-s", tests, "-t", top],
                             cwd=top, env=env, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("bundle_python: the tools' tests fail with %s:\n%s" % (sys.executable, run.stderr[-4000:]))
        with open(trace) as f:
            return {line.strip() for line in f if line.strip()}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def named_imports(tools):
    """Top-level module names the tools' own import statements name."""
    names = set()
    for n in sorted(os.listdir(tools)):
        if not n.endswith(".py"):
            continue
        with open(os.path.join(tools, n), encoding="utf-8") as f:
            tree = ast.parse(f.read())
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                names.update(a.name.split(".")[0] for a in node.names)
            elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
                names.add(node.module.split(".")[0])
    return names


def strip(path):
    subprocess.run(["strip", "--strip-unneeded", path], check=True)


def size_of(path):
    total = 0
    for dirpath, _, files in os.walk(path):
        total += sum(os.lstat(os.path.join(dirpath, n)).st_size for n in files)
    return total


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: bundle_python.py DEST TOOLS_DIR TESTS_DIR")
    dest, tools, tests = sys.argv[1:]
    stdlib = sysconfig.get_paths()["stdlib"]
    dynload = os.path.join(stdlib, "lib-dynload")
    ver = "python%d.%d" % sys.version_info[:2]
    if not os.path.isdir(dynload) or not os.path.isfile(os.path.join(stdlib, "os.py")):
        sys.exit("bundle_python: %s is not a distribution's standard library" % stdlib)

    files = {f for f in traced_modules(tools, tests) if f.startswith(stdlib + os.sep)}
    seen = {os.path.relpath(f, stdlib).split(os.sep)[0].split(".")[0] for f in files}
    finder = modulefinder.ModuleFinder(path=[stdlib, dynload])
    for name in sorted(named_imports(tools) - seen):
        try:
            finder.import_hook(name)
        except ImportError:
            pass  # a built-in module or one of our own
    for mod in finder.modules.values():
        f = getattr(mod, "__file__", None)
        if f and os.path.abspath(f).startswith(stdlib + os.sep):
            files.add(os.path.abspath(f))

    shutil.rmtree(dest, ignore_errors=True)
    lib_dir = os.path.join(dest, "lib")
    py_dir = os.path.join(lib_dir, ver)
    os.makedirs(os.path.join(dest, "bin"))
    os.makedirs(os.path.join(py_dir, "lib-dynload"))

    exe = os.path.join(dest, "bin", ver)
    shutil.copy2(os.path.realpath(sys.executable), exe)
    strip(exe)
    # $ORIGIN/../lib: the libraries copied below, wherever the folder lies.
    subprocess.run(["patchelf", "--set-rpath", "$ORIGIN/../lib", exe], check=True)
    with open(os.path.join(dest, "bin", "python3"), "w") as f:
        f.write(WRAPPER % ver)
    os.chmod(os.path.join(dest, "bin", "python3"), 0o755)

    libs = {k: v for k, v in needed_libs(exe).items() if not is_base(k)}
    left_out = []
    modules = 0
    # An extension module that needs a library beyond glibc stays out: every
    # tool treats it as optional.
    for f in sorted(x for x in files if x.endswith(".so")):
        extra = {k: v for k, v in needed_libs(f).items() if not is_base(k) and k not in libs}
        if extra:
            left_out.append("%s (needs %s)" % (os.path.basename(f).split(".")[0], ", ".join(sorted(extra))))
            files.discard(f)
    for f in sorted(files):
        rel = os.path.relpath(f, stdlib)
        target = os.path.join(py_dir, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if f.endswith(".so"):
            shutil.copy2(f, target)
            strip(target)
        elif f.endswith(".py"):
            # Only the bytecode, where the source would be: an AppImage's
            # folder is read-only, so nothing could be cached at run time.
            # Without docstrings and asserts (-OO): a smaller download.
            py_compile.compile(f, cfile=target + "c", dfile=rel, doraise=True, optimize=2)
        else:
            continue
        modules += 1
    for soname, path in sorted(libs.items()):
        if not path:
            sys.exit("bundle_python: %s needs %s, which is not installed" % (exe, soname))
        target = os.path.join(lib_dir, soname)
        shutil.copy2(os.path.realpath(path), target)
        strip(target)

    # A module that cannot import without what was left out (bz2 without
    # _bz2) could only fail: it goes too.
    top = sorted(n[:-4] for n in os.listdir(py_dir) if n.endswith(".pyc"))
    probe = ("import sys\nfor n in sys.argv[1:]:\n"
             "    try:\n        __import__(n)\n"
             "    except ImportError:\n        print(n)\n")
    dead = subprocess.run([exe, "-E", "-s", "-c", probe] + top, capture_output=True, text=True, check=True).stdout.split()
    for n in dead:
        os.remove(os.path.join(py_dir, n + ".pyc"))
        left_out.append("%s (cannot import without them)" % n)
        modules -= 1
    print("bundled python: %s, %d modules, shared libraries: %s" %
          (ver, modules, ", ".join(sorted(libs)) or "none"))
    if left_out:
        print("bundled python: left out %s" % "; ".join(left_out))
    parts = [("interpreter", os.path.getsize(exe)),
             ("shared libraries", sum(os.path.getsize(os.path.join(lib_dir, s)) for s in libs)),
             ("compiled modules", size_of(py_dir) - size_of(os.path.join(py_dir, "lib-dynload"))),
             ("extension modules", size_of(os.path.join(py_dir, "lib-dynload")))]
    for what, n in parts:
        print("bundled python: %-18s %8.0f KiB" % (what, n / 1024))


if __name__ == "__main__":
    main()
