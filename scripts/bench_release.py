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

Without a release in BUILD_DIR/release it says so and measures nothing.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

START_GOAL_MS = 50.0
CHECK_RUNS = 31
SIZE_GOAL = 6_000_000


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
    print(f"release size: AppImage {si / 1e6:.2f} MB, .tar.zst {sa / 1e6:.2f} MB; AppImage/.tar.zst {si / sa:.2f}x "
          f"(goal: each < {SIZE_GOAL / 1e6:.0f} MB): {verdict(si < SIZE_GOAL and sa < SIZE_GOAL)}")


if __name__ == "__main__":
    main()
