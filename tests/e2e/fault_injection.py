"""Helpers for the crash and write-failure tests: the files of a demo
installation as they stood before an operation and as it leaves them, the
check that every file stands as one or the other, runs of the command line
of the full-screen program with a file-size limit, and file-system events to time a kill by.
"""

import collections
import ctypes
import ctypes.util
import os
import pathlib
import select
import signal
import struct
import sys
import time

# The text files of a demo installation that ZYLOCON reads or writes.
TEXT_FILES = [
    "tags.dat",
    "zylocon.cfg",
    "pelmox.cfg",
    "backbone.na",
    "c/FD/SLEXPORT.BAT",
    "c/FD/SLIMPORT.BAT",
    "c/ECHOMAIL/SQUISH/AREAS.BBS",
]
# BBS files changed in place, under the BBS's own rules: a change cut short
# may leave them in neither form, as long as the BBS still loads.
IN_PLACE = {"c/SLBBS/DATA/SUBBOARD.SL2", "c/SLBBS/DATA/SUBBOARD.SQX"}
NETMAIL = "c/FD/NETMAIL"
# The temporary files the rewrites go through have names of their own that
# start with this; a kill may leave one behind.
TEMPORARY_PREFIX = "~zyl"
# The fixed names older versions used for them: files of someone else's now.
OLD_TEMPORARY_NAMES = ("temp", "c/FD/temp", "c/ECHOMAIL/SQUISH/area",
                       "zylocon.$$$", "pelmox.$$$")


# The journal of an operation under way: a run cut short leaves it for the
# next run to finish.
JOURNAL = "ZYLOCON.JNL"
# The installation lock's file, made by the first run that changes
# anything and kept.
LOCK_FILE = "ZYLOCON.LCK"
REQUEST_LOG = "PELMOX.LOG"


def is_temporary(rel):
    """Whether a path is one of the temporary files a rewrite goes through,
    or the journal a run cut short leaves."""
    name = pathlib.PurePath(rel).name
    return (name.startswith(TEMPORARY_PREFIX) and name.endswith(".tmp")
            or rel == JOURNAL)
DIRECTORY = "<directory>"


# The argv prefix that runs a program under a file-size limit with the
# default action of SIGXFSZ (python ignores it, and pexpect keeps that).
LIMIT_WRAPPER = (
    "import os, resource, signal, sys\n"
    "n = int(sys.argv[1])\n"
    "resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))\n"
    "signal.signal(signal.SIGXFSZ, signal.SIG_DFL)\n"
    "os.execv(sys.argv[2], sys.argv[2:])\n")


def limited_argv(limit, argv):
    return [sys.executable, "-c", LIMIT_WRAPPER, str(limit), *argv]


# --- snapshots ---------------------------------------------------------------

def snapshot(root):
    """Every file (its bytes) and directory under root, by relative path.
    PELMOX's program file is left out: nothing writes it."""
    root = pathlib.Path(root)
    files = {}
    for path in root.rglob("*"):
        rel = path.relative_to(root).as_posix()
        # PELMOX's request log grows with every message it makes; what went
        # out, the netmail directory tells (check_netmail).
        if rel in ("pelmox", "pelmox.hld", LOCK_FILE, REQUEST_LOG):
            continue
        if path.is_dir() and not path.is_symlink():
            files[rel] = DIRECTORY
        elif path.is_file():
            files[rel] = path.read_bytes()
    return files


def is_netmail(rel):
    return rel.startswith(NETMAIL + "/")


