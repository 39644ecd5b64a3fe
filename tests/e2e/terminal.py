"""A program on a pseudo-terminal, watched through a terminal emulator.

The program runs under pexpect on a pty of the given size; everything it
writes goes into a pyte screen, so tests can look at text, colours and the
cursor much as the sysop would see them.
"""

import collections
import os
import pathlib
import subprocess
import tempfile
import time

import pexpect
import pyte
from pyte import graphics

REPO = pathlib.Path(__file__).resolve().parents[2]

UP = "\x1b[A"
DOWN = "\x1b[B"
ENTER = "\r"
ESC = "\x1b"
CTRL_C = "\x03"

# Colours as (background, foreground), the order the program's colour pairs
# are written in.
Colours = collections.namedtuple("Colours", "bg fg")

# The eight ANSI colours in SGR order, as pyte names them.
_ANSI = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
_DOS = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4,
        "magenta": 5, "brown": 6, "yellow": 6, "white": 7, "lightgrey": 7}


def zylocon_path():
    """The program under test: $ZYLOCON, else the default build's binary."""
    return os.environ.get("ZYLOCON") or str(REPO / "build" / "bin" / "zylocon")


def demo_path():
    """The demo installation maker: $ZYLOCON_DEMO, else the default build's."""
    return (os.environ.get("ZYLOCON_DEMO")
            or str(REPO / "build" / "bin" / "zylocon-demo"))


def make_demo(directory, extra_subboards=0):
    """Makes a demo installation in the directory; returns the environment
    ZYLOCON needs to find its BBS there."""
    subprocess.run([demo_path(), directory, str(extra_subboards)], check=True,
                   stdout=subprocess.DEVNULL)
    return {"ZYLOCON_DRIVES": f"C={directory}/c", "SLBBS": "C:\\SLBBS"}


def dos_colour(name, bright=False):
    """A pyte colour name as a text-mode colour 0-15; None for "default"."""
    if name.startswith("bright"):
        name, bright = name[len("bright"):], True
    if name not in _DOS:
        return None
    return _DOS[name] + (8 if bright else 0)


class _Stream(pyte.ByteStream):
    """pyte's byte stream, which also knows REP (CSI n b): ncurses repeats a
    character with it wherever the terminal's description offers it, as
    xterm's does."""

    csi = dict(pyte.ByteStream.csi, b="repeat_last_character")


class _Screen(pyte.Screen):
    """pyte's screen with the sixteen colours kept apart, REP, and the bytes
    of a code page 437 terminal.

    This pyte takes SGR 90-97 as a colour plus bold and never drops that bold
    again on a later 30-37, so every colour after a bright one would look
    bright. Here the bright colours are names of their own ("brightcyan")
    and bold stays what SGR 1 and 22 make it.

    A code page 437 screen takes each byte (which an 8-bit stream hands over
    as the Latin-1 character of that number) as its code page 437
    character.
    """

    def __init__(self, columns, rows, cp437=False):
        super().__init__(columns, rows)
        self._cp437 = cp437
        self._last = ""

    def draw(self, data):
        if data:
            self._last = data[-1]
        if self._cp437:
            data = data.encode("latin-1", "replace").decode("cp437")
        super().draw(data)

    def repeat_last_character(self, count=1, *args, **kwargs):
        if self._last:
            self.draw(self._last * max(count, 1))

    def select_graphic_rendition(self, *attrs, **kwargs):
        codes = list(attrs) or [0]
        i = 0
        while i < len(codes):
            code = codes[i]
            if 90 <= code <= 97:
                self._recolour(fg="bright" + _ANSI[code - 90])
            elif 100 <= code <= 107:
                self._recolour(bg="bright" + _ANSI[code - 100])
            elif code in (38, 48) and codes[i + 1:i + 2] == [5]:
                n = codes[i + 2] if i + 2 < len(codes) else 0
                if n < 8:
                    name = _ANSI[n]
                elif n < 16:
                    name = "bright" + _ANSI[n - 8]
                else:
                    name = graphics.FG_BG_256[n]
                self._recolour(**{"fg" if code == 38 else "bg": name})
                i += 2
            elif code in (38, 48):
                super().select_graphic_rendition(*codes[i:i + 5])
                i += 4
            else:
                super().select_graphic_rendition(code)
            i += 1

    def _recolour(self, **change):
        self.cursor.attrs = self.cursor.attrs._replace(**change)


# What the emulated terminal takes the program's bytes as: UTF-8; one byte a
# character with the VT100 line-drawing set (a terminal whose host locale
# is not UTF-8); or code page 437.
UTF8, EIGHT_BIT, CP437 = "utf-8", "8-bit", "cp437"


