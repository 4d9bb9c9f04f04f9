#!/usr/bin/env python3
"""Stand-in builder of the Quillmarch package (Python 3 standard library only).

Two jobs, both printing one JSON event per line:

  setup.py --check-dump FOLDER --json
      examines a game folder and prints one "dump" verdict.
  setup.py --json --cpus N [--dump FOLDER] [--full] --platform P
      the preparation run: the ten plan steps, with pacing that imitates the
      real builder, leaving data/, linux/quillmarch and quillmarch.cfg in the
      install folder (the folder that holds this tools/ folder).

It does not build a game: every output is small and made up, but the files,
events, resume behaviour and failures are the ones the launcher relies on.
Environment: QMRCH_STANDIN_PACE, QMRCH_STANDIN_HW, QMRCH_STANDIN_NEED_GB
(see tools/README.md).
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import sys
import tarfile
import time
import zlib

# --- the game this package prepares -----------------------------------------

GAME = "Embervale"
TITLE_ID = "0100E3B7A0C52000"
GAME_VERSION = "1.4.3"
# Identity marker inside romfs: key=value lines game, title_id, version.
MARKER = "romfs/System/version.txt"
# Files that a complete copy holds; a missing or empty one is reported.
REQUIRED = [
    "exefs/main",
    "exefs/main.npdm",
    MARKER,
    "romfs/Data/items.tbl",
    "romfs/Map/emberkeep.map",
    "romfs/Text/en/ui.msg",
]
# Any of these in romfs says the folder is this game even without the marker.
GAME_FILES = [p for p in REQUIRED if p.startswith("romfs/") and p != MARKER] + [
    "romfs/Data/quests.tbl",
    "romfs/Map/ashfall.map",
]
# Encrypted package files: the player picked the package, not its extraction.
ENCRYPTED = (".nsp", ".nsz", ".xci", ".xcz", ".nca", ".ncz")

GB = 1e9
# Disk space is counted in units of 2^30 bytes, as the launcher shows free
# space on its setup screen, so that both figures read alike.
DISK_GB = 2 ** 30
DEFAULT_NEED_GB = 0.01

# --- plan: id, weight on linux, weight on other platforms, seconds at pace 1,
# progress label, work units shown in the progress events -------------------

STEPS = [
    ("tools", 2, 2, 1.5, "preparing the build tools", 3),
    ("check", 1, 1, 0.8, "checking the hardware", 4),
    ("romfs", 7, 7, 5.0, "copying the game data", 0),  # total: bytes of romfs
    ("lift", 4, 4, 3.0, "translating functions", 4812),
    ("compile", 45, 42, 34.0, "compiling functions", 4812),
    ("shaders", 9, 9, 7.0, "translating shaders", 1840),
    ("graphics", 4, 4, 3.0, "building pipelines", 320),
    ("textures", 28, 25, 21.0, "compressing textures", 12650),
    ("finish", 0, 0, 0.5, "writing the settings", 2),
    ("deck", 0, 6, 4.0, "packing for the handheld", 1),
]
STEP_IDS = [s[0] for s in STEPS]

# Outputs (relative to the install folder) whose presence a finished step needs.
OUTPUTS = {
    "romfs": ["data/romfs/romfs.bin", "data/romfs/runtime-index.bin", "data/exefs/main"],
    "lift": ["data/build/lifted.bin"],
    "compile": ["linux/quillmarch"],
    "shaders": ["data/shaders/pipelines.bin"],
    "graphics": ["data/shaders/graphics.bin"],
    "textures": ["data/textures/textures.bin"],
    "finish": ["quillmarch.cfg"],
    "deck": ["Quillmarch-SteamDeck.tar"],
}

SHADER_COUNT = 40
DEFAULT_CFG = (
    "# Quillmarch settings: one key=value a line. A missing or empty value\n"
    "# means the default; the launcher edits this file, the game reads it.\n"
)

# --- output -------------------------------------------------------------------


class Stopped(BaseException):
    """Raised by the signal handler so that the run can clean up and end."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


class Failed(Exception):
    """A failure already reported as an "error" event; the run exits with 1."""


JSON_OUT = True


def emit(ev):
    """Prints one event: a JSON line, or a short text without --json."""
    if JSON_OUT:
        line = json.dumps(ev)
    else:
        line = human(ev)
        if line is None:
            return
    write_line(line)


