#!/usr/bin/env python3
"""The release's own figures (make bench runs it after make release):

    bench_release.py BUILD_DIR [RUNS]

Start: from the process start to the launcher's first frame (its log line
"window shown"), the AppImage (mounting its image, then AppRun) against the
folder release's launcher started directly, side by side: the two alternate
run by run, both in screenshot mode from scratch copies with the same
settings. Medians of RUNS each (default 9); goal: the AppImage at most 50 ms
slower.

Integrity check: the runtime checks the image against its digest before it
mounts anything; its cost at start is --appimage-verify (open the file, hash
the image) against --appimage-offset (open the file only), alternating, medians
of CHECK_RUNS each. It is part of the start figure above, so its goal is that
same budget: at most 50 ms.

Size: the AppImage and the .tar.zst folder release; goal: each under 6 MB
(6,000,000 bytes).

Update by zsync: the bytes zsync fetches (from a loopback server that
answers its range requests) to turn this AppImage into one made from the
same AppDir with one file changed: a tool script, and a module of the
interpreter. Each is measured for the release's own compression
(scripts/make_appimage.sh) and, as the pair of the same run, for
mksquashfs's defaults (zstd level 15 in 128 KiB blocks); goal: at most a
twentieth of the AppImage for each change.

Without a release in BUILD_DIR/release it says so and measures nothing.
"""
import http.server
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

START_GOAL_MS = 50.0
CHECK_RUNS = 31
SIZE_GOAL = 6_000_000
ZSYNC_GOAL_SHARE = 1 / 20


def verdict(met):
    return "met" if met else "NOT MET"


def first_frame(argv, env, cwd):
    """Seconds from the start of argv to its "window shown" line; the run then
    ends by itself (screenshot mode) and is waited for, so that an AppImage
    has unmounted before the next run."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    shown = None
    for line in p.stderr:
        if shown is None and line.strip().endswith("window shown"):
            shown = time.perf_counter() - t0
    rc = p.wait(timeout=60)
    if shown is None or rc != 0:
        sys.exit(f"bench_release: {argv[0]} showed no window (exit {rc})")
    return shown


def run_time(argv):
    """Seconds from the start of argv to its end, and the CPU seconds it
    used (less noisy on a busy machine); it must succeed."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    spent = time.perf_counter() - t0
    p.returncode = 0  # reaped above
    if status != 0:
        sys.exit(f"bench_release: {' '.join(argv)} failed (status {status})")
    return spent, usage.ru_utime + usage.ru_stime


def zsync_fetched(old, new, work):
    """Bytes zsync fetches to make new from old, served by a loopback server
    that answers each range request with its first range (zsync asks again
    for the rest); None when zsync did not end with new's bytes."""
    with open(new, "rb") as f:
        data = f.read()
    served = [0]

    class Ranges(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            m = re.match(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
            if m:
                a = int(m.group(1))
                b = min(int(m.group(2)) if m.group(2) else len(data) - 1, len(data) - 1)
                body = data[a:b + 1]
                self.send_response(206)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (a, a + len(body) - 1, len(data)))
            else:
                body = data
                self.send_response(200)
            served[0] += len(body)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Ranges)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        control = os.path.join(work, "new.zsync")
        got = os.path.join(work, "got")
        url = "http://127.0.0.1:%d/new.AppImage" % server.server_address[1]
        subprocess.run(["zsyncmake", "-u", url, "-o", control, os.path.abspath(new)], check=True,
                       stdout=subprocess.DEVNULL)
        r = subprocess.run(["timeout", "300", "zsync", "-q", "-i", os.path.abspath(old), "-o", got, control],
                           cwd=work, capture_output=True)
        same = False
        if r.returncode == 0 and os.path.exists(got):
            with open(got, "rb") as f:
                same = f.read() == data
        return served[0] if same else None
    finally:
        server.shutdown()
        for f in ("new.zsync", "got", "got.part"):
            if os.path.exists(os.path.join(work, f)):
                os.remove(os.path.join(work, f))


