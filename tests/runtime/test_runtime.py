"""Tests of the AppImage runtime (runtime/) and its packer
(scripts/make_appimage.sh), on AppImages packed from a small AppDir whose
AppRun reports what it was given.

Each run path is a row of the table: the FUSE mount (needs root and
/dev/fuse), the run from an extracted copy asked for by the environment or by
the option, and the fall-back when FUSE is refused (another user, who cannot
open /dev/fuse). A desktop user's mount through fusermount3 runs in a child
with a private mount namespace whose /dev/fuse is open to every user. Images
that must be refused are made from the fixture: damaged ones by flipping or
cutting bytes, crafted ones (names mksquashfs cannot make) by patching an
image made with uncompressed metadata and packing it with a valid digest.
Rows that this machine cannot run are skipped with the reason. Every wait is
bounded and waits for a state, never for a time.

Run: python3 tests/runtime/test_runtime.py BUILD/appimage-runtime
Exit status 77 when every test was skipped (CTest's SKIP_RETURN_CODE).
"""

import ctypes
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKER = os.path.join(REPO, "scripts", "make_appimage.sh")
RUNTIME = os.environ.get("QM_APPIMAGE_RUNTIME", "")
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
WAIT = 20.0  # seconds: the bound of every wait for a process, a file or an unmount

# The AppRun of the fixture: writes its pid, the four variables and its
# arguments next to $REPORT, waits for the file $GO when asked (at most 20 s),
# then reads a file of its AppDir and exits with $RC.
APPRUN = r"""#!/bin/sh
echo $$ > "$REPORT.pid.tmp" && mv "$REPORT.pid.tmp" "$REPORT.pid"
if [ -n "$GO" ]; then
  n=0
  while [ ! -e "$GO" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done
fi
if [ -n "$HOLD" ]; then exec sleep 60; fi
printf '%s\n' "$APPIMAGE" "$APPDIR" "$ARGV0" "$OWD" > "$REPORT.env"
for a in "$@"; do printf '%s\n' "$a"; done > "$REPORT.args"
cat "$APPDIR/usr/share/data.txt" > "$REPORT.data"
printf '%s\n' "$HOME" "$XDG_CONFIG_HOME" > "$REPORT.home"
exit ${RC:-0}
"""

DATA = "the original image\n"


def mounts():
    """The mount points of this namespace, with the file system type of each
    (mountinfo writes space, tab, newline and backslash as octal escapes)."""
    found = {}
    with open("/proc/self/mountinfo", "rb") as f:
        for line in f:
            fields = line.split(b" ")
            point = re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), fields[4])
            found[os.fsdecode(point)] = fields[fields.index(b"-") + 1].decode()
    return found


def our_mounts():
    return sorted(point for point, kind in mounts().items() if kind == "fuse.appimage")


def wait_until(check, what):
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.02)
    raise AssertionError("waited %.0f s for %s" % (WAIT, what))


def make_appdir(root):
    os.makedirs(os.path.join(root, "usr", "share"))
    os.makedirs(os.path.join(root, "usr", "lib"))
    with open(os.path.join(root, "AppRun"), "w") as f:
        f.write(APPRUN)
    os.chmod(os.path.join(root, "AppRun"), 0o755)
    with open(os.path.join(root, "usr", "share", "data.txt"), "w") as f:
        f.write(DATA)
    with open(os.path.join(root, "usr", "share", "имя с пробелом.txt"), "w") as f:
        f.write("x")
    # Links: three that stay inside the tree, five that would lead out of it
    # (the last through the link toroot, which itself stays inside).
    os.symlink("usr/share/data.txt", os.path.join(root, "inside"))
    os.symlink("../../AppRun", os.path.join(root, "usr", "lib", "up_inside"))
    os.symlink("../..", os.path.join(root, "usr", "lib", "toroot"))
    os.symlink("toroot/../outside", os.path.join(root, "usr", "lib", "through_link"))
    os.symlink("/etc/passwd", os.path.join(root, "absolute"))
    os.symlink("../outside", os.path.join(root, "climbs_out"))
    os.symlink("../../../outside", os.path.join(root, "usr", "lib", "climbs_out"))
    os.symlink("usr/../../outside", os.path.join(root, "name_then_up"))


def pack(appdir, out, updinfo=None):
    cmd = ["bash", PACKER, RUNTIME, appdir, out] + ([updinfo] if updinfo is not None else [])
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120)


def elf_sections(path):
    with open(path, "rb") as f:
        elf = f.read()
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)
    heads = [struct.unpack_from("<IIQQQQ", elf, shoff + i * shentsize) for i in range(shnum)]
    names = heads[shstrndx][4]
    out = {}
    for name, _, _, _, offset, size in heads:
        key = elf[names + name:elf.index(b"\0", names + name)].decode()
        out[key] = elf[offset:offset + size]
    return elf, shoff + shnum * shentsize, out


def section_offset(elf, wanted):
    """Where the section named wanted starts in the file elf."""
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)
    heads = [struct.unpack_from("<IIQQQQ", elf, shoff + i * shentsize) for i in range(shnum)]
    names = heads[shstrndx][4]
    for name, _, _, _, offset, _ in heads:
        if elf[names + name:elf.index(b"\0", names + name)] == wanted.encode():
            return offset
    raise AssertionError("no section " + wanted)


def probe_mount(image):
    """None when this machine can mount the image, else the reason."""
    if os.geteuid() != 0:
        return "the FUSE mount is tested as root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    p = subprocess.Popen([image, "--appimage-mount"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()  # ends: a mount point, or end of file when the mount failed
    mounted = bool(line) and line in mounts()
    p.kill()
    _, err = p.communicate(timeout=WAIT)
    wait_until(lambda: not line or (line not in mounts() and not os.path.exists(line)), "the probe's unmount")
    return None if mounted else "FUSE mounts are refused here: " + err.strip()


