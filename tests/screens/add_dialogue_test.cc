// The Add dialogue on the scripted console: its boxes, refusals, summary
// and question, beside the add's own tests in conferences/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "conferences/conference_fixture.h"
#include "screens/screens.h"
#include "testkit/testkit.h"

namespace screens {
namespace {

class AddDialogueTest : public testing::Test,
                        public conferences::ConferenceFixture {
 protected:
  AddDialogueTest()
      : conferences::ConferenceFixture(
            bbsdata::Subboards{{"LOCAL", "Local talk"}}) {
    dir_.Write("pelmox.exe", "");
  }
  DialogueEnd Add() {
    conferences::BbsModules m = modules();
    return AddConference(env_, m);
  }
  // Whether a line the console wrote ends with `said`.
  bool Said(std::string_view said) {
    const std::vector<std::string>& lines = dir_.keys().transcript();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.ends_with(said);
    });
  }
};

// Guards: a refusal that is not shown, not held for its pause, or that
// lets the dialogue go on with the answer refused instead of asking again.
TEST_F(AddDialogueTest, EachRefusalIsShownForItsPauseAndTheBoxAsksAgain) {
  const auto before = TosserFiles();
  // A name against the rule, a name the BBS has (in another case), a tag
  // against the rule, then Enter at the tag.
  dir_.keys().Type("a b\rLocal\rchat\rchat\r-fido.chat\r\r");
  EXPECT_EQ(DialogueEnd::Menu, Add());
  EXPECT_TRUE(dir_.keys().empty());
  for (std::string_view line : conferences::ConferenceNameRule)
    EXPECT_TRUE(Said(line));
  EXPECT_TRUE(Said("Standby Checking to see if LOCAL exists"));
  EXPECT_TRUE(Said("LOCAL already Exists cannot create"));
  EXPECT_TRUE(Said("Standby entering discription chat"));
  for (std::string_view line : conferences::EchoTagRule)
    EXPECT_TRUE(Said(line));
  // The name's check, its rule, the existing name's notice; the
  // description's; the tag's rule.
  EXPECT_EQ((std::vector<int>{2000, 1000, 2000, 1000, 500, 2000}),
            dir_.scripted().clock().sleeps());
  EXPECT_EQ(before, TosserFiles());
  EXPECT_TRUE(processes().calls.empty());
}

// Guards: N at the summary that keeps the first answers, or makes
// anything; the question taking a key other than Y or N; the summary
// saying other than what is made.
TEST_F(AddDialogueTest, NAtTheSummaryStartsAgainAndOnlyTheAnswersAfterCount) {
  dir_.keys().Type("chat\rchat room\rfido.chat\rxn");
  dir_.keys().Type("news\rlocal news\rfido.news\r");
  dir_.keys().Type("7 y\r");  // keys not Y or N are not answers
  EXPECT_EQ(DialogueEnd::Menu, Add());
  EXPECT_TRUE(dir_.keys().empty());
  EXPECT_EQ("A D D  C O N F E R E N C E   CTL BREAK TO END",
            dir_.scripted().TextAt(1, 1, 45));
  EXPECT_EQ("A Conference named \" NEWS \" will be made.",
            dir_.scripted().TextAt(1, 3, 41));
  EXPECT_EQ("The echo tag \" FIDO.NEWS \" will be added to the areas.bbs!",
            dir_.scripted().TextAt(1, 4, 58));
  EXPECT_EQ("An areafix message will be made requesting Echotag",
            dir_.scripted().TextAt(1, 7, 50));
  EXPECT_EQ("Y", dir_.scripted().TextAt(39, 10, 1));
  EXPECT_EQ("NEWS FIDO.NEWS\r\n", dir_.Read("tags.dat"));
  EXPECT_EQ((std::vector<std::string>{"LOCAL", "NEWS"}), Tree());
  EXPECT_FALSE(dir_.Exists("ECHO/CHAT"));
  // The description's first letter upper-cased, the rest as typed.
  EXPECT_EQ("\x0ALocal news", dir_.Read("MSGS/NEWS.HDR").substr(12 + 6, 11));
  ASSERT_EQ(1u, processes().calls.size());
  EXPECT_EQ(std::vector<std::string>{"FIDO.NEWS"},
            conferences::RequestArguments(processes().calls[0]));
}

// Guards: an add begun where the export batch file the conference's line
// goes to is missing: the program stops with DOS's run-time error before
// the tag is asked for and before anything is changed.
TEST_F(AddDialogueTest, AMissingExportFileStopsTheDialogueBeforeTheTag) {
  ASSERT_TRUE(std::filesystem::remove(dir_.HostPath("FD/SLEXPORT.BAT")));
  const auto tags = dir_.Read("tags.dat");
  dir_.keys().Type("chat\rchat\rfido.chat\ry\r");
  testkit::ExpectProgramExit(2, [&] { static_cast<void>(Add()); });
  EXPECT_FALSE(dir_.keys().empty());
  EXPECT_EQ(tags, dir_.Read("tags.dat"));
  EXPECT_FALSE(dir_.Exists("ECHO/CHAT"));
  EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
}

// Guards: ESC at an empty box read as anything but the way back to the
// menu, and ESC after an answer losing what was typed.
TEST_F(AddDialogueTest, EscKeepsWhatWasTypedAndAnEmptyBoxLeaves) {
  dir_.keys().Type("\x1b");
  EXPECT_EQ(DialogueEnd::Menu, Add());
  EXPECT_TRUE(dir_.keys().empty());
  dir_.keys().Type("chat\x1b" "chat\x1b" "fido.chat\x1b" "y\r");
  EXPECT_EQ(DialogueEnd::Menu, Add());
  EXPECT_EQ("CHAT FIDO.CHAT\r\n", dir_.Read("tags.dat"));
}

}  // namespace
}  // namespace screens
