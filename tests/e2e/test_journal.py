"""The intent journal ZYLOCON.JNL as the next run finds it.

A journal whose plan is cut short anywhere, filled with garbage, changed,
or not the sysop's own is refused: nothing is changed, and the report names
`zylocon recover --discard`, which shows the plan and removes the journal.
A journal copied aside and put back once its operation was finished
belongs to an earlier moment of the installation (whose generation
ZYLOCON.LCK keeps) and is refused the same way: no line twice, nothing
made since taken away, no second request. A run stopped by
Ctrl-Break, SIGHUP or SIGTERM after the sysop's yes ends at the next step
boundary with the rest in the journal, and the next run finishes it; an add
cut short that the BBS then refuses is taken back whole.

The journals are the program's own: an add stopped by a file-size limit
just past its plan leaves one, whose plan part and first records the cases
cut, change and put back. The short run, for CTest, cuts the plan at every
fifth byte and at both sides of every line end; the full run at every byte:

    python3 tests/e2e/test_journal.py --full
"""

import fcntl
import os
import pathlib
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import time
import unittest
import zlib

import fault_injection as fi
import harness
from harness import STRACE, strace_unavailable, zylocon_path
from terminal import CTRL_C, ENTER, ESC, Terminal, wait_for_menu
from test_conferences import delete as delete_in_dialogue

FULL = "--full" in sys.argv
if FULL:
    sys.argv.remove("--full")
RUN_TIMEOUT = 60
JOBS = 4

ADD = ("add", "new", "fido.new", "New conference")
DELETE = ("delete", "general")
TITLES = {ADD: "add of NEW", DELETE: "delete of GENERAL"}
DISCARD_HINT = (b"Nothing was changed. \"zylocon recover --discard\" shows "
                b"its plan and removes it.")
# Why a journal of another moment of the installation is refused.
STALE = (b"it is stale: the installation has changed since its operation "
         b"began.")


def finished(command):
    return (f"ZYLOCON finished the {TITLES[command]} that a run cut "
            "short.").encode()


def rest_kept(command):
    return (f"The rest of the {TITLES[command]} is kept in ZYLOCON.JNL; the "
            "next run of ZYLOCON finishes it.").encode()


def sealed(payload):
    """A journal line with its check sum, as the program writes one."""
    return payload + b" #%08X\r\n" % zlib.crc32(payload)


def journal_lines(data):
    return [line + b"\r\n" for line in data.split(b"\r\n")[:-1]]


class Fixture:
    """An installation with CHAT, GENERAL and NEWS (mail left in GENERAL's
    directory), as it stands before each operation and after it, and the
    installations and journals an add and a delete leave when a file-size
    limit stops them just past their plans. Made once for every test."""

    def __init__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-journal-")
        self.base = pathlib.Path(self._dir.name)
        self.template = self.base / "template"
        harness.make_demo(self.template)
        harness.add_conferences(self.template)
        (self.template / "c/ECHOMAIL/GENERAL/1.MSG").write_bytes(
            b"\0" * 190 + b"left by the tosser\r\0")
        self.before = fi.snapshot(self.template)
        self.after = {}
        self.journal = {}
        harness.in_parallel(self.operation, (ADD, DELETE))

    def operation(self, command):
        reference = self.base / f"reference-{command[0]}"
        harness.copy_demo(self.template, reference)
        run = harness.zylocon(reference, *command)
        assert run.returncode == 0, run.stdout
        assert fi.wait_for_strays(reference)
        self.after[command] = fi.snapshot(reference)
        # Past the plan, the limit stops the journal's first records.
        stopped = self.base / f"stopped-{command[0]}"
        harness.copy_demo(self.template, stopped)
        run = harness.zylocon(stopped, *command, fsize=2000)
        assert run.returncode == 101, run.stdout
        self.journal[command] = (stopped / fi.JOURNAL).read_bytes()


FIXTURE = None


def setUpModule():
    global FIXTURE
    FIXTURE = Fixture()


def tearDownModule():
    FIXTURE._dir.cleanup()


