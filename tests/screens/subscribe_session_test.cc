// The whole subscribe picker on the scripted console over a BBS: the
// picker, its summary with the names the sysop gives, the questions on the
// way out, and the subscription the Y makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conferences/conference_fixture.h"
#include "platform/console.h"
#include "screens/screens.h"
#include "testkit/testkit.h"

namespace screens {
namespace {

using platform::key::Down;
using platform::key::Up;

class SubscribeSessionTest : public testing::Test,
                             public conferences::ConferenceFixture {
 protected:
  SubscribeSessionTest()
      : ConferenceFixture(bbsdata::Subboards{{"LOCAL", "Local talk"}}) {
    dir_.Write("backbone.na",
               "; the backbone\r\nFIDO.CHAT chat about anything\r\n"
               "FIDO.NEWS News of the net\r\nFIDO.LOCAL Taken by name\r\n");
  }
  int Pick() {
    conferences::BbsModules m = modules();
    return PickEchoesToSubscribe(env_, m, {}, screenLines);
  }
  bool Said(std::string_view text) {
    const std::vector<std::string>& lines = dir_.keys().transcript();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    });
  }
};

// Guards: a picker that leaves its marks behind without asking, that takes
// a key other than Y or N for the answer, or that subscribes to anything
// when left.
TEST_F(SubscribeSessionTest, LeavingWithMarksAsksFirstAndChangesNothing) {
  const auto before = TosserFiles();
  // Mark FIDO.CHAT; ESC asks, x and N are no leave; to the summary, N
  // back to the picker with the mark kept; ESC and Y leave.
  dir_.keys().Type(" \x1bxn\rn\x1by");
  EXPECT_EQ(0, Pick());
  EXPECT_TRUE(dir_.keys().empty());
  EXPECT_TRUE(Said(" Leave without subscribing to the 1 marked echo? Y/N"));
  EXPECT_TRUE(Said(" S U B S C R I B E   S U M M A R Y"));
  EXPECT_EQ(before, TosserFiles());
  EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
  EXPECT_TRUE(processes().calls.empty());
  // Left, the screen is clear.
  EXPECT_EQ(std::string(80, ' '), dir_.scripted().TextAt(1, 1, 80));
}

// Guards: a summary that makes a name it refused (against the rule, taken
// by the BBS, or another mark's), loses the name or description the sysop
// gave, or subscribes to echoes other than those marked.
TEST_F(SubscribeSessionTest, TheSummarysNamesAreCheckedAndYMakesThemAll) {
  dir_.Write("pelmox.exe", "");
  dir_.keys().Type("  \r");  // FIDO.CHAT and FIDO.NEWS marked, the summary
  dir_.keys().Type("\ra b\r");    // against the rule: kept as it was
  dir_.keys().Type("\rlocal\r");  // the BBS's
  dir_.keys().ExtendedKey(Down);
  dir_.keys().Type("\rchat\r");  // FIDO.CHAT's name for FIDO.NEWS
  // Its description edited from the list's: "News of the net" less "net".
  dir_.keys().Type("\rnetnews\t" + std::string(3, '\b') + "'s news\r");
  dir_.keys().ExtendedKey(Up);
  dir_.keys().Type("y\r");
  EXPECT_EQ(0, Pick());
  EXPECT_TRUE(dir_.keys().empty());
  for (std::string_view line : conferences::ConferenceNameRule) {
    EXPECT_TRUE(Said(line)) << line;
  }
  EXPECT_TRUE(Said("LOCAL already Exists cannot create"));
  EXPECT_TRUE(Said("CHAT is the name of another echo here."));
  EXPECT_EQ("CHAT FIDO.CHAT\r\nNETNEWS FIDO.NEWS\r\n", dir_.Read("tags.dat"));
  EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL", "NETNEWS"}), Tree());
  EXPECT_EQ("\x13News of the 's news",
            dir_.Read("MSGS/NETNEWS.HDR").substr(12 + 6, 20));
  // The list's description as the add takes it: its first letter upper.
  EXPECT_EQ("\x13" "Chat about anything",
            dir_.Read("MSGS/CHAT.HDR").substr(12 + 6, 20));
  ASSERT_EQ(1u, processes().calls.size());
  EXPECT_EQ((std::vector<std::string>{"--requests", "FIDO.CHAT", "FIDO.NEWS"}),
            conferences::RequestArguments(processes().calls[0]));
}

// Guards: a picker opened without an echo to offer that shows an empty
// list instead of saying why, or ends with the exit code of a success.
TEST_F(SubscribeSessionTest, WithoutAnEchoOfferedItSaysSoAndEndsWithOne) {
  dir_.Write("backbone.na", "; nothing but a remark\r\n");
  dir_.keys().Type("\r");
  EXPECT_EQ(1, Pick());
  EXPECT_TRUE(dir_.keys().empty());
  EXPECT_EQ("No *.na echo list offers an echo here.",
            dir_.scripted().TextAt(1, 1, 38));
  EXPECT_EQ("Press Enter to continue", dir_.scripted().TextAt(1, 2, 23));
}

}  // namespace
}  // namespace screens
