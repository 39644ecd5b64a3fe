"""ZYLOCON killed (SIGKILL) at random moments while it adds a conference,
while it deletes one, while it subscribes to two echoes and unsubscribes
from two, and while its settings editors save.

An add or a delete is judged whole: after the kill exactly one `zylocon
recover` runs, and then every file and directory of the installation
stands byte for byte as before the operation or every one as after it (the
BBS's subboard directory with exactly the subboards of before or of after,
its tree and free list sound and its index current), with no new AreaFix
request or with exactly the operation's one. A kill before the journal
reached the disk leaves everything as before; after that, the recover
finishes the operation. The temporary files a kill can leave in the middle
of a rewrite are counted and named in the summary; the recover removes every
one. A save is judged per
file: the settings file stands as it was or as the save leaves it.

Each kill comes either after a random delay from the start of the operation
(the start of the command, the Y that confirms a save), spread over the
whole operation or close around one of its bursts of writes, or right after
a randomly chosen one of the file changes the operation makes (counted with
inotify), so that kills also land inside single rewrites. Where strace may
trace, each run is also killed just before one system call that changes a
file (strace's syscall injection): one run for every such call of an add
and of a delete (every third of the delete's, and each of its in-place
writes of the BBS's files, in the short run) and for the flush, the rename
and the directory flush of each save. And an add and a delete killed in the
middle of their BBS step (in the full run, also in their text steps) have
the recover that finishes them killed before each of its own file changes
(every third in the short run), and then one more recover.

The default run is short, for CTest. The full run, 200 kills per operation:

    python3 tests/e2e/test_crash_injection.py --full

ZYLOCON_CRASH_KILLS sets the number of kills per operation, ZYLOCON_CRASH_SEED
the random seed (printed with every summary and failure), ZYLOCON_CRASH_JOBS
how many runs go at once.
"""

import collections
import os
import pathlib
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import fault_injection as fi
import harness
from harness import STRACE, strace_unavailable, zylocon_path
from terminal import (ESC, Terminal, open_main_editor_save,
                      open_netmail_editor_save, wait_for_menu)

FULL = "--full" in sys.argv
if FULL:
    sys.argv.remove("--full")
KILLS = int(os.environ.get("ZYLOCON_CRASH_KILLS") or (200 if FULL else 12))
SEED = int(os.environ.get("ZYLOCON_CRASH_SEED") or random.randrange(1 << 31))
JOBS = int(os.environ.get("ZYLOCON_CRASH_JOBS") or (8 if FULL else 4))

# Every run of the program must be over well within this.
RUN_TIMEOUT = 30
# The audit's finding for a subboard index that does not list the tree.
STALE_INDEX = b"*: SUBBOARD.SQX does not match the subboards of SUBBOARD.SL2"


def plans(kind, timeline, count):
    """The kill moment of each run, from the seed: ("time", seconds after
    the start) or ("event", the number of file changes to wait for)."""
    times, end = timeline
    groups = fi.bursts(times)
    result = []
    for i in range(count):
        rng = random.Random(f"{SEED}-{kind}-{i}")
        if i % 2 == 1 and times:
            result.append(("event", rng.randint(1, len(times))))
        elif i % 4 == 0 or not groups:
            result.append(("time", rng.uniform(0, end + 0.02)))
        else:
            first, last, _ = rng.choice(groups)
            result.append(("time", max(0.0, rng.uniform(first - 0.01,
                                                         last + 0.01))))
    return result


def wait_and_kill(pid, plan, start, events, finished):
    """Waits for the moment the plan names (or the end of the program) and
    kills the program. Returns whether it was still running."""
    how, value = plan
    if how == "time":
        while not finished():
            left = start + value - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(left, 0.005))
    else:
        deadline = time.monotonic() + RUN_TIMEOUT
        while (events.count < value and not finished()
               and time.monotonic() < deadline):
            events.wait(0.005)
    if finished():
        return False
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return False
    return True


