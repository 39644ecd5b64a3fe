"""Hostile conference names and echo tags, typed into the Add and Delete
dialogues on a pseudo-terminal and given on the command line.

Each is either refused with the rule the program states, or taken literally:
the add writes exactly its lines and makes exactly its directory, message
base files and AreaFix request, and the delete takes all of it back. Around
every operation the whole sandbox (the demo installation and the directory
TMPDIR names) is compared before and after, and every new, changed or
removed path must be one the operation is meant to touch. A program PWN on
the PATH leaves a mark should a shell ever run one of the injected commands,
and under strace (in test_hostile_no_shell.py, with this file's cases and
sandbox) the only program started besides ZYLOCON itself is PELMOX, once per
add and once per delete.

    python3 test_hostile_input.py [Dialogue | CommandLine]
"""

import hashlib
import os
import pathlib
import re
import tempfile
import unittest

import harness
from harness import Bbs, errors_in_parallel as in_parallel, zylocon_path
from terminal import ENTER, ESC, choose, wait_for_menu

REFUSED = None

# What the program says when it refuses a name or a tag.
NAME_RULE = ("A conference name is up to 8 of A-Z, 0-9 and "
             "! # $ & ' ( ) - @ ^ _ ` { } ~")
TAG_RULE = ("An echo tag is up to 40 printable ASCII characters without "
            "spaces and")
NOT_DELETED = "Invalid subboard. could not delete."

# Conference names: (what it is, the text typed or given, what the dialogue
# makes of it, what the command line makes of it). REFUSED: refused with the
# rule, nothing changes. The dialogue's field holds 8 characters.
NAMES = [
    ("dot dot", "..", REFUSED, REFUSED),
    ("climbing with /", "../pwn", REFUSED, REFUSED),
    ("climbing with \\", "..\\pwn", REFUSED, REFUSED),
    ("absolute path", "/etc", REFUSED, REFUSED),
    ("drive", "c:pwn", REFUSED, REFUSED),
    ("wild cards", "*.*", REFUSED, REFUSED),
    ("question mark", "a?", REFUSED, REFUSED),
    ("double quote", 'a"b', REFUSED, REFUSED),
    ("redirections", "a<b>c", REFUSED, REFUSED),
    ("pipe", "a|pwn", REFUSED, REFUSED),
    ("semicolon", "a;pwn", REFUSED, REFUSED),
    ("space", "a pwn", REFUSED, REFUSED),
    ("leading space", " ab", REFUSED, REFUSED),
    ("control character", "a\x01b", REFUSED, REFUSED),
    ("tab", "a\tb", REFUSED, REFUSED),
    ("DOS end of file", "a\x1ab", REFUSED, REFUSED),
    ("three dots", "...", REFUSED, REFUSED),
    ("batch variable", "%path%", REFUSED, REFUSED),
    ("SLMAIL switch", "-n", REFUSED, REFUSED),
    ("DOS device", "nul", REFUSED, REFUSED),
    # Typed as UTF-8, taken as code page 437 (82h): no host file is named
    # with that byte.
    ("letter outside ASCII", "caf\u00e9", REFUSED, REFUSED),
    ("ampersand", "a&pwn", "A&PWN", "A&PWN"),
    ("command substitution", "$(pwn)", "$(PWN)", "$(PWN)"),
    ("backticks", "`pwn`", "`PWN`", "`PWN`"),
    ("longer than the field", "longname/../../etc", "LONGNAME", REFUSED),
]

