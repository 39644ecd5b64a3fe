/*
 * Checks the 80 by 25 text screen and the conversions between code page 437, Unicode and ASCII.
 * Columns and rows count from 1, and text is drawn at the cursor, which moves along, wraps after
 * column 80 and scrolls the screen at row 25. PutText draws an escape byte as a character, while
 * PutProgramOutput takes it as the start of a sequence to drop and remembers an unfinished one for
 * its next call.
 */
#include <gtest/gtest.h>

#include "platform/platform_internal.h"
#include "platform/screen.h"

namespace platform {
namespace {

TEST(ScreenBuffer, ClearFillsWithTheCurrentAttributeAndHomesTheCursor) {
  ScreenBuffer screen;
  screen.MoveCursor(10, 10);
  screen.SetAttribute(MakeAttribute(1, 14));
  screen.Clear();
  EXPECT_EQ(1, screen.column());
  EXPECT_EQ(1, screen.row());
  EXPECT_EQ((Cell{' ', MakeAttribute(1, 14)}), screen.At(80, 25));
}

TEST(ScreenBuffer, MovesOutsideTheScreenAreIgnored) {
  ScreenBuffer screen;
  screen.MoveCursor(5, 6);
  // One bad coordinate voids the whole move, with no clamping: 81,1 leaves the row at 6 as well as
  // the column at 5.
  for (auto [c, r] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-3, -3}}) {
    screen.MoveCursor(c, r);
    EXPECT_EQ(5, screen.column());
    EXPECT_EQ(6, screen.row());
  }
  screen.MoveCursor(80, 25);
  EXPECT_EQ(80, screen.column());
}

TEST(ScreenBuffer, TextWrapsAtColumn80AndScrollsAtTheBottom) {
  ScreenBuffer screen;
  screen.MoveCursor(78, 1);
  screen.PutText("ABCD");
  // A, B and C fill columns 78 to 80 and D lands on row 2, column 1, leaving the cursor in column
  // 2.
  EXPECT_EQ("ABC", screen.TextAt(78, 1, 3));
  EXPECT_EQ("D", screen.TextAt(1, 2, 1));
  EXPECT_EQ(2, screen.column());

  screen.MoveCursor(1, 1);
  screen.PutText("top");
  screen.MoveCursor(1, 25);
  screen.PutText("bottom");
  screen.LineEnd();  // scrolls one row
  EXPECT_EQ("bottom", screen.TextAt(1, 24, 6));
  EXPECT_EQ("      ", screen.TextAt(1, 25, 6));
  EXPECT_EQ("D  ", screen.TextAt(1, 1, 3));  // "top" went off the top
  EXPECT_EQ(25, screen.row());
  EXPECT_EQ(1, screen.column());
}

TEST(ScreenBuffer, FillingTheLastCellScrolls) {
  ScreenBuffer screen;
  screen.MoveCursor(1, 25);
  screen.PutText(std::string(80, 'x'));
  // The wrap comes as soon as column 80 is filled, not when the next character arrives, so the 80
  // characters have already moved up to row 24 and row 25 is free.
  EXPECT_EQ(std::string(80, 'x'), screen.TextAt(1, 24, 80));
  EXPECT_EQ(1, screen.column());
  EXPECT_EQ(25, screen.row());
}

TEST(ScreenBuffer, BackspaceMovesLeftWithoutErasing) {
  ScreenBuffer screen;
  screen.PutText("AB\bC");
  // The backspace puts the cursor back on B, which C then overwrites. In column 1 there is nothing
  // to the left, so the column stays 1.
  EXPECT_EQ("AC", screen.TextAt(1, 1, 2));
  screen.MoveCursor(1, 2);
  screen.PutText("\b");
  EXPECT_EQ(1, screen.column());
}

TEST(ScreenBuffer, ControlBytesOtherThanTheFourAreDrawn) {
  ScreenBuffer screen;
  screen.PutText(std::string("\x01\x1b\xdb", 3));
  EXPECT_EQ(std::string("\x01\x1b\xdb", 3), screen.TextAt(1, 1, 3));
}

TEST(ScreenBuffer, ProgramOutputDropsEscapeSequencesAndExpandsTabs) {
  ScreenBuffer screen;
  // Tab stops are eight columns apart: after "red" in columns 1 to 3 the tab leads to column 9,
  // giving five blanks. The title sequence runs up to its 07h byte, so "!" comes right after
  // "line2".
  screen.PutProgramOutput(
      "\x1b[1;31mred\x1b[0m\tnext\r\nline2\x1b]0;title\x07!");
  EXPECT_EQ("red     next", screen.TextAt(1, 1, 12));
  EXPECT_EQ("line2!", screen.TextAt(1, 2, 6));
  // A sequence split across two chunks is still dropped.
  screen.PutProgramOutput("\x1b[");
  // The sequence is dropped, not obeyed: 2J would clear a terminal, but here "line2!" stays and
  // "ok" follows it.
  screen.PutProgramOutput("2Jok");
  EXPECT_EQ("line2!ok", screen.TextAt(1, 2, 8));
}

