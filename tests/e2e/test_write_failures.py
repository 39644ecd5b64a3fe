"""Writes that fail: adding a conference, deleting one and saving the
settings with a file-size limit (RLIMIT_FSIZE) at every point of their
writes (and on a small file system that is full, in
test_full_file_system.py, which judges its runs as this file does).

Every such run must end with its error report and exit code (the run-time
I/O error for a text file or the journal, the BBS's WRITE error and code 2
for a BBS file), and no temporary file of a rewrite stays behind. Its last
line names the file and what happened to it: "disk full" on the full file
system, "file too large" under the limit.

A save leaves the settings file byte for byte as it was or as the save
writes it. An add or a delete is judged whole: a failure before its
journal is written leaves every file as it was; a failure after that leaves
the journal, and the report says that the next run finishes the operation.
The next run, with the room back, does: every file stands as after the
whole operation, with exactly one AreaFix request.

The default run puts three limits into each write; the full run, by hand,
puts a limit every 1/16 of each write and every 512 bytes up to past the
size of the add's journal:

    python3 tests/e2e/test_write_failures.py --full
"""

import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

import fault_injection as fi
import harness
from harness import zylocon_path
from terminal import (BANNER, ESC, Terminal, open_main_editor_save,
                      open_netmail_editor_save, wait_for_menu)

FULL = "--full" in sys.argv
if FULL:
    sys.argv.remove("--full")

ADD = ("add", "new", "fido.new", "New conference")
DELETE = ("delete", "general")
TITLES = {"add": "add of NEW", "delete": "delete of GENERAL"}
NEW_BASE = [f"c/SLBBS/SIGS/NEW.{ext}" for ext in ("HDR", "MSG", "MBR")]
GENERAL_FILES = [f"c/SLBBS/SIGS/GENERAL.{ext}" for ext in ("HDR", "MSG", "MBR")
                 ] + ["c/ECHOMAIL/GENERAL/1.MSG"]
RUN_TIMEOUT = 30

REPORT = re.compile(rb"^Run-time error (\d+), [^:\r\n]*: (.*)$", re.M)
BBS_REPORT = re.compile(rb"^WRITE Error (\d+) on file (.*)$", re.M)

# Hand-made lines that pad the tosser files and the ledger to a size, so that
# a file-size limit can fall inside each of their writes; they go in front
# of the conferences' lines (after the first line of SLIMPORT.BAT and
# AREAS.BBS). The tosser files' lines are of forms that the cleanup and the
# audit pass over.
PADDING = {
    "c/FD/SLEXPORT.BAT": (0, lambda i: f"REM export of hand-made {i:05d}"),
    "c/FD/SLIMPORT.BAT": (1, lambda i: f"REM import of hand-made {i:05d}"),
    "c/ECHOMAIL/SQUISH/AREAS.BBS":
        (1, lambda i: f"D:\\HANDMADE\\A{i:05d} HAND.ECHO.{i:05d} 1:2320/100"),
    "tags.dat": (0, lambda i: f"H{i:05d} HAND.ECHO.{i:05d}"),
}


def pad(root, sizes):
    """Pads files to exactly their sizes; the last padding line takes the
    rest as trailing blanks. SLIMPORT.BAT is padded three lines at a
    time, the size of a conference's group."""
    for rel, size in sizes.items():
        path = pathlib.Path(root) / rel
        data = path.read_bytes()
        keep, line = PADDING[rel]
        lines = data.split(b"\r\n")[:-1]
        head, tail = lines[:keep], lines[keep:]
        step = 3 if rel.endswith("SLIMPORT.BAT") else 1
        padding = []
        i = 0
        while True:
            more = [line(i + j + 1).encode() for j in range(step)]
            if len(data) + sum(len(l) + 2 for l in padding + more) > size:
                break
            padding += more
            i += step
        padding[-1] += b" " * (size - len(data) -
                                sum(len(l) + 2 for l in padding))
        path.write_bytes(b"".join(l + b"\r\n"
                                  for l in head + padding + tail))
        assert path.stat().st_size == size, (rel, path.stat().st_size)


