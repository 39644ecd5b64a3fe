"""Hostile BBS files: ZYLOCON's audit, add and delete on the command line
over demo installations whose BBS files were damaged on purpose, as anyone
who can write the BBS's folders (a node, a door, the DOS emulator) could.

For every variant in the table each run must end on its own within the
time-out with exit code 0, 1 or 2 (never a signal), with no sanitizer
report on its standard error, and must change nothing outside its
sandbox; SUBBOARD.SL2 may grow by the free records of one add at the most.
A variant is a function of the sandbox that writes the damage; the demo's
SUBBOARD.SL2 has the records SYSOP (the root), NEWUSER, LOCAL and Chatter,
each the left child of the one before.
"""

import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness

BBS = pathlib.Path("c/SLBBS")
CONFIG = BBS / "CONFIG.SL2"
DIRECTORY = BBS / "DATA/SUBBOARD.SL2"
INDEX = BBS / "DATA/SUBBOARD.SQX"
NODES = BBS / "DATA/NODES.SL2"
USERS = BBS / "DATA/USER.SL2"
SIGS = BBS / "SIGS"

RECORDS = 24  # the first record of SUBBOARD.SL2, after the tree header
ENTRY = 160
LEFT, RIGHT, NAME, PATH, DESCRIPTION = 1, 5, 17, 26, 67
GROWTH = 32 * ENTRY  # the free records one add may append

# The delete is of a subboard the demo made, a node with a child: on a
# sound tree it unlinks the node and releases its record. The ledger does
# not list it, so it goes only with --force.
COMMANDS = [("audit",), ("add", "HOSTILE", "HOSTILE.TAG", "Hostile", "test"),
            ("delete", "LOCAL", "--force")]
TIMEOUT = 60
SANITIZER_REPORTS = (b"AddressSanitizer", b"LeakSanitizer",
                     b"UndefinedBehaviorSanitizer", b"runtime error:")


# --- Writing a hostile variant ------------------------------------------

def patch(path, offset, fmt, value):
    """Writes value, packed little-endian as fmt, at offset of the file."""
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack("<" + fmt, value))