class Fixture:
    """One packed AppImage and a scratch area for the whole module."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="qm-runtime-test-")
        try:
            self.prepare()
        except BaseException:
            self.close()
            raise

    def prepare(self):
        os.chmod(self.top, 0o755)  # the other user runs the image from here
        self.appdir = os.path.join(self.top, "AppDir")
        make_appdir(self.appdir)
        self.image = os.path.join(self.top, "Test App.AppImage")
        done = pack(self.appdir, self.image, "gh-releases-zsync|owner|repo|latest|Test-*x86_64.AppImage.zsync")
        if done.returncode != 0:
            raise RuntimeError("make_appimage.sh failed: " + done.stderr)
        self.mount_skip = probe_mount(self.image)
        self.other_skip = None
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.other_skip = "running as another user needs root and setpriv"

    def close(self):
        shutil.rmtree(self.top, ignore_errors=True)


F = None


def setUpModule():
    global F
    if not RUNTIME or not os.path.isfile(RUNTIME):
        raise unittest.SkipTest("the runtime program was not given (QM_APPIMAGE_RUNTIME)")
    if not shutil.which("mksquashfs"):
        raise unittest.SkipTest("mksquashfs is missing")
    F = Fixture()


def tearDownModule():
    if F:
        F.close()


# The run paths: name, extra environment, arguments before the application's,
# command prefix, and the one line expected on standard error.
PATHS = [
    ("mount", {}, [], [], None),
    ("extract by variable", {"APPIMAGE_EXTRACT_AND_RUN": "1"}, [], [], None),
    ("extract by option", {}, ["--appimage-extract-and-run"], [], None),
    ("FUSE refused", {}, [], NOBODY, "cannot mount the image with FUSE"),
]
# --appimage-extract, for the tables whose rows it shares.
EXTRACT = ("--appimage-extract", {}, ["--appimage-extract"], [], None)
EXTRACT_NOTHING = ("--appimage-extract PATTERN", {}, ["--appimage-extract", "no/such/*"], [], None)


class Run:
    """One start of an AppImage with a report folder and a TMPDIR of its own,
    so that every folder the runtime makes can be seen and must be gone."""

    def __init__(self, case, image, args=(), env=None):
        name, extra, pre, prefix, self.expect_err = case
        self.area = tempfile.mkdtemp(prefix="run-", dir=F.top)
        os.chmod(self.area, 0o777)
        self.tmp = os.path.join(self.area, "tmp")
        self.owd = os.path.join(self.area, "рабочая папка")
        for d in (self.tmp, self.owd):
            os.mkdir(d)
            os.chmod(d, 0o777)
        self.report = os.path.join(self.area, "report")
        self.go = os.path.join(self.area, "go")
        full = dict(os.environ, TMPDIR=self.tmp, REPORT=self.report)
        full.pop("APPIMAGE_EXTRACT_AND_RUN", None)
        full.update(extra)
        full.update(env or {})
        self.argv0 = image
        self.proc = subprocess.Popen(prefix + [image] + pre + list(args), cwd=self.owd, env=full, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, start_new_session=True)

    def read(self, what):
        with open(self.report + "." + what, encoding="utf-8") as f:
            return f.read().splitlines()

    def pid(self):
        wait_until(lambda: os.path.exists(self.report + ".pid"), "the application to start")
        return int(self.read("pid")[0])

    def finish(self):
        self.out, err = self.proc.communicate(timeout=WAIT * 3)
        return self.proc.returncode, err

    def appdir(self):
        return self.read("env")[1]

    def appdir_from_tmp(self):
        """The one folder the runtime made in TMPDIR (while AppRun runs)."""
        made = os.listdir(self.tmp)
        assert len(made) == 1, made
        return os.path.join(self.tmp, made[0])

    def refused(self, test, words):
        """The runtime refused the image before starting anything: exit 127,
        one line that says words, no application, nothing left in TMPDIR.
        Returns that line."""
        code, err = self.finish()
        test.assertEqual(code, 127, err)
        lines = err.splitlines()
        test.assertEqual(len(lines), 1, err)
        test.assertIn(words, lines[0])
        test.assertFalse(os.path.exists(self.report + ".pid"))
        test.assertEqual(os.listdir(self.tmp), [])
        return lines[0]

    def left_nothing(self, appdir):
        """The mount is gone and TMPDIR is empty again (bounded wait: the
        serving process unmounts once the application has ended)."""
        wait_until(lambda: appdir not in mounts() and not os.listdir(self.tmp),
                   "the mount and the folder %s to go" % appdir)


def skip_unless_possible(test, case):
    """Skips the run path that this machine cannot run, saying why."""
    name = case[0]
    if name == "mount" and F.mount_skip:
        test.skipTest(F.mount_skip)
    if name == "FUSE refused":
        if F.other_skip:
            test.skipTest(F.other_skip)
        if os.path.exists("/dev/fuse") and os.stat("/dev/fuse").st_mode & 0o006:
            test.skipTest("/dev/fuse is open to every user here: FUSE cannot be refused")


def serving_processes(image):
    """Pids of the processes still running the runtime of image itself: its
    serving process (the application has executed AppRun by then)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except (OSError, ValueError):
            continue
        if entry.isdigit() and argv0 == os.fsencode(image):
            found.append(int(entry))
    return found


CLONE_NEWNS = 0x00020000


