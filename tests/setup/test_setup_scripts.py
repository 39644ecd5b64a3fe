"""The scripts a newcomer meets first: ./run-tests, ./run-demo and
./make-package on a machine that lacks packages, the way out of ./run-demo,
its build when started from another directory, and the last line of
./run-tests; and the README's install lines against what CMake looks for.

Each script runs from a copy of itself and scripts/packages.sh in a scratch
tree, with stand-ins on PATH for id, dpkg-query, sudo, apt-get, cmake, ctest
and the programs, so that nothing is built or installed.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
SKIPS = REPO / "tests" / "e2e" / "skips.py"
SCRIPTS = ["run-tests", "run-demo", "make-package", "scripts/packages.sh",
           "scripts/check-layers"]
# The programs the scripts use before and around what the stand-ins do.
TOOLS = ["bash", "dirname", "grep", "mkdir", "mktemp", "rm", "nproc", "tee", "sed",
         "awk"]

# Each stand-in logs how it was called, one line to $FAKE_LOG.
STANDINS = {
    "id": 'echo "${FAKE_UID:-1000}"\n',
    # Installed: the packages named in $FAKE_INSTALLED, or all for "*".
    "dpkg-query": 'for p; do :; done\n'
                  'echo "dpkg-query $p" >>"$FAKE_LOG"\n'
                  'case " $FAKE_INSTALLED " in *" $p "*|*" * "*) '
                  'echo "install ok installed";; *) exit 1;; esac\n',
    "apt-get": 'echo "apt-get $*" >>"$FAKE_LOG"\n',
    "cmake": "exit 0\n",
    # With $FAKE_GTEST_SKIP, CTest's list of the tests that did not run and
    # its log, as they stand after a GoogleTest case skipped itself.
    "ctest": '"$FAKE_PYTHON" "$FAKE_SKIPS" e2e_sample "$FAKE_SAMPLE"\n'
             'status=$?\n'
             '[ -z "$FAKE_GTEST_SKIP" ] || {\n'
             '  p=; prev=\n'
             '  for a; do [ "$prev" = --preset ] && p=$a; prev=$a; done\n'
             '  d=build; [ "$p" = default ] || d="build-$p"\n'
             '  mkdir -p "$d/Testing/Temporary"\n'
             '  printf "%s\\n" "12/300 Testing: Files.GivesLinksAway" '
             '"12/300 Test: Files.GivesLinksAway" "Output:" '
             '"t.cc:493: Skipped" "needs root to give links away" '
             '"[  SKIPPED ] Files.GivesLinksAway (0 ms)" '
             '"13/300 Test: Files.Other" "t.cc:9: Skipped" "not this" '
             '>"$d/Testing/Temporary/LastTest.log"\n'
             '  printf "The following tests did not run:\\n'
             '\\t 12 - Files.GivesLinksAway (Skipped)\\n'
             '\\t 40 - e2e_hostile_no_shell (Skipped)\\n"\n'
             '}\n'
             'exit $status\n',
}

SAMPLE_TEST = '''
import os
import unittest


@unittest.skipIf("SAMPLE_SKIPS" in os.environ, "not run as root")
class AsRoot(unittest.TestCase):
    def test_owner(self):
        pass


class Sample(unittest.TestCase):
    def test_passes(self):
        self.assertNotIn("SAMPLE_FAILS", os.environ)

    def test_needs_a_tmpfs(self):
        if "SAMPLE_SKIPS" in os.environ:
            self.skipTest("no mount namespace for a tmpfs here")

    def test_table(self):
        for case in (1, 2):
            with self.subTest(case=case):
                if case == 2 and "SAMPLE_SKIPS" in os.environ:
                    self.skipTest("ptrace is not permitted")


if __name__ == "__main__":
    unittest.main(verbosity=2)
'''


class Tree:
    """A copy of the scripts with stand-ins for what they start."""

    def __init__(self, test, sudo):
        self._dir = tempfile.TemporaryDirectory(prefix="zylocon setup ")
        test.addCleanup(self._dir.cleanup)
        self.root = pathlib.Path(self._dir.name, "tree")
        for script in SCRIPTS:
            (self.root / script).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(REPO / script, self.root / script)
        self.bin = pathlib.Path(self._dir.name, "bin")
        self.bin.mkdir()
        for tool in TOOLS:
            (self.bin / tool).symlink_to(shutil.which(tool))
        standins = dict(STANDINS)
        if sudo:
            standins["sudo"] = 'echo "sudo" >>"$FAKE_LOG"\nexec "$@"\n'
        for name, body in standins.items():
            self.standin(self.bin / name, body)
        self.log = pathlib.Path(self._dir.name, "log")
        self.log.touch()
        self.tmp = pathlib.Path(self._dir.name, "tmp dir")
        self.tmp.mkdir()
        self.env = {"PATH": str(self.bin), "HOME": self._dir.name,
                    "TMPDIR": str(self.tmp), "FAKE_LOG": str(self.log),
                    "FAKE_PYTHON": sys.executable, "FAKE_SKIPS": str(SKIPS),
                    "FAKE_INSTALLED": "*"}

    @staticmethod
    def standin(path, body):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("#!/bin/sh\n" + body)
        path.chmod(0o755)

    def run(self, script, cwd=None, **env):
        return subprocess.run([str(self.root / script)],
                              cwd=cwd or self.root,
                              env=dict(self.env, **env), capture_output=True,
                              text=True, timeout=60)

    def logged(self):
        lines = self.log.read_text().splitlines()
        self.log.write_text("")
        return lines


class MissingPackages(unittest.TestCase):
    def test_without_root_each_script_prints_the_line_that_installs_them(self):
        for sudo in (True, False):
            tree = Tree(self, sudo)
            for script in ["run-tests", "run-demo", "make-package"]:
                with self.subTest(script=script, sudo=sudo):
                    run = tree.run(script, FAKE_INSTALLED="cmake g++")
                    self.assertEqual(1, run.returncode,
                                     run.stdout + run.stderr)
                    asked = [line.split()[1] for line in tree.logged()]
                    missing = [p for p in asked if p not in ("cmake", "g++")]
                    self.assertTrue(missing)
                    lines = run.stdout.splitlines()
                    prefix = "sudo " if sudo else ""
                    # As root the scripts install without the recommended
                    # packages; the line for the others says the same.
                    self.assertEqual(
                        f"  {prefix}apt-get update && {prefix}apt-get install"
                        f" -y --no-install-recommends {' '.join(missing)}",
                        lines[-1])
                    self.assertIn("as root", lines[-2])
                    # The line itself, run as it stands.
                    subprocess.run(["bash", "-c", lines[-1]], check=True,
                                   env=tree.env)
                    expected = ["apt-get update",
                                "apt-get install -y --no-install-recommends "
                                + " ".join(missing)]
                    if sudo:
                        expected = ["sudo", expected[0], "sudo", expected[1]]
                    self.assertEqual(expected, tree.logged())


class RunDemo(unittest.TestCase):
    def test_ends_with_zylocons_code_and_the_lines_that_start_it_again(self):
        tree = Tree(self, sudo=False)
        tree.standin(tree.root / "build-demo/bin/zylocon-demo",
                     'mkdir "$1/c"\n')
        tree.standin(tree.root / "build-demo/bin/zylocon",
                     'echo "zylocon $PWD|$ZYLOCON_DRIVES|$SLBBS"'
                     ' >>"$FAKE_LOG"\nexit 3\n')
        run = tree.run("run-demo")
        self.assertEqual(3, run.returncode, run.stdout + run.stderr)
        demo = re.search(r"The demo stays in (.*);$", run.stdout,
                         re.M).group(1)
        self.assertEqual(str(tree.tmp), os.path.dirname(demo))
        self.assertTrue(os.path.isdir(os.path.join(demo, "c")))
        logged = tree.logged()
        # Only what building the programs needs: no test library.
        asked = [line.split()[1] for line in logged
                 if line.startswith("dpkg-query")]
        self.assertEqual(["cmake", "ninja-build", "g++", "libncurses-dev",
                          "nlohmann-json3-dev", "libcli11-dev"], asked)
        first = [line for line in logged if line.startswith("zylocon")]
        self.assertEqual([f"zylocon {demo}|C={demo}/c|C:\\SLBBS"], first)
        lines = run.stdout.splitlines()
        self.assertEqual("ZYLOCON ended with exit code 3. The demo stays in "
                         f"{demo};", lines[-5])
        self.assertEqual("to look at it again:", lines[-4])
        again = [line.strip() for line in lines[-3:]]
        self.assertEqual(f"{tree.root}/build-demo/bin/zylocon",
                         subprocess.run(["bash", "-c", f"echo {again[2]}"],
                                        capture_output=True, text=True,
                                        check=True).stdout.strip())
        # The lines work as printed (the directory has a blank in it), from
        # anywhere, and are the README's quick start.
        code = subprocess.run(["bash", "-c", "\n".join(again)], cwd="/",
                              env=tree.env).returncode
        self.assertEqual(3, code)
        self.assertEqual(first, tree.logged())
        readme = (REPO / "README.md").read_text()
        quick_start = readme.split("## Quick start on the demo BBS", 1)[1]
        self.assertIn("\n" + again[1] + "\n", quick_start.split("```")[1])

    def test_builds_in_its_own_tree_when_started_from_another_directory(self):
        tree = Tree(self, sudo=False)
        # cmake reads the presets from the current directory only.
        (tree.root / "CMakePresets.json").write_text("{}\n")
        tree.standin(tree.bin / "cmake",
                     '[ -f CMakePresets.json ] || {\n'
                     '  echo "Could not read presets from $PWD" >&2\n'
                     '  exit 1\n'
                     '}\n'
                     'echo "cmake $*" >>"$FAKE_LOG"\n')
        tree.standin(tree.root / "build-demo/bin/zylocon-demo",
                     'mkdir "$1/c"\n')
        tree.standin(tree.root / "build-demo/bin/zylocon", "exit 0\n")
        elsewhere = pathlib.Path(tree.tmp, "elsewhere")
        elsewhere.mkdir()
        run = tree.run("run-demo", cwd=elsewhere)
        self.assertEqual(0, run.returncode, run.stdout + run.stderr)
        built = [line for line in tree.logged() if line.startswith("cmake")]
        self.assertEqual(["cmake --preset demo",
                          "cmake --build --preset demo --target zylocon"
                          " zylocon-demo pelmox"], built)


class RunTestsLastLine(unittest.TestCase):
    CASES = [
        ("skips in both presets", {"SAMPLE_SKIPS": "1"}, 0,
         "Skipped inside test files: "
         "e2e_sample AsRoot.test_owner: not run as root [default, asan]; "
         "e2e_sample Sample.test_needs_a_tmpfs: "
         "no mount namespace for a tmpfs here [default, asan]; "
         "e2e_sample Sample.test_table (case=2): ptrace is not permitted "
         "[default, asan]"),
        ("no skip", {}, 0, "No test was skipped inside a test file."),
        # Found in use: the GoogleTest cases CTest lists as skipped were
        # left out of the line.
        ("a GoogleTest case skipped", {"FAKE_GTEST_SKIP": "1"}, 0,
         "Skipped inside test files: "
         "Files.GivesLinksAway: needs root to give links away "
         "[default, asan]"),
        ("the default tests fail", {"SAMPLE_SKIPS": "1", "SAMPLE_FAILS": "1"},
         1,
         "Skipped inside test files: "
         "e2e_sample AsRoot.test_owner: not run as root [default]; "
         "e2e_sample Sample.test_needs_a_tmpfs: "
         "no mount namespace for a tmpfs here [default]; "
         "e2e_sample Sample.test_table (case=2): ptrace is not permitted "
         "[default]"),
    ]

    def test_the_last_line_names_every_skipped_test_and_why(self):
        for name, env, code, last in self.CASES:
            with self.subTest(name):
                tree = Tree(self, sudo=False)
                sample = tree.root / "sample_test.py"
                sample.write_text(SAMPLE_TEST)
                tree.standin(tree.root / "fuzz/run", "exit 0\n")
                run = tree.run("run-tests", FAKE_SAMPLE=str(sample), **env)
                self.assertEqual(code, run.returncode, run.stdout + run.stderr)
                self.assertEqual(last, run.stdout.splitlines()[-1])
                # The sample's own verdicts are untouched.
                self.assertIn("skipped" if "SAMPLE_SKIPS" in env else "ok",
                              run.stderr)


# What the build looks for, where, and the Debian package that gives it,
# with the builds that look for it: "linux" every Linux build, "windows" the
# windows preset, "tests" and "benchmarks" a build with them. None for what
# every Debian has (gzip, sed).
LOOKED_FOR = [
    ("CMakeLists.txt", "find_package(Curses REQUIRED)", "libncurses-dev",
     {"linux"}),
    ("CMakeLists.txt", "find_package(nlohmann_json 3 REQUIRED)",
     "nlohmann-json3-dev", {"linux"}),
    ("CMakeLists.txt", "windows_headers(nlohmann_json::nlohmann_json "
     "nlohmann/json.hpp", "nlohmann-json3-dev", {"windows"}),
    ("CMakeLists.txt", "find_package(CLI11 2 REQUIRED)", "libcli11-dev",
     {"linux"}),
    ("CMakeLists.txt", "windows_headers(CLI11::CLI11 CLI/CLI.hpp",
     "libcli11-dev", {"windows"}),
    ("CMakeLists.txt", "find_program(GZIP_PROGRAM gzip REQUIRED)", None,
     {"linux"}),
    ("tests/CMakeLists.txt", "find_package(GTest REQUIRED)", "libgtest-dev",
     {"linux", "tests"}),
    ("tests/CMakeLists.txt", "add_subdirectory(/usr/src/googletest",
     "googletest", {"windows", "tests"}),
    ("bench/CMakeLists.txt", "find_package(benchmark REQUIRED)",
     "libbenchmark-dev", {"linux", "benchmarks"}),
    ("cmake/windows-package.cmake",
     "find_program(GROFF_PROGRAM groff REQUIRED)", "groff-base", {"windows"}),
    ("cmake/windows-package.cmake", "find_program(SED_PROGRAM sed REQUIRED)",
     None, {"windows"}),
    ("cmake/mingw-w64-x86_64.cmake", "${ZYLOCON_MINGW_PREFIX}-g++-posix",
     "g++-mingw-w64-x86-64-posix", {"windows"}),
]
# The README's sections with an install line, and the build each makes:
# CMake and Ninja always, g++ for Linux.
SECTIONS = [
    ("### With `cmake --install`, to any prefix", {"linux"}),
    ("### On Windows", {"windows", "tests"}),
]


class ReadmeInstallLines(unittest.TestCase):
    """No throw-away root can be had here, so each install line of the
    README is held against the packages CMake looks for. Found in use: the
    lines of two sections failed at configure on a fresh Debian."""

    def test_every_lookup_of_the_build_files_is_known(self):
        known = {}
        for path, text, _package, _builds in LOOKED_FOR:
            self.assertIn(text, (REPO / path).read_text(), path)
            known.setdefault(path, []).append(text)
        files = [p for p in REPO.glob("**/CMakeLists.txt")
                 if not p.relative_to(REPO).parts[0].startswith("build")]
        files += list((REPO / "cmake").glob("*.cmake"))
        for path in files:
            name = str(path.relative_to(REPO))
            for line in path.read_text().splitlines():
                looks = re.search(r"find_(package|program|path)\(.*REQUIRED"
                                  r"|add_subdirectory\(/", line)
                if looks and "NO_DEFAULT_PATH" not in line:
                    with self.subTest(name, line=line.strip()):
                        self.assertTrue(
                            any(text in line for text in known.get(name, [])),
                            "a lookup the README's lines don't know")

    def test_each_sections_line_installs_what_its_build_looks_for(self):
        readme = (REPO / "README.md").read_text()
        for heading, builds in SECTIONS:
            with self.subTest(heading):
                section = readme.split("\n" + heading + "\n", 1)[1]
                section = re.split(r"\n##", section, 1)[0]
                lines = [line for line in section.splitlines()
                         if line.startswith("apt-get update && apt-get install")]
                self.assertEqual(1, len(lines), section)
                words = lines[0].split("apt-get install", 1)[1].split()
                self.assertIn("--no-install-recommends", words)
                installed = {w for w in words if not w.startswith("-")}
                needed = {"cmake", "ninja-build"}
                if "linux" in builds:
                    needed.add("g++")
                for _path, _text, package, wanted in LOOKED_FOR:
                    platform = "linux" if "linux" in wanted else "windows"
                    extras = wanted - {"linux", "windows"}
                    if package and platform in builds and extras <= builds:
                        needed.add(package)
                self.assertEqual(set(), needed - installed, lines[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
