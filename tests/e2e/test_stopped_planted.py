"""An add stopped (SIGSTOP) just after one of its file changes, a file of
another user's put at the name it makes next (a message base file, the
conference's work folder, the next netmail message, in the add's spelling
or another case), and the run let go on. The planted file keeps its bytes,
its owner and its inode, the add ends done or refused with a line that says
why, and after one recover the installation is whole beside it. The runs
are stopped and judged as in test_stopped_runs.py.

    python3 test_stopped_planted.py

It needs root to give the files away, and strace that may trace; without
them it is skipped, saying why.
"""

import os
import unittest

import fault_injection as fi
from test_planted_paths import SOMEONE
from test_stopped_runs import (ECHOMAIL, NOT_STOPPED, SIGS, Operations,
                               StoppedRun, check_ended, check_whole,
                               left_undone, zylocon)

PLANTED = b"planted here by another user\r\n"


def other_case(rel):
    folder, name = os.path.split(rel)
    return os.path.join(folder, name.lower() if name != name.lower()
                        else name.upper())


def plant_points(calls):
    """(stop, name) for the sweep: each of the add's calls that comes before
    a name it makes (a message base file, the work folder, the netmail
    message; a temporary file's name is random, and ZYLOCON's own folder is
    nobody else's), with that next name, in the add's spelling and in
    another case in turn; PELMOX's calls before its message, with both."""
    points = []
    for i, call in enumerate(calls):
        following = [c.made for c in calls[i + 1:]
                     if c.made and (c.made.startswith(SIGS + "/") or
                                    c.made.startswith(ECHOMAIL + "/") or
                                    fi.is_netmail(c.made))
                     and not c.made.split("/")[-1].startswith(
                         fi.TEMPORARY_PREFIX)]
        if not following:
            continue
        name = following[0]
        if call.program == "pelmox":
            points += [(call, name), (call, other_case(name))]
        else:
            points.append((call, name if len(points) % 2 == 0
                           else other_case(name)))
    return points


def identity(path):
    st = os.lstat(path)
    return (st.st_ino, st.st_uid, st.st_gid, st.st_mode, st.st_mtime_ns,
            path.read_bytes())


class Planted(Operations, unittest.TestCase):
    """A file of another user's planted at the name the add makes next while
    it is stopped after one of its file changes."""

    def planted(self, case):
        """One stopped run with one file planted, judged."""
        stop, rel = case
        arguments, request, _, after = self.operations["add"]
        top, bbs = self.sandbox(f"plant-{stop.program}-{stop.name}-{stop.nth}"
                                f"-{rel.replace('/', '_')}")
        run = StoppedRun(bbs, top, arguments, stop)
        if not run.wait_stopped():
            run.go_on()
            return NOT_STOPPED
        path = bbs / rel
        path.write_bytes(PLANTED)
        os.chown(path, SOMEONE, SOMEONE)
        os.chmod(path, 0o664)
        planted = identity(path)
        ended = run.go_on()
        assert fi.wait_for_strays(bbs)
        check_ended(ended)
        assert ended.code == 0 or ended.output.strip(), (
            f"{ended.what} refused without a word: {ended}")
        assert identity(path) == planted, (
            f"{ended}: the planted {rel} changed")
        recover = zylocon(bbs, "recover")
        assert recover.code == 0, f"recover: {recover}"
        assert fi.wait_for_strays(bbs)
        assert identity(path) == planted, (
            f"{recover}: the planted {rel} changed")
        left = left_undone(ended.output + recover.output, "NEW", request)
        problems = check_whole(bbs, self.before, after, request, left, rel)
        assert not problems, f"{ended}: {problems}"
        return None

    def test_the_add_writes_nothing_through_a_file_planted_in_its_way(self):
        """Guards: an add that writes into or takes over another user's file
        planted, while it was stopped, at the name it makes next."""
        calls = self.operations["add"][2]
        self.sweep(self.planted, plant_points(calls))


if __name__ == "__main__":
    unittest.main(verbosity=2)