# Echo tags, likewise; the field holds 40 characters. A tag is no path: it
# only stands in AREAS.BBS, the ledger and the AreaFix request.
LONG_TAG = "a" * 36 + "$(pwn)" + "b" * 18
TAGS = [
    ("climbing", "../../etc/passwd", "../../ETC/PASSWD", "../../ETC/PASSWD"),
    ("drive and backslashes", "c:\\..\\autoexec.bat", "C:\\..\\AUTOEXEC.BAT",
     "C:\\..\\AUTOEXEC.BAT"),
    ("wild card, a word of the BBS's name line", "*", "*", "*"),
    ("quotes, redirections and ?", '"<pwn>|?"', '"<PWN>|?"', '"<PWN>|?"'),
    ("semicolon and ampersand", "a;pwn&pwn", "A;PWN&PWN", "A;PWN&PWN"),
    ("command substitution", "fido.$(pwn)", "FIDO.$(PWN)", "FIDO.$(PWN)"),
    ("backticks", "`pwn`", "`PWN`", "`PWN`"),
    ("space", "fido pwn", REFUSED, REFUSED),
    ("control character", "fido\x01", REFUSED, REFUSED),
    ("tab", "fido\tx", REFUSED, REFUSED),
    ("DOS end of file", "fido\x1a", REFUSED, REFUSED),
    ("drop request", "-fido.general", REFUSED, REFUSED),
    ("AreaFix command", "%list", REFUSED, REFUSED),
    ("letter outside ASCII", "fido.caf\u00e9", REFUSED, REFUSED),
    ("longer than the field", LONG_TAG, LONG_TAG[:40].upper(), REFUSED),
]

# Taken literally into the subboard; its first letter is no letter.
DESCRIPTION = "$(pwn) `pwn` ; & | > x"

EXPORT = "c/FD/SLEXPORT.BAT"
IMPORT = "c/FD/SLIMPORT.BAT"
AREAS = "c/ECHOMAIL/SQUISH/AREAS.BBS"
LEDGER = "tags.dat"
TEXT_FILES = [LEDGER, EXPORT, IMPORT, AREAS]
# What else an add or a delete may change: the BBS's subboard directory and
# its name index.
BBS_FILES = ["c/SLBBS/DATA/SUBBOARD.SL2", "c/SLBBS/DATA/SUBBOARD.SQX"]
NETMAIL = "c/FD/NETMAIL/"


def add_cases(front):
    """The adds of the tables' rows for the dialogue ("dialogue") or the
    command line ("cli"), each hostile name with a tag of no harm and each
    hostile tag with such a name: (what, name typed, tag typed, name made,
    tag made), the last two REFUSED when the add is refused."""
    column = 2 if front == "dialogue" else 3
    cases = []
    for i, row in enumerate(NAMES):
        cases.append((f"name: {row[0]}", row[1], f"fido.n{i}",
                      row[column], f"FIDO.N{i}"))
    for i, row in enumerate(TAGS):
        cases.append((f"tag: {row[0]}", f"tag{i}", row[1],
                      f"TAG{i}" if row[column] is not REFUSED else REFUSED,
                      row[column]))
    return cases


class Sandbox:
    """A demo installation in bbs/, TMPDIR in tmp/ and the program PWN in
    bin/ (first on the PATH), all in one fresh directory."""

    # What would run the DOS commands, were the program to ask for it.
    COMSPEC = "/bin/sh"

    def __init__(self, traced=False):
        self.system_temp = set(os.listdir(tempfile.gettempdir()))
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-hostile-")
        # The test's own logs lie beside the sandbox, not in it.
        self.logs = pathlib.Path(self._dir.name, "logs")
        self.logs.mkdir()
        self.root = pathlib.Path(self._dir.name, "sandbox")
        self.root.mkdir()
        self.bbs = self.root / "bbs"
        for d in (self.bbs, self.root / "tmp", self.root / "bin"):
            d.mkdir()
        pwn = self.root / "bin" / "PWN"
        pwn.write_text(f"#!/bin/sh\n: > '{self.root}/PWNED'\n")
        pwn.chmod(0o755)
        self._bbs = Bbs(self.bbs)
        self.env = dict(self._bbs.variables, TMPDIR=str(self.root / "tmp"),
                        PATH=f"{self.root / 'bin'}:{os.environ['PATH']}",
                        COMSPEC=self.COMSPEC)
        if traced:
            self.env = harness.traced(self.env)

    def close(self):
        self._dir.cleanup()

    def snapshot(self):
        """Every path under the sandbox, relative to bbs/ (../ for the rest),
        with its kind and content."""
        paths = {}
        for directory, dirs, files in os.walk(self.root):
            for name in dirs + files:
                path = pathlib.Path(directory, name)
                key = os.path.relpath(path, self.bbs)
                if key == "ZYLOCON.LCK":  # the installation lock, kept
                    continue
                if path.is_symlink():
                    paths[key] = ("link", os.readlink(path))
                elif path.is_dir():
                    paths[key] = ("dir",)
                else:
                    data = path.read_bytes()
                    paths[key] = ("file", data if len(data) < 65536
                                  else hashlib.sha256(data).digest())
        return paths

    def zylocon(self, *arguments):
        return harness.zylocon(self.bbs, *arguments, env=self.env)

    def terminal(self, argv=None):
        return self._bbs.terminal(argv, env=self.env)


