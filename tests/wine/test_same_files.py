"""The Windows programs under Wine against the Linux ones: a demonstration
made by each demo maker, then add, audit, recover, delete and PELMOX on
each, must leave the same files, byte for byte, and print the same text.
Only the programs themselves, the moment each netmail message was
written and the number the installation's generation started at may differ. A real FidoNet tosser then packs the Windows PELMOX's
messages for the uplink.

Usage: test_same_files.py LINUX_BIN WINDOWS_BIN
WINEPREFIX names Wine's folder (made on the first run)."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

# The end-to-end tests' harness runs these programs too.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402

LINUX_BIN = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
WINDOWS_BIN = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
WINE = (shutil.which("wine64") or shutil.which("wine64", path="/usr/lib/wine")
        or shutil.which("wine"))
PROGRAMS = {"pelmox", "pelmox.exe"}


def wine_path(path):
    """The Windows name of a host path: Wine's drive Z: is the root."""
    return "Z:" + str(path).replace("/", "\\")


def masked(name, data):
    """A netmail message without the time it was written: the date field of
    its header and the MSGID serial, which is made from the time; PELMOX's
    log without the same two."""
    if name.endswith(".msg") and len(data) >= 164:
        data = data[:144] + b"\0" * 20 + data[164:]
        data = re.sub(rb"(\x01MSGID: [^ \r]+ )[0-9a-f]{8}", rb"\1????????",
                      data)
    if name.upper() == "ZYLOCON.LCK":
        # The installation's generation starts at a number of its own
        # chance; each slot keeps whether it was written.
        data = re.sub(rb"generation [0-9A-F]{16} #[0-9A-F]{8}",
                      rb"generation ???????????????? #????????", data)
    if name.upper() == "PELMOX.LOG":
        # Each line's date and time and its MSGID serial, made from the time,
        # and the operation's id, drawn at random.
        data = re.sub(rb"(?m)^([ !x]?)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d( \S+ \S+ )"
                      rb"[0-9a-f]{8}", rb"\1????-??-?? ??:??:??\2????????", data)
        data = re.sub(rb"@op\.[0-9A-Za-z]+", rb"@op.?", data)
    return data


def tree(root):
    files = {}
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        if path.name in PROGRAMS:
            continue
        files[relative] = (masked(path.name, path.read_bytes())
                           if path.is_file() else "directory")
    return files


