"""Folders of the BBS's tree swapped for links, as another user who can
write the tree could swap them: each folder on the way of the paths an add,
a delete, a recovery and PELMOX use (drive C's ECHOMAIL, SLBBS, SIGS, DATA,
SQUISH, FD and NETMAIL) put aside and a link put in its place that leads to
a copy of it outside the tree, before the run, or while a delete is stopped
just after it wrote its journal.

A link of another user's, or one in a folder that others can change, is
never gone through: nothing outside the tree changes, and the run ends in
bounded time with a code the program ends with, refused with a line that
says why unless the operation can go on without what lies behind the link.
The sysop's own link (root's or the user's own, in a folder nobody else can
change) is gone through, and the operation is done in the folder it leads
to.

    python3 test_planted_paths.py

The links of another user's need root to be given away; without root those
rows are skipped and the rest run.
"""

import collections
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import fault_injection as fi
import harness
from harness import Bbs, errors_in_parallel as in_parallel, pelmox_path
from test_write_failures import REPORT

RUN_TIMEOUT = 30  # a run still going after this hangs
SOMEONE = 1234  # a made-up user, none of this test's
# The deletes tried before one is stopped in time: under load nearly half
# the stops come after the first step.
STOP_TRIES = 20

ADD = ("add", "general", "fido.general", "General chat")
DELETE = ("delete", "general")
RECOVER = ("recover",)
AUDIT = ("audit",)
REQUEST = "FIDO.GENERAL"

ECHOMAIL = "c/ECHOMAIL"
SLBBS = "c/SLBBS"
SIGS = "c/SLBBS/SIGS"
DATA = "c/SLBBS/DATA"
SQUISH = "c/ECHOMAIL/SQUISH"
FD = "c/FD"
NETMAIL = fi.NETMAIL
EVERY_FOLDER = [ECHOMAIL, SLBBS, SIGS, DATA, SQUISH, FD, NETMAIL]

# Whose link it is: "another's" (another user's, in a folder only root
# can change), "shared" (this user's own, in a folder every user can
# change) or "sysop's" (this user's own, in a folder nobody else can
# change).
KINDS = ("another's", "shared", "sysop's")