class Comparison:
    """How the files of a run stand against the files before and after an
    operation. Each path is "old" (as before), "new" (as after) or "other";
    a path that stands neither way is a problem unless it is a BBS file
    changed in place. Files in no snapshot are leftovers: the temporary
    files are allowed, anything else is a problem. The netmail directory
    counts as one path, "new" when it holds the new message."""

    def __init__(self, before, after, now, in_place=IN_PLACE):
        self.states = {}
        self.leftovers = []
        self.problems = []
        self.moving = set()  # the paths the operation changes
        for rel in sorted(set(before) | set(after) | set(now)):
            if is_netmail(rel):
                continue
            was, will, is_ = before.get(rel), after.get(rel), now.get(rel)
            if rel not in before and rel not in after:
                self.leftovers.append(rel)
                if not is_temporary(rel):
                    self.problems.append(f"{rel}: a file nobody should make")
                continue
            if was != will:
                self.moving.add(rel)
            state = ("old" if is_ == was else
                     "new" if is_ == will else "other")
            self.states[rel] = state
            if state == "other" and rel not in in_place:
                self.problems.append(_describe(rel, was, will, is_))
        self.problems += check_netmail(before, now)
        def mail(files):
            return sum(1 for r in files if is_netmail(r))
        if mail(after) != mail(before):
            self.moving.add(NETMAIL)
            self.states[NETMAIL] = "new" if mail(now) > mail(before) else "old"

    def stage(self):
        """"before" when nothing changed yet, "after" when everything did,
        "partial" in between or when a file was caught in the middle of its
        change (a temporary file left, a BBS file in neither form)."""
        if self.leftovers or "other" in self.states.values():
            return "partial"
        moved = {self.states[p] for p in self.moving}
        if moved <= {"old"}:
            return "before"
        if moved <= {"new"}:
            return "after"
        return "partial"

    def caught_mid_file(self):
        """Whether the kill came inside one file's change."""
        return bool(self.leftovers) or "other" in self.states.values()


def _describe(rel, was, will, is_):
    def size(b):
        return "absent" if b is None else (
            "a directory" if b == DIRECTORY else f"{len(b)} bytes")
    return (f"{rel}: neither as before ({size(was)}) nor as after "
            f"({size(will)}) but {size(is_)}")


def check_netmail(before, now):
    """The netmail directory may hold one new message, and only whole."""
    problems = []
    new = [rel for rel in now if is_netmail(rel) and rel not in before]
    if len(new) > 1:
        problems.append(f"more than one new netmail message: {new}")
    for rel in new:
        data = now[rel]
        if data == DIRECTORY or len(data) < 190 or not data.endswith(b"\0") \
                or b"\x01PID: " not in data:
            problems.append(f"{rel}: a netmail message cut short "
                            f"({len(data) if data != DIRECTORY else 'dir'})")
    for rel in before:
        if is_netmail(rel) and now.get(rel) != before[rel]:
            problems.append(f"{rel}: an earlier netmail message changed")
    return problems


def text_files_old_or_new(before, after, now, names=TEXT_FILES):
    """The text files that stand neither as before nor as after."""
    return [name for name in names
            if now.get(name) not in (before.get(name), after.get(name))]


def subboard_tree(path):
    """What is wrong with the tree of a subboard directory (SUBBOARD.SL2),
    walked the way the BBS walks it: a node count that disagrees with the
    nodes, a record linked twice, names out of order, a free list that
    leads outside, in a circle or into the tree. Empty when sound."""
    return _tree_problems(pathlib.Path(path).read_bytes())


def _tree_problems(data):
    size, start = struct.unpack_from("<Hi", data, 2)
    root, _, count = struct.unpack_from("<iii", data, 12)
    records = (len(data) - start) // size if size else 0
    problems = []
    seen = collections.Counter()
    names = []
    stack, node = [], root
    while (node or stack) and len(names) <= records:
        while node and 0 < node <= records and len(stack) <= records:
            stack.append(node)
            left = start + (node - 1) * size + 1
            node = struct.unpack_from("<i", data, left)[0]
        if not stack:
            break
        node = stack.pop()
        record = data[start + (node - 1) * size:start + node * size]
        seen[node] += 1
        names.append(record[18:18 + min(record[17], 8)])
        node = struct.unpack_from("<i", record, 5)[0]
    if len(names) != count:
        problems.append(f"node count {count}, {len(names)} nodes")
    problems += [f"record {r} linked {n} times" for r, n in seen.items()
                 if n > 1]
    if names != sorted(names):
        problems.append("names out of order")
    # The free list: records marked free, none twice, none in the tree.
    free = struct.unpack_from("<i", data, 8)[0]
    listed = set()
    while free and len(listed) <= records:
        if not 0 < free <= records:
            problems.append(f"free list leads to record {free}, outside")
            break
        if free in listed:
            problems.append(f"free list comes back to record {free}")
            break
        listed.add(free)
        record = data[start + (free - 1) * size:start + free * size]
        if free in seen or record[0] != 0xFF:
            problems.append(f"free list holds record {free}, in use")
        free = struct.unpack_from("<i", record, 2)[0]
    # Every record is in the tree or on the free list: one in neither is
    # lost to the BBS for good.
    lost = sorted(set(range(1, records + 1)) - set(seen) - listed)
    if lost and not any(p.startswith("free list") for p in problems):
        problems.append(f"records {lost} neither in the tree nor free")
    return problems


