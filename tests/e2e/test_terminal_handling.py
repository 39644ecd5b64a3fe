"""How the real program gets on with its terminal: one too small, signals
that end it, no terminal at all, and terminals that do not take UTF-8."""

import os
import pathlib
import re
import signal
import subprocess
import sys
import unittest

import harness
from harness import zylocon_path
from terminal import (CP437, CTRL_C, EIGHT_BIT, ENTER, ESC, UTF8, Terminal,
                      choose, wait_for_menu)

TTY_CHECK = str(pathlib.Path(__file__).with_name("tty_check.py"))


class SmallTerminal(unittest.TestCase):
    def test_asks_for_80_x_25_then_shows_the_menu_once_big_enough(self):
        """Guards: a menu drawn into a window smaller than 80 x 25, or not
        drawn once the window is big enough."""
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

    def test_keys_typed_behind_the_notice_answer_nothing(self):
        """Guards: keys typed while the small-window notice hid the screen
        taken as answers (a Y making a conference unseen)."""
        # Found in use: a "y" typed while the notice hid the add's summary
        # made the conference and sent its request unseen.
        with Terminal() as t:
            choose(t, "Add a Conference")
            for at, text in [((36, 6), "general"), ((36, 13), "general chat"),
                             ((36, 20), "fido.general")]:
                t.wait_until(lambda: t.cursor() == at, what=f"field {at}")
                t.send(text + ENTER)
            t.wait_for("Is all the information correct? Y/N")
            t.resize(24, 80)
            t.wait_for("Please make the window larger.")
            t.send("y" + ENTER)
            # The keys are read before the notice is drawn again for the
            # next size: only then is the window made big enough.
            t.screen.reset()
            t.resize(23, 80)
            t.wait_for("Please make the window larger.")
            t.resize(25, 80)
            t.wait_for("Is all the information correct? Y/N")
            self.assertNotIn("Conference made", t.text())
            t.send("n")
            t.wait_until(lambda: t.cursor() == (36, 6), what="the name again")
            t.send(ENTER)
            wait_for_menu(t)
            self.assertFalse((pathlib.Path(t.cwd) / "tags.dat").read_bytes())
            self.assertEqual(
                [], os.listdir(pathlib.Path(t.cwd) / "c/FD/NETMAIL"))
            # Ctrl-Break still ends the program behind the notice.
            t.resize(20, 70)
            t.wait_for("Please make the window larger.")
            t.send(CTRL_C)
            self.assertEqual(t.wait_exit(), 255)


class Signals(unittest.TestCase):
    CASES = [("SIGTERM", signal.SIGTERM, 143), ("SIGHUP", signal.SIGHUP, 129)]

    def test_signal_ends_the_program_with_128_plus_the_signal(self):
        """Guards: a signal that ends the program with another code than 128
        plus the signal."""
        for name, sig, code in self.CASES:
            with self.subTest(name), Terminal() as t:
                wait_for_menu(t)
                os.kill(t.pid, sig)
                self.assertEqual(t.wait_exit(), code)

    def test_terminal_modes_come_back_after_a_signal(self):
        """Guards: a terminal left in the program's modes after a signal ended
        it."""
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
        """Guards: a start without the BBS that goes on to the menu, or ends
        without its hint or with other than 0."""
        with Terminal(demo=False) as t:
            t.wait_for("whatever directory your Searchlight BBS is located")
            self.assertIn("could not open Searchlight files", t.text())
            self.assertIn("check to see if you have set slbbs=c:\\slbbs or",
                          t.text())
            self.assertEqual(t.wait_exit(), 0)


class NoTerminal(unittest.TestCase):
    def test_refuses_to_start_without_a_terminal_on_both_ends(self):
        """Guards: a full-screen start with standard input or output not a
        terminal that goes on, writing escape codes into a pipe or reading keys
        from nowhere."""
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        cases = [
            ("stdin /dev/null, stdout a pipe", subprocess.DEVNULL, subprocess.PIPE),
            ("stdin a pipe, stdout a pipe", subprocess.PIPE, subprocess.PIPE),
            ("stdin a terminal, stdout a pipe", slave, subprocess.PIPE),
            ("stdin /dev/null, stdout a terminal", subprocess.DEVNULL, slave),
        ]
        for name, stdin, stdout in cases:
            with self.subTest(name):
                run = harness.run([zylocon_path()], os.getcwd(),
                                  env={"TERM": "xterm-256color"}, stdin=stdin,
                                  stdout=stdout, stderr=subprocess.PIPE,
                                  timeout=10)
                self.assertEqual(run.returncode, 64)
                lines = run.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertIn("terminal", lines[0])
                if stdout == subprocess.PIPE:
                    self.assertEqual(run.stdout, b"")


