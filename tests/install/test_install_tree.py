"""What `cmake --install` puts into a prefix, and that it works from there:
the programs, the manual pages (rendering without a warning) and the README;
--help and --version of the installed program; a demo made by the installed
demo maker, with a conference added and deleted by the installed programs.

Usage: test_install_tree.py BUILD-DIRECTORY
"""

import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="zylocon-install-")
        cls.prefix = pathlib.Path(cls._dir.name) / "prefix"
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def run_installed(self, program, *arguments, **options):
        return subprocess.run([self.prefix / "bin" / program, *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60, **options)

    def page(self, name):
        path = self.prefix / "share/man/man1" / f"{name}.1.gz"
        return gzip.decompress(path.read_bytes()).decode()

    def test_the_files_are_where_sysops_look_for_them(self):
        for program in ["zylocon", "pelmox", "zylocon-demo"]:
            with self.subTest(program=program):
                path = self.prefix / "bin" / program
                self.assertTrue(os.access(path, os.X_OK), path)
        readme = self.prefix / "share/doc/zylocon/README.md"
        self.assertIn("./run-demo", readme.read_text())

    def test_only_the_menu_program_loads_the_terminal_library(self):
        # PELMOX starts once for every request and has no screen: the
        # curses library is no part of its start.
        def loaded(program):
            return subprocess.run(["ldd", self.prefix / "bin" / program],
                                  capture_output=True, text=True,
                                  check=True).stdout
        self.assertIn("curses", loaded("zylocon"))
        self.assertNotIn("curses", loaded("pelmox"))

    def test_help_and_version_answer_without_a_terminal(self):
        help_run = self.run_installed("zylocon", "--help")
        self.assertEqual((0, b""), (help_run.returncode, help_run.stderr))
        self.assertTrue(help_run.stdout.startswith(b"usage: zylocon"))
        version = self.run_installed("zylocon", "--version")
        self.assertEqual(0, version.returncode)
        number = re.fullmatch(rb"ZYLOCON (\S+), the echomail conference "
                              rb"manager\n", version.stdout).group(1).decode()
        # The manual pages carry the same version as the program.
        for name in ["zylocon", "pelmox", "zylocon-demo"]:
            with self.subTest(page=name):
                header = self.page(name).splitlines()[0]
                self.assertIn(f'"ZYLOCON {number}"', header)

    def test_the_manual_pages_render_without_warnings(self):
        groff = shutil.which("groff")
        if groff is None:
            self.skipTest("groff is not installed")
        sections = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS",
                    "SEE ALSO"]
        for name, more in [("zylocon", ["FILES", "ENVIRONMENT"]),
                           ("pelmox", ["FILES", "ENVIRONMENT"]),
                           ("zylocon-demo", [])]:
            with self.subTest(page=name):
                text = self.page(name)
                run = subprocess.run(
                    [groff, "-man", "-Tutf8", "-ww", "-z"], input=text.encode(),
                    capture_output=True, timeout=60)
                self.assertEqual((0, b""), (run.returncode, run.stderr))
                for section in sections + more:
                    self.assertRegex(text, rf'(?m)^\.SH "?{section}"?$')

    def test_the_installed_programs_run_the_demo(self):
        demo = pathlib.Path(self._dir.name) / "demo"
        made = self.run_installed("zylocon-demo", demo)
        self.assertEqual(0, made.returncode, made.stderr)
        # The demo maker copies the PELMOX installed beside it.
        self.assertEqual((self.prefix / "bin/pelmox").read_bytes(),
                         (demo / "pelmox").read_bytes())
        env = dict(os.environ, ZYLOCON_DRIVES=f"C={demo}/c", SLBBS="C:\\SLBBS")
        add = self.run_installed("zylocon", "add", "general", "fido.general",
                                 "general chat", cwd=demo, env=env)
        self.assertEqual(0, add.returncode, add.stdout)
        self.assertIn(b"Areafix Message made", add.stdout)
        self.assertEqual(b"GENERAL FIDO.GENERAL\r\n",
                         (demo / "tags.dat").read_bytes())
        delete = self.run_installed("zylocon", "delete", "GENERAL", cwd=demo,
                                    env=env)
        self.assertEqual(0, delete.returncode, delete.stdout)
        self.assertEqual(b"", (demo / "tags.dat").read_bytes())
        self.assertEqual(["2.msg", "3.msg"],
                         sorted(os.listdir(demo / "c/FD/NETMAIL")))


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    unittest.main()
