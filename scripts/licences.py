#!/usr/bin/env python3
"""The licence texts of everything a release carries (make release):

    licences.py write APPDIR --root ROOT --downloads DIR
    licences.py check APPDIR

write fills APPDIR/licences/ afresh: our own LICENSE, and for every bundled
part the copyright file of the Debian package it comes from (the Debian 11
root the release is compiled in, this machine's packages, or the source
packages and .deb files that scripts/deps.sh downloaded), so the texts follow
the versions that are really bundled. README.txt lists each part, where it
lies in the release, and the files that hold its licence; the AppImage
runtime's own source lies beside them, with how to build it again, because
it links libfuse3 (LGPL) statically. Fails, naming it, when a part has no
licence text or a file of the AppDir belongs to no listed part.

check verifies an AppDir made that way: every file that README.txt names
exists and is not empty, and every file of the AppDir belongs to a part.
"""
import argparse
import fnmatch
import glob
import io
import os
import shutil
import subprocess
import sys
import tarfile

OUT = "licences"

# Each part: its name, the release's files it makes up or lies inside (glob
# patterns relative to the AppDir; "(runtime)" for the AppImage's runtime,
# which precedes the image), and where its licence text comes from, each a
# list of alternatives of which the first found is taken:
#   ("repo", PATH)                 a file of this repository
#   ("root", PACKAGE)              /usr/share/doc/PACKAGE/copyright in the Debian 11 root
#   ("host", PACKAGE)              the same on this machine
#   ("debian", GLOB)               debian/copyright of a downloaded Debian source package
#   ("orig", GLOB, NAME)           the file NAME in a downloaded upstream source tarball
#   ("deb", GLOB, PACKAGE)         /usr/share/doc/PACKAGE/copyright in a downloaded .deb
LAUNCHER = ["quillmarch-launcher", "tools/standin_game"]
PARTS = [
    ("Quillmarch Launcher (MIT): the launcher, the stand-in builder tools and game, AppRun, the pictures and metadata",
     LAUNCHER + ["AppRun", "VERSION.txt", "quillmarch-launcher.desktop", "quillmarch-launcher.png", ".DirIcon",
                 "tools/*", "steam/*", "usr/share/*", OUT + "/*", "(runtime)"],
     [[("repo", "LICENSE")]]),
    ("SDL3 (zlib licence), linked into the launcher", LAUNCHER,
     [[("debian", "libsdl3_*.debian.tar.*"), ("orig", "libsdl3_*.orig.tar.*", "LICENSE.txt")]]),
    ("Dear ImGui (MIT), linked into the launcher", LAUNCHER,
     [[("debian", "imgui_*.debian.tar.*"), ("orig", "imgui_*.orig.tar.*", "LICENSE.txt")]]),
    ("nanosvg (zlib licence), linked into the launcher", LAUNCHER,
     [[("debian", "nanosvg_*.debian.tar.*"), ("orig", "nanosvg_*.orig.tar.*", "LICENSE.txt")]]),
    ("stb_image (MIT or public domain), linked into the launcher", LAUNCHER, [[("root", "libstb-dev")]]),
    ("Inter font (SIL Open Font Licence 1.1), embedded in the launcher, cut down to the glyphs it draws", LAUNCHER,
     [[("host", "fonts-inter")]]),
    ("Montserrat Alternates font (SIL Open Font Licence 1.1), embedded in the launcher, cut down to the glyphs it "
     "draws", LAUNCHER, [[("deb", "fonts-montserrat_*.deb", "fonts-montserrat")]]),
    ("libsodium (ISC licence), linked into the launcher: it checks the signatures of updates", LAUNCHER,
     [[("root", "libsodium-dev"), ("root", "libsodium23")]]),
    ("GCC's C++ runtime (GPL with the GCC Runtime Library Exception), linked into the launcher", LAUNCHER,
     [[("root", "libstdc++-10-dev"), ("root", "gcc-10-base")]]),
    ("Python 3.9, the interpreter and the modules of its library that the tools use (PSF licence)",
     ["deps/python/bin/*", "deps/python/lib/python3*"],
     [[("root", "python3.9-minimal"), ("root", "libpython3.9-minimal")], [("root", "libpython3.9-stdlib")]]),
    ("GNU C library (LGPL 2.1 or later), linked statically into the AppImage runtime", ["(runtime)"],
     [[("root", "libc6-dev")]]),
    ("libfuse3 (LGPL 2.1), linked statically into the AppImage runtime", ["(runtime)"], [[("root", "libfuse3-dev")]]),
    ("squashfuse (BSD-2-Clause), linked statically into the AppImage runtime", ["(runtime)"],
     [[("root", "libsquashfuse-dev"), ("root", "libsquashfuse0")]]),
    ("zstd (BSD-3-Clause), linked statically into the AppImage runtime", ["(runtime)"],
     [[("root", "libzstd-dev"), ("root", "libzstd1")]]),
    ("xxHash (BSD-2-Clause), compiled into the AppImage runtime: the image's integrity digest", ["(runtime)"],
     [[("root", "libxxhash-dev"), ("root", "libxxhash0")]]),
]
# The files of the AppImage runtime's source shipped beside the texts.
RUNTIME_SOURCE = ["runtime/*.c", "runtime/*.h", "runtime/CMakeLists.txt"]