REQUEST_LOG = "PELMOX.LOG"


def changes(before, after):
    made = set(after) - set(before)
    gone = set(before) - set(after)
    changed = {p for p in set(before) & set(after) if before[p] != after[p]}
    return made, gone, changed


def check_logged(before, after, request, what, lines=1):
    """PELMOX logged each request as it went out, in a line of its own at
    the log's end, `request` last; the log is none of the add's or the
    delete's own files."""
    was = before.get(REQUEST_LOG, ("file", b""))[1]
    log = after[REQUEST_LOG][1]
    assert log.startswith(was) and log.endswith(b"\r\n"), (what, log)
    line = log[len(was):]
    assert line.count(b"\r\n") == lines, (what, line)
    assert line.endswith(b" " + request.encode("cp437") + b"\r\n"), (
        what, line)
    for files in (before, after):
        files.pop(REQUEST_LOG, None)


def crlf(*lines):
    return b"".join(line.encode("cp437") + b"\r\n" for line in lines)


def check_unchanged(before, after, what):
    made, gone, changed = changes(before, after)
    assert (made, gone, changed) == (set(), set(), set()), (
        f"{what}: made {sorted(made)}, removed {sorted(gone)}, "
        f"changed {sorted(changed)}")


def check_add(before, after, name, tag):
    """After the add of NAME with TAG: its directory, message base files and
    one request made, its lines appended, and nothing else."""
    before, after = dict(before), dict(after)
    check_logged(before, after, tag, f"add of {name!r}")
    made, gone, changed = changes(before, after)
    requests = {p for p in made if p.startswith(NETMAIL)}
    expected = {f"c/ECHOMAIL/{name}", f"c/SLBBS/SIGS/{name}.HDR",
                f"c/SLBBS/SIGS/{name}.MSG", f"c/SLBBS/SIGS/{name}.MBR"}
    assert made - requests == expected and len(requests) == 1, (
        f"add of {name!r} {tag!r} made {sorted(made)}")
    assert not gone, f"add of {name!r} removed {sorted(gone)}"
    assert changed <= set(TEXT_FILES + BBS_FILES), (
        f"add of {name!r} changed {sorted(changed)}")
    assert after[f"c/ECHOMAIL/{name}"] == ("dir",)
    lines = {
        LEDGER: crlf(f"{name} {tag}"),
        EXPORT: crlf(f"SLMAIL EXPORT {name} -N -GC:\\ECHOMAIL\\{name}"),
        IMPORT: crlf(f"CD\\ECHOMAIL\\{name}",
                     f"IF EXIST 1.MSG SLMAIL IMPORT {name} -N -K -PC:\\SLBBS",
                     "IF EXIST 1.MSG DEL *.MSG"),
        AREAS: crlf(f"C:\\ECHOMAIL\\{name} {tag} 1:2320/100"),
    }
    for path, appended in lines.items():
        assert after[path][1] == before[path][1] + appended, (
            f"add of {name!r} {tag!r}: {path} is {after[path][1]!r}")
    hdr = after[f"c/SLBBS/SIGS/{name}.HDR"][1]
    assert len(hdr) > 19 + len(DESCRIPTION)
    assert hdr[18:19 + len(DESCRIPTION)] == (
        bytes([len(DESCRIPTION)]) + DESCRIPTION.encode()), hdr[18:60]
    request = after[requests.pop()][1]
    assert b"\r" + tag.encode("cp437") + b"\r---\r" in request, request


