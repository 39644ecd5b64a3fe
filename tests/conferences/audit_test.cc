#include "conferences/conference_fixture.h"

namespace conferences {
namespace {

// The import group of LOCAL, as the add writes it.
const std::string Group =
    "CD\\ECHO\\LOCAL\r\nIF EXIST 1.MSG SLMAIL IMPORT LOCAL -N -K -PC:\\BBS\r\n"
    "IF EXIST 1.MSG DEL *.MSG\r\n";

class AuditTest : public testing::Test, public ConferenceFixture {
 protected:
  AuditTest() : ConferenceFixture(bbsdata::Subboards{{"LOCAL", "Local"}}) {
    dir_.MakeDirectory("ECHO/LOCAL");
    dir_.Write("tags.dat", "LOCAL LOCAL.CHAT\r\n");
    dir_.Write("FD/SLEXPORT.BAT", "SLMAIL EXPORT LOCAL -N -GECHO\\LOCAL\r\n");
    dir_.Write("FD/SLIMPORT.BAT", "C:\r\n" + Group);
    dir_.Write("AREAS/AREAS.BBS",
               "The BBS * Town !Sysop\r\nECHO\\LOCAL LOCAL.CHAT 1:2/3\r\n");
  }
  std::string Findings() {
    dir_.console().ClearScreen();
    BbsModules m = modules();
    Audit(env_, m);
    return ScreenText();
  }
};

// Where a tosser file's line or group stands so that a delete would not
// take it (or would), the audit says what the delete would find.
TEST_F(AuditTest, SeesEachFileAsADeleteDoes) {
  ASSERT_EQ("", Findings());
  struct Case {
    std::string file, contents, findings;
  };
  const Case cases[] = {
      // The group is found wherever it stands after the first line, with
      // lines of the sysop's or blank lines before it; the first line is
      // never a group's.
      {"FD/SLIMPORT.BAT", "C:\r\n\r\nREM nightly import\r\n" + Group, ""},
      {"FD/SLIMPORT.BAT", Group, "LOCAL: no group in SLIMPORT.BAT\n"},
      {"FD/SLIMPORT.BAT", "C:\r\nCD\\ECHO\\LOCAL\r\nIMPORT\r\n",
       "LOCAL: its group in SLIMPORT.BAT has 1 line, not 3\n"},
      {"FD/SLIMPORT.BAT",
       "C:\r\n" + Group.substr(0, Group.rfind("IF EXIST")) + "REM\r\n",
       "LOCAL: its group in SLIMPORT.BAT has 2 lines, not 3\n"},
      // A CD line is one that begins with the settings' CD prefix.
      {"FD/SLIMPORT.BAT", "C:\r\nCD\\OTHER\\LOCAL\r\n",
       "LOCAL: no group in SLIMPORT.BAT\n"},
      {"FD/SLIMPORT.BAT", "C:\r\n" + Group + "CD\\ECHO\\GONE\r\n",
       "GONE: its group in SLIMPORT.BAT has 1 line, not 3\n"
       "GONE: in SLIMPORT.BAT but not in tags.dat\n"},
      // The first line of AREAS.BBS is never an area line, and an area
      // line has three fields.
      {"AREAS/AREAS.BBS", "ECHO\\LOCAL LOCAL.CHAT 1:2/3\r\n",
       "LOCAL: no line in AREAS.BBS\n"},
      {"AREAS/AREAS.BBS", "The BBS\r\nECHO\\LOCAL LOCAL.CHAT\r\n",
       "LOCAL: no line in AREAS.BBS\n"},
      {"AREAS/AREAS.BBS", "The BBS\r\nECHO\\LOCAL OTHER.TAG 1:2/3\r\n",
       "LOCAL: AREAS.BBS has the tag OTHER.TAG, tags.dat LOCAL.CHAT\n"},
      // One space more before the name: a delete still takes the line.
      {"FD/SLEXPORT.BAT", "SLMAIL EXPORT  LOCAL -N -GECHO\\LOCAL\r\n", ""},
      // A name without a tag names no conference; the later of two lines
      // gives the tag.
      {"tags.dat", "LOCAL\r\n",
       "LOCAL: in SLEXPORT.BAT but not in tags.dat\n"
       "LOCAL: in SLIMPORT.BAT but not in tags.dat\n"
       "LOCAL: in AREAS.BBS but not in tags.dat\n"},
      {"tags.dat", "LOCAL OLD.TAG\r\nLOCAL LOCAL.CHAT\r\n",
       "LOCAL: listed more than once in tags.dat\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.contents);
    const std::string before = dir_.Read(c.file);
    dir_.Write(c.file, c.contents);
    EXPECT_EQ(c.findings, Findings());
    dir_.Write(c.file, before);
  }
}

}  // namespace
}  // namespace conferences
