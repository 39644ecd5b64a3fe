"""An add and a delete stopped (SIGSTOP) just after one of their file
changes, something done to the BBS's tree as another user who can write it
would do it at that moment, and the run let go on:

- Swapped: one folder on the way of the operation's paths (drive C's
  ECHOMAIL, SLBBS\\SIGS, SLBBS\\DATA, ECHOMAIL\\SQUISH, FD and the netmail
  folder) put aside and a link of another user's put in its place, leading
  to a copy of it outside the tree. Nothing outside the tree may change, the
  run ends in bounded time with a code the program ends with, and once the
  folder is back one `zylocon recover` leaves the installation whole, as
  before the operation or as after it but for what the run said it left
  (a work folder it could not make or remove, message base files it could
  not reach, a request listed as not sent), with nothing left over; the
  audit then finds nothing else and changes nothing.
- Planted: a file of another user's put at the name the add makes next (a
  message base file, the conference's work folder, the next netmail
  message, in the add's spelling or another case). The planted file keeps
  its bytes, its owner and its inode, the add ends done or refused with a
  line that says why, and after one recover the installation is whole
  beside it.

The stops come from strace's syscall injection, which hands the program
SIGSTOP as the call returns; the netmail message is planted while PELMOX
itself is stopped the same way, through a stand-in that runs it under
strace. Every file change of the add and the delete is a stop (the
points where the operation next works in a folder for every folder, the
others each for one folder in turn, from a fixed seed), but for the stops
of the faults in KNOWN_FAULTS, not mended yet, which run only with
ZYLOCON_KNOWN_FAULTS=1.

    python3 test_stopped_runs.py

Planted is in test_stopped_planted.py, which stops the runs as this file
does. Both need root to give the links and files away, and strace that may
trace; without them they are skipped, saying why.
"""

import collections
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import fault_injection as fi
import harness
from harness import STRACE, strace_unavailable, zylocon_path
from test_planted_paths import SOMEONE, differences, snapshot as tree
from test_write_failures import REPORT

RUN_TIMEOUT = 30  # a run still going after this hangs
SEED = 29
JOBS = int(os.environ.get("ZYLOCON_STOPPED_JOBS") or 12)

ADD = ("add", "new", "fido.new", "New conference")
DELETE = ("delete", "general")

ECHOMAIL = "c/ECHOMAIL"
SIGS = "c/SLBBS/SIGS"
DATA = "c/SLBBS/DATA"
SQUISH = "c/ECHOMAIL/SQUISH"
FD = "c/FD"
NETMAIL = fi.NETMAIL
FOLDERS = [ECHOMAIL, SIGS, DATA, SQUISH, FD, NETMAIL]

# The calls that change a file, as the crash tests count them.
CHANGING_CALLS = ("write", "pwrite64", "openat", "renameat", "unlinkat",
                  "mkdirat", "rename", "unlink", "mkdir", "rmdir",
                  "ftruncate", "fdatasync", "fsync")
_LINE = re.compile(r"^(\d+) +([a-z0-9_]+)\((.*)$")
_FD_PATH = re.compile(r"^-?\d+<([^>]*)>(?:, \"([^\"]*)\")?")
STOPPED = b"--- stopped by SIGSTOP ---"

NOT_STOPPED = "ended before its stop"
ROOT_ONLY = "only root can give links and files to other users"


def skip_reason():
    if os.geteuid() != 0:
        return ROOT_ONLY
    return strace_unavailable()


# --- the file changes of a run ---------------------------------------------

Call = collections.namedtuple("Call", "program name nth rel made")


