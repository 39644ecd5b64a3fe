"""`zylocon balance` killed before each of its file changes (the kills as
crash_kills.py makes them), on a tree that the adds of names in sorted
order made a chain of: after one recover the subboard directory stands
byte for byte as before or as after, and is sound.

    python3 tests/e2e/test_crash_balance.py
"""

import collections
import pathlib
import struct
import tempfile
import unittest

import fault_injection as fi
import harness
from crash_kills import CHANGING_CALLS, RUN_TIMEOUT, changing_calls, \
    kill_before
from harness import STRACE, strace_unavailable, zylocon_path


def tree_depth(data):
    """The depth of SUBBOARD.SL2's tree: the nodes on its longest path."""
    size, start = struct.unpack_from("<Hi", data, 2)
    deepest, stack = 0, [(struct.unpack_from("<i", data, 12)[0], 1)]
    while stack:
        node, depth = stack.pop()
        if not node:
            continue
        deepest = max(deepest, depth)
        at = start + (node - 1) * size
        stack += [(struct.unpack_from("<i", data, at + 1)[0], depth + 1),
                  (struct.unpack_from("<i", data, at + 5)[0], depth + 1)]
    return deepest


class BalanceKilled(unittest.TestCase):
    """`zylocon balance` on a tree the adds of names in sorted order made a
    chain of, read back by the kit's own reader of SUBBOARD.SL2, and killed
    before each of its file changes: after one recover the directory stands
    byte for byte as before or as after, and is sound."""

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-crash-")
        cls.base = pathlib.Path(cls._dir.name)
        cls.template = cls.base / "template"
        harness.make_demo(cls.template)
        harness.add_conferences(cls.template, [
            (f"sorted{i:02}", f"fido.sorted{i:02}", f"Sorted {i}")
            for i in range(12)])
        cls.before = (cls.template / fi.SUBBOARDS).read_bytes()
        cls.reference = cls.base / "reference"
        harness.copy_demo(cls.template, cls.reference)
        run = harness.zylocon(cls.reference, "balance", timeout=RUN_TIMEOUT)
        assert run.returncode == 0, run.stdout
        cls.after = (cls.reference / fi.SUBBOARDS).read_bytes()

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def test_the_balanced_tree_is_a_sound_tree_of_the_same_subboards(self):
        """Guards: a balance that loses, adds or reorders a subboard, leaves
        the tree or its free list unsound, or leaves it as deep as before."""
        was, was_problems = fi.subboards(self.before)
        now, problems = fi.subboards(self.after)
        self.assertEqual([], was_problems)
        self.assertEqual([], problems)
        self.assertEqual(was, now)  # the same records, names, order
        self.assertEqual(16, len(now))
        self.assertEqual(14, tree_depth(self.before))
        self.assertEqual(5, tree_depth(self.after))

    def test_a_balance_moves_only_the_links(self):
        """Guards: a balance that changes the file's header, its free list or
        any byte of a record but the links of the tree."""
        self.assertEqual(len(self.before), len(self.after))
        self.assertEqual(self.before[:12], self.after[:12])
        self.assertEqual(self.before[16:24], self.after[16:24])

    def test_the_audit_asks_for_a_balance_before_and_finds_nothing_after(
            self):
        """Guards: an audit that does not tell the sysop of a chain the
        adds made, or still finds something in the balanced tree."""
        audit = harness.zylocon(self.reference, "audit")
        self.assertEqual((0, b""), (audit.returncode, audit.stdout))
        before_audit = harness.zylocon(self.template, "audit")
        self.assertIn(b"zylocon balance", before_audit.stdout)

    def test_a_balance_killed_before_a_file_change_is_whole_or_not_at_all(
            self):
        """Guards: a file change of the balance after which a kill and one
        recover leave a tree that is neither the old nor the new one, or a
        journal behind."""
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        reference = self.base / "traced"
        env = harness.copy_demo(self.template, reference)
        log = self.base / "traced.log"
        harness.run([STRACE, "-qq", "-y", "-o", str(log), "-e",
                     "trace=" + ",".join(CHANGING_CALLS), zylocon_path(),
                     "balance"], reference, env=harness.traced(env),
                    timeout=RUN_TIMEOUT, check=True)
        points = changing_calls(log, reference)
        self.assertTrue(any(c == "pwrite64" for c, _, _ in points))
        outcomes = collections.Counter()
        for i, (call, nth, _) in enumerate(points):
            with self.subTest(call=call, nth=nth):
                root = self.base / f"kill{i}"
                env = harness.copy_demo(self.template, root)
                harness.run(kill_before(call, nth, [zylocon_path(), "balance"]),
                            root, env=harness.traced(env),
                            timeout=RUN_TIMEOUT)
                self.assertTrue(fi.wait_for_strays(root))
                recover = harness.zylocon(root, "recover",
                                          timeout=RUN_TIMEOUT)
                self.assertIn(recover.returncode, (0, 1), recover.stdout)
                self.assertFalse((root / fi.JOURNAL).exists(), recover.stdout)
                now = (root / fi.SUBBOARDS).read_bytes()
                self.assertIn(now, (self.before, self.after))
                self.assertEqual([], fi.subboards(now)[1])
                outcomes["after" if now == self.after else "before"] += 1
        self.assertGreater(outcomes["before"], 0)
        self.assertGreater(outcomes["after"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
