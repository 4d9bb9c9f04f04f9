"""scripts/licences.py on small AppDirs, with this machine as the system the
packages come from: the texts it gathers, and the releases it refuses."""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(HERE, "scripts", "licences.py")
found = importlib.util.spec_from_file_location("licences", SCRIPT)
licences = importlib.util.module_from_spec(found)
found.loader.exec_module(licences)

# Parts of the test AppDirs: ours, and one from a package every Debian has.
PARTS = [
    ("Ours", ["AppRun", "tools/*", "licences/*"], [[("repo", "LICENSE")]]),
    ("The C library", ["bin/*"], [[("host", "no-such-package"), ("host", "libc6")]]),
]


def touch(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("x")


class Args:
    def __init__(self, appdir):
        self.appdir, self.root, self.downloads, self.here = appdir, "/", "", HERE
        self.repo_url = "https://example.invalid/repo"


class Licences(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qm-licences-")
        self.app = os.path.join(self.dir, "app")
        for f in ("AppRun", "tools/setup.py", "bin/program"):
            touch(os.path.join(self.app, f))
        self.saved = licences.PARTS
        licences.PARTS = list(PARTS)

    def tearDown(self):
        licences.PARTS = self.saved
        shutil.rmtree(self.dir)

    def refused(self, action, args):
        with self.assertRaises(SystemExit) as e:
            action(args)
        return str(e.exception.code)

    def test_texts_from_the_packages_and_the_runtime_source(self):
        licences.write(Args(self.app))
        out = os.path.join(self.app, "licences")
        readme = open(os.path.join(out, "README.txt")).read()
        self.assertIn("licence: Quillmarch-LICENSE.txt", readme)
        self.assertIn("licence: the-c-library.txt", readme)
        libc = open(os.path.join(out, "the-c-library.txt")).read()
        self.assertIn("From: Debian package libc6 ", libc, "the first alternative that exists is taken")
        self.assertIn("GNU", libc)
        self.assertIn("MIT License", open(os.path.join(out, "Quillmarch-LICENSE.txt")).read())
        self.assertTrue(os.path.isfile(os.path.join(out, "appimage-runtime-source", "main.c")))
        licences.check(Args(self.app))

    def test_a_library_of_the_interpreter_is_traced_to_its_package(self):
        touch(os.path.join(self.app, "deps/python/lib/libz.so.1"))
        licences.write(Args(self.app))
        readme = open(os.path.join(self.app, "licences", "README.txt")).read()
        self.assertIn("libz.so.1 (from the Debian package zlib1g)", readme)
        licences.check(Args(self.app))

    def test_refusals(self):
        cases = [
            # what, how the AppDir or the parts differ, the action, words of the refusal
            ("a part without any licence text",
             lambda: licences.PARTS.append(("Nowhere", ["bin/*"], [[("host", "no-such-package")]])),
             licences.write, "no licence text for \"Nowhere\""),
            ("a file that no part covers",
             lambda: touch(os.path.join(self.app, "opt/x")),
             licences.write, "belong to no part with a licence: opt/x"),
            ("a library no package holds",
             lambda: touch(os.path.join(self.app, "deps/python/lib/libnothing.so.7")),
             licences.write, "libnothing.so.7: no package"),
        ]
        for what, change, action, words in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                change()
                self.assertIn(words, self.refused(action, Args(self.app)))

    def test_check_finds_what_went_missing_later(self):
        cases = [
            ("a licence file removed", lambda out: os.remove(os.path.join(out, "the-c-library.txt")),
             "the-c-library.txt is missing"),
            ("a file added that no part covers",
             lambda out: touch(os.path.join(os.path.dirname(out), "stray.bin")),
             "belong to no part with a licence: stray.bin"),
            ("no README", lambda out: os.remove(os.path.join(out, "README.txt")), "README.txt is missing"),
        ]
        for what, damage, words in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                licences.write(Args(self.app))
                damage(os.path.join(self.app, "licences"))
                self.assertIn(words, self.refused(licences.check, Args(self.app)))

    def test_the_command_line(self):
        r = subprocess.run([sys.executable, SCRIPT, "check", self.app], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("README.txt is missing", r.stderr)


if __name__ == "__main__":
    unittest.main()