class Journals(unittest.TestCase):
    """The tests' way to the fixture's installations and journals."""

    def setUp(self):
        self.base = FIXTURE.base
        self.template = FIXTURE.template
        self.before = FIXTURE.before
        self.after = FIXTURE.after
        self.journal = FIXTURE.journal

    def plan_of(self, command):
        """The plan part of a journal: its lines up to the end line."""
        data = self.journal[command]
        end = re.search(rb"\r\nend steps=\d+ #[0-9A-F]{8}\r\n", data)
        return data[:end.end()]

    def installation(self, name, journal=None, source=None):
        """A fresh copy of an installation (by default the one before the
        operations) with the journal given put in."""
        root = self.base / name
        if root.exists():
            shutil.rmtree(root)
        harness.copy_demo(source or self.template, root)
        if journal is not None:
            (root / fi.JOURNAL).write_bytes(journal)
        return root

    def refused(self, root, *command):
        """Runs a command on a journal that must be refused: what is wrong
        with how it went."""
        ahead = fi.snapshot(root)
        run = harness.zylocon(root, *command, timeout=RUN_TIMEOUT)
        problems = []
        lines = run.stdout.splitlines()
        if run.returncode != 1 or not lines or lines[-1] != DISCARD_HINT or \
                not lines[-2].startswith(b"ZYLOCON.JNL, the journal of an "
                                         b"operation a run cut short, can't "
                                         b"be used: "):
            problems.append(f"exit {run.returncode}: {run.stdout!r}")
        if fi.snapshot(root) != ahead:
            problems.append("a file was changed")
        return problems, lines[-2] if len(lines) > 1 else b""

    def assert_whole(self, root, command, state):
        self.assertTrue(fi.wait_for_strays(root))
        now = fi.snapshot(root)
        self.assertNotIn(fi.JOURNAL, now)
        whole = fi.WholeState(self.before, self.after[command], now)
        self.assertEqual(([], state), (whole.problems, whole.state))


