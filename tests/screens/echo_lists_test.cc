// The echo list viewer on the scripted console: the picker over the *.na
// files and the pager through the one chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/console.h"
#include "screens/screens.h"
#include "testkit/testkit.h"

namespace screens {
namespace {

using platform::key::Down;
using platform::key::Up;

std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Guards: a picker whose bar leaves the list (more lists than its ten rows,
// or a wrap past either end), that takes a stray key for a choice, or that
// sets a selection when left by ESC.
TEST(EchoListPicker, TheBarWrapsAndScrollsAndOnlyEnterChooses) {
  testkit::ScriptedDir dir;
  std::vector<std::string> lists;
  for (int i = 0; i < 12; ++i) {
    lists.push_back("list" + std::to_string(10 + i) + ".na");
    dir.Write(lists.back(), "ECHO Description\r\n");
  }
  dir.Write("notes.txt", "");
  // ESC leaves the selection as it was.
  std::string selection = "kept";
  dir.keys().ExtendedKey(Down);
  dir.keys().Type("\x1b");
  PickEchoListFile(dir.env(), selection);
  EXPECT_EQ("kept", selection);
  EXPECT_EQ("Z Y L O C O N  E C H O T A G  V I E W E R",
            dir.scripted().TextAt(19, 3, 41));
  EXPECT_EQ("Highlight file to view then hit enter",
            dir.scripted().TextAt(20, 5, 37));

  // The rows as the picker first draws them: ten of the twelve, the first
  // under the bar.
  std::vector<std::string> rows;
  for (int row = 8; row < 18; ++row) {
    rows.push_back(Trimmed(dir.scripted().TextAt(30, row, 20)));
  }
  EXPECT_EQ(10u, rows.size());
  EXPECT_EQ("", Trimmed(dir.scripted().TextAt(30, 18, 20)));
  EXPECT_EQ(rows.end(), std::find(rows.begin(), rows.end(), "notes.txt"));

  // Up from the first wraps to the last, which scrolls into the bottom
  // row; Enter takes it. Other keys are not choices.
  dir.keys().Type("xq ");
  dir.keys().ExtendedKey(Up);
  dir.keys().Type("\r");
  selection.clear();
  PickEchoListFile(dir.env(), selection);
  EXPECT_TRUE(dir.keys().empty());
  EXPECT_NE("", selection);
  EXPECT_EQ(selection, Trimmed(dir.scripted().TextAt(30, 17, 20)));
  EXPECT_EQ(rows.end(), std::find(rows.begin(), rows.end(), selection));
  const auto bar = dir.scripted().screen().At(30, 17).attr;
  EXPECT_NE(bar, dir.scripted().screen().At(30, 16).attr);

  // Down from the last wraps to the first, back at the top.
  const std::string last = selection;
  dir.keys().ExtendedKey(Up);
  dir.keys().ExtendedKey(Down);
  dir.keys().Type("\r");
  PickEchoListFile(dir.env(), selection);
  EXPECT_EQ(rows[0], selection);
  EXPECT_EQ(rows[0], Trimmed(dir.scripted().TextAt(30, 8, 20)));
  EXPECT_EQ(bar, dir.scripted().screen().At(30, 8).attr);
  EXPECT_NE(last, selection);
}

// Guards: a picker over no lists that shows nothing to choose from.
TEST(EchoListPicker, WithoutListsItSaysSo) {
  testkit::ScriptedDir dir;
  std::string selection = "kept";
  dir.keys().Type("\x1b");
  PickEchoListFile(dir.env(), selection);
  EXPECT_EQ("No Files Available", dir.scripted().TextAt(30, 8, 18));
  EXPECT_EQ("kept", selection);
}

// Guards: a pager that loses a line at a page's end, that goes on after Q
// or ESC, or that finds no list where backbone.na stands in for the one
// asked for.
TEST(EchoListPager, PagesOfTheListEndAtQOrEscAndAtTheEndWaitForEnter) {
  std::string text;
  for (int i = 1; i <= 45; ++i) text += "ECHO" + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string asked;  // the list asked for; backbone.na is always there
    std::string keys;
    std::string lastRow;  // the last line of the list shown, and its row
    int row;
  };
  const Case cases[] = {
      // Header, blank line and 19 lines; then pages of the header, a blank
      // and 19 more; Enter at the end.
      {"to the end", "fidonet.na", "cc\r", "ECHO45", 9},
      {"Q at the first page", "fidonet.na", "q", "ECHO20", 3},
      {"ESC at the second page", "fidonet.na", "c\x1b", "ECHO39", 3},
      {"backbone.na for a list not there", "missing.na", "cc\r", "BONE45",
       9},
      {"backbone.na for none chosen", "", "q", "BONE20", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::ScriptedDir dir;
    dir.Write("fidonet.na", text);
    std::string bone = text;
    for (std::size_t at = 0; (at = bone.find("ECHO", at)) != std::string::npos;)
      bone.replace(at, 4, "BONE");
    dir.Write("backbone.na", bone);
    dir.keys().Type(c.keys);
    ShowEchoList(dir.env(), c.asked);
    EXPECT_TRUE(dir.keys().empty());
    EXPECT_EQ(c.lastRow, Trimmed(dir.scripted().TextAt(1, c.row, 20)));
    EXPECT_EQ("", Trimmed(dir.scripted().TextAt(1, c.row + 1, 20)));
  }
}

// Guards: a pager that shows nothing, or waits for nothing, when neither
// the list asked for nor backbone.na is there.
TEST(EchoListPager, WithoutAnyListItExplainsWhichFilesItReads) {
  testkit::ScriptedDir dir;
  dir.keys().Type("c");
  ShowEchoList(dir.env(), "fidonet.na");
  EXPECT_TRUE(dir.keys().empty());
  EXPECT_EQ("You must have Fidonet.na or Backbone.na ",
            dir.scripted().TextAt(1, 1, 40));
  EXPECT_EQ("to Backbone.na and this program will use either one.",
            dir.scripted().TextAt(1, 5, 52));
  EXPECT_EQ("Continue/Quit", dir.scripted().TextAt(1, 7, 13));
}

}  // namespace
}  // namespace screens
