"""zylocon-demo makes its installation only in a new or empty directory,
and never through a link planted in the one it was given."""

import os
import pathlib
import tempfile
import unittest

import harness
from harness import demo_path

MADE = ["backbone.na", "c", "pelmox", "pelmox.cfg", "tags.dat", "zylocon.cfg"]


def snapshot(root):
    """Every path under root: a link's target, a file's bytes, or "dir"."""
    seen = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = pathlib.Path(top, name)
            key = str(path.relative_to(root))
            if path.is_symlink():
                seen[key] = ("link", os.readlink(path))
            elif path.is_dir():
                seen[key] = "dir"
            else:
                seen[key] = path.read_bytes()
    return seen


class DemoMaker(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-e2e-")
        self.addCleanup(self._dir.cleanup)
        self.top = pathlib.Path(self._dir.name)
        # What belongs to somebody else: a file and a directory that a
        # planted link points at.
        self.victim = self.top / "victim"
        (self.victim / "dir").mkdir(parents=True)
        (self.victim / "file").write_bytes(b"somebody else's\n")

    def demo(self, directory):
        return harness.run([demo_path(), str(directory)], self.top,
                           timeout=120)

    def test_only_a_new_or_empty_directory_is_made_into(self):
        def plant(*entries):
            def setup(d):
                d.mkdir()
                for name, target in entries:
                    if target is None:
                        (d / name).write_bytes(b"notes\n")
                    else:
                        (d / name).symlink_to(target)
            return setup

        victim = self.victim
        cases = [
            ("missing", lambda d: None, True),
            ("empty", lambda d: d.mkdir(), True),
            ("a file", plant(("notes.txt", None)), False),
            ("a hidden file", plant((".keep", None)), False),
            ("link c", plant(("c", victim / "dir")), False),
            ("link pelmox", plant(("pelmox", victim / "file")), False),
            ("link zylocon.cfg", plant(("zylocon.cfg", victim / "file")), False),
            ("dangling link", plant(("pelmox.cfg", victim / "new")), False),
        ]
        for what, setup, made in cases:
            with self.subTest(what):
                directory = self.top / what.replace(" ", "-")
                setup(directory)
                before = snapshot(directory) if directory.exists() else None
                victim_before = snapshot(victim)
                run = self.demo(directory)
                self.assertEqual(victim_before, snapshot(victim))
                if made:
                    self.assertEqual((0, b""), (run.returncode, run.stderr))
                    self.assertEqual(MADE, sorted(os.listdir(directory)))
                    self.assertFalse([k for k, v in snapshot(directory).items()
                                      if isinstance(v, tuple)])
                    self.assertEqual(
                        pathlib.Path(os.environ["PELMOX"]).read_bytes(),
                        (directory / "pelmox").read_bytes())
                    self.assertTrue(os.access(directory / "pelmox", os.X_OK))
                    self.assertTrue(
                        (directory / "c/SLBBS/CONFIG.SL2").is_file())
                else:
                    self.assertEqual(1, run.returncode)
                    lines = run.stderr.splitlines()
                    self.assertEqual(1, len(lines), run.stderr)
                    self.assertIn(bytes(directory), lines[0])
                    self.assertIn(b"new or empty", lines[0])
                    self.assertEqual(before, snapshot(directory))

    def test_the_directory_given_may_itself_be_a_link(self):
        (self.top / "real").mkdir()
        (self.top / "chosen").symlink_to("real")
        run = self.demo(self.top / "chosen")
        self.assertEqual((0, b""), (run.returncode, run.stderr))
        self.assertEqual(MADE, sorted(os.listdir(self.top / "real")))
        self.assertTrue((self.top / "chosen").is_symlink())


if __name__ == "__main__":
    unittest.main(verbosity=2)