class RefusedJournals(Journals):
    def test_a_plan_cut_short_anywhere_is_refused(self):
        """Guards: a journal whose plan a run cut short at any byte, carried on
        as if it were the whole plan."""
        for command in (ADD, DELETE):
            plan = self.plan_of(command)
            ends = {m.end() for m in re.finditer(rb"\r\n", plan)}
            cuts = sorted(set(range(len(plan))) if FULL else
                          set(range(0, len(plan), 5)) |
                          {e + d for e in ends for d in (-2, -1, 0, 1)
                           if 0 <= e + d < len(plan)})

            # A refused journal changes nothing, so each of a few
            # installations takes its share of the cuts one after another.
            def share(i):
                root = self.installation(f"cut-{command[0]}-{i}")
                results = []
                for cut in cuts[i::JOBS]:
                    (root / fi.JOURNAL).write_bytes(plan[:cut])
                    results.append((cut, self.refused(root, "recover")))
                return results
            results = [result for results in
                       harness.in_parallel(share, range(JOBS))
                       for result in results]
            problems = [f"cut at {cut}: {p}" for cut, (wrong, _) in results
                        for p in wrong]
            reasons = sorted({why.split(b": ", 1)[-1]
                              for _, (_, why) in results})
            print(f"\n{TITLES[command]}: its {len(plan)}-byte plan cut at "
                  f"{len(cuts)} points, refused: {reasons}", file=sys.stderr)
            self.assertEqual([], problems)

    def test_a_whole_plan_alone_is_carried_out_from_its_first_step(self):
        """Guards: a journal of the plan alone, no step marked, that the
        recover does not carry out whole from its first step."""
        for command in (ADD, DELETE):
            root = self.installation(f"whole-plan-{command[0]}",
                                     self.plan_of(command))
            run = harness.zylocon(root, "recover")
            self.assertEqual(0, run.returncode, run.stdout)
            self.assertEqual(finished(command), run.stdout.splitlines()[-1])
            self.assert_whole(root, command, "after")

    def test_a_damaged_or_changed_journal_is_refused(self):
        """Guards: a journal with a damaged line, or a step changed and sealed
        again, carried on."""
        plan = self.plan_of(ADD)
        head, *rest = journal_lines(plan)
        steps = [line for line in rest if line.startswith(b"step ")]
        # A step of the plan changed and sealed again: its check sums hold,
        # but it is no step of this add with these settings.
        elsewhere = sealed(steps[2][:-12].replace(b"C:\\FD\\slexport.bat",
                                                  b"C:\\FD\\autoexec.bat"))
        renamed = sealed(rest[0][:-12].replace(b"name=NEW", b"name=..\\X"))
        cases = {
            "garbage": os.urandom(3000),
            "empty": b"",
            "a line of text": b"hello\r\n",
            "a check sum broken": plan.replace(b"lines=1 #", b"lines=2 #", 1),
            "another version": sealed(head[:-12].replace(b" 1 ", b" 2 ")) +
                               b"".join(rest),
            "a step of another file": plan.replace(steps[2], elsewhere),
            "a name that leaves its folder": plan.replace(rest[0], renamed),
            "a step without its line": plan.replace(rest[-1],
                                                    steps[0] + rest[-1]),
            "the plan twice": plan + plan,
            "zero bytes": b"\0" * 4096,
        }
        problems = []
        for what, data in cases.items():
            root = self.installation(f"damaged-{len(problems)}", data)
            wrong, why = self.refused(root, "recover")
            problems += [f"{what}: {p}" for p in wrong]
            print(f"\n{what}: {why.decode('cp437')}", file=sys.stderr)
        # Every command finishes a journal before it goes on, and so every
        # command refuses this one; so does the menu program.
        root = self.installation("damaged-commands", cases["garbage"])
        for command in (ADD, DELETE, ("audit",)):
            problems += [f"{command}: {p}"
                         for p in self.refused(root, *command)[0]]
        with Terminal(cwd=str(root), env=harness.bbs_variables(root)) as t:
            t.wait_for("Press Enter to continue")
            self.assertIn(DISCARD_HINT.decode(), t.text())
            t.send(ENTER)
            self.assertEqual(1, t.wait_exit())
        self.assertEqual([], problems)

    def test_a_journal_others_could_have_written_is_refused(self):
        """Guards: a journal others could write, or one of another owner's,
        carried on as the sysop's."""
        journal = self.journal[ADD]
        cases = [("mode 0666", lambda p: os.chmod(p, 0o666)),
                 ("mode 0622", lambda p: os.chmod(p, 0o622))]
        if os.geteuid() == 0:
            cases.append(("owned by another user",
                          lambda p: os.chown(p, 65534, 65534)))
        cases.append(("a link to the sysop's own journal elsewhere",
                      lambda p: (os.rename(p, p.with_name("elsewhere")),
                                 os.symlink("elsewhere", p))))
        problems = []
        for i, (what, spoil) in enumerate(cases):
            root = self.installation(f"foreign-{i}", journal)
            spoil(root / fi.JOURNAL)
            wrong, why = self.refused(root, "recover")
            problems += [f"{what}: {p}" for p in wrong]
            print(f"\n{what}: {why.decode('cp437')}", file=sys.stderr)
        self.assertEqual([], problems)


