"""Adding, deleting and listing conferences with the real program on a demo
installation, checked in its files as well as on its screen."""

import os
import pathlib
import struct
import unittest

from harness import Bbs
from terminal import ENTER, choose, wait_for_menu

def tree_names(sl2):
    """The names of SUBBOARD.SL2's tree, walked in order from its root."""
    data = pathlib.Path(sl2).read_bytes()
    record_size, data_start = struct.unpack_from("<Hi", data, 2)
    root, _spare, count = struct.unpack_from("<iii", data, 12)
    names, stack, current = [], [], root
    while current or stack:
        while current:
            stack.append(current)
            current = struct.unpack_from(
                "<i", data, data_start + (current - 1) * record_size + 1)[0]
        current = stack.pop()
        at = data_start + (current - 1) * record_size
        length = data[at + 17]
        names.append(data[at + 18:at + 18 + length].decode("cp437"))
        current = struct.unpack_from("<i", data, at + 5)[0]
    assert len(names) == count, (names, count)
    return names


class Demo(Bbs):
    """A demo installation in a fresh directory, and ZYLOCON run on it."""

    def __init__(self, test, extra_subboards=0):
        super().__init__(extra_subboards=extra_subboards, test=test)

    def run(self):
        return self.terminal()

    def files(self):
        return {name: (self.root / name).read_bytes() if (self.root / name).exists()
                else None
                for name in ["tags.dat", "c/FD/SLEXPORT.BAT", "c/FD/SLIMPORT.BAT",
                             "c/ECHOMAIL/SQUISH/AREAS.BBS"]}

    def netmail(self):
        return sorted(os.listdir(self.c / "FD" / "NETMAIL"))


def add(t, name, description, tag, answer="y"):
    choose(t, "Add a Conference")
    t.wait_until(lambda: t.cursor() == (36, 6), what="the name field")
    t.send(name + ENTER)
    t.wait_until(lambda: t.cursor() == (36, 13), what="the description field")
    t.send(description + ENTER)
    t.wait_until(lambda: t.cursor() == (36, 20), what="the tag field")
    t.send(tag + ENTER)
    t.wait_for("Is all the information correct? Y/N")
    t.send(answer)


def delete(t, name, answer="y"):
    choose(t, "Delete a Conference")
    t.wait_until(lambda: t.cursor() == (48, 17), what="the name field")
    t.send(name + ENTER)
    t.wait_until(lambda: t.cursor() == (56, 18), what="the question")
    t.send(answer)