class Terminal:
    """One run of a program on an emulated terminal (80 x 25 by default)."""

    def __init__(self, argv=None, env=None, cwd=None, rows=25, columns=80,
                 demo=True, charset=UTF8):
        """Runs in `cwd`, by default a fresh directory that holds a demo
        installation (unless `demo` is false), in the C.UTF-8 locale unless
        `env` says otherwise, on a terminal of the given charset."""
        self._tempdir = None
        environment = dict(os.environ)
        if cwd is None:
            self._tempdir = tempfile.TemporaryDirectory(prefix="zylocon-e2e-")
            cwd = self._tempdir.name
            if demo:
                environment.update(make_demo(cwd))
        self.cwd = cwd
        # ncurses would take these over the size of the pty.
        environment.pop("LINES", None)
        environment.pop("COLUMNS", None)
        environment["TERM"] = "xterm-256color"
        # The screen's characters reach the terminal as the locale and
        # ZYLOCON_CHARSET say; the caller's own settings must not decide.
        for name in ("LC_ALL", "LC_CTYPE", "ZYLOCON_CHARSET"):
            environment.pop(name, None)
        environment["LANG"] = "C.UTF-8"
        environment.update(env or {})
        argv = list(argv or [zylocon_path()])
        self.screen = _Screen(columns, rows, cp437=charset == CP437)
        self._stream = _Stream(self.screen)
        self._stream.use_utf8 = charset == UTF8
        self.output = b""  # every byte the program wrote, for the record
        self.ended = False
        self.child = pexpect.spawn(argv[0], argv[1:], env=environment,
                                   cwd=cwd, dimensions=(rows, columns))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def pid(self):
        return self.child.pid

    # --- reading the screen -------------------------------------------------

    def text(self):
        return "\n".join(self.screen.display)

    def row(self, row):
        """The text of a row, counted from 1."""
        return self.screen.display[row - 1]

    def text_at(self, column, row, length):
        return self.row(row)[column - 1:column - 1 + length]

    def colours(self, column, row):
        """The DOS colours (bg, fg) of a cell; None for a terminal default."""
        cell = self.screen.buffer[row - 1][column - 1]
        return Colours(dos_colour(cell.bg), dos_colour(cell.fg, cell.bold))

    def cursor(self):
        """The cursor as (column, row), counted from 1."""
        return (self.screen.cursor.x + 1, self.screen.cursor.y + 1)

    def dump(self):
        lines = [f"{n:2d}|{line}|" for n, line in
                 enumerate(self.screen.display, 1)]
        lines.append(f"cursor at {self.cursor()}")
        return "\n".join(lines)

    # --- waiting --------------------------------------------------------------

    def _pump(self, timeout):
        """Takes what the program has written within the timeout."""
        try:
            data = self.child.read_nonblocking(65536, timeout=timeout)
        except pexpect.TIMEOUT:
            return
        except pexpect.EOF:
            self.ended = True
            return
        self.output += data
        self._stream.feed(data)

    def wait_until(self, predicate, what, timeout=10):
        """Reads output until predicate() holds; looked at after each read."""
        deadline = time.monotonic() + timeout
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0 or self.ended:
                why = "the program ended" if self.ended else f"{timeout} s passed"
                raise AssertionError(
                    f"{why} while waiting for {what}; the screen:\n"
                    + self.dump())
            self._pump(left)
        return self

    def wait_for(self, text, timeout=10):
        """Reads output until the text stands somewhere on the screen."""
        return self.wait_until(lambda: text in self.text(),
                               what=repr(text), timeout=timeout)

    def wait_exit(self, timeout=10):
        """Reads output to the end; the exit code, or -N for signal N."""
        deadline = time.monotonic() + timeout
        while not self.ended:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(
                    f"the program did not end within {timeout} s; the screen:\n"
                    + self.dump())
            self._pump(left)
        self.child.wait()
        if self.child.signalstatus is not None:
            return -self.child.signalstatus
        return self.child.exitstatus

    # --- driving -----------------------------------------------------------

    def send(self, keys):
        self.child.send(keys)

    def resize(self, rows, columns):
        self.screen.resize(rows, columns)
        self.child.setwinsize(rows, columns)

    def close(self):
        if not self.child.closed:
            self.child.close(force=True)
        if self._tempdir is not None:
            self._tempdir.cleanup()
            self._tempdir = None


BANNER = "Z Y L O C O N  V E R S I O N # 4.5 "


def wait_for_menu(t):
    """Waits for the main menu drawn whole (down to its last line; a repaint
    after a resize reaches the terminal in pieces) with the bar parked on
    its first item."""
    return t.wait_until(lambda: BANNER in t.row(3)
                        and "ESC will also end program" in t.row(17)
                        and t.cursor() == (25, 7),
                        what="the main menu")


def choose(t, item):
    """Moves the bar of the main menu to an item (from 1) and selects it."""
    wait_for_menu(t)
    for i in range(2, item + 1):
        t.send(DOWN)
        t.wait_until(lambda: t.cursor() == (25, i + 6), what=f"item {i}")
    t.send(ENTER)


# --- the settings editors ----------------------------------------------------

def at_item(t, row):
    """Waits until the editor's bar stands on a row, drawn and parked."""
    t.wait_until(lambda: t.cursor() == (10, row)
                 and tuple(t.colours(11, row)) == (1, 15),
                 what=f"the bar on row {row}")


def open_main_editor_save(t, posting="alias"):
    """CONFIG: a new posting mode at item 2, then Quit, up to the save
    question."""
    choose(t, 5)
    at_item(t, 7)
    t.send(DOWN)
    at_item(t, 8)
    t.send(ENTER)
    t.wait_until(lambda: t.cursor() == (2, 2), what="the posting input")
    t.send(posting + ENTER)
    at_item(t, 7)
    t.send(UP)
    at_item(t, 21)
    t.send(ENTER)
    t.wait_for(" Do you want to save the new information ? Y/N ")


def edit_netmail_password(t, password):
    """MAKCFG, open with the bar on item 1: a new AreaFix password, then
    Quit, up to the save question."""
    for row in range(8, 11):
        t.send(DOWN)
        at_item(t, row)
    t.send(ENTER)
    t.wait_until(lambda: t.cursor() == (2, 2), what="the password input")
    t.send(password + ENTER)
    at_item(t, 7)
    t.send(UP)
    at_item(t, 17)
    t.send(ENTER)
    t.wait_for(" Do you want to save the new information ? Y/N ")


def open_netmail_editor_save(t, password="secret12"):
    """MAKCFG: a new AreaFix password, then Quit, up to the save question."""
    choose(t, 6)
    at_item(t, 7)
    edit_netmail_password(t, password)