class StaleJournals(Journals):
    def test_a_journal_put_back_after_its_operation_is_refused_as_stale(self):
        """Guards: a journal copied aside and put back after its operation
        finished, carried on again over the installation as it now stands."""
        # A journal copied aside while a delete ran, put back once the
        # delete was finished and the conference made again: it belongs to
        # an earlier moment of the installation. Every command refuses it,
        # nothing is changed (no new conference removed, no drop request),
        # and --discard removes it.
        stopped = self.base / "stopped-delete"
        root = self.installation("stale-delete", source=stopped)
        copied = (root / fi.JOURNAL).read_bytes()
        run = harness.zylocon(root, "recover")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assert_whole(root, DELETE, "after")
        run = harness.zylocon(root, "add", "general", "fido.general",
                              "General chat")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertTrue(fi.wait_for_strays(root))
        made_again = fi.snapshot(root)
        (root / fi.JOURNAL).write_bytes(copied)
        os.chmod(root / fi.JOURNAL, 0o600)
        problems = []
        for command in (("recover",), DELETE, ("audit",)):
            wrong, why = self.refused(root, *command)
            problems += [f"{command}: {p}" for p in wrong]
            self.assertEqual(STALE, why.split(b": ", 1)[-1], command)
        self.assertEqual([], problems)
        run = harness.zylocon(root, "recover", "--discard")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertEqual(made_again, fi.snapshot(root))
        audit = harness.zylocon(root, "audit")
        self.assertEqual((0, b""), (audit.returncode, audit.stdout))
        # Once discarded, a copy of it is stale as well.
        (root / fi.JOURNAL).write_bytes(copied)
        os.chmod(root / fi.JOURNAL, 0o600)
        self.assertEqual([], self.refused(root, "recover")[0])

        # An add's journal, put back as it stood right after its first step
        # once the add was finished.
        root = self.installation("stale-add", source=self.base / "stopped-add")
        run = harness.zylocon(root, "recover")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assert_whole(root, ADD, "after")
        (root / fi.JOURNAL).write_bytes(
            self.journal[ADD][:len(self.plan_of(ADD))] +
            sealed(b"done step=0 result=appended"))
        wrong, why = self.refused(root, "recover")
        self.assertEqual([], wrong)
        self.assertEqual(STALE, why.split(b": ", 1)[-1])


class FinishedJournals(Journals):
    def test_a_journal_that_ends_in_a_record_cut_short_is_finished(self):
        """Guards: a journal whose last record was cut short refused, or its
        cut record read, instead of the operation being finished."""
        # The limit cut the journal's last record: it is cut off, and the
        # operation carried on from the state the stopped run left.
        for command in (ADD, DELETE):
            stopped = self.base / f"stopped-{command[0]}"
            self.assertFalse(self.journal[command].endswith(b"\r\n"))
            root = self.installation(f"cut-record-{command[0]}",
                                     source=stopped)
            run = harness.zylocon(root, "recover")
            self.assertEqual(0, run.returncode, run.stdout)
            self.assertEqual(finished(command), run.stdout.splitlines()[-1])
            self.assert_whole(root, command, "after")

    def test_discard_shows_the_plan_and_removes_the_journal(self):
        """Guards: recover --discard that changes a file of the installation,
        keeps the journal, or does not show what is given up."""
        root = self.installation("discard", self.journal[ADD])
        ahead = fi.snapshot(root)
        run = harness.zylocon(root, "recover", "--discard")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertEqual([
            b"ZYLOCON.JNL holds the add of NEW:",
            b"  done:     append to tags.dat: NEW FIDO.NEW;",
            b"  not done: create subboard NEW in C:\\SLBBS\\SIGS",
            b"  not done: append to C:\\FD\\slexport.bat: SLMAIL EXPORT NEW "
            b"-N -GC:\\ECHOMAIL\\NEW;",
            b"  not done: append to C:\\ECHOMAIL\\SQUISH\\areas.bbs: "
            b"C:\\ECHOMAIL\\NEW FIDO.NEW 1:2320/100;",
            b"  not done: append to C:\\FD\\slimport.bat: CD\\ECHOMAIL\\NEW; "
            b"IF EXIST 1.MSG SLMAIL IMPORT NEW -N -K -PC:\\SLBBS; "
            b"IF EXIST 1.MSG DEL *.MSG;",
            b"  not done: make directory C:\\ECHOMAIL\\NEW",
            b"  not done: send AreaFix the request FIDO.NEW",
            b"ZYLOCON.JNL removed; \"zylocon audit\" shows what is left.",
        ], run.stdout.splitlines())
        now = fi.snapshot(root)
        del ahead[fi.JOURNAL]
        self.assertEqual(ahead, now)
        # A damaged one is shown as such and removed too.
        (root / fi.JOURNAL).write_bytes(b"garbage\r\n")
        run = harness.zylocon(root, "recover", "--discard")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertEqual([
            b"ZYLOCON.JNL can't be read: it is not a journal of this version "
            b"of ZYLOCON.",
            b"ZYLOCON.JNL removed; \"zylocon audit\" shows what is left.",
        ], run.stdout.splitlines())
        self.assertEqual(now, fi.snapshot(root))
        # A directory in its place is not removed, and is not said to be.
        (root / fi.JOURNAL).mkdir()
        run = harness.zylocon(root, "recover", "--discard")
        self.assertEqual(1, run.returncode, run.stdout)
        self.assertEqual(b"ZYLOCON.JNL can't be removed (error 5); nothing "
                         b"was changed.", run.stdout.splitlines()[-1])
        self.assertTrue((root / fi.JOURNAL).is_dir())

    def test_no_journal_no_operation_unfinished(self):
        """Guards: recover with no journal that says other than that nothing
        was left unfinished, or ends with other than 0."""
        root = self.installation("none")
        for command in (("recover",), ("recover", "--discard")):
            run = harness.zylocon(root, *command)
            self.assertEqual((0, b"No operation was left unfinished.\n"),
                             (run.returncode, run.stdout), command)
        self.assertEqual(self.before, fi.snapshot(root))


