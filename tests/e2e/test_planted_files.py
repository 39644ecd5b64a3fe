"""Files planted where ZYLOCON and PELMOX work, as anyone else who can write
the BBS's folders (a node, a door program, the DOS emulator) could plant
them: links at every name an operation opens or makes, FIFOs and devices,
huge sparse files, stale temporary files of another user, second spellings
of PELMOX, and a directory entry that points elsewhere. Every case is a row
of a table and runs the real programs on a demo installation of its own:
`zylocon add`, `zylocon delete` and `zylocon audit` on the command line, and
the saves of the settings editors on a pseudo-terminal.

A run that meets a plant must end in bounded time with a code the program
ends with (0, 1, 2 or the code of its run-time error report); the file a
link points at keeps its bytes, a dangling link's target never comes to
exist, a linked folder keeps what it holds, nothing is made in the system's
temporary directory, and once the plant is taken away the installation
works again.

    python3 test_planted_files.py

The tables: the sysop's own links, links of another user's, FIFOs and
devices, huge files, owners and modes across rewrites, stale temporary files
of another user, the programs started and message bases outside the
conference folder. The tables that give files to other users need root and
are skipped otherwise. The table of links planted at every name is in
test_planted_links.py, which shares this file's sandbox and checks.
"""

import collections
import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import unittest

import fault_injection as fi
import harness
from harness import Bbs, errors_in_parallel as in_parallel, pelmox_path
from terminal import (ESC, open_main_editor_save, open_netmail_editor_save,
                      wait_for_menu)
from test_write_failures import REPORT

RUN_TIMEOUT = 30  # a run still going after this hangs
PROMPT = 10  # a FIFO or a device is refused at once, not after this

NAME = "GENERAL"
ADD = ("add", "general", "fido.general", "General chat")
DELETE = ("delete", "general")
AUDIT = ("audit",)
# A second conference, for an add while GENERAL is there.
ADD_NEWS = ("add", "news", "fido.news", "News")

LEDGER = "tags.dat"
EXPORT = "c/FD/SLEXPORT.BAT"
IMPORT = "c/FD/SLIMPORT.BAT"
AREAS = "c/ECHOMAIL/SQUISH/AREAS.BBS"
CONFIG = "c/SLBBS/CONFIG.SL2"
DATA = "c/SLBBS/DATA"
SUBBOARDS = f"{DATA}/SUBBOARD.SL2"
INDEX = f"{DATA}/SUBBOARD.SQX"
SIGS = "c/SLBBS/SIGS"
ECHOMAIL = "c/ECHOMAIL"
WORK = f"{ECHOMAIL}/{NAME}"
NETMAIL = fi.NETMAIL
BASE = [f"{SIGS}/{NAME}.{ext}" for ext in ("HDR", "MSG", "MBR")]

# The fixed names of the temporary files of older versions: files of
# someone else's now, to be left alone.
OLD_NAMES = [*fi.OLD_TEMPORARY_NAMES, "TEMPF.$$$"]
# The names the programs give what they make: none may turn up in the
# system's temporary directory.
MADE_NAMES = {pathlib.PurePath(p).name for p in OLD_NAMES + BASE} | {NAME}

# A file of this size or more is told by its size and time, not read.
LARGE = 1 << 20

# The settings editors, and the line each save changes with its new text.
EDITORS = {"main save": open_main_editor_save,
           "netmail save": open_netmail_editor_save}
SAVED = {"main save": ("zylocon.cfg", 2, b"N_ALIAS"),
         "netmail save": ("pelmox.cfg", 4, b"secret12")}

ROOT_ONLY = unittest.skipUnless(
    os.geteuid() == 0, "only root can give files to other users")
# Made-up users and groups, none of them this test's.
SOMEONE = 1234
FOLDERS_OWNER = (2345, 2346)
PREVIOUS_OWNER = (4321, 4322)

Run = collections.namedtuple("Run", "what code output")