def say(text):
    """A plain line for the log; the launcher does not interpret it."""
    write_line(text)


def write_line(line):
    try:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
    except (BrokenPipeError, ValueError):
        # Nobody reads any more: stop as if asked to.
        raise Stopped(signal.SIGPIPE)


def human(ev):
    kind = ev.get("ev")
    if kind == "step":
        secs = ev.get("secs")
        return "[%s] %s%s" % (ev["id"], ev["state"], "" if secs is None else " (%.1f s)" % secs)
    if kind == "progress":
        return None if ev["done"] not in (0, ev["total"]) else "  %s: %d of %d" % (ev["label"], ev["done"], ev["total"])
    if kind == "ask":
        return "The hardware is below what the game needs. Go on anyway? Answer yes or no:"
    if kind == "plan":
        return "plan: " + ", ".join("%s %s" % (s["id"], s["weight"]) for s in ev["steps"])
    if kind == "hw":
        return "hardware: " + (", ".join("%s (%s) %s" % (c.get("code"), c.get("sev"), json.dumps(c.get("args", {})))
                                         for c in ev["cases"]) or "fine")
    if kind == "error":
        return "error in %s: %s %s" % (ev["id"], ev["code"], json.dumps(ev["args"]))
    if kind == "done":
        return "done in %.1f s" % ev["secs"]
    return json.dumps(ev)


def fail(step, code, args=None, text=None):
    if text:
        say("error: " + text)
    emit({"ev": "error", "id": step, "code": code, "args": args or {}})
    raise Failed(code)


# --- files ----------------------------------------------------------------------

PART = ".part"