# The system calls that change files (openat only when it creates or
# truncates), and strace, which can kill a program just before one of them.
# Names are erased, made and renamed relative to their opened folder.
CHANGING_CALLS = ("write", "pwrite64", "openat", "renameat", "unlinkat",
                  "mkdirat", "rename", "unlink", "mkdir", "rmdir", "ftruncate",
                  "fdatasync", "fsync")
_CALL = re.compile(r"^([a-z0-9_]+)\((.*)$")


def kill_before(call, nth, argv):
    """argv under strace, killed with SIGKILL as it enters the nth call of
    a system call (strace counts each call by itself)."""
    return [STRACE, "-qq", "-o", os.devnull, "-e", f"trace={call}",
            "-e", f"inject={call}:signal=SIGKILL:when={nth}", *argv]


def changing_calls(log, root):
    """The calls of a strace log (written with -y, file names beside the
    descriptors) that change a file of the installation in root, in order,
    each as (call, the how-manieth of its kind). A write to the terminal or
    a pipe, and an openat that neither creates nor truncates, changes none
    but is counted all the same."""
    seen = collections.Counter()
    points = []
    inside = str(pathlib.Path(root).resolve())
    for line in pathlib.Path(log).read_text().splitlines():
        match = _CALL.match(line)
        if not match:
            continue
        call, rest = match.groups()
        seen[call] += 1
        if call == "openat" and "O_CREAT" not in rest and "O_TRUNC" not in rest:
            continue
        if inside not in rest:
            continue
        points.append((call, seen[call]))
    return points


def timeline_of(root, start, finished, after=0.05):
    """Runs an operation to its end with its file changes watched: the time
    of every change after the start, and the time of the end."""
    events = fi.Events(fi.watched_directories(root))
    times = []
    t0 = time.monotonic()
    start()
    while not finished():
        if time.monotonic() - t0 > RUN_TIMEOUT:
            raise AssertionError("the reference run did not end")
        n = events.wait(0.002)
        times += [time.monotonic() - t0] * n
    end = time.monotonic() - t0
    deadline = time.monotonic() + after
    while time.monotonic() < deadline:
        n = events.wait(0.002)
        times += [end] * n
    events.close()
    return times, end


def describe_timeline(timeline):
    times, end = timeline
    parts = [f"{first * 1000:.0f}-{last * 1000:.0f} ms ({n} changes)"
             for first, last, n in fi.bursts(times)]
    return f"writes at {', '.join(parts)}; over at {end * 1000:.0f} ms"


class Summary:
    """What the kills of one operation found, for the report."""

    def __init__(self, title):
        self.title = title
        self.counts = collections.Counter()
        self.stages = collections.Counter()
        self.leftovers = collections.Counter()
        self.kept = collections.Counter()
        self.notes = collections.Counter()
        self.failures = []

    def add(self, result):
        self.counts["runs"] += 1
        self.counts["killed" if result["killed"] else "ended first"] += 1
        if result.get("journal"):
            self.counts["journal left"] += 1
        self.stages[result.get("stage", "not judged")] += 1
        # A temporary file is named by where it stands: its name is random.
        for name in result.get("leftovers", []):
            self.leftovers[str(pathlib.PurePath(name).parent)] += 1
        for name in result.get("kept", []):
            self.kept[str(pathlib.PurePath(name).parent)] += 1
        for note in result["notes"]:
            self.notes[note] += 1
        for problem in result["problems"]:
            self.failures.append(
                f"run {result['index']} {result['plan']}: {problem}")

    def text(self):
        lines = [f"{self.title}: seed {SEED}"]
        lines.append("  " + ", ".join(f"{k} {v}" for k, v in
                                      self.counts.items()))
        lines.append("  state: " + ", ".join(
            f"{k} {self.stages[k]}" for k in
            sorted(set(self.stages) | (set() if "partial" in self.stages
                                       else {"before", "after", "neither"}))))
        if self.leftovers:
            lines.append("  temporary files ~zyl????.tmp left by the kill, "
                         "in: " + ", ".join(
                             f"{k} {v}" for k, v in
                             sorted(self.leftovers.items())))
            lines.append("  ... and still there after the recover: " + (
                ", ".join(f"{k} {v}" for k, v in sorted(self.kept.items()))
                or "none"))
        for note, n in sorted(self.notes.items()):
            lines.append(f"  {n:4d} x {note}")
        return "\n".join(lines)