def calls_of(log, root):
    """The file-changing calls of a strace log written with -f and -y, in
    order: which program made it ("zylocon", the first process, or
    "pelmox"), the call, the how-manieth of its kind in that process, the
    path it changes relative to root (None outside), and the name it makes
    (a file it creates, a folder, a rename's target), relative to root."""
    inside = str(pathlib.Path(root).resolve())
    seen = collections.Counter()
    first = None
    calls = []
    for line in pathlib.Path(log).read_text().splitlines():
        match = _LINE.match(line)
        if not match:
            continue
        pid, name, rest = match.groups()
        first = first or pid
        program = "zylocon" if pid == first else "pelmox"
        seen[program, name] += 1
        if name == "openat" and "O_CREAT" not in rest and "O_TRUNC" not in rest:
            continue
        where = _FD_PATH.match(rest)
        if not where or not where.group(1).startswith(inside):
            continue
        folder, entry = where.groups()
        rel = os.path.relpath(folder, inside)
        # The name in the folder of a call relative to one; a write's text
        # is no name.
        if entry is not None and name.endswith("at"):
            rel = os.path.normpath(os.path.join(rel, entry))
        made = None
        if name == "renameat":
            target = re.search(r", -?\d+<([^>]*)>, \"([^\"]*)\"", rest)
            made = os.path.relpath(os.path.join(*target.groups()), inside)
        elif name == "mkdirat" or name == "openat" and "O_CREAT" in rest:
            made = rel
        calls.append(Call(program, name, seen[program, name], rel, made))
    return calls


def traced_run(source, arguments, base, name):
    """A run of the command line on a copy of an installation under strace,
    to its end: its file-changing calls and the files it leaves."""
    root = base / name
    env = harness.copy_demo(source, root)
    log = base / f"{name}.log"
    harness.run([STRACE, "-f", "-qq", "-y", "-o", str(log), "-e",
                 "trace=" + ",".join(CHANGING_CALLS), zylocon_path(),
                 *arguments], root, env=harness.traced(env),
                timeout=RUN_TIMEOUT, check=True)
    assert fi.wait_for_strays(root)
    return calls_of(log, root), fi.snapshot(root)


def under(rel, folder):
    return rel is not None and (rel == folder or rel.startswith(folder + "/"))


# --- stopped runs -------------------------------------------------------------

def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            text = pathlib.Path(f"/proc/{pid}/task/{task}/children").read_text()
            found += [int(p) for p in text.split()]
    except OSError:
        pass
    return found


def find_process(top, program):
    """The process under top (top included) that runs the program file."""
    todo = [top]
    while todo:
        pid = todo.pop()
        try:
            argv0 = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
            if argv0.split(b"\0")[0] == os.fsencode(program):
                return pid
        except OSError:
            pass
        todo += children(pid)
    return None


def stop_at(call, nth):
    """strace's arguments that stop a program with SIGSTOP as its nth call
    of a kind returns."""
    return ["-e", f"trace={call}",
            "-e", f"inject={call}:signal=SIGSTOP:when={nth}"]


# PELMOX under strace, stopped after one of its calls; the real program
# lies outside the installation.
PELMOX_STAND_IN = """\
#!/usr/bin/python3
import subprocess, sys
run = subprocess.run([{strace!r}, "-qq", "-o", {log!r}, *{stop!r},
                      {real!r}, *sys.argv[1:]])
sys.exit(run.returncode if run.returncode >= 0 else 128 - run.returncode)
"""

Run = collections.namedtuple("Run", "what code output")


class StoppedRun:
    """`zylocon ARGUMENTS` in an installation, stopped after one of its own
    calls (program "zylocon") or one of PELMOX's ("pelmox"), as a Call
    names it; go_on() lets it run to its end."""

    def __init__(self, root, log_dir, arguments, stop):
        self.root = root
        self.what = "zylocon " + " ".join(arguments)
        self.log = log_dir / "stop.log"
        self.stop = stop
        env = harness.traced(harness.bbs_variables(root))
        argv = [zylocon_path(), *arguments]
        self.program = zylocon_path()
        if stop.program == "zylocon":
            argv = [STRACE, "-qq", "-o", str(self.log),
                    *stop_at(stop.name, stop.nth), *argv]
        else:
            self.program = str(log_dir / "pelmox.real")
            (root / "pelmox").rename(self.program)
            (root / "pelmox").write_text(PELMOX_STAND_IN.format(
                strace=STRACE, log=str(self.log),
                stop=stop_at(stop.name, stop.nth), real=self.program))
            os.chmod(root / "pelmox", 0o755)
        self.child = harness.start(argv, root, env=env,
                                   stderr=subprocess.STDOUT)

    def wait_stopped(self):
        """Whether the program stopped where it was told to (not: it ended
        first)."""
        deadline = time.monotonic() + RUN_TIMEOUT
        while self.child.poll() is None and time.monotonic() < deadline:
            if self.log.exists() and STOPPED in self.log.read_bytes():
                self.pid = find_process(self.child.pid, self.program)
                return self.pid is not None
            time.sleep(0.005)
        return False

    def go_on(self):
        """Lets the program go on, to the end of the run."""
        if self.child.poll() is None and getattr(self, "pid", None):
            os.kill(self.pid, signal.SIGCONT)
        try:
            output, _ = self.child.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            # strace, and the program it stopped, which outlives it.
            for pid in (self.child.pid, getattr(self, "pid", None)):
                if pid is None:
                    continue
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.child.communicate()
            raise AssertionError(f"{self.what} still runs {RUN_TIMEOUT} s "
                                 "after it went on") from None
        finally:
            if self.stop.program == "pelmox":
                (self.root / "pelmox").unlink()
                os.rename(self.program, self.root / "pelmox")
        return Run(self.what, self.child.returncode, output)