def write_atomic(path, data):
    """Writes bytes to path through path.part and a rename, so a stop at any
    moment leaves either the old file or the new one, never half of one."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    part = path + PART
    try:
        with open(part, "wb") as f:
            if callable(data):
                data(f)
            else:
                f.write(data)
        os.replace(part, path)
    finally:
        if os.path.lexists(part):
            os.remove(part)


def write_json(path, obj):
    write_atomic(path, (json.dumps(obj, indent=1) + "\n").encode())


def read_json(path):
    try:
        with open(path, "rb") as f:
            obj = json.loads(f.read().decode("utf-8", "replace"))
        return obj if isinstance(obj, dict) else {}
    except (OSError, ValueError):
        return {}


def sweep_parts(install):
    """Removes .part files that a killed run left behind."""
    for top in ("data", "linux"):
        for dirpath, _dirs, files in os.walk(os.path.join(install, top)):
            for name in files:
                if name.endswith(PART):
                    os.remove(os.path.join(dirpath, name))
    for name in ("quillmarch.cfg", "Quillmarch-SteamDeck.tar"):
        if os.path.lexists(os.path.join(install, name + PART)):
            os.remove(os.path.join(install, name + PART))


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def package_line(install):
    """The version line of VERSION.txt: the text after "Quillmarch ", with
    trailing newlines, carriage returns and spaces removed; "" when absent."""
    try:
        with open(os.path.join(install, "VERSION.txt"), "rb") as f:
            text = f.read()
    except OSError:
        return ""
    if not text.startswith(b"Quillmarch "):
        return ""
    return text[11:].rstrip(b"\n\r ").decode("utf-8", "replace")


# --- game folder check -----------------------------------------------------------


def verdict(path, code="", **args):
    return {"ev": "dump", "ok": code == "", "path": path, "code": code, "args": args}


def game_dirs(folder):
    """Maps "exefs" and "romfs" to the folder's subfolders of that name (any
    letter case, as extraction tools differ); missing ones are left out."""
    found = {}
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return found
    for name in names:
        key = name.lower()
        if key in ("exefs", "romfs") and key not in found and os.path.isdir(os.path.join(folder, name)):
            found[key] = os.path.join(folder, name)
    return found


def game_path(dirs, rel):
    top, _, rest = rel.partition("/")
    return os.path.join(dirs[top], rest) if top in dirs else None


def is_filled(path):
    try:
        return path is not None and os.path.isfile(path) and os.path.getsize(path) > 0
    except OSError:
        return False


def read_marker(dirs):
    path = game_path(dirs, MARKER)
    try:
        with open(path, "rb") as f:
            text = f.read(4096).decode("utf-8", "replace")
    except (OSError, TypeError):
        return None
    marker = {}
    for line in text.splitlines():
        key, eq, value = line.partition("=")
        if eq:
            marker[key.strip()] = value.strip()
    return marker


def encrypted_in(folder):
    """Name of the first encrypted package file directly in folder, or None."""
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return None
    for name in names:
        if name.lower().endswith(ENCRYPTED) and os.path.isfile(os.path.join(folder, name)):
            return name
    return None


def check_root(root):
    """Verdict for a folder that holds exefs or romfs."""
    dirs = game_dirs(root)
    if "exefs" in dirs:
        pkg = encrypted_in(dirs["exefs"])
        if pkg and not is_filled(game_path(dirs, "exefs/main")):
            return verdict(root, "dump_encrypted", file="exefs/" + pkg)
    if "romfs" not in dirs:
        return verdict(root, "dump_incomplete", file="romfs")
    marker = read_marker(dirs)
    if marker is None:
        if not any(os.path.isfile(game_path(dirs, p)) for p in GAME_FILES):
            return verdict(root, "dump_not_embv")
        return verdict(root, "dump_incomplete", file=MARKER)
    if marker.get("game") != GAME or marker.get("title_id", "").upper() != TITLE_ID:
        return verdict(root, "dump_not_embv")
    if marker.get("version") != GAME_VERSION:
        return verdict(root, "dump_version", version=marker.get("version", ""))
    for rel in REQUIRED:
        if not is_filled(game_path(dirs, rel)):
            return verdict(root, "dump_incomplete", file=rel)
    return verdict(root)


def check_dump(folder):
    """The verdict on a folder the player chose: the folder itself when it
    holds exefs or romfs, else its subfolders one level down."""
    if not os.path.isdir(folder):
        if os.path.isfile(folder) and folder.lower().endswith(ENCRYPTED):
            return verdict(folder, "dump_encrypted", file=os.path.basename(folder))
        return verdict(folder, "dump_missing")
    if game_dirs(folder):
        return check_root(folder)
    try:
        subs_all = [os.path.join(folder, n) for n in sorted(os.listdir(folder))]
    except OSError:
        subs_all = []
    subs = [s for s in subs_all if os.path.isdir(s) and game_dirs(s)]
    verdicts = [check_root(s) for s in subs]
    for v in verdicts:
        if v["ok"]:
            return v
    if verdicts:
        return verdicts[0]
    pkg = encrypted_in(folder)
    for sub in [] if pkg else subs_all:
        inner = encrypted_in(sub) if os.path.isdir(sub) else None
        if inner:
            pkg = os.path.basename(sub) + "/" + inner
            break
    if pkg:
        return verdict(folder, "dump_encrypted", file=pkg)
    return verdict(folder, "dump_no_folders")


# --- hardware check ----------------------------------------------------------------


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def vulkan_icds():
    """The Vulkan driver manifests the loader would find."""
    listed = os.environ.get("VK_DRIVER_FILES") or os.environ.get("VK_ICD_FILENAMES")
    if listed:
        paths = [p for p in listed.split(os.pathsep) if p]
    else:
        data_home = os.environ.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
        data_dirs = (os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share").split(":")
        paths = [os.path.join(d, "vulkan/icd.d") for d in [data_home, "/etc"] + data_dirs if d]
        paths += ["/etc/vulkan/icd.d", "/usr/local/share/vulkan/icd.d", "/usr/share/vulkan/icd.d"]
    found = []
    for p in paths:
        if os.path.isdir(p):
            try:
                found += [os.path.join(p, n) for n in sorted(os.listdir(p)) if n.endswith(".json")]
            except OSError:
                pass
        elif os.path.isfile(p):
            found.append(p)
    return sorted(set(found))


def kernel_version(release):
    """(major, minor, patch) and its text from a release such as 6.1.0-18-amd64."""
    m = re.match(r"(\d+)\.(\d+)(?:\.(\d+))?", release or "")
    if not m:
        return None, ""
    nums = (int(m.group(1)), int(m.group(2)), int(m.group(3) or 0))
    return nums, "%d.%d.%d" % nums


def hw_cases(meminfo, cpuinfo, release, icds):
    """The findings of the hardware check from the system's own reports;
    a report that could not be read (None) gives no finding."""
    cases = []
    if not icds:
        cases.append({"code": "no_vulkan", "sev": "stop", "args": {}})
    m = re.search(r"^MemTotal:\s*(\d+)\s*kB", meminfo or "", re.M)
    if m:
        gb = int(m.group(1)) * 1024 / GB
        if gb < 16:
            cases.append({"code": "ram_low", "sev": "warn", "args": {"gb": int(round(gb))}})
    if cpuinfo is not None:
        flags = set()
        for line in cpuinfo.splitlines():
            key, _, value = line.partition(":")
            if key.strip() == "flags":
                flags.update(value.split())
        if "avx2" not in flags:
            cases.append({"code": "cpu_no_avx2", "sev": "warn", "args": {}})
    nums, text = kernel_version(release)
    if nums is not None and nums[:2] < (6, 7):
        cases.append({"code": "kernel_old", "sev": "warn", "args": {"version": text}})
    return cases


def detected_cases():
    """The cases of this machine, or those of QMRCH_STANDIN_HW: "none" for
    none, or a JSON array of {"code", "sev", "args"} objects."""
    override = os.environ.get("QMRCH_STANDIN_HW", "").strip()
    if override == "none":
        return []
    if override:
        try:
            cases = json.loads(override)
            if isinstance(cases, list) and all(isinstance(c, dict) and "code" in c for c in cases):
                return cases
        except ValueError:
            pass
        say("check: QMRCH_STANDIN_HW is neither \"none\" nor a JSON array of cases; checking this machine")
    return hw_cases(read_text("/proc/meminfo"), read_text("/proc/cpuinfo"), os.uname().release, vulkan_icds())


# --- the preparation run ----------------------------------------------------------


def env_float(name, default):
    try:
        value = float(os.environ.get(name, ""))
        return value if value >= 0 else default
    except ValueError:
        return default


def mount_point(path):
    p = os.path.realpath(path)
    while not os.path.ismount(p) and os.path.dirname(p) != p:
        p = os.path.dirname(p)
    return p


class Run:
    def __init__(self, args, install):
        self.args = args
        self.install = install
        self.pace = env_float("QMRCH_STANDIN_PACE", 1.0)
        self.package = ("Quillmarch " + package_line(install)) if package_line(install) else ""
        self.progress_path = self.path("data/.progress.json")
        self.progress = read_json(self.progress_path)
        self.resumed = False
        self.rebuilt = False  # the state of earlier runs was dropped
        self.waited = 0.0  # seconds spent waiting for the user inside a step
        self.ran = set()  # the steps this run has done

    def path(self, rel):
        return os.path.join(self.install, rel)

    # state kept between runs -------------------------------------------------

    def done_steps(self):
        done = self.progress.get("done")
        return done if isinstance(done, dict) else {}

    def save_progress(self):
        write_json(self.progress_path, self.progress)

    def mark_done(self, sid, secs):
        done = self.done_steps()
        done[sid] = round(secs, 3)
        self.progress["done"] = done
        self.progress["package"] = self.package
        self.save_progress()

    def reset(self, keep_romfs):
        """Forgets the finished steps of earlier runs, except the game data
        when they are kept and the steps this run has already done."""
        kept = {k: v for k, v in self.done_steps().items() if (k == "romfs" and keep_romfs) or k in self.ran}
        self.rebuilt = True
        self.progress = {"package": self.package, "done": kept}
        self.save_progress()

    def update_setup_json(self, **members):
        path = self.path("data/setup.json")
        state = read_json(path)
        state.update(members)
        write_json(path, state)

    def data_ready(self):
        return bool(read_json(self.path("data/setup.json")).get("romfs")) and all(
            os.path.isfile(self.path(p)) for p in OUTPUTS["romfs"]
        )

    def finished(self, sid):
        """A step counts as done when an earlier run finished it and its
        outputs are still there. The hardware check always runs again."""
        if sid == "romfs":
            # Ready game data count as done when no game folder is given to
            # take them from again.
            return self.data_ready() and (sid in self.done_steps() or not self.args.dump)
        if sid == "check" or sid not in self.done_steps():
            return False
        if sid == "finish":
            return read_json(self.path("data/setup.json")).get("package", "") == self.package and all(
                os.path.isfile(self.path(p)) for p in OUTPUTS["finish"]
            )
        return all(os.path.isfile(self.path(p)) for p in OUTPUTS.get(sid, []))

    # pacing ----------------------------------------------------------------------

    def work(self, sid, total=None):
        """Imitates the step's work: QMRCH_STANDIN_PACE times its usual
        duration, in slices, with a progress event after each slice."""
        _, _, _, secs, label, units = STEPS[STEP_IDS.index(sid)]
        total = int(total if total is not None else units) or 1
        duration = secs * self.pace
        if duration <= 0:
            for quarter in range(1, 5):
                emit({"ev": "progress", "label": label, "done": total * quarter // 4, "total": total, "eta": 0})
            return
        start = time.monotonic()
        while True:
            elapsed = time.monotonic() - start
            fraction = min(1.0, elapsed / duration)
            done = int(total * fraction)
            # Time left at the rate seen so far.
            eta = elapsed / fraction * (1 - fraction) if fraction > 0 else duration
            emit({"ev": "progress", "label": label, "done": done, "total": total, "eta": round(eta, 1)})
            if fraction >= 1:
                return
            time.sleep(min(0.15, duration - elapsed))

    # the steps -------------------------------------------------------------------

    def step_tools(self):
        self.work("tools")
        if sys.version_info < (3, 8):
            fail("tools", "tools", text="Python 3.8 or newer is needed, this is %s" % sys.version.split()[0])
        for sub in ("data", "data/build", "linux"):
            os.makedirs(self.path(sub), exist_ok=True)
        say("tools: Python %s, %s build threads" % (sys.version.split()[0], self.args.cpus))

    def step_check(self):
        self.work("check")
        cases = detected_cases()
        say("check: %s" % (", ".join(c.get("code", "?") for c in cases) or "nothing to report"))
        emit({"ev": "hw", "cases": cases})
        if any(c.get("sev") == "stop" for c in cases):
            emit({"ev": "ask", "id": "hw"})
            asked = time.monotonic()
            answer = sys.stdin.readline().strip() if sys.stdin else ""
            self.waited += time.monotonic() - asked
            if answer != "yes":
                say("check: the player declined to go on (%r)" % answer)
                emit({"ev": "error", "id": "check", "code": "hw_declined", "args": {}})
                raise Failed("hw_declined")
            say("check: the player goes on anyway")

    def step_romfs(self):
        if not self.args.dump:
            fail("romfs", "romfs_missing", text="the game data are not prepared and no game folder was given (--dump)")
        v = check_dump(self.args.dump)
        if not v["ok"]:
            code = "romfs_version" if v["code"] == "dump_version" else v["code"]
            fail("romfs", code, v["args"], "the game folder %s: %s %s" % (v["path"], v["code"], json.dumps(v["args"])))
        dirs = game_dirs(v["path"])
        files = []
        for dirpath, subdirs, names in os.walk(dirs["romfs"]):
            subdirs.sort()
            for name in sorted(names):
                full = os.path.join(dirpath, name)
                files.append((os.path.relpath(full, dirs["romfs"]).replace(os.sep, "/"), full))
        size = sum(os.path.getsize(full) for _, full in files)
        self.check_space(size)
        say("romfs: %d files, %d bytes from %s" % (len(files), size, v["path"]))
        # The data are rewritten now: until they are complete, they are not ready.
        self.update_setup_json(romfs="")
        self.work("romfs", total=size)
        index = ["QMRIDX 1"]

        def archive(out):
            offset = 0
            for rel, full in files:
                with open(full, "rb") as f:
                    data = f.read()
                out.write(data)
                index.append("%d %d %s %s" % (offset, len(data), hashlib.sha256(data).hexdigest(), rel))
                offset += len(data)

        write_atomic(self.path("data/romfs/romfs.bin"), archive)
        write_atomic(self.path("data/romfs/runtime-index.bin"), ("\n".join(index) + "\n").encode())
        with open(game_path(dirs, "exefs/main"), "rb") as f:
            write_atomic(self.path("data/exefs/main"), f.read())
        digest = sha256_file(self.path("data/romfs/romfs.bin"))
        self.update_setup_json(romfs="sha256:" + digest, dump=v["path"])

    def check_space(self, romfs_bytes):
        need = env_float("QMRCH_STANDIN_NEED_GB", max(DEFAULT_NEED_GB, 3 * romfs_bytes / DISK_GB))
        free = shutil.disk_usage(self.install).free / DISK_GB
        if free < need:
            args = {"need_gb": round(need, 2), "drive": mount_point(self.install), "free_gb": round(free, 1)}
            fail("romfs", "disk_space", args, "not enough disk space: %s" % json.dumps(args))

    def step_lift(self):
        self.work("lift")
        with open(self.path("data/exefs/main"), "rb") as f:
            code = f.read()
        # One line per 256-byte block: offset and a hash, the "translated" code.
        lines = ["%08x %s" % (i, hashlib.sha1(code[i:i + 256]).hexdigest()) for i in range(0, len(code), 256)]
        write_atomic(self.path("data/build/lifted.bin"), ("\n".join(lines) + "\n").encode())

    def step_compile(self):
        self.work("compile")
        # The release folder carries a stand-in game with a window of its own
        # (tools/standin_game); without it the game is a small Python script.
        native = os.path.join(os.path.dirname(os.path.abspath(__file__)), "standin_game")
        if os.path.isfile(native):
            with open(native, "rb") as f:
                write_atomic(self.path("linux/quillmarch"), f.read())
        else:
            build = sha256_file(self.path("data/build/lifted.bin"))[:16]
            text = GAME_SCRIPT.replace("@BUILD@", build).replace("@PACKAGE@", self.package or "Quillmarch")
            write_atomic(self.path("linux/quillmarch"), text.encode())
        os.chmod(self.path("linux/quillmarch"), 0o755)

    def step_shaders(self):
        self.work("shaders")
        ids = ["shader %03d %s" % (i, hashlib.sha1(b"%d" % i).hexdigest()[:12]) for i in range(SHADER_COUNT)]
        write_atomic(self.path("data/shaders/pipelines.bin"), ("\n".join(ids) + "\n").encode())

    def step_graphics(self):
        self.work("graphics")
        pipelines = sha256_file(self.path("data/shaders/pipelines.bin"))
        write_atomic(self.path("data/shaders/graphics.bin"), ("pipelines %s\n" % pipelines).encode())

    def step_textures(self):
        self.work("textures")
        with open(self.path("data/romfs/romfs.bin"), "rb") as f:
            write_atomic(self.path("data/textures/textures.bin"), zlib.compress(f.read(), 9))

    def step_finish(self):
        self.work("finish")
        cfg = self.path("quillmarch.cfg")
        if not os.path.isfile(cfg):  # the player's settings stay as they are
            write_atomic(cfg, DEFAULT_CFG.encode())
        self.update_setup_json(package=self.package)

    def step_deck(self):
        self.work("deck")

        def pack(out):
            with tarfile.open(fileobj=out, mode="w") as tar:
                for rel in ["VERSION.txt", "quillmarch.cfg", "linux/quillmarch"] + OUTPUTS["romfs"]:
                    if os.path.isfile(self.path(rel)):
                        tar.add(self.path(rel), arcname="Quillmarch/" + rel)

        write_atomic(self.path("Quillmarch-SteamDeck.tar"), pack)

    # the whole run ---------------------------------------------------------------

    def run(self):
        started = time.monotonic()
        linux = self.args.platform == "linux"
        os.makedirs(self.path("data"), exist_ok=True)
        sweep_parts(self.install)
        emit({"ev": "plan", "steps": [{"id": s[0], "weight": s[1] if linux else s[2]} for s in STEPS]})
        # A rebuild keeps the extracted game data unless a game folder is given.
        keep_romfs = not self.args.dump and self.data_ready()
        forget = bool(self.args.full)
        if not forget and self.progress.get("package", self.package) != self.package:
            say("setup: another package built this folder before; building again")
            forget = True
        # From here on the folder counts as a preparation that has begun.
        self.update_setup_json()
        for sid in STEP_IDS:
            if sid == "deck" and linux:
                continue
            # The record of earlier runs is forgotten only once the hardware
            # check has passed: a run declined there (or stopped in it)
            # leaves the folder as it was. Until then nothing counts as done.
            if forget and sid not in ("tools", "check"):
                self.reset(keep_romfs)
                forget = False
            t0 = time.monotonic()
            if not forget and self.finished(sid):
                # Game data kept by a rebuild do not make the run a resumed one.
                self.resumed = self.resumed or not (sid == "romfs" and self.rebuilt)
                emit({"ev": "step", "id": sid, "state": "skip", "secs": round(time.monotonic() - t0, 3)})
                continue
            emit({"ev": "step", "id": sid, "state": "run"})
            self.waited = 0.0
            try:
                getattr(self, "step_" + sid)()
            except OSError as e:
                fail(sid, "failed", {"err": str(e)}, "%s: %s" % (sid, e))
            secs = time.monotonic() - t0 - self.waited
            self.ran.add(sid)
            self.mark_done(sid, secs)
            emit({"ev": "step", "id": sid, "state": "done", "secs": round(secs, 3)})
        if not self.resumed:
            done = self.done_steps()
            self.update_setup_json(full_secs=round(sum(done.get(s, 0) for s in STEP_IDS), 3))
        emit({"ev": "done", "secs": round(time.monotonic() - started, 3)})


# --- the game stand-in written by the compile step -----------------------------

GAME_SCRIPT = r'''#!/usr/bin/env python3
"""Stand-in for the prepared game (@PACKAGE@, build @BUILD@).