class SameFiles(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon-wine-")
        self.addCleanup(self._dir.cleanup)
        self.base = pathlib.Path(self._dir.name)
        self.linux = self.base / "linux"
        self.windows = self.base / "windows"
        self.env = {"WINEDEBUG": "-all"}

    def run_linux(self, program, *arguments, cwd=None):
        return harness.run([LINUX_BIN / program, *arguments],
                           cwd or self.linux, timeout=120,
                           env=dict(self.env,
                                    **harness.bbs_variables(self.linux)))

    def run_windows(self, program, *arguments, cwd=None):
        env = dict(self.env, **harness.bbs_variables(self.windows))
        env["ZYLOCON_DRIVES"] = "C=" + wine_path(self.windows / "c")
        return harness.run([WINE, WINDOWS_BIN / (program + ".exe"),
                            *arguments], cwd or self.windows, env=env,
                           timeout=120)

    def assertSameRun(self, linux, windows):
        self.assertEqual(linux.returncode, windows.returncode,
                         windows.stdout + windows.stderr)
        self.assertEqual(linux.stdout, windows.stdout)
        self.assertEqual(linux.stderr, windows.stderr)

    def test_demo_add_audit_delete_leave_the_same_files(self):
        # Each demo maker says where its demo is and how its own shell
        # starts ZYLOCON on it: the same but for the paths and the shell.
        linux = self.run_linux("zylocon-demo", str(self.linux), cwd=self.base)
        windows = self.run_windows("zylocon-demo", str(self.windows),
                                   cwd=self.base)
        self.assertEqual((0, b""), (linux.returncode, linux.stderr))
        self.assertEqual((0, b""), (windows.returncode, windows.stderr))
        self.assertIn(b"export ZYLOCON_DRIVES=", linux.stdout)
        self.assertIn(b"set SLBBS=C:\\SLBBS", windows.stdout)
        self.assertTrue((self.windows / "pelmox.exe").is_file())
        self.assertEqual(tree(self.linux), tree(self.windows))
        for program, *arguments in [
                ("zylocon", "add", "general", "fido.general", "general",
                 "chat"),
                ("zylocon", "audit"),
                ("zylocon", "add", "GENERAL", "OTHER.TAG", "x"),  # refused
                ("zylocon", "add", "news", "fido.news", "news", "--dry-run"),
                ("zylocon", "recover"),
                ("zylocon", "delete", "general"),
                ("zylocon", "audit"),
                ("zylocon", "subscribe", "DEMO.TECH", "DEMO.TRADE"),
                ("zylocon", "unsubscribe", "DEMO.TRADE"),
                ("zylocon", "audit"),
                ("pelmox", "--requests", "FIDO.ONE", "-FIDO.TWO"),
                ("pelmox",),  # no request: its usage
        ]:
            with self.subTest(program=program, arguments=arguments):
                linux = self.run_linux(program, *arguments)
                windows = self.run_windows(program, *arguments)
                self.assertSameRun(linux, windows)
                self.assertEqual(tree(self.linux), tree(self.windows))
        # What became of the requests: the same states (the times they
        # were made are each run's own).
        linux = self.run_linux("zylocon", "requests")
        windows = self.run_windows("zylocon", "requests")
        self.assertEqual(linux.returncode, windows.returncode)

        def states(run):
            return [line.split()[2:] for line in run.stdout.splitlines()]
        self.assertEqual(states(linux), states(windows))
        self.assertEqual(5, len(states(windows)))
        # The requests of the add, the delete, the subscription, the
        # unsubscription and PELMOX run by itself.
        netmail = self.windows / "c/FD/NETMAIL"
        self.assertEqual(["2.msg", "3.msg", "4.msg", "5.msg", "6.msg"],
                         sorted(os.listdir(netmail)))
        self.assertTossed(netmail)

    def assertTossed(self, netmail):
        """crashmail packs every message into one packet for the uplink:
        none is 1.msg, where it keeps its high-water mark."""
        crashmail = shutil.which("crashmail")
        self.assertIsNotNone(crashmail,
                             "crashmail is needed (Debian package crashmail)")
        d = self.base / "tosser"
        for sub in ["in", "out", "tmp", "pkt"]:
            (d / sub).mkdir(parents=True)
        prefs = d / "crashmail.prefs"
        prefs.write_text(f"""\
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
AKA 1:2320/5.0
NODE 1:2320/100.0 "" "" PACKNETMAIL
ROUTE "*:*/*.*" "1:2320/100.0" 1:2320/5.0
NETMAIL "NETMAIL" 1:2320/5.0 MSG "{netmail}"
""")
        scan = subprocess.run([crashmail, "SETTINGS", str(prefs), "SCAN"],
                              capture_output=True, timeout=60, cwd=d)
        self.assertEqual(0, scan.returncode, scan.stdout + scan.stderr)
        packets = list((d / "pkt").glob("*.pkt"))
        self.assertEqual(1, len(packets), scan.stdout)
        packet = packets[0].read_bytes()
        # 2.msg to 6.msg: the add's, the delete's, the subscription's, the
        # unsubscription's and PELMOX's own.
        self.assertEqual(5, packet.count(b"\x01PID: PELMOX VER 3.5\r"))
        self.assertIn(b"\rDEMO.TECH\rDEMO.TRADE\r---\r", packet)
        self.assertIn(b"\rFIDO.ONE\r-FIDO.TWO\r---\r", packet)


if __name__ == "__main__":
    if LINUX_BIN is None or WINDOWS_BIN is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1])