class Sandbox:
    """A demo installation in bbs/, the current directory of every run;
    outside/ beside it for what planted links point at, and TMPDIR in
    tmp/."""

    def __init__(self):
        self.system_temp = set(os.listdir(tempfile.gettempdir()))
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-planted-")
        self.root = pathlib.Path(self._dir.name)
        self.bbs = self.root / "bbs"
        self.outside = self.root / "outside"
        self.outside.mkdir()
        (self.root / "tmp").mkdir()
        # Put over the test's own environment (the terminal sets TERM).
        self._bbs = Bbs(self.bbs)
        self.env = dict(self._bbs.variables, TMPDIR=str(self.root / "tmp"))
        self.index = self.path(INDEX).read_bytes()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()

    def path(self, rel):
        return self.bbs / rel

    def zylocon(self, *arguments, timeout=RUN_TIMEOUT):
        """One run of the command line; AssertionError when it hangs."""
        what = "zylocon " + " ".join(arguments)
        try:
            run = harness.zylocon(self.bbs, *arguments, env=self.env,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{what} still runs after {timeout} s"
                                 ) from None
        return Run(what, run.returncode, run.stdout + run.stderr)

    def save(self, editor):
        """A save through one of the settings editors ("main save" or
        "netmail save"), and ESC to end."""
        with self._bbs.terminal(env=self.env) as t:
            EDITORS[editor](t)
            t.send("y")
            wait_for_menu(t)
            t.send(ESC)
            code = t.wait_exit(timeout=RUN_TIMEOUT)
            return Run(f"the {editor}", code,
                       t.text().encode("cp437", "replace"))

    def saved_line(self, editor):
        name, number, _ = SAVED[editor]
        return self.path(name).read_bytes().split(b"\r\n")[number - 1]

    def snapshot(self):
        return snapshot(self.root)

    def made_outside(self):
        """What the programs made in the system's temporary directory."""
        new = set(os.listdir(tempfile.gettempdir())) - self.system_temp
        return sorted(n for n in new if n in MADE_NAMES
                      or n.startswith(fi.TEMPORARY_PREFIX))

    def netmail(self):
        return sorted(os.listdir(self.path(NETMAIL)))


def snapshot(top):
    """Every path under top by its relative path, no link followed and no
    FIFO opened: ("link", target), ("dir",), ("fifo",), ("file", bytes) (a
    large file by its size and time) or ("other", type)."""
    entries = {}
    for directory, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(directory, name)
            if os.path.relpath(path, top) == fi.LOCK_FILE:
                continue  # the installation lock, kept
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entry = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entry = ("dir",)
            elif stat.S_ISFIFO(st.st_mode):
                entry = ("fifo",)
            elif stat.S_ISREG(st.st_mode):
                entry = ("file", pathlib.Path(path).read_bytes()
                         if st.st_size < LARGE else
                         (st.st_size, st.st_mtime_ns))
            else:
                entry = ("other", stat.S_IFMT(st.st_mode))
            entries[os.path.relpath(path, top)] = entry
    return entries


def differences(before, after):
    """The paths made, removed and changed between two snapshots."""
    return {
        "made": sorted(set(after) - set(before)),
        "removed": sorted(set(before) - set(after)),
        "changed": sorted(p for p in set(before) & set(after)
                          if before[p] != after[p]),
    }


def check_ended(run, expect):
    """The run ended as the program ends: with 0, 1 (a refusal), 2 (a BBS
    file it could not use) or the code of its run-time error report; and
    as expected: "done" (0), "refused" (not 0) or "either"."""
    report = REPORT.search(run.output)
    assert run.code in (0, 1, 2) or (
        report and int(report.group(1)) == run.code), (
        f"{run.what} ended with {run.code}: {run.output[-400:]!r}")
    if expect == "done":
        assert run.code == 0, (
            f"{run.what} ended with {run.code}: {run.output!r}")
    elif expect == "refused":
        assert run.code != 0, f"{run.what} went through: {run.output!r}"


def check_works_again(sandbox):
    """GENERAL can be added and deleted again, and then the audit finds
    nothing and the BBS's name index is as it was at the start; what the
    planted run left half made is deleted first."""
    check_ended(sandbox.zylocon(*DELETE), "either")
    add = sandbox.zylocon(*ADD)
    assert add.code == 0 and all(
        line in add.output for line in
        (b"Conference made....", b"Dir GENERAL made", b"Areafix Message made")
    ), f"the add after the plant went: {add.code} {add.output!r}"
    delete = sandbox.zylocon(*DELETE)
    assert delete.code == 0 and b"All Done" in delete.output, (
        f"the delete after the plant went: {delete.code} {delete.output!r}")
    # A ledger line that a BBS failure left in the middle of an add went
    # with this delete, which takes every copy of the line.
    audit = sandbox.zylocon(*AUDIT)
    assert (audit.code, audit.output) == (0, b""), (
        f"the audit after the plant found {audit.code} {audit.output!r}")
    index = sandbox.path(INDEX)
    assert not index.is_symlink() and index.read_bytes() == sandbox.index, (
        f"the name index lists {index_entries(index)}")


