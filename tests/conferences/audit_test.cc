#include <sys/stat.h>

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
  // What the audit writes, line by line as the command line prints it.
  std::string Lines() {
    const std::size_t from = dir_.keys().transcript().size();
    BbsModules m = modules();
    Audit(env_, m);
    std::string text;
    const auto& lines = dir_.keys().transcript();
    for (std::size_t i = from - 1; i + 1 < lines.size(); ++i) {
      if (!lines[i].empty()) text += lines[i] + "\n";
    }
    return text;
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

// Found in use: after the home folder (line 3) was changed, the audit said
// a conference had no line in AREAS.BBS, and the delete then took the line.
TEST_F(AuditTest, AfterTheHomeFolderChangedFindsTheLinesTheDeleteTakes) {
  dir_.Write("AREAS/AREAS.BBS",
             "The BBS * Town !Sysop\r\nECHO\\LOCAL LOCAL.CHAT 1:2/3\r\n"
             "ECHO\\OTHER OTHER.CHAT 1:2/3\r\n");
  settings::EchoSettings moved = settings;
  moved.echoHomeDir = "NEW\\";
  settings::WriteEchoSettings(env_, moved);
  EXPECT_EQ(
      "LOCAL: its lines name ECHO\\..., not the home folder NEW\\\n"
      "LOCAL: no directory NEW\\LOCAL\n",
      Findings());
  // The same line the audit found is the one the delete takes.
  dir_.MakeDirectory("NEW");
  dir_.MakeDirectory("NEW/LOCAL");
  EXPECT_EQ("LOCAL: its lines name ECHO\\..., not the home folder NEW\\\n",
            Findings());
  ASSERT_TRUE(bbs.LoadBbsConfig());
  static_cast<void>(
      directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
  BbsModules m = modules();
  EXPECT_EQ(DeleteResult::Done, PerformDelete(env_, m, "LOCAL", screenLines));
  EXPECT_EQ("The BBS * Town !Sysop\r\nECHO\\OTHER OTHER.CHAT 1:2/3\r\n",
            dir_.Read("AREAS/AREAS.BBS"));
}

// PELMOX.LOG and the netmail directory: an overdue request, and a
// conference whose last request the robot refused, are found under the
// conference; damaged messages and log lines are passed over with a notice
// and left as they are.
TEST_F(AuditTest, FindsRequestsOverdueOrRefused) {
  dir_.MakeDirectory("NETMAIL");
  dir_.Write(
      "pelmox.cfg",
      "Demo Sysop\r\nNETMAIL\r\nAreaFix\r\nsecret\r\n1\r\n2320\r\n100\r\n"
      "1\r\n2320\r\n5\r\n");
  dir_.scripted().clock().Set({2027, 1, 10, 12, 0, 0, 0, 0});
  const std::string request =
      "2027-01-01 10:00:00 1.msg 1:2320/5.0 6b3b6f70 1:2320/100 LOCAL.CHAT\r\n";
  dir_.Write("PELMOX.LOG", request);
  EXPECT_EQ(
      "LOCAL: the AreaFix request LOCAL.CHAT of 2027-01-01 10:00:00 (1.msg) "
      "has had no reply for 9 days\n",
      Lines());
  // A week and more is the default; --days says otherwise.
  BbsModules m = modules();
  EXPECT_EQ(0, Audit(env_, m, 10));

  // The robot's refusal, by its REPLY line.
  std::string reply(190, '\0');
  reply.replace(0, 7, "AreaFix");
  reply.replace(36, 10, "Demo Sysop");
  reply.replace(144, 19, "02 Jan 27  08:00:00");
  reply += "\x01REPLY: 1:2320/5.0 6b3b6f70\rLOCAL.CHAT: area not found\r";
  reply += '\0';
  dir_.Write("NETMAIL/2.msg", reply);
  // Damaged: cut, without its closing zero, and too large to be a reply.
  dir_.Write("NETMAIL/3.msg", reply.substr(0, 120));
  dir_.Write("NETMAIL/4.msg", reply.substr(0, reply.size() - 1));
  dir_.Write("NETMAIL/5.msg", reply + std::string(1 << 20, 'x'));
  dir_.Write("PELMOX.LOG", request + "garbled\r\n2027-01-0");
  // The notices come first, each in a line (on standard error from the
  // command line); the finding stands under its conference.
  EXPECT_EQ(
      "PELMOX.LOG line 2 is no request line; skipped.\n"
      "PELMOX.LOG line 3 is cut; skipped.\n"
      "3.msg is cut: shorter than a header; skipped.\n"
      "4.msg is cut: its text has no end; skipped.\n"
      "5.msg is too large for a reply; skipped.\n"
      "LOCAL: AreaFix refused the request LOCAL.CHAT of 2027-01-01 10:00:00 "
      "(1.msg) in 2.msg: LOCAL.CHAT: area not found\n",
      Lines());
  EXPECT_EQ(reply.substr(0, 120), dir_.Read("NETMAIL/3.msg"));
  EXPECT_EQ(request + "garbled\r\n2027-01-0", dir_.Read("PELMOX.LOG"));
}

// The audit writes nothing: a subboard index that does not list the tree
// (as a run cut short before it wrote the index leaves it) is a finding,
// and the index stays as it was, its time too.
TEST_F(AuditTest, AStaleIndexIsAFindingAndStaysAsItIs) {
  ASSERT_EQ("", Findings());
  const std::string sound = dir_.Read("DATA/SUBBOARD.SQX");
  ASSERT_EQ(16u, sound.size());
  std::string otherRecord = sound;
  otherRecord[0] = 0;  // record 0: sound, but not LOCAL's
  otherRecord[1] = 0;
  const std::string index = dir_.HostPath("DATA/SUBBOARD.SQX");
  const std::string stale =
      "*: SUBBOARD.SQX does not match the subboards of SUBBOARD.SL2\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool older;  // than SUBBOARD.SL2
    std::string findings;
  };
  const Case cases[] = {
      // Rebuilt in memory, behind the rebuild's line.
      {"empty", "", false, "Please wait\n" + stale},
      {"garbage", std::string(16, '\x7f'), false, "Please wait\n" + stale},
      {"right, but older than the directory", sound, true,
       "Please wait\n" + stale},
      // Taken for current by its length and age, it is read as it stands.
      {"another record of the right length and age", otherRecord, false,
       stale + "LOCAL: no subboard in the BBS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("DATA/SUBBOARD.SQX", c.bytes);
    if (c.older) {
      // 1 January 1990, long before the directory was made.
      ASSERT_EQ(platform::IoOk,
                env_.files.SetFileTime("DATA/SUBBOARD.SQX",
                                       ((10u << 9 | 1u << 5 | 1u) << 16)));
    }
    struct stat before;
    ASSERT_EQ(0, ::stat(index.c_str(), &before));
    EXPECT_EQ(c.findings, Lines());
    // The exit steps close the directory as the end of the run does.
    directories.CloseSubboardDirectory(bbsdata::MessageSubboards);
    struct stat after;
    ASSERT_EQ(0, ::stat(index.c_str(), &after));
    EXPECT_EQ(c.bytes, dir_.Read("DATA/SUBBOARD.SQX"));
    EXPECT_EQ(before.st_mtime, after.st_mtime);
    EXPECT_EQ(before.st_ino, after.st_ino);
  }
}

// Subboards made in sorted order: a chain, which the audit names, until
// the balance links it anew.
TEST(DeepTreeAuditTest, ATreeDeeperThanTwiceABalancedOneIsFoundUntilBalanced) {
  struct Fixture : ConferenceFixture {
    Fixture()
        : ConferenceFixture([] {
            bbsdata::Subboards subboards;
            for (char c = '0'; c <= '8'; ++c) {
              subboards.emplace_back(std::string("A") + c, "Area");
            }
            subboards.emplace_back("LOCAL", "Local");
            return subboards;
          }()) {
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
  } f;
  EXPECT_EQ(
      "*: SUBBOARD.SL2's tree is 10 deep, a balanced one 4; run zylocon "
      "balance\n",
      f.Findings());
  BbsModules m = f.modules();
  ASSERT_EQ(BalanceResult::Done, PerformBalance(f.env_, m, *PlanBalance(f.env_, m), 0));
  EXPECT_EQ("", f.Findings());
}

}  // namespace
}  // namespace conferences