def check_delete(before_add, after, name, tag):
    """After the add and the delete of NAME: everything as before the add
    but the two requests, the second one the drop."""
    before_add, after = dict(before_add), dict(after)
    check_logged(before_add, after, "-" + tag, f"delete of {name!r}", 2)
    made, gone, changed = changes(before_add, after)
    requests = sorted((p for p in made if p.startswith(NETMAIL)),
                      key=lambda p: int(pathlib.Path(p).stem))
    assert made == set(requests) and len(requests) == 2, (
        f"add and delete of {name!r} {tag!r} left {sorted(made)}")
    assert not gone, f"delete of {name!r} removed {sorted(gone)}"
    assert changed <= set(BBS_FILES), (
        f"add and delete of {name!r} {tag!r} changed {sorted(changed)}")
    request = after[requests[1]][1]
    assert b"\r-" + tag.encode("cp437") + b"\r---\r" in request, request


# Every path component of the hostile texts, as typed and upper-cased (of
# three characters or more: shorter names are too common a scratch name).
HOSTILE_COMPONENTS = {
    part for row in NAMES + TAGS for text in (row[1], row[1].upper())
    for part in re.split(r"[/\\\s]+", text) if len(part) >= 3} | {"PWNED"}


def check_outside(sandbox):
    """No mark of PWN, and nothing named after a hostile text in the
    system's temporary directory, which other programs share."""
    assert not (sandbox.root / "PWNED").exists(), "a shell ran PWN"
    new = set(os.listdir(tempfile.gettempdir())) - sandbox.system_temp
    assert not new & HOSTILE_COMPONENTS, (
        f"made in {tempfile.gettempdir()}: {sorted(new & HOSTILE_COMPONENTS)}")


def whole_screen(t):
    """The screen as one text, so that a wrapped line reads whole."""
    return "".join(t.screen.display)


# --- the dialogues ----------------------------------------------------------

def dialogue_refuse_name(t, typed):
    choose_add(t)
    t.send(typed + ENTER)
    t.wait_for(NAME_RULE)
    # The name is asked again, on a fresh screen.
    t.wait_until(lambda: t.cursor() == (36, 6) and NAME_RULE not in t.text(),
                 what="the name asked again")
    t.send(ENTER)
    wait_for_menu(t)


def choose_add(t):
    choose(t, "Add a Conference")
    t.wait_until(lambda: t.cursor() == (36, 6), what="the name field")


def dialogue_add(t, typed_name, typed_tag, name, tag):
    choose_add(t)
    t.send(typed_name + ENTER)
    t.wait_until(lambda: t.cursor() == (36, 13), what="the description field")
    t.send(DESCRIPTION + ENTER)
    t.wait_until(lambda: t.cursor() == (36, 20), what="the tag field")
    t.send(typed_tag + ENTER)
    t.wait_for("Is all the information correct? Y/N")
    summary = (f'A Conference named " {name} " will be made.',
               f'The echo tag " {tag} " will be added to the areas.bbs!')
    assert summary[0] == t.row(3).rstrip(), t.dump()
    assert summary[1] in whole_screen(t), t.dump()
    t.send("y")
    t.wait_for("Press Enter to continue")
    assert f"Dir {name} made" in t.text(), t.dump()
    t.send(ENTER)
    wait_for_menu(t)


def dialogue_delete(t, typed, refused=False):
    choose(t, "Delete a Conference")
    t.wait_until(lambda: t.cursor() == (48, 17), what="the name field")
    t.send(typed + ENTER)
    t.wait_until(lambda: t.cursor() == (56, 18), what="the question")
    t.send("y")
    if refused:
        t.wait_for(NOT_DELETED)
    else:
        t.wait_for("Press enter to continue")
        assert "All Done .." in t.text(), t.dump()
        t.send(ENTER)
    wait_for_menu(t)