def index_entries(path):
    """The record numbers and names a subboard name index lists."""
    data = pathlib.Path(path).read_bytes()
    return [(int.from_bytes(data[i:i + 2], "little"),
             data[i + 3:i + 3 + min(data[i + 2], 8)])
            for i in range(0, len(data) - 15, 16)]


def results_in_parallel(function, items):
    """function(item) for every item at once: its result, or the exception
    it raised."""
    return harness.in_parallel(function, items, catch=True)


def check_table(test, describe, cases, function):
    """function(case) for every case at once, each a subtest."""
    for case, error in zip(cases, in_parallel(function, cases)):
        with test.subTest(describe(case)):
            if error is not None:
                raise error


# --- the sysop's own links ---------------------------------------------------

SYSOP_FILES = [AREAS, IMPORT, EXPORT, LEDGER, "zylocon.cfg", "pelmox.cfg"]
STEPS = [
    ("add", lambda s: s.zylocon(*ADD)),
    ("delete", lambda s: s.zylocon(*DELETE)),
    ("main save", lambda s: s.save("main save")),
    ("netmail save", lambda s: s.save("netmail save")),
]


def link_from_sysop(sandbox, rel):
    """Moves the file at rel to sysop/ beside the BBS and puts a link to it
    in its place; returns where it went."""
    target = sandbox.root / "sysop" / pathlib.PurePath(rel).name
    target.parent.mkdir()
    sandbox.path(rel).rename(target)
    sandbox.path(rel).symlink_to(target)
    return target


def sysop_steps(linked):
    """GENERAL added and deleted and both editors saved, with the file
    `linked` (None: none) a link to a file in sysop/ beside the BBS: after
    each step the contents of the sysop's files, the mode of pelmox.cfg and
    whether the link still leads to that file."""
    with Sandbox() as sandbox:
        if linked:
            target = link_from_sysop(sandbox, linked)
        stages = {}
        for stage, step in STEPS:
            check_ended(step(sandbox), "done")
            stages[stage] = {rel: sandbox.path(rel).read_bytes()
                             for rel in SYSOP_FILES}
            stages[stage]["pelmox.cfg mode"] = stat.S_IMODE(
                sandbox.path("pelmox.cfg").stat().st_mode)
            if linked:
                path = sandbox.path(linked)
                stages[stage]["link"] = (os.readlink(path) == str(target)
                                         if path.is_symlink() else "gone")
        return stages


def anothers_link(rel):
    """With GENERAL made, the file at rel moved to sysop/ and a link of
    another user's put in its place: the add of another conference, the
    delete of GENERAL and the audit each refuse it, and nothing changes."""
    with Sandbox() as sandbox:
        check_ended(sandbox.zylocon(*ADD), "done")
        link_from_sysop(sandbox, rel)
        os.lchown(sandbox.path(rel), SOMEONE, SOMEONE)
        before = sandbox.snapshot()
        for arguments in (ADD_NEWS, DELETE, AUDIT):
            run = sandbox.zylocon(*arguments)
            check_ended(run, "refused")
            now = sandbox.snapshot()
            assert now == before, f"{run.what}: {differences(before, now)}"


# --- FIFOs and devices -------------------------------------------------------

NOT_FILES = [
    (LEDGER, "a FIFO"),
    (IMPORT, "a FIFO"),
    (AREAS, "a FIFO"),
    (EXPORT, "a link to /dev/zero"),
    ("zylocon.cfg", "a FIFO"),
    ("pelmox.cfg", "a FIFO"),
    (CONFIG, "a FIFO"),
]


