"""ZYLOCON's command line for scripts: add and delete without the dialogue
and without a terminal."""

import os
import random
import subprocess
import time
import unittest

import harness
from harness import Bbs, demo_path
from terminal import BANNER


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(test=self)
        self.root = self.bbs.root
        self.zylocon = self.bbs.zylocon

    def files(self):
        names = ["tags.dat", "c/FD/SLEXPORT.BAT", "c/FD/SLIMPORT.BAT",
                 "c/ECHOMAIL/SQUISH/AREAS.BBS", "c/SLBBS/DATA/SUBBOARD.SQX"]
        return {n: (self.root / n).read_bytes() for n in names}

    def test_add_and_delete_do_what_the_dialogues_do(self):
        """Guards: a command-line add or delete that writes other lines, files
        or requests than the dialogues' own, or says other than they say."""
        before = self.files()
        run = self.zylocon("add", "general", "fido.general", "general", "chat")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertIn(b"Conference made....", run.stdout)
        self.assertIn(b"Areafix Message made", run.stdout)
        self.assertEqual(b"GENERAL FIDO.GENERAL\r\n",
                         (self.root / "tags.dat").read_bytes())
        self.assertEqual(b"SLMAIL EXPORT GENERAL -N -GC:\\ECHOMAIL\\GENERAL\r\n",
                         (self.root / "c/FD/SLEXPORT.BAT").read_bytes())
        self.assertTrue((self.root / "c/ECHOMAIL/GENERAL").is_dir())
        hdr = (self.root / "c/SLBBS/SIGS/GENERAL.HDR").read_bytes()
        self.assertEqual(b"\x0cGeneral chat", hdr[18:31])

        again = self.zylocon("add", "GENERAL", "OTHER.TAG", "x")
        self.assertEqual(1, again.returncode)
        self.assertIn(b"GENERAL already Exists cannot create", again.stdout)

        run = self.zylocon("delete", "general")
        self.assertEqual(0, run.returncode, run.stdout)
        # Each step a line of its own, where the screen puts the second on
        # the row of the first.
        self.assertEqual([b"Subboard GENERAL Deleted",
                          b"Removing GENERAL from the rest of the files"],
                         run.stdout.splitlines()[:2])
        self.assertEqual(before, self.files())
        self.assertFalse((self.root / "c/ECHOMAIL/GENERAL").exists())
        self.assertEqual(["2.msg", "3.msg"],
                         sorted(os.listdir(self.root / "c/FD/NETMAIL")))

    def test_a_line_with_the_tossers_flags_is_found_deleted_and_audited(self):
        """Guards: an area line the tosser's sysop gave flags to that the
        delete leaves behind or the audit reports, or a pass-through area of
        his own taken with it."""
        run = self.zylocon("add", "general", "fido.general", "chat")
        self.assertEqual(0, run.returncode, run.stdout)
        areas = self.root / "c/ECHOMAIL/SQUISH/AREAS.BBS"
        head = areas.read_bytes().split(b"\r\n")[0]
        # The tosser's sysop gave the conference's line its flags, and
        # keeps a pass-through area of his own.
        flagged = b"-$ -p1:2320/5 C:\\ECHOMAIL\\GENERAL FIDO.GENERAL 1:2320/100"
        passing = b"-0 #C:\\ECHOMAIL\\ATARI ATARI 1:2320/100 1:2320/200"
        areas.write_bytes(head + b"\r\n" + flagged + b"\r\n" + passing +
                          b"\r\n")
        run = self.zylocon("audit")
        self.assertEqual((1, [b"ATARI: in AREAS.BBS but not in tags.dat"]),
                         (run.returncode, run.stdout.splitlines()))
        # The tag is in use by the flagged line: no second line for it.
        run = self.zylocon("add", "atari2", "atari", "x")
        self.assertEqual(1, run.returncode, run.stdout)
        self.assertIn(b"ATARI", run.stdout)
        self.assertEqual(head + b"\r\n" + flagged + b"\r\n" + passing +
                         b"\r\n", areas.read_bytes())

        run = self.zylocon("delete", "general")
        self.assertEqual(0, run.returncode, run.stdout)
        # The flagged line goes whole; the other stays as the tosser wrote
        # it; the uplink is asked to drop the echo.
        self.assertEqual(head + b"\r\n" + passing + b"\r\n",
                         areas.read_bytes())
        netmail = self.root / "c/FD/NETMAIL"
        self.assertEqual(["2.msg", "3.msg"], sorted(os.listdir(netmail)))
        self.assertIn(b"\r-FIDO.GENERAL\r---\r",
                      (netmail / "3.msg").read_bytes())
        run = self.zylocon("audit")
        self.assertEqual((1, [b"ATARI: in AREAS.BBS but not in tags.dat"]),
                         (run.returncode, run.stdout.splitlines()))

    def test_refusals_change_nothing(self):
        """Guards: a name, tag or description against the rules, or wrong
        arguments, taken by the command line, ended with another code, or
        changing a file."""
        before = self.files()
        for arguments, code in [
                (("add", "a/b", "TAG", "x"), 1),
                (("add", "../X", "TAG", "x"), 1),
                (("add", "NAME", "A TAG", "x"), 1),
                (("add", "TOOLONGNAME", "TAG", "x"), 1),
                (("add", "NAME", "TAG"), 64),
                (("add", "NAME", "TAG", ""), 1),
                (("add", "NAME", "TAG", "x" * 41), 1),
                (("delete", "NOSUCH"), 1),
                (("delete", "Chatter"), 1),  # mixed case, made by hand
                # Its name in another case: the BBS would make no CHATTER.
                (("add", "chatter", "fido.chat", "dup"), 1),
                (("add", "--dry-run", "CHATTER", "fido.chat", "dup"), 1),
                # A board of the BBS's own, that tags.dat does not list.
                (("delete", "SYSOP"), 1),
                (("delete", "sysop", "--dry-run"), 1),
                (("audit", "extra"), 64),
                (("recover", "extra"), 64),
                (("add", "NAME", "TAG", "x", "--force"), 64),
                (("audit", "--force"), 64),
                # A mistyped option is refused, never taken for a word of
                # the description, and the real add is not made.
                (("add", "typo", "typo.echo", "testing", "--dryrun"), 64),
                (("add", "typo", "typo.echo", "testing", "--frob"), 64),
                (("unsubscribe", "no.such.tag"), 1),
                (("frobnicate",), 64)]:
            with self.subTest(arguments=arguments):
                self.assertEqual(code, self.zylocon(*arguments).returncode)
        self.assertEqual(before, self.files())
        self.assertFalse((self.root / "c/ECHOMAIL/CHATTER").exists())
        self.assertEqual(b"Chatter already Exists cannot create\n",
                         self.zylocon("add", "chatter", "fido.chat",
                                      "dup").stdout)
        self.assertEqual([], os.listdir(self.root / "c/FD/NETMAIL"))

    def test_a_tag_in_use_is_refused_in_any_case(self):
        """Guards: an add of a tag another conference or area carries already,
        in any case, that is made, changes a file or asks AreaFix for it."""
        self.assertEqual(0, self.zylocon("add", "two", "fido.two", "Two").returncode)
        areas = self.root / "c/ECHOMAIL/SQUISH/AREAS.BBS"
        with open(areas, "ab") as f:  # an area no ledger line names
            f.write(b"C:\\MAIL\\LOCAL LOCAL.ECHO 1:2320/100\r\n")
        before = self.files()
        mail = os.listdir(self.root / "c/FD/NETMAIL")
        for arguments, said in [
                (("add", "four", "fido.two", "Four"),
                 b"FIDO.TWO is already the tag of TWO"),
                (("add", "four", "Fido.Two", "Four", "--dry-run"),
                 b"FIDO.TWO is already the tag of TWO"),
                (("add", "zz", "local.echo", "Zz"),
                 b"LOCAL.ECHO is already the tag of LOCAL")]:
            with self.subTest(arguments=arguments):
                run = self.zylocon(*arguments)
                self.assertEqual((1, said + b"\n"),
                                 (run.returncode, run.stdout))
        self.assertEqual(before, self.files())
        self.assertFalse((self.root / "c/ECHOMAIL/FOUR").exists())
        self.assertEqual(mail, os.listdir(self.root / "c/FD/NETMAIL"))

    def test_a_subboard_tags_dat_does_not_list_goes_only_with_force(self):
        """Guards: a delete of a subboard the ledger does not list (the sysop's
        own) that erases it and its messages without --force."""
        sysop = self.root / "c/SLBBS/SIGS/SYSOP.HDR"
        run = self.zylocon("delete", "sysop")
        self.assertEqual((1, [b"tags.dat does not list SYSOP; nothing was "
                              b"changed.",
                              b"Give --force to delete its subboard anyway, "
                              b"with all its messages."]),
                         (run.returncode, run.stdout.splitlines()))
        self.assertTrue(sysop.exists())
        before = self.files()
        run = self.zylocon("delete", "sysop", "--force", "--dry-run")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertIn(b"would delete subboard SYSOP", run.stdout)
        self.assertEqual(before, self.files())
        run = self.zylocon("delete", "--force", "sysop")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertIn(b"Subboard SYSOP Deleted", run.stdout.splitlines())
        self.assertFalse(sysop.exists())
        self.assertEqual([], os.listdir(self.root / "c/FD/NETMAIL"))
        # A conference tags.dat lists whose subboard is gone needs no
        # --force: what is left of it goes.
        with open(self.root / "tags.dat", "ab") as f:
            f.write(b"GONE GONE.TAG\r\n")
        with open(self.root / "c/ECHOMAIL/SQUISH/AREAS.BBS", "ab") as f:
            f.write(b"C:\\ECHOMAIL\\GONE GONE.TAG 1:2320/100\r\n")
        run = self.zylocon("delete", "gone")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertIn(b"The BBS has no subboard GONE; what is left of the "
                      b"conference goes.", run.stdout.splitlines())
        self.assertEqual(b"", (self.root / "tags.dat").read_bytes())
        self.assertNotIn(b"GONE", (self.root /
                                   "c/ECHOMAIL/SQUISH/AREAS.BBS").read_bytes())

    def test_a_missing_tosser_file_is_reported_not_made(self):
        """Guards: an add that makes a tosser batch file it finds missing, or
        changes the ledger before it says so."""
        (self.root / "c/FD/SLIMPORT.BAT").unlink()
        run = self.zylocon("add", "chat", "fido.chat", "chat")
        self.assertEqual(1, run.returncode)
        self.assertIn(b"slimport.bat is not found in C:\\FD\\", run.stdout)
        self.assertFalse((self.root / "c/FD/SLIMPORT.BAT").exists())
        self.assertEqual(b"", (self.root / "tags.dat").read_bytes())

    def test_lines_added_to_oddly_ended_files_stand_apart_and_go_again(self):
        """Guards: a line appended to a file without a last line end or with a
        DOS end-of-file mark that runs into the line before it, or that the
        delete does not find again."""
        # Files an editor left without a last line end or with a DOS
        # end-of-file mark, and a line of the sysop's after SLIMPORT.BAT's
        # first line.
        areas = self.root / "c/ECHOMAIL/SQUISH/AREAS.BBS"
        tags = self.root / "tags.dat"
        export = self.root / "c/FD/SLEXPORT.BAT"
        imports = self.root / "c/FD/SLIMPORT.BAT"
        head = areas.read_bytes()
        areas.write_bytes(head + b"C:\\MAIL\\LOCAL LOCAL.ECHO 1:2320/100")
        tags.write_bytes(b"LOCAL LOCAL.ECHO")
        export.write_bytes(b"SLMAIL EXPORT LOCAL -N -GC:\\MAIL\\LOCAL\r\n\x1a")
        imports.write_bytes(b"C:\r\nREM nightly import\x1a")

        run = self.zylocon("add", "zz", "fido.zz", "Zz")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertEqual(head + b"C:\\MAIL\\LOCAL LOCAL.ECHO 1:2320/100\r\n"
                         b"C:\\ECHOMAIL\\ZZ FIDO.ZZ 1:2320/100\r\n",
                         areas.read_bytes())
        self.assertEqual(b"LOCAL LOCAL.ECHO\r\nZZ FIDO.ZZ\r\n", tags.read_bytes())
        self.assertEqual(b"SLMAIL EXPORT LOCAL -N -GC:\\MAIL\\LOCAL\r\n"
                         b"SLMAIL EXPORT ZZ -N -GC:\\ECHOMAIL\\ZZ\r\n",
                         export.read_bytes())
        group = [b"CD\\ECHOMAIL\\ZZ",
                 b"IF EXIST 1.MSG SLMAIL IMPORT ZZ -N -K -PC:\\SLBBS",
                 b"IF EXIST 1.MSG DEL *.MSG"]
        self.assertEqual(b"C:\r\nREM nightly import\r\n"
                         + b"".join(line + b"\r\n" for line in group),
                         imports.read_bytes())
        # LOCAL is only the sysop's lines; ZZ is whole.
        self.assertNotIn(b"ZZ", self.zylocon("audit").stdout)

        dry = self.zylocon("delete", "zz", "--dry-run")
        self.assertEqual(0, dry.returncode, dry.stdout)
        for line in [b"tags.dat: ZZ FIDO.ZZ",
                     b"C:\\FD\\slexport.bat: SLMAIL EXPORT ZZ -N -GC:\\ECHOMAIL\\ZZ",
                     b"C:\\ECHOMAIL\\SQUISH\\areas.bbs: C:\\ECHOMAIL\\ZZ FIDO.ZZ"
                     b" 1:2320/100"] + [b"C:\\FD\\slimport.bat: " + g
                                        for g in group]:
            self.assertIn(b"would remove from " + line + b"\n", dry.stdout)

        run = self.zylocon("delete", "zz")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertEqual(head + b"C:\\MAIL\\LOCAL LOCAL.ECHO 1:2320/100\r\n",
                         areas.read_bytes())
        self.assertEqual(b"LOCAL LOCAL.ECHO\r\n", tags.read_bytes())
        self.assertEqual(b"SLMAIL EXPORT LOCAL -N -GC:\\MAIL\\LOCAL\r\n",
                         export.read_bytes())
        self.assertEqual(b"C:\r\nREM nightly import\r\n", imports.read_bytes())
        self.assertFalse((self.root / "c/ECHOMAIL/ZZ").exists())

    def test_a_dry_run_tells_and_changes_nothing(self):
        """Guards: a dry run that changes a file, or tells other changes than
        the operation makes."""
        def everything():
            return {p.relative_to(self.root): p.read_bytes()
                    for p in self.root.rglob("*") if p.is_file()}
        before = everything()
        run = self.zylocon("add", "--dry-run", "chat", "fido.chat", "chat")
        self.assertEqual(0, run.returncode)
        self.assertIn(b"would append to C:\\FD\\slexport.bat: SLMAIL EXPORT CHAT"
                      b" -N -GC:\\ECHOMAIL\\CHAT", run.stdout)
        self.assertIn(b"would send AreaFix the request FIDO.CHAT", run.stdout)
        self.assertEqual(before, everything())

        self.assertEqual(0, self.zylocon("add", "chat", "fido.chat", "chat").returncode)
        made = everything()
        run = self.zylocon("delete", "chat", "--dry-run")
        self.assertEqual(0, run.returncode)
        self.assertIn(b"would remove from tags.dat: CHAT FIDO.CHAT", run.stdout)
        self.assertIn(b"would send AreaFix the request -FIDO.CHAT", run.stdout)
        self.assertEqual(made, everything())
        self.assertEqual(0, self.zylocon("delete", "chat").returncode)
        clean = self.zylocon("audit")
        self.assertEqual((0, b""), (clean.returncode, clean.stdout))

    def test_audit_finds_exactly_what_disagrees(self):
        """Guards: an audit that misses a disagreement between the ledger, the
        tosser files and the BBS, finds one where none is, or changes a file.
        """
        self.assertEqual(0, self.zylocon("audit").returncode)
        self.assertEqual(0, self.zylocon("add", "chat", "fido.chat", "chat").returncode)
        self.assertEqual(0, self.zylocon("add", "news", "fido.news", "news").returncode)
        clean = self.zylocon("audit")
        self.assertEqual((0, b""), (clean.returncode, clean.stdout))
        before = self.files()

        areas = self.root / "c/ECHOMAIL/SQUISH/AREAS.BBS"
        areas.write_bytes(b"".join(line + b"\r\n" for line in
                                   areas.read_bytes().split(b"\r\n")
                                   if line and not line.startswith(b"C:\\ECHOMAIL\\NEWS ")))
        with open(self.root / "c/FD/SLIMPORT.BAT", "ab") as f:
            f.write(b"CD\\ECHOMAIL\\EXTRA\r\n"
                    b"IF EXIST 1.MSG SLMAIL IMPORT EXTRA -N -K -PC:\\SLBBS\r\n"
                    b"IF EXIST 1.MSG DEL *.MSG\r\n")
        (self.root / "c/ECHOMAIL/CHAT").rmdir()
        with open(self.root / "tags.dat", "ab") as f:
            f.write(b"GONE GONE.TAG\r\n")  # its subboard went behind its back
        damaged = self.files()
        audit = self.zylocon("audit")
        self.assertEqual(1, audit.returncode)
        self.assertEqual([
            b"CHAT: no directory C:\\ECHOMAIL\\CHAT",
            b"EXTRA: in SLIMPORT.BAT but not in tags.dat",
            b"GONE: no subboard in the BBS",
            b"GONE: no line in SLEXPORT.BAT",
            b"GONE: no group in SLIMPORT.BAT",
            b"GONE: no line in AREAS.BBS",
            b"GONE: no directory C:\\ECHOMAIL\\GONE",
            b"NEWS: no line in AREAS.BBS",
        ], audit.stdout.splitlines())
        self.assertEqual(damaged, self.files())  # the audit changes nothing
        self.assertNotEqual(before, damaged)

    def test_outside_text_prints_its_control_bytes_as_carets(self):
        """Guards: text from outside files printed with its control bytes,
        which the sysop's terminal would act on."""
        with open(self.root / "c/FD/SLEXPORT.BAT", "ab") as f:
            f.write(b"SLMAIL EXPORT \x1b]0;owned\x07\x1b[2J -N -GC:\\X\r\n")
        audit = self.zylocon("audit")
        self.assertEqual(1, audit.returncode)
        self.assertEqual([b"^[]0;owned^G^[[2J: in SLEXPORT.BAT but not in "
                          b"tags.dat"], audit.stdout.splitlines())

        add = self.zylocon("add", "chat", "fido.chat", "chat")
        self.assertEqual(0, add.returncode, add.stdout)
        # PELMOX's lines come through a pseudo-terminal with CR LF ends,
        # which stay line ends.
        self.assertIn(b"Areafix Message made", add.stdout.split(b"\n"))
        self.assertNotIn(b"^M", add.stdout)
        work = self.root / "c/ECHOMAIL/CHAT"
        for name in [b"\x1b]0;owned\x07", b"\x1b[2J.MSG", b"two\nlines\r"]:
            (work / os.fsdecode(name)).write_bytes(b"")
        run = self.zylocon("delete", "chat", "--dry-run")
        self.assertEqual(0, run.returncode, run.stdout)
        lines = run.stdout.splitlines()
        for shown in [b"^[]0;owned^G", b"^[[2J.MSG", b"two^Jlines^M"]:
            self.assertIn(b"would remove file C:\\ECHOMAIL\\CHAT\\" + shown,
                          lines)
        for output in (audit, add, run):
            self.assertFalse(set(b"\x1b\x07\r") & set(output.stdout),
                             output.stdout)
            self.assertEqual(b"", output.stderr)

    def test_control_bytes_of_a_description_are_stored_as_spaces(self):
        """Guards: a description's control bytes stored in the subboard's
        record, where callers' terminals act on them."""
        # Found stored as they came: ESC and BEL in the subboard's record,
        # where callers' terminals act on them.
        run = self.zylocon("add", "bell", "fido.bell", "ring\x07the",
                           "\x1b[5mbell\x1b")
        self.assertEqual(0, run.returncode, run.stdout)
        hdr = (self.root / "c/SLBBS/SIGS/BELL.HDR").read_bytes()
        self.assertEqual(b"\x11Ring the  [5mbell\0", hdr[18:37])
        # The subboard's record holds it as the header does.
        record = (self.root / "c/SLBBS/DATA/SUBBOARD.SL2").read_bytes()
        self.assertTrue(b"\x11Ring the  [5mbell\0" in record)
        # Nothing but control bytes is no description.
        run = self.zylocon("add", "none", "fido.none", "\x1b\x07")
        self.assertEqual(1, run.returncode, run.stdout)
        self.assertIn(b"A description is 1 to 40 characters.",
                      run.stdout.splitlines())

    def test_help_and_version_print_one_text_and_touch_nothing(self):
        """Guards: --help or --version that prints other than its one text,
        ends with another code, or reads or makes a file."""
        empty = self.root / "empty"
        empty.mkdir()
        for arguments, first in [(("--help",), b"usage: zylocon"),
                                 (("--version",), b"ZYLOCON "),
                                 (("--help", "add"), b"usage: zylocon"),
                                 *[((command, "--help"),
                                    b"usage: zylocon " + command.encode())
                                   for command in COMMANDS]]:
            with self.subTest(arguments=arguments):
                run = harness.zylocon(empty, *arguments, env={})
                self.assertEqual((0, b""), (run.returncode, run.stderr))
                self.assertTrue(run.stdout.startswith(first), run.stdout)
        self.assertEqual([], os.listdir(empty))
        # The version is the one the main menu's banner shows.
        version = harness.zylocon(empty, "--version", env={}).stdout
        self.assertEqual(b"ZYLOCON " + BANNER.split("# ")[1].strip().encode()
                         + b", the echomail conference manager\n", version)
        # Only as the first argument: elsewhere they are no command.
        self.assertEqual(64, self.zylocon("frobnicate", "--version").returncode)
        # The demo maker answers --help and makes no directory of an option.
        for arguments, code in [(("--help",), 0), (("-x",), 2)]:
            with self.subTest(demo=arguments):
                run = harness.run([demo_path(), *arguments], empty)
                self.assertEqual(code, run.returncode)
                self.assertIn(b"usage: zylocon-demo", run.stdout + run.stderr)
        self.assertEqual([], os.listdir(empty))