def end_session(t):
    wait_for_menu(t)
    t.send(ESC)
    code = t.wait_exit()
    assert code == 0, f"ZYLOCON ended with {code}"


def refusal_session(names):
    """Every name typed into the add and then into the delete: each refused,
    nothing changed by any of them."""
    sandbox = Sandbox()
    try:
        before = sandbox.snapshot()
        with sandbox.terminal() as t:
            for what, typed in names:
                try:
                    dialogue_refuse_name(t, typed)
                    dialogue_delete(t, typed, refused=True)
                except AssertionError as e:
                    raise AssertionError(f"name {what}: {e}") from None
            end_session(t)
        check_unchanged(before, sandbox.snapshot(), "the refused names")
        check_outside(sandbox)
    finally:
        sandbox.close()


def tag_refusal_session(tags):
    """Every tag typed into the tag field: each refused with the rule and
    asked again, until Enter ends the add."""
    sandbox = Sandbox()
    try:
        before = sandbox.snapshot()
        with sandbox.terminal() as t:
            choose_add(t)
            t.send("htag" + ENTER)
            t.wait_until(lambda: t.cursor() == (36, 13), what="description")
            t.send(DESCRIPTION + ENTER)
            for what, typed in tags:
                t.wait_until(lambda: t.cursor() == (36, 20)
                             and TAG_RULE not in t.text(), what="the tag")
                t.send(typed + ENTER)
                try:
                    t.wait_for(TAG_RULE)
                except AssertionError as e:
                    raise AssertionError(f"tag {what}: {e}") from None
            t.wait_until(lambda: t.cursor() == (36, 20)
                         and TAG_RULE not in t.text(), what="the tag field")
            t.send(ENTER)
            end_session(t)
        check_unchanged(before, sandbox.snapshot(), "the refused tags")
        check_outside(sandbox)
    finally:
        sandbox.close()


def add_delete_session(cases, argv_for=None):
    """Each conference added and deleted again through the dialogues, each
    operation checked in the sandbox; returns the sandbox's exec log when
    argv_for(log) gives the program's command line (strace)."""
    sandbox = Sandbox(traced=argv_for is not None)
    try:
        log = sandbox.logs / "exec.log"
        argv = argv_for(str(log)) if argv_for else None
        with sandbox.terminal(argv) as t:
            for what, typed_name, typed_tag, name, tag in cases:
                try:
                    wait_for_menu(t)
                    before = sandbox.snapshot()
                    dialogue_add(t, typed_name, typed_tag, name, tag)
                    check_add(before, sandbox.snapshot(), name, tag)
                    dialogue_delete(t, typed_name)
                    check_delete(before, sandbox.snapshot(), name, tag)
                except AssertionError as e:
                    raise AssertionError(f"{what}: {e}") from None
            end_session(t)
        check_outside(sandbox)
        return log.read_text() if argv_for else None
    finally:
        sandbox.close()


def chunks(items, size):
    return [items[i:i + size] for i in range(0, len(items), size)]


class Dialogue(unittest.TestCase):
    """The hostile names and tags typed into the Add and Delete dialogues,
    in sessions of a few cases each that all run at once (the time goes on
    the program's pauses, two seconds for each refusal); each test judges
    the sessions of its kind."""

    @classmethod
    def setUpClass(cls):
        refused_names = [(row[0], row[1]) for row in NAMES
                         if row[2] is REFUSED]
        refused_tags = [(row[0], row[1]) for row in TAGS if row[2] is REFUSED]
        accepted = [c for c in add_cases("dialogue") if c[3] is not REFUSED]
        sessions = ([(refusal_session, c) for c in chunks(refused_names, 5)]
                    + [(tag_refusal_session, refused_tags)]
                    + [(add_delete_session, c) for c in chunks(accepted, 3)])
        errors = in_parallel(lambda s: s[0](s[1]), sessions)
        cls.sessions = list(zip(sessions, errors))

    def check_sessions(self, function):
        judged = [(cases, error) for (f, cases), error in self.sessions
                  if f is function]
        self.assertNotEqual([], judged)
        for cases, error in judged:
            with self.subTest(session=function.__name__,
                              cases=[c[0] for c in cases]):
                if error is not None:
                    raise error

    def test_a_refused_name_is_asked_again_and_deletes_nothing(self):
        """Guards: a name against the rules that the Add dialogue takes,
        that the Delete dialogue acts on, or that changes a file."""
        self.check_sessions(refusal_session)

    def test_a_refused_tag_is_asked_again_with_the_rule(self):
        """Guards: a tag against the rules that the Add dialogue takes or
        refuses without its rule, or that changes a file."""
        self.check_sessions(tag_refusal_session)

    def test_accepted_names_and_tags_are_made_and_deleted_literally(self):
        """Guards: an accepted hostile name or tag that the dialogues write
        otherwise than literally, or that the delete leaves behind."""
        self.check_sessions(add_delete_session)


