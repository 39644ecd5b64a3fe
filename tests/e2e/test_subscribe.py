"""`zylocon subscribe` and `zylocon unsubscribe` on the command line: many
echoes from the echo lists in one plan and one AreaFix netmail, read back by
a real FidoNet tosser, and a subscription killed half-way finished whole by
the next run."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Bbs, zylocon_path
from test_pelmox import toss

NETMAIL = "c/FD/NETMAIL"


def balanced(names):
    """The order a subscription makes conferences of these names in: the
    middle of their sorted order first, then each half the same."""
    names = sorted(names)
    order, ranges = [], [(0, len(names))] if names else []
    while ranges:
        low, high = ranges.pop()
        middle = low + (high - low - 1) // 2
        order.append(names[middle])
        if middle + 1 < high:
            ranges.append((middle + 1, high))
        if low < middle:
            ranges.append((low, middle))
    return order


def backbone(count):
    """A list as sysops get it: remarks, blank lines, tabs, the file-echo
    form, then `count` echoes FIDO.ECHOnnn."""
    lines = ["; The backbone list", "% updated weekly", "",
             "Area FILE.ECHO 0 ! A file echo", "TAGONLY",
             "DOS.C\tC programming, caf\u00e9 in code page 437"]
    lines += [f"FIDO.ECHO{i:03} Echo number {i}" for i in range(count)]
    return "\r\n".join(lines).encode("cp437") + b"\r\n"


class Subscribe(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(test=self)
        self.root = self.bbs.root
        (self.root / "backbone.na").write_bytes(backbone(100))
        # The tosser keeps 1.msg as its high-water mark and never sends it.
        (self.root / NETMAIL / "1.msg").write_bytes(b"\0" * 190)

    def zylocon(self, *arguments):
        return self.bbs.zylocon(*arguments, timeout=120)

    def files(self):
        names = ["tags.dat", "c/FD/SLEXPORT.BAT", "c/FD/SLIMPORT.BAT",
                 "c/ECHOMAIL/SQUISH/AREAS.BBS", "c/SLBBS/DATA/SUBBOARD.SQX"]
        return {n: (self.root / n).read_bytes() for n in names}

    def assert_audit_clean(self):
        audit = self.zylocon("audit")
        self.assertEqual((0, b""), (audit.returncode, audit.stdout))

    def netmail(self):
        return sorted(os.listdir(self.root / NETMAIL))

    def requests_tossed(self):
        """The request lines of the one message the tosser packs."""
        work = tempfile.mkdtemp(prefix="toss-", dir=self.root)
        messages = toss(self, work, str(self.root / NETMAIL))
        self.assertEqual(1, len(messages))
        text = messages[0]["text"].split(b"\r")
        return [line for line in text
                if line and not line.startswith((b"\x01", b"---"))]

    def test_a_hundred_echoes_one_command_one_netmail(self):
        """Guards: a subscription of many echoes that makes more than one
        netmail, loses a conference, or names one otherwise than by its tag."""
        tags = [f"fido.echo{i:03}" for i in range(100)]
        run = self.zylocon("subscribe", *tags)
        self.assertEqual(0, run.returncode, run.stdout)
        lines = run.stdout.decode("cp437").splitlines()
        self.assertIn("Made ECHO000 for FIDO.ECHO000", lines)
        self.assertIn("One AreaFix message holds the 100 requests.", lines)
        self.assert_audit_clean()
        self.assertEqual(["1.msg", "2.msg"], self.netmail())
        # Made in the order that keeps their part of the BBS's tree balanced.
        self.assertEqual([t.upper().encode() for t in balanced(tags)],
                         self.requests_tossed())
        ledger = (self.root / "tags.dat").read_bytes().split(b"\r\n")
        self.assertEqual(b"ECHO049 FIDO.ECHO049", ledger[0])
        self.assertIn(b"ECHO042 FIDO.ECHO042", ledger)
        hdr = (self.root / "c/SLBBS/SIGS/ECHO042.HDR").read_bytes()
        self.assertEqual(b"\x0eEcho number 42", hdr[18:33])

        # Every one carried now: skipped, nothing changed, still 0.
        before = self.files()
        again = self.zylocon("subscribe", "FIDO.ECHO001", "fido.echo002")
        self.assertEqual(0, again.returncode)
        self.assertEqual(b"FIDO.ECHO001 is already the tag of ECHO001; "
                         b"skipped.\n", again.stdout.splitlines(True)[0])
        self.assertEqual(before, self.files())

        # The reverse: every delete and one netmail with every -TAG.
        # The tosser sent the first message: its directory as before it.
        for name in self.netmail():
            (self.root / NETMAIL / name).unlink()
        (self.root / NETMAIL / "1.msg").write_bytes(b"\0" * 190)
        run = self.zylocon("unsubscribe", *tags[:50])
        self.assertEqual(0, run.returncode, run.stdout)
        self.assert_audit_clean()
        self.assertEqual([b"-" + t.upper().encode() for t in tags[:50]],
                         self.requests_tossed())
        self.assertFalse((self.root / "c/ECHOMAIL/ECHO000").exists())
        self.assertTrue((self.root / "c/ECHOMAIL/ECHO050").exists())

    def test_names_descriptions_lists_and_refusals(self):
        """Guards: a subscription that takes a name, description or list
        otherwise than given, makes a refused echo, or changes a file for one.
        """
        (self.root / "z.na").write_bytes(
            b"GENERAL.CHAT First\r\nOTHER.GENERAL The other\r\n"
            b"DOS.C Listed again, later\r\n")
        (self.root / "extra.list").write_bytes(b"ONLY.HERE From --list\r\n")
        before = self.files()
        # A tag that begins with - is a tag only after --.
        run = self.zylocon("subscribe", "--dry-run", "--", "general.chat",
                           "other.general", "dos.c", "file.echo", "tagonly",
                           "nolist", "-bad", "x" * 41)
        self.assertEqual(1, run.returncode)
        out = run.stdout.decode("cp437")
        for said in [
                "would append to tags.dat: CHAT GENERAL.CHAT",
                # Named from the part after the last dot, then numbered
                # against the other echo of the same run.
                "would append to tags.dat: GENERAL OTHER.GENERAL",
                "would append to tags.dat: DOSC DOS.C",
                "would append to tags.dat: ECHO FILE.ECHO",
                "TAGONLY is in no echo list with a description; give "
                "--description TEXT.",
                "NOLIST is in no echo list with a description; give "
                "--description TEXT.",
                "-BAD can't be subscribed to:",
                "An echo tag is up to 40 printable ASCII characters without "
                "spaces and",
                "would send AreaFix one message with the 4 requests:"]:
            self.assertIn(said, out)
        self.assertEqual(before, self.files())
        self.assertEqual(["1.msg"], self.netmail())

        run = self.zylocon("subscribe", "general.chat", "chat.more",
                           "tagonly", "nolist", "only.here",
                           "--description", "given here",
                           "--name", "chat.more=Chat",
                           "--list", "z.na", "--list", "extra.list")
        # CHAT.MORE is refused: its name is taken by the echo before it.
        self.assertEqual(1, run.returncode, run.stdout)
        self.assertIn(b"CHAT already Exists cannot create", run.stdout)
        # In the order that keeps their part of the tree balanced.
        self.assertEqual(b"HERE ONLY.HERE\r\nCHAT GENERAL.CHAT\r\n"
                         b"NOLIST NOLIST\r\nTAGONLY TAGONLY\r\n",
                         (self.root / "tags.dat").read_bytes())
        hdr = (self.root / "c/SLBBS/SIGS/NOLIST.HDR").read_bytes()
        self.assertEqual(b"\x0aGiven here", hdr[18:29])
        self.assert_audit_clean()

        for arguments, code in [
                (("subscribe",), 64),
                (("unsubscribe",), 64),
                (("subscribe", "A", "--name", "A"), 64),
                (("subscribe", "A", "--list"), 64),
                (("add", "N", "T", "d", "--list", "z.na"), 64),
                (("subscribe", "A", "--list", "missing.na"), 1),
                (("subscribe", *["T%d" % i for i in range(1001)]), 64),
                (("subscribe", "dos.c", "--name", "dos.c=A/B"), 1),
                (("subscribe", "dos.c", "--name", "dos.c=CON"), 1),
                # A subboard the BBS has, in another case.
                (("subscribe", "dos.c", "--name", "dos.c=chatter"), 1)]:
            with self.subTest(arguments=arguments):
                self.assertEqual(code, self.zylocon(*arguments).returncode)

    def test_a_subscription_killed_half_way_finishes_on_the_next_run(self):
        """Guards: a subscription killed half way that the next run does not
        finish whole, with its one request."""
        tags = [f"fido.echo{i:03}" for i in range(40)]
        reference = tempfile.TemporaryDirectory(prefix="zylocon-e2e-")
        self.addCleanup(reference.cleanup)
        killed = 0
        for at in (3, 20, 35):
            with self.subTest(at=at):
                self.setUp()
                ledger = self.root / "tags.dat"
                program = harness.start(
                    [zylocon_path(), "subscribe", *tags], self.root,
                    env=self.bbs.variables, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
                # Killed once the ledger holds `at` of its lines.
                deadline = time.monotonic() + 60
                while (program.poll() is None and time.monotonic() < deadline
                       and ledger.read_bytes().count(b"\n") < at):
                    time.sleep(0.001)
                if program.poll() is None:
                    program.send_signal(signal.SIGKILL)
                    killed += 1
                program.wait()
                # `zylocon recover`, or any later run, which finishes it
                # first: here the audit.
                later = self.zylocon("recover" if at == 3 else "audit")
                self.assertEqual(0, later.returncode, later.stdout)
                self.assertFalse((self.root / "ZYLOCON.JNL").exists())
                self.assertEqual(40, ledger.read_bytes().count(b"\n"))
                self.assert_audit_clean()
                self.assertEqual(["1.msg", "2.msg"], self.netmail())
                self.assertEqual([t.upper().encode() for t in balanced(tags)],
                                 self.requests_tossed())
        self.assertGreater(killed, 0)


if __name__ == "__main__":
    unittest.main()
