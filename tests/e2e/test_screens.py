"""The settings editors and the echo list viewer, with the real program on a
demo installation."""

import unittest

from harness import Bbs
from terminal import (BANNER, DOWN, ENTER, ESC, UP, at_item, choose,
                      choose_setting, edit_netmail_password,
                      open_main_editor_save, wait_for_menu)


def edit_posting_and_quit(t, posting, save):
    """CONFIG: types a posting mode at item 2, then Quit and the answer to
    the save question."""
    open_main_editor_save(t, posting)
    t.send(save)


def shows(t, column, row, text):
    t.wait_until(lambda: t.text_at(column, row, len(text)) == text,
                 what=f"{text!r} at ({column},{row})")


class Screens(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(test=self)
        self.root = self.bbs.root

    def run_zylocon(self):
        t = self.bbs.terminal()
        self.addCleanup(t.close)
        return t

    def lines(self, name):
        return (self.root / name).read_bytes().decode("cp437").split("\r\n")

    def test_the_main_settings_editor(self):
        """Guards: the main settings editor's screens, edits or save that
        differ from what the sysop is shown and what zylocon.cfg then holds."""
        before = (self.root / "zylocon.cfg").read_bytes()
        t = self.run_zylocon()
        choose(t, "Edit Zylocon.cfg")
        t.wait_for("Z Y L O C O N  C O N F I G  E D I T O R")
        at_item(t, 7)
        t.send(UP)
        at_item(t, 21)
        t.send(DOWN)
        at_item(t, 7)
        for row in range(8, 14):  # to item 7, NOT CHANGEABLE
            t.send(DOWN)
            at_item(t, row)
        t.send(ENTER)
        at_item(t, 7)  # only redrawn, the bar on item 1 again
        t.send(ENTER)
        t.wait_for("Enter BBS Conference directory")
        t.wait_until(lambda: t.cursor() == (2, 3), what="the input")
        t.send("c:\\bbs\\sigs" + ENTER)
        at_item(t, 7)
        shows(t, 52, 7, "C:\\BBS\\SIGS")
        choose_setting(t, "Posting name")
        t.wait_until(lambda: t.cursor() == (2, 2), what="the posting input")
        # Enter alone, or any word but the three, is asked again.
        t.send(ENTER)
        t.wait_for("The posting mode is BOTH, ALIAS or REAL.")
        self.assertEqual("The posting mode is BOTH, ALIAS or REAL.",
                         t.text_at(1, 3, 40))
        t.wait_until(lambda: t.cursor() == (2, 2)
                     and "BOTH, ALIAS" not in t.text(),
                     what="the posting input again")
        t.send("real" + ENTER)
        at_item(t, 7)
        shows(t, 52, 8, "N_REAL")
        # ESC drops every edit.
        t.send(ESC)
        wait_for_menu(t)
        self.assertEqual(before, (self.root / "zylocon.cfg").read_bytes())

        edit_posting_and_quit(t, "alias", "n")
        wait_for_menu(t)
        self.assertEqual(before, (self.root / "zylocon.cfg").read_bytes())

        edit_posting_and_quit(t, "alias", "y")
        wait_for_menu(t)
        lines = self.lines("zylocon.cfg")
        self.assertEqual("N_ALIAS", lines[1])
        self.assertEqual(42 + 1, len(lines))

    def test_a_short_settings_file_is_saved_with_fourteen_lines(self):
        """Guards: a zylocon.cfg of fewer lines that the editor cannot open, or
        saves with other than its fourteen lines."""
        lines = self.lines("zylocon.cfg")[:10]
        (self.root / "zylocon.cfg").write_bytes(
            "".join(line + "\r\n" for line in lines).encode("cp437"))
        t = self.run_zylocon()
        t.wait_until(lambda: BANNER in t.row(3), what="the menu")
        choose(t, "Edit Zylocon.cfg")
        at_item(t, 7)
        self.assertEqual("", t.text_at(52, 17, 20).strip())
        t.send(UP)
        at_item(t, 21)
        t.send(ENTER)
        t.wait_for(" Do you want to save the new information ? Y/N ")
        t.send("y")
        wait_for_menu(t)
        self.assertEqual(14 + 28 + 1, len(self.lines("zylocon.cfg")))

    def test_the_netmail_editor_hides_the_password(self):
        """Guards: the AreaFix password shown on the netmail editor's screen.
        """
        t = self.run_zylocon()
        choose(t, "Edit Pelmox.cfg")
        t.wait_for("P E L M O X  C O N F I G  E D I T O R")
        at_item(t, 7)
        self.assertEqual("********", t.text_at(52, 10, 9).strip())
        edit_netmail_password(t, "secret12")
        t.send("y")
        wait_for_menu(t)
        self.assertNotIn(b"secret12", t.output)
        self.assertEqual("secret12", self.lines("pelmox.cfg")[3])
        self.assertEqual(0o600, (self.root / "pelmox.cfg").stat().st_mode & 0o777)

    def test_the_netmail_editor_is_off_without_pelmox(self):
        """Guards: the netmail editor opened, or pelmox.cfg written, while
        PELMOX is put aside."""
        (self.root / "pelmox").rename(self.root / "pelmox.hld")
        before = (self.root / "pelmox.cfg").read_bytes()
        t = self.run_zylocon()
        choose(t, "Edit Pelmox.cfg")
        t.wait_for("has either been deleted or renamed to Pelmox.hld")
        t.send("x")
        wait_for_menu(t)
        self.assertEqual(before, (self.root / "pelmox.cfg").read_bytes())

    def test_the_echo_list_viewer_pages_through_a_list(self):
        """Guards: the echo list viewer losing a line between pages, or showing
        its bytes in another form."""
        (self.root / "big.na").write_bytes(
            b"".join(b"ECHO.%02d  Echo number %d \xdb\r\n" % (i, i)
                     for i in range(1, 46)))
        t = self.run_zylocon()
        choose(t, "See Available Echo's")
        t.wait_for("Highlight file to view then hit enter")
        shows(t, 30, 8, "backbone.na")
        shows(t, 30, 9, "big.na")
        t.wait_until(lambda: t.cursor() == (30, 8), what="the first list")
        t.send(DOWN)
        t.wait_until(lambda: t.cursor() == (30, 9), what="big.na")
        t.send(ENTER)
        t.wait_for("Continue/Quit")
        self.assertEqual(" This is a list of available echo's", t.text_at(1, 1, 35))
        self.assertEqual("ECHO.19  Echo number 19 \u2588", t.text_at(1, 21, 25))
        t.send("c")
        t.wait_until(lambda: t.text_at(1, 3, 7) == "ECHO.20", what="page 2")
        self.assertEqual(" This is a list of Fidonet available echo's",
                         t.text_at(1, 1, 43))
        t.wait_for("Continue/Quit")
        t.send("c")
        t.wait_until(lambda: t.text_at(1, 3, 7) == "ECHO.39", what="page 3")
        t.wait_until(lambda: t.text_at(1, 9, 7) == "ECHO.45", what="the end")
        self.assertNotIn("Continue/Quit", t.text())
        t.send(ENTER)  # the silent wait
        wait_for_menu(t)
        # Q at the first prompt returns at once; the picker keeps big.na.
        choose(t, "See Available Echo's")
        t.wait_for("Highlight file to view then hit enter")
        t.send(ESC)
        t.wait_for("Continue/Quit")
        self.assertEqual("ECHO.01", t.text_at(1, 3, 7))
        t.send("q")
        wait_for_menu(t)

    def test_without_lists_the_viewer_explains(self):
        """Guards: a viewer without lists that shows nothing, or does not say
        which files it reads."""
        (self.root / "backbone.na").unlink()
        t = self.run_zylocon()
        choose(t, "See Available Echo's")
        t.wait_for("No Files Available")
        t.send(ENTER)
        t.wait_for("to Backbone.na and this program will use either one.")
        t.send("c")
        wait_for_menu(t)

    def test_escape_on_the_first_pick_shows_backbone_and_a_twelfth_list_can_be_chosen(self):
        """Guards: ESC at the list picker that shows no list, or a picker whose
        bar cannot reach a list past its ten rows."""
        for i in range(1, 13):
            (self.root / f"a{i:02d}.na").write_bytes(b"LIST %d\r\n" % i)
        t = self.run_zylocon()
        choose(t, "See Available Echo's")
        t.wait_for("Highlight file to view then hit enter")
        t.send(ESC)
        t.wait_for("DEMO.CHAT")  # backbone.na
        t.send(ENTER)
        wait_for_menu(t)
        choose(t, "See Available Echo's")
        t.wait_for("Highlight file to view then hit enter")
        t.send(UP)  # to the last list, backbone.na, the list scrolled
        t.send(UP)  # the twelfth
        t.wait_until(lambda: "a12.na" in t.row(t.cursor()[1]), what="a12.na")
        t.send(ENTER)
        t.wait_for("LIST 12")
        t.send(ENTER)
        wait_for_menu(t)


if __name__ == "__main__":
    unittest.main(verbosity=2)
