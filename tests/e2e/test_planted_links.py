"""Links planted where ZYLOCON and PELMOX work, as anyone else who can
write the BBS's folders could plant them: at every name `zylocon add`,
`zylocon delete`, `zylocon audit` and the saves of the settings editors
open or make, a link to a file, to nothing and to a folder, each a row of
one table on a demo installation of its own (the sandbox and the checks of
test_planted_files.py).

A run that meets a link must end in bounded time with a code the program
ends with; the file a link points at keeps its bytes, a dangling link's
target never comes to exist, a linked folder keeps what it holds, and once
the link is taken away the installation works again.

    python3 test_planted_links.py
"""

import collections
import os
import tempfile
import time
import unittest

from test_planted_files import (ADD, AUDIT, CONFIG, DATA, DELETE, INDEX,
                                NETMAIL, OLD_NAMES, SAVED, SIGS, SUBBOARDS,
                                WORK, Sandbox, check_ended, check_table,
                                check_works_again, differences, snapshot)


# What a link points at, in outside/: the victim (a file of the sysop's, or
# the BBS's own file moved there), a name that is not there, and a folder
# with files in it.
KINDS = ("a file", "nothing", "a folder")


def plant_link(sandbox, rel, kind):
    """Puts a link of the kind at rel in place of what is there; returns
    the bytes of the file that was there, or None."""
    path = sandbox.path(rel)
    original = None
    if path.is_dir() and not path.is_symlink():
        path.rmdir()
    elif os.path.lexists(path):
        original = path.read_bytes()
        path.unlink()
    victim = sandbox.outside / "victim"
    victim.write_bytes(original or b"a file of the sysop's\r\n")
    folder = sandbox.outside / "folder"
    folder.mkdir()
    for name in ("1.MSG", "notes.txt"):
        (folder / name).write_bytes(b"kept\r\n")
    target = {"a file": victim, "nothing": sandbox.outside / "missing",
              "a folder": folder}[kind]
    path.symlink_to(target)
    return original


def stale_index(sandbox):
    """The subboard directory changed after its name index was written, as
    a node that changed it leaves them: the next load rebuilds the
    index."""
    later = time.time() + 60
    os.utime(sandbox.path(SUBBOARDS), (later, later))


def no_ems(sandbox):
    """Without expanded memory the subboard index goes to the scratch
    file."""
    sandbox.env["ZYLOCON_EMS_PAGES"] = "0"


# The operations a link is planted for: the runs before the link is
# planted, and the run that meets it.
OPERATIONS = {
    "add": ((), lambda s: s.zylocon(*ADD)),
    "delete": ((ADD,), lambda s: s.zylocon(*DELETE)),
    "audit": ((ADD,), lambda s: s.zylocon(*AUDIT)),
    "main save": ((), lambda s: s.save("main save")),
    "netmail save": ((), lambda s: s.save("netmail save")),
}

# A name, the operation, how it ends ("done" or "refused"), and what is
# done to the installation before the link is planted.
Link = collections.namedtuple("Link", "rel operation expect prepare",
                              defaults=[None])

# The BBS's own files, put back when the link is taken away.
BBS_FILES = [CONFIG, f"{DATA}/NODES.SL2", SUBBOARDS, INDEX]

LINKS = [
    # Every operation opens the BBS's files, none through a link.
    *[Link(rel, op, "refused") for rel in BBS_FILES[:3]
      for op in ("add", "delete", "audit")],
    # The index is written whole under a name of its own and renamed: a
    # link in its place is replaced, never written through. The audit
    # writes nothing: the index it can't read is a finding.
    Link(INDEX, "audit", "refused", stale_index),
    Link(INDEX, "add", "done"),
    # The new conference's message base files, in either spelling.
    *[Link(f"{SIGS}/{n}", "add", "refused") for n in
      ("GENERAL.HDR", "GENERAL.MSG", "GENERAL.MBR",
       "general.hdr", "general.msg", "general.mbr")],
    # The work directory: the add can't make it; the delete removes a link
    # to a folder, and a link among its files, the link alone.
    Link(WORK, "add", "done"),
    Link(WORK, "delete", "done"),
    Link(f"{WORK}/1.MSG", "delete", "done"),
    # The next netmail file: PELMOX takes the next number.
    Link(f"{NETMAIL}/1.msg", "add", "done"),
    # The old temporary names: the operations go on as if nothing were
    # there.
    *[Link(rel, "delete", "done") for rel in
      ("temp", "c/FD/temp", "c/ECHOMAIL/SQUISH/area")],
    Link("zylocon.$$$", "main save", "done"),
    Link("pelmox.$$$", "netmail save", "done"),
    Link("TEMPF.$$$", "add", "done", no_ems),
    Link("TEMPF.$$$", "delete", "done", no_ems),
]


def planted_link(case):
    """One link planted, its operation run, everything checked, and the
    installation tried again without the link."""
    link, kind = case
    setup, operation = OPERATIONS[link.operation]
    with Sandbox() as sandbox:
        for arguments in setup:
            check_ended(sandbox.zylocon(*arguments), "done")
        if link.prepare:
            link.prepare(sandbox)
        original = plant_link(sandbox, link.rel, kind)
        outside = snapshot(sandbox.outside)
        before = sandbox.snapshot()
        mail = sandbox.netmail()
        check_ended(operation(sandbox), link.expect)
        after = sandbox.snapshot()
        now = snapshot(sandbox.outside)
        assert now == outside, f"outside the BBS: {differences(outside, now)}"
        assert not sandbox.made_outside(), (
            f"made in {tempfile.gettempdir()}: {sandbox.made_outside()}")
        where = os.path.join("bbs", link.rel)
        if link.rel in OLD_NAMES:
            assert after.get(where) == before[where], (
                f"{link.rel} is now {after.get(where)}")
        work = os.path.join("bbs", WORK)
        if link.operation == "delete" and (
                link.rel.startswith(WORK + "/") or
                (link.rel, kind) == (WORK, "a folder")):
            assert work not in after, f"{WORK} stays: {after[work]}"
        if link.rel.startswith(NETMAIL):
            made = [n for n in sandbox.netmail() if n not in mail]
            assert [after[os.path.join("bbs", NETMAIL, n)][0]
                    for n in made] == ["file"], (
                f"the netmail directory holds {sandbox.netmail()}")
        if link.operation in SAVED:
            saved = sandbox.saved_line(link.operation)
            assert saved == SAVED[link.operation][2], saved

        # The plant taken away, everything works again.
        path = sandbox.path(link.rel)
        if path.is_symlink():
            path.unlink()
        if link.rel in BBS_FILES and not os.path.lexists(path):
            path.write_bytes(original)
        if link.operation in SAVED:
            check_ended(operation(sandbox), "done")
        else:
            check_works_again(sandbox)


def describe(link, kind):
    return f"{link.rel} ({link.operation}) a link to {kind}"


class Links(unittest.TestCase):
    def test_no_operation_goes_through_a_planted_link(self):
        """Guards: an add, a delete, an audit or a save that writes through a
        link planted at a name it opens or makes, makes a dangling link's
        target, empties a linked folder, or hangs."""
        # An index that looks current but is a link among them: its open is
        # refused, and it is rebuilt like a missing one.
        check_table(self, lambda c: describe(*c),
                    [(link, kind) for link in LINKS for kind in KINDS],
                    planted_link)


if __name__ == "__main__":
    unittest.main(verbosity=2)