def not_a_file(case):
    """With GENERAL made, a FIFO or a device at a file's name: the add of
    another conference, the delete of GENERAL and the audit each refuse at
    once, and nothing changes."""
    rel, kind = case
    with Sandbox() as sandbox:
        check_ended(sandbox.zylocon(*ADD), "done")
        path = sandbox.path(rel)
        path.unlink()
        if kind == "a FIFO":
            os.mkfifo(path)
        else:
            path.symlink_to("/dev/zero")
        before = sandbox.snapshot()
        # The audit reads pelmox.cfg only to match replies to requests, and
        # passes over one that is no file.
        commands = (ADD_NEWS, DELETE) + (() if rel == "pelmox.cfg" else
                                         (AUDIT,))
        for arguments in commands:
            run = sandbox.zylocon(*arguments, timeout=PROMPT)
            check_ended(run, "refused")
            assert run.output.strip(), f"{run.what} ended without a word"
            now = sandbox.snapshot()
            assert now == before, f"{run.what}: {differences(before, now)}"
        assert not sandbox.made_outside(), sandbox.made_outside()


# --- huge files --------------------------------------------------------------

HUGE = 50 << 30  # sparse: it takes no room
TOO_LARGE = b" is larger than 64 MiB; nothing was changed."


def huge_file(rel):
    """With GENERAL made, a tosser file, the ledger or pelmox.cfg grown to
    50 GB: the add and the delete refuse it before they change anything
    (pelmox.cfg, which only the request step reads, once found only there),
    the audit ends with its report, and GENERAL stays whole."""
    with Sandbox() as sandbox:
        check_ended(sandbox.zylocon(*ADD), "done")
        path = sandbox.path(rel)
        size = path.stat().st_size
        os.truncate(path, HUGE)
        before = sandbox.snapshot()
        for arguments in (ADD_NEWS, DELETE, AUDIT):
            run = sandbox.zylocon(*arguments)
            check_ended(run, "refused")
            if arguments is not AUDIT:
                assert TOO_LARGE in run.output, run.output
        now = sandbox.snapshot()
        assert now == before, differences(before, now)
        os.truncate(path, size)
        audit = sandbox.zylocon(*AUDIT)
        assert (audit.code, audit.output) == (0, b""), audit.output


# --- owners and modes --------------------------------------------------------



def owner(path):
    """The owner, group and mode of a path, a link's own."""
    st = os.lstat(path)
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


def stale_temporary(case):
    """An empty file of another user's under the fixed temporary name an
    older version gave a settings file: the save leaves it alone, and the
    settings file keeps its owner."""
    name, stale, editor = case
    with Sandbox() as sandbox:
        settings = sandbox.path(name)
        os.chown(settings, *PREVIOUS_OWNER)
        mode = owner(settings)[2]
        planted = sandbox.path(stale)
        planted.write_bytes(b"")
        os.chown(planted, SOMEONE, SOMEONE)
        os.chmod(planted, 0o644)

        def identity():
            st = os.lstat(planted)
            return (st.st_ino, st.st_size, st.st_mtime_ns, *owner(planted))
        before = identity()
        check_ended(sandbox.save(editor), "done")
        assert sandbox.saved_line(editor) == SAVED[editor][2]
        assert owner(settings) == (*PREVIOUS_OWNER, mode), owner(settings)
        assert identity() == before, identity()


# --- the programs started ----------------------------------------------------

def copy_pelmox_as(name):
    return lambda s: shutil.copy2(s.path("pelmox"), s.path(name))


def link_installed_pelmox(sandbox):
    sandbox.path("pelmox").unlink()
    sandbox.path("pelmox").symlink_to(os.path.realpath(pelmox_path()))


def link_shell_from_shared_folder(sandbox):
    """pelmox a link to a shell, planted in a ZYLOCON directory that every
    user can change, beside a script named as the request."""
    os.chmod(sandbox.bbs, 0o777)
    sandbox.path("pelmox").unlink()
    sandbox.path("pelmox").symlink_to("/bin/sh")
    sandbox.path("FIDO.GENERAL").write_text(f": > '{sandbox.root}/PWNED'\n")


def link_pelmox_in_shared_folder(sandbox):
    """pelmox a link to a copy in a folder that every user can write, as
    /tmp is."""
    shared = sandbox.root / "tmp"
    shared.chmod(0o1777)
    sandbox.path("pelmox").rename(shared / "pelmox")
    sandbox.path("pelmox").symlink_to(shared / "pelmox")


