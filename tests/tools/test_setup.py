"""Tests of the stand-in builder (tools/setup.py) and the package copy
(tools/install_to.py), run as the launcher runs them: as child processes in a
temporary package folder, reading their JSON event lines.

Run from the repository root: python3 -m unittest discover -s tests/tools -t .
"""

import importlib.util
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(REPO, "tools")
SAMPLE = os.path.join(REPO, "tests", "prepare", "sample_game")
MARKER = os.path.join("romfs", "System", "version.txt")
STEPS = ["tools", "check", "romfs", "lift", "compile", "shaders", "graphics", "textures", "finish", "deck"]
# The interpreter the tools run on: this one, or the release's bundled one
# (QMRCH_TOOLS_PYTHON, set by make release).
PYTHON = os.environ.get("QMRCH_TOOLS_PYTHON") or sys.executable
STOP_CASE = [{"code": "no_vulkan", "sev": "stop", "args": {}}]
WARN_CASE = [{"code": "ram_low", "sev": "warn", "args": {"gb": 8}}]


def load_setup_module():
    found = importlib.util.spec_from_file_location("qm_standin_setup", os.path.join(TOOLS, "setup.py"))
    module = importlib.util.module_from_spec(found)
    # No __pycache__ in tools/: the build copies that folder into the release.
    saved, sys.dont_write_bytecode = sys.dont_write_bytecode, True
    try:
        found.loader.exec_module(module)
    finally:
        sys.dont_write_bytecode = saved
    return module


