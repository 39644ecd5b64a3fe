// The full-screen console through the Win32 console API: the 80 x 25 cells
// drawn into a screen buffer of its own, keys read as console input events
// and turned into DOS key codes; and standard output as a plain stream.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <deque>

// First, with windows.h: the names it turns into macros (RemoveDirectory)
// then read the same in the seam's headers as in this file.
#include "platform/win32_internal.h"
// The rest of the seam.
#include "platform/console.h"
#include "platform/full_screen.h"
#include "platform/screen.h"
#include "platform/stream_terminal.h"

namespace platform {

namespace {

// The scan code of an extended key, or 0: the DOS codes of the arrows, the
// editing keys and the function keys, plain, with Shift, Ctrl or Alt.
int ExtendedScanCode(WORD key, DWORD state) {
  const bool alt = state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
  const bool ctrl = state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
  const bool shift = state & SHIFT_PRESSED;
  if (key >= VK_F1 && key <= VK_F10) {
    const int number = key - VK_F1;
    if (alt) return 104 + number;
    if (ctrl) return 94 + number;
    if (shift) return 84 + number;
    return key::F1 + number;
  }
  switch (key) {
    case VK_F11:
      return alt ? 139 : ctrl ? 137 : shift ? 135 : 133;
    case VK_F12:
      return alt ? 140 : ctrl ? 138 : shift ? 136 : 134;
    case VK_UP:
      return key::Up;
    case VK_DOWN:
      return key::Down;
    case VK_LEFT:
      return key::Left;
    case VK_RIGHT:
      return key::Right;
    case VK_HOME:
      return key::Home;
    case VK_END:
      return key::End;
    case VK_PRIOR:
      return key::PageUp;
    case VK_NEXT:
      return key::PageDown;
    case VK_INSERT:
      return key::Insert;
    case VK_DELETE:
      return key::Delete;
    default:
      return 0;
  }
}

// What a crash must give back: the sysop's own screen buffer and input
// mode. Only calls that need no heap are made there.
HANDLE crashOutput = INVALID_HANDLE_VALUE;
HANDLE crashInput = INVALID_HANDLE_VALUE;
DWORD crashInputMode = 0;

LONG WINAPI RestoreConsoleOnCrash(EXCEPTION_POINTERS*) {
  if (crashOutput != INVALID_HANDLE_VALUE) {
    ::SetConsoleMode(crashInput, crashInputMode);
    ::SetConsoleActiveScreenBuffer(crashOutput);
  }
  return EXCEPTION_CONTINUE_SEARCH;  // the system reports the crash
}

}  // namespace

bool DecodeKeyEvent(const KEY_EVENT_RECORD& record,
                    std::deque<std::uint8_t>& keys) {
  if (!record.bKeyDown) return false;
  const DWORD state = record.dwControlKeyState;
  wchar_t ch = record.uChar.UnicodeChar;
  // Some consoles give these keys without their character.
  if (ch == 0) {
    switch (record.wVirtualKeyCode) {
      case VK_ESCAPE:
        ch = key::Escape;
        break;
      case VK_RETURN:
        ch = key::Enter;
        break;
      case VK_BACK:
        ch = key::Backspace;
        break;
      case VK_TAB:
        ch = key::Tab;
        break;
      default:
        break;
    }
  }
  // An Alt chord with a character is dropped, as the terminal's are; AltGr,
  // which the console gives as Ctrl and Alt, types its character.
  const bool alt = state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
  const bool ctrl = state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
  const int scan = ExtendedScanCode(record.wVirtualKeyCode, state);
  if (scan == 0 && alt && !ctrl) return false;
  bool interrupted = false;
  for (WORD r = 0; r < std::max<WORD>(record.wRepeatCount, 1); ++r) {
    if (scan != 0) {
      keys.push_back(key::Extended);
      keys.push_back(static_cast<std::uint8_t>(scan));
    } else if (ch == 3) {
      interrupted = true;  // Ctrl-C, read as a key: Ctrl-Break
    } else if (ch != 0 && ch < 0x80) {
      keys.push_back(static_cast<std::uint8_t>(ch));
    } else if (ch != 0) {
      if (const auto cp437 = UnicodeToCp437(ch)) keys.push_back(*cp437);
    }
  }
  return interrupted;
}

namespace {

class Win32ConsoleTerminal final : public Terminal {
 public:
  Win32ConsoleTerminal() {
    input_ = ::GetStdHandle(STD_INPUT_HANDLE);
    output_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!::GetConsoleMode(input_, &savedInputMode_)) return;
    // A screen buffer of its own: the sysop's console comes back as it was
    // when this one is given up, on every way out.
    screen_ = ::CreateConsoleScreenBuffer(
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen_ == INVALID_HANDLE_VALUE) return;
    FitWindow();
    ::SetConsoleActiveScreenBuffer(screen_);
    // Ctrl-C comes as a key, as on DOS with the keyboard read directly;
    // Ctrl-Break still comes through the control handler.
    ::SetConsoleMode(input_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    crashOutput = output_;
    crashInput = input_;
    crashInputMode = savedInputMode_;
    ::SetUnhandledExceptionFilter(RestoreConsoleOnCrash);
    ready_ = true;
  }

