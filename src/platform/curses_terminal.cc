// The terminal: ncurses paints the 80 x 25 screen in 16 colours; keys come
// from standard input through the key decoder, with a short escape delay so
// that ESC answers at once. Code page 437 reaches the terminal in the form
// it can show: as Unicode in a UTF-8 locale; in any other locale with the
// box and line characters through the terminal's own line-drawing set and
// the rest as ASCII; or, with ZYLOCON_CHARSET=cp437, as the code page's own
// bytes.
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/full_screen.h"
#include "platform/posix_internal.h"
#include "platform/screen.h"

namespace platform {

namespace {

constexpr int EscapeDelayMilliseconds = 25;
constexpr int SignalLookMilliseconds = 100;

// The text screen's colour numbers in the order curses counts them.
constexpr short CursesColour[8] = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                   COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                   COLOR_YELLOW, COLOR_WHITE};

// How the screen's characters reach the terminal.
enum class Charset {
  Unicode,      // a UTF-8 locale: each glyph as its Unicode character
  LineDrawing,  // any other locale: the terminal's line-drawing set, ASCII
  Cp437,        // the code page's own bytes, as DOS terminal programs take
};

// ZYLOCON_CHARSET=cp437 (in any case) asks for the code page's own bytes;
// else the locale says whether the terminal takes UTF-8.
Charset ChosenCharset(const Environment& environment) {
  if (const auto wanted = environment.Get("ZYLOCON_CHARSET")) {
    std::string name = *wanted;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name == "cp437") return Charset::Cp437;
  }
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0 ? Charset::Unicode
                                                         : Charset::LineDrawing;
}

// What the bytes of 80h and up that a terminal of one byte per character
// sends stand for: in the code page's own mode the code page 437
// character itself; in another locale the character the locale gives the
// byte, when code page 437 has it (the C locale gives none, and the byte is
// dropped).
KeyDecoder::HighBytes HighByteKeys(Charset charset) {
  KeyDecoder::HighBytes table{};
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::uint8_t& code = table[static_cast<std::size_t>(b - 0x80)];
    if (charset == Charset::Cp437) {
      code = static_cast<std::uint8_t>(b);
    } else if (const std::wint_t wide = std::btowc(b); wide != WEOF) {
      code = UnicodeToCp437(static_cast<char32_t>(wide)).value_or(0);
    }
  }
  return table;
}