def in_user_fuse_namespace(body, without_mtab=False):
    """Runs body() in a child process with a private mount namespace in which
    /dev/fuse is open to every user, as on desktops (fusermount3 mounts for
    them), and, when asked, /etc has no mtab. Returns the child's traceback,
    or None when body() passed."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        code = 1
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            if libc.unshare(CLONE_NEWNS) != 0:
                raise OSError(ctypes.get_errno(), "unshare")
            subprocess.run(["mount", "--make-rprivate", "/"], check=True)
            area = tempfile.mkdtemp(prefix="namespace-", dir=F.top)
            subprocess.run(["mount", "-t", "tmpfs", "none", area], check=True)
            node = os.path.join(area, "fuse")
            os.mknod(node, 0o666 | 0o020000, os.makedev(10, 229))
            os.chmod(node, 0o666)
            subprocess.run(["mount", "--bind", node, "/dev/fuse"], check=True)
            if without_mtab:
                etc = os.path.join(area, "etc")
                subprocess.run(["cp", "-a", "/etc/.", etc + "/"], check=True)
                os.unlink(os.path.join(etc, "mtab"))
                subprocess.run(["mount", "--bind", etc, "/etc"], check=True)
            body()
            code = 0
        except BaseException:
            os.write(w, traceback.format_exc().encode())
        finally:
            os._exit(code)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        text = f.read().decode()
    _, status = os.waitpid(pid, 0)
    return None if status == 0 else text or "the namespace's child ended with status %d" % status


USER = ("as a user", {}, [], NOBODY, None)


class RunPaths(unittest.TestCase):
    def test_arguments_variables_and_exit_status(self):
        args = ["два слова", "with space", "", "--appimage-offset", "*", "$HOME"]
        for case in PATHS:
            with self.subTest(path=case[0]):
                skip_unless_possible(self, case)
                run = Run(case, F.image, args, env={"RC": "3"})
                code, err = run.finish()
                self.assertEqual(code, 3, err)
                self.assertEqual(run.read("args"), args)
                appimage, appdir, argv0, owd = run.read("env")
                self.assertEqual(appimage, F.image)
                self.assertTrue(appdir.startswith(run.tmp + "/"), appdir)
                self.assertEqual(argv0, run.argv0)
                self.assertEqual(owd, run.owd)
                self.assertEqual(run.read("data"), [DATA.strip()])
                if case[4]:
                    lines = err.splitlines()
                    self.assertEqual(len(lines), 1, err)
                    self.assertIn(case[4], lines[0])
                else:
                    self.assertEqual(err, "")
                run.left_nothing(appdir)

    def test_started_through_a_link(self):
        # APPIMAGE names the file itself (the one an update replaces); ARGV0
        # keeps the name it was started by.
        link = os.path.join(F.top, "links", "qm")
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if not os.path.lexists(link):
            os.symlink(F.image, link)
        for case in PATHS[:2]:
            with self.subTest(path=case[0]):
                skip_unless_possible(self, case)
                run = Run(case, link)
                code, err = run.finish()
                self.assertEqual(code, 0, err)
                appimage, appdir, argv0, _ = run.read("env")
                self.assertEqual((appimage, argv0), (F.image, link))
                run.left_nothing(appdir)

    def test_a_signal_to_the_runtime_ends_the_application_and_leaves_nothing(self):
        # The runtime's own process is the application on every path, so a
        # signal to it (kill -9 included, FUSE refused included) reaches the
        # application, and nothing of it runs on; the mount or the copy goes.
        for sig in (signal.SIGKILL, signal.SIGTERM):
            for case in PATHS:
                with self.subTest(signal=sig.name, path=case[0]):
                    skip_unless_possible(self, case)
                    run = Run(case, F.image, env={"HOLD": "1"})
                    pid = run.pid()
                    self.assertEqual(pid, run.proc.pid)
                    appdir = [d for d in os.listdir(run.tmp)]
                    self.assertEqual(len(appdir), 1)
                    os.kill(run.proc.pid, sig)
                    code, _ = run.finish()
                    self.assertEqual(code, -sig)
                    run.left_nothing(os.path.join(run.tmp, appdir[0]))

    def test_killed_while_it_mounts_or_extracts(self):
        # kill -9 as soon as the runtime's folder exists: whatever it was
        # doing then, nothing is left and nothing runs on.
        for case in PATHS:
            with self.subTest(path=case[0]):
                skip_unless_possible(self, case)
                run = Run(case, F.image, env={"HOLD": "1"})
                wait_until(lambda: os.listdir(run.tmp), "the runtime's folder")
                folder = run.appdir_from_tmp()
                os.kill(run.proc.pid, signal.SIGKILL)
                code, _ = run.finish()
                self.assertEqual(code, -signal.SIGKILL)
                run.left_nothing(folder)
                self.assertFalse(os.path.exists(run.report + ".pid") and
                                 os.path.exists("/proc/" + run.read("pid")[0]))

    def killed_server_then_next_start(self, case, words):
        """kill -9 of the serving process while the application runs, then
        the application's end: the next start removes what was left and
        says so in one line, and itself leaves nothing."""
        run = Run(case, F.image, env={"HOLD": "1"})
        pid = run.pid()
        mount = run.appdir_from_tmp()
        servers = [p for p in serving_processes(F.image) if p != pid]
        self.assertEqual(len(servers), 1, servers)
        os.kill(servers[0], signal.SIGKILL)
        os.kill(pid, signal.SIGKILL)
        run.finish()
        again = Run(case, F.image, env={"TMPDIR": run.tmp})
        code, err = again.finish()
        self.assertEqual(code, 0, err)
        lines = err.splitlines()
        self.assertEqual(len(lines), 1, err)
        self.assertIn("removed " + mount, lines[0])
        self.assertIn(words, lines[0])
        again.left_nothing(again.appdir())
        wait_until(lambda: os.listdir(run.tmp) == [], "the next start's own folder to go")

    def test_a_dead_server_leaves_no_mount(self):
        if F.mount_skip:
            self.skipTest(F.mount_skip)
        self.killed_server_then_next_start(PATHS[0], "the mount of an earlier run whose server had ended")

    def test_empty_mount_folders_of_earlier_runs(self):
        # Ours and empty: removed and said when the serving process named in
        # the folder's name is gone (it died before it mounted), kept while
        # that process lives (a start that is about to mount).
        if F.mount_skip:
            self.skipTest(F.mount_skip)
        ended = subprocess.Popen(["true"])
        ended.wait()
        for server, removed in [(ended.pid, True), (os.getpid(), False)]:
            with self.subTest(removed=removed):
                tmp = tempfile.mkdtemp(prefix="tmp-", dir=F.top)
                old = os.path.join(tmp, "appimage-mnt-%d-%s.earlier" % (server, os.path.basename(F.image)))
                os.mkdir(old)
                run = Run(PATHS[0], F.image, env={"TMPDIR": tmp})
                code, err = run.finish()
                self.assertEqual(code, 0, err)
                self.assertEqual(os.path.exists(old), not removed)
                self.assertEqual(err, "appimage: removed %s, the empty mount folder of an earlier run\n" % old
                                 if removed else "", err)
                wait_until(lambda: os.listdir(tmp) == ([] if removed else [os.path.basename(old)]),
                           "the mount to go")

    def test_as_a_user_through_fusermount(self):
        # The mount of a desktop user (fusermount3): nothing left behind; a
        # dead server's mount is removed by the next start; without /etc/mtab
        # (where fusermount could not unmount it) the run goes from a copy.
        if F.other_skip or not os.path.exists("/dev/fuse") or not shutil.which("fusermount3"):
            self.skipTest(F.other_skip or "no /dev/fuse or fusermount3")

        def with_mtab():
            run = Run(USER, F.image, ["x"])
            code, err = run.finish()
            self.assertEqual((code, err), (0, ""))
            self.assertEqual(run.read("data"), [DATA.strip()])
            run.left_nothing(run.appdir())
            self.killed_server_then_next_start(USER, "the mount of an earlier run whose server had ended")

        def without_mtab():
            run = Run(USER, F.image, ["x"])
            code, err = run.finish()
            self.assertEqual(code, 0, err)
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertIn("without /etc/mtab", err)
            self.assertEqual(run.read("data"), [DATA.strip()])
            run.left_nothing(run.appdir())
            # Only this run's folder: other AppImages on the machine may be mounted meanwhile.
            self.assertEqual([m for m in mounts() if m.startswith(run.tmp + "/")], [])

        for name, body, no_mtab in [("with /etc/mtab", with_mtab, False), ("without /etc/mtab", without_mtab, True)]:
            with self.subTest(name):
                failure = in_user_fuse_namespace(body, no_mtab)
                self.assertIsNone(failure, failure)

    def test_image_renamed_and_replaced_while_running(self):
        for case in PATHS[:2]:
            with self.subTest(path=case[0]):
                skip_unless_possible(self, case)
                copy = os.path.join(F.top, "Updating.AppImage")
                shutil.copy(F.image, copy)
                run = Run(case, copy, env={"GO": os.path.join(F.top, "go-" + case[0])})
                run.pid()
                # As the self-update does: the old file renamed away, a new
                # one (here not even an AppImage) in its place.
                os.rename(copy, copy + ".old")
                with open(copy, "wb") as f:
                    f.write(b"\0" * 4096)
                os.unlink(copy + ".old")
                open(os.path.join(F.top, "go-" + case[0]), "w").close()
                code, err = run.finish()
                self.assertEqual(code, 0, err)
                self.assertEqual(run.read("data"), [DATA.strip()])
                run.left_nothing(run.appdir())
                os.unlink(copy)

    def test_two_instances_at_once(self):
        for case in PATHS[:2]:
            with self.subTest(path=case[0]):
                skip_unless_possible(self, case)
                go = os.path.join(F.top, "go-two-" + case[0])
                runs = [Run(case, F.image, env={"GO": go}) for _ in range(2)]
                for run in runs:
                    run.pid()  # both are running before either goes on
                open(go, "w").close()
                results = [run.finish() for run in runs]
                self.assertEqual([code for code, _ in results], [0, 0], results)
                dirs = [run.appdir() for run in runs]
                self.assertNotEqual(dirs[0], dirs[1])
                for run, d in zip(runs, dirs):
                    self.assertEqual(run.read("data"), [DATA.strip()])
                    run.left_nothing(d)


class HostileTmpdir(unittest.TestCase):
    """TMPDIR that cannot hold the private folder: /tmp instead, said once."""

    def test_unusable_tmpdir_falls_back_to_tmp(self):
        a_file = os.path.join(F.top, "a file")
        open(a_file, "w").close()
        # The longest TMPDIR taken (below 1024 bytes), with a trailing slash.
        longest = os.path.join(F.top, "long")
        while len(longest) < 1000:
            longest = os.path.join(longest, "y" * min(200, 1000 - len(longest)))
        os.makedirs(longest, exist_ok=True)
        cases = [
            ("relative", "relative/folder", True),
            ("missing", "/nonexistent/folder", True),
            ("a file", a_file, True),
            ("too long", "/" + "x" * 5000, True),
            ("empty", "", False),
            ("long but usable", longest + "/", False),
        ]
        for name, value, said in cases:
            for case in PATHS[:2]:
                with self.subTest(tmpdir=name, path=case[0]):
                    skip_unless_possible(self, case)
                    run = Run(case, F.image, env={"TMPDIR": value})
                    code, err = run.finish()
                    self.assertEqual(code, 0, err)
                    appdir = run.appdir()
                    self.assertEqual(os.path.dirname(appdir), longest if value == longest + "/" else "/tmp")
                    self.assertEqual(err.count("\n"), 1 if said else 0, err)
                    if said:
                        self.assertIn("TMPDIR", err)
                    wait_until(lambda: appdir not in mounts() and not os.path.exists(appdir), "%s to go" % appdir)


class DamagedImages(unittest.TestCase):
    """A truncated or corrupted image: exit status 127, one line saying so,
    and nothing mounted or left in TMPDIR, on every run path."""

    def damaged(self, name, change):
        path = os.path.join(F.top, name + ".AppImage")
        with open(F.image, "rb") as f:
            data = bytearray(f.read())
        _, offset, _ = elf_sections(F.image)
        change(data, offset)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        return path

    def test_damaged_images_fail_with_127(self):
        def used(data, offset):  # the image's own size (the file is padded beyond it)
            return struct.unpack_from("<Q", data, offset + 40)[0]

        def flip(where):
            def change(data, offset):
                data[where(data, offset)] ^= 0x01
            return change

        def digest_section(data, offset):
            start = section_offset(data, ".image_digest")
            self.assertEqual(data[start:start + 7], b"xxh128 ")
            data[data.index(b" ", start + 7) + 5] ^= 0x01  # in the hash

        # Single flips anywhere in the image, the kind that crashed the
        # serving process later in the run, and partly written downloads.
        cases = [
            ("a flip in the superblock", flip(lambda d, o: o + 20), "damaged"),
            ("a flip in the inode table", flip(lambda d, o: o + struct.unpack_from("<Q", d, o + 64)[0] + 3),
             "damaged"),
            ("a flip in the directory table", flip(lambda d, o: o + struct.unpack_from("<Q", d, o + 72)[0] + 3),
             "damaged"),
            ("a flip in the file data", flip(lambda d, o: o + 100), "damaged"),
            ("a flip in the padding", flip(lambda d, o: len(d) - 1), "damaged"),
            ("a flip in the digest", digest_section, "damaged"),
            ("one byte more", lambda d, o: d.append(0), "damaged"),
            ("one byte short", lambda d, o: d.__delitem__(slice(len(d) - 1, None)), "incomplete"),
            ("cut in the middle", lambda d, o: d.__delitem__(slice(o + used(d, o) // 2, None)), "incomplete"),
            ("cut after the runtime", lambda d, o: d.__delitem__(slice(o, None)), "incomplete"),
            ("cut inside the superblock", lambda d, o: d.__delitem__(slice(o + 40, None)), "incomplete"),
        ]
        for name, change, words in cases:
            image = self.damaged(name.replace(" ", "-"), change)
            for case in PATHS + [EXTRACT]:
                with self.subTest(image=name, path=case[0]):
                    skip_unless_possible(self, case)
                    run = Run(case, image)
                    self.assertIn("download it again", run.refused(self, words))
                    self.assertEqual(os.listdir(run.owd), [])  # no squashfs-root begun
                    self.assertEqual([m for m in our_mounts() if m.startswith(run.tmp + "/")], [])


def patched_image(name, build, patches):
    """An AppImage of a squashfs image whose name bytes were changed after
    mksquashfs (which cannot make such names): uncompressed metadata, each
    placeholder replaced by a name of the same length; packed with a valid
    digest, so that only the extraction's own checks stand in the way."""
    area = os.path.join(F.top, "crafted", name)
    appdir = os.path.join(area, "AppDir")
    os.makedirs(appdir)
    with open(os.path.join(appdir, "AppRun"), "w") as f:
        f.write("#!/bin/sh\necho started > \"$REPORT.pid\"\n")
    os.chmod(os.path.join(appdir, "AppRun"), 0o755)
    build(appdir)
    sqfs = os.path.join(area, "image.sqfs")
    subprocess.run(["mksquashfs", appdir, sqfs, "-comp", "zstd", "-noI", "-noD", "-noF", "-noX", "-all-root",
                    "-noappend", "-quiet", "-no-progress"], check=True, capture_output=True, timeout=120)
    with open(sqfs, "rb") as f:
        data = bytearray(f.read())
    for patch in patches:
        patch(data)
    with open(sqfs, "wb") as f:
        f.write(data)
    image = os.path.join(area, "App.AppImage")
    done = pack(sqfs, image)
    if done.returncode != 0:
        raise RuntimeError("make_appimage.sh failed: " + done.stderr)
    return image


