"""ZYLOCON killed (SIGKILL) at random moments while it adds a conference,
while it deletes one, while it subscribes to two echoes and while it
unsubscribes from two (the kills as crash_kills.py makes them).

An add or a delete is judged whole: after the kill exactly one `zylocon
recover` runs, and then every file and directory of the installation
stands byte for byte as before the operation or every one as after it (the
BBS's subboard directory with exactly the subboards of before or of after,
its tree and free list sound and its index current), with no new AreaFix
request or with exactly the operation's one. A kill before the journal
reached the disk leaves everything as before; after that, the recover
finishes the operation. The temporary files a kill can leave in the middle
of a rewrite are counted and named in the summary; the recover removes every
one.

Where strace may trace, there is one run killed before every file-changing
call of an add and of a delete (every third of the delete's, and each of
its in-place writes of the BBS's files, in the short run). And an add and a
delete killed in the middle of their BBS step (in the full run, also in
their text steps) have the recover that finishes them killed before each of
its own file changes (every third in the short run), and then one more
recover.

    python3 tests/e2e/test_crash_operations.py [--full] [AddKilled | ...]
"""

import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import fault_injection as fi
import harness
from crash_kills import (CALL_TRIES, CHANGING_CALLS, FULL, KILLS, MISSED,
                         RUN_TIMEOUT, SEED, STALE_INDEX, Summary,
                         changing_calls, describe_timeline, kill_before,
                         plans, reached, run_pool, timeline_of, wait_and_kill)
