"""The kills of the crash tests: when each run of ZYLOCON is killed
(SIGKILL), how the file changes it makes are found and counted, and the
summary of a table of kills.

Each kill comes either after a random delay from the start of the operation
(the start of the command, the Y that confirms a save), spread over the
whole operation or close around one of its bursts of writes, or right after
a randomly chosen one of the file changes the operation makes (counted with
inotify), so that kills also land inside single rewrites. Where strace may
trace, a run is also killed just before one system call that changes a
file (strace's syscall injection).

The default run is short, for CTest. The full run, 200 kills per operation:

    python3 tests/e2e/test_crash_operations.py --full

(and the same for test_crash_balance.py and test_crash_saves.py).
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
import sys
import time

import fault_injection as fi
import harness
from harness import STRACE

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


# A run to be killed before one of its calls is tried this often to be
# killed at that call (its count of calls of a kind can go otherwise, see
# reached); one never killed there is counted, and may be a tenth of the
# runs at most.
CALL_TRIES = 3
MISSED = "never killed at its call"


def kill_before(call, nth, argv, log=None):
    """argv under strace, killed with SIGKILL as it enters the nth call of
    a system call (strace counts each call by itself); with a log, the calls
    of that kind are written to it (as reached() reads them)."""
    return [STRACE, "-qq", *(["-y", "-o", str(log)] if log else
                             ["-o", os.devnull]),
            "-e", f"trace={call}",
            "-e", f"inject={call}:signal=SIGKILL:when={nth}", *argv]


def _traced(log, root):
    """The calls of a strace log written with -y (file names beside the
    descriptors), in order: each as (call, its arguments and result, whether
    it names a path of the installation in root)."""
    inside = str(pathlib.Path(root).resolve())
    for line in pathlib.Path(log).read_text().splitlines():
        match = _CALL.match(line)
        if match:
            call, rest = match.groups()
            yield call, rest, inside in rest


def changing_calls(log, root):
    """The calls of a strace log (written with -y) that change a file of
    the installation in root, in order, each as (call, the how-manieth of
    its kind, the how-manieth of its kind on a path of the installation). A
    write to the terminal or a pipe, and an openat that neither creates nor
    truncates, changes none but is counted all the same."""
    seen = collections.Counter()
    seen_inside = collections.Counter()
    points = []
    for call, rest, inside in _traced(log, root):
        seen[call] += 1
        if not inside:
            continue
        seen_inside[call] += 1
        if call == "openat" and "O_CREAT" not in rest and "O_TRUNC" not in rest:
            continue
        points.append((call, seen[call], seen_inside[call]))
    return points


def reached(log, root, call, nth, inside):
    """Whether a run under kill_before(call, nth, argv, log) was killed at
    the call it was meant for: the inside-th of its kind on a path of the
    installation in root. The calls of a kind elsewhere are not as many in
    every run (PELMOX's output is passed on as it comes, in as many writes
    as it came in), so the nth call may be another, or never come. Also
    returns the nth to try next: where that call stood in this run, or as
    near as the run tells."""
    calls = 0
    positions = []
    for name, _, on_installation in _traced(log, root):
        if name == call:
            calls += 1
            if on_installation:
                positions.append(calls)
    if len(positions) >= inside:
        where = positions[inside - 1]
        killed = "+++ killed by SIGKILL +++" in pathlib.Path(log).read_text()
        return killed and calls == nth and where == nth, where
    return False, nth + inside - len(positions)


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
        if "missed" in result:
            self.counts[MISSED if result["missed"] else
                        "killed at its call"] += 1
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

