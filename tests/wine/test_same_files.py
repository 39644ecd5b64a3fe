"""The Windows programs under Wine against the Linux ones: a demonstration
made by each demo maker, then add, audit and delete on each, must leave the
same files, byte for byte, and print the same text. Only the programs
themselves and the moment each netmail message was written may differ.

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
    its header and the MSGID serial, which is made from the time."""
    if name.endswith(".msg") and len(data) >= 164:
        data = data[:144] + b"\0" * 20 + data[164:]
        data = re.sub(rb"(\x01MSGID: [^ \r]+ )[0-9a-f]{8}", rb"\1????????",
                      data)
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
        self.env = dict(os.environ, WINEDEBUG="-all", SLBBS="C:\\SLBBS")

    def run_linux(self, program, *arguments, cwd=None):
        env = dict(self.env, ZYLOCON_DRIVES=f"C={self.linux}/c")
        return subprocess.run([str(LINUX_BIN / program), *arguments],
                              cwd=cwd or self.linux, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)

    def run_windows(self, program, *arguments, cwd=None):
        env = dict(self.env,
                   ZYLOCON_DRIVES="C=" + wine_path(self.windows / "c"))
        return subprocess.run([WINE, str(WINDOWS_BIN / (program + ".exe")),
                               *arguments],
                              cwd=cwd or self.windows, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120)

    def assertSameRun(self, linux, windows):
        self.assertEqual(linux.returncode, windows.returncode,
                         windows.stdout + windows.stderr)
        self.assertEqual(linux.stdout, windows.stdout)
        self.assertEqual(linux.stderr, windows.stderr)

    def test_demo_add_audit_delete_leave_the_same_files(self):
        self.assertSameRun(
            self.run_linux("zylocon-demo", str(self.linux), cwd=self.base),
            self.run_windows("zylocon-demo", str(self.windows), cwd=self.base))
        self.assertTrue((self.windows / "pelmox.exe").is_file())
        self.assertEqual(tree(self.linux), tree(self.windows))
        for arguments in [("add", "general", "fido.general", "general", "chat"),
                          ("audit",),
                          ("add", "GENERAL", "OTHER.TAG", "x"),  # refused
                          ("delete", "general"),
                          ("audit",)]:
            with self.subTest(arguments=arguments):
                linux = self.run_linux("zylocon", *arguments)
                windows = self.run_windows("zylocon", *arguments)
                self.assertSameRun(linux, windows)
                self.assertEqual(tree(self.linux), tree(self.windows))
        # The request of the add and the one of the delete.
        self.assertEqual(["1.msg", "2.msg"],
                         sorted(os.listdir(self.windows / "c/FD/NETMAIL")))


if __name__ == "__main__":
    if LINUX_BIN is None or WINDOWS_BIN is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1])
