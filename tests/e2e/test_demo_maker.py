"""zylocon-demo makes its installation only in a new or empty directory,
and never through a link planted in the one it was given; it says where the
demo is and how to start ZYLOCON on it, and the README's quick start works
on what it makes."""

import os
import pathlib
import re
import subprocess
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
        """Guards: a demo made into a directory that holds files or links
        already, writing over or through them."""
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
        """Guards: a directory given as a link refused, or the demo made
        elsewhere than where it points."""
        (self.top / "real").mkdir()
        (self.top / "chosen").symlink_to("real")
        run = self.demo(self.top / "chosen")
        self.assertEqual((0, b""), (run.returncode, run.stderr))
        self.assertEqual(MADE, sorted(os.listdir(self.top / "real")))
        self.assertTrue((self.top / "chosen").is_symlink())


    def test_it_says_how_to_start_zylocon_and_the_quick_start_works(self):
        """Guards: a demo maker that does not say how to start ZYLOCON, or a
        quick start that fails on the demo it made."""
        # Found in use: the demo maker said nothing, and the README's
        # subscription example named tags the demo's echo list does not
        # hold. The directory has a blank in it, as a home folder may.
        directory = self.top / "my demo"
        run = self.demo(directory)
        self.assertEqual((0, b""), (run.returncode, run.stderr))
        lines = run.stdout.decode().splitlines()
        self.assertEqual(f"The demo is in {directory} (drive C: is "
                         f"{directory}/c, the BBS in C:\\SLBBS).", lines[0])
        self.assertEqual("To start ZYLOCON on it:", lines[1])
        start = [line.strip() for line in lines[2:]]
        self.assertEqual(3, len(start), lines)
        # The lines as printed, from anywhere, with the zylocon beside the
        # demo maker; then the README's quick start lines after them.
        self.assertEqual(
            os.path.join(os.path.dirname(os.environ["ZYLOCON_DEMO"]),
                         "zylocon"), start[2])
        readme = (pathlib.Path(__file__).resolve().parents[2] /
                  "README.md").read_text()
        quick = readme.split("## Quick start on the demo BBS", 1)[1]
        quick = quick.split("\n## ", 1)[0]
        commands = [re.sub(r"\s+#.*", "", line).strip()
                    for block in quick.split("```")[1::2]
                    for line in block.splitlines()
                    if re.match(r"zylocon (un)?subscribe \w", line)]
        self.assertEqual(2, len(commands), commands)
        for command in commands:
            with self.subTest(command):
                script = "\n".join(start[:2] + [
                    start[2] + command[len("zylocon"):]])
                done = subprocess.run(["bash", "-c", script], cwd="/",
                                      capture_output=True, text=True,
                                      timeout=120)
                self.assertEqual(0, done.returncode,
                                 done.stdout + done.stderr)
                self.assertNotIn("can't be subscribed", done.stdout)
                self.assertNotIn("no echo list", done.stdout)
        # One echo: one request, said so ("the 1 requests" before).
        script = "\n".join(start[:2] + [start[2] + " subscribe demo.trade"])
        done = subprocess.run(["bash", "-c", script], cwd="/",
                              capture_output=True, text=True, timeout=120)
        self.assertIn("One AreaFix message holds the 1 request.\n",
                      done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