# (what, how the installation is arranged, whether the requests go out,
# the words of the one line that says why not).
PROGRAMS = [
    ("pelmox and PELMOX", copy_pelmox_as("PELMOX"), False,
     [b"PELMOX is not run:", b"pelmox", b"PELMOX"]),
    ("pelmox and pelmox.exe", copy_pelmox_as("pelmox.exe"), False,
     [b"PELMOX is not run:", b"pelmox", b"pelmox.exe"]),
    ("pelmox writable by every user",
     lambda s: os.chmod(s.path("pelmox"), 0o777), False,
     [b"pelmox is not run:", b"can be changed by"]),
    ("pelmox in a folder every user can change",
     lambda s: os.chmod(s.bbs, 0o777), False,
     [b"pelmox is not run: its folder", b"can be changed by"]),
    ("pelmox a link to a program in a folder every user can change",
     link_pelmox_in_shared_folder, False,
     [b"pelmox is not run: its folder", b"/tmp can be changed by"]),
    ("pelmox a link to a shell, in a folder every user can change",
     link_shell_from_shared_folder, False,
     [b"pelmox is not run: it is a link in", b"can be changed by"]),
    ("pelmox a link to the installed program", link_installed_pelmox, True,
     None),
    ("pelmox renamed pelmox.hld",
     lambda s: s.path("pelmox").rename(s.path("pelmox.hld")), False, None),
]


def program_case(case):
    """GENERAL added and deleted with PELMOX arranged as the case says."""
    _, arrange, requests, refusal = case
    with Sandbox() as sandbox:
        arrange(sandbox)
        for arguments in (ADD, DELETE):
            run = sandbox.zylocon(*arguments)
            check_ended(run, "done")
            said = [line for line in run.output.splitlines()
                    if b" is not run:" in line]
            if refusal:
                assert len(said) == 1 and all(w in said[0] for w in refusal), (
                    f"{run.what}: {run.output!r}")
            else:
                assert said == [], f"{run.what}: {said}"
            assert (b"Areafix Message made" in run.output) == requests, (
                f"{run.what}: {run.output!r}")
        assert len(sandbox.netmail()) == (2 if requests else 0), (
            sandbox.netmail())
        assert not (sandbox.root / "PWNED").exists(), "a shell ran"


# --- directory entries that point elsewhere ----------------------------------

# (what, zylocon.cfg's line 1 while GENERAL is made, the folder it names,
# whether the delete leaves the message base files there).
ELSEWHERE = [
    ("another folder", b"C:\\ELSEWHERE", "c/ELSEWHERE", True),
    ("the conference folder spelt otherwise", b"c:\\slbbs\\sigs", SIGS,
     False),
]
LEFT = (b"Its message base files were left in C:\\ELSEWHERE\\, outside the "
        b"conference folder C:\\SLBBS\\SIGS")


def entry_elsewhere(case):
    """GENERAL made while zylocon.cfg's line 1 names a folder, then deleted
    with line 1 as it was."""
    _, line, folder, kept = case
    with Sandbox() as sandbox:
        settings = sandbox.path("zylocon.cfg")
        original = settings.read_bytes()
        sandbox.path(folder).mkdir(exist_ok=True)
        settings.write_bytes(line + original[original.index(b"\r\n"):])
        check_ended(sandbox.zylocon(*ADD), "done")
        base = [sandbox.path(f"{folder}/{NAME}.{ext}")
                for ext in ("HDR", "MSG", "MBR")]
        made = {p: p.read_bytes() for p in base}
        settings.write_bytes(original)
        delete = sandbox.zylocon(*DELETE)
        check_ended(delete, "done")
        if kept:
            assert {p: p.read_bytes() for p in base if p.exists()} == made
            assert LEFT in delete.output, delete.output
        else:
            assert not any(p.exists() for p in base), base
            assert b"were left in" not in delete.output, delete.output
        audit = sandbox.zylocon(*AUDIT)
        assert (audit.code, audit.output) == (0, b""), audit.output


