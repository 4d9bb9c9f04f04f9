#!/usr/bin/env python3
"""The release's own figures (make bench runs it after make release):

    bench_release.py BUILD_DIR [RUNS]

Start: from the process start to the launcher's first frame (its log line
"window shown"), the AppImage (mounting its image, then AppRun) against the
folder release's launcher started directly, side by side: the two alternate
run by run, both in screenshot mode from scratch copies with the same
settings. Medians of RUNS each (default 9); goal: the AppImage at most 50 ms
slower.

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
    finally:
        shutil.rmtree(work, ignore_errors=True)

    a = statistics.median(times["appimage"]) * 1000
    d = statistics.median(times["folder"]) * 1000
    print(f"release start to first frame (medians of {runs}, alternating): AppImage {a:.1f} ms, "
          f"folder release {d:.1f} ms; +{a - d:.1f} ms ({a / d:.2f}x) "
          f"(goal <= +{START_GOAL_MS:.0f} ms): {verdict(a - d <= START_GOAL_MS)}")
    si, sa = os.path.getsize(image), os.path.getsize(archive)
    print(f"release size: AppImage {si / 1e6:.2f} MB, .tar.zst {sa / 1e6:.2f} MB; AppImage/.tar.zst {si / sa:.2f}x "
          f"(goal: each < {SIZE_GOAL / 1e6:.0f} MB): {verdict(si < SIZE_GOAL and sa < SIZE_GOAL)}")


if __name__ == "__main__":
    main()