# --- the command line -------------------------------------------------------

def cli_add_delete(case, wrap=None):
    """One conference added and deleted with the command line in a sandbox
    of its own; with wrap(log, argv) each run goes under it, and the logs
    of the add and of the delete are returned."""
    what, typed_name, typed_tag, name, tag = case
    sandbox = Sandbox(traced=wrap is not None)
    logs = []
    try:
        def run(*arguments):
            argv = [zylocon_path(), *arguments]
            if wrap:
                logs.append(sandbox.logs / f"exec.{len(logs)}.log")
                argv = wrap(str(logs[-1]), argv)
            return harness.run(argv, sandbox.bbs, env=sandbox.env)

        before = sandbox.snapshot()
        added = run("add", typed_name, typed_tag, DESCRIPTION)
        assert added.returncode == 0, f"{what}: {added.stdout!r}"
        check_add(before, sandbox.snapshot(), name, tag)
        audit = sandbox.zylocon("audit")
        assert (audit.returncode, audit.stdout) == (0, b""), (
            f"{what}: the audit found {audit.stdout!r}")
        deleted = run("delete", typed_name)
        assert deleted.returncode == 0, f"{what}: {deleted.stdout!r}"
        check_delete(before, sandbox.snapshot(), name, tag)
        check_outside(sandbox)
        return [log.read_text() for log in logs]
    finally:
        sandbox.close()


class CommandLine(unittest.TestCase):
    """zylocon add and zylocon delete run the dialogues' checks."""

    def test_refused_names_and_tags_change_nothing(self):
        """Guards: a name or tag against the rules (a word beginning with -
        after -- included) that the command line takes, or that changes a file
        when refused."""
        sandbox = Sandbox()
        self.addCleanup(sandbox.close)
        before = sandbox.snapshot()
        for what, name, tag, made, _ in add_cases("cli"):
            if made is not REFUSED:
                continue
            rule = NAME_RULE if what.startswith("name") else TAG_RULE
            with self.subTest(what):
                # After --, a word that begins with - is a name or a tag,
                # refused by its rule.
                run = sandbox.zylocon("add", "--", name, tag, DESCRIPTION)
                self.assertEqual(1, run.returncode, run.stdout)
                self.assertIn(rule.encode(), run.stdout)
                if what.startswith("name"):
                    run = sandbox.zylocon("delete", "--", name)
                    self.assertEqual(1, run.returncode, run.stdout)
                    self.assertIn(NOT_DELETED.encode(), run.stdout)
        check_unchanged(before, sandbox.snapshot(), "the refused arguments")
        check_outside(sandbox)

    def test_accepted_names_and_tags_are_taken_literally(self):
        """Guards: an accepted name or tag with shell, batch-file or AreaFix
        meaning written otherwise than literally, found by the audit, or left
        behind by the delete."""
        cases = [c for c in add_cases("cli") if c[3] is not REFUSED]
        for case, error in zip(cases, in_parallel(cli_add_delete, cases)):
            with self.subTest(case[0]):
                if error is not None:
                    raise error


if __name__ == "__main__":
    unittest.main(verbosity=2)
