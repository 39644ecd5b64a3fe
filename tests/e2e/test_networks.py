"""zylocon networks: NETWORKS.CFG kept from the command line and on the
networks screen, with the real program on a demo installation."""

import fcntl
import json
import os
import stat
import struct
import unittest

from harness import Bbs, zylocon_path
from terminal import DOWN, ENTER, ESC, HIGHLIGHT, UP

FSXNET = ["--address", "21:4/101", "--uplink", "21:4/100", "--robot",
          "AreaFix", "--password", "s3cret", "--list", "FSXNET.NA",
          "--tags", "FSX_*"]


def out(run):
    return run.stdout.decode("cp437")


def err(run):
    return run.stderr.decode("cp437")


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(test=self)
        self.file = self.bbs.root / "NETWORKS.CFG"

    def networks(self, *words):
        return self.bbs.zylocon("networks", *words)

    def listed(self):
        run = self.networks("--json")
        self.assertEqual(0, run.returncode, err(run))
        return json.loads(out(run))

    def refused(self, words, code, told):
        """A change refused with its exit code and what it says; the file
        is as it was (or still not there)."""
        before = self.file.read_bytes() if self.file.exists() else None
        run = self.networks(*words)
        self.assertEqual(code, run.returncode, out(run) + err(run))
        self.assertIn(told, out(run) + err(run))
        self.assertEqual(before,
                         self.file.read_bytes() if self.file.exists() else None)

    def test_networks_are_added_changed_listed_and_removed(self):
        # Without NETWORKS.CFG only the first network, of the settings files.
        [first] = self.listed()
        self.assertEqual(("DEFAULT", True, "1:2320/5", "1:2320/100"),
                         (first["name"], first["default"], first["address"],
                          first["uplink"]))
        self.assertFalse(self.file.exists())

        run = self.networks("add", "fsxnet", *FSXNET)
        self.assertEqual(0, run.returncode, err(run))
        self.assertIn("FSXNET is added.", out(run))
        self.assertEqual(0o600, stat.S_IMODE(os.stat(self.file).st_mode))
        lines = self.file.read_bytes().split(b"\r\n")
        self.assertEqual(b"", lines[-1])  # every line ends with CR LF
        self.assertIn(b"NETWORK FSXNET", lines)
        self.assertIn(b"PASSWORD s3cret", lines)

        _, fsxnet = self.listed()
        self.assertEqual(
            {"name": "FSXNET", "default": False, "address": "21:4/101",
             "uplink": "21:4/100", "robot": "AreaFix", "password_set": True,
             "netmail": "C:\\FD\\NETMAIL", "netmail_of_pelmox_cfg": True,
             "lists": [{"file": "FSXNET.NA", "there": False}],
             "tags": ["FSX_*"]}, fsxnet)
        text = self.networks()
        self.assertEqual(0, text.returncode)
        self.assertRegex(out(text), r"FSXNET +21:4/101 +21:4/100 +AreaFix "
                                    r"+\*{8}")
        self.assertIn("lists FSXNET.NA (not there)", out(text))
        # The password is never shown in clear.
        for listing in (out(text), out(self.networks("--json"))):
            self.assertNotIn("s3cret", listing)

        run = self.networks("set", "FsxNet", "--robot", "AreaMgr",
                            "--netmail", "c:\\fd\\fsxmail", "--tags", "")
        self.assertEqual(0, run.returncode, err(run))
        _, fsxnet = self.listed()
        self.assertEqual(("AreaMgr", "C:\\FD\\FSXMAIL", False, [], "21:4/100"),
                         (fsxnet["robot"], fsxnet["netmail"],
                          fsxnet["netmail_of_pelmox_cfg"], fsxnet["tags"],
                          fsxnet["uplink"]))

        run = self.networks("remove", "FSXNET")
        self.assertEqual(0, run.returncode, err(run))
        self.assertEqual(["DEFAULT"], [n["name"] for n in self.listed()])

    def test_changes_that_cant_be_stored_are_refused_and_change_nothing(self):
        self.assertEqual(0, self.networks("add", "FSXNET", *FSXNET).returncode)
        cases = [
            (["add", "ARAKNET", "--address", "10:101/5", "--uplink",
              "10:101/0", "--robot", "AreaFix"], 1,
             "A new network needs --password; nothing was changed."),
            (["add", "ARAKNET", "--address", "10:101", "--uplink", "10:101/0",
              "--robot", "AreaFix", "--password", "p"], 1,
             "Our address in a network is zone:net/node"),
            (["set", "FSXNET", "--uplink", "21:4"], 1,
             "The uplink's address is zone:net/node, for example 1:2320/100."),
            (["add", "fsxNET", *FSXNET], 1, "There is a network FSXNET"),
            (["add", "ARAKNET", "--address", "10:101/5", "--uplink",
              "1:2320/100", "--robot", "AreaFix", "--password", "p"], 1,
             "is the first network's, of zylocon.cfg, already"),
            (["add", "TOOLONGNAME", *FSXNET], 1,
             "A network's name is 1 to 8 letters and digits."),
            (["set", "DEFAULT", "--robot", "X"], 1,
             "DEFAULT is the network of zylocon.cfg and pelmox.cfg"),
            (["remove", "NOSUCH"], 1, "NOSUCH is no network of NETWORKS.CFG"),
            (["frob", "FSXNET"], 64, "frob is none of add, set and remove."),
            (["remove", "FSXNET", "--robot", "X"], 64,
             "Only add and set take a network's values."),
            (["set"], 64, "zylocon networks set takes a NAME."),
            (["add", "X", "--json"], 64, "--json lists networks"),
            (["add", "X", "--list", "A.NA", "--list", ""], 64,
             "--list takes a value."),
            (["add", "X", "--adress", "1:1/1"], 64, "did you mean --address?"),
        ]
        for words, code, told in cases:
            with self.subTest(words=words):
                self.refused(words, code, told)

    def test_a_network_that_still_has_conferences_is_not_removed(self):
        self.assertEqual(0, self.networks("add", "FSXNET", *FSXNET).returncode)
        areas = self.bbs.c / "ECHOMAIL" / "SQUISH" / "AREAS.BBS"
        kept = areas.read_bytes()
        areas.write_bytes(kept + b"C:\\ECHOMAIL\\FSXGEN FSX_GEN 21:4/100\r\n")
        told = ("FSXNET still has 1 conference (FSX_GEN): the area lines of "
                "AREAS.BBS that name its uplink 21:4/100. Delete them first.")
        self.refused(["remove", "FSXNET"], 1, told)
        # Nor does its uplink change under them.
        self.refused(["set", "FSXNET", "--uplink", "21:4/200"], 1, told)
        areas.write_bytes(kept)
        self.assertEqual(0, self.networks("remove", "FSXNET").returncode)

    def test_a_change_waits_for_another_run_and_gives_up_with_75(self):
        # ZYLOCON.LCK's byte 0 held as another run holds it: an exclusive
        # lock of an open file description of its own.
        fd = os.open(self.bbs.root / "ZYLOCON.LCK", os.O_RDWR | os.O_CREAT,
                     0o600)
        self.addCleanup(os.close, fd)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK,
                    struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, os.SEEK_SET,
                                0, 1, 0))
        run = self.networks("add", "FSXNET", *FSXNET, "--wait", "1")
        self.assertEqual(75, run.returncode, out(run) + err(run))
        self.assertIn("Another ZYLOCON held this installation; nothing was "
                      "changed.", out(run))
        self.assertFalse(self.file.exists())
        # A listing changes nothing and does not wait.
        self.assertEqual(0, self.networks().returncode)

    def test_a_damaged_file_is_told_by_its_line_and_kept(self):
        self.file.write_bytes(b"NETWORK FSXNET\r\nADDRESS 21:4/101\r\n"
                              b"UPLINK 21:4/100\r\nROBOT AreaFix\r\n"
                              b"PASSWORD \x1b[2J\r\n")
        run = self.networks()
        self.assertEqual(1, run.returncode)
        self.assertIn("DEFAULT", out(run))
        self.assertIn("NETWORKS.CFG line 5: The AreaFix password is at most "
                      "71 characters without control characters.", err(run))
        self.refused(["remove", "FSXNET"], 1,
                     "NETWORKS.CFG line 5: The AreaFix password")


