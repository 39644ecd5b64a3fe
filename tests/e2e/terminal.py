"""A program on a pseudo-terminal, watched through a terminal emulator.

The program runs under pexpect on a pty of the given size; everything it
writes goes into a pyte screen, so tests can look at text, colours and the
cursor much as the sysop would see them.
"""

import collections
import os
import time

import pexpect
import pyte
from pyte import graphics

from harness import Bbs, zylocon_path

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
        self._bbs = None
        environment = dict(os.environ)
        if cwd is None:
            self._bbs = Bbs(demo=demo)
            cwd = str(self._bbs.root)
            if demo:
                environment.update(self._bbs.variables)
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
        if self._bbs is not None:
            self._bbs.close()
            self._bbs = None


BANNER = "Z Y L O C O N  V E R S I O N # 4.5 "

# The highlight-bar menus: the column their labels start in, and the rows
# their items stand on. The bar wraps from the last item to the first and
# back; the cursor waits on the first character of the item under it.
MAIN_MENU_COLUMN, MAIN_MENU_ROWS = 25, range(7, 16)
EDITOR_COLUMN = 10
MAIN_EDITOR_ROWS, NETMAIL_EDITOR_ROWS = range(7, 22), range(7, 18)
HIGHLIGHT = (1, 15)  # white on blue


def wait_for_menu(t):
    """Waits for the main menu drawn whole (down to its last line; a repaint
    after a resize reaches the terminal in pieces) with the bar parked on
    its first item."""
    return t.wait_until(lambda: BANNER in t.row(3)
                        and "ESC will also end program" in t.row(17)
                        and t.cursor() == (MAIN_MENU_COLUMN,
                                           MAIN_MENU_ROWS[0]),
                        what="the main menu")


def item_row(t, label, column, rows):
    """The row of the one item of a menu whose text (from the menu's
    column) starts with the label, waited for until the screen shows it
    (the items are drawn after the frame and the cursor)."""
    def found():
        return [row for row in rows
                if t.row(row)[column - 1:].lstrip().startswith(label)]
    t.wait_until(lambda: len(found()) == 1, what=f"the one item {label!r}")
    return found()[0]


def _move_bar(t, label, column, rows, parked):
    """Moves a menu's bar from the item under the cursor to the item of
    the label, the shorter way round, each step waited for with
    parked(row); then Enter."""
    rows = list(rows)
    here = rows.index(t.cursor()[1])
    there = rows.index(item_row(t, label, column, rows))
    down = (there - here) % len(rows)
    key, steps = (DOWN, down) if down <= len(rows) - down else (
        UP, len(rows) - down)
    step = 1 if key == DOWN else -1
    for n in range(1, steps + 1):
        t.send(key)
        parked(rows[(here + step * n) % len(rows)])
    t.send(ENTER)


def main_menu_item(t, row):
    """Waits until the bar stands on the main menu's item on the row, and
    on no other, with the cursor on it."""
    t.wait_until(lambda: t.cursor() == (MAIN_MENU_COLUMN, row)
                 and [r for r in MAIN_MENU_ROWS
                      if tuple(t.colours(MAIN_MENU_COLUMN, r)) == HIGHLIGHT]
                 == [row],
                 what=f"the main menu's bar on row {row}")


def choose(t, label):
    """Chooses the main menu's item of the label ("Add a Conference"):
    waits for the menu, finds the item on the screen, moves the bar to it
    and presses Enter."""
    wait_for_menu(t)
    _move_bar(t, label, MAIN_MENU_COLUMN, MAIN_MENU_ROWS,
              lambda row: main_menu_item(t, row))


# --- the settings editors ----------------------------------------------------

def at_item(t, row):
    """Waits until the editor's bar stands on a row, drawn and parked."""
    t.wait_until(lambda: t.cursor() == (EDITOR_COLUMN, row)
                 and tuple(t.colours(EDITOR_COLUMN + 1, row)) == HIGHLIGHT,
                 what=f"the bar on row {row}")


def choose_setting(t, label, rows=MAIN_EDITOR_ROWS):
    """Chooses a settings editor's item of the label ("Posting name",
    "Quit to prevous menu") from wherever its bar stands, parked."""
    _move_bar(t, label, EDITOR_COLUMN, rows, lambda row: at_item(t, row))


QUIT_EDITOR = "Quit to prevous menu"
SAVE_QUESTION = " Do you want to save the new information ? Y/N "


def open_main_editor_save(t, posting="alias"):
    """CONFIG: a new posting mode, then Quit, up to the save question."""
    choose(t, "Edit Zylocon.cfg")
    at_item(t, 7)
    choose_setting(t, "Posting name")
    t.wait_until(lambda: t.cursor() == (2, 2), what="the posting input")
    t.send(posting + ENTER)
    at_item(t, 7)
    choose_setting(t, QUIT_EDITOR)
    t.wait_for(SAVE_QUESTION)


def edit_netmail_password(t, password):
    """MAKCFG, open with the bar on its first item: a new AreaFix
    password, then Quit, up to the save question."""
    choose_setting(t, "your areafix password", NETMAIL_EDITOR_ROWS)
    t.wait_until(lambda: t.cursor() == (2, 2), what="the password input")
    t.send(password + ENTER)
    at_item(t, 7)
    choose_setting(t, QUIT_EDITOR, NETMAIL_EDITOR_ROWS)
    t.wait_for(SAVE_QUESTION)


def open_netmail_editor_save(t, password="secret12"):
    """MAKCFG: a new AreaFix password, then Quit, up to the save question."""
    choose(t, "Edit Pelmox.cfg")
    at_item(t, 7)
    edit_netmail_password(t, password)