def events_of(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def steps_of(events):
    """(id, state) of every step event, in order."""
    return [(e["id"], e["state"]) for e in events if e["ev"] == "step"]


def child_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QMRCH_STANDIN_")}
    env.update(QMRCH_STANDIN_PACE="0", QMRCH_STANDIN_HW="none", PYTHONUNBUFFERED="1")
    for key, value in extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def set_marker(game, **values):
    """Rewrites the copy's identity marker with some members replaced."""
    path = os.path.join(game, MARKER)
    with open(path) as f:
        members = dict(line.strip().split("=", 1) for line in f if "=" in line)
    members.update(values)
    with open(path, "w") as f:
        f.write("".join("%s=%s\n" % kv for kv in members.items()))


class Folder(unittest.TestCase):
    """A temporary folder per test, with helpers to lay out game copies and a
    package folder that is also the install folder."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="qm-tools-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def at(self, *parts):
        return os.path.join(self.tmp, *parts)

    def game(self, *parts):
        """A copy of the sample game at tmp/parts."""
        dest = self.at(*parts)
        shutil.copytree(SAMPLE, dest)
        return dest

    def package(self, name="pkg", version=b"Quillmarch 0.1.0 test\r\n"):
        pkg = self.at(name)
        shutil.copytree(TOOLS, os.path.join(pkg, "tools"), ignore=shutil.ignore_patterns("__pycache__"))
        with open(os.path.join(pkg, "VERSION.txt"), "wb") as f:
            f.write(version)
        return pkg

    def setup_run(self, pkg, *args, stdin="", **env):
        proc = subprocess.run(
            [PYTHON, os.path.join(pkg, "tools", "setup.py"), "--json", "--cpus", "4", *args],
            cwd=pkg, env=child_env(**env), input=stdin, capture_output=True, text=True, timeout=60,
        )
        return proc.returncode, events_of(proc.stdout)

    def read(self, *parts, mode="rb"):
        with open(os.path.join(*parts), mode) as f:
            return f.read()


class CheckDumpTest(Folder):
    def check(self, folder):
        proc = subprocess.run(
            [PYTHON, os.path.join(TOOLS, "setup.py"), "--check-dump", folder, "--json"],
            cwd=REPO, env=child_env(), capture_output=True, text=True, timeout=30,
        )
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        verdicts = [e for e in events_of(proc.stdout) if e.get("ev") == "dump"]
        self.assertEqual(len(verdicts), 1, proc.stdout)
        return verdicts[0]

    def test_verdicts(self):
        def remove(rel):
            def damage(game):
                path = os.path.join(game, rel)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
            return damage

        def empty(rel):
            return lambda game: open(os.path.join(game, rel), "wb").close()

        def marker(**values):
            return lambda game: set_marker(game, **values)

        def other_game(game):
            shutil.rmtree(os.path.join(game, "romfs"))
            os.makedirs(os.path.join(game, "romfs", "Sound"))
            with open(os.path.join(game, "romfs", "Sound", "music.bank"), "wb") as f:
                f.write(b"not this game")

        def encrypted_exefs(game):
            os.remove(os.path.join(game, "exefs", "main"))
            open(os.path.join(game, "exefs", "a1.nca"), "wb").close()

        def upper_case(game):
            for name in ("exefs", "romfs"):
                os.rename(os.path.join(game, name), os.path.join(game, name.upper()))

        # name, where the copy goes (None: no copy), damage, folder to check,
        # path expected in the verdict, code, args
        cases = [
            ("good copy", "g", None, "g", "g", "", {}),
            ("one level down", "pick/Embervale", None, "pick", "pick/Embervale", "", {}),
            ("folder names in capitals", "g", upper_case, "g", "g", "", {}),
            ("bad copy one level down", "pick/Embervale", marker(version="1.4.2"), "pick", "pick/Embervale",
             "dump_version", {"version": "1.4.2"}),
            ("folder missing", None, None, "nowhere", "nowhere", "dump_missing", {}),
            ("no game folders", "g", lambda g: [remove("exefs")(g), remove("romfs")(g)], "g", "g",
             "dump_no_folders", {}),
            ("file missing", "g", remove("romfs/Map/emberkeep.map"), "g", "g", "dump_incomplete",
             {"file": "romfs/Map/emberkeep.map"}),
            ("empty code file", "g", empty("exefs/main"), "g", "g", "dump_incomplete", {"file": "exefs/main"}),
            ("no romfs folder", "g", remove("romfs"), "g", "g", "dump_incomplete", {"file": "romfs"}),
            ("no exefs folder", "g", remove("exefs"), "g", "g", "dump_incomplete", {"file": "exefs/main"}),
            ("exefs left encrypted", "g", encrypted_exefs, "g", "g", "dump_encrypted", {"file": "exefs/a1.nca"}),
            ("marker missing", "g", remove(MARKER), "g", "g", "dump_incomplete", {"file": "romfs/System/version.txt"}),
            ("other version", "g", marker(version="1.4.2"), "g", "g", "dump_version", {"version": "1.4.2"}),
            ("other title id", "g", marker(title_id="0100000000010000"), "g", "g", "dump_not_embv", {}),
            ("romfs of another game", "g", other_game, "g", "g", "dump_not_embv", {}),
        ]
        for name, where, damage, folder, path, code, args in cases:
            with self.subTest(name):
                case_dir = self.at(name.replace(" ", "_"))
                os.makedirs(case_dir)
                if where:
                    game = self.game(case_dir, where)
                    if damage:
                        damage(game)
                v = self.check(os.path.join(case_dir, folder))
                self.assertEqual((v["ok"], v["code"], v["args"]), (code == "", code, args))
                self.assertEqual(v["path"], os.path.join(case_dir, path))

    def test_encrypted_packages(self):
        # where the package file lies, the folder to check, the reported file
        cases = [
            ("Embervale.nsp", "", "Embervale.nsp"),
            ("Embervale [v143].XCI", "", "Embervale [v143].XCI"),
            ("sub/game.nca", "", "sub/game.nca"),
            ("single.nsp", "single.nsp", "single.nsp"),
        ]
        for i, (rel, folder, file) in enumerate(cases):
            with self.subTest(rel):
                base = self.at("enc%d" % i)
                os.makedirs(os.path.dirname(os.path.join(base, rel)), exist_ok=True)
                with open(os.path.join(base, rel), "wb") as f:
                    f.write(b"\x00" * 64)
                v = self.check(os.path.join(base, folder))
                self.assertEqual((v["ok"], v["code"], v["args"]), (False, "dump_encrypted", {"file": file}))


class HardwareCasesTest(unittest.TestCase):
    """The findings the check makes of /proc files, the kernel release and the
    Vulkan driver manifests."""

    def test_cases(self):
        hw_cases = load_setup_module().hw_cases
        avx2 = "processor\t: 0\nflags\t\t: fpu sse4_2 avx avx2 fma\n"
        no_avx2 = "processor\t: 0\nflags\t\t: fpu sse4_2 avx\n"
        # MemTotal in kB, cpuinfo, kernel release, driver manifests → (code, sev, args)
        cases = [
            ("a good machine", 32_000_000, avx2, "6.8.0-45-generic", ["radeon.json"], []),
            ("16 GB, less what the kernel keeps", 16_303_560, avx2, "6.10.2", ["x.json"], []),
            ("8 GB", 8_000_000, avx2, "6.7.0", ["x.json"], [("ram_low", "warn", {"gb": 8})]),
            ("old machine, no driver", 32_000_000, no_avx2, "6.1.0-18-amd64", [], [
                ("no_vulkan", "stop", {}), ("cpu_no_avx2", "warn", {}), ("kernel_old", "warn", {"version": "6.1.0"})]),
            ("two-part release", 32_000_000, avx2, "5.15", ["x.json"], [("kernel_old", "warn", {"version": "5.15.0"})]),
            ("nothing readable", None, None, "", ["x.json"], []),
        ]
        for name, kb, cpuinfo, release, icds, expected in cases:
            with self.subTest(name):
                meminfo = None if kb is None else "MemTotal:       %d kB\nMemFree: 1 kB\n" % kb
                got = [(c["code"], c["sev"], c["args"]) for c in hw_cases(meminfo, cpuinfo, release, icds)]
                self.assertEqual(got, expected)


class PrepareRunTest(Folder):
    def assert_prepared(self, pkg):
        state = json.loads(self.read(pkg, "data", "setup.json"))
        self.assertTrue(state["romfs"])
        self.assertEqual(state["package"], "Quillmarch 0.1.0 test")
        self.assertEqual(self.read(pkg, "data", "exefs", "main"), self.read(SAMPLE, "exefs", "main"))
        # Every romfs file of the game is in the archive, byte for byte.
        archive = self.read(pkg, "data", "romfs", "romfs.bin")
        index = self.read(pkg, "data", "romfs", "runtime-index.bin", mode="r").splitlines()[1:]
        stored = {}
        for line in index:
            offset, size, _digest, rel = line.split(" ", 3)
            stored[rel] = archive[int(offset):int(offset) + int(size)]
        romfs = os.path.join(SAMPLE, "romfs")
        expected = {}
        for dirpath, _dirs, files in os.walk(romfs):
            for name in files:
                full = os.path.join(dirpath, name)
                expected[os.path.relpath(full, romfs)] = self.read(full)
        self.assertEqual(stored, expected)
        self.assertTrue(os.path.isfile(os.path.join(pkg, "quillmarch.cfg")))
        game = os.path.join(pkg, "linux", "quillmarch")
        self.assertTrue(os.access(game, os.X_OK))
        self.assertTrue(self.read(game).startswith(b"#!/usr/bin/env python3\n"))
        self.assertEqual([n for _d, _s, files in os.walk(pkg) for n in files if n.endswith(".part")], [])
        return state

    def assert_well_formed(self, events, run, skip=()):
        """plan first, done last, each step run → progress → done, or skip."""
        self.assertEqual(events[0]["ev"], "plan")
        self.assertEqual(events[-1]["ev"], "done")
        self.assertIsInstance(events[-1]["secs"], (int, float))
        self.assertEqual([e for e in events if e["ev"] == "error"], [])
        expected = []
        for sid in STEPS:
            if sid in run:
                expected += [(sid, "run"), (sid, "done")]
            elif sid in skip:
                expected.append((sid, "skip"))
        self.assertEqual(steps_of(events), expected)
        current = None
        for e in events:
            if e["ev"] == "step":
                self.assertIsInstance(e.get("secs", 0), (int, float))
                self.assertGreaterEqual(e.get("secs", 0), 0)
                current = e["id"] if e["state"] == "run" else None
            elif e["ev"] == "progress":
                self.assertIsNotNone(current, "progress outside a running step")
                self.assertIsInstance(e["label"], str)
                self.assertTrue(0 <= e["done"] <= e["total"], e)
                self.assertGreaterEqual(e["eta"], 0)

    def test_full_run(self):
        for platform in ("linux", "deck"):
            with self.subTest(platform):
                pkg = self.package(platform)
                rc, events = self.setup_run(pkg, "--dump", SAMPLE, "--platform", platform)
                self.assertEqual(rc, 0, events)
                weights = {s["id"]: s["weight"] for s in events[0]["steps"]}
                self.assertEqual(list(weights), STEPS)
                self.assertTrue(95 <= sum(weights.values()) <= 105, weights)
                self.assertEqual(weights["deck"] > 0, platform != "linux")
                run = STEPS if platform != "linux" else STEPS[:-1]
                self.assert_well_formed(events, run)
                state = self.assert_prepared(pkg)
                step_secs = sum(e["secs"] for e in events if e["ev"] == "step" and e["state"] == "done")
                self.assertAlmostEqual(state["full_secs"], step_secs, delta=0.01)
                deck = os.path.join(pkg, "Quillmarch-SteamDeck.tar")
                if platform == "linux":
                    self.assertFalse(os.path.exists(deck))
                else:
                    with tarfile.open(deck) as tar:
                        self.assertIn("Quillmarch/linux/quillmarch", tar.getnames())

    def test_game_prepares_shaders(self):
        pkg = self.package()
        self.assertEqual(self.setup_run(pkg, "--dump", SAMPLE, "--platform", "linux")[0], 0)
        game = os.path.join(pkg, "linux", "quillmarch")
        first = subprocess.run([game, "--prepare-shaders"], cwd=pkg, env=child_env(), capture_output=True,
                               text=True, timeout=30)
        self.assertEqual(first.returncode, 0)
        counts = [re.fullmatch(r"prepare-shaders: (\d+) of (\d+)", line) for line in first.stdout.splitlines()]
        self.assertTrue(counts and all(counts), first.stdout)
        self.assertEqual(counts[-1].group(1), counts[-1].group(2))
        self.assertGreater(int(counts[-1].group(2)), 0)
        # Prepared once, the next start has nothing to show.
        again = subprocess.run([game, "--prepare-shaders"], cwd=pkg, env=child_env(), capture_output=True,
                               text=True, timeout=30)
        self.assertEqual((again.returncode, again.stdout), (0, ""))

    def test_rerun_rebuild_and_new_package(self):
        pkg = self.package()
        self.assertEqual(self.setup_run(pkg, "--dump", SAMPLE, "--platform", "linux")[0], 0)
        setup_json = os.path.join(pkg, "data", "setup.json")
        state = json.loads(self.read(setup_json))
        state["full_secs"] = 12345
        with open(setup_json, "w") as f:
            json.dump(state, f)
        with open(os.path.join(pkg, "quillmarch.cfg"), "w") as f:
            f.write("fps=30\n")

        # Everything done: only the hardware check runs again.
        rc, events = self.setup_run(pkg, "--platform", "linux")
        self.assertEqual(rc, 0)
        self.assert_well_formed(events, run=["check"], skip=STEPS[:-1])
        self.assertEqual(json.loads(self.read(setup_json))["full_secs"], 12345)

        # A full rebuild without a game folder keeps the game data only.
        rc, events = self.setup_run(pkg, "--full", "--platform", "linux")
        self.assertEqual(rc, 0)
        rebuilt = [s for s in STEPS[:-1] if s != "romfs"]
        self.assert_well_formed(events, run=rebuilt, skip=["romfs"])
        self.assertNotEqual(json.loads(self.read(setup_json))["full_secs"], 12345)

        # Another package version builds again and records itself.
        with open(os.path.join(pkg, "VERSION.txt"), "w") as f:
            f.write("Quillmarch 0.2.0\n")
        rc, events = self.setup_run(pkg, "--platform", "linux")
        self.assertEqual(rc, 0)
        self.assert_well_formed(events, run=rebuilt, skip=["romfs"])
        self.assertEqual(json.loads(self.read(setup_json))["package"], "Quillmarch 0.2.0")
        self.assertEqual(self.read(pkg, "quillmarch.cfg"), b"fps=30\n")

    def test_resume_after_stop(self):
        # step during which the run is stopped, whether the data are ready
        # after the stop, steps the next run skips
        cases = [
            ("romfs", False, ["tools"]),
            ("compile", True, ["tools", "romfs", "lift"]),
        ]
        for stop_in, ready, skipped in cases:
            with self.subTest(stop_in):
                pkg = self.package(stop_in)
                cmd = [PYTHON, os.path.join(pkg, "tools", "setup.py"), "--json", "--cpus", "4",
                       "--dump", SAMPLE, "--platform", "linux"]
                proc = subprocess.Popen(cmd, cwd=pkg, env=child_env(QMRCH_STANDIN_PACE="0.05"),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
                try:
                    for line in proc.stdout:
                        if line.startswith("{") and json.loads(line) == {"ev": "step", "id": stop_in, "state": "run"}:
                            proc.send_signal(signal.SIGTERM)
                            break
                    proc.stdout.read()
                finally:
                    proc.stdout.close()
                    self.assertEqual(proc.wait(timeout=30), -signal.SIGTERM)

                # What the launcher reads of the stopped folder is consistent.
                state = json.loads(self.read(pkg, "data", "setup.json"))
                data = all(os.path.isfile(os.path.join(pkg, "data", p))
                           for p in ("romfs/romfs.bin", "romfs/runtime-index.bin", "exefs/main"))
                self.assertEqual(bool(state.get("romfs")) and data, ready)
                self.assertFalse(os.path.exists(os.path.join(pkg, "quillmarch.cfg")))

                # The launcher passes the game folder only while the data are not ready.
                rc, events = self.setup_run(pkg, *([] if ready else ["--dump", SAMPLE]), "--platform", "linux")
                self.assertEqual(rc, 0, events)
                run = [s for s in STEPS[:-1] if s not in skipped]
                self.assert_well_formed(events, run, skip=skipped)
                state = self.assert_prepared(pkg)
                self.assertNotIn("full_secs", state)  # only a run that skipped nothing measures

    def test_full_rebuild_stopped_then_continued(self):
        # A full rebuild forgets the finished steps as it starts, so a run
        # without --full after a stop redoes what the rebuild had not redone
        # and skips only what it had.
        pkg = self.package()
        self.assertEqual(self.setup_run(pkg, "--dump", SAMPLE, "--platform", "linux")[0], 0)
        cmd = [sys.executable, os.path.join(pkg, "tools", "setup.py"), "--json", "--cpus", "4", "--full",
               "--platform", "linux"]
        proc = subprocess.Popen(cmd, cwd=pkg, env=child_env(QMRCH_STANDIN_PACE="0.05"),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        try:
            for line in proc.stdout:
                if line.startswith("{") and json.loads(line) == {"ev": "step", "id": "compile", "state": "run"}:
                    proc.send_signal(signal.SIGTERM)
                    break
            proc.stdout.read()
        finally:
            proc.stdout.close()
            self.assertEqual(proc.wait(timeout=30), -signal.SIGTERM)
        rc, events = self.setup_run(pkg, "--platform", "linux")
        self.assertEqual(rc, 0, events)
        skipped = ["tools", "romfs", "lift"]
        self.assert_well_formed(events, [s for s in STEPS[:-1] if s not in skipped], skip=skipped)

    def test_full_rebuild_declined_at_the_hardware_check_forgets_nothing(self):
        # Declined (or stopped) in its hardware check, a full rebuild leaves
        # the record of the finished run: the next plain run skips it all.
        pkg = self.package()
        self.assertEqual(self.setup_run(pkg, "--dump", SAMPLE, "--platform", "linux")[0], 0)
        rc, events = self.setup_run(pkg, "--full", "--platform", "linux", stdin="no\n",
                                    QMRCH_STANDIN_HW=json.dumps(STOP_CASE))
        self.assertEqual((rc, events[-1]["code"]), (1, "hw_declined"))
        rc, events = self.setup_run(pkg, "--platform", "linux")
        self.assertEqual(rc, 0, events)
        self.assert_well_formed(events, run=["check"], skip=STEPS[:-1])

    def test_hardware_question(self):
        # cases (None: this machine's own), answer, exit code, last event
        cases = [
            ("stop, answered no", STOP_CASE, "no\n", 1, "error"),
            ("stop, nothing answered", STOP_CASE, "", 1, "error"),
            ("stop, answered yes", STOP_CASE, "yes\n", 0, "done"),
            ("warnings only", WARN_CASE, "", 0, "done"),
            ("this machine, yes if asked", None, "yes\n", 0, "done"),
        ]
        codes = {"no_vulkan", "ram_low", "cpu_no_avx2", "kernel_old"}
        for i, (name, hw, answer, code, last) in enumerate(cases):
            with self.subTest(name):
                pkg = self.package("pkg%d" % i)
                hw_env = None if hw is None else json.dumps(hw)
                rc, events = self.setup_run(pkg, "--dump", SAMPLE, "--platform", "linux", stdin=answer,
                                            QMRCH_STANDIN_HW=hw_env)
                self.assertEqual((rc, events[-1]["ev"]), (code, last), events[-3:])
                kinds = [e["ev"] for e in events]
                found = events[kinds.index("hw")]["cases"]
                if hw is not None:
                    self.assertEqual(found, hw)
                self.assertTrue(all(c["code"] in codes and c["sev"] in ("stop", "warn") for c in found), found)
                asks = any(c["sev"] == "stop" for c in found)
                self.assertEqual(kinds.count("ask"), int(asks))
                if asks:
                    self.assertEqual(events[kinds.index("hw") + 1], {"ev": "ask", "id": "hw"})
                if code:
                    self.assertEqual(events[-1], {"ev": "error", "id": "check", "code": "hw_declined", "args": {}})
                    self.assertEqual(steps_of(events)[-1], ("check", "run"))

    def test_failures(self):
        def old_version(game):
            set_marker(game, version="1.4.2")

        def damaged(game):
            os.remove(os.path.join(game, "romfs", "Text", "en", "ui.msg"))

        # name, damage to the game copy (None: no game folder), environment,
        # code, args (None: checked apart)
        cases = [
            ("not enough space", lambda game: None, {"QMRCH_STANDIN_NEED_GB": "1e9"}, "disk_space", None),
            ("other game version", old_version, {}, "romfs_version", {"version": "1.4.2"}),
            ("damaged game folder", damaged, {}, "dump_incomplete", {"file": "romfs/Text/en/ui.msg"}),
            ("no game folder and no data", None, {}, "romfs_missing", {}),
        ]
        for i, (name, damage, env, code, args) in enumerate(cases):
            with self.subTest(name):
                pkg = self.package("pkg%d" % i)
                dump = None
                if damage:
                    dump = self.game("game%d" % i)
                    damage(dump)
                rc, events = self.setup_run(pkg, *(["--dump", dump] if dump else []), "--platform", "linux", **env)
                self.assertEqual(rc, 1)
                error = events[-1]
                self.assertEqual((error["ev"], error["id"], error["code"]), ("error", "romfs", code))
                if args is not None:
                    self.assertEqual(error["args"], args)
                else:
                    self.assertEqual(set(error["args"]), {"need_gb", "drive", "free_gb"})
                    self.assertEqual(error["args"]["need_gb"], 1e9)
                    self.assertTrue(os.path.ismount(error["args"]["drive"]))
                    self.assertLess(error["args"]["free_gb"], 1e9)
                    # In the unit of the launcher's own free-space figure (2^30 bytes, statvfs).
                    st = os.statvfs(pkg)
                    self.assertAlmostEqual(error["args"]["free_gb"], st.f_bavail * st.f_frsize / 2 ** 30, delta=0.5)
                self.assertFalse(os.path.exists(os.path.join(pkg, "data", "romfs", "romfs.bin")))


class InstallToTest(Folder):
    def install_to(self, root, *args, cwd=None, **env):
        proc = subprocess.run(
            [PYTHON, os.path.join(root, "tools", "install_to.py"), *args],
            cwd=cwd or root, env=child_env(**{"APPIMAGE": None, "APPDIR": None, **env}), capture_output=True, text=True,
            timeout=60,
        )
        return proc.returncode, events_of(proc.stdout)

    def release(self):
        """A release folder: tools, VERSION.txt and deps with the interpreter as a
        link, a module kept only as bytecode (as the bundled interpreter keeps
        them) and a stale bytecode cache beside its source."""
        root = self.package("release", version=b"Quillmarch 0.3.0\n")
        lib = os.path.join(root, "deps", "python", "lib")
        os.makedirs(os.path.join(root, "deps", "python", "bin"))
        os.makedirs(lib)
        os.symlink(PYTHON, os.path.join(root, "deps", "python", "bin", "python3"))
        for name in ("only.pyc", "both.py", "both.pyc"):
            with open(os.path.join(lib, name), "wb") as f:
                f.write(name.encode())
        return root

    def test_copies_package(self):
        root = self.release()
        dest = self.at("games", "Quillmarch")
        # Twice: the second copy goes over the first.
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                rc, events = self.install_to(root, dest)
                self.assertEqual(rc, 0, events)
                self.assertTrue(events and all(e["ev"] == "progress" for e in events), events)
                self.assertEqual(events[-1]["done"], events[-1]["total"])
                link = os.path.join(dest, "deps", "python", "bin", "python3")
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.readlink(link), PYTHON)
                for rel in ("VERSION.txt", "tools/setup.py", "tools/install_to.py", "tools/disk_space.json",
                            "deps/python/lib/only.pyc", "deps/python/lib/both.py"):
                    self.assertEqual(self.read(dest, rel), self.read(root, rel), rel)
                self.assertFalse(os.path.exists(os.path.join(dest, "deps", "python", "lib", "both.pyc")))
        # The copy is a working package: its interpreter runs its builder.
        check = subprocess.run([link, os.path.join(dest, "tools", "setup.py"), "--check-dump", SAMPLE, "--json"],
                               cwd=dest, capture_output=True, text=True, timeout=30)
        self.assertTrue(events_of(check.stdout)[0]["ok"], check.stdout)

    def test_from_appimage(self):
        """From an AppImage deps is linked, never copied, even over an earlier
        copy; the same package outside an AppImage copies it."""
        root = self.release()
        cases = [  # (APPIMAGE, APPDIR, deps linked)
            ("", "", False),
            (self.at("Q.AppImage"), root, True),
            (self.at("Q.AppImage"), self.at(), False),
            ("", root, False),
        ]
        for n, (image, appdir, linked) in enumerate(cases):
            with self.subTest(image=image, appdir=appdir):
                dest = self.at("Quillmarch%d" % n)
                self.assertEqual(self.install_to(root, dest)[0], 0)  # an earlier copy of the folder release
                rc, events = self.install_to(root, dest, APPIMAGE=image, APPDIR=appdir)
                self.assertEqual(rc, 0, events)
                deps = os.path.join(dest, "deps")
                self.assertEqual(os.path.islink(deps), linked)
                if linked:
                    self.assertEqual(os.readlink(deps), os.path.join(root, "deps"))
                self.assertTrue(os.path.isfile(os.path.join(deps, "python", "lib", "only.pyc")))

    def test_arguments(self):
        """Options are never taken for the install folder; "--" lets a folder
        named like one through. Run in an empty folder, where a wrongly taken
        option would become a folder."""
        root = self.release()
        cases = [  # (arguments, exit status, folder that must hold the package or None)
            (["--help"], 0, None),
            (["-h"], 0, None),
            (["--force"], 2, None),
            (["-"], 2, None),
            ([], 1, None),
            (["one", "two"], 1, None),
            (["--", "--help"], 0, "--help"),
        ]
        for args, want_rc, made in cases:
            with self.subTest(args=args):
                cwd = tempfile.mkdtemp(dir=self.tmp)
                rc, _ = self.install_to(root, *args, cwd=cwd)
                self.assertEqual(rc, want_rc)
                self.assertEqual(os.listdir(cwd), [made] if made else [])
                if made:
                    self.assertTrue(os.path.isfile(os.path.join(cwd, made, "tools", "setup.py")))

    def test_failure(self):
        root = self.release()
        with open(self.at("a-file"), "w") as f:
            f.write("in the way")
        dest = self.at("a-file", "Quillmarch")
        rc, events = self.install_to(root, dest)
        self.assertEqual(rc, 1)
        self.assertEqual(events[-1], {"ev": "error", "id": "check", "code": "install_copy", "args": {"path": dest}})


if __name__ == "__main__":
    unittest.main()