def rename(old, new):
    def patch(data):
        assert data.count(old) == 1 and len(old) == len(new), old
        at = data.index(old)
        data[at:at + len(old)] = new
    return patch


def entry_to_root(name):
    """Points the directory entry name at the root folder's inode: a folder
    that contains itself."""
    def patch(data):
        root, = struct.unpack_from("<Q", data, 32)
        at = data.index(name) - 8  # offset, inode number, type, size, then the name
        struct.pack_into("<H", data, at, root & 0xFFFF)
    return patch


def files(top):
    found = set()
    for d, dirs, names in os.walk(top):
        for n in dirs + names:
            found.add(os.path.relpath(os.path.join(d, n), top))
    return found


class CraftedImages(unittest.TestCase):
    """Images with a valid digest that our packer would never make: names that
    climb out of the folder or start at "/", a folder that contains itself, a
    tree too deep to remove. --appimage-extract and the run from a copy refuse
    them with 127 and one line, writing nothing outside their folder, and the
    copy goes."""

    def test_crafted_images_are_refused_with_nothing_written_outside(self):
        def file_named(placeholder):
            return lambda d: open(os.path.join(d, placeholder), "w").close()

        def folder_with_file(placeholder):
            def build(d):
                os.mkdir(os.path.join(d, placeholder))
                with open(os.path.join(d, placeholder, "planted"), "w") as f:
                    f.write("x")
            return build

        def deep(d):
            os.makedirs(os.path.join(d, *["d"] * 300))

        SIZE = 123457  # a file size found once in the inode table

        def sized(d):
            with open(os.path.join(d, "big"), "wb") as f:
                f.write(b"z" * SIZE)

        def grown(data):  # the file claims 4 GB: a flipped bit of its size
            start, end = struct.unpack_from("<QQ", data, 64)  # inode table, directory table
            at = data.index(struct.pack("<I", SIZE), start, end)
            struct.pack_into("<I", data, at, 0xFFFFFF00)

        cases = [
            ("a folder named ..", folder_with_file("zz"), [rename(b"zz", b"..")], "entry named"),
            ("a file named x/../../evil", file_named("x_.._.._evil"), [rename(b"x_.._.._evil", b"x/../../evil")],
             "entry named"),
            ("a file named /x", file_named("_x"), [rename(b"_x", b"/x")], "entry named"),
            ("a folder that contains itself", lambda d: os.mkdir(os.path.join(d, "loop")),
             [entry_to_root(b"loop")], "contains itself"),
            ("folders 300 deep", deep, [], "entry named"),
            ("a file claiming 4 GB", sized, [grown], "add up to more than 64 times"),
        ]
        for name, build, patches, words in cases:
            image = patched_image(name.replace(" ", "-").replace("/", "_"), build, patches)
            # A pattern that matches nothing writes no file, so only the walk's own checks apply.
            walks = [EXTRACT_NOTHING] if build is not sized else []
            for case in [PATHS[1], PATHS[2], EXTRACT] + walks:
                with self.subTest(image=name, path=case[0]):
                    run = Run(case, image)
                    run.refused(self, words)
                    made = files(run.area) - {"tmp", "рабочая папка"}
                    inside = "рабочая папка/squashfs-root"
                    self.assertEqual({p for p in made if p != inside and not p.startswith(inside + "/")}, set())
                    self.assertFalse(any(os.path.basename(p) in ("planted", "evil") for p in made))


