"""What became of each AreaFix request: PELMOX's log, the robot's reply
written by a real tosser's tools into a packet and tossed into the netmail
directory, `zylocon requests` and the audit."""

import datetime
import fcntl
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from harness import Bbs

NETMAIL = "c/FD/NETMAIL"


class Requests(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(shutil.which("crashmail"),
                             "crashmail is needed (Debian package crashmail)")
        self.bbs = Bbs(test=self, prefix="zylocon-requests-")
        self.root = self.bbs.root
        self.zylocon = self.bbs.zylocon

    def lines(self, *arguments):
        run = self.zylocon(*arguments)
        return run.returncode, run.stdout.decode("cp437").splitlines()

    def log(self):
        return (self.root / "PELMOX.LOG").read_bytes()

    def messages(self):
        return {p.name: p.read_bytes()
                for p in (self.root / NETMAIL).iterdir()}

    def toss_reply(self, text, reply_to=None):
        """The robot's reply as the uplink's tosser would send it: written
        into a packet by crashwrite and tossed by crashmail into the netmail
        directory as a *.msg file, whose name is returned."""
        work = pathlib.Path(tempfile.mkdtemp(dir=self.root, prefix="cm"))
        for sub in ["in", "out", "tmp", "pkt", "packet"]:
            (work / sub).mkdir()
        body = (f"\x01REPLY: {reply_to}\n" if reply_to else "") + text
        (work / "reply.txt").write_bytes(body.encode("cp437"))
        before = set(os.listdir(self.root / NETMAIL))
        write = subprocess.run(
            ["crashwrite", "DIR", str(work / "packet"), "FROMNAME", "AreaFix",
             "FROMADDR", "1:2320/100", "TONAME", "Demo Sysop", "TOADDR",
             "1:2320/5", "SUBJECT", "AreaFix reply", "TEXT",
             str(work / "reply.txt"), "NOMSGID"],
            capture_output=True, timeout=60)
        self.assertEqual(0, write.returncode, write.stdout + write.stderr)
        (work / "prefs").write_text(f"""\
SYSOP "Demo Sysop"
LOGFILE "{work}/log"
LOGLEVEL 6
INBOUND "{work}/in"
OUTBOUND "{work}/out"
TEMPDIR "{work}/tmp"
CREATEPKTDIR "{work}/tmp"
PACKETDIR "{work}/pkt"
DUPEFILE "{work}/dupes" 200
STATSFILE "{work}/stats"
AKA 1:2320/5.0
NODE 1:2320/100.0 "" "" PACKNETMAIL
NETMAIL "NETMAIL" 1:2320/5.0 MSG "{self.root / NETMAIL}"
""")
        toss = subprocess.run(
            ["crashmail", "SETTINGS", str(work / "prefs"), "TOSSDIR",
             str(work / "packet"), "NOSECURITY"],
            capture_output=True, timeout=60)
        self.assertEqual(0, toss.returncode, toss.stdout + toss.stderr)
        shutil.rmtree(work)
        made = set(os.listdir(self.root / NETMAIL)) - before
        self.assertEqual(1, len(made), toss.stdout)
        return made.pop()

    def age_log(self, days):
        """The log as it would stand `days` days later: every request made
        that much earlier."""
        def earlier(match):
            when = datetime.datetime.strptime(match.group(2).decode(),
                                              "%Y-%m-%d %H:%M:%S")
            return match.group(1) + (
                when - datetime.timedelta(days=days)).strftime(
                "%Y-%m-%d %H:%M:%S").encode()
        path = self.root / "PELMOX.LOG"
        path.write_bytes(re.sub(
            rb"^([ !x]?)(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)",
            earlier, path.read_bytes(), flags=re.M))

    def test_a_request_pending_then_answered_then_overdue(self):
        """Guards: a request's log line or message in another form, or requests
        shown other than pending, answered or overdue as the uplink's replies
        and the days say."""
        run = self.zylocon("add", "general", "fido.general", "general chat")
        self.assertEqual(0, run.returncode, run.stdout)
        log = self.log()
        fields = log.decode().split()
        self.assertEqual(["2.msg", "1:2320/5.0"], fields[2:4])
        # The uplink, and the id of the add that asked for the message.
        self.assertRegex(fields[5], r"^1:2320/100@op\.[0-9a-f]{16}$")
        self.assertEqual(["FIDO.GENERAL"], fields[6:])
        self.assertTrue(log.startswith(b" "))
        self.assertTrue(log.endswith(b"\r\n") and log.count(b"\n") == 1)
        msgid = f"{fields[3]} {fields[4]}"
        self.assertIn(b"\x01MSGID: " + msgid.encode() + b"\r",
                      self.messages()["2.msg"])

        code, lines = self.lines("requests")
        self.assertEqual(0, code)
        self.assertEqual(1, len(lines), lines)
        self.assertRegex(lines[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d pending "
                         r"2\.msg FIDO\.GENERAL \| waiting 0 days$")

        reply = self.toss_reply("FIDO.GENERAL ... connected\n", msgid)
        messages = self.messages()
        code, lines = self.lines("requests")
        self.assertEqual(0, code)
        self.assertTrue(lines[0].endswith(
            f" answered 2.msg FIDO.GENERAL | reply {reply}: FIDO.GENERAL ... "
            "connected"), lines)
        run = self.zylocon("requests", "--json")
        self.assertEqual(0, run.returncode)
        [entry] = json.loads(run.stdout)
        self.assertEqual(("answered", msgid, reply,
                          ["FIDO.GENERAL ... connected"]),
                         (entry["state"], entry["msgid"],
                          entry["reply"]["file"], entry["reply"]["lines"]))
        self.assertEqual(0, self.zylocon("audit").returncode)

        # A week and a day later without that reply: overdue, and the audit
        # says so under the conference.
        (self.root / NETMAIL / reply).unlink()
        self.age_log(8)
        code, lines = self.lines("requests")
        self.assertEqual(1, code)
        self.assertIn(" overdue 2.msg FIDO.GENERAL | waiting 8 days", lines[0])
        self.assertEqual(0, self.lines("requests", "--days", "9")[0])
        code, lines = self.lines("audit")
        self.assertEqual(1, code)
        self.assertEqual(1, len(lines), lines)
        self.assertRegex(lines[0], r"^GENERAL: the AreaFix request "
                         r"FIDO\.GENERAL of .* \(2\.msg\) has had no reply "
                         r"for 8 days$")

        # Sent again: a new message through PELMOX, logged like any other.
        code, lines = self.lines("requests", "--resend", "fido.general")
        self.assertEqual(0, code, lines)
        self.assertEqual("The request FIDO.GENERAL is sent again.", lines[-1])
        self.assertIn(b"\rFIDO.GENERAL\r---\r\0", self.messages()["3.msg"])
        self.assertEqual(2, self.log().count(b"\r\n"))
        code, lines = self.lines("requests")
        self.assertEqual(0, code)
        self.assertIn(" pending 3.msg FIDO.GENERAL ", lines[0])
        self.assertIn(", sent again", lines[1])
        self.assertEqual(0, self.zylocon("audit").returncode)

        # A robot that writes no REPLY line, refusing the tag: matched by its
        # sender, its recipient and its date; the audit finds the refusal.
        refusal = self.toss_reply("Area FIDO.GENERAL not found at this hub\n")
        code, lines = self.lines("requests")
        self.assertEqual(0, code)
        self.assertTrue(lines[0].endswith(
            f" answered 3.msg FIDO.GENERAL | reply {refusal}, refused "
            "FIDO.GENERAL: Area FIDO.GENERAL not found at this hub"), lines)
        code, lines = self.lines("audit")
        self.assertEqual(1, code)
        self.assertRegex(lines[0], r"^GENERAL: AreaFix refused the request "
                         rf"FIDO\.GENERAL of .* \(3\.msg\) in {refusal}: Area "
                         r"FIDO\.GENERAL not found at this hub$")
        code, lines = self.lines("requests", "--resend", "FIDO.GENERAL")
        self.assertEqual(1, code)
        self.assertIn("is answered", lines[0])
        # Reading changed no message.
        before = self.messages()
        self.zylocon("requests")
        self.zylocon("audit")
        self.assertEqual(before, self.messages())
        self.assertTrue(set(messages) <= set(before) | {reply})

    def test_damaged_messages_and_log_lines_are_passed_over(self):
        """Guards: a damaged message or log line that stops the report, or is
        read as a request or a reply."""
        self.assertEqual(0, self.zylocon("add", "general", "fido.general",
                                         "chat").returncode)
        netmail = self.root / NETMAIL
        damaged = {
            "7.msg": b"\0" * 100,                        # cut in its header
            "8.MSG": b"A" * 190 + b"text without end",  # no NUL anywhere
            "9.msg": b"\0" * 190 + b"x" * (1 << 20) + b"\0",  # 1 MB body
        }
        for name, data in damaged.items():
            (netmail / name).write_bytes(data)
        log = self.log()
        (self.root / "PELMOX.LOG").write_bytes(
            log + b"garbled line\r\n" + log[:30])
        run = self.zylocon("requests")
        self.assertEqual(0, run.returncode)
        self.assertEqual(1, len(run.stdout.splitlines()), run.stdout)
        notices = run.stderr.decode().splitlines()
        self.assertEqual(["PELMOX.LOG line 2 is no request line; skipped.",
                          "PELMOX.LOG line 3 is cut; skipped.",
                          "7.msg is cut: shorter than a header; skipped.",
                          "8.MSG has a damaged header; skipped.",
                          "9.msg is too large for a reply; skipped."],
                         notices)
        run = self.zylocon("audit")
        self.assertEqual(0, run.returncode, run.stdout)
        self.assertEqual(5, len(run.stderr.splitlines()))
        for name, data in damaged.items():
            self.assertEqual(data, (netmail / name).read_bytes())

    def test_messages_that_are_no_files_are_passed_over(self):
        """Guards: a reply read through a link in the netmail directory, a
        FIFO or a device that blocks or is read, a folder or a huge file
        taken for a message, or any of them stopping the report."""
        run = self.zylocon("add", "general", "fido.general", "general chat")
        self.assertEqual(0, run.returncode, run.stdout)
        fields = self.log().decode().split()
        reply = self.toss_reply("FIDO.GENERAL ... connected\n",
                                f"{fields[3]} {fields[4]}")
        netmail = self.root / NETMAIL
        # The reply kept elsewhere, a link to it in its place.
        elsewhere = self.root / "elsewhere.msg"
        (netmail / reply).rename(elsewhere)
        (netmail / reply).symlink_to(elsewhere)
        os.mkfifo(netmail / "20.msg")
        (netmail / "21.msg").mkdir()
        with open(netmail / "22.msg", "wb") as huge:
            huge.truncate(50 << 30)  # sparse: it takes no room
        (netmail / "23.msg").symlink_to("/dev/zero")
        run = self.zylocon("requests", timeout=60)
        self.assertEqual(0, run.returncode, run.stderr)
        [line] = run.stdout.decode().splitlines()
        self.assertIn(" pending 2.msg FIDO.GENERAL ", line)
        self.assertEqual(sorted([f"{reply} can't be read; skipped.",
                                 "22.msg is too large for a reply; skipped."]),
                         sorted(run.stderr.decode().splitlines()))

    def test_a_log_pelmox_cant_write_is_told_among_its_lines(self):
        """Guards: a PELMOX.LOG that cannot be written failing the add, a
        message made without its log line, or the failure not said among
        the add's lines and by the report."""
        (self.root / "PELMOX.LOG").mkdir()
        run = self.zylocon("add", "general", "fido.general", "chat")
        self.assertEqual(0, run.returncode, run.stdout)
        lines = run.stdout.decode().splitlines()
        # No message without its line: PELMOX says why, and the add after it.
        said = lines.index("pelmox: PELMOX.LOG can't be opened (code 5); no "
                           "message was made.")
        self.assertEqual("No AreaFix message was made: PELMOX.LOG can't be "
                         "written.", lines[said + 1])
        self.assertEqual([], sorted(self.messages()))
        # What can't be read is said once, and nothing is known.
        run = self.zylocon("requests")
        self.assertEqual((1, b"PELMOX.LOG can't be read (code 5); no request "
                          b"is known.\n"), (run.returncode, run.stderr))

    def test_resend_waits_for_the_installation_lock(self):
        """Guards: resend that sends while another run holds the installation
        lock, or does not give up with 75 when it may not wait."""
        self.assertEqual(0, self.zylocon("add", "general", "fido.general",
                                         "chat").returncode)
        # Another run's lock: byte 0 of ZYLOCON.LCK, an OFD lock.
        lock = os.open(self.root / "ZYLOCON.LCK", os.O_RDWR | os.O_CREAT,
                       0o600)
        self.addCleanup(os.close, lock)
        fcntl.fcntl(lock, fcntl.F_OFD_SETLK,
                    struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, 0, 1, 0))
        run = self.zylocon("requests", "--resend", "FIDO.GENERAL", "--wait",
                           "0")
        self.assertEqual(75, run.returncode, run.stdout)
        self.assertEqual(["2.msg"], sorted(self.messages()))
        self.assertEqual(1, self.log().count(b"\r\n"))

    def test_usage(self):
        """Guards: an empty log reported otherwise than as holding no request,
        wrong arguments taken instead of ending with 64, or a resend of no such
        request that sends."""
        code, lines = self.lines("requests")
        self.assertEqual((0, ["PELMOX.LOG holds no AreaFix request."]),
                         (code, lines))
        self.assertEqual([], json.loads(self.zylocon("requests",
                                                     "--json").stdout))
        for arguments in [("requests", "extra"), ("requests", "--days"),
                          ("requests", "--days", "x"),
                          ("requests", "--days=-1"), ("audit", "--json"),
                          ("add", "A", "B", "C", "--resend", "B"),
                          ("requests", "--json", "--resend", "X")]:
            with self.subTest(arguments=arguments):
                self.assertEqual(64, self.zylocon(*arguments).returncode)
        code, lines = self.lines("requests", "--resend", "FIDO.NONE")
        self.assertEqual(1, code)
        self.assertEqual(["PELMOX.LOG holds no request FIDO.NONE; nothing was "
                          "sent."], lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