def image_of(here, runtime, appdir, out, defaults):
    """The AppImage of appdir: by make_appimage.sh, or with mksquashfs's
    default compression behind the same runtime."""
    if not defaults:
        subprocess.run(["bash", os.path.join(here, "scripts/make_appimage.sh"), runtime, appdir, out], check=True)
        return
    sq = out + ".sq"
    subprocess.run(["mksquashfs", appdir, sq, "-comp", "zstd", "-root-owned", "-noappend", "-all-root", "-no-progress"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(out, "wb") as o:
        for part in (runtime, sq):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, o)
    os.remove(sq)


def zsync_figures(here, appdir, image_size):
    runtime = os.path.join(here, "build-release", "appimage-runtime")
    if not (os.path.isfile(runtime) and shutil.which("zsync") and shutil.which("zsyncmake")):
        print("release zsync update: no build-release/appimage-runtime or no zsync; not measured")
        return
    work = tempfile.mkdtemp(prefix="qm-bench-zsync-")
    try:
        module = sorted(os.path.relpath(os.path.join(d, f), appdir)
                        for d, _, fs in os.walk(os.path.join(appdir, "deps/python/lib")) for f in fs
                        if f.endswith(".pyc"))
        changes = [("a tool script", "tools/mods_code.py", b"\n# one more line\n")]
        if module:
            changes.append(("an interpreter module", module[len(module) // 2], b"\0"))
        for what, rel, extra in changes:
            changed = os.path.join(work, "changed")
            shutil.copytree(appdir, changed, symlinks=True)
            with open(os.path.join(changed, rel), "ab") as f:
                f.write(extra)
            figures = {}
            for defaults in (False, True):
                old, new = os.path.join(work, "old.AppImage"), os.path.join(work, "new.AppImage")
                image_of(here, runtime, appdir, old, defaults)
                image_of(here, runtime, changed, new, defaults)
                figures[defaults] = (zsync_fetched(old, new, work), os.path.getsize(new))
                os.remove(old)
                os.remove(new)
            shutil.rmtree(changed)
            (ours, ours_size), (dflt, dflt_size) = figures[False], figures[True]
            if ours is None or dflt is None:
                print(f"release zsync update after {what} changed: zsync did not rebuild the file; NOT MET")
                continue
            goal = image_size * ZSYNC_GOAL_SHARE
            print(f"release zsync update after {what} changed ({rel}): {ours:,} bytes fetched of {ours_size:,} "
                  f"(mksquashfs defaults: {dflt:,} of {dflt_size:,}) (goal <= {goal:,.0f}, a twentieth of the "
                  f"AppImage): {verdict(ours <= goal)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(here, "VERSION.txt")) as f:
        version = f.readline().strip().removeprefix("Quillmarch ")
    out = os.path.join(build, "release")
    name = f"quillmarch-launcher-{version}-linux-x86_64"
    image = os.path.join(out, f"Quillmarch-{version}-x86_64.AppImage")
    archive = os.path.join(out, name + ".tar.zst")
    if not (os.path.isfile(image) and os.path.isfile(archive)):
        print(f"release: no {image} or {archive} (make release first); nothing measured")
        return

    work = tempfile.mkdtemp(prefix="qm-bench-release-")
    try:
        folder_dir = os.path.join(work, "folder")
        image_dir = os.path.join(work, "appimage")
        os.makedirs(folder_dir)
        os.makedirs(image_dir)
        subprocess.run(f"zstd -dc '{archive}' | tar -C '{folder_dir}' -xf -", shell=True, check=True)
        app = os.path.join(folder_dir, name)
        img = os.path.join(image_dir, os.path.basename(image))
        shutil.copy2(image, img)
        for d in (app, image_dir):
            with open(os.path.join(d, "quillmarch-launcher.ini"), "w") as f:
                f.write("lang=en\nupdates=off\n")
        env = {"HOME": work, "PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": work, "LANG": "C.UTF-8",
               "SDL_VIDEO_DRIVER": "offscreen", "SDL_RENDER_DRIVER": "software", "QMRCH_LAUNCHER_SCALE": "1",
               "QMRCH_LAUNCHER_SHOT": os.path.join(work, "shot.bmp"), "TMPDIR": work}
        folder_env = dict(env, APPDIR=app)  # as AppRun sets it
        times = {"appimage": [], "folder": []}
        first_frame([img], env, image_dir)  # warm the page cache for both
        first_frame([os.path.join(app, "quillmarch-launcher")], folder_env, app)
        for _ in range(runs):
            times["appimage"].append(first_frame([img], env, image_dir))
            times["folder"].append(first_frame([os.path.join(app, "quillmarch-launcher")], folder_env, app))
        checks = {"verify": [], "offset": []}
        for _ in range(CHECK_RUNS):
            checks["verify"].append(run_time([img, "--appimage-verify"]))
            checks["offset"].append(run_time([img, "--appimage-offset"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    a = statistics.median(times["appimage"]) * 1000
    d = statistics.median(times["folder"]) * 1000
    print(f"release start to first frame (medians of {runs}, alternating): AppImage {a:.1f} ms, "
          f"folder release {d:.1f} ms; {a - d:+.1f} ms ({a / d:.2f}x) "
          f"(goal <= +{START_GOAL_MS:.0f} ms): {verdict(a - d <= START_GOAL_MS)}")
    v = statistics.median(t for t, _ in checks["verify"]) * 1000
    o = statistics.median(t for t, _ in checks["offset"]) * 1000
    vc = statistics.median(c for _, c in checks["verify"]) * 1000
    oc = statistics.median(c for _, c in checks["offset"]) * 1000
    payload = os.path.getsize(image) - int(subprocess.run([image, "--appimage-offset"], capture_output=True,
                                                          text=True, check=True).stdout)
    print(f"integrity check at start (medians of {CHECK_RUNS}, alternating): --appimage-verify {v:.2f} ms, "
          f"--appimage-offset {o:.2f} ms; the check costs {v - o:+.2f} ms for {payload / 1e6:.2f} MB "
          f"(CPU {vc:.2f} against {oc:.2f} ms), part of the start figure above "
          f"(goal <= +{START_GOAL_MS:.0f} ms): {verdict(v - o <= START_GOAL_MS)}")
    si, sa = os.path.getsize(image), os.path.getsize(archive)
    print(f"release size: AppImage {si:,} bytes ({si / 1e6:.2f} MB), .tar.zst {sa:,} bytes ({sa / 1e6:.2f} MB); "
          f"AppImage/.tar.zst {si / sa:.2f}x (goal: each < {SIZE_GOAL / 1e6:.0f} MB): "
          f"{verdict(si < SIZE_GOAL and sa < SIZE_GOAL)}")
    zsync_figures(here, os.path.join(out, name), si)


if __name__ == "__main__":
    main()
