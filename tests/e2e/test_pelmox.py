"""The real pelmox binary, and a real FidoNet tosser reading what it wrote."""

import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness


SETTINGS = [
    "Demo Sysop", "NETMAIL", "AreaFix", "sekrit",
    "1", "2320", "100", "1", "2320", "5",
    "-" * 72 + " ",  # the first trailer line, as ZYLOCON writes it
]


def write_settings(directory, lines):
    pathlib.Path(directory, "pelmox.cfg").write_bytes(
        b"".join(line.encode("cp437") + b"\r\n" for line in lines))


def run_pelmox(directory, *arguments, env=None):
    return harness.pelmox(directory, *arguments, env=env, timeout=30)


def packed_messages(packet):
    """The messages of an FTS-0001 packet: header fields and text."""
    messages = []
    at = 58  # after the packet header
    while at + 2 <= len(packet) and struct.unpack_from("<H", packet, at)[0] == 2:
        orig_node, dest_node, orig_net, dest_net, attr, _cost = \
            struct.unpack_from("<6H", packet, at + 2)
        at += 14 + 20  # the fixed fields and the date
        fields = []
        for _ in range(4):  # to, from, subject, text
            end = packet.index(b"\0", at)
            fields.append(packet[at:end])
            at = end + 1
        messages.append(dict(orig=(orig_net, orig_node),
                             dest=(dest_net, dest_node), attr=attr,
                             to=fields[0], sender=fields[1],
                             subject=fields[2], text=fields[3]))
    return messages


def toss(test, d, netmail, aka="1:2320/5", uplink="1:2320/100"):
    """What a real FidoNet tosser, working in directory d as the system aka,
    packs of the netmail directory for the uplink: the messages of its one
    packet."""
    test.assertIsNotNone(shutil.which("crashmail"),
                         "crashmail is needed (Debian package crashmail)")
    for sub in ["in", "out", "tmp", "pkt"]:
        os.mkdir(os.path.join(d, sub))
    prefs = os.path.join(d, "crashmail.prefs")
    pathlib.Path(prefs).write_text(f"""\
SYSOP "Demo Sysop"
LOGFILE "{d}/crashmail.log"
LOGLEVEL 6
INBOUND "{d}/in"
OUTBOUND "{d}/out"
TEMPDIR "{d}/tmp"
CREATEPKTDIR "{d}/tmp"
PACKETDIR "{d}/pkt"
DUPEFILE "{d}/dupes" 200
STATSFILE "{d}/stats"
MSG_HIGHWATER
AKA {aka}.0
NODE {uplink}.0 "" "" PACKNETMAIL
ROUTE "*:*/*.*" "{uplink}.0" {aka}.0
NETMAIL "NETMAIL" {aka}.0 MSG "{netmail}"
""")
    scan = subprocess.run(["crashmail", "SETTINGS", prefs, "SCAN"],
                          capture_output=True, timeout=60, cwd=d)
    test.assertEqual(0, scan.returncode, scan.stdout + scan.stderr)
    packets = [p for p in os.listdir(os.path.join(d, "pkt"))
               if p.endswith(".pkt")]
    test.assertEqual(1, len(packets), scan.stdout)
    return packed_messages(pathlib.Path(d, "pkt", packets[0]).read_bytes())


class PelmoxTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pelmox-e2e-")
        self.addCleanup(shutil.rmtree, self.dir)
        os.mkdir(os.path.join(self.dir, "NETMAIL"))

    def netmail(self):
        return sorted(os.listdir(os.path.join(self.dir, "NETMAIL")))

    def tossed(self):
        """What a real FidoNet tosser packs of the netmail directory for the
        uplink: the messages of its one packet."""
        return toss(self, self.dir, os.path.join(self.dir, "NETMAIL"))

    def test_a_real_tosser_packs_the_first_request_for_the_uplink(self):
        """Guards: a request message the real tosser does not pack for the
        uplink, or written as 1.msg, which the tosser keeps and never sends."""
        # A new installation's empty netmail folder: the tosser keeps its
        # high-water mark in 1.msg and never sends that one, so the first
        # request is 2.msg.
        write_settings(self.dir, SETTINGS)
        result = run_pelmox(self.dir, "FIDO.GENERAL")
        self.assertEqual(0, result.returncode)
        self.assertEqual(["2.msg"], self.netmail())
        lines = result.stdout.decode().splitlines()
        self.assertTrue(lines[0].startswith("Notewright ver 1.5"))
        self.assertEqual("Areafix Message made", lines[1])
        messages = self.tossed()
        self.assertEqual(1, len(messages))
        m = messages[0]
        self.assertEqual(b"AreaFix", m["to"])
        self.assertEqual(b"Demo Sysop", m["sender"])
        self.assertEqual(b"sekrit", m["subject"])
        self.assertEqual((2320, 5), m["orig"])
        self.assertEqual((2320, 100), m["dest"])
        self.assertIn(b"\x01INTL 1:2320/100 1:2320/5\r", m["text"])
        self.assertIn(b"\x01PID: PELMOX VER 3.5\r", m["text"])
        self.assertIn(b"\rFIDO.GENERAL\r---\r", m["text"])
        # The tosser wrote its mark into 1.msg, which the next request
        # leaves alone.
        self.assertEqual(["1.msg", "2.msg"], self.netmail())
        self.assertEqual(0, run_pelmox(self.dir, "FIDO.OTHER").returncode)
        self.assertEqual(["1.msg", "2.msg", "3.msg"], self.netmail())

    def test_an_uplink_on_another_zone_and_net_gets_the_request(self):
        """Guards: a header that mixes up the two ends' zone, net and node, so
        that the message goes astray."""
        # The sysop 2:250/5, the uplink 1:2320/100: no two of zone, net and
        # node alike, so a header that mixed up the two ends would show.
        write_settings(self.dir, SETTINGS[:4] + ["1", "2320", "100",
                                                 "2", "250", "5"])
        pathlib.Path(self.dir, "NETMAIL", "1.msg").write_bytes(b"\0" * 190)
        result = run_pelmox(self.dir, "FIDO.GENERAL")
        self.assertEqual(0, result.returncode, result.stdout)
        message = pathlib.Path(self.dir, "NETMAIL", "2.msg").read_bytes()
        # destNode, origNode, cost, origNet, destNet, destZone, origZone
        self.assertEqual((100, 5, 0, 250, 2320, 1, 2),
                         struct.unpack_from("<7h", message, 166))
        self.assertIn(b"\x01INTL 1:2320/100 2:250/5\r", message)
        self.assertIn(b"\x01MSGID: 2:250/5.0 ", message)
        messages = toss(self, self.dir, os.path.join(self.dir, "NETMAIL"),
                        aka="2:250/5", uplink="1:2320/100")
        self.assertEqual(1, len(messages))
        self.assertEqual((250, 5), messages[0]["orig"])
        self.assertEqual((2320, 100), messages[0]["dest"])
        self.assertIn(b"\rFIDO.GENERAL\r---\r", messages[0]["text"])
        # The packet is addressed from 2:250/5 to 1:2320/100 and waits in
        # zone 1's outbound for node 2320/100 (hexadecimal 0910 and 0064).
        packet = next(pathlib.Path(self.dir, "pkt").glob("*.pkt")).read_bytes()
        orig_node, dest_node = struct.unpack_from("<2H", packet, 0)
        orig_net, dest_net = struct.unpack_from("<2H", packet, 20)
        orig_zone, dest_zone = struct.unpack_from("<2H", packet, 34)
        self.assertEqual(((2, 250, 5), (1, 2320, 100)),
                         ((orig_zone, orig_net, orig_node),
                          (dest_zone, dest_net, dest_node)))
        self.assertTrue(pathlib.Path(self.dir, "out.001",
                                     "09100064.flo").exists(),
                        os.listdir(self.dir))

    def test_many_requests_go_in_one_message(self):
        """Guards: requests given together that go in more than one message, or
        lose a line or a word."""
        write_settings(self.dir, SETTINGS)
        pathlib.Path(self.dir, "NETMAIL", "1.msg").write_bytes(b"\0" * 190)
        result = run_pelmox(self.dir, "--requests", "FIDO.A", "-FIDO.B",
                            "FIDO.C extra words")
        self.assertEqual(0, result.returncode, result.stdout)
        self.assertEqual(["1.msg", "2.msg"], self.netmail())
        messages = self.tossed()
        self.assertEqual(1, len(messages))
        # Every request a line of its own, in the order given, before the
        # tear line; a request is the first word of its argument.
        self.assertIn(b"\x01PID: PELMOX VER 3.5\rFIDO.A\r-FIDO.B\rFIDO.C\r"
                      b"---\r", messages[0]["text"])
        # Nothing after --requests, or an option among them: no message.
        for arguments in [("--requests",), ("--requests", ""),
                          ("--requests", "A", "--help")]:
            with self.subTest(arguments=arguments):
                result = run_pelmox(self.dir, *arguments)
                self.assertEqual(64, result.returncode)
        self.assertEqual(["1.msg", "2.msg"], self.netmail())

    def test_runs_at_once_log_every_message_with_a_serial_of_its_own(self):
        """Guards: runs at the same moment that write over one another's
        message, share a serial, or lose a log line."""
        write_settings(self.dir, SETTINGS)
        runs = harness.in_parallel(
            lambda i: harness.pelmox(self.dir, f"FIDO.E{i}"), range(8))
        for run in runs:
            self.assertEqual((0, b""), (run.returncode, run.stderr))
        lines = pathlib.Path(self.dir, "PELMOX.LOG").read_bytes() \
            .split(b"\r\n")
        self.assertEqual(b"", lines.pop())
        self.assertEqual(8, len(lines))
        fields = [line.decode().split() for line in lines]
        self.assertEqual(sorted(f"{i + 2}.msg" for i in range(8)),
                         sorted(f[2] for f in fields))
        self.assertEqual(sorted(f"FIDO.E{i}" for i in range(8)),
                         sorted(f[6] for f in fields))
        serials = [f[4] for f in fields]
        self.assertEqual(8, len(set(serials)))
        # Each line names its message's MSGID.
        for f in fields:
            message = pathlib.Path(self.dir, "NETMAIL", f[2]).read_bytes()
            self.assertIn(f"\x01MSGID: 1:2320/5.0 {f[4]}\r".encode(), message)
            self.assertIn(f"\r{f[6]}\r---\r".encode(), message)

    def test_a_log_that_is_a_link_is_not_followed(self):
        """Guards: a PELMOX.LOG that is a link followed, so that the log line
        lands in the file it points at."""
        write_settings(self.dir, SETTINGS)
        target = pathlib.Path(self.dir, "elsewhere")
        target.write_bytes(b"keep\r\n")
        os.symlink(target, os.path.join(self.dir, "PELMOX.LOG"))
        result = run_pelmox(self.dir, "FIDO.GENERAL")
        # No message goes out without its line.
        self.assertEqual(1, result.returncode)
        self.assertEqual([], self.netmail())
        self.assertEqual(b"keep\r\n", target.read_bytes())
        self.assertEqual(b"pelmox: PELMOX.LOG can't be opened (code 5); no "
                         b"message was made.\n", result.stderr)

    def test_no_request_or_help_makes_nothing(self):
        """Guards: a run without a request, or with HELP, that makes a
        message or says a word, and a request "help" in small letters not
        taken as one."""
        write_settings(self.dir, SETTINGS)
        for arguments in [(), ("HELP",)]:
            with self.subTest(arguments=arguments):
                result = run_pelmox(self.dir, *arguments)
                self.assertEqual((0, b"", b""),
                                 (result.returncode, result.stdout,
                                  result.stderr))
        self.assertEqual([], self.netmail())
        self.assertEqual(0, run_pelmox(self.dir, "help").returncode)
        self.assertEqual(["2.msg"], self.netmail())

    def test_options_print_their_text_and_make_no_message(self):
        """Guards: --help, --version or a wrong option that prints other than
        its text, ends with another code, or makes a message."""
        write_settings(self.dir, SETTINGS)
        for arguments, code, first in [
                (("--help",), 0, b"usage: pelmox TAG "),
                (("--version",), 0, b"pelmox, the AreaFix netmail maker of "
                                    b"ZYLOCON "),
                (("--drop",), 64, b"pelmox: unknown option --drop\n"),
                (("--",), 64, b"pelmox: unknown option --\n")]:
            with self.subTest(arguments=arguments):
                result = run_pelmox(self.dir, *arguments)
                self.assertEqual(code, result.returncode)
                self.assertTrue(result.stdout.startswith(first), result.stdout)
        self.assertEqual([], self.netmail())

    def test_missing_settings_are_reported_in_one_line(self):
        """Guards: a missing pelmox.cfg said otherwise than in its one line, or
        failing its caller."""
        result = run_pelmox(self.dir, "FIDO.GENERAL")
        self.assertEqual(0, result.returncode)
        self.assertEqual(b"Notewright halted because pelmox.cfg missing.\n",
                         result.stdout)
        self.assertEqual([], self.netmail())

    def test_a_dos_netmail_directory_goes_through_the_drive_map(self):
        """Guards: a DOS netmail directory in pelmox.cfg not found through the
        drive map."""
        os.makedirs(os.path.join(self.dir, "c", "fd", "netmail"))
        lines = list(SETTINGS)
        lines[1] = "C:\\FD\\NETMAIL"
        write_settings(self.dir, lines)
        env = {"ZYLOCON_DRIVES": f"C={self.dir}/c"}
        result = run_pelmox(self.dir, "-FIDO.GENERAL", env=env)
        self.assertEqual(0, result.returncode)
        message = pathlib.Path(self.dir, "c", "fd", "netmail", "2.msg")
        self.assertIn(b"\r-FIDO.GENERAL\r---\r\0", message.read_bytes())

    def test_a_bad_number_ends_with_106_and_no_message(self):
        """Guards: a number in pelmox.cfg that cannot be read making a message,
        or ending with other than DOS's 106."""
        lines = list(SETTINGS)
        lines[4] = ""  # every later number moves up; the last is hyphens
        write_settings(self.dir, lines)
        result = run_pelmox(self.dir, "FIDO.GENERAL")
        self.assertEqual(106, result.returncode)
        self.assertIn(b"106", result.stdout)
        self.assertEqual([], self.netmail())

    def test_a_missing_netmail_directory_ends_quietly(self):
        """Guards: a missing netmail directory that fails PELMOX's caller
        or says more than nothing."""
        lines = list(SETTINGS)
        lines[1] = "NOWHERE"
        write_settings(self.dir, lines)
        result = run_pelmox(self.dir, "FIDO.GENERAL")
        self.assertEqual((0, b""), (result.returncode, result.stdout))


if __name__ == "__main__":
    unittest.main(verbosity=2)
