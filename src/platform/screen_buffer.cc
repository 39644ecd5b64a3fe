// The 80 x 25 text screen in memory: cells, cursor and current attribute,
// with the colour text screen's rules for writing, wrapping and scrolling.
#include <algorithm>

#include "platform/screen.h"

namespace platform {

namespace {
// Column and row count from 1 and are not checked here: (1,1) is cell 0 and (80,25) is 24 * 80 +
// 79 = 1999, the last one. Put relies on the cursor staying on the screen, and At clamps first.
constexpr std::size_t Index(int column, int row) {
  return static_cast<std::size_t>((row - 1) * ScreenColumns + (column - 1));
}
}  // namespace

ScreenBuffer::ScreenBuffer() { cells_.fill(Cell{}); }

void ScreenBuffer::Clear() {
  cells_.fill(Cell{' ', attribute_});
  column_ = 1;
  row_ = 1;
}

void ScreenBuffer::MoveCursor(int column, int row) {
  if (column < 1 || column > ScreenColumns || row < 1 || row > ScreenRows) {
    return;
  }
  column_ = column;
  row_ = row;
}

void ScreenBuffer::ScrollUp() {
  // The ranges overlap, but the copy runs front to back towards lower cells, so each cell is read
  // before it is overwritten.
  std::copy(cells_.begin() + ScreenColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - ScreenColumns, cells_.end(), Cell{' ', attribute_});
}

void ScreenBuffer::LineEnd() {
  column_ = 1;
  if (row_ == ScreenRows) {
    ScrollUp();
  } else {
    ++row_;
  }
}

void ScreenBuffer::Put(std::uint8_t ch) {
  switch (ch) {
    case 7:
      return;
    case 8:
      if (column_ > 1) --column_;
      return;
    case 10:
      if (row_ == ScreenRows) {
        ScrollUp();
      } else {
        ++row_;
      }
      return;
    case 13:
      column_ = 1;
      return;
    default:
      break;
  }
  // The cursor wraps as soon as column 80 is drawn, so it never rests outside the screen; a
  // character put at (80,25) scrolls at once.
  cells_[Index(column_, row_)] = Cell{ch, attribute_};
  if (column_ == ScreenColumns) {
    LineEnd();
  } else {
    ++column_;
  }
}

void ScreenBuffer::PutText(std::string_view text) {
  for (char c : text) Put(static_cast<std::uint8_t>(c));
}

void ScreenBuffer::PutProgramOutput(std::string_view text) {
  // A small terminal: escape sequences (ESC [ ... final, ESC ] ... BEL or
  // ESC \, and two-byte ESC x) are dropped, since a DOS screen had none.
  enum { Ground = 0, Escape, Csi, Osc, OscEscape };
  for (char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    // The state is a member, so a sequence split between two calls is still dropped whole.
    switch (escapeState_) {
      case Escape:
        escapeState_ = b == '[' ? Csi : b == ']' ? Osc : Ground;
        continue;
      case Csi:
        // Digits and semicolons lie below 0x40, so ESC [ 3 1 m ends at the m.
        if (b >= 0x40 && b <= 0x7E) escapeState_ = Ground;
        continue;
      case Osc:
        if (b == 7) escapeState_ = Ground;
        if (b == 27) escapeState_ = OscEscape;
        continue;
      case OscEscape:
        escapeState_ = b == '\\' ? Ground : Osc;
        continue;
      default:
        break;
    }
    if (b == 27) {
      escapeState_ = Escape;
    } else if (b == 9) {
      // From column 1 the next stop is 9. From 73 it would be 81, which the cursor never reaches
      // because Put wraps to column 1; without the cap at 80 the loop would not end.
      const int next = std::min(ScreenColumns, ((column_ - 1) / 8 + 1) * 8 + 1);
      while (column_ < next) Put(' ');
    } else if (b == 0) {
      continue;
    } else {
      Put(b);
    }
  }
}

const Cell& ScreenBuffer::At(int column, int row) const {
  // A position off the screen reads the nearest edge cell.
  column = std::clamp(column, 1, ScreenColumns);
  row = std::clamp(row, 1, ScreenRows);
  return cells_[Index(column, row)];
}

std::string ScreenBuffer::TextAt(int column, int row, int length) const {
  std::string text;
  // Stops after column 80, so the result can be shorter than `length`.
  for (int c = column; c < column + length && c <= ScreenColumns; ++c) {
    text.push_back(static_cast<char>(At(c, row).ch));
  }
  return text;
}

}  // namespace platform
