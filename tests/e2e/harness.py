"""What every end-to-end test stands on: the programs under test, a fresh
demo BBS with the environment that finds it, one way to run ZYLOCON and
PELMOX from the command line, and one pool for runs side by side.

The full-screen program runs on an emulated terminal (terminal.Terminal,
which builds its BBS here too); a test that needs a BBS of its own makes a
Bbs and starts everything from it:

    with Bbs() as bbs:
        run = bbs.zylocon("add", "chat", "fido.chat", "Chat")
        with bbs.terminal() as t:
            ...
"""

import concurrent.futures
import os
import pathlib
import resource
import shutil
import subprocess
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[2]

# How long one command-line run may take before the test calls it hung.
RUN_TIMEOUT = 60


def _program(variable, name):
    return os.environ.get(variable) or str(REPO / "build" / "bin" / name)


def zylocon_path():
    """The program under test: $ZYLOCON, else the default build's binary."""
    return _program("ZYLOCON", "zylocon")


def pelmox_path():
    """The AreaFix netmail maker: $PELMOX, else the default build's."""
    return _program("PELMOX", "pelmox")


def demo_path():
    """The demo installation maker: $ZYLOCON_DEMO, else the default build's."""
    return _program("ZYLOCON_DEMO", "zylocon-demo")


# --- the BBS -----------------------------------------------------------------

def bbs_variables(root):
    """The variables that make the programs find the BBS whose drive C is
    root/c, to be put over the test's own environment."""
    return {"ZYLOCON_DRIVES": f"C={root}/c", "SLBBS": "C:\\SLBBS"}


def make_demo(directory, extra_subboards=0):
    """Makes a demo installation in the directory (made when missing);
    returns its variables (bbs_variables)."""
    pathlib.Path(directory).mkdir(parents=True, exist_ok=True)
    subprocess.run([demo_path(), str(directory), str(extra_subboards)],
                   check=True, stdout=subprocess.DEVNULL)
    return bbs_variables(directory)


# The conferences of the installations that operations are cut short,
# killed or run side by side on: (name, echo tag, description).
CONFERENCES = [("chat", "fido.chat", "Chat"),
               ("general", "fido.general", "General chat"),
               ("news", "fido.news", "News of the net")]


def add_conferences(root, conferences=CONFERENCES):
    """Adds conferences to the installation in root with the command line,
    each of them with exit code 0."""
    for name, tag, description in conferences:
        run = zylocon(root, "add", name, tag, description)
        assert run.returncode == 0, run.stdout


def traced(variables):
    """The variables put over the test's own environment for a program run
    under ptrace (strace): the sanitizer build's leak check can't run
    there; the untraced runs keep it."""
    options = dict(os.environ, **variables).get("ASAN_OPTIONS")
    return dict(variables, ASAN_OPTIONS=(options + ":" if options else "")
                + "detect_leaks=0")


def copy_demo(source, target):
    """A copy of an installation; its variables follow the directory."""
    shutil.copytree(source, target, symlinks=True)
    return bbs_variables(target)


class Bbs:
    """A demo BBS in a directory of its own, and the programs run on it.

    `root` is the working directory of every run and holds the settings;
    drive C is root/c. Without a root the directory is a fresh temporary
    one, removed by close(); with `test` given, close() is among the
    test's cleanups. `variables` are the BBS's, put over the test's own
    environment for every run."""

    def __init__(self, root=None, extra_subboards=0, demo=True, test=None,
                 prefix="zylocon-e2e-"):
        self._tempdir = None
        if root is None:
            self._tempdir = tempfile.TemporaryDirectory(prefix=prefix)
            root = self._tempdir.name
        self.root = pathlib.Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        self.c = self.root / "c"
        self.variables = bbs_variables(self.root)
        if demo:
            make_demo(self.root, extra_subboards)
        if test is not None:
            test.addCleanup(self.close)

    def zylocon(self, *arguments, **options):
        """One command-line run of ZYLOCON here (see run)."""
        options.setdefault("env", self.variables)
        return zylocon(self.root, *arguments, **options)

    def terminal(self, argv=None, env=None, **options):
        """ZYLOCON (or argv) here on an emulated terminal; env is put over
        the BBS's variables."""
        from terminal import Terminal
        return Terminal(argv, cwd=str(self.root),
                        env=dict(self.variables, **(env or {})), **options)

    def close(self):
        if self._tempdir is not None:
            self._tempdir.cleanup()
            self._tempdir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- command-line runs ---------------------------------------------------------

