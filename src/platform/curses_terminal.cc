// The terminal: ncurses paints the 80 x 25 screen in 16 colours with code
// page 437 drawn as Unicode; keys come from standard input through the key
// decoder, with a short escape delay so that ESC answers at once.
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>

#include "platform/posix_internal.h"

namespace platform {

namespace {

constexpr int EscapeDelayMilliseconds = 25;
constexpr int SignalLookMilliseconds = 100;

// The text screen's colour numbers in the order curses counts them.
constexpr short CursesColour[8] = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                   COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                   COLOR_YELLOW, COLOR_WHITE};

class CursesTerminal final : public Terminal {
 public:
  CursesTerminal() {
    RememberTerminalModes();
    std::setlocale(LC_ALL, "");
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) return;
    set_term(screen_);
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
    decoder_.Flush();
    decoder_.keys().clear();
  }

 private:
  bool Fits() const { return COLS >= ScreenColumns && LINES >= ScreenRows; }

  // Takes what the terminal has sent; false when it has gone away.
  bool ReadInput() {
    std::uint8_t bytes[256];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    for (ssize_t i = 0; i < n; ++i) decoder_.Feed(bytes[i]);
    return true;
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
        wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), 0};
        cchar_t cc;
        setcchar(&cc, text, a, pair, nullptr);
        mvadd_wch(row - 1, column - 1, &cc);
      }
    }
    move(last_.row() - 1, last_.column() - 1);
    refresh();
    painted_ = last_;
    paintedValid_ = true;
  }

  SCREEN* screen_ = nullptr;
  bool colours_ = false;
  bool colours16_ = false;
  bool shown_ = false;
  ScreenBuffer last_;
  ScreenBuffer painted_;  // what curses was last given
  bool paintedValid_ = false;
  KeyDecoder decoder_;
};

// Standard output as a plain stream: the console's text, nothing else, its
// control bytes shown in caret notation (TranscriptText).
class StreamTerminal final : public Terminal {
 public:
  void Show(const ScreenBuffer&) override { std::fflush(stdout); }
  std::optional<std::uint8_t> NextKey() override {
    const int c = std::getchar();
    if (c == EOF) return key::Enter;
    return static_cast<std::uint8_t>(c == '\n' ? key::Enter : c);
  }
  bool TakeBreak() override { return false; }
  void DiscardKeys() override {}
  void Transcript(std::string_view text) override {
    const std::string host = TranscriptText(text);
    std::fwrite(host.data(), 1, host.size(), stdout);
  }
  void TranscriptLineEnd() override { std::fputc('\n', stdout); }
  bool PutAside(std::string_view text) override {
    std::fflush(stdout);
    const std::string host = TranscriptText(text) + "\n";
    std::fwrite(host.data(), 1, host.size(), stderr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Terminal> MakeCursesTerminal() {
  auto terminal = std::make_unique<CursesTerminal>();
  if (!terminal->Ready()) return nullptr;
  return terminal;
}

std::unique_ptr<Terminal> MakeStreamTerminal() {
  return std::make_unique<StreamTerminal>();
}

}  // namespace platform