  ~Win32ConsoleTerminal() override {
    if (screen_ != INVALID_HANDLE_VALUE) {
      if (ready_) {
        crashOutput = INVALID_HANDLE_VALUE;
        ::SetConsoleMode(input_, savedInputMode_);
        ::SetConsoleActiveScreenBuffer(output_);
      }
      ::CloseHandle(screen_);
    }
  }

  bool Ready() const { return ready_; }

  void Show(const ScreenBuffer& screen) override {
    last_ = screen;
    shown_ = true;
    Paint();
  }

  std::optional<std::uint8_t> NextKey() override {
    for (;;) {
      if (TakeBreak()) return std::nullopt;
      if (!keys_.empty()) {
        const std::uint8_t next = keys_.front();
        keys_.pop_front();
        return next;
      }
      CheckTermination();
      // An end held back by DeferredEnds leaves its event set: then only
      // the keys are waited for.
      HANDLE waits[2] = {input_, TerminationEvent()};
      ::WaitForMultipleObjects(PendingTermination() != 0 ? 1 : 2, waits, FALSE,
                               250);
    }
  }

  bool TakeBreak() override {
    PollInput();
    const bool seen = TakeInterrupt() || break_;
    break_ = false;
    return seen;
  }

  void DiscardKeys() override {
    PollInput();
    keys_.clear();
  }

 private:
  // The window and its buffer made 80 x 25: the buffer no smaller than the
  // window at any step, since the system refuses either way round.
  void FitWindow() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(screen_, &info)) return;
    SMALL_RECT small{
        0, 0,
        static_cast<SHORT>(std::min<int>(
            info.srWindow.Right - info.srWindow.Left, ScreenColumns - 1)),
        static_cast<SHORT>(std::min<int>(
            info.srWindow.Bottom - info.srWindow.Top, ScreenRows - 1))};
    ::SetConsoleWindowInfo(screen_, TRUE, &small);
    ::SetConsoleScreenBufferSize(screen_, {ScreenColumns, ScreenRows});
    SMALL_RECT full{0, 0, ScreenColumns - 1, ScreenRows - 1};
    ::SetConsoleWindowInfo(screen_, TRUE, &full);
  }

