"""The Windows zip as a sysop gets it: CPack makes it from the windows
build; it holds the three programs, the README and the manual pages as
text, the programs need only Windows' own DLLs, and the programs from the
zip leave the same files as the Linux ones (test_same_files.py on them).

Usage: test_zip.py BUILD_DIR LINUX_BIN"""

import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD = pathlib.Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else None
LINUX_BIN = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else None
HERE = pathlib.Path(__file__).resolve().parent
# What every Windows has: the programs are linked statically otherwise.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll"}


class Zip(unittest.TestCase):
    def test_the_zip_holds_what_a_sysop_needs_and_its_programs_work(self):
        with tempfile.TemporaryDirectory(prefix="zylocon-zip-") as d:
            out = pathlib.Path(d)
            made = subprocess.run(
                ["cpack", "-G", "ZIP", "-B", str(out / "package"),
                 "--config", str(BUILD / "CPackConfig.cmake")],
                cwd=BUILD, capture_output=True, text=True, timeout=300)
            self.assertEqual(0, made.returncode, made.stdout + made.stderr)
            zips = list((out / "package").glob("zylocon-*-windows-x64.zip"))
            self.assertEqual(1, len(zips), made.stdout)
            with zipfile.ZipFile(zips[0]) as z:
                names = sorted(z.namelist())
                z.extractall(out / "unzipped")
            top = zips[0].stem
            self.assertEqual(
                sorted(f"{top}/{n}" for n in [
                    "README.md", "pelmox.exe", "pelmox.txt", "zylocon.exe",
                    "zylocon.txt", "zylocon-demo.exe", "zylocon-demo.txt"]),
                names)
            programs = out / "unzipped" / top
            manual = (programs / "zylocon.txt").read_bytes()
            self.assertIn(b"SYNOPSIS\r\n", manual)
            self.assertNotIn(b"\x1b", manual)  # no escape sequences
            self.assertNotIn(b"\x08", manual)  # no overstriking
            objdump = shutil.which("x86_64-w64-mingw32-objdump")
            for exe in ["zylocon.exe", "pelmox.exe", "zylocon-demo.exe"]:
                with self.subTest(program=exe):
                    headers = subprocess.run(
                        [objdump, "-p", str(programs / exe)],
                        capture_output=True, text=True, check=True).stdout
                    dlls = {m.lower() for m in
                            re.findall(r"DLL Name: (\S+)", headers)}
                    self.assertTrue(dlls)
                    self.assertLessEqual(dlls, WINDOWS_DLLS)
            same = subprocess.run(
                [sys.executable, str(HERE / "test_same_files.py"),
                 str(LINUX_BIN), str(programs)],
                capture_output=True, text=True, timeout=600)
            self.assertEqual(0, same.returncode, same.stdout + same.stderr)
            self.assertIn("Ran 1 test", same.stderr)


if __name__ == "__main__":
    if BUILD is None or LINUX_BIN is None:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1])