# An echo list line with the kinds of glyph a screen shows: an accented
# letter, control glyphs, single and double box lines, a shade and a block.
GLYPHS = b"Caf\x82 \x01\x10 \xda\xc4\xc2\xbf \xc9\xcd\xbb \xb3\xba \xb1\xdb"
# Every byte from 80h up, two lines of 64. The emulator would take 9Bh and
# 9Dh for the C1 controls CSI and OSC, which a code page 437 terminal does
# not: they are left out.
HIGH_BYTES = [bytes(b for b in range(start, start + 64)
                    if b not in (0x9B, 0x9D))
              for start in (0x80, 0xC0)]
BOX_TOP = "\u250c" + "\u2500" * 44 + "\u2510"  # the add dialogue's box


class Charsets(unittest.TestCase):
    """The screen in each of the three ways it reaches a terminal, and keys
    typed there. Each case: its environment, the terminal the emulator
    plays, the GLYPHS line as the sysop sees it, a description typed as the
    terminal sends it, and what the field shows of it."""

    CASES = [
        ("a UTF-8 locale", {"LANG": "C.UTF-8"}, UTF8,
         "Café ☺► ┌─┬┐ ╔═╗ │║ ▒█", "Café".encode(), "Café"),
        # The box and line characters through the terminal's line-drawing
        # set (single lines only), the rest as ASCII; typed bytes of 80h and
        # up mean nothing in the C locale and are dropped.
        ("the C locale", {"LANG": "C"}, EIGHT_BIT,
         "Cafe o> ┌─┬┐ ┌─┐ ││ ##", "Café!".encode(), "Caf!"),
        # The code page's own bytes both ways, the control glyphs as ASCII.
        ("ZYLOCON_CHARSET=cp437",
         {"LANG": "C.UTF-8", "ZYLOCON_CHARSET": "cp437"}, CP437,
         "Café o> ┌─┬┐ ╔═╗ │║ ▒█", b"Caf\x82", "Café"),
    ]

    def test_lines_glyphs_and_typed_text_in_each_character_set(self):
        """Guards: box lines, DOS glyphs, high bytes or typed text shown
        wrongly in a character set of the terminal."""
        for name, env, charset, shown, typed, echoed in self.CASES:
            with self.subTest(name), Terminal(env=env, charset=charset) as t:
                pathlib.Path(t.cwd, "backbone.na").write_bytes(
                    b"\r\n".join([GLYPHS, *HIGH_BYTES, b"END"]) + b"\r\n")
                choose(t, "See Available Echo's")
                t.wait_for("Highlight file to view then hit enter")
                t.send(ESC)  # backbone.na
                t.wait_until(lambda: t.text_at(1, 6, 3) == "END",
                             what="the list")
                self.assertEqual(t.text_at(1, 3, len(shown)), shown,
                                 t.dump())
                self.check_high_bytes(t, charset)
                t.send(ENTER)
                # The add dialogue's first box; then a description typed.
                choose(t, "Add a Conference")
                t.wait_until(lambda: t.cursor() == (36, 6),
                             what="the name field")
                self.assertEqual(t.text_at(1, 1, 46), BOX_TOP, t.dump())
                self.assertEqual(t.text_at(1, 4, 1), "└")
                t.send("CAFE" + ENTER)
                t.wait_until(lambda: t.cursor() == (36, 13),
                             what="the description field")
                t.send(typed)
                t.wait_until(
                    lambda: t.text_at(36, 13, len(echoed)) == echoed
                    and t.cursor() == (36 + len(echoed), 13),
                    what=f"{echoed!r} typed")

    def check_high_bytes(self, t, charset):
        """The lines of every byte from 80h, as each terminal gets them."""
        rows = [t.text_at(1, 4 + i, len(line))
                for i, line in enumerate(HIGH_BYTES)]
        if charset == EIGHT_BIT:
            # Nothing but ASCII reaches the terminal; the lines come
            # through its line-drawing set, switched in and out.
            self.assertLess(max(t.output), 0x80, t.dump())
            self.assertIn(b"\x1b(0", t.output)
            for row in rows:
                self.assertTrue(all(" " <= c <= "~" or "─" <= c <= "╿"
                                    for c in row), row)
            return
        self.assertEqual(rows, [line.decode("cp437") for line in HIGH_BYTES])
        if charset == UTF8:
            self.assertIn("╔═╗".encode(), t.output)
        else:
            self.assertIn(b"\xc9\xcd\xbb", t.output)
            self.assertNotIn("─".encode(), t.output)


if __name__ == "__main__":
    unittest.main(verbosity=2)
