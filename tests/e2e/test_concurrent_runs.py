"""Several runs of ZYLOCON on one installation at the same moment.

Eight command-line adds of distinct conferences are started together, then
eight deletes of them, on a BBS of one node and on one of four (CONFIG.SL2's
node count): one run at a time changes the installation (the installation
lock ZYLOCON.LCK), the others wait and say so, and in the end every
conference's ledger and tosser lines stand exactly once after the adds and
are gone after the deletes, every subboard is there and then gone, the
audit finds nothing, every run ends with 0 and every operation sent exactly
one AreaFix request. A run that finds the lock held waits, says so on
standard error and goes on when it is let go; with --wait 1 it gives up
with 75 and changes nothing. Two full-screen sessions that add at the same
moment both make their conference, and a session open while another run is
cut short finishes that run's operation before it begins its own.

Each round runs on an installation of its own; the rounds of one
installation follow each other. The short run, for CTest, has three
installations of one round each; the full run three rounds on each:

    python3 tests/e2e/test_concurrent_runs.py --full
"""

import collections
import fcntl
import os
import pathlib
import select
import struct
import sys
import tempfile
import time
import unittest

import fault_injection as fi
import harness
from terminal import ENTER, ESC, Terminal, choose, wait_for_menu
from test_conferences import add as add_in_dialogue

FULL = "--full" in sys.argv
if FULL:
    sys.argv.remove("--full")
INSTALLATIONS = 3
ROUNDS_EACH = 3 if FULL else 1
RUNS = 8
RUN_TIMEOUT = 120

CONFIG = "c/SLBBS/CONFIG.SL2"
TOSSER_FILES = ["tags.dat", "c/FD/SLEXPORT.BAT", "c/FD/SLIMPORT.BAT",
                "c/ECHOMAIL/SQUISH/AREAS.BBS"]
WAITING = b"Another ZYLOCON is changing this installation; waiting..."


def set_nodes(root, nodes):
    """Gives the BBS of an installation a number of nodes (CONFIG.SL2's
    16-bit count at offset 59)."""
    path = pathlib.Path(root) / CONFIG
    data = bytearray(path.read_bytes())
    struct.pack_into("<h", data, 59, nodes)
    path.write_bytes(bytes(data))


def conferences(round_number):
    """The round's conferences: (name, tag, description)."""
    return [(f"R{round_number}C{i}", f"FIDO.R{round_number}C{i}",
             f"Round {round_number} conference {i}") for i in range(RUNS)]


def all_at_once(root, commands):
    """Starts every command at once; their (exit code, stdout, stderr)."""
    runs = harness.in_parallel(
        lambda command: harness.zylocon(root, *command, timeout=RUN_TIMEOUT),
        commands)
    return [(run.returncode, run.stdout, run.stderr) for run in runs]


def lines(data):
    return data.split(b"\r\n")[:-1] if data else []


def content(rel, data):
    """A tosser file or the ledger as a multiset of what it holds: its lines,
    SLIMPORT.BAT's in its groups of three after its first line, so that two
    files holding the same in another order compare equal."""
    held = lines(data)
    if rel.endswith("SLIMPORT.BAT"):
        head, rest = held[:1], held[1:]
        return collections.Counter(head + [tuple(rest[i:i + 3])
                                           for i in range(0, len(rest), 3)])
    return collections.Counter(held)


class Installation:
    """A demo installation with CHAT, GENERAL and NEWS, on a BBS of `nodes`
    nodes."""

    def __init__(self, root, nodes):
        self.root = pathlib.Path(root)
        harness.make_demo(self.root)
        set_nodes(self.root, nodes)
        harness.add_conferences(self.root)

    def names(self):
        return subboard_names(self.root)


def subboard_names(root):
    """The subboards of an installation's BBS, and what is wrong with the
    tree, free list and index of its directory."""
    root = pathlib.Path(root)
    walked, problems = fi.subboards((root / fi.SUBBOARDS).read_bytes())
    index = fi.index_entries((root / fi.SUBBOARD_INDEX).read_bytes())
    if index != walked:
        problems = problems + [f"SUBBOARD.SQX lists {index}, the tree "
                               f"{walked}"]
    return sorted(n.decode("cp437") for _, n in walked or []), problems


