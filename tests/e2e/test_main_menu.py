"""The main menu of the real program on an 80 x 25 terminal: its screen, the
highlight bar, the ways out and the repair confirmation."""

import pathlib
import sys
import unittest

from harness import zylocon_path
from terminal import BANNER, CTRL_C, DOWN, ENTER, ESC, UP, Terminal, choose

TTY_CHECK = str(pathlib.Path(__file__).with_name("tty_check.py"))

HINT = "ESC will also end program"
LABELS = [
    " See Available Echo's ",
    " Add a Conference     ",
    " Delete a Conference  ",
    " List BBS Conferences ",
    " Edit Zylocon.cfg     ",
    " Edit Pelmox.cfg      ",
    " Program Information  ",
    " Repair Conferences   ",
    " Quit Program         ",
]
LABEL_COLUMN = 25
HIGHLIGHT = (1, 15)  # white on blue
ORDINARY = (0, 3)    # cyan on black
REPAIR_QUESTION = "Do you wish to repair the echo conferences "
REPAIR_UTILITY = "using Searchlight's Repair Utility ?"
REPAIR_RUNNING = " Using Searchlight's Repair Utility "


def label_row(item):
    return item + 6


def span_colours(t, column, row, length):
    """The set of colours over a run of cells, as they look: a blank shows
    only its background, and a blank the terminal cleared with its default
    colours is black (this emulator ignores the background an erase uses)."""
    cells = [(t.text_at(c, row, 1), t.colours(c, row))
             for c in range(column, column + length)]
    backgrounds = {0 if colours.bg is None else colours.bg
                   for _, colours in cells}
    foregrounds = {colours.fg for char, colours in cells if char != " "}
    return {(b, f) for b in backgrounds for f in foregrounds}


def highlighted(t):
    """The items whose label starts in white on blue."""
    return [i for i in range(1, 10)
            if tuple(t.colours(LABEL_COLUMN, label_row(i))) == HIGHLIGHT]


def wait_for_item(t, item):
    """Waits until the bar stands on the item alone, with the cursor on it."""
    return t.wait_until(
        lambda: BANNER in t.row(3) and highlighted(t) == [item]
        and t.cursor() == (LABEL_COLUMN, label_row(item)),
        what=f"the main menu with item {item} highlighted")


def wait_for_menu(t):
    """Waits for the main menu as it is first shown on every pass."""
    return wait_for_item(t, 1)


def assert_cleared_on_row_18(test, t):
    test.assertEqual(t.text().strip(), "", "the screen is not cleared:\n" + t.dump())
    test.assertEqual(t.cursor(), (1, 18))


class MainMenuScreen(unittest.TestCase):
    def setUp(self):
        self.t = Terminal()
        self.addCleanup(self.t.close)
        wait_for_menu(self.t)

    def test_banner_and_hint_in_their_places_and_colours(self):
        """Guards: the banner or the hint out of their rows, columns or
        colours."""
        t = self.t
        t.wait_for(HINT)
        self.assertEqual(t.text_at(19, 3, len(BANNER)), BANNER)
        self.assertEqual(span_colours(t, 19, 3, len(BANNER)), {(0, 4)})
        self.assertEqual(t.text_at(23, 17, len(HINT)), HINT)
        self.assertEqual(span_colours(t, 23, 17, len(HINT)), {(0, 13)})

    def test_nine_labels_with_the_first_highlighted(self):
        """Guards: a menu label out of its row or text, or the bar on another
        item than the first at the start."""
        t = self.t
        for item, label in enumerate(LABELS, 1):
            with self.subTest(item=item):
                row = label_row(item)
                self.assertEqual(t.text_at(LABEL_COLUMN, row, 22), label)
                # Nothing of the label spills over to the left or right.
                self.assertEqual(t.row(row)[:LABEL_COLUMN - 1].strip(), "")
                self.assertEqual(t.row(row)[LABEL_COLUMN + 21:].strip(), "")
                expected = HIGHLIGHT if item == 1 else ORDINARY
                self.assertEqual(span_colours(t, LABEL_COLUMN, row, 22),
                                 {expected})
        self.assertEqual(t.cursor(), (LABEL_COLUMN, 7))

    def test_bar_wraps_both_ways_and_visits_every_item(self):
        """Guards: a bar that stops at either end instead of wrapping, or skips
        an item."""
        t = self.t
        # Up from the first item wraps to the last and Down brings it back;
        # then Down walks the whole menu and wraps again.
        steps = [(UP, 9), (DOWN, 1)] + [(DOWN, i) for i in range(2, 10)] \
            + [(DOWN, 1)]
        for key, item in steps:
            t.send(key)
            wait_for_item(t, item)
            for other in range(1, 10):
                expected = HIGHLIGHT if other == item else ORDINARY
                self.assertEqual(
                    span_colours(t, LABEL_COLUMN, label_row(other), 22),
                    {expected}, f"item {other} with the bar on item {item}")
                self.assertEqual(t.text_at(LABEL_COLUMN, label_row(other), 22),
                                 LABELS[other - 1])