from harness import STRACE, strace_unavailable, zylocon_path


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
            run, tries = self.killed_at_call(plan[1:], argv, root,
                                             source or self.template,
                                             self.base / f"run{index}.log")
            result["missed"] = tries == 0
            if tries != 1:
                notes.append(f"killed at its call at try {tries}" if tries
                             else f"{MISSED} in {CALL_TRIES} tries")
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

    def killed_at_call(self, point, argv, root, source, log):
        """argv run in root, a copy of the installation source, killed before
        the point's call (call, nth, inside: see reached), and tried again on
        a new copy, from where the last run had the call, until it was killed
        there (CALL_TRIES at most): the last run, and the try that was killed
        at the call (0 for none)."""
        call, nth, inside = point
        for attempt in range(1, CALL_TRIES + 1):
            if attempt > 1:
                # PELMOX, started before the kill, ends by itself.
                self.assertTrue(fi.wait_for_strays(root))
                shutil.rmtree(root)
                harness.copy_demo(source, root)
            run = harness.run(kill_before(call, nth, argv, log), root,
                              env=harness.traced(harness.bbs_variables(root)),
                              timeout=RUN_TIMEOUT)
            at_call, nth = reached(log, root, call, nth, inside)
            if at_call:
                return run, attempt
        return run, 0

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
        """Guards: a file change of the operation, or of its journal, after
        which a kill leaves the installation neither as before nor as after
        once the next run has recovered it."""
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        points = self.traced_points(self.template, self.ARGUMENTS, "traced")
        chosen = self.chosen_points(points)
        runs = [("before", *point) for point in chosen]
        summary = self.summarise(
            f"{self.TITLE} killed before {len(runs)} of its {len(points)} "
            "file-changing calls", enumerate(runs, start=100000))
        self.assertEqual(len(runs) - summary.counts[MISSED],
                         summary.counts["killed at its call"])
        self.assertLessEqual(summary.counts[MISSED], len(runs) // 10)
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
        """Guards: a recover that cannot itself be killed and recovered: one
        killed before any of its own file changes leaves what the next
        recover does not finish."""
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
        for f, point in enumerate(firsts):
            source = self.base / f"first-kill-{f}"
            harness.copy_demo(self.template, source)
            _, tries = self.killed_at_call(
                point, [zylocon_path(), *self.ARGUMENTS], source,
                self.template, self.base / f"first-kill-{f}.log")
            self.assertTrue(fi.wait_for_strays(source))
            self.assertNotEqual(0, tries, point)
            self.assertTrue((source / fi.JOURNAL).exists(), point)
            seconds = self.traced_points(source, ("recover",),
                                         f"traced-recover-{f}")
            chosen = seconds if FULL else seconds[::3]
            runs += [(200000 + 1000 * f + i, ("before", *p), source,
                      ("recover",)) for i, p in enumerate(chosen)]
        summary = self.summarise(
            f"{self.TITLE} killed at {len(firsts)} point(s), then its recover "
            f"killed before {len(runs)} of its file-changing calls", runs)
        self.assertEqual(len(runs) - summary.counts[MISSED],
                         summary.counts["killed at its call"])
        self.assertLessEqual(summary.counts[MISSED], len(runs) // 10)
        self.assertEqual(len(runs), summary.stages["after"])

    def test_the_operation_stands_whole_after_a_random_kill(self):
        """Guards: a moment inside a rewrite or between two steps at which a
        kill leaves the installation half changed after the recover."""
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
        """Guards: a delete that removes or rewrites another's file standing
        at a name older versions used for their temporary files, or at one
        that merely looks like ours."""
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
        """Guards: an audit that runs "Please wait" into its first finding, or
        writes the rebuilt subboard index it only reads."""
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
        """Guards: a rebuild of the index that meets a subboard tree in a
        circle and runs on instead of ending with the BBS's report on a line
        of its own."""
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

    def test_a_subscription_with_a_rescan_cut_short_is_finished(self):
        """Guards: a subscription with --rescan whose journal the next run
        refuses (its request lines, TAG,R=N, taken for the echoes' tags), so
        that it is never finished."""
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        arguments = (*self.ARGUMENTS, "--rescan", "50")
        reference = self.base / "rescanned"
        harness.copy_demo(self.template, reference)
        run = harness.zylocon(reference, *arguments, timeout=RUN_TIMEOUT)
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertTrue(fi.wait_for_strays(reference))
        after = fi.snapshot(reference)
        message = [after[rel] for rel in after
                   if fi.is_netmail(rel) and rel not in self.before]
        self.assertEqual(1, len(message))
        for tag in (b"DEMO.TECH", b"DEMO.TRADE"):
            self.assertIn(b"\r" + tag + b",R=50\r", message[0])
        # Killed in the middle of its BBS step.
        points = self.traced_points(self.template, arguments,
                                    "traced-rescanned")
        writes = [p for p in points if p[0] == "pwrite64"]
        root = self.base / "rescanned-killed"
        harness.copy_demo(self.template, root)
        _, tries = self.killed_at_call(
            writes[len(writes) // 2], [zylocon_path(), *arguments], root,
            self.template, self.base / "rescanned-killed.log")
        self.assertNotEqual(0, tries)
        self.assertTrue(fi.wait_for_strays(root))
        self.assertTrue((root / fi.JOURNAL).exists())
        recover = harness.zylocon(root, "recover", timeout=RUN_TIMEOUT)
        self.assertEqual((0, [f"ZYLOCON finished the {self.TITLE} that a run "
                              "cut short.".encode()]),
                         (recover.returncode, recover.stdout.splitlines()[-1:]),
                         recover.stdout)
        self.assertTrue(fi.wait_for_strays(root))
        whole = fi.WholeState(self.before, after, fi.snapshot(root))
        self.assertEqual(([], [], "after"),
                         (whole.problems, whole.leftovers, whole.state))


class UnsubscribeKilled(OperationKilled, unittest.TestCase):
    """`zylocon unsubscribe FIDO.CHAT FIDO.NEWS` killed while it deletes the
    two conferences and sends the one request."""

    ARGUMENTS = ("unsubscribe", "fido.chat", "fido.news")
    TITLE = "unsubscription from 2 echoes"


if __name__ == "__main__":
    unittest.main(verbosity=2)