class EightAtOnce:
    """Rounds of eight adds at once and eight deletes at once. A subclass
    names the BBS's node count."""

    NODES = 1

    def test_eight_adds_at_once_then_eight_deletes_at_once(self):
        """Guards: adds or deletes at the same moment that lose one another's
        lines, subboards or requests, or leave the files otherwise than the
        same runs one after the other."""
        with tempfile.TemporaryDirectory(prefix="zylocon-concurrent-") as base:
            base = pathlib.Path(base)
            # The lines each round's adds must add, from the same adds one
            # after the other.
            reference = Installation(base / "reference", self.NODES)
            rounds = list(range(1, INSTALLATIONS * ROUNDS_EACH + 1))
            expected = {}
            for r in rounds:
                before = {rel: (reference.root / rel).read_bytes()
                          for rel in TOSSER_FILES}
                for name, tag, description in conferences(r):
                    run = harness.zylocon(reference.root, "add", name, tag,
                                          description)
                    self.assertEqual(0, run.returncode, run.stdout)
                expected[r] = {rel: content(rel, (reference.root / rel)
                                            .read_bytes()) -
                               content(rel, before[rel])
                               for rel in TOSSER_FILES}
            self.assertTrue(fi.wait_for_strays(reference.root))
            self._expected = expected

            def installation(i):
                inst = Installation(base / f"installation{i}", self.NODES)
                return [self.round(inst, r) for r in
                        rounds[i * ROUNDS_EACH:(i + 1) * ROUNDS_EACH]]
            reports = [report for reports in
                       harness.in_parallel(installation, range(INSTALLATIONS))
                       for report in reports]
        problems = [p for report in reports for p in report["problems"]]
        waited = [report["waited"] for report in reports]
        print(f"\n{len(rounds)} rounds of {RUNS} adds and {RUNS} deletes at "
              f"once on a BBS of {self.NODES} node(s): runs that waited for "
              f"the lock per round (adds, deletes): {waited}; problems: "
              f"{len(problems)}", file=sys.stderr)
        self.assertEqual([], problems)

    def round(self, inst, r):
        """One round on an installation: what went wrong, and how many runs
        of each kind waited for the lock."""
        problems = []
        root = inst.root
        names_before, faults = inst.names()
        problems += faults
        files_before = {rel: (root / rel).read_bytes() for rel in TOSSER_FILES}
        mail_before = fi.snapshot(root)
        made = conferences(r)

        adds = all_at_once(root, [("add", name, tag, description)
                                  for name, tag, description in made])
        waited_adds = sum(1 for _, _, err in adds if WAITING in err)
        for (code, out, err), (name, _, _) in zip(adds, made):
            if code != 0:
                problems.append(f"round {r}: add {name} ended with {code}: "
                                f"{out!r} {err!r}")
        if not fi.wait_for_strays(root):
            problems.append(f"round {r}: a program left running after the "
                            "adds")
        names, faults = inst.names()
        problems += [f"round {r} after the adds: {f}" for f in faults]
        if names != sorted(names_before + [name for name, _, _ in made]):
            problems.append(f"round {r}: after the adds the subboards are "
                            f"{names}")
        for rel in TOSSER_FILES:
            now = content(rel, (root / rel).read_bytes())
            wanted = content(rel, files_before[rel]) + self.wanted(r, rel)
            if now != wanted:
                problems.append(f"round {r}: {rel} after the adds holds "
                                f"{sorted((now - wanted).items())} too many "
                                f"and lacks {sorted((wanted - now).items())}")
        for name, _, _ in made:
            if not (root / "c/ECHOMAIL" / name).is_dir():
                problems.append(f"round {r}: no directory for {name}")
        after_adds = fi.snapshot(root)
        requests = sorted(fi.new_requests(mail_before, after_adds))
        if requests != sorted(tag for _, tag, _ in made):
            problems.append(f"round {r}: the adds' requests are {requests}")
        problems += self.audit(root, f"round {r} after the adds")

        # The command line never pauses: the last of eight deletes waits
        # for the seven before it well within the default 30 seconds.
        deletes = all_at_once(root, [("delete", name) for name, _, _ in made])
        waited_deletes = sum(1 for _, _, err in deletes if WAITING in err)
        for (code, out, err), (name, _, _) in zip(deletes, made):
            if code != 0:
                problems.append(f"round {r}: delete {name} ended with {code}:"
                                f" {out!r} {err!r}")
        if not fi.wait_for_strays(root):
            problems.append(f"round {r}: a program left running after the "
                            "deletes")
        names, faults = inst.names()
        problems += [f"round {r} after the deletes: {f}" for f in faults]
        if names != names_before:
            problems.append(f"round {r}: after the deletes the subboards are "
                            f"{names}")
        for rel in TOSSER_FILES:
            if (root / rel).read_bytes() != files_before[rel]:
                problems.append(f"round {r}: {rel} is not as before the "
                                "round after the deletes")
        final = fi.snapshot(root)
        left = [rel for rel in final if rel not in mail_before and
                not fi.is_netmail(rel)]
        if left:
            problems.append(f"round {r}: left after the deletes: {left}")
        requests = sorted(fi.new_requests(after_adds, final))
        if requests != sorted("-" + tag for _, tag, _ in made):
            problems.append(f"round {r}: the deletes' requests are "
                            f"{requests}")
        problems += self.audit(root, f"round {r} after the deletes")
        return {"problems": problems,
                "waited": (waited_adds, waited_deletes)}

    def wanted(self, r, rel):
        """What the round's adds add to a file, as the same adds one after
        the other do."""
        return self._expected[r][rel]

    def audit(self, root, when):
        audit = harness.zylocon(root, "audit", timeout=RUN_TIMEOUT)
        # Adds in the order their runs took the lock may leave the BBS's
        # tree deep, which the audit names with the balance: no fault.
        deep = [line for line in audit.stdout.splitlines()
                if line.endswith(b"; run zylocon balance")]
        findings = [line for line in audit.stdout.splitlines()
                    if line != b"Please wait" and line not in deep]
        if audit.returncode != (1 if deep else 0) or findings:
            return [f"{when}: the audit ended with {audit.returncode}: "
                    f"{findings}"]
        return []