def run_pool(function, items):
    """function(*item) for every item, JOBS at a time."""
    return harness.in_parallel(lambda item: function(*item), items, JOBS)


class OperationKilled:
    """One command-line operation killed, then recovered, then judged whole.
    A subclass names the operation; the installation it runs on has the
    conferences CHAT, GENERAL and NEWS, with mail left in GENERAL's
    directory."""

    ARGUMENTS = ()
    TITLE = ""

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-crash-")
        cls.base = pathlib.Path(cls._dir.name)
        cls.template = cls.base / "template"
        harness.make_demo(cls.template)
        harness.add_conferences(cls.template)
        # Mail the tosser left in the conference's directory.
        for n in (1, 2):
            (cls.template / "c/ECHOMAIL/GENERAL" / f"{n}.MSG").write_bytes(
                b"\0" * 190 + b"left by the tosser\r\0")
        cls.before = fi.snapshot(cls.template)
        reference = cls.base / "reference"
        env = harness.copy_demo(cls.template, reference)
        proc = []
        cls.timeline = timeline_of(
            reference,
            lambda: proc.append(harness.start(
                [zylocon_path(), *cls.ARGUMENTS], reference, env=env,
                stdout=subprocess.DEVNULL, stderr=None)),
            lambda: proc[0].poll() is not None)
        assert proc[0].returncode == 0
        assert fi.wait_for_strays(reference)
        cls.after = fi.snapshot(reference)
        # The whole operation sends exactly one request.
        assert len(fi.new_requests(cls.before, cls.after)) == 1

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def kill_once(self, index, plan, source=None, arguments=None):
        """A run of the operation (or of `arguments`, on a copy of the
        installation `source`) killed as the plan says, then one recover,
        then the installation judged."""
        root = self.base / f"run{index}"
        env = harness.copy_demo(source or self.template, root)
        begun = source is not None and (source / fi.JOURNAL).exists()
        result = {"index": index, "plan": plan, "notes": [], "problems": []}
        notes, problems = result["notes"], result["problems"]
        argv = [zylocon_path(), *(arguments or self.ARGUMENTS)]
        if plan[0] == "before":
            _, call, nth = plan
            run = harness.run(kill_before(call, nth, argv), root,
                              env=harness.traced(env), timeout=RUN_TIMEOUT)
            # strace ends as its program did.
            result["killed"] = run.returncode in (-signal.SIGKILL,
                                                  128 + signal.SIGKILL)
            code = run.returncode
        else:
            events = fi.Events(fi.watched_directories(root)) \
                if plan[0] == "event" else None
            start = time.monotonic()
            proc = harness.start(argv, root, env=env,
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            try:
                result["killed"] = wait_and_kill(
                    proc.pid, plan, start, events,
                    lambda: proc.poll() is not None)
                proc.wait(timeout=RUN_TIMEOUT)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                if events:
                    events.close()
            code = proc.returncode
        if not result["killed"] and code != 0:
            problems.append(f"ended by itself with {code}")
        # PELMOX, started just before the kill, writes its message to the
        # end.
        if not fi.wait_for_strays(root):
            problems.append("a program left running in the installation")

        killed = fi.snapshot(root)
        journal = fi.JOURNAL in killed
        result["journal"] = journal
        if not journal:
            # No journal: the operation had not begun, or was over.
            whole = fi.WholeState(self.before, self.after, killed)
            if whole.state == "neither":
                problems.append("no journal after the kill, yet: " +
                                "; ".join(whole.problems))

        # Exactly one recover; it finishes what the journal holds.
        recover = self.checked_run(root, problems, "recover")
        if recover is not None:
            finished = (f"ZYLOCON finished the {self.TITLE} that a run cut "
                        "short.").encode()
            said = recover.stdout.splitlines()
            if recover.returncode != 0:
                problems.append(f"recover ended with {recover.returncode}: "
                                f"{recover.stdout!r}")
            elif journal and said[-1:] != [finished]:
                problems.append(f"recover of a journal said {said}")
            elif not journal and said != [b"No operation was left "
                                          b"unfinished."]:
                problems.append(f"recover without a journal said {said}")
        if not fi.wait_for_strays(root):
            problems.append("a program left running after the recover")

        final = fi.snapshot(root)
        if fi.JOURNAL in final:
            problems.append("the journal is still there after the recover")
        whole = fi.WholeState(self.before, self.after, final)
        problems += whole.problems
        result["stage"] = whole.state
        if (journal or begun) and whole.state != "after":
            problems.append(f"a journal was there, but the recover left "
                            f"the state {whole.state}")
        notes.append(f"SUBBOARD.SL2 byte for byte as {whole.sl2_bytes}")
        left = [n for n in fi.WholeState(self.before, self.after,
                                         killed).leftovers]
        result["leftovers"] = left
        result["kept"] = [n for n in left if n in final]
        # Every temporary file a kill left is the recover's to remove.
        if [n for n in whole.leftovers if n != fi.JOURNAL]:
            problems.append(f"the recover left temporary files "
                            f"{whole.leftovers}")

        # The installation is sound: the audit finds nothing, and changes
        # nothing either (the subboard index's time included).
        index = root / "c/SLBBS/DATA/SUBBOARD.SQX"
        ahead = (fi.snapshot(root), index.stat().st_mtime_ns)
        audit = self.checked_run(root, problems, "audit")
        if (fi.snapshot(root), index.stat().st_mtime_ns) != ahead:
            problems.append("the audit changed a file")
        if audit is not None:
            findings = [line for line in audit.stdout.splitlines()
                        if line != b"Please wait"]
            if audit.returncode != 0 or findings:
                problems.append(f"audit after the recover: exit "
                                f"{audit.returncode}, {findings}")
            if b"Please wait" in audit.stdout:
                notes.append("the audit rebuilt the subboard index")
        return result

    def checked_run(self, root, problems, *arguments):
        """A run of the command line that must end by itself, with 0 or 1."""
        try:
            run = harness.zylocon(root, *arguments, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            problems.append(f"zylocon {' '.join(arguments)} hangs")
            return None
        if run.returncode not in (0, 1):
            problems.append(f"zylocon {' '.join(arguments)} ended with "
                            f"{run.returncode}: {run.stdout!r} {run.stderr!r}")
        return run

    def summarise(self, title, runs):
        summary = Summary(title)
        for result in run_pool(self.kill_once, runs):
            summary.add(result)
        print("\n" + summary.text(), file=sys.stderr)
        self.assertEqual([], summary.failures, f"seed {SEED}")
        self.assertEqual(0, summary.stages["neither"])
        return summary

    def test_the_operation_stands_whole_after_a_kill_before_a_file_change(
            self):
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        points = self.traced_points(self.template, self.ARGUMENTS, "traced")
        chosen = self.chosen_points(points)
        runs = [("before", call, nth) for call, nth in chosen]
        summary = self.summarise(
            f"{self.TITLE} killed before {len(runs)} of its {len(points)} "
            "file-changing calls", enumerate(runs, start=100000))
        self.assertEqual(len(runs), summary.counts["killed"])
        # The kills before the journal's rename leave the operation not
        # begun; every later one is finished by the recover.
        self.assertGreater(summary.stages["before"], 0)
        self.assertGreater(summary.stages["after"], 0)

    def chosen_points(self, points):
        return points

    def traced_points(self, source, arguments, name):
        """The file-changing calls of a run of the command line on a copy of
        an installation, as strace sees them."""
        reference = self.base / name
        env = harness.copy_demo(source, reference)
        log = self.base / f"{name}.log"
        harness.run([STRACE, "-qq", "-y", "-o", str(log), "-e",
                     "trace=" + ",".join(CHANGING_CALLS), zylocon_path(),
                     *arguments], reference, env=harness.traced(env),
                    timeout=RUN_TIMEOUT, check=True)
        return changing_calls(log, reference)

    def test_the_operation_stands_whole_after_its_recover_is_killed_too(self):
        # The operation is killed in the middle of its BBS step (and, in the
        # full run, of its first and last text steps); the recover that
        # finishes it is killed before each of its own file changes; one
        # more recover must finish it all the same.
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        points = self.traced_points(self.template, self.ARGUMENTS,
                                    "traced-first")
        writes = [i for i, p in enumerate(points) if p[0] == "pwrite64"]
        firsts = [points[writes[len(writes) // 2]]]
        if FULL:
            firsts += [points[len(points) // 4], points[-4]]
        runs = []
        for f, (call, nth) in enumerate(firsts):
            source = self.base / f"first-kill-{f}"
            env = harness.copy_demo(self.template, source)
            harness.run(kill_before(call, nth, [zylocon_path(),
                                                *self.ARGUMENTS]),
                        source, env=harness.traced(env), timeout=RUN_TIMEOUT)
            self.assertTrue(fi.wait_for_strays(source))
            self.assertTrue((source / fi.JOURNAL).exists(), (call, nth))
            seconds = self.traced_points(source, ("recover",),
                                         f"traced-recover-{f}")
            chosen = seconds if FULL else seconds[::3]
            runs += [(200000 + 1000 * f + i, ("before", c, n), source,
                      ("recover",)) for i, (c, n) in enumerate(chosen)]
        summary = self.summarise(
            f"{self.TITLE} killed at {len(firsts)} point(s), then its recover "
            f"killed before {len(runs)} of its file-changing calls", runs)
        self.assertEqual(len(runs), summary.counts["killed"])
        self.assertEqual(len(runs), summary.stages["after"])

    def test_the_operation_stands_whole_after_a_random_kill(self):
        runs = plans(self.TITLE, self.timeline, KILLS)
        summary = self.summarise(
            f"{self.TITLE} killed, {describe_timeline(self.timeline)}",
            enumerate(runs))
        self.assertGreater(summary.counts["killed"], 0)


class AddKilled(OperationKilled, unittest.TestCase):
    """`zylocon add NEW FIDO.NEW New conference` killed while it writes the
    ledger, makes the subboard and its message base, appends to the tosser
    files, makes the *.MSG directory and sends the request."""

    ARGUMENTS = ("add", "new", "fido.new", "New conference")
    TITLE = "add of NEW"


class DeleteKilled(OperationKilled, unittest.TestCase):
    """`zylocon delete GENERAL` killed while it removes the conference from
    the BBS, the tosser files, the ledger and the *.MSG directory and sends
    the request to drop its echo."""

    ARGUMENTS = ("delete", "general")
    TITLE = "delete of GENERAL"

    def test_files_under_the_old_temporary_names_are_never_touched(self):
        # What stands where older versions put their temporary files, and a
        # file that merely looks like one of ours, belongs to someone else.
        root = self.base / "planted"
        harness.copy_demo(self.template, root)
        planted = list(fi.OLD_TEMPORARY_NAMES) + [
            "c/FD/" + fi.TEMPORARY_PREFIX + "0000.tmp"]
        for rel in planted:
            (root / rel).write_bytes(b"half of an old rewrite\r\nSLMAIL")
        run = harness.zylocon(root, *self.ARGUMENTS)
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertTrue(fi.wait_for_strays(root))
        now = fi.snapshot(root)
        for rel in planted:
            self.assertEqual(b"half of an old rewrite\r\nSLMAIL",
                             (root / rel).read_bytes(), rel)
            del now[rel]
        whole = fi.WholeState(self.before, self.after, now)
        self.assertEqual(([], [], "after"), (whole.problems, whole.leftovers,
                                             whole.state))

    def test_an_audit_that_rebuilds_the_index_keeps_one_finding_a_line(self):
        # A kill between the change of SUBBOARD.SL2 and the rewrite of its
        # name index at the end leaves an index the next run rebuilds.
        # (Found by the kills: "Please wait" ran into the first finding.)
        # The audit rebuilds it in memory only: the stale index is a finding
        # of its own, and the file stays as it was.
        root = self.base / "stale-index"
        harness.copy_demo(self.template, root)
        index = root / "c/SLBBS/DATA/SUBBOARD.SQX"
        index.write_bytes(b"\0" * 16)
        with open(root / "tags.dat", "ab") as ledger:
            ledger.write(b"GONE GONE.TAG\r\n")
        ahead = fi.snapshot(root)
        stamp = index.stat().st_mtime_ns
        audit = harness.zylocon(root, "audit")
        self.assertEqual(1, audit.returncode)
        lines = audit.stdout.splitlines()
        self.assertEqual(b"Please wait", lines[0])
        self.assertEqual([STALE_INDEX, b"GONE: no subboard in the BBS"],
                         lines[1:3])
        self.assertTrue(all(line.startswith(b"GONE: ") for line in lines[2:]),
                        lines)
        self.assertEqual(ahead, fi.snapshot(root))
        self.assertEqual(stamp, index.stat().st_mtime_ns)
        # The next run that changes the BBS writes it again.
        harness.zylocon(root, "delete", "news", check=True)
        self.assertNotIn(STALE_INDEX, harness.zylocon(root, "audit").stdout)

    def test_a_corrupt_directory_met_by_the_rebuild_is_reported_plainly(self):
        # What a kill at the wrong moment and later runs can make of the
        # subboard directory: a tree in a circle. The rebuild of the stale
        # index meets it and ends with the BBS's report, on a line of its
        # own. (Found by the kills: it ran on after "Please wait".)
        root = self.base / "circle"
        harness.copy_demo(self.template, root)
        sl2 = root / "c/SLBBS/DATA/SUBBOARD.SL2"
        data = bytearray(sl2.read_bytes())
        size, start = struct.unpack_from("<Hi", data, 2)
        top = struct.unpack_from("<i", data, 12)[0]
        struct.pack_into("<i", data, start + (top - 1) * size + 1, top)
        sl2.write_bytes(bytes(data))
        (root / "c/SLBBS/DATA/SUBBOARD.SQX").write_bytes(b"\0" * 16)
        audit = harness.zylocon(root, "audit")
        self.assertEqual(2, audit.returncode, audit.stdout)
        lines = audit.stdout.splitlines()
        self.assertEqual([b"Please wait",
                          b"READ Error 100 on file C:\\SLBBS\\DATA\\SUBBOARD.SL2",
                          b"I/O Error Code = 100"], lines[:3])


class SubscribeKilled(OperationKilled, unittest.TestCase):
    """`zylocon subscribe DEMO.TECH DEMO.TRADE` killed while it makes the two
    conferences, their subboards kept open from one to the next and the
    index written once, and sends the one request. (Found by the kills: a
    kill at the last conference's *.MSG directory left an index the
    recover, finding every BBS step done, did not write.)"""

    ARGUMENTS = ("subscribe", "demo.tech", "demo.trade")
    TITLE = "subscription to 2 echoes"


class UnsubscribeKilled(OperationKilled, unittest.TestCase):
    """`zylocon unsubscribe FIDO.CHAT FIDO.NEWS` killed while it deletes the
    two conferences and sends the one request."""

    ARGUMENTS = ("unsubscribe", "fido.chat", "fido.news")
    TITLE = "unsubscription from 2 echoes"


def tree_depth(data):
    """The depth of SUBBOARD.SL2's tree: the nodes on its longest path."""
    size, start = struct.unpack_from("<Hi", data, 2)
    deepest, stack = 0, [(struct.unpack_from("<i", data, 12)[0], 1)]
    while stack:
        node, depth = stack.pop()
        if not node:
            continue
        deepest = max(deepest, depth)
        at = start + (node - 1) * size
        stack += [(struct.unpack_from("<i", data, at + 1)[0], depth + 1),
                  (struct.unpack_from("<i", data, at + 5)[0], depth + 1)]
    return deepest


class BalanceKilled(unittest.TestCase):
    """`zylocon balance` on a tree the adds of names in sorted order made a
    chain of, read back by the kit's own reader of SUBBOARD.SL2, and killed
    before each of its file changes: after one recover the directory stands
    byte for byte as before or as after, and is sound."""

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-crash-")
        cls.base = pathlib.Path(cls._dir.name)
        cls.template = cls.base / "template"
        harness.make_demo(cls.template)
        harness.add_conferences(cls.template, [
            (f"sorted{i:02}", f"fido.sorted{i:02}", f"Sorted {i}")
            for i in range(12)])
        cls.before = (cls.template / fi.SUBBOARDS).read_bytes()
        cls.reference = cls.base / "reference"
        harness.copy_demo(cls.template, cls.reference)
        run = harness.zylocon(cls.reference, "balance", timeout=RUN_TIMEOUT)
        assert run.returncode == 0, run.stdout
        cls.after = (cls.reference / fi.SUBBOARDS).read_bytes()

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def test_the_balanced_tree_is_a_sound_tree_of_the_same_subboards(self):
        was, was_problems = fi.subboards(self.before)
        now, problems = fi.subboards(self.after)
        self.assertEqual([], was_problems)
        self.assertEqual([], problems)
        self.assertEqual(was, now)  # the same records, names, order
        self.assertEqual(16, len(now))
        self.assertEqual(14, tree_depth(self.before))
        self.assertEqual(5, tree_depth(self.after))
        # Only links moved: the header, the free list, every other byte.
        self.assertEqual(len(self.before), len(self.after))
        self.assertEqual(self.before[:12], self.after[:12])
        self.assertEqual(self.before[16:24], self.after[16:24])
        audit = harness.zylocon(self.reference, "audit")
        self.assertEqual((0, b""), (audit.returncode, audit.stdout))
        before_audit = harness.zylocon(self.template, "audit")
        self.assertIn(b"zylocon balance", before_audit.stdout)

    def test_a_balance_killed_before_a_file_change_is_whole_or_not_at_all(
            self):
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        reference = self.base / "traced"
        env = harness.copy_demo(self.template, reference)
        log = self.base / "traced.log"
        harness.run([STRACE, "-qq", "-y", "-o", str(log), "-e",
                     "trace=" + ",".join(CHANGING_CALLS), zylocon_path(),
                     "balance"], reference, env=harness.traced(env),
                    timeout=RUN_TIMEOUT, check=True)
        points = changing_calls(log, reference)
        self.assertTrue(any(c == "pwrite64" for c, _ in points))
        outcomes = collections.Counter()
        for i, (call, nth) in enumerate(points):
            with self.subTest(call=call, nth=nth):
                root = self.base / f"kill{i}"
                env = harness.copy_demo(self.template, root)
                harness.run(kill_before(call, nth, [zylocon_path(), "balance"]),
                            root, env=harness.traced(env),
                            timeout=RUN_TIMEOUT)
                self.assertTrue(fi.wait_for_strays(root))
                recover = harness.zylocon(root, "recover",
                                          timeout=RUN_TIMEOUT)
                self.assertIn(recover.returncode, (0, 1), recover.stdout)
                self.assertFalse((root / fi.JOURNAL).exists(), recover.stdout)
                now = (root / fi.SUBBOARDS).read_bytes()
                self.assertIn(now, (self.before, self.after))
                self.assertEqual([], fi.subboards(now)[1])
                outcomes["after" if now == self.after else "before"] += 1
        self.assertGreater(outcomes["before"], 0)
        self.assertGreater(outcomes["after"], 0)


class SaveKilled(unittest.TestCase):
    """The settings editors killed while they save zylocon.cfg and
    pelmox.cfg."""

    EDITORS = {
        "zylocon.cfg": open_main_editor_save,
        "pelmox.cfg": open_netmail_editor_save,
    }

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-crash-")
        cls.base = pathlib.Path(cls._dir.name)
        cls.template = cls.base / "template"
        harness.make_demo(cls.template)
        cls.before = fi.snapshot(cls.template)
        cls.after = {}
        cls.timelines = {}
        for name, open_save in cls.EDITORS.items():
            reference = cls.base / f"reference-{name}"
            env = harness.copy_demo(cls.template, reference)
            with Terminal(cwd=str(reference), env=env) as t:
                open_save(t)
                saved = reference / name
                old = saved.read_bytes()
                cls.timelines[name] = timeline_of(
                    reference, lambda: t.send("y"),
                    lambda: saved.read_bytes() != old, after=0.2)
                wait_for_menu(t)
            cls.after[name] = fi.snapshot(reference)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def kill_once(self, name, index, plan):
        root = self.base / f"run-{name}-{index}"
        env = harness.copy_demo(self.template, root)
        after = self.after[name]
        result = {"index": index, "plan": plan, "notes": [], "problems": []}
        problems = result["problems"]
        argv, run_env = None, env
        if plan[0] == "before":
            argv = kill_before(plan[1], plan[2], [zylocon_path()])
            run_env = harness.traced(env)
        with Terminal(argv, cwd=str(root), env=run_env) as t:
            self.EDITORS[name](t)
            events = fi.Events([root]) if plan[0] == "event" else None
            start = time.monotonic()
            t.send("y")
            result["killed"] = plan[0] == "before" or wait_and_kill(
                t.pid, plan, start, events, lambda: False)
            if events:
                events.close()
            code = t.wait_exit(timeout=RUN_TIMEOUT)
            if code not in (-signal.SIGKILL, 128 + signal.SIGKILL):
                problems.append(f"the editor ended with {code}")
        now = fi.snapshot(root)
        compared = fi.Comparison(self.before, after, now)
        problems += compared.problems
        result["stage"] = compared.stage()
        result["mid"] = compared.caught_mid_file()
        result["leftovers"] = compared.leftovers
        # The AreaFix password must never be readable by others, not even
        # in a temporary file left behind.
        secret = ["pelmox.cfg"] + (compared.leftovers
                                   if name == "pelmox.cfg" else [])
        for rel in secret:
            path = root / rel
            if path.exists() and path.stat().st_mode & 0o077:
                problems.append(f"{rel} is readable by others")

        # The next start reads both settings files and shows the menu.
        with Terminal(cwd=str(root), env=env) as t:
            try:
                wait_for_menu(t)
                t.send(ESC)
                code = t.wait_exit(timeout=RUN_TIMEOUT)
                if code != 0:
                    problems.append(f"the next start ended with {code}")
            except AssertionError as e:
                problems.append(f"the next start: {e}")
        # A temporary file left behind is harmless: the next save writes the
        # new file and does not touch it.
        if compared.leftovers:
            with Terminal(cwd=str(root), env=env) as t:
                self.EDITORS[name](t)
                t.send("y")
                wait_for_menu(t)
            final = fi.snapshot(root)
            if final.get(name) != after[name]:
                problems.append("the next save did not write the new file")
            kept = [n for n in compared.leftovers if n in final]
            result["notes"].append("temporary files after the next save: " +
                                   (", ".join(kept) if kept else "none"))
            changed = [n for n in kept if final[n] != now[n]]
            if changed:
                problems.append(f"the next save changed {changed}")
        return result

    def test_a_settings_file_stands_old_or_new_after_a_kill_before_a_change(
            self):
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        failures = []
        # The save's flush, its rename and the flush of the directory are
        # the first of their kind in a run of the editor.
        runs = [("before", call, 1) for call in ("fdatasync", "renameat",
                                                  "fsync")]
        for name in self.EDITORS:
            summary = Summary(f"saving {name} killed before its flush, "
                              "rename and directory flush")
            for result in run_pool(self.kill_once, [
                    (name, i, p) for i, p in enumerate(runs, start=100000)]):
                summary.add(result)
            print("\n" + summary.text(), file=sys.stderr)
            failures += summary.failures
            self.assertEqual({"partial": 2, "after": 1}, summary.stages, name)
        self.assertEqual([], failures)

    def test_a_settings_file_stands_old_or_new_after_a_kill(self):
        failures = []
        for name in self.EDITORS:
            timeline = self.timelines[name]
            summary = Summary(f"saving {name} killed, "
                              f"{describe_timeline(timeline)}")
            runs = plans(name, timeline, KILLS)
            for result in run_pool(self.kill_once,
                                   [(name, i, p) for i, p in enumerate(runs)]):
                summary.add(result)
            print("\n" + summary.text(), file=sys.stderr)
            failures += summary.failures
        self.assertEqual([], failures, f"seed {SEED}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