def bar(t):
    """The row the bar stands on, where the cursor is parked: None while
    the screen is being drawn or the bar is not there."""
    column, row = t.cursor()
    return row if tuple(t.colours(column, row)) == HIGHLIGHT else None


def row_with_bar(t, text):
    """Waits for the bar on the item that holds text."""
    t.wait_until(lambda: bar(t) is not None and text in t.row(bar(t)),
                 what=f"the bar on {text!r}")


# The rows of the editor of a network's values.
EDITOR_ROWS = range(7, 17)


def move_bar(t, item, key=DOWN, rows=EDITOR_ROWS):
    """Moves the bar of the menu on `rows` with key, a row at a time, each
    step waited for on the row it comes to, on to the item; then Enter."""
    rows = list(rows)
    t.wait_until(lambda: bar(t) in rows, what="the bar")
    while item not in t.row(bar(t)):
        step = 1 if key == DOWN else -1
        then = rows[(rows.index(bar(t)) + step) % len(rows)]
        t.send(key)
        t.wait_until(lambda: bar(t) == then, what=f"the bar on row {then}")
    t.send(ENTER)


class Screen(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(test=self)
        self.file = self.bbs.root / "NETWORKS.CFG"

    def screen(self):
        t = self.bbs.terminal([zylocon_path(), "networks"])
        self.addCleanup(t.close)
        t.wait_for("N E T W O R K S  A N D  U P L I N K S")
        row_with_bar(t, "DEFAULT")
        return t

    def answer(self, t, item, prompt, typed, refused=None):
        """Moves the editor's bar down to item, Enter, the answer; a refused
        answer first, when given, with what it is told. Waits for the
        editor back, the bar on the item."""
        move_bar(t, item)
        t.wait_for(prompt)
        if refused:
            answer, told = refused
            t.send(answer + ENTER)
            t.wait_for(told)
            t.wait_until(lambda: told not in t.text(), what="the refusal wiped")
        t.send(typed + ENTER)
        row_with_bar(t, item)

    def test_a_network_is_added_edited_and_removed_on_the_screen(self):
        t = self.screen()
        self.assertIn("1:2320/5", t.text())
        self.assertIn("1:2320/100", t.text())
        t.send(DOWN)
        row_with_bar(t, "Add a network")
        t.send(ENTER)
        t.wait_for("N E T W O R K  (new)")
        self.answer(t, "Network name", "Enter the network's name", "fsxnet")
        t.wait_for("N E T W O R K  FSXNET")
        # Left as it stands, a network that can't be stored is told why.
        row_with_bar(t, "Network name")
        t.send(ESC)
        t.wait_for("Our address in a network is zone:net/node")
        self.answer(t, "Our address", "Enter our address", "21:4/101",
                    ("21:4", "Our address in a network is zone:net/node"))
        self.answer(t, "uplink", "Enter the uplink's complete address",
                    "21:4/100")
        self.answer(t, "Who to address", "Who to send the AreaFix",
                    "AreaFix")
        self.answer(t, "password", "Enter the Password", "s3cret")
        t.wait_until(lambda: "********" in t.text() and "s3cret" not in
                     t.text(), what="the password masked")
        self.answer(t, "echo lists", "Enter its echo lists", "fsxnet.na")
        t.wait_for("FSXNET.NA")
        t.send(ESC)
        t.wait_for("N E T W O R K S  A N D  U P L I N K S")
        t.wait_until(lambda: "FSXNET   21:4/101" in t.text(),
                     what="the new network's row")
        t.send(ESC)
        t.wait_for("Do you want to save the new information ? Y/N")
        t.send("y")
        t.wait_exit()
        self.assertEqual(0, t.child.exitstatus)
        self.assertEqual(0o600, stat.S_IMODE(os.stat(self.file).st_mode))
        lines = self.file.read_bytes().split(b"\r\n")
        for line in (b"NETWORK FSXNET", b"ADDRESS 21:4/101",
                     b"UPLINK 21:4/100", b"ROBOT AreaFix", b"PASSWORD s3cret",
                     b"LIST FSXNET.NA"):
            self.assertIn(line, lines)

        # Removed again, after its Y; Quit asks the save question.
        t = self.screen()
        t.send(DOWN)
        row_with_bar(t, "FSXNET")
        t.send(ENTER)
        t.wait_for("N E T W O R K  FSXNET")
        move_bar(t, "Remove this network", UP)
        t.wait_for("Remove FSXNET ? Y/N")
        t.send("y")
        # The list drawn whole, down to its last item, the bar on its first.
        t.wait_until(lambda: "FSXNET" not in t.text() and "Quit" in t.row(10)
                     and bar(t) == 8, what="the list without FSXNET")
        move_bar(t, "Quit", UP, rows=range(8, 11))
        t.wait_for("Do you want to save the new information ? Y/N")
        t.send("y")
        t.wait_exit()
        self.assertNotIn(b"NETWORK FSXNET", self.file.read_bytes())

    def test_a_network_with_conferences_stays_and_nothing_unsaved_is_kept(
            self):
        run = self.bbs.zylocon("networks", "add", "FSXNET", *FSXNET)
        self.assertEqual(0, run.returncode)
        before = self.file.read_bytes()
        areas = self.bbs.c / "ECHOMAIL" / "SQUISH" / "AREAS.BBS"
        areas.write_bytes(areas.read_bytes()
                          + b"C:\\ECHOMAIL\\FSXGEN FSX_GEN 21:4/100\r\n")
        t = self.screen()
        t.send(DOWN)
        row_with_bar(t, "FSXNET")
        t.send(ENTER)
        t.wait_for("N E T W O R K  FSXNET")
        move_bar(t, "Remove this network", UP)
        t.wait_for("FSXNET still has 1 conference (FSX_GEN)")
        row_with_bar(t, "Remove this network")
        # Nor does its uplink change under its conferences.
        self.answer(t, "uplink", "Enter the uplink's complete address",
                    "21:4/100", ("21:4/200", "FSXNET still has 1 conference"))
        # A robot's name changed, then No to the save question.
        self.answer(t, "Who to address", "Who to send the AreaFix", "Robot")
        t.send(ESC)
        t.wait_for("N E T W O R K S  A N D  U P L I N K S")
        t.send(ESC)
        t.wait_for("Do you want to save the new information ? Y/N")
        t.send("n")
        t.wait_exit()
        self.assertEqual(before, self.file.read_bytes())

    def test_a_damaged_file_is_told_and_nothing_is_offered(self):
        self.file.write_bytes(b"NETWORK FSXNET\r\nROBOT\r\n")
        t = self.bbs.terminal([zylocon_path(), "networks"])
        self.addCleanup(t.close)
        t.wait_for("NETWORKS.CFG line 2: The AreaFix robot's name is 1 to 35")
        t.send(ENTER)
        t.wait_exit()
        self.assertEqual(1, t.child.exitstatus)
        self.assertEqual(b"NETWORK FSXNET\r\nROBOT\r\n", self.file.read_bytes())


if __name__ == "__main__":
    unittest.main()
