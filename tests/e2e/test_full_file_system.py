"""Writes that fail on a small file system that is full: adding a
conference, deleting one, subscribing and saving the settings on a tmpfs
(in a mount namespace of the test's own; skipped where none can be made)
filled to each of a range of free pages, judged as test_write_failures.py
judges the runs under a file-size limit: the report's last line says "disk
full", and the next run with the room back finishes the operation.

    python3 tests/e2e/test_full_file_system.py
"""

import errno
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness
from test_write_failures import (ADD, DELETE, GENERAL_FILES, NEW_BASE,
                                 RUN_TIMEOUT, SETTINGS, SUBSCRIBE, Fixtures,
                                 judge_operation, judge_subscription,
                                 make_fixture, run_pool, run_save)


PAGE = 4096


def fill(directory, free_pages):
    """Fills the file system of the directory until only free_pages pages
    are left."""
    filler = os.path.join(directory, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        for chunk in (b"\0" * (1 << 16), b"\0" * PAGE):
            try:
                while True:
                    os.write(fd, chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
        os.ftruncate(fd, max(0, os.fstat(fd).st_size - free_pages * PAGE))
    finally:
        os.close(fd)
    return filler


def tmpfs_cases(mounts):
    """Run inside a mount namespace: every operation on a tmpfs of its own
    with 0, 1, 2, ... pages free, up to where it goes through. Prints one
    JSON line per case."""
    fixtures = Fixtures(os.path.join(mounts, "fixtures"))
    pelmox = fixtures.templates["add"] / "pelmox"

    def mounted(name):
        point = pathlib.Path(mounts) / name
        point.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                        str(point)], check=True)
        return point

    def install(kind, point):
        root = point / "bbs"
        template = fixtures.templates[kind]
        # PELMOX itself stays outside, so that its size takes no room.
        shutil.copytree(template, root, symlinks=True, ignore=lambda d, n: (
            ["pelmox"] if pathlib.Path(d) == template else []))
        (root / "pelmox").symlink_to(pelmox)
        # The files the delete erases keep a second name, so that erasing
        # them frees no room for the writes after it.
        keep = point / "keep"
        keep.mkdir()
        for rel in NEW_BASE + GENERAL_FILES:
            if (root / rel).exists():
                os.link(root / rel, keep / rel.replace("/", "_"))
        return root

    def command(case):
        kind, arguments, free = case
        point = mounted(f"{kind}-{free}")
        root = install(kind, point)
        filler = fill(point, free)
        try:
            run = harness.zylocon(root, *arguments, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            return kind, free, "hangs", ["the run hangs"]
        finally:
            os.unlink(filler)
        if run.returncode < 0:
            return kind, free, "killed", [f"killed by {-run.returncode}"]
        # Any command finishes what the journal holds: here the audit.
        return (kind, free, *judge_operation(
            fixtures, kind, root, run.returncode, run.stdout, "audit",
            cause="disk full"))

    # A subscription to three echoes: judged by what it says and by the
    # next run finishing it; its files are judged whole by the kill sweeps.
    subscription = pathlib.Path(mounts) / "fixtures" / "template-subscribe"
    make_fixture(subscription, {})
    (subscription / "echoes.na").write_bytes(
        b"".join(f"FIDO.S{i} Echo {i}\r\n".encode() for i in range(3)))
    fixtures.templates["subscribe"] = subscription

    def subscribe(case):
        free = case
        point = mounted(f"subscribe-{free}")
        root = install("subscribe", point)
        filler = fill(point, free)
        try:
            run = harness.zylocon(root, *SUBSCRIBE, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            return "subscribe", free, "hangs", ["the run hangs"]
        finally:
            os.unlink(filler)
        return ("subscribe", free,
                *judge_subscription(root, run.returncode, run.stdout))

    def save(case):
        name, free = case
        point = mounted(f"save-{name}-{free}")
        root = install("settings", point)
        filler = fill(point, free)
        try:
            return (name, free, *run_save(fixtures, name, root,
                                          cause="disk full"))
        finally:
            os.unlink(filler)

    # Enough free pages for each to go through at the end.
    results = run_pool(command, [("add", ADD, free) for free in range(36)] +
                       [("delete", DELETE, free) for free in range(14)])
    results += run_pool(subscribe, range(0, 80, 2))
    results += run_pool(save, [(name, free) for name in SETTINGS
                               for free in (0, 1)])
    for result in results:
        print(json.dumps(result))


def namespace_command():
    """How this test gets a mount namespace of its own: as root directly,
    otherwise as root of a user namespace; None when neither works here."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    for flags in (["-m"], ["-r", "-m"]):
        command = [unshare, *flags, "--propagation", "private"]
        probe = subprocess.run(
            command + ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                       tempfile.gettempdir()],
            capture_output=True)
        if probe.returncode == 0:
            return command
    return None


def ranges(outcomes):
    """"0 free: a", "1 free: b", "2 free: b" as "0: a; 1-2: b"."""
    groups = []
    for item in outcomes:
        free, outcome = item.split(" free: ", 1)
        if groups and groups[-1][2] == outcome:
            groups[-1][1] = free
        else:
            groups.append([free, free, outcome])
    return "; ".join((f"{a}" if a == b else f"{a}-{b}") + f": {o}"
                     for a, b, o in groups)


class FullFileSystem(unittest.TestCase):
    """Every operation on a tmpfs filled to each of a range of free pages,
    all in one run of this file in a mount namespace; the tests judge what
    it found."""

    @classmethod
    def setUpClass(cls):
        command = namespace_command()
        if command is None:
            raise unittest.SkipTest(
                "no mount namespace for a tmpfs here (unshare -m and "
                "unshare -r -m both refused)")
        with tempfile.TemporaryDirectory(prefix="zylocon-tmpfs-") as mounts:
            cls.tmpfs_run = subprocess.run(
                command + [sys.executable, __file__, "--tmpfs-cases", mounts],
                capture_output=True, timeout=300)
        cls.problems = []
        cls.seen = {}
        if cls.tmpfs_run.returncode != 0:
            return
        for line in cls.tmpfs_run.stdout.decode().splitlines():
            what, free, outcome, wrong = json.loads(line)
            cls.seen.setdefault(what, []).append(f"{free} free: {outcome}")
            cls.problems += [f"{what} with {free} pages free: {p}"
                             for p in wrong]
        print("\non a full tmpfs, pages free and what failed:",
              file=sys.stderr)
        for what, outcomes in cls.seen.items():
            print(f"  {what}: {ranges(outcomes)}", file=sys.stderr)

    def test_every_run_on_a_full_file_system_is_judged_whole(self):
        """Guards: a write that meets a full disk and ends without its
        report and code, says other than "disk full", leaves a temporary
        file, or leaves what the next run with the room back cannot
        finish."""
        self.assertEqual(0, self.tmpfs_run.returncode,
                         self.tmpfs_run.stderr.decode())
        self.assertEqual([], self.problems)

    def test_each_operation_fails_on_too_little_room_and_is_done_on_enough(
            self):
        """Guards: a range of free pages that finds no failure at all (the
        runs never met a full disk) or never lets the operation be done."""
        self.assertEqual(0, self.tmpfs_run.returncode,
                         self.tmpfs_run.stderr.decode())
        for what, outcomes in self.seen.items():
            self.assertTrue(outcomes[-1].endswith(": done"), (what, outcomes))
            self.assertNotIn(": done", outcomes[0], (what, outcomes))

    def test_the_adds_turns_to_fail_take_in_the_bbs_and_its_request(self):
        """Guards: the add's writes of the BBS's files and of PELMOX's
        message never reached by a full disk, which a file-size limit
        never reaches before the journal."""
        # An add done without PELMOX's message has its request not sent.
        self.assertEqual(0, self.tmpfs_run.returncode,
                         self.tmpfs_run.stderr.decode())
        failed = {outcome.split(": ", 1)[1] for outcome in self.seen["add"]}
        self.assertTrue(any(o.startswith("BBS ") for o in failed), failed)
        self.assertIn("done, its request not sent", failed)

if __name__ == "__main__":
    if sys.argv[1:2] == ["--tmpfs-cases"]:
        tmpfs_cases(sys.argv[2])
        sys.exit(0)
    unittest.main(verbosity=2)