def fail(text):
    sys.exit("licences: " + text)


def doc_copyright(root, package):
    """Text of /usr/share/doc/PACKAGE/copyright under root; a doc folder that
    is a link (to another package's) is followed inside root."""
    path = os.path.join("/usr/share/doc", package, "copyright")
    for _ in range(8):
        full = os.path.join(root, path.lstrip("/"))
        if os.path.islink(full):
            target = os.readlink(full)
            path = target if target.startswith("/") else os.path.normpath(os.path.join(os.path.dirname(path), target))
            continue
        parent = os.path.dirname(path)
        parent_full = os.path.join(root, parent.lstrip("/"))
        if os.path.islink(parent_full):
            target = os.readlink(parent_full)
            parent = target if target.startswith("/") else os.path.normpath(os.path.join(os.path.dirname(parent), target))
            path = os.path.join(parent, "copyright")
            continue
        break
    full = os.path.join(root, path.lstrip("/"))
    return (open(full, encoding="utf-8", errors="replace").read(), full) if os.path.isfile(full) else (None, None)


def package_version(root, package):
    r = subprocess.run(["dpkg-query", "--admindir", os.path.join(root, "var/lib/dpkg"), "-W", "-f", "${Version}",
                        package], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else ""


def member_of_tar(path, wanted):
    """Text of the tar member whose path ends with /wanted (the shortest)."""
    with tarfile.open(path) as t:
        names = sorted((m for m in t.getmembers() if m.isfile() and ("/" + m.name).endswith("/" + wanted)),
                       key=lambda m: len(m.name))
        if not names:
            return None
        return t.extractfile(names[0]).read().decode("utf-8", "replace")


def one(pattern):
    found = sorted(glob.glob(pattern))
    return found[0] if found else None


def text_of(source, args):
    """(text, where it came from) of one source, or (None, None)."""
    kind = source[0]
    if kind == "repo":
        path = os.path.join(args.here, source[1])
        return (open(path, encoding="utf-8").read(), source[1]) if os.path.isfile(path) else (None, None)
    if kind in ("root", "host"):
        base = args.root if kind == "root" else "/"
        text, _ = doc_copyright(base, source[1])
        if text is None:
            return None, None
        version = package_version(base, source[1])
        system = "the Debian 11 root the release is built in" if kind == "root" else "the build machine"
        return text, "Debian package %s %s (%s), /usr/share/doc/%s/copyright" % (source[1], version, system, source[1])
    if kind == "debian":
        path = one(os.path.join(args.downloads, source[1]))
        text = member_of_tar(path, "debian/copyright") if path else None
        return (text, "debian/copyright of the Debian source package " + os.path.basename(path)) if text else (None, None)
    if kind == "orig":
        path = one(os.path.join(args.downloads, source[1]))
        text = member_of_tar(path, source[2]) if path else None
        return (text, "%s of the upstream source %s" % (source[2], os.path.basename(path))) if text else (None, None)
    if kind == "deb":
        path = one(os.path.join(args.downloads, source[1]))
        if not path:
            return None, None
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as t:
            try:
                text = t.extractfile("./usr/share/doc/%s/copyright" % source[2]).read().decode("utf-8", "replace")
            except KeyError:
                return None, None
        return text, "Debian package %s, /usr/share/doc/%s/copyright" % (os.path.basename(path), source[2])
    fail("unknown source kind %r" % (kind,))


def slug(name):
    base = name.split(" (")[0].split(",")[0].replace("'s", "").replace("+", "")
    s = "".join(c.lower() if c.isalnum() else "-" for c in base)
    return "-".join(filter(None, s.split("-")))


def appdir_files(appdir):
    out = []
    for top, dirs, files in os.walk(appdir):
        dirs.sort()
        for f in sorted(files) + sorted(d for d in dirs if os.path.islink(os.path.join(top, d))):
            out.append(os.path.relpath(os.path.join(top, f), appdir))
    return out


def covered(rel, patterns):
    return any(fnmatch.fnmatchcase(rel, p) or rel.startswith(p.rstrip("*")) and p.endswith("*") for p in patterns)


def python_libraries(appdir, root):
    """Parts for the shared libraries the interpreter brings, from the root's
    package that holds each."""
    parts = []
    for lib in sorted(glob.glob(os.path.join(appdir, "deps/python/lib/*.so*"))):
        name = os.path.basename(lib)
        r = subprocess.run(["dpkg-query", "--admindir", os.path.join(root, "var/lib/dpkg"), "-S", "*/" + name],
                           capture_output=True, text=True)
        package = r.stdout.split(":", 1)[0].strip() if r.returncode == 0 and r.stdout else ""
        if not package:
            fail("%s: no package of the Debian 11 root holds it, so its licence is unknown" % name)
        parts.append(("%s (from the Debian package %s), loaded by the interpreter" % (name, package),
                      ["deps/python/lib/" + name], [[("root", package)]]))
    return parts


def write(args):
    out = os.path.join(args.appdir, OUT)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    parts = PARTS + python_libraries(args.appdir, args.root)
    index = ["Licences of Quillmarch Launcher and of everything this release carries", "",
             "Each part below, where it lies in this release, and the files of this folder that hold",
             "its licence and copyright notices (taken from the packages the release was built from).", ""]
    written = {}  # text -> the file that holds it
    for name, where, groups in parts:
        files = []
        for group in groups:
            text, origin = None, None
            for source in group:
                text, origin = text_of(source, args)
                if text and text.strip():
                    break
            if not text or not text.strip():
                fail("no licence text for \"%s\" (looked for %s)" % (name, ", ".join(" ".join(s[1:]) for s in group)))
            file = (slug(name) if len(groups) == 1 else slug(name) + "-" + slug(group[0][1])) + ".txt"
            if source[0] == "repo":
                file = "Quillmarch-LICENSE.txt"
            if text in written:  # one package's text serves several parts once
                file = written[text]
            else:
                with open(os.path.join(out, file), "w", encoding="utf-8") as f:
                    f.write("%s\nFrom: %s\n\n%s" % (name, origin, text if text.endswith("\n") else text + "\n"))
                written[text] = file
            if file not in files:
                files.append(file)
        shown = ", ".join("the AppImage's runtime (the program before its image)" if w == "(runtime)" else w
                          for w in where)
        index += ["- " + name, "    in: " + shown, "    licence: " + ", ".join(files), ""]
    src = os.path.join(out, "appimage-runtime-source")
    os.makedirs(src)
    for pattern in RUNTIME_SOURCE:
        for f in sorted(glob.glob(os.path.join(args.here, pattern))):
            shutil.copy2(f, src)
    if not os.listdir(src):
        fail("the AppImage runtime's source is missing (runtime/)")
    versions = ", ".join("%s %s" % (p, package_version(args.root, p))
                         for p in ("libfuse3-dev", "libsquashfuse-dev", "libzstd-dev", "libxxhash-dev", "libc6-dev"))
    index += ["The AppImage runtime links libfuse3 and the GNU C library (both LGPL) statically. Its whole",
              "source is in appimage-runtime-source/: the folder runtime/ of the project's repository,",
              "%s, at the version of VERSION.txt, whose make release builds it in a" % args.repo_url,
              "Debian 11 (bullseye) system (cmake -S . -B build && cmake --build build --target",
              "appimage-runtime) against these Debian packages, whose sources Debian publishes",
              "(snapshot.debian.org): " + versions + ".",
              "To use a changed libfuse3, build it as a static library, let the runtime's build find it",
              "in place of Debian's libfuse3.a, and put the new runtime in front of the image: the image",
              "starts at the offset that \"./Quillmarch-*.AppImage --appimage-offset\" prints.", ""]
    with open(os.path.join(out, "README.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(index))
    check_coverage(args.appdir, parts)


def check_coverage(appdir, parts):
    patterns = [p for _, where, _ in parts for p in where if p != "(runtime)"]
    loose = [f for f in appdir_files(appdir) if not covered(f, patterns)]
    if loose:
        fail("these files of the release belong to no part with a licence: " + ", ".join(loose[:20]))


def check(args):
    out = os.path.join(args.appdir, OUT)
    readme = os.path.join(out, "README.txt")
    if not os.path.isfile(readme):
        fail("%s is missing" % readme)
    named = []
    for line in open(readme, encoding="utf-8"):
        if line.startswith("    licence: "):
            named += [f.strip() for f in line[len("    licence: "):].split(",")]
    if not named:
        fail("README.txt names no licence file")
    for f in named:
        path = os.path.join(out, f)
        if not os.path.isfile(path) or os.path.getsize(path) < 100:
            fail("%s is missing or empty" % path)
    if not glob.glob(os.path.join(out, "appimage-runtime-source", "*.c")):
        fail("the AppImage runtime's source is not in %s" % out)
    # The parts' places as README.txt lists them: each file must lie in one.
    patterns = []
    for line in open(readme, encoding="utf-8"):
        if line.startswith("    in: "):
            patterns += [w.strip() for w in line[len("    in: "):].split(", ")]
    parts = [("", patterns, [])]
    check_coverage(args.appdir, parts)
    print("licences: %d licence files for every part of %s" % (len(set(named)), args.appdir))


def main():
    p = argparse.ArgumentParser(description="the licence texts of a release")
    p.add_argument("action", choices=["write", "check"])
    p.add_argument("appdir")
    p.add_argument("--root", default="/")
    p.add_argument("--downloads", default="")
    p.add_argument("--repo-url", default="the project's repository")
    a = p.parse_args()
    a.here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    write(a) if a.action == "write" else check(a)


if __name__ == "__main__":
    main()
