#!/usr/bin/env python3
"""Start-up and idle benchmark, each figure next to a floor measured in the
same run: a minimal SDL3 + Dear ImGui program (bench/minimal_frame.cpp).

Start-up: the launcher's whole screenshot run (start, 8 frames, picture,
exit) from a copy of the whole release folder, so that it starts on the real
first screen (the game-folder screen with its builder found), against the
minimal program opening the same hidden window, drawing 8 frames and saving
the last one as a picture too; offscreen, and under Xvfb when it is
installed. Wall time and peak memory, medians over alternating runs, and the
ratios. The pairs run in rounds until the ratio's spread is small, and the
machine's load is printed: on a loaded machine both programs wait for the
processor alike, which squeezes the ratio toward 1.

Idle: CPU time used while nothing happens, counted from /proc only once
start-up is over (from a second after the program said that it presented
its first frame), for the launcher on each screen and the minimal program's
idle loop.

usage: bench.py BUILD_DIR [RUNS]   (RUNS: the first round's pairs, 15 unless given)
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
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
    """CPU seconds argv uses over secs, counted from settle seconds after it
    said "first frame presented" (start-up left out however long it took)."""
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    for line in p.stderr:
        if b"first frame presented" in line or time.monotonic() > deadline:
            break
    threading.Thread(target=lambda: [None for _ in p.stderr], daemon=True).start()
    time.sleep(settle)
    c0 = cpu_of(p.pid)
    time.sleep(secs)
    c1 = cpu_of(p.pid)
    close(p)
    return c1 - c0


def load_text():
    """The machine's load averages and its number of processors, for the
    figures' heading; a load above half the processors is called out."""
    one, five, _ = os.getloadavg()
    busy = " (LOADED: the start-up ratios are squeezed toward 1)" if one > os.cpu_count() / 2 else ""
    return f"load {one:.1f} (5 min {five:.1f}) on {os.cpu_count()} processors{busy}"


def pairs_until_steady(run_a, run_b, first=9, more=6, most=60, spread=0.05):
    """Runs run_a and run_b alternately, in rounds, until the spread of the
    pairs' wall-time ratios (interquartile range over the median) is at most
    spread, or most pairs have run. Gives both lists of results (each a tuple
    whose first item is the wall time) and the spread."""
    a, b = [], []
    while True:
        for _ in range(first if not a else more):
            a.append(run_a())
            b.append(run_b())
        ratios = [x[0] / y[0] for x, y in zip(a, b)]
        q1, _, q3 = statistics.quantiles(ratios, n=4)
        sp = (q3 - q1) / statistics.median(ratios)
        if sp <= spread or len(a) >= most:
            return a, b, sp


