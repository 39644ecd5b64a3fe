"""The settings editors killed (SIGKILL) while they save zylocon.cfg and
pelmox.cfg, at random moments and, where strace may trace, before the
save's flush, its rename and the flush of its directory (the kills as
crash_kills.py makes them). A save is judged per file: the settings file
stands as it was or as the save leaves it.

    python3 tests/e2e/test_crash_saves.py [--full]
"""

import pathlib
import signal
import sys
import tempfile
import time
import unittest

import fault_injection as fi
import harness
from crash_kills import (KILLS, RUN_TIMEOUT, SEED, Summary, describe_timeline,
                         kill_before, plans, run_pool, timeline_of,
                         wait_and_kill)
from harness import strace_unavailable, zylocon_path
from terminal import (ESC, Terminal, open_main_editor_save,
                      open_netmail_editor_save, wait_for_menu)


class SaveKilled(unittest.TestCase):
    """The settings editors killed while they save zylocon.cfg and
    pelmox.cfg."""

    EDITORS = {
        "zylocon.cfg": open_main_editor_save,
        "pelmox.cfg": open_netmail_editor_save,
    }

    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-crash-")
        cls.base = pathlib.Path(cls._dir.name)
        cls.template = cls.base / "template"
        harness.make_demo(cls.template)
        cls.before = fi.snapshot(cls.template)
        cls.after = {}
        cls.timelines = {}
        for name, open_save in cls.EDITORS.items():
            reference = cls.base / f"reference-{name}"
            env = harness.copy_demo(cls.template, reference)
            with Terminal(cwd=str(reference), env=env) as t:
                open_save(t)
                saved = reference / name
                old = saved.read_bytes()
                cls.timelines[name] = timeline_of(
                    reference, lambda: t.send("y"),
                    lambda: saved.read_bytes() != old, after=0.2)
                wait_for_menu(t)
            cls.after[name] = fi.snapshot(reference)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def kill_once(self, name, index, plan):
        root = self.base / f"run-{name}-{index}"
        env = harness.copy_demo(self.template, root)
        after = self.after[name]
        result = {"index": index, "plan": plan, "notes": [], "problems": []}
        problems = result["problems"]
        argv, run_env = None, env
        if plan[0] == "before":
            argv = kill_before(plan[1], plan[2], [zylocon_path()])
            run_env = harness.traced(env)
        with Terminal(argv, cwd=str(root), env=run_env) as t:
            self.EDITORS[name](t)
            events = fi.Events([root]) if plan[0] == "event" else None
            start = time.monotonic()
            t.send("y")
            result["killed"] = plan[0] == "before" or wait_and_kill(
                t.pid, plan, start, events, lambda: False)
            if events:
                events.close()
            code = t.wait_exit(timeout=RUN_TIMEOUT)
            if code not in (-signal.SIGKILL, 128 + signal.SIGKILL):
                problems.append(f"the editor ended with {code}")
        now = fi.snapshot(root)
        compared = fi.Comparison(self.before, after, now)
        problems += compared.problems
        result["stage"] = compared.stage()
        result["mid"] = compared.caught_mid_file()
        result["leftovers"] = compared.leftovers
        # The AreaFix password must never be readable by others, not even
        # in a temporary file left behind.
        secret = ["pelmox.cfg"] + (compared.leftovers
                                   if name == "pelmox.cfg" else [])
        for rel in secret:
            path = root / rel
            if path.exists() and path.stat().st_mode & 0o077:
                problems.append(f"{rel} is readable by others")

        # The next start reads both settings files and shows the menu.
        with Terminal(cwd=str(root), env=env) as t:
            try:
                wait_for_menu(t)
                t.send(ESC)
                code = t.wait_exit(timeout=RUN_TIMEOUT)
                if code != 0:
                    problems.append(f"the next start ended with {code}")
            except AssertionError as e:
                problems.append(f"the next start: {e}")
        # A temporary file left behind is harmless: the next save writes the
        # new file and does not touch it.
        if compared.leftovers:
            with Terminal(cwd=str(root), env=env) as t:
                self.EDITORS[name](t)
                t.send("y")
                wait_for_menu(t)
            final = fi.snapshot(root)
            if final.get(name) != after[name]:
                problems.append("the next save did not write the new file")
            kept = [n for n in compared.leftovers if n in final]
            result["notes"].append("temporary files after the next save: " +
                                   (", ".join(kept) if kept else "none"))
            changed = [n for n in kept if final[n] != now[n]]
            if changed:
                problems.append(f"the next save changed {changed}")
        return result

    def test_a_settings_file_stands_old_or_new_after_a_kill_before_a_change(
            self):
        """Guards: a save whose flush, rename or directory flush, killed just
        before, leaves a settings file cut short or a mix of old and new."""
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        failures = []
        # The save's flush, its rename and the flush of the directory are
        # the first of their kind in a run of the editor.
        runs = [("before", call, 1) for call in ("fdatasync", "renameat",
                                                  "fsync")]
        for name in self.EDITORS:
            summary = Summary(f"saving {name} killed before its flush, "
                              "rename and directory flush")
            for result in run_pool(self.kill_once, [
                    (name, i, p) for i, p in enumerate(runs, start=100000)]):
                summary.add(result)
            print("\n" + summary.text(), file=sys.stderr)
            failures += summary.failures
            self.assertEqual({"partial": 2, "after": 1}, summary.stages, name)
        self.assertEqual([], failures)

    def test_a_settings_file_stands_old_or_new_after_a_kill(self):
        """Guards: a moment of a save at which a kill leaves the settings file
        neither old nor new, pelmox.cfg readable by others, a start that no
        longer reaches the menu, or a leftover the next save touches."""
        failures = []
        for name in self.EDITORS:
            timeline = self.timelines[name]
            summary = Summary(f"saving {name} killed, "
                              f"{describe_timeline(timeline)}")
            runs = plans(name, timeline, KILLS)
            for result in run_pool(self.kill_once,
                                   [(name, i, p) for i, p in enumerate(runs)]):
                summary.add(result)
            print("\n" + summary.text(), file=sys.stderr)
            failures += summary.failures
        self.assertEqual([], failures, f"seed {SEED}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