TEST(Cp437, RoundTripsThroughUnicode) {
  EXPECT_EQ(U'\u2500', Cp437ToUnicode(196));
  EXPECT_EQ(U'\u250C', Cp437ToUnicode(218));
  EXPECT_EQ(U'\u00E9', Cp437ToUnicode(130));
  EXPECT_EQ(U'\u263A', Cp437ToUnicode(1));
  // The way back is checked from 32 up; for the lower bytes, which also have glyphs, one sample
  // above covers the way to Unicode.
  for (int b = 32; b < 256; ++b) {
    const auto back =
        UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(b, *back);
  }
  EXPECT_EQ("caf\x82 \xc4", HostTextToCp437("caf\u00e9 \u2500"));
  EXPECT_EQ("caf\u00e9 \u2500", Cp437ToHostText("caf\x82 \xc4"));
  // Not UTF-8: kept as it is.
  EXPECT_EQ("\xff\x82", HostTextToCp437("\xff\x82"));
  // Valid UTF-8 whose character has no place in the code page becomes a question mark, unlike the
  // invalid bytes above.
  EXPECT_EQ("?", HostTextToCp437("\u4e2d"));
}

TEST(Cp437, EveryByteHasAPrintableAsciiStandIn) {
  for (int b = 0; b < 256; ++b) {
    const char ascii = Cp437ToAscii(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(b, ascii);
    }
  }
  const std::pair<int, char> cases[] = {
      {0x00, ' '}, {0x01, 'o'}, {0x10, '>'}, {0x18, '^'}, {0x7F, '^'},
      {0x80, 'C'}, {0x82, 'e'}, {0x9A, 'U'}, {0xA4, 'n'}, {0xB0, '#'},
      {0xB3, '|'}, {0xC4, '-'}, {0xCD, '='}, {0xDA, '+'}, {0xDB, '#'},
      {0xE1, 'B'}, {0xF1, '+'}, {0xFD, '2'}, {0xFF, ' '}};
  for (const auto& [byte, ascii] : cases) {
    EXPECT_EQ(ascii, Cp437ToAscii(static_cast<std::uint8_t>(byte))) << byte;
  }
}

TEST(Cp437, BoxAndLineCharactersTakeTheShapeOfTheirSingleLineTwin) {
  // Each string starts with the single-line glyph; the double and mixed ones after it must give
  // the same shape.
  const std::pair<LineShape, std::u32string> shapes[] = {
      {LineShape::Horizontal, U"\u2500\u2550"},
      {LineShape::Vertical, U"\u2502\u2551"},
      {LineShape::UpperLeft, U"\u250C\u2554\u2552\u2553"},
      {LineShape::UpperRight, U"\u2510\u2557\u2555\u2556"},
      {LineShape::LowerLeft, U"\u2514\u255A\u2558\u2559"},
      {LineShape::LowerRight, U"\u2518\u255D\u255B\u255C"},
      {LineShape::LeftTee, U"\u251C\u2560\u255E\u255F"},
      {LineShape::RightTee, U"\u2524\u2563\u2561\u2562"},
      {LineShape::TopTee, U"\u252C\u2566\u2564\u2565"},
      {LineShape::BottomTee, U"\u2534\u2569\u2567\u2568"},
      {LineShape::Cross, U"\u253C\u256C\u256A\u256B"},
  };
  int lines = 0;
  for (const auto& [shape, glyphs] : shapes) {
    for (char32_t glyph : glyphs) {
      const auto byte = UnicodeToCp437(glyph);
      ASSERT_TRUE(byte.has_value()) << static_cast<int>(glyph);
      EXPECT_EQ(shape, Cp437LineShape(*byte)) << static_cast<int>(*byte);
      ++lines;
    }
  }
  int shaped = 0;
  for (int b = 0; b < 256; ++b) {
    if (Cp437LineShape(static_cast<std::uint8_t>(b)) != LineShape::None) {
      ++shaped;
    }
  }
  // The table holds 2 + 2 + 9 * 4 = 40 glyphs. An equal count over the 256 bytes shows that no
  // byte outside the table was given a shape.
  EXPECT_EQ(lines, shaped);  // shades, blocks and the rest have no shape
}

}  // namespace
}  // namespace platform
