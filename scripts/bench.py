#!/usr/bin/env python3
"""Start-up benchmark: the launcher's whole screenshot run (start, 8 frames,
picture, exit) against a minimal SDL3 + Dear ImGui program that opens the same
hidden window and draws 8 frames. Prints wall time and peak memory of both,
as medians over several alternating runs, and the two ratios.

usage: bench.py BUILD_DIR [RUNS]
"""
import os
import shutil
import signal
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


def idle_cpu(argv, env, cwd, secs):
    """CPU seconds that argv uses while idling for secs (ended by SIGTERM)."""
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(secs)
    p.send_signal(signal.SIGTERM)
    _, _, usage = os.wait4(p.pid, 0)
    return usage.ru_utime + usage.ru_stime


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    work = tempfile.mkdtemp(prefix="qmbench-")
    launcher = os.path.join(work, "quillmarch-launcher")
    shutil.copy(os.path.join(build, "dist", "quillmarch-launcher"), launcher)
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

    # Idle: the setup screen for 10 s against the minimal program's idle loop.
    work = tempfile.mkdtemp(prefix="qmbench-")
    shutil.copytree(os.path.join(build, "dist"), work, dirs_exist_ok=True)
    secs = 10
    idle = {}
    for label, renderer in (("default renderer", None), ("software renderer", "software")):
        idle_env = dict(env, XDG_RUNTIME_DIR=work)
        idle_env.pop("QMRCH_LAUNCHER_SHOT", None)
        idle_env.pop("SDL_RENDER_DRIVER", None)
        if renderer:
            idle_env.update(SDL_RENDER_DRIVER=renderer, SDL_FRAMEBUFFER_ACCELERATION="0")
        lc = idle_cpu([os.path.join(work, "quillmarch-launcher")], idle_env, work, secs)
        mc = idle_cpu([minimal, "--idle", str(secs)], idle_env, work, secs)
        idle[label] = (lc, mc)
    shutil.rmtree(work, ignore_errors=True)
    for label, (lc, mc) in idle.items():
        print(f"idle CPU over {secs} s, {label}: launcher {lc:.2f} s, minimal {mc:.2f} s, "
              f"ratio {lc / mc:.2f} (target at most 1.5)")


if __name__ == "__main__":
    main()
