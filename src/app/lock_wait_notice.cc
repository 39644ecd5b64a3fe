// The notice of a long wait for another node's lock on a BBS file.
#include <string>
#include <vector>

#include "app/zylocon.h"
#include "platform/console.h"

namespace zylocon {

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
  // The row the notice covers, to be put back when the wait is over.
  const int columns = platform::ScreenColumns - 1;
  if (row_.empty()) {
    for (int column = 1; column <= columns; ++column) {
      row_.push_back(console.screen().At(column, platform::ScreenRows));
    }
  }
  std::vector<platform::Cell> notice(static_cast<std::size_t>(columns),
                                     {' ', console.NormalAttribute()});
  for (std::size_t i = 0; i < text.size() && i < notice.size(); ++i) {
    notice[i].ch = static_cast<std::uint8_t>(text[i]);
  }
  console.PutOnBottomRow(notice);
}

void LockWaitNotice::WaitOver() {
  if (row_.empty()) return;
  files_.env().console.PutOnBottomRow(row_);
  row_.clear();
}

}  // namespace zylocon
