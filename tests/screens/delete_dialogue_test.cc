// The Delete dialogue on the scripted console: the name asked for, the
// question, and what is said when nothing may or can be deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "conferences/conference_fixture.h"
#include "screens/screens.h"
#include "testkit/testkit.h"

namespace screens {
namespace {

class DeleteDialogueTest : public testing::Test,
                           public conferences::ConferenceFixture {
 protected:
  DeleteDialogueTest()
      : conferences::ConferenceFixture(
            bbsdata::Subboards{{"LOCAL", "Local talk"}}) {
    dir_.Write("pelmox.exe", "");
    dir_.keys().Type("general\rgeneral chat\rfido.general\ry\r");
    conferences::BbsModules m = modules();
    static_cast<void>(AddConference(env_, m));
    made_ = TosserFiles();
    processes().calls.clear();
  }
  void Delete() {
    conferences::BbsModules m = modules();
    DeleteConference(env_, m);
  }
  std::map<std::string, std::string> made_;
};

// Guards: a delete that asks for a name, or deletes, when the BBS's
// configuration can't be opened.
TEST_F(DeleteDialogueTest, WithoutTheBbsConfigurationNoNameIsAskedFor) {
  ASSERT_TRUE(std::filesystem::remove(dir_.HostPath("CONFIG.SL2")));
  dir_.keys().Type("\r");
  Delete();
  EXPECT_TRUE(dir_.keys().empty());
  EXPECT_EQ("An error has occured", dir_.scripted().TextAt(1, 3, 20));
  EXPECT_EQ("Nothing was deleted. Press Enter to continue",
            dir_.scripted().TextAt(1, 5, 44));
  EXPECT_EQ(made_, TosserFiles());
  EXPECT_TRUE(dir_.Exists("ECHO/GENERAL"));
  EXPECT_TRUE(processes().calls.empty());
}

// Guards: a name typed in lower case or with spaces after it not found,
// the question taking a key other than Y or N, and a delete that says it
// is done before it is.
TEST_F(DeleteDialogueTest, ANameInAnyCaseIsDeletedOnYAlone) {
  dir_.keys().Type("general \rx1y\r");
  Delete();
  EXPECT_TRUE(dir_.keys().empty());
  // The question with its one answer echoed, and the end said only after
  // the delete's own lines.
  const std::vector<std::string>& lines = dir_.keys().transcript();
  const auto question = std::find_if(
      lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Are you sure you want to delete this Conference  "
                         "Y/N   YSubboard GENERAL Deleted") !=
               std::string::npos;
      });
  ASSERT_NE(lines.end(), question);
  const auto done = std::find(question, lines.end(), "All Done .. ");
  ASSERT_NE(lines.end(), done);
  EXPECT_EQ("Press enter to continue", *(done + 1));
  EXPECT_EQ("", dir_.Read("tags.dat"));
  EXPECT_FALSE(dir_.Exists("ECHO/GENERAL"));
  EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
  ASSERT_EQ(1u, processes().calls.size());
  EXPECT_EQ(std::vector<std::string>{"-FIDO.GENERAL"},
            conferences::RequestArguments(processes().calls[0]));
}

// Guards: a name that is no conference's (one that could leave its folder,
// a prefix, none at all) deleting anything, or said the wrong way: an
// invalid subboard after Y, Aborted after N or Enter.
TEST_F(DeleteDialogueTest, WhatIsNoConferenceOrNotConfirmedChangesNothing) {
  struct Case {
    const char* keys;
    int column, row;
    const char* said;
  };
  const Case cases[] = {
      {"..\ry", 1, 19, "Invalid subboard. could not delete."},
      {"..\\msgs\ry", 1, 19, "Invalid subboard. could not delete."},
      {"gener\ry", 1, 19, "Invalid subboard. could not delete."},
      {"general\rn", 48, 17, "Aborted "},
      {"\r", 48, 17, "Aborted "},
      {"\x1b", 48, 17, "Aborted "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    dir_.keys().Type(c.keys);
    Delete();
    EXPECT_TRUE(dir_.keys().empty());
    EXPECT_EQ(c.said, dir_.scripted().TextAt(c.column, c.row,
                                             static_cast<int>(
                                                 std::string(c.said).size())));
    EXPECT_EQ(made_, TosserFiles());
    EXPECT_EQ((std::vector<std::string>{"GENERAL", "LOCAL"}), Tree());
    EXPECT_TRUE(processes().calls.empty());
  }
}

}  // namespace
}  // namespace screens
