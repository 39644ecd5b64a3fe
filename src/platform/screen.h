// The 80 x 25 text screen: attributes, character cells, the screen buffer
// both consoles draw into, and code page 437 against the host's text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

// Text attributes as the colour text screen keeps them: background in bits
// 4..6, foreground in bits 0..3, blink in bit 7.
constexpr std::uint8_t BlinkBit = 0x80;
constexpr std::uint8_t MakeAttribute(int background, int foreground,
                                     bool blink = false) {
  return static_cast<std::uint8_t>(((background & 7) << 4) | (foreground & 15) |
                                   (blink ? BlinkBit : 0));
}
constexpr int BackgroundOf(std::uint8_t attr) { return (attr >> 4) & 7; }
constexpr int ForegroundOf(std::uint8_t attr) { return attr & 15; }
constexpr bool BlinkOf(std::uint8_t attr) { return (attr & BlinkBit) != 0; }

// One character cell: a code page 437 byte and its attribute.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The 80 x 25 cells, the cursor and the current attribute, with the text
// screen's own rules for writing, wrapping and scrolling. Both consoles draw
// into one of these, so what the sysop sees and what tests read never differ.
class ScreenBuffer {
 public:
  ScreenBuffer();

  // Fills every cell with a space in the current attribute; cursor to (1,1).
  void Clear();
  // Moves the cursor; a position outside the screen is ignored.
  void MoveCursor(int column, int row);
  // Writes at the cursor in the current attribute. Text that passes column
  // 80 continues on the next row, scrolling at the bottom; 8 moves one column
  // left without erasing, 13 goes to column 1, 10 goes down a row, 7 is
  // silent; every other byte is drawn as its code page 437 character.
  void PutText(std::string_view text);
  // Cursor to column 1 of the next row; at the bottom row the screen scrolls.
  void LineEnd();
  // Output of a child program as a terminal would show it: like PutText, but
  // tabs advance to the next multiple of eight and escape sequences are
  // dropped. The bytes are code page 437 already.
  void PutProgramOutput(std::string_view text);

  const Cell& At(int column, int row) const;  // both from 1
  // The characters of one row from a column, `length` cells long.
  std::string TextAt(int column, int row, int length) const;
  int column() const { return column_; }
  int row() const { return row_; }
  std::uint8_t attribute() const { return attribute_; }
  void SetAttribute(std::uint8_t attr) { attribute_ = attr; }

 private:
  void Put(std::uint8_t ch);
  void ScrollUp();

  std::array<Cell, ScreenColumns * ScreenRows> cells_;
  int column_ = 1;
  int row_ = 1;
  std::uint8_t attribute_ = 0x07;
  int escapeState_ = 0;  // for PutProgramOutput
};

// The code page 437 character that a byte stands for, as Unicode.
char32_t Cp437ToUnicode(std::uint8_t byte);
// The code page 437 byte of a Unicode character, when it has one.
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);
// Host text (UTF-8) turned into code page 437; characters without a code
// page 437 form become '?'. Bytes that are not valid UTF-8 are kept as they
// are, since they may be code page 437 already.
std::string HostTextToCp437(std::string_view text);
// Code page 437 text as UTF-8 for the host.
std::string Cp437ToHostText(std::string_view text);

}  // namespace platform