# --- the whole of an operation ---------------------------------------------

SUBBOARDS = "c/SLBBS/DATA/SUBBOARD.SL2"
SUBBOARD_INDEX = "c/SLBBS/DATA/SUBBOARD.SQX"


def subboards(data):
    """The entries of a subboard directory (SUBBOARD.SL2's bytes) as its tree
    is walked, [(record, name)], and what is wrong with the tree and the
    free list (see subboard_tree); None for the entries when the file is
    too damaged to walk."""
    if data is None or data == DIRECTORY or len(data) < 24:
        return None, ["no subboard directory"]
    size, start = struct.unpack_from("<Hi", data, 2)
    if size < 26 or start < 24:
        return None, [f"a header of record size {size}, data at {start}"]
    root = struct.unpack_from("<i", data, 12)[0]
    records = (len(data) - start) // size
    entries, stack, node = [], [], root
    while (node or stack) and len(entries) <= records:
        while node and 0 < node <= records and len(stack) <= records:
            stack.append(node)
            node = struct.unpack_from("<i", data, start + (node - 1) * size
                                      + 1)[0]
        if not stack:
            break
        node = stack.pop()
        record = data[start + (node - 1) * size:start + node * size]
        entries.append((node, record[18:18 + min(record[17], 8)]))
        node = struct.unpack_from("<i", record, 5)[0]
    return entries, _tree_problems(data)


def index_entries(data):
    """A subboard index's (SUBBOARD.SQX's) entries, [(record, name)]; None
    when it is no whole number of entries."""
    if data is None or data == DIRECTORY or len(data) % 16:
        return None
    return [(struct.unpack_from("<H", data, at)[0],
             data[at + 3:at + 3 + min(data[at + 2], 8)])
            for at in range(0, len(data), 16)]


def request_of(message):
    """The request line of a netmail message's bytes: its first text line
    after the control lines; None for a message cut short."""
    if message == DIRECTORY or len(message) < 190 or \
            not message.endswith(b"\0"):
        return None
    for line in message[190:-1].split(b"\r"):
        if not line.startswith(b"\x01"):
            return line.decode("cp437")
    return None


def new_requests(before, now):
    """The request lines of the netmail messages that are new since before,
    in the order of their names (None for one cut short)."""
    return [request_of(now[rel]) for rel in sorted(now)
            if is_netmail(rel) and rel not in before]


