// The text console: the screen operations every dialogue uses, key input and
// line input, timed pauses, and Ctrl-Break, all on one ScreenBuffer.
#include "platform/console.h"

#include "platform/clock.h"
#include "platform/exit.h"

namespace platform {

Console::Console(Terminal& terminal, Clock& clock)
    : terminal_(terminal), clock_(clock) {
  screen_.SetAttribute(normalAttribute_);
}

Console::~Console() {
  try {
    terminal_.Show(screen_);
  } catch (...) {
    // Nothing can be done about a terminal that is gone.
  }
}

void Console::EndOnBreak() {
  terminal_.DiscardKeys();
  screen_.PutText("^C");
  screen_.LineEnd();
  terminal_.Show(screen_);
  EndProgram(255);
}

void Console::CheckBreak() {
  // A Ctrl-Break kept while ends were deferred ends the program at the
  // first console operation after them, if no step boundary took it.
  if (breakKept_ && !deferBreak_) {
    breakKept_ = false;
    EndOnBreak();
  }
  if (!terminal_.TakeBreak()) return;
  if (deferBreak_) {
    breakKept_ = true;
    return;
  }
  EndOnBreak();
}

bool Console::TakeDeferredBreak() {
  CheckBreak();
  const bool kept = breakKept_;
  breakKept_ = false;
  return kept;
}

// The screen is shown after every change, as a DOS screen shows a write at
// once: a "Please wait" must be on the display before the long job starts.

void Console::ClearScreen() {
  CheckBreak();
  screen_.Clear();
  terminal_.Show(screen_);
}

void Console::MoveCursor(int column, int row) {
  CheckBreak();
  screen_.MoveCursor(column, row);
  terminal_.Show(screen_);
}

void Console::PutText(std::string_view text) {
  CheckBreak();
  screen_.PutText(text);
  Transcribe(text);
  terminal_.Show(screen_);
}

void Console::PutLine(std::string_view text) {
  CheckBreak();
  screen_.PutText(text);
  screen_.LineEnd();
  Transcribe(text);
  TranscribeLineEnd();
  terminal_.Show(screen_);
}

void Console::PutNotice(std::string_view text) {
  if (!terminal_.PutAside(text)) PutLine(text);
}

void Console::SetAttribute(std::uint8_t attr) {
  CheckBreak();
  screen_.SetAttribute(attr);
}

std::uint8_t Console::ReadKeyCode() {
  CheckBreak();
  terminal_.Show(screen_);
  const std::optional<std::uint8_t> code = terminal_.NextKey();
  if (!code) EndOnBreak();
  return *code;
}

std::string Console::ReadTextLine(bool masked) {
  constexpr std::size_t MaximumLength = 255;
  std::string text;
  for (;;) {
    const std::uint8_t code = ReadKeyCode();
    if (code == key::Extended) {
      ReadKeyCode();  // the scan code of an arrow or function key
      continue;
    }
    if (code == key::Enter) break;
    if (code == key::Backspace) {
      if (!text.empty()) {
        text.pop_back();
        screen_.PutText("\b \b");
      }
      continue;
    }
    if (code == key::Escape || code == 10 || code == 0x1A) continue;
    if (text.size() >= MaximumLength) continue;
    text.push_back(static_cast<char>(code));
    const char echo = masked ? '*' : static_cast<char>(code);
    screen_.PutText(std::string_view(&echo, 1));
  }
  screen_.LineEnd();
  return text;
}

void Console::PutOnBottomRow(const std::vector<Cell>& cells) {
  const int column = screen_.column();
  const int row = screen_.row();
  const std::uint8_t attribute = screen_.attribute();
  screen_.MoveCursor(1, ScreenRows);
  for (std::size_t i = 0; i < cells.size() && i + 1 < ScreenColumns; ++i) {
    screen_.SetAttribute(cells[i].attr);
    // The few control bytes a cell can hold would move the cursor.
    const char ch = static_cast<char>(cells[i].ch < 0x20 ? ' ' : cells[i].ch);
    screen_.PutText(std::string_view(&ch, 1));
  }
  screen_.SetAttribute(attribute);
  screen_.MoveCursor(column, row);
  terminal_.Show(screen_);
}

void Console::Pause(int milliseconds) {
  CheckBreak();
  terminal_.Show(screen_);
  if (terminal_.KeepsScreen()) {
    clock_.Sleep(milliseconds);
  } else if (transcriptLineOpen_) {
    // A text a screen leaves on its row to be read while the next one
    // goes on after it ("Subboard GENERAL Deleted") is printed as a line of
    // its own.
    TranscribeLineEnd();
  }
}

void Console::Wait(int milliseconds) {
  CheckBreak();
  terminal_.Show(screen_);
  clock_.Sleep(milliseconds);
}

void Console::PutProgramOutput(std::string_view cp437Text) {
  screen_.PutProgramOutput(cp437Text);
  TranscribeProgramOutput(cp437Text);
  terminal_.Show(screen_);
}

// A child program writes to a pseudo-terminal, which ends its lines with
// CR LF; that pair and a bare LF end the transcript's lines, and any other
// CR is text. A CR that ends one read may have its LF in the next, so it
// waits for the next read to tell.
void Console::TranscribeProgramOutput(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (programCrHeld_) {
      programCrHeld_ = false;
      if (c != '\n') line.push_back('\r');
    }
    if (c == '\r') {
      programCrHeld_ = true;
    } else if (c == '\n') {
      Transcribe(line);
      TranscribeLineEnd();
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  Transcribe(line);
}

void Console::Transcribe(std::string_view text) {
  if (text.empty()) return;
  terminal_.Transcript(text);
  transcriptLineOpen_ = true;
}

void Console::TranscribeLineEnd() {
  terminal_.TranscriptLineEnd();
  transcriptLineOpen_ = false;
}

void Console::Show() { terminal_.Show(screen_); }

}  // namespace platform
