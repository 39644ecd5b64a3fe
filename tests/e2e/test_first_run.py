"""The first run in a working directory without settings, and the start-up
file checks, with the real program on a demo BBS."""

import os
import pathlib
import unittest

from harness import Bbs
from terminal import BANNER, ENTER, wait_for_menu

def answer_at(t, column, row, text, what=None):
    t.wait_until(lambda: t.cursor() == (column, row),
                 what=what or f"the field at ({column},{row})")
    t.send(text + ENTER)


class Setting(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(test=self)
        self.root = self.bbs.root

    def remove(self, *names):
        for name in names:
            (self.root / name).unlink()

    def run_zylocon(self):
        t = self.bbs.terminal()
        self.addCleanup(t.close)
        return t

    def path(self, name):
        """A file of the installation, its name matched without regard to
        case as DOS matches it (new files get the spelling ZYLOCON uses)."""
        path = self.root
        for part in pathlib.PurePath(name).parts:
            matches = [p for p in path.iterdir() if p.name.lower() == part.lower()]
            self.assertTrue(matches, f"{name} is missing")
            path = matches[0]
        return path

    def lines(self, name):
        return self.path(name).read_bytes().decode("cp437").split("\r\n")

    def test_a_first_run_asks_everything_and_writes_both_files(self):
        """Guards: a first run that skips a question, or writes zylocon.cfg,
        pelmox.cfg or the missing tosser files otherwise than answered."""
        self.remove("zylocon.cfg", "pelmox.cfg", "tags.dat", "c/FD/SLIMPORT.BAT",
                    "c/FD/SLEXPORT.BAT", "c/ECHOMAIL/SQUISH/AREAS.BBS")
        t = self.run_zylocon()
        t.wait_for("for all the help in beta testing this program.")
        t.send("c")
        t.wait_for("Zylocon.cfg not found!")
        t.wait_until(lambda: t.cursor() == (25, 5), what="the Y/N question")
        t.send("y")
        answer_at(t, 33, 2, "", "the conference path")  # Enter alone: again
        answer_at(t, 33, 2, "c:\\slbbs\\sigs")
        answer_at(t, 33, 6, "both")
        # The home and batch directories without the trailing backslash
        # their prompts ask for: it is added.
        answer_at(t, 33, 11, "c:\\echomail")
        answer_at(t, 33, 15, "c:\\fd")
        answer_at(t, 33, 19, "c:\\echomail\\squish\\")
        t.wait_for("Please enter your town and State")
        answer_at(t, 1, 3, "Springfield")
        answer_at(t, 1, 5, "Demo Sysop")
        t.wait_for("press enter to continue")
        self.assertIn("Lighthouse Demo BBS * Springfield !Demo Sysop", t.text())
        t.send(ENTER)
        answer_at(t, 46, 22, "")  # the BBS directory may be empty
        # A zone the add could not read: the reason under it, then the
        # question again.
        answer_at(t, 26, 23, "abc")
        t.wait_until(lambda: t.row(24).startswith(
            "That is not a number from -32768 to 32767."), what="the reason")
        t.wait_until(lambda: t.cursor() == (26, 23)
                     and t.row(24).strip() == "" and "abc" not in t.row(23),
                     what="the zone asked again")
        answer_at(t, 26, 23, "1")
        answer_at(t, 26, 24, "2320")
        t.wait_until(lambda: "Enter Your NODE number" in t.row(24)
                     and t.cursor() == (26, 24), what="the node question")
        t.send("5" + ENTER)
        answer_at(t, 54, 24, "1:2320/100")
        t.wait_for("pelmox.cfg not found - Shall I create it?")
        self.assertTrue((self.root / "zylocon.cfg").exists())
        t.wait_until(lambda: t.cursor() == (43, 1), what="the Y/N question")
        t.send("y")
        answers = ["Demo Sysop", "c:\\fd\\netmail", "AreaFix", "sekrit", "1",
                   "2320", "100", "1", "2320", "5"]
        for n, text in enumerate(answers):
            answer_at(t, 2, 2 * n + 2, text)
        wait_for_menu(t)
        self.assertNotIn(b"sekrit", t.output)

        cfg = self.lines("zylocon.cfg")
        self.assertEqual(["C:\\SLBBS\\SIGS", "N_BOTH", "C:\\ECHOMAIL\\", "C:\\FD\\",
                          "C:\\ECHOMAIL\\SQUISH\\", "CD\\ECHOMAIL\\",
                          "SLMAIL EXPORT", "", "IF EXIST 1.MSG SLMAIL IMPORT",
                          "IF EXIST 1.MSG DEL *.MSG", "1", "2320", "5",
                          "1:2320/100"], cfg[:14])
        self.assertEqual(14 + 28 + 1, len(cfg))  # the last CR LF leaves ""
        pelmox = self.lines("pelmox.cfg")
        self.assertEqual(["Demo Sysop", "C:\\FD\\NETMAIL", "AreaFix", "sekrit",
                          "1", "2320", "100", "1", "2320", "5"], pelmox[:10])
        self.assertEqual(10 + 13 + 1, len(pelmox))
        self.assertEqual(0o600, (self.root / "pelmox.cfg").stat().st_mode & 0o777)
        self.assertEqual(["C:", ""], self.lines("c/FD/SLIMPORT.BAT"))
        self.assertEqual(b"", self.path("c/FD/SLEXPORT.BAT").read_bytes())
        self.assertEqual(["Lighthouse Demo BBS * Springfield !Demo Sysop", ""],
                         self.lines("c/ECHOMAIL/SQUISH/AREAS.BBS"))
        self.assertEqual(b"", (self.root / "tags.dat").read_bytes())

    def test_only_pelmox_cfg_missing_asks_only_for_it(self):
        """Guards: a start with only pelmox.cfg missing that asks the main
        settings again, or shows the first run's page."""
        self.remove("pelmox.cfg")
        t = self.run_zylocon()
        t.wait_for("pelmox.cfg not found - Shall I create it?")
        self.assertNotIn("beta testing", t.text())
        t.wait_until(lambda: t.cursor() == (43, 1), what="the Y/N question")
        t.send("n")
        wait_for_menu(t)
        self.assertFalse((self.root / "pelmox.cfg").exists())

    def test_declining_the_main_settings_ends_with_0(self):
        """Guards: a first run declined that writes a settings file, or ends
        with other than 0."""
        self.remove("zylocon.cfg")
        t = self.run_zylocon()
        t.wait_for("beta testing")
        t.send("q")
        t.wait_until(lambda: t.cursor() == (25, 5), what="the Y/N question")
        t.send("n")
        self.assertEqual(0, t.wait_exit())
        self.assertFalse((self.root / "zylocon.cfg").exists())

    def test_the_start_up_checks_make_what_is_missing(self):
        """Guards: a start-up check that does not offer to make a missing
        ledger or batch file, or makes it otherwise than said."""
        self.remove("tags.dat", "c/FD/SLIMPORT.BAT")
        t = self.run_zylocon()
        t.wait_for("slimport.bat is not found in C:\\FD\\")
        t.send("y")
        t.wait_for("Slimport batch file created.")
        t.send(ENTER)
        wait_for_menu(t)
        self.assertEqual(["C:", ""], self.lines("c/FD/SLIMPORT.BAT"))
        self.assertEqual(b"", (self.root / "tags.dat").read_bytes())

    def test_refusing_a_missing_file_names_it_and_ends_with_0(self):
        """Guards: a refused start-up check that goes on to the menu without
        the file, or ends with other than 0."""
        self.remove("c/FD/SLEXPORT.BAT")
        t = self.run_zylocon()
        t.wait_for("slexport.bat is not found in C:\\FD\\")
        t.send("n")
        self.assertEqual(0, t.wait_exit())
        self.assertIn("You must correct the missing file 'Slexport.bat' first to "
                      "run ZYLOCON", t.text())
        self.assertIn("it should be located in directory C:\\FD\\", t.text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