class AddAndDelete(unittest.TestCase):
    def test_add_writes_the_lines_and_delete_takes_everything_back(self):
        """Guards: a dialogue add whose lines, subboard, folder or request
        differ from the forms the tosser and the BBS read, or a delete that
        leaves any of them."""
        demo = Demo(self)
        before = demo.files()
        tree_before = tree_names(demo.c / "SLBBS/DATA/SUBBOARD.SL2")
        with demo.run() as t:
            add(t, "general", "general chat", "fido.general")
            t.wait_for("Press Enter to continue")
            self.assertIn("Conference made....", t.text())
            self.assertIn("Dir GENERAL made", t.text())
            self.assertIn("Areafix Message made", t.text())
            self.assertEqual(
                (demo.root / "tags.dat").read_bytes(), b"GENERAL FIDO.GENERAL\r\n")
            self.assertEqual((demo.c / "FD/SLEXPORT.BAT").read_bytes(),
                             b"SLMAIL EXPORT GENERAL -N -GC:\\ECHOMAIL\\GENERAL\r\n")
            self.assertEqual(
                (demo.c / "FD/SLIMPORT.BAT").read_bytes(),
                b"C:\r\nCD\\ECHOMAIL\\GENERAL\r\n"
                b"IF EXIST 1.MSG SLMAIL IMPORT GENERAL -N -K -PC:\\SLBBS\r\n"
                b"IF EXIST 1.MSG DEL *.MSG\r\n")
            self.assertTrue((demo.c / "ECHOMAIL/SQUISH/AREAS.BBS").read_bytes()
                            .endswith(b"\r\nC:\\ECHOMAIL\\GENERAL FIDO.GENERAL"
                                      b" 1:2320/100\r\n"))
            self.assertTrue((demo.c / "ECHOMAIL/GENERAL").is_dir())
            hdr = (demo.c / "SLBBS/SIGS/GENERAL.HDR").read_bytes()
            self.assertEqual(16524, len(hdr))
            self.assertEqual(b"\x0cGeneral chat", hdr[18:31])
            self.assertEqual(8332, (demo.c / "SLBBS/SIGS/GENERAL.MSG").stat().st_size)
            self.assertEqual(4237, (demo.c / "SLBBS/SIGS/GENERAL.MBR").stat().st_size)
            self.assertIn("GENERAL", tree_names(demo.c / "SLBBS/DATA/SUBBOARD.SL2"))
            self.assertEqual(["2.msg"], demo.netmail())
            self.assertIn(b"\rFIDO.GENERAL\r---\r",
                          (demo.c / "FD/NETMAIL/2.msg").read_bytes())
            t.send(ENTER)

            # "?" lists the conferences made, then the name is asked again.
            choose(t, "Delete a Conference")
            t.wait_until(lambda: t.cursor() == (48, 17), what="the name field")
            t.send("?" + ENTER)
            t.wait_for("Echotag -> FIDO.GENERAL")
            self.assertIn("Conference name -> GENERAL", t.text())
            t.wait_until(lambda: t.cursor() == (48, 17), what="the name again")
            t.send("general" + ENTER)
            t.wait_until(lambda: t.cursor() == (56, 18), what="the question")
            t.send("y")
            t.wait_for("Press enter to continue")
            self.assertIn("All Done ..", t.text())
            t.send(ENTER)
            wait_for_menu(t)
        self.assertEqual(before, demo.files())
        self.assertEqual(tree_before, tree_names(demo.c / "SLBBS/DATA/SUBBOARD.SL2"))
        self.assertFalse((demo.c / "ECHOMAIL/GENERAL").exists())
        self.assertFalse((demo.c / "SLBBS/SIGS/GENERAL.HDR").exists())
        self.assertEqual(["2.msg", "3.msg"], demo.netmail())
        self.assertIn(b"\r-FIDO.GENERAL\r---\r",
                      (demo.c / "FD/NETMAIL/3.msg").read_bytes())

    def test_refusals_change_nothing(self):
        """Guards: an existing name, an N at the summary or a delete of a
        subboard made by hand in mixed case that changes a file, sends a
        request, or is not asked again."""
        demo = Demo(self)
        before = demo.files()
        with demo.run() as t:
            choose(t, "Add a Conference")
            t.wait_until(lambda: t.cursor() == (36, 6), what="the name field")
            t.send("sysop" + ENTER)
            t.wait_for("SYSOP already Exists cannot create")
            t.wait_until(lambda: t.cursor() == (36, 6), what="the name again")
            t.send("chat" + ENTER)
            t.wait_until(lambda: t.cursor() == (36, 13), what="the description")
            t.send("chat" + ENTER)
            t.wait_until(lambda: t.cursor() == (36, 20), what="the tag field")
            t.send("fido.chat" + ENTER)
            t.wait_for("Is all the information correct? Y/N")
            self.assertEqual("Is all the information correct? Y/N ",
                             t.text_at(1, 10, 36))
            t.send("n")
            t.wait_until(lambda: t.cursor() == (36, 6), what="the name again")
            t.send(ENTER)
            wait_for_menu(t)
            # A subboard made by hand in mixed case can't be deleted here.
            delete(t, "chatter")
            t.wait_for("Invalid subboard. could not delete.")
            wait_for_menu(t)
        self.assertEqual(before, demo.files())
        self.assertEqual([], demo.netmail())
        self.assertTrue((demo.c / "SLBBS/SIGS/Chatter.HDR").exists())


class List(unittest.TestCase):
    def test_45_subboards_page_20_20_5(self):
        """Guards: a listing that loses a subboard between pages, or pages
        otherwise than twenty at a time."""
        demo = Demo(self, extra_subboards=41)
        with demo.run() as t:
            choose(t, "List BBS Conferences")
            t.wait_for("Continue/Quit")
            self.assertEqual("AREA0001", t.text_at(1, 3, 8))
            self.assertEqual("Demonstration area 20", t.text_at(20, 22, 21))
            t.send("c")
            t.wait_until(lambda: t.text_at(1, 3, 8) == "AREA0021", what="page 2")
            t.wait_for("Continue/Quit")
            t.send("c")
            t.wait_until(lambda: t.text_at(1, 3, 8) == "AREA0041", what="page 3")
            t.wait_for("Continue/Quit")
            self.assertEqual(["AREA0041", "Chatter", "LOCAL", "NEWUSER", "SYSOP"],
                             [t.text_at(1, r, 8).strip() for r in range(3, 8)])
            self.assertEqual("", t.text_at(1, 8, 20).strip())
            t.send("x")
            t.send(ENTER)
            wait_for_menu(t)


if __name__ == "__main__":
    unittest.main(verbosity=2)