def make_fixture(root, sizes):
    """A demo installation with three conferences and mail left in the
    directory of GENERAL, padded."""
    harness.make_demo(root)
    harness.add_conferences(root)
    pad(root, sizes)
    (pathlib.Path(root) / "c/ECHOMAIL/GENERAL/1.MSG").write_bytes(
        b"\0" * 190 + b"left by the tosser\r\0")


def rel_of(dos_name):
    """The installation's path of a file the program named."""
    base = dos_name.decode("cp437").replace("\\", "/").rsplit("/", 1)[-1]
    for rel in fi.TEXT_FILES + sorted(fi.IN_PLACE) + NEW_BASE:
        if rel.rsplit("/", 1)[-1].lower() == base.lower():
            return rel
    return dos_name.decode("cp437")


def short(data, limit=300):
    text = repr(data)
    return text if len(text) <= limit else text[:limit] + "..."


def said_last(output, cause):
    """What is wrong with the last line of a run that ended with a report:
    it names the file of the first report and the cause; None when it
    does."""
    found = [m for m in (REPORT.search(output), BBS_REPORT.search(output))
             if m is not None]
    match = min(found, key=lambda m: m.start()) if found else None
    lines = [line.rstrip() for line in output.splitlines() if line.strip()]
    if match is None or not lines:
        return None
    expected = match.group(2).strip() + b" could not be written: " + \
        cause.encode() + b"."
    if lines[-1] != expected:
        return f"the last line is {lines[-1]!r}, not {expected!r}"
    return None


def judge(before, after, root, code, output, in_place=fi.IN_PLACE,
          whole_audit=None, cause=None):
    """What a run under failing writes did, and what is wrong with it: the
    outcome ("done", or the file whose write failed) and the problems."""
    now = fi.snapshot(root)
    compared = fi.Comparison(before, after, now, in_place)
    problems = list(compared.problems)
    # PELMOX meeting the full disk ends quietly and removes what it could
    # write of its message: a message cut short is a problem like any other.
    if compared.leftovers:
        problems.append(f"temporary files left: {compared.leftovers}")
    report = REPORT.search(output)
    bbs = BBS_REPORT.search(output)
    if code == 0:
        outcome = "done"
        wrong = fi.text_files_old_or_new(after, after, now)
        if wrong:
            problems.append(f"reported done, but {wrong} are not finished")
    elif report and int(report.group(1)) == code:
        outcome = rel_of(report.group(2).strip())
        if now.get(outcome) != before.get(outcome):
            problems.append(f"{outcome}, whose write failed, was changed")
    elif bbs and code == 2 and b"I/O Error Code = " in output:
        outcome = "BBS " + rel_of(bbs.group(2).strip())
    else:
        outcome = f"exit {code}"
        problems.append(f"ended with {code} without its report: "
                        f"{short(output)}")
    if code != 0 and cause is not None and said_last(output, cause):
        problems.append(said_last(output, cause))
    # The BBS still loads, with the disk no longer full.
    try:
        audit = harness.zylocon(root, "audit", timeout=RUN_TIMEOUT)
        if not (audit.returncode in (0, 1) or (audit.returncode == 2 and
                                               b" Error " in audit.stdout)):
            problems.append(f"audit afterwards ended with {audit.returncode}")
        if code == 0 and whole_audit is not None and \
                audit.stdout != whole_audit:
            problems.append(f"audit after a whole run: {short(audit.stdout)}")
    except subprocess.TimeoutExpired:
        problems.append("audit afterwards hangs")
    return outcome, problems


def rest_kept(kind):
    """What an add or a delete that ends in the middle says."""
    return (f"The rest of the {TITLES[kind]} is kept in ZYLOCON.JNL; the "
            "next run of ZYLOCON finishes it.").encode()