class WholeState:
    """How an installation stands against the whole of an operation: every
    file and directory byte for byte as before it or as after it, the BBS's
    subboard directory with its tree and free list sound and exactly the
    subboards of before or of after (its bytes may differ: a change taken
    back and made again may take other records), its index listing that
    tree, the netmail directory with no new request or with exactly the
    operation's. `state` is "before", "after" or "neither"; `problems` says
    what is wrong whatever the state; `leftovers` are the temporary files
    of rewrites, named and harmless, which are reported and not judged."""

    def __init__(self, before, after, now):
        self.problems = []
        self.leftovers = []
        self.differences = {"before": [], "after": []}
        bbs = {SUBBOARDS, SUBBOARD_INDEX}
        for rel in sorted(set(before) | set(after) | set(now)):
            if is_netmail(rel) or rel in bbs:
                continue
            if rel not in before and rel not in after:
                if is_temporary(rel) and rel != JOURNAL:
                    self.leftovers.append(rel)
                else:
                    self.problems.append(f"{rel}: a file nobody should make"
                                         " is there")
                continue
            for name, snap in (("before", before), ("after", after)):
                if now.get(rel) != snap.get(rel):
                    self.differences[name].append(rel)
        # The subboards.
        walked, faults = subboards(now.get(SUBBOARDS))
        self.problems += [f"SUBBOARD.SL2: {f}" for f in faults]
        names = sorted(n for _, n in walked or [])
        index = index_entries(now.get(SUBBOARD_INDEX))
        if walked is not None and index != walked:
            self.problems.append(f"SUBBOARD.SQX lists {index}, the tree "
                                 f"{walked}")
        self.sl2_bytes = "other"
        for name, snap in (("before", before), ("after", after)):
            if names != sorted(n for _, n in subboards(snap[SUBBOARDS])[0]):
                self.differences[name].append(SUBBOARDS + " (its subboards)")
            elif now.get(SUBBOARDS) == snap[SUBBOARDS]:
                self.sl2_bytes = name
        # The requests.
        made = new_requests(before, now)
        self.requests = made
        if made != []:
            self.differences["before"].append(f"netmail {made}")
        if made != new_requests(before, after):
            self.differences["after"].append(f"netmail {made}")
        self.state = ("before" if not self.differences["before"] else
                      "after" if not self.differences["after"] else
                      "neither")
        if self.state == "neither":
            self.problems.append(
                "neither as before nor as after the operation: as before "
                f"but {self.differences['before']}, as after but "
                f"{self.differences['after']}")


# --- processes ---------------------------------------------------------------

def processes_in(directory):
    """The processes whose current directory is the directory (PELMOX left
    running by a ZYLOCON that was killed)."""
    target = os.path.realpath(directory)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/cwd") == target:
                found.append(int(entry))
        except OSError:
            pass
    return found


def wait_for_strays(directory, timeout=10):
    """Waits until no process works in the directory; kills what is left
    after the timeout and says so."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not processes_in(directory):
            return True
        time.sleep(0.01)
    for pid in processes_in(directory):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return False


# --- file-system events ------------------------------------------------------

_IN_MODIFY = 0x002
_IN_CLOSE_WRITE = 0x008
_IN_MOVED_FROM = 0x040
_IN_MOVED_TO = 0x080
_IN_CREATE = 0x100
_IN_DELETE = 0x200
_IN_NONBLOCK = 0o4000
_IN_CLOEXEC = 0o2000000
WRITE_EVENTS = (_IN_MODIFY | _IN_CLOSE_WRITE | _IN_MOVED_FROM | _IN_MOVED_TO
                | _IN_CREATE | _IN_DELETE)
_libc = None


def _lib():
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6",
                            use_errno=True)
    return _libc


class Events:
    """Changes to the files of some directories (inotify): creating,
    writing, closing after a write, renaming and deleting."""

    def __init__(self, directories):
        libc = _lib()
        self.fd = libc.inotify_init1(_IN_NONBLOCK | _IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        for d in directories:
            if os.path.isdir(d):
                libc.inotify_add_watch(self.fd, os.fsencode(str(d)),
                                       WRITE_EVENTS)
        self.count = 0

    def wait(self, timeout):
        """Waits up to timeout seconds for events; returns how many came."""
        ready, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if not ready:
            return 0
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return 0
        n = 0
        offset = 0
        while offset + 16 <= len(data):
            mask = int.from_bytes(data[offset + 4:offset + 8], "little")
            length = int.from_bytes(data[offset + 12:offset + 16], "little")
            offset += 16 + length
            if mask & WRITE_EVENTS:
                n += 1
        self.count += n
        return n

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def watched_directories(root):
    """Every directory of an installation."""
    root = pathlib.Path(root)
    return [root] + [p for p in root.rglob("*") if p.is_dir()]


def bursts(times, gap=0.05):
    """Event times grouped where they lie within `gap` seconds of the last:
    [(first, last, count)]."""
    groups = []
    for t in sorted(times):
        if groups and t - groups[-1][1] <= gap:
            first, _, n = groups[-1]
            groups[-1] = (first, t, n + 1)
        else:
            groups.append((t, t, 1))
    return groups
