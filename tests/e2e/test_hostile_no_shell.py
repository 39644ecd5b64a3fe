"""Hostile conference names and echo tags added and deleted under strace,
through the dialogues and on the command line (the cases and the sandbox of
test_hostile_input.py): the only program started besides ZYLOCON itself is
PELMOX, once per add and once per delete, never a shell or COMSPEC's
program.

    python3 test_hostile_no_shell.py

It exits with 77 (skipped) when strace is missing or ptrace is not
permitted; it says which.
"""

import codecs
import os
import re
import sys
import unittest

import skips
from harness import (STRACE, errors_in_parallel as in_parallel,
                     strace_unavailable, zylocon_path)
from test_hostile_input import (REFUSED, Sandbox, add_cases,
                                add_delete_session, cli_add_delete)


def strace_argv(log, argv):
    # -s: whole arguments in the log, not their first 32 characters.
    return [STRACE, "-f", "-qq", "-s", "256", "-e", "trace=execve,execveat",
            "-o", log, *argv]


STRING = r'"((?:[^"\\]|\\.)*)"'
EXEC = re.compile(r"^\d+\s+execve(?:at)?\((?:[^,\"]*, )?" + STRING
                  + r", \[(.*?)\]")


def programs_started(log):
    """Every execve and execveat of a strace log, in order: the program and
    its arguments."""
    def text(escaped):
        return codecs.escape_decode(escaped.encode())[0].decode("cp437")
    started = []
    for line in log.splitlines():
        if m := EXEC.match(line):
            started.append((text(m.group(1)),
                            [text(a) for a in re.findall(STRING, m.group(2))]))
    return started


class NoInterpreter(unittest.TestCase):
    """Under strace: an add or a delete of any hostile name or tag starts
    PELMOX once and no other program, never a shell or COMSPEC's program."""

    @classmethod
    def setUpClass(cls):
        reason = strace_unavailable()
        if reason:
            raise unittest.SkipTest(reason)

    def check_programs(self, log, requests):
        """Besides ZYLOCON itself only PELMOX, once for each request, with
        the request as its one argument."""
        started = programs_started(log)
        zylocon = os.path.realpath(zylocon_path())
        others = [(p, a) for p, a in started if os.path.realpath(p) != zylocon]
        comspec = os.path.realpath(Sandbox.COMSPEC)
        shells = [p for p, _ in others
                  if re.search(r"(^|/)[a-z]*sh$|command\.com$", p, re.I)
                  or os.path.realpath(p) == comspec]
        self.assertEqual([], shells, f"shells started: {started}")
        # A program checked before it runs is run through its descriptor;
        # its first argument still names it.
        # The operation's id that comes first is no request.
        def request_arguments(a):
            return a[3:] if a[1:2] == ["--operation"] else a[1:]
        self.assertEqual([("pelmox", [r]) for r in requests],
                         [(os.path.basename(a[0] if p.startswith("/proc/")
                                            else p), request_arguments(a))
                          for p, a in others],
                         f"programs started: {started}")

    def test_the_dialogues_start_only_pelmox(self):
        """Guards: a dialogue's add or delete of a hostile name or tag that
        starts a shell or COMSPEC's program, or PELMOX with other than the one
        request."""
        # Each hostile name with a hostile tag, a session each.
        accepted = [c for c in add_cases("dialogue") if c[3] is not REFUSED]
        names = [c for c in accepted if c[0].startswith("name")
                 and any(s in c[1] for s in "$`&")]
        tags = [c for c in accepted if c[0].startswith("tag")
                and any(s in c[2] for s in "$`&;")]
        cases = [(f"{n[0]}, {t[0]}", n[1], t[2], n[3], t[4])
                 for n, t in zip(names, tags)]
        logs = [None] * len(cases)

        def session(i):
            logs[i] = add_delete_session(
                [cases[i]],
                argv_for=lambda log: strace_argv(log, [zylocon_path()]))

        for i, error in enumerate(in_parallel(session, range(len(cases)))):
            with self.subTest(cases[i][0]):
                if error is not None:
                    raise error
                tag = cases[i][4]
                self.check_programs(logs[i], [tag, "-" + tag])

    def test_the_command_line_starts_only_pelmox(self):
        """Guards: a command-line add or delete of a hostile name or tag that
        starts a shell or COMSPEC's program, or PELMOX with other than the one
        request."""
        cases = [c for c in add_cases("cli") if c[3] is not REFUSED]
        logs = [None] * len(cases)

        def run(i):
            logs[i] = cli_add_delete(cases[i], wrap=strace_argv)

        for i, error in enumerate(in_parallel(run, range(len(cases)))):
            with self.subTest(cases[i][0]):
                if error is not None:
                    raise error
                tag = cases[i][4]
                add_log, delete_log = logs[i]
                self.check_programs(add_log, [tag])
                self.check_programs(delete_log, ["-" + tag])


if __name__ == "__main__":
    reason = strace_unavailable()
    if reason:
        print(f"SKIPPED: {reason}", file=sys.stderr)
        skips.note("every test", reason)
        sys.exit(77)
    unittest.main(verbosity=2)