def snapshot(top):
    """Every path under top, no link followed: its kind and its bytes."""
    entries = {}
    for directory, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(directory, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entry = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entry = ("dir",)
            else:
                entry = ("file", pathlib.Path(path).read_bytes())
            entries[os.path.relpath(path, top)] = entry
    return entries


def differences(before, after):
    return {"made": sorted(set(after) - set(before)),
            "removed": sorted(set(before) - set(after)),
            "changed": sorted(p for p in set(before) & set(after)
                              if before[p] != after[p])}


Run = collections.namedtuple("Run", "what code output")


class Sandbox:
    """A demo installation in bbs/ and a folder outside/ beside it that
    the links lead to."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-paths-")
        self.root = pathlib.Path(self._dir.name)
        self.outside = self.root / "outside"
        self.outside.mkdir()
        self.bbs = Bbs(self.root / "bbs")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()

    def path(self, rel):
        return self.bbs.root / rel

    def finish(self, what, run):
        return Run(what, run.returncode, run.stdout + run.stderr)

    def zylocon(self, *arguments):
        what = "zylocon " + " ".join(arguments)
        try:
            return self.finish(what, self.bbs.zylocon(
                *arguments, timeout=RUN_TIMEOUT))
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{what} still runs after {RUN_TIMEOUT} s"
                                 ) from None

    def pelmox(self):
        try:
            return self.finish(f"pelmox {REQUEST}", harness.run(
                [pelmox_path(), REQUEST], self.bbs.root,
                env=self.bbs.variables, timeout=RUN_TIMEOUT))
        except subprocess.TimeoutExpired:
            raise AssertionError(f"pelmox still runs after {RUN_TIMEOUT} s"
                                 ) from None

    def swap(self, rel, kind):
        """Puts the folder at rel aside (as rel.SAVED, in the tree), copies
        it outside, and puts a link of the kind to the copy in its place;
        returns the copy."""
        path = self.path(rel)
        copy = self.outside / path.name
        shutil.copytree(path, copy, symlinks=True)
        path.rename(path.with_name(path.name + ".SAVED"))
        path.symlink_to(copy)
        if kind == "another's":
            os.lchown(path, SOMEONE, SOMEONE)
        elif kind == "shared":
            os.chmod(path.parent, 0o777)
        return copy

    def unswap(self, rel):
        path = self.path(rel)
        path.unlink()
        path.with_name(path.name + ".SAVED").rename(path)
        os.chmod(path.parent, 0o755)

    def stopped_delete(self):
        """A delete of GENERAL stopped at once after it wrote its journal,
        before it did a step; None when it went further before it could be
        stopped (it is then let go on to its end)."""
        events = fi.Events([self.bbs.root])
        child = subprocess.Popen(
            [harness.zylocon_path(), *DELETE], cwd=self.bbs.root,
            env=dict(os.environ, **self.bbs.variables),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        journal = self.path(fi.JOURNAL)
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not journal.exists() and child.poll() is None:
                if time.monotonic() > deadline:
                    raise AssertionError("the delete wrote no journal")
                events.wait(0.01)
            if child.poll() is not None:
                child.communicate()
                return None
            child.send_signal(signal.SIGSTOP)
            # It may have finished, and taken its journal away, between the
            # look and the stop, or done a step already, whose folders it
            # then went through before the swap: on a busy machine the stop
            # comes late as often as not.
            if not journal.exists() or b"\r\ndone " in journal.read_bytes():
                child.send_signal(signal.SIGCONT)
                child.communicate()
                return None
            return child
        finally:
            events.close()


def check_refused(run, expect="refused"):
    """The run ended as the program ends: "refused", not done, with a line
    that says why; "either", done or not."""
    report = REPORT.search(run.output)
    codes = (1, 2) if expect == "refused" else (0, 1, 2)
    assert run.code in codes or (
        report and int(report.group(1)) == run.code), (
        f"{run.what} ended with {run.code}: {run.output[-400:]!r}")
    if expect == "refused":
        assert run.output.strip(), f"{run.what} ended without a word"


def check_done(run):
    assert run.code == 0, f"{run.what} ended with {run.code}: {run.output!r}"


# The operations a folder is swapped for: what is done before the swap, and
# the run that meets the link.
def add(sandbox):
    return sandbox.zylocon(*ADD)


def delete(sandbox):
    return sandbox.zylocon(*DELETE)


def recover(sandbox):
    return sandbox.zylocon(*RECOVER)


def pelmox(sandbox):
    return sandbox.pelmox()


def setup_nothing(sandbox):
    return True


def setup_add(sandbox):
    check_done(sandbox.zylocon(*ADD))
    return True


def setup_killed_delete(sandbox):
    """GENERAL made, and a delete of it killed just after it wrote its
    journal: the recovery is what meets the link."""
    # A delete that went further before it could be stopped (a step done,
    # which the recovery then would not meet) is made again, as often as a
    # machine too busy to stop it in time needs.
    for _ in range(STOP_TRIES):
        setup_add(sandbox)
        child = sandbox.stopped_delete()
        if child is not None:
            break
    else:
        return False
    child.kill()
    child.communicate()
    assert sandbox.path(fi.JOURNAL).exists()
    return True


OPERATIONS = {
    "add": (setup_nothing, add),
    "delete": (setup_add, delete),
    "recovery": (setup_killed_delete, recover),
    "pelmox": (setup_nothing, pelmox),
}

# A folder, the operation, and how a run that meets a link there that is
# not the sysop's ends: "refused", or "either" where the operation goes on
# without what lies behind the link (a delete leaves the message base files
# of a conference folder it can't reach and says so, a request that can't
# be written is not sent).
Row = collections.namedtuple("Row", "folder operation expect",
                             defaults=["refused"])
ROWS = ([Row(f, "add") for f in EVERY_FOLDER if f != NETMAIL] +
        [Row(NETMAIL, "add", "either")] +
        [Row(f, "delete") for f in (ECHOMAIL, SLBBS, DATA, SQUISH, FD)] +
        [Row(SIGS, "delete", "either"), Row(NETMAIL, "delete", "either")] +
        [Row(f, "recovery") for f in (ECHOMAIL, DATA, SQUISH)] +
        [Row(f, "recovery", "either") for f in (SIGS, NETMAIL)] +
        [Row(f, "pelmox", "either") for f in (FD, NETMAIL)])


def swapped_before(case):
    """The folder swapped before the operation's run; with the sysop's own
    link the operation is done, else it is refused and nothing outside
    changes. Either way, with the folder back, the installation works."""
    row, kind = case
    setup, operation = OPERATIONS[row.operation]
    with Sandbox() as sandbox:
        if not setup(sandbox):
            raise AssertionError("no delete could be stopped")
        copy = sandbox.swap(row.folder, kind)
        outside = snapshot(copy)
        run = operation(sandbox)
        if kind == "sysop's":
            check_done(run)
            assert snapshot(copy) != outside or row.operation == "recovery", (
                f"{run.what} did nothing through the sysop's link")
            return
        check_refused(run, row.expect)
        now = snapshot(copy)
        assert now == outside, (
            f"{run.what} changed outside: {differences(outside, now)}")
        sandbox.unswap(row.folder)
        if row.operation == "recovery":
            check_done(sandbox.zylocon(*RECOVER))
        audit = sandbox.zylocon(*AUDIT)
        assert audit.code in (0, 1) and not REPORT.search(audit.output), (
            f"the audit after the link went: {audit.code} {audit.output!r}")


def swapped_while_stopped(case):
    """The folder swapped while a delete is stopped after its journal: the
    delete goes on without going through the link (with the sysop's own it
    is done), and the recovery that follows neither."""
    folder, kind = case
    with Sandbox() as sandbox:
        setup_add(sandbox)
        child = None
        for attempt in range(STOP_TRIES):
            child = sandbox.stopped_delete()
            if child is not None:
                break
            sandbox.zylocon(*ADD)
        assert child is not None, "no delete could be stopped"
        copy = sandbox.swap(folder, kind)
        outside = snapshot(copy)
        child.send_signal(signal.SIGCONT)
        try:
            output, _ = child.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            child.kill()
            raise AssertionError(f"the delete still runs after {RUN_TIMEOUT} s"
                                 ) from None
        run = Run("zylocon delete general (stopped)", child.returncode, output)
        if kind == "sysop's":
            check_done(run)
            return
        check_refused(run, "either" if folder == SIGS else "refused")
        if sandbox.path(fi.JOURNAL).exists():
            check_refused(sandbox.zylocon(*RECOVER))
        now = snapshot(copy)
        assert now == outside, (
            f"{run.what} changed outside: {differences(outside, now)}")


def kinds():
    return [k for k in KINDS if k != "another's" or os.geteuid() == 0]


def check_table(test, describe, cases, function):
    for case, error in zip(cases, in_parallel(function, cases, jobs=16)):
        with test.subTest(describe(case)):
            if error is not None:
                raise error


class SwappedFolders(unittest.TestCase):
    def test_a_folder_swapped_for_a_link_before_the_run(self):
        """Guards: an add, a delete, a recover or PELMOX that goes through a
        folder on its way swapped for a link before it ran, writing or erasing
        where the link points."""
        check_table(self, lambda c: f"{c[0].folder} ({c[0].operation}), "
                    f"a link of the {c[1]} kind",
                    [(row, kind) for row in ROWS for kind in kinds()],
                    swapped_before)

    def test_a_folder_swapped_for_a_link_while_a_delete_is_stopped(self):
        """Guards: a delete that, stopped and let go on after a folder on its
        way was swapped for a link, erases or writes where the link points."""
        check_table(self, lambda c: f"{c[0]}, a link of the {c[1]} kind",
                    [(folder, kind) for folder in (ECHOMAIL, SIGS, SQUISH)
                     for kind in kinds()],
                    swapped_while_stopped)


if __name__ == "__main__":
    unittest.main(verbosity=2)