class Interrupted(Journals):
    def test_ctrl_break_or_sighup_in_the_pause_after_the_subboard_goes(self):
        """Guards: Ctrl-Break or SIGHUP during a delete's pause that ends it in
        the middle of a step, or leaves what the next run cannot finish."""
        # Either comes while the delete shows "Subboard GENERAL Deleted", its
        # first step done; the program ends when that step is over.
        ends = [("Ctrl-Break", lambda t: t.send(CTRL_C), 255),
                ("SIGHUP", lambda t: os.kill(t.pid, signal.SIGHUP),
                 128 + signal.SIGHUP)]
        for what, end, code in ends:
            with self.subTest(what):
                root = self.installation(f"break-{code}")
                env = harness.bbs_variables(root)
                with Terminal(cwd=str(root), env=env) as t:
                    delete_in_dialogue(t, "general")
                    t.wait_for("Subboard GENERAL Deleted",
                               timeout=RUN_TIMEOUT)
                    end(t)
                    self.assertEqual(code, t.wait_exit(timeout=RUN_TIMEOUT))
                    if code == 255:
                        self.assertIn("Subboard GENERAL Deleted^C", t.row(19))
                    # Wider than the screen.
                    self.assertIn(rest_kept(DELETE).decode(),
                                  "".join(t.screen.display))
                journal = (root / fi.JOURNAL).read_bytes()
                self.assertIn(b"\r\ndone step=0 result=deleted ", journal)
                self.assertNotIn(b"\r\ndone step=1 ", journal)
                # The next start finishes it before its first screen.
                with Terminal(cwd=str(root), env=env) as t:
                    t.wait_for("Press Enter to continue", timeout=RUN_TIMEOUT)
                    self.assertIn(finished(DELETE).decode(), t.text())
                    t.send(ENTER)
                    wait_for_menu(t)
                    t.send(ESC)
                    self.assertEqual(0, t.wait_exit())
                self.assert_whole(root, DELETE, "after")

    def test_sigterm_to_an_add_ends_it_at_the_next_step_boundary(self):
        """Guards: SIGTERM to an add that ends it inside a step instead of when
        the step is done and marked."""
        # The signal comes while the add writes the ledger, its first step;
        # the add ends when that step is done and marked.
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        root = self.installation("terminated")
        nth = nth_write_to(self.base / "term-trace", self.template, ADD,
                           "tags.dat")
        run = harness.run(
            [STRACE, "-qq", "-o", os.devnull, "-e", "trace=write", "-e",
             f"inject=write:signal=SIGTERM:when={nth}", zylocon_path(), *ADD],
            root, env=traced_env(root), timeout=RUN_TIMEOUT)
        self.assertEqual(128 + signal.SIGTERM, run.returncode, run.stdout)
        self.assertEqual(rest_kept(ADD), run.stdout.splitlines()[-1])
        journal = (root / fi.JOURNAL).read_bytes()
        self.assertIn(b"\r\ndone step=0 result=appended ", journal)
        self.assertNotIn(b"\r\ndone step=1 ", journal)
        run = harness.zylocon(root, "recover")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertEqual(finished(ADD), run.stdout.splitlines()[-1])
        self.assert_whole(root, ADD, "after")

    def test_an_add_cut_short_that_the_bbs_then_refuses_is_taken_back(self):
        """Guards: an add cut short whose subboard the BBS then refuses to
        make, finished half or left with its ledger line, instead of taken back
        whole."""
        # The add is killed right after its ledger line went in, before the
        # journal marked the step done; then message base files of its name
        # turn up without a subboard (another tool's), and the BBS makes no
        # subboard over them. The recover takes the add back, ledger line
        # and all, as a run the BBS refuses at once does.
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        nth = nth_write_to(self.base / "refused-trace", self.template, ADD,
                           "tags.dat")
        root = self.installation("refused")
        run = harness.run(
            [STRACE, "-qq", "-o", os.devnull, "-e", "trace=write", "-e",
             f"inject=write:signal=SIGKILL:when={nth + 1}", zylocon_path(),
             *ADD],
            root, env=traced_env(root), timeout=RUN_TIMEOUT)
        self.assertIn(run.returncode, (-signal.SIGKILL, 128 + signal.SIGKILL))
        self.assertIn(b"NEW FIDO.NEW\r\n", (root / "tags.dat").read_bytes())
        self.assertNotIn(b"\r\ndone step=0 ",
                         (root / fi.JOURNAL).read_bytes())
        planted = [f"c/SLBBS/SIGS/NEW.{ext}" for ext in ("HDR", "MSG", "MBR")]
        for rel in planted:
            shutil.copyfile(root / rel.replace("NEW", "CHAT"), root / rel)
        run = harness.zylocon(root, "recover")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertEqual(b"ZYLOCON took back the add of NEW that a run cut "
                         b"short: the BBS did not carry it out.",
                         run.stdout.splitlines()[-1])
        now = fi.snapshot(root)
        for rel in planted:
            del now[rel]
        self.assertEqual(self.before, now)

    def test_sigterm_to_a_run_waiting_for_the_lock_changes_nothing(self):
        """Guards: SIGTERM to a run waiting for the installation lock that
        leaves a journal or changes a file."""
        root = self.installation("terminated-waiting")
        # Another run's lock: byte 0 of ZYLOCON.LCK, an OFD lock.
        lock = os.open(root / fi.LOCK_FILE, os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.fcntl(lock, fcntl.F_OFD_SETLK,
                    struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, 0, 1, 0))
        proc = harness.start([zylocon_path(), *ADD], root,
                             env=harness.bbs_variables(root))
        said = b""
        deadline = time.monotonic() + 10
        while b"waiting..." not in said and time.monotonic() < deadline:
            if select.select([proc.stderr], [], [], 0.05)[0]:
                said += os.read(proc.stderr.fileno(), 4096)
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        self.assertIn(b"waiting...", said)
        self.assertEqual(128 + signal.SIGTERM, proc.returncode, out + err)
        self.assertEqual(self.before, fi.snapshot(root))


def traced_env(root):
    return harness.traced(harness.bbs_variables(root))


def nth_write_to(root, template, command, name):
    """Which write of a run of the command (counted from 1) is the first to
    the named file, from a traced run on a copy of the template."""
    harness.copy_demo(template, root)
    log = pathlib.Path(str(root) + ".log")
    harness.run([STRACE, "-qq", "-y", "-o", str(log), "-e",
                 "trace=write", zylocon_path(), *command], root,
                env=traced_env(root), timeout=RUN_TIMEOUT, check=True)
    for n, line in enumerate(log.read_text().splitlines(), start=1):
        if f"/{name}>" in line:
            return n
    raise AssertionError(f"no write to {name}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
