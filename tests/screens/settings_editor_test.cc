#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/text_file.h"
#include "screens/screens.h"
#include "settings/settings.h"
#include "testkit/testkit.h"

namespace screens {
namespace {

using platform::key::Down;
using platform::key::Up;
using testkit::CrLfLines;

constexpr int RefusalPause = 2000;

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class SettingsEditorTest : public testing::Test {
 protected:
  // Enter on an item (from 1, the bar on item 1), then the answers typed.
  void EditItem(int item, std::initializer_list<const char*> answers) {
    for (int i = 1; i < item; ++i) dir_.keys().ExtendedKey(Down);
    dir_.keys().Type("\r");
    for (const char* answer : answers)
      dir_.keys().Type(std::string(answer) + "\r");
  }
  // Up to Quit, Enter, and Y to the save question.
  void QuitAndSave() {
    dir_.keys().ExtendedKey(Up);
    dir_.keys().Type("\ry");
  }
  // A reason shown on `row` at a pause, the rest of the row blank.
  void ExpectReasonAt(std::size_t shot, int row, std::string_view reason) {
    ASSERT_LT(shot, shots_.shots().size());
    EXPECT_EQ(std::string(reason) + std::string(80 - reason.size(), ' '),
              shots_.shots()[shot][static_cast<std::size_t>(row - 1)]);
  }

  testkit::ScriptedDir dir_;
  testkit::PauseSnapshots shots_{dir_, RefusalPause};
};

TEST_F(SettingsEditorTest, MainSettingsGetBackslashesAndRefuseWhatCantBeRead) {
  // The folders typed are there: none is warned of.
  dir_.scripted().environment().Set("ZYLOCON_DRIVES",
                                    "C=" + dir_.path() + "/c");
  for (const char* folder : {"c/bbs/sigs", "c/echo", "c/fd", "c/toss"}) {
    dir_.MakeDirectory(folder);
  }
  dir_.Write(
      "zylocon.cfg",
      CrLf({"C:\\SLBBS\\SIGS", "N_BOTH", "C:\\ECHOMAIL\\", "C:\\FD\\",
            "C:\\ECHOMAIL\\", "CD\\ECHOMAIL\\", "SLMAIL EXPORT", "C:\\SLBBS",
            "IF EXIST 1.MSG SLMAIL IMPORT", "IF EXIST 1.MSG DEL *.MSG", "1",
            "2320", "5", "1:2320/100"}));
  EditItem(1, {"c:\\bbs\\sigs"});  // lines 1 and 8 stay as typed
  EditItem(3, {"c:\\echo"});
  EditItem(4, {"c:/fd/"});  // a trailing / counts as the backslash
  EditItem(5, {"c:\\toss"});
  EditItem(6, {"cd\\echo"});
  EditItem(8, {"c:\\bbs"});
  EditItem(11, {"abc", "32768", "3"});
  EditItem(13, {"", "-", "7"});  // Enter alone is asked again, unexplained
  EditItem(14, {"1:2320/100.5", "2:250/1"});
  QuitAndSave();
  EditMainSettings(shots_.env());

  const std::vector<std::string> lines = CrLfLines(dir_.Read("zylocon.cfg"));
  ASSERT_EQ(42u, lines.size());
  EXPECT_EQ((std::vector<std::string>{
                "C:\\BBS\\SIGS", "N_BOTH", "C:\\ECHO\\", "C:/FD/", "C:\\TOSS\\",
                "CD\\ECHO\\", "SLMAIL EXPORT", "C:\\BBS",
                "IF EXIST 1.MSG SLMAIL IMPORT", "IF EXIST 1.MSG DEL *.MSG", "3",
                "2320", "7", "2:250/1"}),
            std::vector<std::string>(lines.begin(), lines.begin() + 14));
  // The numbers' box is on row 2, the uplink's on row 3; each reason on the
  // line under the answer.
  ASSERT_EQ(4u, shots_.shots().size());
  ExpectReasonAt(0, 3, platform::NumberRefusal);
  ExpectReasonAt(1, 3, platform::NumberRefusal);
  ExpectReasonAt(2, 3, platform::NumberRefusal);
  ExpectReasonAt(3, 4, settings::UplinkRefusal);
  EXPECT_EQ("abc", shots_.shots()[0][1].substr(1, 3));
  EXPECT_EQ("Enter your Fidonet Zone number Do not include the ':'",
            shots_.shots()[0][0].substr(0, 53));
}

// Found in use: any posting answer was stored, a home folder that was not
// there was taken without a word, and a new home folder or CD prefix left
// the sysop believing that the conferences had moved with it.
TEST_F(SettingsEditorTest, PostingIsAskedAgainAndFoldersAreWarnedOf) {
  const std::vector<std::string> settings = {"C:\\SLBBS\\SIGS",
                                             "N_BOTH",
                                             "C:\\ECHOMAIL\\",
                                             "C:\\FD\\",
                                             "C:\\ECHOMAIL\\",
                                             "CD\\ECHOMAIL\\",
                                             "SLMAIL EXPORT",
                                             "C:\\SLBBS",
                                             "IF EXIST 1.MSG SLMAIL IMPORT",
                                             "IF EXIST 1.MSG DEL *.MSG",
                                             "1",
                                             "2320",
                                             "5",
                                             "1:2320/100"};
  const std::string moved =
      "Existing conferences keep their old folders: \"zylocon audit\" names "
      "them.";
  dir_.scripted().environment().Set("ZYLOCON_DRIVES",
                                    "C=" + dir_.path() + "/c");
  dir_.MakeDirectory("c/slbbs/sigs");
  struct Case {
    const char* what;
    int item;
    std::vector<const char*> answers;
    std::string stored;
    bool movedSaid;
  };
  const Case cases[] = {
      {"posting", 2, {"sometimes", "n_both", "Real"}, "N_REAL", false},
      {"the home folder", 3, {"c:\\fresh"}, "C:\\FRESH\\", true},
      {"the CD prefix", 6, {"cd\\fresh"}, "CD\\FRESH\\", true},
      {"the conference folder, there",
       1,
       {"c:\\slbbs\\sigs"},
       "C:\\SLBBS\\SIGS",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("zylocon.cfg", CrLf(settings));
    const std::size_t before = shots_.shots().size();
    EditItem(c.item, {});
    for (const char* answer : c.answers) {
      dir_.keys().Type(std::string(answer) + "\r");
    }
    QuitAndSave();
    EditMainSettings(shots_.env());
    const std::vector<std::string> lines = CrLfLines(dir_.Read("zylocon.cfg"));
    ASSERT_EQ(42u, lines.size());
    EXPECT_EQ(c.stored, lines[static_cast<std::size_t>(c.item - 1)]);
    EXPECT_EQ(c.movedSaid ? moved : std::string(),
              shots_.console().screen().TextAt(5, 24, 74).substr(
                  0, c.movedSaid ? moved.size() : 0));
    const auto& shots = shots_.shots();
    if (c.item == 2) {
      ASSERT_EQ(before + 2, shots.size());
      ExpectReasonAt(before, 3, settings::PostingModeRefusal);
      ExpectReasonAt(before + 1, 3, settings::PostingModeRefusal);
    } else if (c.item == 3) {
      ASSERT_EQ(before + 1, shots.size());
      const std::string warning =
          "There is no folder C:\\FRESH\\ yet: make it before the first add.";
      EXPECT_EQ("c:\\fresh", shots[before][3].substr(1, 8));
      EXPECT_EQ(warning, shots[before][4].substr(0, warning.size()));
    } else {
      EXPECT_EQ(before, shots.size());
    }
  }
}

TEST_F(SettingsEditorTest, NetmailNumbersMustBeWhatPelmoxReads) {
  dir_.Write("pelmox", "");
  dir_.Write("pelmox.cfg", CrLf({"Sysop", "C:\\FD\\NETMAIL", "AreaFix", "pw",
                                 "1", "2320", "100", "1", "2320", "5"}));
  EditItem(5, {"x", "1.5", "2"});
  EditItem(2, {"c:\\fd\\netmail"});  // no backslash added here
  EditItem(10, {"99999", "7 remark"});
  QuitAndSave();
  EditNetmailSettings(shots_.env());

  const std::vector<std::string> lines = CrLfLines(dir_.Read("pelmox.cfg"));
  ASSERT_EQ(23u, lines.size());
  EXPECT_EQ(
      (std::vector<std::string>{"Sysop", "C:\\FD\\NETMAIL", "AreaFix", "pw",
                                "2", "2320", "100", "1", "2320", "7 REMARK"}),
      std::vector<std::string>(lines.begin(), lines.begin() + 10));
  // A netmail directory that does not exist is stored as typed, and told
  // under the answer.
  ASSERT_EQ(4u, shots_.shots().size());
  for (std::size_t shot : {0, 1, 3}) {
    ExpectReasonAt(shot, 3, platform::NumberRefusal);
  }
  ExpectReasonAt(2, 3,
                 "C:\\FD\\NETMAIL does not exist: no AreaFix message is made "
                 "until it does.");
}

// Guards: an editor that writes its file when the sysop leaves by ESC or
// answers N to the save question, that takes a key other than Y or N for
// the answer, or that shows the password it keeps.
TEST_F(SettingsEditorTest, EscOrNLeavesTheFileAsItWasAndYAloneSaves) {
  dir_.Write("pelmox", "");
  const std::string old = CrLf({"Sysop", "C:\\FD\\NETMAIL", "AreaFix",
                                "secret", "1", "2320", "100", "1", "2320",
                                "5"});
  dir_.Write("pelmox.cfg", old);
  // An edit, then ESC at the menu: no question is asked.
  EditItem(1, {"Someone Else"});
  dir_.keys().Type("\x1b");
  EditNetmailSettings(shots_.env());
  EXPECT_TRUE(dir_.keys().empty());
  EXPECT_EQ(old, dir_.Read("pelmox.cfg"));
  // The password's row shows a star for each of its letters.
  EXPECT_EQ("your areafix password ................... ******",
            shots_.console().screen().TextAt(10, 10, 48));

  // An edit, Quit, and N after keys that are no answer.
  EditItem(1, {"Someone Else"});
  dir_.keys().ExtendedKey(platform::key::Up);
  dir_.keys().Type("\rx7n");
  EditNetmailSettings(shots_.env());
  EXPECT_TRUE(dir_.keys().empty());
  EXPECT_EQ(old, dir_.Read("pelmox.cfg"));
  EXPECT_EQ(" Do you want to save the new information ? Y/N ",
            shots_.console().screen().TextAt(10, 23, 47));

  // The same with Y saves it.
  EditItem(1, {"Someone Else"});
  dir_.keys().ExtendedKey(platform::key::Up);
  dir_.keys().Type("\rx7y");
  EditNetmailSettings(shots_.env());
  EXPECT_EQ("Someone Else", CrLfLines(dir_.Read("pelmox.cfg")).at(0));
}

// Guards: PELMOX's editor opened while PELMOX or its settings are not
// there, which would make a pelmox.cfg for a program that is gone.
TEST_F(SettingsEditorTest, WithoutPelmoxItsEditorOnlySaysWhy) {
  for (const char* present : {"", "pelmox", "pelmox.cfg"}) {
    SCOPED_TRACE(present);
    testkit::ScriptedDir dir;
    if (*present != 0) dir.Write(present, "Sysop\r\n");
    dir.keys().Type("k");
    EditNetmailSettings(dir.env());
    EXPECT_TRUE(dir.keys().empty());
    EXPECT_EQ("This function has been disabled since Pelmox.exe",
              dir.scripted().TextAt(12, 10, 48));
    EXPECT_EQ("Press any key to Continue", dir.scripted().TextAt(12, 14, 25));
    EXPECT_EQ(std::string(present) == "pelmox.cfg", dir.Exists("pelmox.cfg"));
  }
}

}  // namespace
}  // namespace screens