def _fsize_limit(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def _options(env, fsize, options):
    options.setdefault("stdin", subprocess.DEVNULL)
    if fsize is not None:
        options["preexec_fn"] = _fsize_limit(fsize)
    options["env"] = dict(os.environ, **(env or {}))
    return options


def run(argv, cwd, env=None, fsize=None, timeout=RUN_TIMEOUT, **options):
    """Runs argv in cwd to its end, with no terminal and nothing to read:
    the CompletedProcess with its exit code and the bytes of stdout and
    stderr. env is put over the test's own environment; fsize limits the
    size of every file the run writes (RLIMIT_FSIZE: subprocess gives the
    child the default action of SIGXFSZ back, so what the program does
    about it is what is seen). Other options go to subprocess.run and
    replace these defaults."""
    if "stdout" not in options and "stderr" not in options:
        options.setdefault("capture_output", True)
    return subprocess.run([str(a) for a in argv], cwd=str(cwd),
                          timeout=timeout, **_options(env, fsize, options))


def start(argv, cwd, env=None, fsize=None, **options):
    """Starts argv as run() would run it and returns at once: the Popen,
    its stdout and stderr pipes, for a run watched while it goes."""
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen([str(a) for a in argv], cwd=str(cwd),
                            **_options(env, fsize, options))


def zylocon(cwd, *arguments, env=None, **options):
    """ZYLOCON's command line in cwd (see run); without env, for the BBS
    whose drive C is cwd/c."""
    return run([zylocon_path(), *arguments], cwd,
               env=bbs_variables(cwd) if env is None else env, **options)


def pelmox(cwd, *arguments, env=None, **options):
    """PELMOX in cwd (see run); env as given, none by default: PELMOX finds
    its settings in its working directory."""
    return run([pelmox_path(), *arguments], cwd, env=env, **options)


# The programs run under strace where a test watches or cuts short their
# system calls.
STRACE = shutil.which("strace")


def strace_unavailable():
    """Why strace can't follow a program here, or None."""
    if STRACE is None:
        return "strace is not installed (Debian package strace)"
    probe = run([STRACE, "-f", "-qq", "-o", os.devnull, "true"], os.getcwd())
    if probe.returncode != 0:
        return ("ptrace is not permitted here, so strace can't follow the "
                "programs: " + probe.stderr.decode().strip())
    return None


# --- runs side by side -----------------------------------------------------------

def in_parallel(function, items, jobs=None, catch=False):
    """function(item) for every item, `jobs` at a time (all at once by
    default: the runs mostly wait on the programs), in threads, the
    results in the order of the items. The first exception raised comes
    out once every item has run; with catch, each result is instead the
    item's return value or the exception it raised."""
    items = list(items)

    def one(item):
        if not catch:
            return function(item)
        try:
            return function(item)
        except Exception as error:  # handed back as the item's result
            return error

    with concurrent.futures.ThreadPoolExecutor(
            max(1, jobs or len(items))) as pool:
        futures = [pool.submit(one, item) for item in items]
    return [future.result() for future in futures]


def errors_in_parallel(function, items, jobs=None):
    """in_parallel, the exception each item raised, or None."""
    return [r if isinstance(r, Exception) else None
            for r in in_parallel(function, items, jobs, catch=True)]
