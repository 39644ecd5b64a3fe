#include "conferences/conference_fixture.h"

namespace conferences {
namespace {

class AuditTest : public testing::Test, public ConferenceFixture {
 protected:
  AuditTest() : ConferenceFixture(bbsdata::Subboards{{"LOCAL", "Local"}}) {
    dir_.MakeDirectory("ECHO/LOCAL");
    dir_.Write("tags.dat", "LOCAL LOCAL.CHAT\r\n");
    dir_.Write("FD/SLEXPORT.BAT", "SLMAIL EXPORT LOCAL -N -GECHO\\LOCAL\r\n");
    dir_.Write("FD/SLIMPORT.BAT", "C:\r\nCD\\ECHO\\LOCAL\r\nIMPORT\r\nDEL\r\n");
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
      // A blank line puts the group out of step with the groups of three.
      {"FD/SLIMPORT.BAT", "C:\r\n\r\nCD\\ECHO\\LOCAL\r\nIMPORT\r\nDEL\r\n",
       "LOCAL: no group in SLIMPORT.BAT\n"},
      {"FD/SLIMPORT.BAT", "C:\r\nCD\\ECHO\\LOCAL\r\nIMPORT\r\n",
       "LOCAL: its group in SLIMPORT.BAT has 2 lines, not 3\n"},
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
