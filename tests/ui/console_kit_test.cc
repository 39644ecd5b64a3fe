/*
 * Runs the console helpers against a scripted terminal: each test queues keys, calls the helper,
 * then checks the returned value, the screen cells, the colours or the cursor. Keys must be queued
 * before the call that reads them. Within one test the fixture's key queue, screen and cursor
 * carry over from call to call, while each test gets a fixture of its own. Checks that need an
 * untouched screen part-way through build another ScriptedDir.
 */
#include <gtest/gtest.h>

#include "testkit/testkit.h"
#include "ui/ui.h"

namespace ui {
namespace {

using platform::MakeAttribute;

class ConsoleKitTest : public testing::Test {
 protected:
  testkit::ScriptedDir dir_;
  // These references point into dir_, so dir_ has to stay declared above them: members are
  // initialised in declaration order.
  platform::ScriptedTerminal& keys_ = dir_.keys();
  platform::Console& console_ = dir_.console();
  std::string TextAt(int column, int row, int length) {
    return dir_.scripted().TextAt(column, row, length);
  }
};

TEST_F(ConsoleKitTest, SetColoursKeepsThreeBackgroundBitsAndBlinksAbove15) {
  struct Case {
    int background, foreground;
    std::uint8_t attr;
  };
  // Background 9 (binary 1001) keeps its low three bits and becomes 1. Foreground 20 is 16 + 4, so
  // it gives colour 4 with blink, and 31 gives 15 with blink.
  const Case cases[] = {
      {1, 15, MakeAttribute(1, 15)},
      {9, 3, MakeAttribute(1, 3)},
      {0, 20, MakeAttribute(0, 4, true)},
      {4, 31, MakeAttribute(4, 15, true)},
  };
  for (const Case& c : cases) {
    SetColours(console_, c.background, c.foreground);
    EXPECT_EQ(c.attr, console_.Attribute())
        << c.background << "," << c.foreground;
  }
  // The last case leaves a blinking attribute on background 4, so the reset has to clear blink and
  // background as well as the colour.
  RestoreNormalColours(console_);
  EXPECT_EQ(MakeAttribute(0, 7), console_.Attribute());
}

TEST_F(ConsoleKitTest, InputFieldStopsAtMaximumLength) {
  keys_.Type("ABCDEFGHIJ\r");
  std::string text = "old";
  InputField(console_, text, 8);
  EXPECT_EQ("ABCDEFGH", text);
  EXPECT_EQ("ABCDEFGH  ", TextAt(1, 1, 10));
}

TEST_F(ConsoleKitTest, InputFieldEditsAndStops) {
  struct Case {
    std::function<void(platform::ScriptedTerminal&)> type;
    std::string text;
    std::string screen;
  };
  const Case cases[] = {
      {[](auto& k) { k.Type("AB\bC\r"); }, "AC", "AC  "},
      {[](auto& k) { k.Type("\b\bX\r"); }, "X", "X   "},  // empty: no erase
      {[](auto& k) { k.Type("XY\x1b"); }, "XY", "XY  "},  // ESC keeps it
      {[](auto& k) { k.Type("\x1b"); }, "", "    "},
      {[](auto& k) {
         k.Type("A");
         k.ExtendedKey(72);  // Up
         k.ExtendedKey(59);  // F1
         k.ExtendedKey(13);  // a scan code that looks like Enter
         k.Type("B\r");
       },
       "AB", "AB  "},
  };
  for (const Case& c : cases) {
    // A new terminal for each case puts the cursor back at column 1, row 1, where the screen check
    // reads.
    testkit::ScriptedDir dir;
    c.type(dir.keys());
    std::string text;
    InputField(dir.console(), text, 20);
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.screen, dir.scripted().TextAt(1, 1, 4));
    EXPECT_TRUE(dir.keys().empty());
  }
}

TEST_F(ConsoleKitTest, InputFieldEchoesInTheCurrentColours) {
  SetColours(console_, 1, 15);
  keys_.Type("Q\r");
  std::string text;
  InputField(console_, text, 8);
  EXPECT_EQ(MakeAttribute(1, 15), dir_.scripted().screen().At(1, 1).attr);
}

TEST_F(ConsoleKitTest, ReadMenuKeyClassifiesAndIgnoresTheRest) {
  keys_.Type("x ");
  keys_.ExtendedKey(59);  // F1: ignored
  keys_.ExtendedKey(72);
  keys_.ExtendedKey(80);
  keys_.Type("\r\x1b");
  // This first call has to pass over x, the space and F1 before it returns Up.
  EXPECT_EQ(MenuKey::Up, ReadMenuKey(console_));
  EXPECT_EQ(MenuKey::Down, ReadMenuKey(console_));
  EXPECT_EQ(MenuKey::Select, ReadMenuKey(console_));
  EXPECT_EQ(MenuKey::Cancel, ReadMenuKey(console_));
}

TEST_F(ConsoleKitTest, HighlightMenuWrapsBothWays) {
  HighlightMenu menu;
  for (int i = 1; i <= 9; ++i)
    menu.labels.push_back("item " + std::to_string(i));
  menu.column = 25;
  menu.firstRow = 7;
  keys_.ExtendedKey(72);  // Up on item 1 goes to item 9
  keys_.Type("\r");
  int current = 0;
  EXPECT_EQ(MenuKey::Select, menu.Run(console_, current));
  EXPECT_EQ(9, current);
  const auto& screen = dir_.scripted().screen();
  EXPECT_EQ(MakeAttribute(1, 15), screen.At(25, 15).attr);
  EXPECT_EQ(MakeAttribute(0, 3), screen.At(25, 7).attr);
  EXPECT_EQ(25, screen.column());
  EXPECT_EQ(15, screen.row());

  // Run starts at item 1 again although current is still 9: Up goes to 9, Down to 1, Down to 2.
  // Cancel also stores the position reached.
  keys_.ExtendedKey(72);
  keys_.ExtendedKey(80);  // Down on item 9 goes to item 1
  keys_.ExtendedKey(80);
  keys_.Type("\x1b");
  EXPECT_EQ(MenuKey::Cancel, menu.Run(console_, current));
  EXPECT_EQ(2, current);
  // Item 2 lies on row 7 + 2 - 1 = 8. Checking all nine rows proves that the earlier highlight on
  // row 15 is gone.
  for (int row = 7; row <= 15; ++row) {
    EXPECT_EQ(row == 8 ? MakeAttribute(1, 15) : MakeAttribute(0, 3),
              screen.At(25, row).attr)
        << row;
  }
}

TEST_F(ConsoleKitTest, AskYesNoWaitsForYOrNInEitherCase) {
  keys_.Type("xq\r y");
  EXPECT_TRUE(AskYesNo(console_));
  keys_.ExtendedKey('Y');  // Shift-F6 has the code of Y as its scan code
  keys_.Type("n");
  EXPECT_FALSE(AskYesNo(console_));
  EXPECT_EQ("  ", TextAt(1, 1, 2));  // nothing echoed
}

TEST_F(ConsoleKitTest, WaitForEnterEchoesALineAndEndsIt) {
  keys_.Type("ok\r");
  WaitForEnter(console_);
  EXPECT_EQ("ok", TextAt(1, 1, 2));
  EXPECT_EQ(2, dir_.scripted().screen().row());
}

TEST_F(ConsoleKitTest, MaskedLineInputShowsAsterisks) {
  // The backspace removes w, leaving p, s, s and three asterisks.
  keys_.Type("pw\bss\r");
  EXPECT_EQ("pss", console_.ReadTextLine(true));
  EXPECT_EQ("*** ", TextAt(1, 1, 4));
}

TEST_F(ConsoleKitTest, PromptBoxWritesLinesFromColumnOne) {
  // Only the first line starts at the cursor's column. Each line ends with a line break, so two
  // lines from row 3 leave the cursor on row 5.
  console_.MoveCursor(10, 3);
  PromptBox(console_, {"one", "two"});
  EXPECT_EQ("one", TextAt(10, 3, 3));
  EXPECT_EQ("two", TextAt(1, 4, 3));
  EXPECT_EQ(5, dir_.scripted().screen().row());
}

TEST_F(ConsoleKitTest, PauseWaitsOnTheClock) {
  console_.Pause(800);
  EXPECT_EQ(800, dir_.scripted().clock().slept());
}

TEST_F(ConsoleKitTest, CtrlBreakEndsAtTheNextConsoleOperationWith255) {
  console_.MoveCursor(1, 5);
  keys_.Break();
  keys_.Type("abc");
  testkit::ExpectProgramExit(255, [&] { console_.PutText("x"); });
  EXPECT_EQ("^C", TextAt(1, 5, 2));
  EXPECT_EQ(6, dir_.scripted().screen().row());
  EXPECT_TRUE(keys_.empty());  // the waiting keys were dropped

  testkit::ScriptedDir other;
  other.keys().Type("a");
  other.keys().Break();
  std::string text;
  // An echoed letter would make the row read "a^C".
  testkit::ExpectProgramExit(255,
                             [&] { InputField(other.console(), text, 8); });
  // The break is seen before the typed letter is echoed.
  EXPECT_EQ("^C ", other.scripted().TextAt(1, 1, 3));
}

}  // namespace
}  // namespace ui