class UnrunnableAppRun(unittest.TestCase):
    """An image whose AppRun cannot be started: 127 with one line, on every
    run path, and the mount or the copy is gone again."""

    def image_with(self, name, make_apprun):
        appdir = os.path.join(F.top, name, "AppDir")
        os.makedirs(appdir)
        make_apprun(os.path.join(appdir, "AppRun"))
        image = os.path.join(F.top, name, "App.AppImage")
        # The packer refuses a folder without AppRun, so it gets the image.
        subprocess.run(["mksquashfs", appdir, image + ".sqfs", "-comp", "zstd", "-all-root", "-noappend", "-quiet",
                        "-no-progress"], check=True, capture_output=True, timeout=120)
        done = pack(image + ".sqfs", image)
        if done.returncode != 0:
            raise RuntimeError("make_appimage.sh failed: " + done.stderr)
        return image

    def test_unrunnable_apprun_fails_with_127(self):
        def not_executable(path):
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            os.chmod(path, 0o644)

        cases = [
            ("not executable", not_executable, "cannot start"),
            ("a folder", os.mkdir, "AppRun is not a file"),
            ("missing", lambda path: None, "no AppRun"),
        ]
        for name, make, words in cases:
            image = self.image_with(name.replace(" ", "-"), make)
            for case in PATHS:
                with self.subTest(apprun=name, path=case[0]):
                    skip_unless_possible(self, case)
                    run = Run(case, image)
                    code, err = run.finish()
                    self.assertEqual(code, 127, err)
                    lines = [l for l in err.splitlines() if "cannot mount the image with FUSE" not in l]
                    self.assertEqual(len(lines), 1, err)
                    self.assertIn(words, lines[0])
                    wait_until(lambda: not os.listdir(run.tmp) and not any(
                        p.startswith(run.tmp) for p in our_mounts()), "the mount and the folder to go")