  bool Fits() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(screen_, &info)) return true;
    return info.srWindow.Right - info.srWindow.Left + 1 >= ScreenColumns &&
           info.srWindow.Bottom - info.srWindow.Top + 1 >= ScreenRows;
  }

  void Paint() {
    CHAR_INFO cells[ScreenColumns * ScreenRows];
    if (!Fits()) {
      // A window made smaller than the screen: a notice in place of it.
      for (CHAR_INFO& c : cells) {
        c.Char.UnicodeChar = L' ';
        c.Attributes = 0x07;
      }
      const wchar_t* lines[2] = {
          L"This program needs a terminal of at least 80 x 25.",
          L"Please make the window larger."};
      for (int row = 0; row < 2; ++row) {
        for (int i = 0; lines[row][i] != 0; ++i) {
          cells[row * ScreenColumns + i].Char.UnicodeChar = lines[row][i];
        }
      }
    } else {
      for (int row = 1; row <= ScreenRows; ++row) {
        for (int column = 1; column <= ScreenColumns; ++column) {
          const Cell& cell = last_.At(column, row);
          CHAR_INFO& target = cells[(row - 1) * ScreenColumns + column - 1];
          target.Char.UnicodeChar =
              static_cast<wchar_t>(Cp437ToUnicode(cell.ch));
          // The console's attribute is the text screen's, but for bit 7,
          // which it takes for a bright background: a blinking cell shows
          // its colours without the blink.
          target.Attributes = static_cast<WORD>(cell.attr & 0x7F);
        }
      }
    }
    SMALL_RECT region{0, 0, ScreenColumns - 1, ScreenRows - 1};
    ::WriteConsoleOutputW(screen_, cells, {ScreenColumns, ScreenRows}, {0, 0},
                          &region);
    ::SetConsoleCursorPosition(screen_, {static_cast<SHORT>(last_.column() - 1),
                                         static_cast<SHORT>(last_.row() - 1)});
  }

  void PollInput() {
    for (;;) {
      DWORD waiting = 0;
      if (!::GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) {
        return;
      }
      INPUT_RECORD records[64];
      DWORD count = 0;
      if (!::ReadConsoleInputW(input_, records, 64, &count) || count == 0) {
        return;
      }
      for (DWORD i = 0; i < count; ++i) Take(records[i]);
    }
  }

  void Take(const INPUT_RECORD& record) {
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      FitWindow();
      if (shown_) Paint();
      return;
    }
    if (record.EventType != KEY_EVENT) return;
    // While the window is too small the sysop sees the notice and not the
    // screen under it, so what is typed then answers nothing there: only
    // Ctrl-C counts.
    if (DecodeKeyEvent(record.Event.KeyEvent, keys_)) break_ = true;
    if (!Fits()) keys_.clear();
  }

  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
  DWORD savedInputMode_ = 0;
  bool ready_ = false;
  bool shown_ = false;
  bool break_ = false;
  ScreenBuffer last_;
  std::deque<std::uint8_t> keys_;
};

// Standard output as the plain stream every host writes, with the
// console's output code page set to UTF-8 while it lives and standard input
// and output in binary, so that nothing is translated on the way.
class Win32StreamTerminal final : public StreamTerminal {
 public:
  Win32StreamTerminal() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    savedOutputCodePage_ = ::GetConsoleOutputCP();
    if (savedOutputCodePage_ != 0) ::SetConsoleOutputCP(CP_UTF8);
  }
  ~Win32StreamTerminal() override {
    std::fflush(stdout);
    if (savedOutputCodePage_ != 0) ::SetConsoleOutputCP(savedOutputCodePage_);
  }

 protected:
  int NextByte() override {
    const int typed = std::getchar();
    return typed == '\r' ? std::getchar() : typed;
  }

 private:
  UINT savedOutputCodePage_ = 0;
};

}  // namespace

// The full-screen console through the Win32 console API.
std::unique_ptr<Terminal> MakeFullScreenTerminal(const Environment&) {
  auto terminal = std::make_unique<Win32ConsoleTerminal>();
  if (!terminal->Ready()) return nullptr;
  return terminal;
}

std::unique_ptr<Terminal> MakeStreamTerminal() {
  return std::make_unique<Win32StreamTerminal>();
}

}  // namespace platform
