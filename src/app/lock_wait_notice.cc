// The notice of a long wait for another node's lock on a BBS file.
#include <string>

#include "app/zylocon.h"
#include "platform/console.h"

namespace zylocon {

namespace {

// The bottom row's columns the notice uses: the 80th is never written, as
// writing it would scroll the screen.
constexpr int NoticeColumns = platform::ScreenColumns - 1;

// Writes cells at the start of the bottom row and puts the cursor and the
// attribute back as they were.
void PutOnBottomRow(platform::Console& console,
                    const std::vector<platform::Cell>& cells) {
  const int column = console.screen().column();
  const int row = console.screen().row();
  const std::uint8_t attribute = console.Attribute();
  console.MoveCursor(1, platform::ScreenRows);
  for (const platform::Cell& cell : cells) {
    console.SetAttribute(cell.attr);
    // The few control bytes a cell can hold would move the cursor.
    const char ch = static_cast<char>(cell.ch);
    console.PutText(std::string(1, cell.ch < 0x20 ? ' ' : ch));
  }
  console.SetAttribute(attribute);
  console.MoveCursor(column, row);
  console.Show();
}

}  // namespace

LockWaitNotice::LockWaitNotice(bbsdata::RecordFiles& files) : files_(files) {
  files_.lockWaits = this;
}

LockWaitNotice::~LockWaitNotice() {
  if (files_.lockWaits == this) files_.lockWaits = nullptr;
}

void LockWaitNotice::Waiting(const std::string& file) {
  platform::Console& console = files_.env().console;
  const std::string text = "Waiting for a node's lock on " + file + "...";
  if (!console.KeepsScreen()) {
    // Once a run: a script's standard error needs no more than that.
    if (said_) return;
    said_ = true;
    console.PutNotice(text);
    return;
  }
  if (row_.empty()) {
    for (int column = 1; column <= NoticeColumns; ++column) {
      row_.push_back(console.screen().At(column, platform::ScreenRows));
    }
  }
  std::vector<platform::Cell> notice;
  for (int column = 1; column <= NoticeColumns; ++column) {
    const std::size_t i = static_cast<std::size_t>(column - 1);
    notice.push_back(
        {static_cast<std::uint8_t>(i < text.size() ? text[i] : ' '),
         console.NormalAttribute()});
  }
  PutOnBottomRow(console, notice);
}

void LockWaitNotice::WaitOver() {
  if (row_.empty()) return;
  PutOnBottomRow(files_.env().console, row_);
  row_.clear();
}

}  // namespace zylocon