class Options(unittest.TestCase):
    def extract(self, *pattern):
        area = tempfile.mkdtemp(prefix="extract-", dir=F.top)
        cwd = os.path.join(area, "cwd")
        os.mkdir(cwd)
        done = subprocess.run([F.image, "--appimage-extract", *pattern], cwd=cwd, capture_output=True,
                              text=True, timeout=WAIT * 3)
        return area, cwd, done

    def tree(self, root):
        found = set()
        for d, dirs, files in os.walk(root):
            for n in dirs + files:
                found.add(os.path.relpath(os.path.join(d, n), root))
        return found

    def test_extract_keeps_links_inside_and_leaves_out_those_leading_out(self):
        area, cwd, done = self.extract()
        self.assertEqual(done.returncode, 0, done.stderr)
        root = os.path.join(cwd, "squashfs-root")
        self.assertEqual(os.readlink(os.path.join(root, "inside")), "usr/share/data.txt")
        self.assertEqual(os.readlink(os.path.join(root, "usr", "lib", "up_inside")), "../../AppRun")
        self.assertEqual(os.readlink(os.path.join(root, "usr", "lib", "toroot")), "../..")
        for gone in ["absolute", "climbs_out", "usr/lib/climbs_out", "name_then_up", "usr/lib/through_link"]:
            self.assertFalse(os.path.lexists(os.path.join(root, gone)), gone)
            self.assertIn(gone, done.stderr)
        with open(os.path.join(root, "usr", "share", "data.txt")) as f:
            self.assertEqual(f.read(), DATA)
        self.assertTrue(os.access(os.path.join(root, "AppRun"), os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(root, "usr", "share", "имя с пробелом.txt")))
        self.assertEqual(sorted(os.listdir(area)), ["cwd"])
        self.assertEqual(os.listdir(cwd), ["squashfs-root"])

    def test_extract_patterns_stay_inside_squashfs_root(self):
        cases = [
            ("usr/share/*", {"usr", "usr/share", "usr/share/data.txt", "usr/share/имя с пробелом.txt"}),
            ("AppRun", {"AppRun"}),
            ("../*", set()),
            ("/etc/*", set()),
            ("../../../../../../../tmp/*", set()),
            ("*/../*", set()),
        ]
        for pattern, expect in cases:
            with self.subTest(pattern=pattern):
                area, cwd, done = self.extract(pattern)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(sorted(os.listdir(area)), ["cwd"])
                self.assertEqual(os.listdir(cwd), ["squashfs-root"])
                self.assertEqual(self.tree(os.path.join(cwd, "squashfs-root")), expect)

    def test_extract_replaces_a_planted_link_instead_of_following_it(self):
        area = tempfile.mkdtemp(prefix="planted-", dir=F.top)
        outside = os.path.join(area, "outside")
        cwd = os.path.join(area, "cwd")
        os.makedirs(os.path.join(cwd, "squashfs-root"))
        os.mkdir(outside)
        os.symlink(outside, os.path.join(cwd, "squashfs-root", "usr"))
        os.symlink(os.path.join(outside, "AppRun"), os.path.join(cwd, "squashfs-root", "AppRun"))
        done = subprocess.run([F.image, "--appimage-extract"], cwd=cwd, capture_output=True, text=True,
                              timeout=WAIT * 3)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse(os.path.islink(os.path.join(cwd, "squashfs-root", "usr")))
        self.assertFalse(os.path.islink(os.path.join(cwd, "squashfs-root", "AppRun")))

    def test_extract_refuses_squashfs_root_as_a_link(self):
        area = tempfile.mkdtemp(prefix="rootlink-", dir=F.top)
        outside, cwd = os.path.join(area, "outside"), os.path.join(area, "cwd")
        os.mkdir(outside)
        os.mkdir(cwd)
        os.symlink(outside, os.path.join(cwd, "squashfs-root"))
        done = subprocess.run([F.image, "--appimage-extract"], cwd=cwd, capture_output=True, text=True,
                              timeout=WAIT * 3)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("squashfs-root", done.stderr)
        self.assertEqual(os.listdir(outside), [])

    def test_offset_lines_up_with_unsquashfs(self):
        if not shutil.which("unsquashfs"):
            self.skipTest("unsquashfs is missing")
        done = subprocess.run([F.image, "--appimage-offset"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        _, elf_end, _ = elf_sections(F.image)
        self.assertEqual(done.stdout, "%d\n" % elf_end)
        listing = subprocess.run(["unsquashfs", "-o", done.stdout.strip(), "-l", "-d", "", F.image],
                                 capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        listed = {line.lstrip("/") for line in listing.stdout.splitlines() if line.startswith("/")}
        self.assertEqual(listed, self.tree(F.appdir))

    def test_mount_option_serves_until_stopped(self):
        if F.mount_skip:
            self.skipTest(F.mount_skip)
        tmp = tempfile.mkdtemp(prefix="mount-", dir=F.top)
        p = subprocess.Popen([F.image, "--appimage-mount"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ, TMPDIR=tmp))
        try:
            point = p.stdout.readline().strip()
            self.assertTrue(point.startswith(tmp + "/"), point)
            with open(os.path.join(point, "usr", "share", "data.txt")) as f:
                self.assertEqual(f.read(), DATA)
            self.assertEqual(sorted(os.listdir(point)),
                             sorted(["AppRun", "usr", "inside", "absolute", "climbs_out", "name_then_up"]))
            self.assertEqual(os.readlink(os.path.join(point, "absolute")), "/etc/passwd")
            with self.assertRaises(OSError):
                open(os.path.join(point, "new"), "w")
        finally:
            p.terminate()
            p.communicate(timeout=WAIT)
        wait_until(lambda: point not in mounts() and not os.listdir(tmp), "the unmount")

    def own_copy(self, name):
        """A copy of the image in a folder of its own (its portable folders go beside it)."""
        folder = tempfile.mkdtemp(prefix=name + "-", dir=F.top)
        os.chmod(folder, 0o755)
        image = os.path.join(folder, "Own.AppImage")
        shutil.copy2(F.image, image)
        return image

    def test_options_that_start_nothing(self):
        image = self.own_copy("options")
        signed = self.own_copy("signed")
        with open(signed, "r+b") as f:
            data = f.read()
            f.seek(section_offset(data, ".sha256_sig"))
            f.write(b"-----BEGIN SIGNATURE-----\nabc\n")
            f.seek(section_offset(data, ".sig_key"))
            f.write(b"\x01\x02key")
        # image, option, exit status, standard output (a whole text, or words in it), words of the one
        # line on standard error (None: no line), a folder that must exist afterwards
        cases = [
            (image, "--appimage-updateinformation", 0,
             "gh-releases-zsync|owner|repo|latest|Test-*x86_64.AppImage.zsync\n", None, None),
            (image, "--appimage-signature", 0, "carries no signature", None, None),
            (signed, "--appimage-signature", 0, "-----BEGIN SIGNATURE-----\nabc\n0102" + b"key".hex() + "\n",
             None, None),
            (image, "--appimage-verify", 0, "is intact", None, None),
            (image, "--appimage-portable-home", 0, image + ".home", None, image + ".home"),
            (image, "--appimage-portable-config", 0, image + ".config", None, image + ".config"),
            (image, "--appimage-updateinfo", 1, "", "unknown option --appimage-updateinfo", None),
            (image, "--appimage-extract-and-runn", 1, "", "unknown option", None),
            (image, "--appimage-", 1, "", "unknown option", None),
        ]
        for img, option, status, out, err_words, made in cases:
            with self.subTest(image=os.path.basename(os.path.dirname(img)), option=option):
                run = Run(("option", {}, [option], [], None), img)
                code, err = run.finish()
                self.assertEqual(code, status, err)
                if out.endswith("\n") or not out:
                    self.assertEqual(run.out, out)
                else:
                    self.assertIn(out, run.out)
                    self.assertEqual(run.out.count("\n"), 1)
                if err_words:
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(err_words, err)
                else:
                    self.assertEqual(err, "")
                if made:
                    self.assertTrue(os.path.isdir(made))
                # Nothing started, mounted or extracted.
                self.assertFalse(os.path.exists(run.report + ".pid"))
                self.assertEqual(os.listdir(run.tmp), [])
                self.assertEqual(os.listdir(run.owd), [])

    def test_mount_option_refused_exits_127(self):
        case = ("FUSE refused", {}, ["--appimage-mount"], NOBODY, None)
        skip_unless_possible(self, case)
        run = Run(case, F.image)
        code, err = run.finish()
        self.assertEqual(code, 127, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("cannot mount the image with FUSE", err)
        self.assertEqual((run.out, os.listdir(run.tmp)), ("", []))

    def test_portable_folders_become_home_and_config(self):
        image = self.own_copy("portable")
        home, config = image + ".home", image + ".config"
        for case in PATHS[:2]:
            with self.subTest(path=case[0]):
                skip_unless_possible(self, case)
                for made, want in [((), [os.environ.get("HOME", ""), os.environ.get("XDG_CONFIG_HOME", "")]),
                                   ((home,), [home, os.environ.get("XDG_CONFIG_HOME", "")]),
                                   ((home, config), [home, config])]:
                    for folder in made:
                        os.makedirs(folder, exist_ok=True)
                    run = Run(case, image)
                    code, err = run.finish()
                    self.assertEqual(code, 0, err)
                    self.assertEqual(run.read("home"), want)
                    run.left_nothing(run.appdir())
                for folder in (home, config):
                    os.rmdir(folder)

    def test_help_and_version_need_no_image(self):
        for option, words in [("--appimage-help", "--appimage-extract"), ("--appimage-version", "runtime")]:
            with self.subTest(option=option):
                done = subprocess.run([RUNTIME, option], capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(words, done.stdout)

    def test_runtime_without_an_image(self):
        done = subprocess.run([RUNTIME, "anything"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.returncode, 127)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)


class Packer(unittest.TestCase):
    def test_the_file_is_marked_and_carries_the_update_information(self):
        elf, end, sections = elf_sections(F.image)
        self.assertEqual(elf[8:11], b"AI\x02")
        self.assertEqual(len(sections[".upd_info"]), 1024)
        self.assertEqual(len(sections[".sha256_sig"]), 1024)
        self.assertEqual(len(sections[".sig_key"]), 8192)
        info = sections[".upd_info"]
        self.assertEqual(info.rstrip(b"\0"), b"gh-releases-zsync|owner|repo|latest|Test-*x86_64.AppImage.zsync")
        self.assertEqual(elf[end:end + 4], b"hsqs")
        self.assertEqual(os.stat(F.image).st_mode & 0o777, 0o755)

    def test_bad_calls_fail_and_write_nothing(self):
        out = os.path.join(F.top, "bad.AppImage")
        empty = tempfile.mkdtemp(prefix="noapprun-", dir=F.top)
        cases = [
            ("update information of 1024 bytes", [RUNTIME, F.appdir, out, "x" * 1024]),
            ("update information of 1023 bytes in two-byte letters", [RUNTIME, F.appdir, out, "ж" * 512]),
            ("a folder without AppRun", [RUNTIME, empty, out]),
            ("a missing runtime", [os.path.join(F.top, "none"), F.appdir, out]),
            ("too few arguments", [RUNTIME, F.appdir]),
        ]
        for name, args in cases:
            with self.subTest(name):
                done = subprocess.run(["bash", PACKER] + args, capture_output=True, text=True, timeout=120)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(done.stdout, "")
                self.assertTrue(done.stderr.startswith("make_appimage: "), done.stderr)
                self.assertFalse(os.path.exists(out))

    def test_longest_update_information_fits(self):
        out = os.path.join(F.top, "long.AppImage")
        done = pack(F.appdir, out, "y" * 1023)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        self.assertEqual(elf_sections(out)[2][".upd_info"], b"y" * 1023 + b"\0")


class CountingResult(unittest.TextTestResult):
    """Counts the cases that really ran and passed (a subtest counts; a test
    whose every subtest was skipped does not), for the exit status."""

    passed = 0
    with_subtests = set()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        self.with_subtests.add(test.id())
        if err is None:
            CountingResult.passed += 1

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self.with_subtests:
            CountingResult.passed += 1


if __name__ == "__main__":
    if len(sys.argv) > 1:
        RUNTIME = os.path.abspath(sys.argv.pop(1))
    runner = unittest.TextTestRunner(resultclass=CountingResult, verbosity=2)
    result = unittest.main(exit=False, testRunner=runner).result
    sys.exit(1 if not result.wasSuccessful() else 0 if CountingResult.passed else 77)
