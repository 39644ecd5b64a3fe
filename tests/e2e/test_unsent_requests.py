"""A request that can't be sent: it holds nothing up, is said, is marked not
sent in PELMOX.LOG, shows in `zylocon requests` and the audit, and goes out
with --resend once its cause is gone; a request superseded by a newer one
the other way is not sent again; a journal finds only its own message; and
PELMOX cut off together with ZYLOCON at any point of its writes leaves every
message of its own with its log line."""

import os
import pathlib
import re
import shutil
import signal
import stat
import sys
import tempfile
import unittest

import fault_injection as fi
import harness
from harness import STRACE, Bbs, pelmox_path, strace_unavailable

NETMAIL = "c/FD/NETMAIL"
NOT_SENT = "No AreaFix message was made: "


def log_lines(root):
    path = pathlib.Path(root, "PELMOX.LOG")
    return path.read_bytes().split(b"\r\n")[:-1] if path.exists() else []


def our_messages(root):
    """The messages PELMOX made in the netmail directory, by name: their
    MSGID serial, or None for one cut off before it."""
    found = {}
    for path in pathlib.Path(root, NETMAIL).iterdir():
        data = path.read_bytes()
        if b"\x01PID: PELMOX" not in data and len(data) > 200:
            continue
        serial = re.search(rb"\x01MSGID: \S+ ([0-9a-f]{8})\r", data)
        found[path.name] = serial.group(1).decode() if serial else None
    return found


def unlogged(root):
    """Our messages that no log line names (by file name and serial)."""
    logged = set()
    for line in log_lines(root):
        fields = line.decode("cp437").lstrip(" !x").split()
        if len(fields) >= 5:
            logged.add((fields[2].lower(), fields[4]))
    return [name for name, serial in our_messages(root).items()
            if serial is None and not any(n == name.lower() for n, _ in logged)
            or serial is not None and (name.lower(), serial) not in logged]


