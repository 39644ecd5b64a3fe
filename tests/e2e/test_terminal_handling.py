"""How the real program gets on with its terminal: one too small, signals
that end it, and no terminal at all."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import unittest

from terminal import ESC, Terminal, wait_for_menu, zylocon_path

TTY_CHECK = str(pathlib.Path(__file__).with_name("tty_check.py"))


class SmallTerminal(unittest.TestCase):
    def test_asks_for_80_x_25_then_shows_the_menu_once_big_enough(self):
        with Terminal(rows=20, columns=70) as t:
            t.wait_for("80 x 25")
            self.assertNotIn("Z Y L O C O N", t.text())
            t.resize(25, 80)
            wait_for_menu(t)
            self.assertNotIn("80 x 25", t.text())
            self.assertEqual(t.text_at(25, 15, 22), " Quit Program         ")
            # A lone ESC must not wait for more bytes of a key sequence.
            t.send(ESC)
            self.assertEqual(t.wait_exit(timeout=30), 0)


class Signals(unittest.TestCase):
    CASES = [("SIGTERM", signal.SIGTERM, 143), ("SIGHUP", signal.SIGHUP, 129)]

    def test_signal_ends_the_program_with_128_plus_the_signal(self):
        for name, sig, code in self.CASES:
            with self.subTest(name), Terminal() as t:
                wait_for_menu(t)
                os.kill(t.pid, sig)
                self.assertEqual(t.wait_exit(), code)

    def test_terminal_modes_come_back_after_a_signal(self):
        for name, sig, code in self.CASES:
            with self.subTest(name), \
                    Terminal([sys.executable, TTY_CHECK, zylocon_path()]) as t:
                wait_for_menu(t)
                pid = int(re.search(rb"PID=(\d+)", t.output).group(1))
                os.kill(pid, sig)
                self.assertEqual(t.wait_exit(), code)
                self.assertIn("TERMINAL RESTORED", t.text(), t.dump())


class NoBbs(unittest.TestCase):
    def test_without_the_bbs_a_hint_ends_the_program_with_0(self):
        with Terminal(demo=False) as t:
            t.wait_for("whatever directory your Searchlight BBS is located")
            self.assertIn("could not open Searchlight files", t.text())
            self.assertIn("check to see if you have set slbbs=c:\\slbbs or",
                          t.text())
            self.assertEqual(t.wait_exit(), 0)


class NoTerminal(unittest.TestCase):
    def test_refuses_to_start_without_a_terminal_on_both_ends(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        cases = [
            ("stdin /dev/null, stdout a pipe", subprocess.DEVNULL, subprocess.PIPE),
            ("stdin a pipe, stdout a pipe", subprocess.PIPE, subprocess.PIPE),
            ("stdin a terminal, stdout a pipe", slave, subprocess.PIPE),
            ("stdin /dev/null, stdout a terminal", subprocess.DEVNULL, slave),
        ]
        env = dict(os.environ, TERM="xterm-256color")
        for name, stdin, stdout in cases:
            with self.subTest(name):
                run = subprocess.run([zylocon_path()], stdin=stdin, stdout=stdout,
                                     stderr=subprocess.PIPE, env=env, timeout=10)
                self.assertEqual(run.returncode, 64)
                lines = run.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertIn("terminal", lines[0])
                if stdout == subprocess.PIPE:
                    self.assertEqual(run.stdout, b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