class CursesTerminal final : public Terminal {
 public:
  explicit CursesTerminal(const Environment& environment) {
    RememberTerminalModes();
    std::setlocale(LC_ALL, "");
    charset_ = ChosenCharset(environment);
    // ncurses takes the terminal's character set from the locale: in the C
    // locale it writes each byte as it is.
    if (charset_ == Charset::Cp437) std::setlocale(LC_CTYPE, "C");
    if (charset_ != Charset::Unicode) {
      decoder_ = KeyDecoder(HighByteKeys(charset_));
    }
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) return;
    set_term(screen_);
    // Bytes of 80h and up are characters to ncurses, not meta keys to
    // spell out as "M-x".
    if (charset_ == Charset::Cp437) use_legacy_coding(2);
    KeepMainScreen();
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    if (has_colors()) {
      start_color();
      // The screen's own "no colour" is light grey on black, as a DOS screen
      // is: blanks that curses clears come out black whatever the
      // terminal's default background is.
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      colours16_ = COLORS >= 16 && COLOR_PAIRS > 128;
      const int foregrounds = colours16_ ? 16 : 8;
      if (COLOR_PAIRS > 8 * foregrounds) {
        for (int bg = 0; bg < 8; ++bg) {
          for (int fg = 0; fg < foregrounds; ++fg) {
            const short colour =
                static_cast<short>(CursesColour[fg & 7] + (fg >= 8 ? 8 : 0));
            init_pair(static_cast<short>(1 + bg * foregrounds + fg), colour,
                      CursesColour[bg]);
          }
        }
        colours_ = true;
      }
    }
    curs_set(1);
  }

  ~CursesTerminal() override {
    if (screen_ == nullptr) return;
    if (shown_) Paint();
    endwin();
    // endwin parks the cursor on the bottom line; a DOS program leaves it
    // where the program put it, and so do we.
    if (shown_ && Fits()) {
      if (const char* move = tigetstr(const_cast<char*>("cup"));
          move != nullptr && move != reinterpret_cast<char*>(-1)) {
        putp(tiparm(move, last_.row() - 1, last_.column() - 1));
      }
    }
    std::fflush(stdout);
    delscreen(screen_);
  }

  bool Ready() const { return screen_ != nullptr; }

  void Show(const ScreenBuffer& screen) override {
    last_ = screen;
    shown_ = true;
    Paint();
  }

  std::optional<std::uint8_t> NextKey() override {
    for (;;) {
      if (TakeInterrupt() || decoder_.TakeBreak()) return std::nullopt;
      if (!decoder_.keys().empty()) {
        const std::uint8_t code = decoder_.keys().front();
        decoder_.keys().pop_front();
        return code;
      }
      CheckTermination();
      if (TakeResize()) Resize();
      // Keys typed ahead before the window was made too small wait for
      // a screen the sysop can no longer see: they go too.
      if (!Fits()) DropKeys();
      struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
      // A signal that lands between the look at the marks above and the
      // poll would not wake it; the poll therefore never waits long.
      const bool pending = decoder_.Pending();
      const int timeout =
          pending ? EscapeDelayMilliseconds : SignalLookMilliseconds;
      const int ready = ::poll(&fd, 1, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        EndProgram(128 + SIGHUP);  // the terminal is gone
      }
      if (ready == 0) {
        if (pending) decoder_.Flush();
        continue;
      }
      if (!ReadInput()) EndProgram(128 + SIGHUP);
    }
  }

  bool TakeBreak() override {
    PollInput();
    return TakeInterrupt() || decoder_.TakeBreak();
  }

  void DiscardKeys() override {
    PollInput();
    DropKeys();
  }

 private:
  bool Fits() const { return COLS >= ScreenColumns && LINES >= ScreenRows; }

  // Takes what the terminal has sent; false when it has gone away. While
  // the window is too small the sysop sees the notice and not the screen
  // under it, so what is typed then answers nothing there: the keys are
  // dropped, and only Ctrl-Break, which the decoder keeps apart, counts.
  bool ReadInput() {
    std::uint8_t bytes[256];
    const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (count < 0) return errno == EINTR || errno == EAGAIN;
    if (count == 0) return false;
    // The size as it is now, not as the last look at the marks found it:
    // keys typed after the window was made smaller must meet the notice.
    if (TakeResize()) Resize();
    for (ssize_t i = 0; i < count; ++i) decoder_.Feed(bytes[i]);
    if (!Fits()) DropKeys();
    return true;
  }

  void DropKeys() {
    decoder_.Flush();
    decoder_.keys().clear();
  }

  void PollInput() {
    for (int i = 0; i < 16; ++i) {
      struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return;
      if (!ReadInput()) return;
    }
  }

  void Resize() {
    struct winsize size;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
        size.ws_col > 0) {
      resize_term(size.ws_row, size.ws_col);
    }
    clearok(stdscr, TRUE);
    paintedValid_ = false;
    if (shown_) Paint();
  }

  attr_t CellAttributes(std::uint8_t attr, short& pair) const {
    const int fg = ForegroundOf(attr);
    const int bg = BackgroundOf(attr);
    attr_t a = A_NORMAL;
    pair = 0;
    if (colours_) {
      const int foregrounds = colours16_ ? 16 : 8;
      pair = static_cast<short>(1 + bg * foregrounds + (fg % foregrounds));
      if (!colours16_ && fg >= 8) a |= A_BOLD;
    } else {
      if (fg >= 8) a |= A_BOLD;
      if (bg != 0 && fg == 0) a |= A_REVERSE;
    }
    if (BlinkOf(attr)) a |= A_BLINK;
    return a;
  }

  // A cell's character as a wide character: its Unicode form, or in the
  // code page's own mode the byte itself, which ncurses in the C locale
  // writes as it is. The control glyphs are ASCII there: sent as they are,
  // the terminal would obey them.
  wchar_t WideGlyph(std::uint8_t ch) const {
    if (charset_ == Charset::Unicode) {
      return static_cast<wchar_t>(Cp437ToUnicode(ch));
    }
    return ch >= 0x80 ? ch : static_cast<unsigned char>(Cp437ToAscii(ch));
  }

  // A cell's character for a terminal outside a UTF-8 locale: a box or
  // line character from the terminal's line-drawing set (ncurses falls
  // back on '+', '-' and '|' where the terminal has none), the rest ASCII.
  static chtype LineDrawingGlyph(std::uint8_t ch) {
    switch (Cp437LineShape(ch)) {
      case LineShape::Horizontal:
        return ACS_HLINE;
      case LineShape::Vertical:
        return ACS_VLINE;
      case LineShape::UpperLeft:
        return ACS_ULCORNER;
      case LineShape::UpperRight:
        return ACS_URCORNER;
      case LineShape::LowerLeft:
        return ACS_LLCORNER;
      case LineShape::LowerRight:
        return ACS_LRCORNER;
      case LineShape::LeftTee:
        return ACS_LTEE;
      case LineShape::RightTee:
        return ACS_RTEE;
      case LineShape::TopTee:
        return ACS_TTEE;
      case LineShape::BottomTee:
        return ACS_BTEE;
      case LineShape::Cross:
        return ACS_PLUS;
      case LineShape::None:
        break;
    }
    return static_cast<unsigned char>(Cp437ToAscii(ch));
  }

  void Paint() {
    if (!Fits()) {
      erase();
      attrset(A_NORMAL);
      mvaddstr(0, 0, "This program needs a terminal of at least 80 x 25.");
      if (LINES > 1) mvaddstr(1, 0, "Please make the window larger.");
      refresh();
      paintedValid_ = false;
      return;
    }
    // Only the cells that changed since the last paint are handed to curses,
    // since the screen is shown after every write.
    for (int row = 1; row <= ScreenRows; ++row) {
      for (int column = 1; column <= ScreenColumns; ++column) {
        const Cell& cell = last_.At(column, row);
        if (paintedValid_ && painted_.At(column, row) == cell) continue;
        short pair = 0;
        const attr_t a = CellAttributes(cell.attr, pair);
        if (charset_ == Charset::LineDrawing) {
          mvaddch(row - 1, column - 1,
                  LineDrawingGlyph(cell.ch) | a | COLOR_PAIR(pair));
        } else {
          wchar_t text[2] = {WideGlyph(cell.ch), 0};
          cchar_t cc;
          setcchar(&cc, text, a, pair, nullptr);
          mvadd_wch(row - 1, column - 1, &cc);
        }
      }
    }
    move(last_.row() - 1, last_.column() - 1);
    refresh();
    painted_ = last_;
    paintedValid_ = true;
  }

  SCREEN* screen_ = nullptr;
  Charset charset_ = Charset::Unicode;
  bool colours_ = false;
  bool colours16_ = false;
  bool shown_ = false;
  ScreenBuffer last_;
  ScreenBuffer painted_;  // what curses was last given
  bool paintedValid_ = false;
  KeyDecoder decoder_;
};

}  // namespace

std::unique_ptr<Terminal> MakeFullScreenTerminal(
    const Environment& environment) {
  auto terminal = std::make_unique<CursesTerminal>(environment);
  if (!terminal->Ready()) return nullptr;
  return terminal;
}

}  // namespace platform
