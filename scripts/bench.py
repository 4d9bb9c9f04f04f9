#!/usr/bin/env python3
"""Start-up and idle benchmark, each figure next to a floor measured in the
same run: a minimal SDL3 + Dear ImGui program (bench/minimal_frame.cpp).

Start-up: the launcher's whole screenshot run (start, 8 frames, picture,
exit) from a copy of the whole release folder, so that it starts on the real
first screen (the game-folder screen with its builder found), against the
minimal program opening the same hidden window, drawing 8 frames and saving
the last one as a picture too. Wall time and peak memory, medians over
alternating runs, and the ratios.

Idle: CPU time used while nothing happens, counted from /proc only after
start-up has ended (the first seconds are left out), for the launcher on its
first screen and the minimal program's idle loop.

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


def cpu_of(pid):
    """User + system CPU seconds of a running process, its threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(argv, env, cwd, settle, secs):
    """CPU seconds argv uses over secs once settle seconds of start-up are over."""
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(settle)
    c0 = cpu_of(p.pid)
    time.sleep(secs)
    c1 = cpu_of(p.pid)
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    return c1 - c0


def verdict(met):
    """How a target came out, in the words every benchmark prints."""
    return "met" if met else "NOT MET"


def release_copy(build):
    """A fresh copy of the whole release folder, as a player extracts it."""
    work = tempfile.mkdtemp(prefix="qmbench-")
    shutil.copytree(os.path.join(build, "dist"), work, dirs_exist_ok=True, symlinks=True)
    return work


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    minimal = os.path.join(build, "minimal_frame")
    work = release_copy(build)
    launcher = os.path.join(work, "quillmarch-launcher")
    env = dict(os.environ, SDL_VIDEO_DRIVER="offscreen", SDL_RENDER_DRIVER="software",
               QMRCH_LAUNCHER_SHOT=os.path.join(work, "shot.bmp"), XDG_RUNTIME_DIR=work, HOME=work)
    for k in ("QMRCH_LAUNCHER_DEMO", "QMRCH_LAUNCHER_SHOT_KEYS", "QMRCH_LAUNCHER_SHOT_SECS", "QMRCH_ROOT",
              "QMRCH_LAUNCHER_SCALE", "QMRCH_PYTHON", "SteamDeck", "APPIMAGE", "APPDIR"):
        env.pop(k, None)
    results = {"launcher": [], "minimal": []}
    run([launcher], env, work)  # warm the page cache
    run([minimal], env, work)
    for _ in range(runs):
        results["launcher"].append(run([launcher], env, work))
        results["minimal"].append(run([minimal], env, work))
    shutil.rmtree(work, ignore_errors=True)

    print(f"start-up from a copy of the whole release folder ({runs} runs each, alternating, median); "
          "floor: the minimal program")
    med = {k: (statistics.median(w for w, _ in v), statistics.median(m for _, m in v)) for k, v in results.items()}
    for k, (wall, mem) in med.items():
        print(f"  {k:9s} wall {wall * 1000:7.1f} ms   peak memory {mem / 1024:6.1f} MiB")
    lw, lm = med["launcher"]
    mw, mm = med["minimal"]
    print(f"  wall time ratio launcher/minimal: {lw / mw:.2f} (target at most 1.3: {verdict(lw / mw <= 1.3)})")
    print(f"  peak memory launcher - minimal: {(lm - mm) / 1024:+.1f} MiB "
          f"(target at most +40 MiB: {verdict(lm - mm <= 40 * 1024)})")

    # Idle: the first screen for 10 s once start-up is over, against the
    # minimal program's idle loop over the same 10 s.
    settle, secs = 3, 10
    print(f"idle CPU over {secs} s, counted after the first {settle} s (start-up left out)")
    for label, renderer in (("default renderer", None), ("software renderer", "software")):
        work = release_copy(build)
        idle_env = dict(env, XDG_RUNTIME_DIR=work, HOME=work)
        idle_env.pop("QMRCH_LAUNCHER_SHOT", None)
        idle_env.pop("SDL_RENDER_DRIVER", None)
        if renderer:
            idle_env.update(SDL_RENDER_DRIVER=renderer, SDL_FRAMEBUFFER_ACCELERATION="0")
        lc = idle_cpu([os.path.join(work, "quillmarch-launcher")], idle_env, work, settle, secs)
        mc = idle_cpu([minimal, "--idle", str(settle + secs + 5)], idle_env, work, settle, secs)
        shutil.rmtree(work, ignore_errors=True)
        if mc > 0:
            ratio = f"{lc / mc:.2f} (target at most 1.5: {verdict(lc / mc <= 1.5)})"
        else:
            ratio = "n/a (the minimal program used no measurable CPU)"
        print(f"  {label}: launcher {lc:.2f} s, floor: minimal {mc:.2f} s, ratio {ratio}")


if __name__ == "__main__":
    main()