class NotSent(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(test=self, prefix="zylocon-unsent-")
        self.root = self.bbs.root

    def run_ok(self, *arguments, codes=(0,)):
        """A run that ends by itself with one of `codes` and leaves no
        journal; its stdout lines."""
        run = self.bbs.zylocon(*arguments)
        out = run.stdout.decode("cp437")
        self.assertIn(run.returncode, codes, f"{arguments}: {out}"
                      f"{run.stderr.decode('cp437')}")
        self.assertNotIn("Run-time error", out)
        self.assertNotIn("READ Error", out)
        self.assertFalse((self.root / fi.JOURNAL).exists(),
                         f"{arguments} left its journal: {out}")
        return out.splitlines(), run.stderr.decode("cp437").splitlines()

    def test_a_full_netmail_folder_holds_nothing_up(self):
        """Guards: a netmail folder with no message number left that makes the
        add, and every later command, end with a write error."""
        # One empty 32767.msg once made the add end with a disk write error
        # and every later command with it.
        (self.root / NETMAIL / "32767.msg").write_bytes(b"")
        lines, _ = self.run_ok("add", "general", "fido.general", "chat")
        why = (NOT_SENT + "C:\\FD\\NETMAIL\\32767.msg has the highest number "
               "a message can have.")
        self.assertEqual(why, lines[-1])
        self.assertIn("pelmox: C:\\FD\\NETMAIL\\32767.msg has the highest "
                      "number a message can have; no message was made.",
                      lines)
        self.assertEqual(["32767.msg"], os.listdir(self.root / NETMAIL))
        self.assertIn("GENERAL FIDO.GENERAL", (self.root / "tags.dat")
                      .read_text())
        lines, _ = self.run_ok("requests", codes=(1,))
        self.assertRegex(lines[0], r" not-sent - FIDO\.GENERAL \| not sent$")
        lines, _ = self.run_ok("audit", codes=(1,))
        self.assertIn("GENERAL: its last AreaFix request, FIDO.GENERAL of ",
                      "\n".join(lines))
        self.run_ok("recover")
        self.run_ok("delete", "general")
        # Both requests are not sent; the later one, the drop, stands.
        lines, _ = self.run_ok("requests", codes=(1,))
        self.assertEqual(2, len(lines), lines)
        self.assertRegex(lines[0], r" not-sent - -FIDO\.GENERAL ")
        self.run_ok("requests", "--resend", "FIDO.GENERAL", codes=(1,))
        self.run_ok("audit")

    def test_a_planted_message_base_file_stops_the_add_before_any_change(self):
        """Guards: junk message base files at the new conference's names that
        the add writes over, or that make every later run end with a read
        error."""
        # A junk NEW.hdr once gave "READ Error 100", exit 2, on every later
        # run.
        before = fi.snapshot(self.root)
        for name in ("NEW.hdr", "new.MBR"):
            with self.subTest(name=name):
                planted = self.root / "c/SLBBS/SIGS" / name
                planted.write_bytes(b"junk")
                lines, _ = self.run_ok("add", "new", "fido.new", "new",
                                       codes=(1,))
                self.assertEqual(f"{name} is there already; nothing was "
                                 "changed.", lines[-1])
                now = fi.snapshot(self.root)
                now.pop(f"c/SLBBS/SIGS/{name}")
                self.assertEqual(before, now)
                for arguments in (("audit",), ("requests",), ("recover",)):
                    self.run_ok(*arguments, codes=(0, 1))
                planted.unlink()
        # Other conferences come and go beside it.
        planted = self.root / "c/SLBBS/SIGS/NEW.hdr"
        planted.write_bytes(b"junk")
        self.run_ok("add", "chat", "fido.chat", "chat")
        self.run_ok("delete", "chat")
        self.run_ok("audit")
        planted.unlink()
        self.run_ok("add", "new", "fido.new", "new")
        self.run_ok("delete", "new")
        # A subscription leaves that echo out, and makes the others.
        planted = self.root / "c/SLBBS/SIGS/Tech.Msg"
        planted.write_bytes(b"junk")
        lines, _ = self.run_ok("subscribe", "DEMO.TECH", "DEMO.TRADE",
                               codes=(0, 1))
        self.assertIn("Tech.Msg is there already; DEMO.TECH was left out.",
                      lines)
        self.assertIn("TRADE DEMO.TRADE", (self.root / "tags.dat").read_text())
        self.assertNotIn("TECH", (self.root / "tags.dat").read_text())
        self.run_ok("audit")

    def test_a_request_not_sent_goes_out_with_resend_once_the_folder_is_back(
            self):
        """Guards: a request not sent for want of the netmail folder that is
        lost, or sent twice, once the folder is back and resend runs."""
        netmail = self.root / NETMAIL
        netmail.rename(self.root / "away")
        lines, _ = self.run_ok("add", "general", "fido.general", "chat")
        self.assertEqual(NOT_SENT + "C:\\FD\\NETMAIL does not exist.",
                         lines[-1])
        # PELMOX itself writes nothing; the log's line is ZYLOCON's.
        self.assertEqual(1, len(log_lines(self.root)))
        self.assertTrue(log_lines(self.root)[0].startswith(b"x"))
        lines, _ = self.run_ok("requests", codes=(1,))
        self.assertRegex(lines[0], r"^\S+ \S+ not-sent - FIDO\.GENERAL \| "
                         r"not sent$")
        lines, _ = self.run_ok("requests", "--resend", "FIDO.GENERAL",
                               codes=(1,))
        self.assertEqual(NOT_SENT + "C:\\FD\\NETMAIL does not exist.",
                         lines[-1])
        (self.root / "away").rename(netmail)
        lines, _ = self.run_ok("requests", "--resend", "FIDO.GENERAL")
        self.assertEqual("The request FIDO.GENERAL is sent again.", lines[-1])
        self.assertEqual(["2.msg"], os.listdir(netmail))
        lines, _ = self.run_ok("requests")
        self.assertRegex(lines[0], r" pending 2\.msg FIDO\.GENERAL ")
        self.assertRegex(lines[1], r" not-sent - FIDO\.GENERAL \| not sent, "
                         "sent again$")
        self.run_ok("audit")

    def test_a_line_left_intended_stands_for_its_message_while_it_is_there(
            self):
        """Guards: a log line PELMOX was cut off after, read as sent, or as
        pending when its message file never came to be."""
        for tag in ("FIDO.A", "FIDO.B"):
            self.assertEqual(0, harness.pelmox(self.root, tag,
                                               env=self.bbs.variables)
                             .returncode)
        # Both runs cut off before their marks, the second before its
        # message file was made.
        log = self.root / "PELMOX.LOG"
        log.write_bytes(re.sub(rb"(?m)^ ", b"!", log.read_bytes()))
        (self.root / NETMAIL / "3.msg").unlink()
        lines, _ = self.run_ok("requests", codes=(1,))
        self.assertEqual(2, len(lines), lines)
        self.assertRegex(lines[0], r" not-sent 3\.msg FIDO\.B \| not sent$")
        self.assertRegex(lines[1], r" pending 2\.msg FIDO\.A \| waiting 0 days$")

    def test_resend_refuses_a_request_a_newer_one_the_other_way_undid(self):
        """Guards: resend of a connect that a later drop of the same echo
        undid, which would connect it again."""
        self.run_ok("add", "general", "fido.general", "chat")
        self.run_ok("unsubscribe", "fido.general")
        # It once sent a connect of the echo just dropped.
        lines, _ = self.run_ok("requests", "--resend", "FIDO.GENERAL",
                               codes=(1,))
        self.assertRegex(lines[-1], r"^The request FIDO\.GENERAL of \S+ \S+ "
                         r"\(2\.msg\) is superseded by -FIDO\.GENERAL of \S+ "
                         r"\S+ \(3\.msg\); nothing was sent\.$")
        self.run_ok("add", "general", "fido.general", "chat")
        lines, _ = self.run_ok("requests", "--resend", "-FIDO.GENERAL",
                               codes=(1,))
        self.assertRegex(lines[-1], r"^The request -FIDO\.GENERAL of .* is "
                         r"superseded by FIDO\.GENERAL of .* \(4\.msg\); "
                         "nothing was sent\\.$")
        self.assertEqual(["2.msg", "3.msg", "4.msg"],
                         sorted(os.listdir(self.root / NETMAIL)))
        lines, _ = self.run_ok("requests", "--resend", "FIDO.GENERAL")
        self.assertEqual(["2.msg", "3.msg", "4.msg", "5.msg"],
                         sorted(os.listdir(self.root / NETMAIL)))

    def test_a_journal_takes_only_its_own_message_for_its_request(self):
        """Guards: a recover that takes another operation's message for its own
        request, and so sends its request never or twice."""
        self.run_ok("add", "general", "fido.general", "chat")
        # A delete cut off before its request: PELMOX ends its caller.
        real = self.root / "pelmox"
        kept = self.root / "pelmox.real"
        real.rename(kept)
        real.write_text("#!/usr/bin/python3\n"
                        "import os, signal\n"
                        "os.kill(os.getppid(), signal.SIGKILL)\n")
        os.chmod(real, 0o755)
        self.bbs.zylocon("delete", "general")
        journal = (self.root / fi.JOURNAL).read_bytes()
        real.unlink()
        kept.rename(real)
        # Another run's message of the same drop, made after the journal
        # began: by hand, logged without an operation. It was once taken
        # for the journal's own, and the drop never went.
        self.assertEqual(0, harness.pelmox(self.root, "-FIDO.GENERAL",
                                           env=self.bbs.variables).returncode)
        lines, _ = self.run_ok("recover")
        self.assertEqual(["2.msg", "3.msg", "4.msg"],
                         sorted(os.listdir(self.root / NETMAIL)))
        # The drop went out as 4.msg, and its line names the journal's
        # operation.
        operation = re.search(rb" operation=([0-9a-f]{16}) ", journal).group(1)
        self.assertRegex(log_lines(self.root)[-1],
                         rb"^ \S+ \S+ 4\.msg \S+ \S+ 1:2320/100@op\." +
                         operation + rb" -FIDO\.GENERAL$")

# PELMOX's calls that change a file: each a point to cut it off at.
PELMOX_CALLS = ("write", "pwrite64", "openat", "fdatasync", "fsync",
                "ftruncate", "unlink", "renameat2")

# PELMOX run under strace, killed with SIGKILL as it enters the nth call of
# one kind, and its caller, ZYLOCON, killed with it: a power cut.
WRAPPER = """\
#!/usr/bin/python3
import os, signal, subprocess, sys
run = subprocess.run([{strace!r}, "-qq", "-o", os.devnull,
                      "-e", "trace={call}",
                      "-e", "inject={call}:signal=SIGKILL:when={nth}",
                      {real!r}, *sys.argv[1:]])
if run.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL):
    open({mark!r}, "w").close()
    os.kill(os.getppid(), signal.SIGKILL)
sys.exit(run.returncode)
"""


class PelmoxCutOff(unittest.TestCase):
    """PELMOX and ZYLOCON cut off together at every point of PELMOX's
    writes (it once left a whole message without its log line in 8 of 24
    runs), then one recover: every message of PELMOX's has its log line,
    `zylocon requests` lists it, the add's request is there whole, once,
    and no message cut off in the making is left."""

    def test_every_message_has_its_log_line_after_a_cut_anywhere(self):
        """Guards: a PELMOX cut off at any of its writes that leaves a message
        without its log line, or a log line cut short."""
        reason = strace_unavailable()
        if reason:
            self.skipTest(reason)
        with tempfile.TemporaryDirectory(prefix="zylocon-cut-") as base:
            base = pathlib.Path(base)
            template = base / "template"
            Bbs(root=template)
            # An earlier message and its line: the log exists already.
            self.assertEqual(0, harness.pelmox(
                template, "FIDO.OLD",
                env=harness.bbs_variables(template)).returncode)
            self.assertEqual(["2.msg"], os.listdir(template / NETMAIL))
            points = [(call, nth) for call in PELMOX_CALLS
                      for nth in range(1, 9)]
            results = harness.in_parallel(
                lambda point: self.cut(base, template, *point), points,
                jobs=5, catch=True)
            self.assertEqual([], [str(r) for r in results
                                  if r is not None and r != "none"])
            # Every call of the message's making is among the points: the
            # log line's write and flush, the message's, the rename that
            # gives it its number, the netmail folder's flush, the mark's.
            cut = [p for p, r in zip(points, results) if r == "none"]
            for point in (("write", 1), ("fdatasync", 2), ("renameat2", 1),
                          ("fsync", 1), ("pwrite64", 1), ("write", 8)):
                self.assertIn(point, cut)

    def cut(self, base, template, call, nth):
        root = base / f"{call}-{nth}"
        shutil.copytree(template, root, symlinks=True)
        real = root / "pelmox.real"
        (root / "pelmox").rename(real)
        mark = root / "cut"
        (root / "pelmox").write_text(WRAPPER.format(
            strace=STRACE, call=call, nth=nth, real=str(real),
            mark=str(mark)))
        os.chmod(root / "pelmox", 0o755)
        variables = harness.bbs_variables(root)
        harness.zylocon(root, "add", "general", "fido.general", "chat",
                        env=variables)
        if not mark.exists():
            return None  # PELMOX had fewer such calls
        fi.wait_for_strays(root)
        (root / "pelmox").unlink()
        real.rename(root / "pelmox")
        recover = harness.zylocon(root, "recover", env=variables)
        where = f"{call} #{nth}"
        if recover.returncode != 0:
            return f"{where}: recover ended with {recover.returncode}"
        missing = unlogged(root)
        if missing:
            return f"{where}: no log line for {missing}: {log_lines(root)}"
        listing = harness.zylocon(root, "requests", env=variables)
        listed = listing.stdout.decode("cp437")
        for name, serial in our_messages(root).items():
            if serial is not None and f" {name} " not in listed:
                return f"{where}: {name} not listed: {listed}"
        # A message cut off in the making is no message for a tosser to
        # send: the recover took it away.
        cut = [name for name in our_messages(root)
               if fi.request_of((root / NETMAIL / name).read_bytes()) is None]
        if cut:
            return f"{where}: cut messages left: {cut}"
        # Nor is a message that had no number yet.
        left = [name for name in os.listdir(root / NETMAIL)
                if name.startswith("~zyl")]
        if left:
            return f"{where}: temporary files left: {left}"
        whole = [name for name in our_messages(root)
                 if fi.request_of((root / NETMAIL / name).read_bytes())
                 == "FIDO.GENERAL"]
        if len(whole) != 1:
            return f"{where}: the add's request in {whole}"
        return "none"


if __name__ == "__main__":
    unittest.main(verbosity=2)