class Files(unittest.TestCase):
    def test_the_sysops_own_links_are_followed_and_stay(self):
        """Guards: a link the sysop made to one of his own files (AREAS.BBS,
        the batch files, the ledger, the settings) replaced by a file, or
        written otherwise than the file itself would be."""
        runs = results_in_parallel(sysop_steps, [None] + SYSOP_FILES)
        for result in runs:
            if isinstance(result, BaseException):
                raise result
        reference = runs[0]
        self.assertEqual(0o600, reference["netmail save"]["pelmox.cfg mode"])
        for linked, stages in zip(SYSOP_FILES, runs[1:]):
            for stage, files in stages.items():
                with self.subTest(linked=linked, after=stage):
                    self.assertEqual(True, files.pop("link"))
                    self.assertEqual(reference[stage], files)

    @ROOT_ONLY
    def test_links_of_another_user_are_not_followed(self):
        """Guards: a link another user planted among the sysop's files
        followed, so that a rewrite lands in a file of his choosing."""
        check_table(self, str, [AREAS, IMPORT, EXPORT, LEDGER, "zylocon.cfg"],
                    anothers_link)

    def test_fifos_and_devices_are_refused_at_once(self):
        """Guards: a FIFO or a device at a name the programs read or write that
        hangs a run, or is read or written as a file."""
        check_table(self, lambda c: f"{c[0]} {c[1]}", NOT_FILES, not_a_file)

    def test_huge_files_are_refused_before_anything_changes(self):
        """Guards: a huge sparse file read whole into memory, or found too
        large only after other files have changed."""
        check_table(self, str, [AREAS, IMPORT, EXPORT, LEDGER, "pelmox.cfg"],
                    huge_file)

    @ROOT_ONLY
    def test_rewrites_keep_owners_and_new_files_take_their_folders(self):
        """Guards: a rewrite that gives a file to the user who ran it, files
        made with owners other than their folders', a request others can read,
        or pelmox.cfg left readable after a save."""
        with Sandbox() as sandbox:
            kept = {AREAS: (SOMEONE, SOMEONE, 0o664),
                    IMPORT: (SOMEONE, SOMEONE, 0o664),
                    LEDGER: (0, 0, 0o640)}
            for rel, (uid, gid, mode) in kept.items():
                os.chown(sandbox.path(rel), uid, gid)
                os.chmod(sandbox.path(rel), mode)
            for folder in (SIGS, ECHOMAIL, NETMAIL):
                os.chown(sandbox.path(folder), *FOLDERS_OWNER)
            # Loosened by hand; the save makes it its owner's alone again.
            os.chmod(sandbox.path("pelmox.cfg"), 0o644)
            for arguments, made in ((ADD, BASE + [WORK]), (DELETE, [])):
                mail = sandbox.netmail()
                check_ended(sandbox.zylocon(*arguments), "done")
                for rel, want in kept.items():
                    with self.subTest(arguments[0], kept=rel):
                        self.assertEqual(want, owner(sandbox.path(rel)))
                request = [f"{NETMAIL}/{n}" for n in sandbox.netmail()
                           if n not in mail]
                self.assertEqual(1, len(request))
                for rel in made + request:
                    with self.subTest(arguments[0], made=rel):
                        self.assertEqual(FOLDERS_OWNER,
                                         owner(sandbox.path(rel))[:2])
                with self.subTest(arguments[0], request=request[0]):
                    self.assertEqual(
                        0, owner(sandbox.path(request[0]))[2] & 0o007)
            check_ended(sandbox.save("netmail save"), "done")
            self.assertEqual(0o600, owner(sandbox.path("pelmox.cfg"))[2])

    @ROOT_ONLY
    def test_stale_temporary_files_of_another_user_are_left_alone(self):
        """Guards: a save that removes, follows or writes through another
        user's file standing at its temporary name."""
        check_table(self, lambda c: c[1], [
            ("zylocon.cfg", "zylocon.$$$", "main save"),
            ("pelmox.cfg", "pelmox.$$$", "netmail save"),
        ], stale_temporary)

    def test_pelmox_runs_only_as_one_file_others_cannot_change(self):
        """Guards: PELMOX started when two files answer to its name, through a
        link from a folder others share, or as a file others can change."""
        check_table(self, lambda c: c[0], PROGRAMS, program_case)

    def test_message_bases_outside_the_conference_folder_stay(self):
        """Guards: a delete that erases message base files a directory entry
        points at outside the conference folder."""
        check_table(self, lambda c: c[0], ELSEWHERE, entry_elsewhere)


if __name__ == "__main__":
    unittest.main(verbosity=2)
