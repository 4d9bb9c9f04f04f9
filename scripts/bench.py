#!/usr/bin/env python3
"""Start-up benchmark: the launcher's whole screenshot run (start, 8 frames,
picture, exit) against a minimal SDL3 + Dear ImGui program that opens the same
hidden window and draws 8 frames. Prints wall time and peak memory of both,
as medians over several alternating runs, and the two ratios.

usage: bench.py BUILD_DIR [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, env, cwd):
    """Wall seconds and peak resident KiB of one run of argv."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed with status {status}")
    return wall, usage.ru_maxrss


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    work = tempfile.mkdtemp(prefix="qmbench-")
    launcher = os.path.join(work, "quillmarch-launcher")
    shutil.copy(os.path.join(build, "quillmarch-launcher"), launcher)
    minimal = os.path.join(build, "minimal_frame")
    env = dict(os.environ, SDL_VIDEO_DRIVER="offscreen", SDL_RENDER_DRIVER="software",
               QMRCH_LAUNCHER_SHOT=os.path.join(work, "shot.bmp"), XDG_RUNTIME_DIR=work)
    for k in ("QMRCH_LAUNCHER_DEMO", "QMRCH_LAUNCHER_SHOT_KEYS", "QMRCH_LAUNCHER_SHOT_SECS",
              "QMRCH_LAUNCHER_SCALE", "SteamDeck"):
        env.pop(k, None)
    results = {"launcher": [], "minimal": []}
    run([launcher], env, work)  # warm the page cache
    run([minimal], env, work)
    for _ in range(runs):
        results["launcher"].append(run([launcher], env, work))
        results["minimal"].append(run([minimal], env, work))
    shutil.rmtree(work, ignore_errors=True)

    med = {k: (statistics.median(w for w, _ in v), statistics.median(m for _, m in v)) for k, v in results.items()}
    for k, (wall, mem) in med.items():
        print(f"{k:9s} wall {wall * 1000:7.1f} ms   peak memory {mem / 1024:6.1f} MiB   ({runs} runs, median)")
    lw, lm = med["launcher"]
    mw, mm = med["minimal"]
    print(f"wall time ratio launcher/minimal: {lw / mw:.2f} (target at most 1.3)")
    print(f"peak memory launcher - minimal: {(lm - mm) / 1024:+.1f} MiB (target at most +40 MiB)")


if __name__ == "__main__":
    main()
