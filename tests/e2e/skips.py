"""The tests that a test file skips, noted where ./run-tests can name them.

A test file that skips a test (a case this machine can't give, such as a
tmpfs without a mount namespace) still passes in CTest's count, and its
output is shown only when it fails. CTest therefore starts each test file
through this module:

    skips.py CTEST-NAME SCRIPT [ARGUMENT...]

runs SCRIPT as its own __main__ with its arguments, and its exit code stays
CTest's. When ZYLOCON_SKIP_LOG names a file, every test that the run skips
is appended to it as one line "CTEST-NAME Class.test: reason"; a file that
skips itself whole (exit code 77, CTest's SKIP_RETURN_CODE) says why with
note().
"""

import os
import pathlib
import runpy
import sys
import unittest

_ctest_name = pathlib.Path(sys.argv[0]).stem


def note(test, reason):
    """Notes that a test (a name, or "every test") was skipped, and why."""
    log = os.environ.get("ZYLOCON_SKIP_LOG")
    if not log:
        return
    reason = " ".join(str(reason).split())
    line = f"{_ctest_name} {test}: {reason}\n"
    # One write of one short line: the test files running side by side
    # share the log.
    with open(log, "a") as out:
        out.write(line)


def _test_name(test):
    # "Class.test", "Class.test (case=2)" or "setUpClass (Class)": the file
    # runs as __main__, which CTest's name already says.
    return test.id().replace("__main__.", "")


def run(ctest_name, script, arguments):
    global _ctest_name
    _ctest_name = ctest_name
    skipped = unittest.TextTestResult.addSkip

    def add_skip(result, test, reason):
        note(_test_name(test), reason)
        skipped(result, test, reason)

    unittest.TextTestResult.addSkip = add_skip
    sys.argv = [script, *arguments]
    sys.path.insert(0, str(pathlib.Path(script).resolve().parent))
    runpy.run_path(script, run_name="__main__")


if __name__ == "__main__":
    import skips  # the module the test files import, with its state

    skips.run(sys.argv[1], sys.argv[2], sys.argv[3:])