class OneNode(EightAtOnce, unittest.TestCase):
    NODES = 1


class FourNodes(EightAtOnce, unittest.TestCase):
    NODES = 4


# --- the lock held ---------------------------------------------------------

class HeldLock:
    """ZYLOCON.LCK's byte 0 held as another run holds it: an exclusive lock
    of an open file description of its own (F_OFD_SETLK)."""

    def __init__(self, root):
        self.fd = os.open(pathlib.Path(root) / fi.LOCK_FILE,
                          os.O_RDWR | os.O_CREAT, 0o600)
        flock = struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, os.SEEK_SET, 0, 1,
                            0)
        fcntl.fcntl(self.fd, fcntl.F_OFD_SETLK, flock)

    def release(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def read_until(stream, text, timeout):
    """Reads a pipe until `text` came or the time is up; what was read."""
    data = b""
    deadline = time.monotonic() + timeout
    while text not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.05)
        if ready:
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            data += chunk
    return data


class LockHeld(unittest.TestCase):
    ADD = ("add", "new", "fido.new", "New conference")

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-lock-")
        self.addCleanup(self._dir.cleanup)
        self.root = pathlib.Path(self._dir.name)
        Installation(self.root, 1)
        self.before = fi.snapshot(self.root)
        self.lock = HeldLock(self.root)
        self.addCleanup(self.lock.release)

    def test_a_run_that_finds_the_lock_held_waits_and_then_goes_on(self):
        """Guards: a run that finds the installation lock held and changes a
        file before it is free, gives up, or does not say that it waits."""
        proc = harness.start([harness.zylocon_path(), *self.ADD], self.root,
                             env=harness.bbs_variables(self.root))
        try:
            said = read_until(proc.stderr, WAITING, 10)
            self.assertIn(WAITING, said)
            # It waits: nothing is changed while the lock is held.
            time.sleep(0.5)
            self.assertIsNone(proc.poll())
            self.assertEqual(self.before, fi.snapshot(self.root))
            self.lock.release()
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(0, proc.returncode, out + err)
        self.assertIn(b"Conference made....", out)
        self.assertTrue(fi.wait_for_strays(self.root))
        self.assertIn("NEW", subboard_names(self.root)[0])
        self.assertEqual(["FIDO.NEW"],
                         fi.new_requests(self.before, fi.snapshot(self.root)))

    def test_a_run_that_waits_longer_than_its_wait_gives_up_with_75(self):
        """Guards: a run that waits past its --wait, or gives up with another
        code than 75 or with a file changed."""
        for command in [self.ADD, ("delete", "general")]:
            started = time.monotonic()
            run = harness.zylocon(self.root, *command, "--wait", "1",
                                  timeout=RUN_TIMEOUT)
            took = time.monotonic() - started
            self.assertEqual(75, run.returncode, (command, run.stdout))
            self.assertIn(WAITING, run.stderr)
            # It gave up after its second, not at once.
            self.assertGreaterEqual(took, 1.0)
            self.assertEqual(self.before, fi.snapshot(self.root), command)