# What an operation says when PELMOX made no message for its request.
NOT_SENT = b"No AreaFix message was made: "


def judge_operation(fixtures, kind, root, code, output, finish="recover",
                    fsize=None, cause="file too large"):
    """What an add or a delete under failing writes did, and what is wrong
    with it: the outcome ("done", the file whose write failed) and the
    problems. A run that failed is followed by a recover under the same
    file-size limit `fsize`, when there is one, which may fail as well, and
    then by `finish` (a command run with the room back), which must finish
    what the journal holds. The last line of a run that failed names the
    file and the `cause`."""
    before, after = fixtures.before[kind], fixtures.after[kind]
    fi.wait_for_strays(root)
    now = fi.snapshot(root)
    whole = fi.WholeState(before, after, now)
    journal = fi.JOURNAL in now
    problems = []
    if whole.leftovers:
        problems.append(f"temporary files left: {whole.leftovers}")
    report = REPORT.search(output)
    bbs = BBS_REPORT.search(output)
    if code == 0 and NOT_SENT in output:
        # The disk took all but PELMOX's message: the operation is done and
        # its request, said and logged as not sent, waits for --resend.
        outcome = "done, its request not sent"
        if (journal or whole.requests != [] or
                [d for d in whole.differences["after"]
                 if not d.startswith("netmail ")] or
                [p for p in whole.problems
                 if not p.startswith("neither as before")]):
            problems.append(f"reported done without its request, but the "
                            f"state is {whole.state}"
                            f"{' with the journal' if journal else ''}: "
                            f"{whole.problems}")
        return outcome, problems
    if code == 0:
        outcome = "done"
        if journal or whole.state != "after":
            problems.append(f"reported done, but the state is {whole.state}"
                            f"{' with the journal' if journal else ''}: "
                            f"{whole.problems}")
        return outcome, problems
    if report and int(report.group(1)) == code:
        outcome = rel_of(report.group(2).strip())
    elif bbs and code == 2 and b"I/O Error Code = " in output:
        outcome = "BBS " + rel_of(bbs.group(2).strip())
    else:
        outcome = f"exit {code}"
        problems.append(f"ended with {code} without its report: "
                        f"{short(output)}")
    # PELMOX's message is written by PELMOX, whose own lines tell why it
    # made none; the others are the run's own files.
    if outcome != "C:\\FD\\NETMAIL" and said_last(output, cause):
        problems.append(said_last(output, cause))
    # After the run-time error's line; the BBS's report has its code line
    # after it, from the report's end of the program.
    said_rest = rest_kept(kind) in output.splitlines()
    if journal and not said_rest:
        problems.append(f"the journal is left, but the report does not say "
                        f"the next run finishes it: {short(output[-300:])}")
    if not journal:
        # Nothing was begun: the journal itself could not be written.
        if said_rest:
            problems.append("no journal, yet the report says one is kept")
        if whole.state != "before":
            problems.append(f"no journal, and the state is {whole.state}: "
                            f"{whole.problems}")
        outcome += " (before the journal)"
    if journal and fsize is not None:
        # A recover that meets the same limit ends the same way, or gets
        # past it; either way what it leaves is for the next run.
        retry = harness.zylocon(root, "recover", fsize=fsize, timeout=RUN_TIMEOUT)
        fi.wait_for_strays(root)
        if retry.returncode != 0 and (
                rest_kept(kind) not in retry.stdout.splitlines() or
                fi.JOURNAL not in fi.snapshot(root) or
                said_last(retry.stdout, cause)):
            problems.append(f"a recover under the limit ended with "
                            f"{retry.returncode}: {short(retry.stdout)}")
    # The next run, with the room back, finishes the operation.
    now_before_finish = fi.snapshot(root)
    try:
        run = harness.zylocon(root, finish, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return outcome, problems + [f"{finish} afterwards hangs"]
    fi.wait_for_strays(root)
    finished = (f"ZYLOCON finished the {TITLES[kind]} that a run cut "
                "short.").encode()
    # The audit of the padded installations reports the hand-made lines.
    if run.returncode not in ((0, 1) if finish == "audit" else (0,)):
        problems.append(f"{finish} afterwards ended with {run.returncode}: "
                        f"{short(run.stdout)}")
    elif journal and fi.JOURNAL in now_before_finish and \
            finished not in run.stdout.splitlines():
        problems.append(f"{finish} afterwards said {short(run.stdout)}")
    final = fi.snapshot(root)
    whole = fi.WholeState(before, after, final)
    expected = "after" if journal else "before"
    if fi.JOURNAL in final or whole.state != expected or whole.problems:
        problems.append(f"after {finish}: {whole.state} (not {expected}), "
                        f"{whole.problems}")
    audit = harness.zylocon(root, "audit", timeout=RUN_TIMEOUT)
    if audit.stdout != fixtures.audit[kind, expected]:
        problems.append(f"audit afterwards: {short(audit.stdout)}")
    return outcome, problems


SUBSCRIBE = ("subscribe", "fido.s0", "fido.s1", "fido.s2", "--list",
             "echoes.na")


def judge_subscription(root, code, output):
    """What a subscription under failing writes said, and what is wrong
    with it: its last line names the file and the cause, a journal left is
    said to be kept, and the next run (the audit) finishes it."""
    fi.wait_for_strays(root)
    problems = []
    report = REPORT.search(output) or BBS_REPORT.search(output)
    if code == 0:
        outcome = "done"
    elif report:
        outcome = rel_of(report.group(2).strip())
    else:
        return f"exit {code}", [f"ended with {code} without its report: "
                                f"{short(output)}"]
    if outcome != "C:\\FD\\NETMAIL" and said_last(output, "disk full"):
        problems.append(said_last(output, "disk full"))
    kept = (b"The rest of the subscription to 3 echoes is kept in "
            b"ZYLOCON.JNL; the next run of ZYLOCON finishes it.")
    if (pathlib.Path(root) / fi.JOURNAL).exists() and \
            kept not in output.splitlines():
        problems.append(f"the journal is left, but the report does not say "
                        f"the next run finishes it: {short(output[-300:])}")
    audit = harness.zylocon(root, "audit", timeout=RUN_TIMEOUT)
    if audit.returncode not in (0, 1) or \
            (pathlib.Path(root) / fi.JOURNAL).exists():
        problems.append(f"the audit afterwards ended with {audit.returncode}:"
                        f" {short(audit.stdout)}")
    return outcome, problems


def limits_for(before, after, writes_whole):
    """File-size limits that fall before, inside and at the end of the
    writes of every text file the operation changes: for an append the old
    length, the middle of the new line and one byte short of it; for a file
    written whole, its middle and one byte short. Then a few small ones
    that fall inside the journal's plan (about 1.3 KB), inside its records
    and past them, and one that lets everything through. The full run takes
    a limit every 512 bytes up to past the largest journal (the add's, about
    64 KB)."""
    limits = {0, 300, 1000, 1500, 2000, 3000, 5000, 10000, 16000}
    if FULL:
        limits |= set(range(0, 70000, 512))
    for rel in fi.TEXT_FILES:
        old, new = before.get(rel, b""), after.get(rel, b"")
        if old == new:
            continue
        start = 0 if writes_whole else len(old)
        limits |= {start, (start + len(new)) // 2, len(new) - 1}
        if FULL:
            limits |= {start + (len(new) - start) * i // 16 for i in range(16)}
    limits.add(max(len(b) for b in after.values()
                   if b != fi.DIRECTORY) + 4096)
    return sorted(limits)


def run_pool(function, items):
    """function(item) for every item, eight at a time."""
    return harness.in_parallel(function, items, 8)


class Fixtures:
    """The installations the operations run on, made once. The journal is
    among the files written, and a file-size limit holds for it too: it
    takes the plan first (about 1.3 KB), then the images of every write of
    the BBS step (for an add about 64 KB, with those of the new message base
    files). So for the add the ledger, written before the BBS step, is
    padded to a few KB and the tosser files, written after it, past the
    journal's size then; for the delete, the files it rewrites are padded
    past the journal's size, each one larger than the one written before
    it."""

    # Each of them ends 8 bytes short of a whole page, so that on a full
    # tmpfs an added line needs a new page.
    ADD_SIZES = {"tags.dat": 4088, "c/FD/SLEXPORT.BAT": 69624,
                 "c/ECHOMAIL/SQUISH/AREAS.BBS": 73720,
                 "c/FD/SLIMPORT.BAT": 77816}
    DELETE_SIZES = {"c/FD/SLEXPORT.BAT": 10000, "c/FD/SLIMPORT.BAT": 12000,
                    "tags.dat": 14000, "c/ECHOMAIL/SQUISH/AREAS.BBS": 16000}

    def __init__(self, base):
        self.base = pathlib.Path(base)
        self.templates = {}
        self.before = {}
        self.after = {}
        self.audit = {}
        self.templates["settings"] = self.base / "template-settings"
        harness.make_demo(self.templates["settings"])
        self.before["settings"] = fi.snapshot(self.templates["settings"])
        run_pool(lambda make: make(), [
            lambda: self.command("add", self.ADD_SIZES, ADD),
            lambda: self.command("delete", self.DELETE_SIZES, DELETE),
        ] + [lambda name=name: self.save(name) for name in SETTINGS])

    def command(self, kind, sizes, arguments):
        template = self.base / f"template-{kind}"
        make_fixture(template, sizes)
        self.templates[kind] = template
        self.before[kind] = fi.snapshot(template)
        self.audit[kind, "before"] = harness.zylocon(template, "audit").stdout
        reference = self.base / f"reference-{kind}"
        harness.copy_demo(template, reference)
        run = harness.zylocon(reference, *arguments)
        assert run.returncode == 0, run.stdout
        assert fi.wait_for_strays(reference)
        self.after[kind] = fi.snapshot(reference)
        self.audit[kind, "after"] = harness.zylocon(reference, "audit").stdout

    def save(self, name):
        reference = self.base / f"reference-{name}"
        env = harness.copy_demo(self.templates["settings"], reference)
        with Terminal(cwd=str(reference), env=env) as t:
            SETTINGS[name](t)
            t.send("y")
            wait_for_menu(t)
            t.send(ESC)
            t.wait_exit()
        self.after[name] = fi.snapshot(reference)


SETTINGS = {"zylocon.cfg": open_main_editor_save,
            "pelmox.cfg": open_netmail_editor_save}


def run_command(fixtures, kind, arguments, root, fsize=None):
    """The add or the delete in root, judged."""
    try:
        run = harness.zylocon(root, *arguments, fsize=fsize, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return "hangs", ["the run hangs"]
    code = run.returncode
    if code < 0:
        return f"killed by signal {-code}", [
            f"killed by signal {-code}: {short(run.stdout)}"]
    return judge_operation(fixtures, kind, root, code, run.stdout,
                           fsize=fsize)


def run_save(fixtures, name, root, argv=None, cause="file too large"):
    """A save of a settings editor in root, judged: run under argv (the
    program under a limit) or as it is."""
    env = harness.bbs_variables(root)
    with Terminal(argv, cwd=str(root), env=env) as t:
        SETTINGS[name](t)
        t.send("y")
        code = t.wait_exit(timeout=RUN_TIMEOUT) if not _reaches_menu(t) \
            else 0
        output = "\n".join(line.rstrip() for line in t.screen.display)
    if code < 0:
        return f"killed by signal {-code}", [f"killed by signal {-code}"]
    return judge(fixtures.before["settings"], fixtures.after[name], root,
                 code, output.encode("cp437", "replace"), cause=cause)


def menu_shown(t):
    return BANNER in t.row(3) and t.cursor() == (25, 7)


def _reaches_menu(t):
    """Whether the save went through and the menu came back (then the
    program is ended with ESC); False when it ended instead."""
    try:
        t.wait_until(lambda: t.ended or menu_shown(t), what="the end",
                     timeout=RUN_TIMEOUT)
    except AssertionError:
        return False
    if t.ended:
        return False
    t.send(ESC)
    t.wait_exit(timeout=RUN_TIMEOUT)
    return True


class WritesFailing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-full-")
        cls.base = pathlib.Path(cls._dir.name)
        cls.fixtures = Fixtures(cls.base / "fixtures")

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def sweep(self, kind, arguments, writes_whole):
        limits = limits_for(self.fixtures.before[kind],
                            self.fixtures.after[kind], writes_whole)

        def one(limit):
            root = self.base / f"{kind}-{limit}"
            harness.copy_demo(self.fixtures.templates[kind], root)
            return limit, *run_command(self.fixtures, kind, arguments, root,
                                       fsize=limit)
        outcomes = {}
        problems = []
        for limit, outcome, wrong in run_pool(one, limits):
            outcomes.setdefault(outcome, []).append(limit)
            problems += [f"limit {limit}: {p}" for p in wrong]
        print(f"\n{kind} under file-size limits: " + "; ".join(
            f"{o} at {ls}" for o, ls in sorted(outcomes.items())),
            file=sys.stderr)
        self.assertEqual([], problems)
        return outcomes

    # Each write had its turn to fail: the journal's plan, the journal's
    # records (the images of the BBS's writes are far larger than the BBS
    # files themselves, so a limit meets them first), the ledger and each
    # tosser file.
    EVERY_WRITE = {"ZYLOCON.JNL (before the journal)", "ZYLOCON.JNL",
                   "tags.dat", "c/FD/SLEXPORT.BAT",
                   "c/ECHOMAIL/SQUISH/AREAS.BBS", "c/FD/SLIMPORT.BAT", "done"}

    def test_an_add_whose_writes_fail(self):
        """Guards: a write of the add (its journal, the ledger, a tosser file)
        that, failing, ends without its report, leaves a temporary file, or
        leaves what the next run cannot finish."""
        outcomes = self.sweep("add", ADD, writes_whole=False)
        self.assertLessEqual(self.EVERY_WRITE, set(outcomes))

    def test_a_delete_whose_writes_fail(self):
        """Guards: a write of the delete that, failing, ends without its
        report, leaves a temporary file, or leaves what the next run cannot
        finish."""
        outcomes = self.sweep("delete", DELETE, writes_whole=True)
        self.assertLessEqual(self.EVERY_WRITE, set(outcomes))

    def test_a_save_whose_writes_fail(self):
        """Guards: a save whose failing write leaves the settings file cut
        short, or is not the write the report names."""
        cases = []
        for name in SETTINGS:
            size = len(self.fixtures.after[name][name])
            cases += [(name, limit) for limit in (0, size // 2, size - 1)]

        def one(case):
            name, limit = case
            root = self.base / f"save-{name}-{limit}"
            harness.copy_demo(self.fixtures.templates["settings"], root)
            argv = fi.limited_argv(limit, [zylocon_path()])
            return case, *run_save(self.fixtures, name, root, argv)
        problems = []
        for (name, limit), outcome, wrong in run_pool(one, cases):
            if outcome != name:
                wrong = wrong + [f"the failure was {outcome}"]
            problems += [f"{name} at limit {limit}: {p}" for p in wrong]
        self.assertEqual([], problems)


if __name__ == "__main__":
    unittest.main(verbosity=2)
