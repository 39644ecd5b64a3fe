"""The subscription picker (`zylocon subscribe` on a terminal, without
tags) on a pseudo-terminal: filter, mark, the summary, a name edited, Y, N
and ESC."""

import os
import unittest

from harness import Bbs, zylocon_path
from terminal import DOWN, ENTER, ESC

F1 = "\x1bOP"
END = "\x1b[F"


class Picker(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(test=self)
        self.root = self.bbs.root
        lines = ["; the backbone", "FIDO.CARRIED Carried already",
                 "-BAD Refused by the add"]
        lines += [f"FIDO.ECHO{i} Echo number {i}" for i in range(40)]
        (self.root / "backbone.na").write_bytes(
            "\r\n".join(lines).encode() + b"\r\n")
        added = self.bbs.zylocon("add", "carried", "fido.carried", "Carried")
        self.assertEqual(0, added.returncode, added.stdout)

    def picker(self):
        t = self.bbs.terminal([zylocon_path(), "subscribe"])
        self.addCleanup(t.close)
        t.wait_for("Z Y L O C O N   S U B S C R I B E")
        return t

    def shows(self, t, column, row, text):
        t.wait_until(lambda: t.text_at(column, row, len(text)) == text,
                     what=f"{text!r} at ({column},{row})")

    def ledger(self):
        return (self.root / "tags.dat").read_bytes()

    def test_filter_mark_summary_edit_n_and_y(self):
        """Guards: a picker whose filter, marks, summary edits, N or Y do other
        than shown, or whose subscription differs from the summary."""
        t = self.picker()
        t.wait_for("Marked 0 of 42")
        # The carried echo and the refused one say why on the bottom line.
        self.shows(t, 1, 4, " = FIDO.CARRIED")
        t.wait_for("Carried already: FIDO.CARRIED is the tag of CARRIED")
        t.send(" ")  # not marked: carried
        t.wait_for("Not subscribable: An echo tag is up to 40")
        t.send(F1)
        t.wait_for("PgUp PgDn Home End move")
        t.send("?")
        t.wait_for("F1 or ? keys")

        # / and text: any case, by tag or description.
        t.send("/echo number 1")
        t.wait_for("11 shown")
        self.shows(t, 1, 2, " Filter: echo number 1_")
        t.send(ENTER + " " + " ")
        t.wait_for("Marked 2 of 42")
        self.shows(t, 1, 4, " * FIDO.ECHO1 ")
        t.send("/" + ESC)  # the filter cleared
        t.wait_for("42 shown")
        t.send(END)
        t.wait_for(" FIDO.ECHO39 ")
        t.send(" ")
        t.wait_for("Marked 3 of 42")

        t.send(ENTER)
        t.wait_for("S U B S C R I B E   S U M M A R Y")
        t.wait_for("These 3 echoes become conferences")
        self.shows(t, 1, 7, " ECHO1    FIDO.ECHO1")
        self.shows(t, 1, 8, " ECHO10   FIDO.ECHO10")
        # A name the rules refuse is explained and the old one kept.
        t.send(ENTER)
        t.send("con" + ENTER)
        t.wait_for("A conference name is up to 8")
        self.shows(t, 1, 7, " ECHO1 ")
        t.send(ENTER)
        t.send("carried" + ENTER)
        t.wait_for("CARRIED already Exists cannot create")
        t.send(DOWN + ENTER)
        t.send("mine" + ENTER)
        t.wait_until(lambda: t.row(8).startswith(" MINE     FIDO.ECHO10"),
                     what="the name edited")

        # N: the picker again, the marks and the name kept.
        t.send("n")
        t.wait_for("Marked 3 of 42")
        t.send(ENTER)
        t.wait_for("S U M M A R Y")
        t.wait_until(lambda: t.row(8).startswith(" MINE "), what="MINE kept")
        before = self.ledger()
        t.send("y")
        t.wait_for("Press Enter to continue", timeout=30)
        # Made in the order that keeps their part of the BBS's tree
        # balanced: the middle name first.
        for said in ["Made ECHO39 for FIDO.ECHO39", "Made ECHO1 for FIDO.ECHO1",
                     "Made MINE for FIDO.ECHO10",
                     "One AreaFix message holds the 3 requests."]:
            t.wait_for(said)
        t.send(ENTER)
        self.assertEqual(0, t.wait_exit())
        self.assertEqual(before + b"ECHO39 FIDO.ECHO39\r\nECHO1 FIDO.ECHO1\r\n"
                         b"MINE FIDO.ECHO10\r\n", self.ledger())
        self.assertEqual(2, len(os.listdir(self.root / "c/FD/NETMAIL")))
        audit = self.bbs.zylocon("audit")
        self.assertEqual((0, b""), (audit.returncode, audit.stdout))

    def test_esc_leaves_without_change(self):
        """Guards: ESC or a resize that loses the marks, or a picker left that
        changes the ledger."""
        before = self.ledger()
        t = self.picker()
        t.send(DOWN + DOWN + " ")
        t.wait_for("Marked 1 of 42")
        # A resize keeps the screen and its marks: 80 x 25 in a bigger
        # terminal, and again when it is 80 x 25 once more.
        t.resize(30, 100)
        t.wait_for("Marked 1 of 42")
        t.resize(25, 80)
        self.shows(t, 1, 6, " * FIDO.ECHO0 ")
        t.send(ENTER)
        t.wait_for("S U M M A R Y")
        t.wait_for("This echo becomes a conference")
        # ESC with echoes marked asks first; N stays.
        t.send(ESC)
        t.wait_for(" Leave without subscribing to the 1 marked echo? Y/N")
        t.send("n")
        t.wait_until(lambda: "Leave without" not in t.text(),
                     what="the summary again")
        t.send(ESC)
        t.wait_for(" Leave without subscribing to the 1 marked echo? Y/N")
        t.send("y")
        self.assertEqual(0, t.wait_exit())
        self.assertEqual("", t.text().strip(), t.dump())  # a clear screen
        self.assertEqual(before, self.ledger())
        # ESC in the picker itself, too: asked with marks, at once without.
        t = self.picker()
        t.send(DOWN + DOWN + " " + " ")
        t.wait_for("Marked 2 of 42")
        t.send(ESC)
        t.wait_for(" Leave without subscribing to the 2 marked echoes? Y/N")
        t.send("y")
        self.assertEqual(0, t.wait_exit())
        self.assertEqual("", t.text().strip(), t.dump())
        t = self.picker()
        t.send(ESC)
        self.assertEqual(0, t.wait_exit())
        self.assertEqual(before, self.ledger())

    def test_names_descriptions_and_reasons_shown_whole(self):
        """Guards: a name, a description of the sysop's or a long reason that
        the picker or its summary cuts short or does not take."""
        # Found in use: the summary took no description of the sysop's, the
        # picker showed no name before the summary, and a long reason was
        # cut at the screen's edge.
        long_tag = "FIDO." + "X" * 35
        with open(self.root / "backbone.na", "ab") as f:
            f.write(f"{long_tag}\r\nFIDO.GENERAL General chat\r\n"
                    "OTHER.GENERAL More chat\r\n".encode())
        t = self.picker()
        t.wait_for("Marked 0 of 45")
        self.shows(t, 1, 3, "   Tag" + " " * 26 + "Name     Description")
        # The names are the subscription's, shown beside the tags.
        self.shows(t, 1, 5, " ! -BAD" + " " * 25 + "         ")
        self.shows(t, 1, 6, "   FIDO.ECHO0" + " " * 19 + "ECHO0    Echo number 0")
        t.send("/general" + ENTER)
        t.wait_for("2 shown")
        self.shows(t, 1, 4, "   FIDO.GENERAL" + " " * 17 + "GENERAL ")
        self.shows(t, 1, 5, "   OTHER.GENERAL" + " " * 16 + "GENERAL ")
        t.send(" ")
        self.shows(t, 1, 5, "   OTHER.GENERAL" + " " * 16 + "GENERAL1")
        self.shows(t, 1, 4, " * FIDO.GENERAL" + " " * 17 + "GENERAL ")
        # A reason longer than its row goes on under it, whole.
        t.send("/" + ESC)
        t.wait_for("45 shown")
        t.send("/xxxxx" + ENTER)
        t.wait_for("1 shown")
        t.wait_until(lambda: "F1 or ? keys" in t.row(25),
                     what="the keys on the bottom row")
        self.assertEqual(" Not subscribable: the lists give it no "
                         "description; zylocon subscribe", t.row(23).rstrip())
        self.assertEqual(f" {long_tag} --description TEXT takes one.",
                         t.row(24).rstrip())
        # The summary: Enter edits the name, Tab the description and back.
        t.send("/" + ESC)
        t.wait_for("45 shown")
        t.send(ENTER)
        t.wait_for("S U M M A R Y")
        self.shows(t, 1, 7, " GENERAL  FIDO.GENERAL")
        t.send(ENTER + "chat\t")
        t.wait_until(lambda: t.cursor() == (53, 7), what="the description")
        t.send("\b" * 4 + "talk\t" + "gen" + ENTER)
        self.shows(t, 1, 7, " GEN      FIDO.GENERAL" + " " * 18 + "General talk")
        t.send(ENTER + "\t" + "\b" * 12 + ENTER)
        t.wait_for("A description is 1 to 40 characters.")
        self.shows(t, 41, 7, "General talk")
        t.send("y")
        t.wait_for("Press Enter to continue", timeout=30)
        t.send(ENTER)
        self.assertEqual(0, t.wait_exit())
        self.assertTrue(self.ledger().endswith(b"GEN FIDO.GENERAL\r\n"))
        hdr = self.root / "c/SLBBS/SIGS/GEN.HDR"
        self.assertIn(b"General talk", hdr.read_bytes())


if __name__ == "__main__":
    unittest.main()