class WaysOut(unittest.TestCase):
    def run_menu(self, argv=None):
        t = Terminal(argv)
        self.addCleanup(t.close)
        wait_for_menu(t)
        return t

    def test_esc_and_quit_program_clear_the_screen_and_end_with_0(self):
        """Guards: ESC or Quit Program that leaves the menu on the screen or
        ends with other than 0."""
        for name, end in [("ESC", lambda t: t.send(ESC)),
                          ("Quit Program", lambda t: choose(t, "Quit Program"))]:
            with self.subTest(name):
                t = self.run_menu()
                end(t)
                self.assertEqual(t.wait_exit(), 0)
                assert_cleared_on_row_18(self, t)

    def test_ctrl_c_writes_caret_c_and_ends_with_255(self):
        """Guards: Ctrl-C at the menu that ends without its ^C or with other
        than 255."""
        t = self.run_menu()
        t.send(CTRL_C)
        self.assertEqual(t.wait_exit(), 255)
        rows = [n for n in range(1, 26) if "^C" in t.row(n)]
        self.assertTrue(rows, "no ^C on the screen:\n" + t.dump())
        # The line was ended after the ^C.
        self.assertEqual(t.cursor(), (1, rows[-1] + 1))

    def test_terminal_modes_come_back_after_esc_and_ctrl_c(self):
        """Guards: a terminal left in the program's modes after ESC or Ctrl-C.
        """
        for name, key, code in [("ESC", ESC, 0), ("Ctrl-C", CTRL_C, 255)]:
            with self.subTest(name):
                t = self.run_menu([sys.executable, TTY_CHECK, zylocon_path()])
                t.send(key)
                self.assertEqual(t.wait_exit(), code)
                self.assertRegex(t.output.decode(errors="replace"),
                                 r"PID=\d+")
                self.assertIn("TERMINAL RESTORED", t.text(), t.dump())


class OtherCommands(unittest.TestCase):
    def test_after_a_command_the_bar_starts_on_item_1_again(self):
        """Guards: a menu that comes back from a command with the bar where it
        was instead of on item 1."""
        # However far down the bar was, the menu comes back with item 1.
        for item, title in [(5, "Z Y L O C O N  C O N F I G  E D I T O R"),
                            (6, "P E L M O X  C O N F I G  E D I T O R")]:
            with self.subTest(LABELS[item - 1].strip()):
                with Terminal() as t:
                    choose(t, LABELS[item - 1].strip())
                    t.wait_for(title)
                    t.send(ESC)
                    wait_for_menu(t)


class RepairConfirmation(unittest.TestCase):
    def ask(self):
        t = Terminal()
        self.addCleanup(t.close)
        choose(t, "Repair Conferences")
        # The question is complete when the cursor waits after it.
        t.wait_until(lambda: REPAIR_UTILITY in t.text()
                     and t.cursor() == (53, 9),
                     what="the repair question with the cursor at (53,9)")
        return t

    def test_question_on_a_cleared_screen(self):
        """Guards: the repair question over the menu's remains, or out of its
        place or colours."""
        t = self.ask()
        self.assertEqual(t.text_at(15, 8, len(REPAIR_QUESTION)), REPAIR_QUESTION)
        self.assertEqual(t.text_at(15, 9, len(REPAIR_UTILITY)), REPAIR_UTILITY)
        self.assertEqual(span_colours(t, 15, 9, len(REPAIR_UTILITY)), {ORDINARY})
        self.assertNotIn(BANNER.strip(), t.text())
        self.assertEqual(t.cursor(), (53, 9))

    def test_any_answer_but_y_returns_to_the_menu_without_repairing(self):
        """Guards: a repair run on an answer other than Y."""
        for answer in ["n", "N", " ", ENTER, "x"]:
            with self.subTest(answer=answer):
                t = self.ask()
                t.send(answer)
                wait_for_menu(t)
                self.assertNotIn(REPAIR_UTILITY, t.text())
                self.assertNotIn(b"Using Searchlight", t.output)

    def test_y_without_the_utility_shows_where_to_get_it(self):
        """Guards: Y without the repair utility that runs something, or does
        not say where to get it."""
        for answer in ["y", "Y"]:
            with self.subTest(answer=answer):
                t = self.ask()
                t.send(answer)
                t.wait_for("Press any key to Continue")
                self.assertIn(REPAIR_RUNNING.encode(), t.output)
                self.assertEqual(" You must have Searchlight's Repair.exe in ",
                                 t.text_at(15, 8, 43))
                t.send("z")
                wait_for_menu(t)

    def test_y_runs_the_utility_with_its_fixed_arguments(self):
        """Guards: the repair utility run with other arguments than its fixed
        ones, or the menu not back after it."""
        t = Terminal(env={"COMSPEC": ""})
        self.addCleanup(t.close)
        repair = pathlib.Path(t.cwd, "Repair.exe")
        repair.write_text('#!/bin/sh\necho "REPAIR RAN $1 $2"\n')
        repair.chmod(0o755)
        choose(t, "Repair Conferences")
        t.wait_for(REPAIR_UTILITY)
        t.send("y")
        t.wait_until(lambda: b"REPAIR RAN * /F" in t.output,
                     what="the utility's output")
        wait_for_menu(t)


class Information(unittest.TestCase):
    def test_help_ends_with_c_q_enter_or_esc(self):
        """Guards: the information screen that does not end on C, Q, Enter or
        ESC, or does not come back to the menu."""
        for key in ["c", "Q", ENTER, "\x1b"]:
            with self.subTest(key=key), Terminal() as t:
                choose(t, "Program Information")
                t.wait_until(lambda: t.text_at(1, 8, 13) == "Continue/Quit",
                             what="the information screen's prompt")
                self.assertIn("for all the help in beta testing this program.",
                              t.text())
                t.send("x")
                t.send(key)
                wait_for_menu(t)

if __name__ == "__main__":
    unittest.main(verbosity=2)