def record_of(root, name):
    """The record number of the subboard NAME in SUBBOARD.SL2."""
    data = (root / DIRECTORY).read_bytes()
    for recno in range(1, (len(data) - RECORDS) // ENTRY + 1):
        at = RECORDS + (recno - 1) * ENTRY + NAME
        if data[at + 1:at + 1 + data[at]] == name.encode():
            return recno
    raise LookupError(name)


def entry(root, name, offset, fmt, value):
    """Writes a field of the subboard NAME's record."""
    at = RECORDS + (record_of(root, name) - 1) * ENTRY + offset
    patch(root / DIRECTORY, at, fmt, value)


def link(name, offset, to):
    """A variant: the link at offset of NAME's record points at TO's."""
    return lambda root: entry(root, name, offset, "i", record_of(root, to))


def header(path, offset, fmt, value):
    return lambda root: patch(root / path, offset, fmt, value)


def length(path, size):
    """A variant: the file cut to, or made sparse up to, size bytes."""
    return lambda root: os.truncate(root / path, size)


def both(*variants):
    def write(root):
        for variant in variants:
            variant(root)
    return write


def every_record(offset, value):
    """A variant: one byte of every record of SUBBOARD.SL2 set to value."""
    def write(root):
        size = (root / DIRECTORY).stat().st_size
        for at in range(RECORDS + offset, size, ENTRY):
            patch(root / DIRECTORY, at, "B", value)
    return write


def index(transform):
    """A variant: SUBBOARD.SQX's 16-byte entries transformed, the file
    left current so that it is read instead of rebuilt."""
    def write(root):
        data = (root / INDEX).read_bytes()
        entries = [bytearray(data[i:i + 16]) for i in range(0, len(data), 16)]
        (root / INDEX).write_bytes(b"".join(transform(entries)))
    return write


def past_the_file(entries):
    struct.pack_into("<H", entries[1], 0, 40000)
    return entries


def data_path(text):
    """A variant: CONFIG.SL2's data path (45 characters at offset 155)."""
    def write(root):
        with open(root / CONFIG, "r+b") as f:
            f.seek(155)
            f.write(bytes([len(text)]) + text[:45].ljust(45, b"\0"))
    return write


VARIANTS = [
    # SUBBOARD.SL2's record file header.
    *[(f"record size {size}", header(DIRECTORY, 2, "H", size))
      for size in (0, 1, 159, 161, 4096, 65535)],
    ("record size 4096, the index current",
     both(header(DIRECTORY, 2, "H", 4096), index(lambda e: e))),
    ("data start 0", header(DIRECTORY, 4, "i", 0)),
    ("data start 11", header(DIRECTORY, 4, "i", 11)),
    ("data start 23, the tree header over record 1",
     header(DIRECTORY, 4, "i", 23)),
    ("data start past the end", header(DIRECTORY, 4, "i", 1 << 30)),
    ("data start negative", header(DIRECTORY, 4, "i", -160)),
    ("free head past the end", header(DIRECTORY, 8, "i", 999999)),
    ("free head negative", header(DIRECTORY, 8, "i", -5)),
    ("free head at a subboard's record", lambda root: patch(
        root / DIRECTORY, 8, "i", record_of(root, "SYSOP"))),
    # The tree.
    ("root past the end", header(DIRECTORY, 12, "i", 100000)),
    ("root negative", header(DIRECTORY, 12, "i", -1)),
    ("root linking to itself", link("SYSOP", LEFT, "SYSOP")),
    ("a right link back to the root", link("LOCAL", RIGHT, "SYSOP")),
    ("a left link back up", link("Chatter", LEFT, "NEWUSER")),
    ("both links to one node", link("NEWUSER", RIGHT, "LOCAL")),
    ("node count at INT32_MAX", header(DIRECTORY, 20, "i", 0x7FFFFFFF)),
    ("node count negative", header(DIRECTORY, 20, "i", -1)),
    ("huge sparse file", length(DIRECTORY, 100 << 30)),
    ("huge sparse file, root linking to itself",
     both(link("SYSOP", LEFT, "SYSOP"), length(DIRECTORY, 100 << 30))),
    ("32768 records", length(DIRECTORY, RECORDS + 32768 * ENTRY)),
    ("32767 records", length(DIRECTORY, RECORDS + 32767 * ENTRY)),
    ("cut inside a record", length(DIRECTORY, RECORDS + ENTRY + 50)),
    ("cut inside the header", length(DIRECTORY, 7)),
    # The strings of every record.
    ("name length 255", every_record(NAME, 255)),
    ("path length 255", every_record(PATH, 255)),
    ("description length 255", every_record(DESCRIPTION, 255)),
    ("every status byte a free mark", every_record(0, 0xFF)),
    # SUBBOARD.SQX, current.
    ("index entries past the file", index(past_the_file)),
    ("index out of order", index(lambda e: e[::-1])),
    ("index names twice", index(lambda e: [e[0]] * len(e))),
    ("index of garbage", index(lambda e: [b"\xff" * 16 for _ in e])),
    ("index one byte short", index(lambda e: [b"".join(e)[:-1]])),
    # CONFIG.SL2.
    ("total nodes 32767", header(CONFIG, 59, "h", 32767)),
    ("total nodes negative", header(CONFIG, 59, "h", -1)),
    ("node number past NODES.SL2", header(CONFIG, 57, "h", 32767)),
    ("node number negative", header(CONFIG, 57, "h", -3)),
    ("version too old", header(CONFIG, 61, "h", 199)),
    ("CONFIG.SL2 cut short", length(CONFIG, 6000)),
    ("data path length 255",
     lambda root: patch(root / CONFIG, 155, "B", 255)),
    ("data path with control bytes",
     data_path(b"C:\\SLBBS\\DATA\\\x01\x7f\xff")),
    ("data path with a NUL", data_path(b"C:\\SLBBS\\DATA\\\0X\\")),
    ("data path climbing out", data_path(b"..\\..\\..\\..\\..\\..\\")),
    ("two nodes, root linking to itself",
     both(header(CONFIG, 59, "h", 2), link("SYSOP", LEFT, "SYSOP"))),
    # NODES.SL2, USER.SL2 and a message base.
    ("NODES.SL2 empty", length(NODES, 0)),
    ("NODES.SL2 cut inside a record", length(NODES, 100)),
    ("NODES.SL2 huge sparse", length(NODES, 1 << 30)),
    ("USER.SL2 record size 0", header(USERS, 2, "H", 0)),
    ("LOCAL.HDR cut short", length(SIGS / "LOCAL.HDR", 20)),
    ("LOCAL.HDR data start inside its record",
     header(SIGS / "LOCAL.HDR", 4, "i", 64)),
    ("SYSOP.HDR record size 0", header(SIGS / "SYSOP.HDR", 2, "H", 0)),
]


def contents(*directories):
    """Every path under the directories, with its content."""
    paths = {}
    for directory in directories:
        for parent, dirs, files in os.walk(directory):
            for name in dirs + files:
                path = pathlib.Path(parent, name)
                paths[str(path)] = (path.read_bytes() if path.is_file()
                                    else None)
    return paths


def state(path):
    """A file's length, time stamp and first bytes (a sparse file's length
    is no length to read whole)."""
    with open(path, "rb") as f:
        start = f.read(65536)
    status = path.stat()
    return status.st_size, status.st_mtime_ns, start


class HostileBbs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-hostile-bbs-")
        cls.top = pathlib.Path(cls._dir.name)
        cls.template = cls.top / "template"
        harness.make_demo(cls.template)
        # Files beside the sandboxes, named like the ones the runs write.
        # They and the template are what lies outside each sandbox (the
        # other sandboxes change at the same time).
        cls.neighbour = cls.top / "neighbour"
        cls.neighbour.mkdir()
        for name in ("SUBBOARD.SL2", "SUBBOARD.SQX", "NODES.SL2", "LOCAL.HDR",
                     "tags.dat"):
            (cls.neighbour / name).write_bytes(b"not the BBS's")

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def run_variant(self, number, name, variant):
        """The damage of one variant in a sandbox of its own, then every
        command in turn; the problems found."""
        sandbox = self.top / f"sandbox{number}"
        # The drive and TMPDIR lie in the sandbox.
        env = dict(harness.copy_demo(self.template, sandbox),
                   TMPDIR=str(sandbox / "tmp"))
        (sandbox / "tmp").mkdir()
        # An index older than the tree, so that the tree is walked; the
        # variants of the index write a current one.
        stale = (sandbox / DIRECTORY).stat().st_mtime - 60
        os.utime(sandbox / INDEX, (stale, stale))
        variant(sandbox)
        before = contents(self.template, self.neighbour)
        directory = sandbox / DIRECTORY
        start = directory.stat().st_size if directory.exists() else 0
        problems = []
        for command in COMMANDS:
            try:
                run = harness.zylocon(sandbox, *command, env=env,
                                      timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                problems.append(f"{name}: {command[0]} did not end within "
                                f"{TIMEOUT} s")
                continue
            said = (run.stdout + run.stderr).decode("cp437")[-2000:]
            if run.returncode not in (0, 1, 2):
                problems.append(f"{name}: {' '.join(command)} ended with "
                                f"{run.returncode}:\n{said}")
            if any(report in run.stderr for report in SANITIZER_REPORTS):
                problems.append(f"{name}: {' '.join(command)} has a "
                                f"sanitizer report:\n{said}")
        if contents(self.template, self.neighbour) != before:
            problems.append(f"{name}: something outside the sandbox changed")
        end = directory.stat().st_size if directory.exists() else 0
        if end > start + GROWTH:
            problems.append(f"{name}: SUBBOARD.SL2 grew from {start} to "
                            f"{end} bytes")
        shutil.rmtree(sandbox)
        return problems

    def test_every_run_ends_cleanly_and_stays_in_its_sandbox(self):
        """Guards: an audit, add or delete over damaged BBS files that hangs,
        crashes, ends with a code the program has none of, grows a file without
        bound, or writes outside its installation."""
        found = harness.in_parallel(lambda v: self.run_variant(v[0], *v[1]),
                                    enumerate(VARIANTS), 12)
        problems = [p for variant in found for p in variant]
        self.assertEqual([], problems, "\n\n".join(problems))

    def test_a_refused_directory_is_told_and_left_alone(self):
        """Guards: a subboard directory refused as damaged (a bad header, a
        length past 32,767 records) that the audit changes, or refuses without
        saying why."""
        for number, (damage, first) in enumerate([
                (header(DIRECTORY, 2, "H", 4096), None),
                (length(DIRECTORY, 100 << 30),
                 b"C:\\SLBBS\\DATA\\SUBBOARD.SL2 has 671088639 records, "
                 b"more than 32767")]):
            sandbox = self.top / f"told{number}"
            harness.copy_demo(self.template, sandbox)
            damage(sandbox)
            files = [sandbox / DIRECTORY, sandbox / INDEX]
            before = [state(f) for f in files]
            run = harness.zylocon(sandbox, "audit", timeout=TIMEOUT)
            self.assertEqual(2, run.returncode, run.stdout)
            lines = run.stdout.splitlines()
            self.assertIn(b"READ Error 100 on file "
                          b"C:\\SLBBS\\DATA\\SUBBOARD.SL2", lines)
            if first is not None:
                self.assertEqual(first, lines[0])
            self.assertEqual(before, [state(f) for f in files])


if __name__ == "__main__":
    unittest.main(verbosity=2)