# --- a BBS record lock held -----------------------------------------------

NODE_WAIT = "Waiting for a node's lock on SUBBOARD.SL2..."


class HeldHeader(HeldLock):
    """SUBBOARD.SL2's 12-byte header held locked as a node of the BBS holds
    it while it changes the file."""

    def __init__(self, root):
        self.fd = os.open(pathlib.Path(root) / fi.SUBBOARDS, os.O_RDWR)
        flock = struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, os.SEEK_SET, 0,
                            12, 0)
        fcntl.fcntl(self.fd, fcntl.F_OFD_SETLK, flock)


class RecordLockHeld(unittest.TestCase):
    """A wait for a node's lock is said a second into it (once found
    silent: an add that waited 7.5 s said nothing)."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-node-")
        self.addCleanup(self._dir.cleanup)
        self.root = pathlib.Path(self._dir.name)
        Installation(self.root, 2)
        self.lock = HeldHeader(self.root)
        self.addCleanup(self.lock.release)

    def test_the_command_line_says_it_waits_once_on_standard_error(self):
        """Guards: a command line that waits for a node's record lock
        without a word, says it more than once, or says it on standard
        output."""
        started = time.monotonic()
        proc = harness.start([harness.zylocon_path(), *LockHeld.ADD],
                             self.root, env=harness.bbs_variables(self.root))
        try:
            said = read_until(proc.stderr, NODE_WAIT.encode(), 15)
            self.assertIn(NODE_WAIT.encode(), said)
            self.assertGreaterEqual(time.monotonic() - started, 1.0)
            # Waits go on being waited, and are not said again.
            time.sleep(2)
            self.lock.release()
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(0, proc.returncode, out + err)
        self.assertIn(b"Conference made....", out)
        self.assertEqual([NODE_WAIT.encode()], (said + err).splitlines())
        self.assertNotIn(NODE_WAIT.encode(), out)

    def test_the_full_screen_program_shows_it_on_the_bottom_row(self):
        """Guards: the full-screen program waiting for a record lock without
        showing it, or showing it elsewhere than on the bottom row."""
        env = harness.bbs_variables(self.root)
        with Terminal(cwd=str(self.root), env=env) as t:
            # The name typed is looked for among the subboards.
            choose(t, "Add a Conference")
            t.wait_until(lambda: t.cursor() == (36, 6), what="the name field")
            row25 = t.row(25)
            t.send("new" + ENTER)
            t.wait_until(lambda: t.row(25).startswith(NODE_WAIT),
                         what="the notice on row 25", timeout=15)
            self.lock.release()
            # The dialogue goes on, and the row is as it was.
            t.wait_until(lambda: t.cursor() == (36, 13),
                         what="the description field", timeout=RUN_TIMEOUT)
            self.assertEqual(row25, t.row(25))
            t.send("New conference" + ENTER)
            t.wait_until(lambda: t.cursor() == (36, 20), what="the tag field")
            t.send("fido.new" + ENTER)
            t.wait_for("Is all the information correct? Y/N")
            t.send("y")
            t.wait_for("Press Enter to continue", timeout=RUN_TIMEOUT)
            self.assertIn("Conference made....", t.text())
            t.send(ENTER)
            wait_for_menu(t)
            t.send(ESC)
            self.assertEqual(0, t.wait_exit(timeout=RUN_TIMEOUT))


# --- two sessions ------------------------------------------------------------

class TwoSessions(unittest.TestCase):
    def test_two_sessions_that_add_at_the_same_moment_both_make_theirs(self):
        """Guards: two full-screen sessions whose adds at the same moment lose
        one of the two conferences or mix their lines."""
        with tempfile.TemporaryDirectory(prefix="zylocon-sessions-") as base:
            root = pathlib.Path(base)
            inst = Installation(root, 1)
            before = fi.snapshot(root)
            env = harness.bbs_variables(root)
            made = [("FIRST", "FIDO.FIRST", "The first session"),
                    ("SECOND", "FIDO.SECOND", "The second session")]
            lock = HeldLock(root)
            self.addCleanup(lock.release)
            with Terminal(cwd=str(root), env=env) as one, \
                    Terminal(cwd=str(root), env=env) as two:
                sessions = [one, two]
                for t, (name, tag, description) in zip(sessions, made):
                    add_in_dialogue(t, name, description, tag)
                # Both wait for the installation, and both are let go at the
                # same moment.
                for t in sessions:
                    t.wait_for(WAITING.decode(), timeout=RUN_TIMEOUT)
                lock.release()
                for t in sessions:
                    t.wait_for("Press Enter to continue", timeout=RUN_TIMEOUT)
                    self.assertIn("Areafix Message made", t.text())
                    t.send(ENTER)
                    wait_for_menu(t)
                    t.send(ESC)
                    self.assertEqual(0, t.wait_exit(timeout=RUN_TIMEOUT))
            self.assertTrue(fi.wait_for_strays(root))
            names, problems = inst.names()
            self.assertEqual([], problems)
            self.assertLessEqual({"FIRST", "SECOND"}, set(names))
            now = fi.snapshot(root)
            self.assertEqual(sorted(tag for _, tag, _ in made),
                             sorted(fi.new_requests(before, now)))
            for rel in TOSSER_FILES:
                added = content(rel, now[rel]) - content(rel, before[rel])
                self.assertEqual(2, sum(added.values()), (rel, added))
                self.assertTrue(all(n == 1 for n in added.values()), added)
            audit = harness.zylocon(root, "audit")
            self.assertEqual((0, b""), (audit.returncode, audit.stdout))


    def test_a_session_finishes_a_run_cut_short_since_it_began_first(self):
        """Guards: a session that replaces the journal of a run cut short since
        it began instead of finishing that run first."""
        # A session waits at the menu while a command-line add is cut short
        # (by a file-size limit, in the middle of its BBS step); the add the
        # session then makes finishes that one first instead of replacing
        # its journal.
        with tempfile.TemporaryDirectory(prefix="zylocon-sessions-") as base:
            root = pathlib.Path(base)
            inst = Installation(root, 1)
            before = fi.snapshot(root)
            with Terminal(cwd=str(root), env=harness.bbs_variables(root)) as t:
                wait_for_menu(t)
                cut = harness.zylocon(root, "add", "new", "fido.new",
                                      "New conference", fsize=2000)
                self.assertEqual(101, cut.returncode, cut.stdout)
                self.assertTrue((root / fi.JOURNAL).exists())
                add_in_dialogue(t, "other", "Other conference", "fido.other")
                t.wait_for("Press Enter to continue", timeout=RUN_TIMEOUT)
                self.assertIn("ZYLOCON finished the add of NEW that a run "
                              "cut short.", t.text())
                self.assertIn("Conference made....", t.text())
                t.send(ENTER)
                wait_for_menu(t)
                t.send(ESC)
                self.assertEqual(0, t.wait_exit(timeout=RUN_TIMEOUT))
            self.assertTrue(fi.wait_for_strays(root))
            self.assertFalse((root / fi.JOURNAL).exists())
            names, problems = inst.names()
            self.assertEqual([], problems)
            self.assertLessEqual({"NEW", "OTHER"}, set(names))
            now = fi.snapshot(root)
            self.assertEqual(["FIDO.NEW", "FIDO.OTHER"],
                             sorted(fi.new_requests(before, now)))
            audit = harness.zylocon(root, "audit")
            self.assertEqual((0, b""), (audit.returncode, audit.stdout))


if __name__ == "__main__":
    unittest.main(verbosity=2)