--prepare-shaders: prepares the shaders once per build of the shader list,
printing "prepare-shaders: N of M"; a later run with nothing to do prints
nothing. Without arguments it pretends to run the game for a few seconds
(QMRCH_STANDIN_GAME_SECS, default 5)."""
import hashlib, os, signal, sys, time

signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a closed reader just ends the game quietly
install = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

def pace():
    try:
        return max(0.0, float(os.environ.get("QMRCH_STANDIN_PACE", "1")))
    except ValueError:
        return 1.0

def prepare_shaders():
    shaders = os.path.join(install, "data", "shaders", "pipelines.bin")
    stamp = os.path.join(install, "data", "shaders", "prepared")
    try:
        with open(shaders, "rb") as f:
            data = f.read()
    except OSError:
        print("prepare-shaders: no shader list in %s" % shaders, flush=True)
        return 1
    digest = hashlib.sha256(data).hexdigest()
    try:
        with open(stamp) as f:
            if f.read().strip() == digest:
                return 0
    except OSError:
        pass
    total = len(data.splitlines())
    for done in range(total + 1):
        print("prepare-shaders: %d of %d" % (done, total), flush=True)
        if done < total:
            time.sleep(0.05 * pace())
    with open(stamp + ".part", "w") as f:
        f.write(digest + "\n")
    os.replace(stamp + ".part", stamp)
    return 0

def play():
    try:
        with open(os.path.join(install, "quillmarch.cfg")) as f:
            settings = [l.strip() for l in f if "=" in l and not l.startswith(("#", ";"))]
    except OSError:
        settings = []
    print("Embervale stand-in (@PACKAGE@, build @BUILD@) is running; settings: %s"
          % (", ".join(settings) or "all defaults"), flush=True)
    try:
        secs = float(os.environ.get("QMRCH_STANDIN_GAME_SECS", "5"))
    except ValueError:
        secs = 5.0
    time.sleep(max(0.0, secs))
    return 0

if __name__ == "__main__":
    sys.exit(prepare_shaders() if "--prepare-shaders" in sys.argv[1:] else play())
'''


# --- entry point ---------------------------------------------------------------------


def on_signal(signum, _frame):
    raise Stopped(signum)


def main(argv):
    global JSON_OUT
    parser = argparse.ArgumentParser(description="Stand-in builder: game folder check and preparation run.")
    parser.add_argument("--check-dump", metavar="FOLDER", help="examine a game folder and print one verdict")
    parser.add_argument("--json", action="store_true", help="print events as JSON lines")
    parser.add_argument("--cpus", type=int, default=os.cpu_count() or 1, help="build threads")
    parser.add_argument("--dump", metavar="FOLDER", help="the game folder to take the data from")
    parser.add_argument("--full", action="store_true", help="redo every step")
    parser.add_argument("--platform", default="linux", help="build target (linux, or deck for the handheld package)")
    args = parser.parse_args(argv)
    JSON_OUT = args.json

    if args.check_dump is not None:
        emit(check_dump(args.check_dump))
        return 0

    install = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, on_signal)
    try:
        Run(args, install).run()
        return 0
    except Failed:
        return 1
    except Stopped as stop:
        # Every file was written through a rename, so the folder is consistent;
        # end the way the signal would have ended the process.
        signal.signal(stop.signum, signal.SIG_DFL)
        os.kill(os.getpid(), stop.signum)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