def close(p):
    """Asks p to close with SIGTERM; SIGKILL after 10 s."""
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def first_frame(argv, env, cwd, hold):
    """Seconds from start to the line "first frame presented" on argv's
    standard error, and its peak resident KiB once it has run hold seconds
    more (the launcher's release check child has ended by then); the
    program is then asked to close."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seen = None
    for line in p.stderr:
        if b"first frame presented" in line:
            seen = time.perf_counter() - t0
            break
    drain = threading.Thread(target=lambda: [None for _ in p.stderr], daemon=True)
    drain.start()
    time.sleep(hold)
    peak = 0
    try:
        with open(f"/proc/{p.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    peak = int(line.split()[1])
    except OSError:
        pass
    close(p)
    if seen is None:
        sys.exit(f"{argv[0]} never presented a frame")
    return seen, peak


def start_verdicts(what, med):
    """The start-up goals: to the first frame at most 1.1 times the minimal
    program, peak memory at most 10 MiB above it."""
    (lw, lm), (mw, mm) = med["launcher"], med["minimal"]
    for k, (wall, mem) in med.items():
        print(f"  {k:9s} {what} {wall * 1000:7.1f} ms   peak memory {mem / 1024:6.1f} MiB")
    print(f"  {what} launcher {lw * 1000:.1f} ms / minimal {mw * 1000:.1f} ms: {lw / mw:.2f} "
          f"(target at most 1.10: {verdict(lw / mw <= 1.1)})")
    print(f"  peak memory launcher {lm / 1024:.1f} MiB - minimal {mm / 1024:.1f} MiB: {(lm - mm) / 1024:+.1f} MiB "
          f"(target at most +10 MiB: {verdict(lm - mm <= 10 * 1024)})")


def start_xvfb():
    """A virtual X display of our own, or None when Xvfb is not installed."""
    if not shutil.which("Xvfb"):
        return None, None
    for n in range(97, 140):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        x = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return x, f":{n}"
            time.sleep(0.05)
        x.kill()
        x.wait()
    return None, None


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
    run([launcher], env, work)  # warm the page cache
    run([minimal], env, work)
    load0 = load_text()
    la, mi, sp = pairs_until_steady(lambda: run([launcher], env, work), lambda: run([minimal], env, work), first=runs)
    print(f"start-up, a screenshot run offscreen from a copy of the whole release folder ({len(la)} runs each, "
          f"alternating, in rounds until the ratio's spread was {sp * 100:.1f} % (target 5 %); {load0} before, "
          f"{load_text()} after); floor: the minimal program")
    med = {"launcher": (statistics.median(w for w, _ in la), statistics.median(m for _, m in la)),
           "minimal": (statistics.median(w for w, _ in mi), statistics.median(m for _, m in mi))}
    start_verdicts("whole run", med)

    xvfb, display = start_xvfb()
    if display:
        try:
            xenv = dict(env, DISPLAY=display)
            xenv.pop("SDL_VIDEO_DRIVER", None)
            xenv.pop("SDL_RENDER_DRIVER", None)
            run([launcher], xenv, work)
            run([minimal], xenv, work)
            load0 = load_text()
            la, mi, sp = pairs_until_steady(lambda: run([launcher], xenv, work), lambda: run([minimal], xenv, work),
                                            first=runs)
            print(f"start-up, a screenshot run under Xvfb ({display}) ({len(la)} runs each, alternating, in rounds until "
                  f"the ratio's spread was {sp * 100:.1f} % (target 5 %); {load0} before, {load_text()} after); floor: "
                  "the minimal program")
            med = {"launcher": (statistics.median(w for w, _ in la), statistics.median(m for _, m in la)),
                   "minimal": (statistics.median(w for w, _ in mi), statistics.median(m for _, m in mi))}
            start_verdicts("whole run", med)
        finally:
            xvfb.terminate()
            xvfb.wait()
    else:
        print("start-up under Xvfb: not measured (Xvfb is not installed)")
    shutil.rmtree(work, ignore_errors=True)

    # A normal start, release check on: to the first frame presented, and the
    # peak memory once the check has run. The check goes to the build's
    # release server (QM_API_ROOT); the launcher has no run-time switch to
    # another one, so without a network it ends at the name lookup.
    work = release_copy(build)
    normal_env = dict(env, XDG_RUNTIME_DIR=work, HOME=work)
    normal_env.pop("QMRCH_LAUNCHER_SHOT", None)
    launcher = os.path.join(work, "quillmarch-launcher")
    first_frame([launcher], normal_env, work, 0.2)  # warm the page cache
    load0 = load_text()
    la, mi, sp = pairs_until_steady(lambda: first_frame([launcher], normal_env, work, 1.5),
                                    lambda: first_frame([minimal, "--idle", "30"], normal_env, work, 1.5),
                                    first=5, more=4, most=24)
    checked = "--release-check" in open(os.path.join(work, "quillmarch-launcher.log"), errors="replace").read()
    shutil.rmtree(work, ignore_errors=True)
    print(f"start-up, a normal start with the release check ({'ran' if checked else 'DID NOT RUN'}), "
          f"{len(la)} runs each, alternating, in rounds until the ratio's spread was {sp * 100:.1f} % (target 5 %); "
          f"{load0} before, {load_text()} after; floor: the minimal program's first frame")
    med = {"launcher": (statistics.median(w for w, _ in la), statistics.median(m for _, m in la)),
           "minimal": (statistics.median(w for w, _ in mi), statistics.median(m for _, m in mi))}
    start_verdicts("to the first frame", med)

    # Idle: the first screen for 10 s once start-up is over, against the
    # minimal program's idle loop over the same 10 s.
    settle, secs = 1, 10
    print(f"idle CPU over {secs} s, counted from {settle} s after the first frame was presented (start-up left out); "
          f"{load_text()}")
    for label, renderer in (("default renderer", None), ("software renderer", "software")):
        work = release_copy(build)
        idle_env = dict(env, XDG_RUNTIME_DIR=work, HOME=work)
        idle_env.pop("QMRCH_LAUNCHER_SHOT", None)
        idle_env.pop("SDL_RENDER_DRIVER", None)
        if renderer:
            idle_env.update(SDL_RENDER_DRIVER=renderer, SDL_FRAMEBUFFER_ACCELERATION="0")
        lc = idle_cpu([os.path.join(work, "quillmarch-launcher")], idle_env, work, settle, secs)
        mc = idle_cpu([minimal, "--idle", str(settle + secs + 30)], idle_env, work, settle, secs)
        shutil.rmtree(work, ignore_errors=True)
        if mc > 0 and shutil.which("Xvfb"):
            ratio = f"{lc / mc:.2f} (no target here: the offscreen driver polls about every millisecond; " \
                    "the screens under Xvfb below are judged)"
        elif mc > 0:
            ratio = f"{lc / mc:.2f} (target at most 1.0: {verdict(lc / mc <= 1.0)})"
        else:
            ratio = "n/a (the minimal program used no measurable CPU)"
        print(f"  {label}: launcher {lc:.2f} s, floor: minimal {mc:.2f} s, ratio {ratio}")


    idle_screens(build, env, minimal)


# Every screen, and the progress page with the paced stand-in builder at work.
SCREENS = ["dump_ok", "dump_bad", "hw", "failed", "done", "update_ask", "play", "play_lang", "play_pad",
           "play_keys", "play_sticks", "play_mods", "play_debug", "run"]


SAMPLE_GAME = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests/prepare/sample_game")


def idle_screens(build, env, minimal):
    """Idle CPU of each screen against the minimal program's idle loop, in
    pairs taking turns, under Xvfb when it is installed (the offscreen driver
    polls about every millisecond, which hides the difference)."""
    xvfb, display = start_xvfb()
    settle, secs = 1, 4
    base = dict(env)
    base.pop("QMRCH_LAUNCHER_SHOT", None)
    if display:
        base.pop("SDL_VIDEO_DRIVER", None)
        base.pop("SDL_RENDER_DRIVER", None)
        base["DISPLAY"] = display
        where = f"under Xvfb ({display})"
    else:
        where = "offscreen (Xvfb is not installed)"
    print(f"idle CPU of every screen {where}, over {secs} s from {settle} s after the first frame was presented, "
          "against the minimal program's idle loop over the same time (the progress page: the stand-in builder at its "
          f"own pace); {load_text()}")
    try:
        for demo in SCREENS:
            work = release_copy(build)
            # The game folder of the source tree, which "run" prepares with
            # the stand-in builder at its own pace, without its hardware question.
            with open(os.path.join(work, "quillmarch-launcher.ini"), "w") as f:
                f.write(f"# Quillmarch Launcher\nlang=en\nupdates=off\ndump={SAMPLE_GAME}\n")
            e = dict(base, XDG_RUNTIME_DIR=work, HOME=work, QMRCH_LAUNCHER_DEMO=demo, QMRCH_STANDIN_HW="none")
            lc = idle_cpu([os.path.join(work, "quillmarch-launcher")], e, work, settle, secs)
            mc = idle_cpu([minimal, "--idle", str(settle + secs + 30)], e, work, settle, secs)
            shutil.rmtree(work, ignore_errors=True)
            ratio = f"{lc / mc:.2f} (target at most 1.0: {verdict(lc / mc <= 1.0)})" if mc > 0 else "n/a"
            print(f"  {demo:12s} launcher {lc:.2f} s, minimal {mc:.2f} s, ratio {ratio}")
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