def check_ended(run):
    """The run ended as the program ends: 0, 1, 2 or the code of its
    run-time error report; not by a signal."""
    report = REPORT.search(run.output)
    assert run.code in (0, 1, 2) or (
        report and int(report.group(1)) == run.code), (
        f"{run.what} ended with {run.code}: {run.output[-400:]!r}")


def zylocon(root, *arguments):
    try:
        run = harness.zylocon(root, *arguments, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"zylocon {' '.join(arguments)} still runs "
                             f"after {RUN_TIMEOUT} s") from None
    return Run("zylocon " + " ".join(arguments), run.returncode,
               run.stdout + run.stderr)


# What a run may leave undone and say so, the operation going on without
# it: a work folder it could not make or remove, message base files it could
# not reach, a request that could not go out. Each is a line of the run's, the
# paths it leaves as they were before the operation, and the audit's finding
# of it.
Left = collections.namedtuple("Left", "said paths finding required")


def left_undone(output, name, request):
    """The things a run's output says it left undone (Left)."""
    work = f"{ECHOMAIL}/{name}"
    base = [f"{SIGS}/{name}.{ext}" for ext in ("HDR", "MSG", "MBR")]
    said = [
        (rf"^Could not make dir C:\\ECHOMAIL\\{name}$", [work],
         rf"^{name}: no directory C:\\ECHOMAIL\\{name}$", True),
        (rf"^Could not remove directory C:\\ECHOMAIL\\{name}$",
         [work, f"{work}/1.MSG", f"{work}/2.MSG"], None, False),
        (r"^Its message base files were left in ", base, None, False),
        # Listed as not sent (check_whole), and found by the audit while its
        # conference is there.
        (r"^No AreaFix message was made: ", ["netmail"],
         rf"^{name}: its last AreaFix request, {re.escape(request)} of .*, "
         "was not sent; ", False),
    ]
    return [Left(*thing) for thing in said
            if re.search(thing[0].encode(), output, re.M)]


def check_whole(root, before, after, request, left=(), planted=None):
    """After a recover: the installation as before the operation or as after
    it but for what the run said it left undone (each as before), no
    journal, no temporary file; the audit finds nothing more and changes
    nothing. planted names a file of another user's, left out of it."""
    expected = dict(after)
    for thing in left:
        for rel in thing.paths:
            if rel == "netmail":
                for mail in [r for r in after if fi.is_netmail(r)]:
                    expected.pop(mail)
                    if mail in before:
                        expected[mail] = before[mail]
            elif rel in before:
                expected[rel] = before[rel]
            else:
                expected.pop(rel, None)
    now = fi.snapshot(root)
    now.pop(planted, None)
    whole = fi.WholeState(before, expected, now)
    problems = whole.problems + [f"{rel} left over" for rel in whole.leftovers]
    if problems:
        return problems
    if any("netmail" in thing.paths for thing in left):
        listing = zylocon(root, "requests")
        if not re.search(rb" not-sent \S+ " + re.escape(request.encode()) +
                         rb" \| not sent$", listing.output, re.M):
            return [f"the request that did not go is not listed as not sent: "
                    f"{listing.output!r}"]
    ahead = fi.snapshot(root)
    audit = zylocon(root, "audit")
    allowed = [thing.finding for thing in left if thing.finding]
    if planted:
        # The audit may say what it makes of the planted file.
        allowed.append(re.escape(os.path.basename(planted)))
    findings = [line for line in audit.output.splitlines()
                if line != b"Please wait" and not any(
                    re.search(finding.encode(), line) for finding in allowed)]
    if audit.code not in (0, 1) or findings:
        return [f"the audit after the recover: {audit.code} {findings}"]
    missing = [thing.finding for thing in left if thing.required and not
               re.search(thing.finding.encode(), audit.output, re.M)]
    if missing:
        return [f"the audit does not find {missing}: {audit.output!r}"]
    if fi.snapshot(root) != ahead:
        return ["the audit changed a file"]
    return []