COMMANDS = ("add", "delete", "subscribe", "unsubscribe", "audit",
            "requests", "recover")


class LargeConferenceFolder(unittest.TestCase):
    """A BBS whose conference folder holds over a thousand files: every run
    reads its names anew, and nothing about it is kept between runs."""

    def test_a_name_made_by_another_between_runs_is_still_found(self):
        """Guards: a name another tool made in the message base folder between
        runs, in another case, that the next run does not see, or an old
        listing file left to mislead it."""
        bbs = Bbs(extra_subboards=340, test=self)
        sigs = bbs.c / "SLBBS/SIGS"
        # The listings file an older version kept between runs: the first run
        # that changes the installation removes the file, and a link of that
        # name is left as it is.
        leftover = bbs.root / "ZYLOCON.LST"
        leftover.write_bytes(b"ZYLOCON listings of an older version\r\n")
        for name in ("first", "second"):
            run = bbs.zylocon("add", name, "fido." + name, "x")
            self.assertEqual(0, run.returncode, run.stdout)
            if name == "first":
                self.assertFalse(os.path.lexists(leftover))
                leftover.symlink_to(sigs / "FIRST.HDR")
        self.assertTrue(leftover.is_symlink())
        leftover.unlink()
        run = bbs.zylocon("delete", "first")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertFalse((sigs / "FIRST.HDR").exists())
        # Another program leaves a message base file in another case: the
        # add finds it before it changes anything.
        (sigs / "third.msg").write_bytes(b"")
        run = bbs.zylocon("add", "third", "fido.third", "x")
        self.assertEqual(1, run.returncode, run.stdout)
        self.assertIn(b"third.msg is there already; nothing was changed.",
                      run.stdout)
        self.assertFalse((sigs / "THIRD.HDR").exists())
        (sigs / "third.msg").unlink()
        for name in ("first", "third"):
            run = bbs.zylocon("add", name, "fido." + name, "x")
            self.assertEqual(0, run.returncode, run.stdout)
        run = bbs.zylocon("audit")
        self.assertEqual(0, run.returncode, run.stdout)

    def test_a_run_killed_anywhere_leaves_the_next_one_seeing_the_folder(self):
        """Guards: a run killed at any moment that leaves the next run blind to
        a name made or removed, or to a file planted in another case."""
        # An add or a delete killed at any moment carries nothing it did
        # not finish: after the recover, a file planted in another case is
        # still found, and every name the runs made or removed is seen.
        bbs = Bbs(extra_subboards=340, test=self)
        sigs = bbs.c / "SLBBS/SIGS"
        rng = random.Random(int(os.environ.get("ZYLOCON_KILL_SEED", "21")))
        run = bbs.zylocon("add", "warm", "fido.warm", "x")
        self.assertEqual(0, run.returncode, run.stdout)
        for round_ in range(8):
            name = f"k{round_}"
            for arguments in (["add", name, "fido." + name, "x"],
                              ["delete", name]):
                child = subprocess.Popen(
                    [harness.zylocon_path(), *arguments], cwd=bbs.root,
                    env=dict(os.environ, **bbs.variables),
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0, 0.03))
                child.kill()
                child.wait()
                run = bbs.zylocon("recover")
                self.assertIn(run.returncode, (0, 1), run.stdout)
                if arguments[0] == "add" and not (sigs / f"{name.upper()}.HDR"
                                                  ).exists():
                    run = bbs.zylocon(*arguments)
                    self.assertEqual(0, run.returncode, run.stdout)
            if (sigs / f"{name.upper()}.HDR").exists():
                run = bbs.zylocon("delete", name)
                self.assertEqual(0, run.returncode, run.stdout)
            self.assertFalse((sigs / f"{name.upper()}.HDR").exists())
            planted = f"p{round_}"
            (sigs / f"{planted}.mbr").write_bytes(b"")
            run = bbs.zylocon("add", planted, "fido." + planted, "x")
            self.assertEqual(1, run.returncode, run.stdout)
            self.assertIn(f"{planted}.mbr is there already".encode(),
                          run.stdout)
            (sigs / f"{planted}.mbr").unlink()
        run = bbs.zylocon("audit")
        self.assertEqual(0, run.returncode, run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