class Operations:
    """The installation the runs start from (the demo with CHAT, GENERAL and
    NEWS, mail left in GENERAL's work folder), and the add of NEW and the
    delete of GENERAL as strace sees them, with the files each leaves."""

    @classmethod
    def setUpClass(cls):
        reason = skip_reason()
        if reason:
            raise unittest.SkipTest(reason)
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-stopped-")
        cls.base = pathlib.Path(cls._dir.name)
        cls.template = cls.base / "template"
        harness.make_demo(cls.template)
        harness.add_conferences(cls.template)
        for n in (1, 2):
            (cls.template / "c/ECHOMAIL/GENERAL" / f"{n}.MSG").write_bytes(
                b"\0" * 190 + b"left by the tosser\r\0")
        cls.before = fi.snapshot(cls.template)
        cls.operations = {}
        for arguments, request in ((ADD, "FIDO.NEW"),
                                   (DELETE, "-FIDO.GENERAL")):
            calls, after = traced_run(cls.template, arguments, cls.base,
                                      arguments[0])
            assert fi.new_requests(cls.before, after) == [request]
            cls.operations[arguments[0]] = (arguments, request, calls, after)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def sandbox(self, name):
        """A copy of the installation in name/bbs, and name/outside beside
        it."""
        top = self.base / name
        shutil.copytree(self.template, top / "bbs", symlinks=True)
        (top / "outside").mkdir()
        return top, top / "bbs"

    def sweep(self, function, cases):
        """function(case) for every case, side by side; each returns None,
        or NOT_STOPPED when the run ended before its stop (its count of
        calls of a kind went otherwise: the writes of PELMOX's output,
        passed on as it comes), and raises what it found."""
        results = harness.in_parallel(function, cases, JOBS, catch=True)
        failures = [f"{case}: {result}" for case, result in zip(cases, results)
                    if result is not None and result != NOT_STOPPED]
        missed = results.count(NOT_STOPPED)
        print(f"\n{type(self).__name__}: {len(cases)} stopped runs, seed "
              f"{SEED}, {missed} ended before their stop, {len(failures)} "
              "failed", file=sys.stderr)
        for failure in failures:
            print("  " + failure, file=sys.stderr)
        self.assertEqual([], failures)
        self.assertLessEqual(missed, len(cases) // 10)


# --- a folder swapped while the run is stopped ------------------------------

def swap(bbs, outside, rel):
    """The folder at rel put aside (rel.SAVED), copied outside, and a link of
    another user's to the copy put in its place; returns the copy."""
    path = bbs / rel
    copy = outside / path.name
    shutil.copytree(path, copy, symlinks=True)
    path.rename(path.with_name(path.name + ".SAVED"))
    path.symlink_to(copy)
    os.lchown(path, SOMEONE, SOMEONE)
    return copy


def unswap(bbs, rel):
    path = bbs / rel
    path.unlink()
    path.with_name(path.name + ".SAVED").rename(path)


def swap_points(calls):
    """(stop, folder) for the sweep: each of ZYLOCON's calls is a stop, for
    every folder the operation next works in there (until its next call),
    and for one folder in turn otherwise."""
    ours = [i for i, c in enumerate(calls) if c.program == "zylocon"]
    order = list(FOLDERS)
    random.Random(SEED).shuffle(order)
    points = []
    for k, i in enumerate(ours):
        upto = ours[k + 1] + 1 if k + 1 < len(ours) else len(calls)
        following = calls[i + 1:upto]
        folders = {f for f in FOLDERS if not under(calls[i].rel, f)
                   and any(under(c.rel, f) for c in following)}
        folders.add(order[k % len(order)])
        points += [(calls[i], f) for f in FOLDERS if f in folders]
    return points


# Faults these sweeps found that are not mended yet: the stops of each (an
# operation, a folder and where in the run), left out of the default run.
KNOWN_FAULTS = [
    # None at present. Mended: a message base file the add could no longer
    # make left the ones it made behind with "nothing was changed" said, and
    # the delete's last erase was refused through the link without a word;
    # the three files are now made and erased in the folder held open.
]
RUN_KNOWN_FAULTS = bool(os.environ.get("ZYLOCON_KNOWN_FAULTS"))


def known_fault(operation, calls, index, folder):
    for faulty, where, stops, reason in KNOWN_FAULTS:
        if (operation, folder) == (faulty, where) and index in stops(calls):
            return reason
    return None


class Swapped(Operations, unittest.TestCase):
    """A folder swapped for a link of another user's while an add or a
    delete is stopped after one of its file changes."""

    def swapped(self, case):
        """One stopped run with one folder swapped, judged."""
        operation, stop, folder = case
        arguments, request, _, after = self.operations[operation]
        top, bbs = self.sandbox(f"swap-{operation}-{stop.name}-{stop.nth}-"
                                f"{folder.replace('/', '_')}")
        run = StoppedRun(bbs, top, arguments, stop)
        if not run.wait_stopped():
            run.go_on()
            return NOT_STOPPED
        copy = swap(bbs, top / "outside", folder)
        outside = tree(top / "outside")
        try:
            ended = run.go_on()
        finally:
            fi.wait_for_strays(bbs)
            now = tree(top / "outside")
            unswap(bbs, folder)
        check_ended(ended)
        assert now == outside, (
            f"{ended.what} changed outside: {differences(outside, now)}")
        assert copy.exists()
        recover = zylocon(bbs, "recover")
        assert recover.code == 0, f"recover: {recover}"
        assert fi.wait_for_strays(bbs)
        name = arguments[1].upper()
        left = left_undone(ended.output + recover.output, name, request)
        problems = check_whole(bbs, self.before, after, request, left)
        assert not problems, f"{ended}: {problems}"
        return None

    def cases(self, operation, faulty):
        """The sweep's cases, those of the known faults or the others."""
        calls = self.operations[operation][2]
        return [(operation, stop, folder)
                for stop, folder in swap_points(calls)
                if bool(known_fault(operation, calls, calls.index(stop),
                                    folder)) == faulty]

    def check_operation(self, operation):
        self.sweep(self.swapped, self.cases(operation, faulty=False))

    @unittest.skipUnless(RUN_KNOWN_FAULTS or not KNOWN_FAULTS,
                         "known faults, run with "
                         "ZYLOCON_KNOWN_FAULTS=1: " + "; ".join(
                             f"{op} with {folder} swapped: {reason}"
                             for op, folder, _, reason in KNOWN_FAULTS))
    def test_the_stops_of_the_known_faults(self):
        """Guards: the add's and the delete's stops at which a folder swapped
        for another user's link is known to be gone through (kept to show when
        they are mended)."""
        self.sweep(self.swapped, self.cases("add", True) +
                   self.cases("delete", True))

    def test_the_add_goes_through_no_link_swapped_in_while_stopped(self):
        """Guards: an add that, stopped after a file change and let go on after
        a folder on its way was swapped for another user's link, writes through
        the link or leaves what the recover cannot finish."""
        self.check_operation("add")

    def test_the_delete_goes_through_no_link_swapped_in_while_stopped(self):
        """Guards: a delete that, stopped after a file change and let go on
        after a folder on its way was swapped for another user's link, erases
        or writes through the link or leaves what the recover cannot finish."""
        self.check_operation("delete")


if __name__ == "__main__":
    unittest.main(verbosity=2)
