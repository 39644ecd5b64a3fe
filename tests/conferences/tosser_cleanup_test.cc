#include "conferences/conference_fixture.h"
#include "conferences/executor.h"

namespace conferences {
namespace {

using namespace std::string_literals;

// The clean-up steps of a delete, each carried out as a delete's plan of
// only those steps, with the screens' texts.
class CleanupTest : public testing::Test, public ConferenceFixture {
 protected:
  void Clean(std::string_view name, std::initializer_list<StepKind> kinds) {
    Plan plan = PlanDelete(env_, DeleteSettings::Read(env_),
                           support::UpperCased(name), /*withSubboard=*/false);
    std::erase_if(plan.steps, [&](const Step& step) {
      return std::find(kinds.begin(), kinds.end(), KindOf(step)) == kinds.end();
    });
    BbsModules m = modules();
    screens::ScreenProgress progress(env_);
    EXPECT_EQ(RunResult::Done, Executor(env_, m, plan, progress).Run());
  }
  // What the delete's AREAS.BBS part does: the ledger line, the area line,
  // the request.
  void RemoveAreaLine(std::string_view name) {
    Clean(name, {StepKind::RemoveLedgerLine, StepKind::RemoveAreaLine,
                 StepKind::Request});
  }
};

TEST_F(CleanupTest, TheExportLineOfTheNameAloneGoes) {
  dir_.Write("FD/SLEXPORT.BAT",
             "SLMAIL EXPORT GAMES -N -GECHO\\GAMES\r\n"
             "\r\n"
             "SLMAIL EXPORT GAMESX -N -GECHO\\GAMESX\r\n"
             "SLMAIL EXPORT games -N -GECHO\\games\r\n"
             "SLMAIL EXPORT OTHER -N -GECHO\\OTHER");  // no final line end
  Clean("games", {StepKind::RemoveExportLines});
  EXPECT_EQ(
      "SLMAIL EXPORT GAMESX -N -GECHO\\GAMESX\r\n"
      "SLMAIL EXPORT games -N -GECHO\\games\r\n"
      "SLMAIL EXPORT OTHER -N -GECHO\\OTHER\r\n",
      dir_.Read("FD/SLEXPORT.BAT"));
  EXPECT_EQ("Removing GAMES from the rest of the files\n", ScreenText());
  EXPECT_EQ((std::vector<std::string>{"SLEXPORT.BAT", "SLIMPORT.BAT"}),
            env_.files.FindFiles("FD", "*"));
}

TEST_F(CleanupTest, ImportGroupsGoWholeAndOnlyTheirOwn) {
  struct Case {
    std::string before, name, after;
  };
  // The lines the add writes with the fixture's settings.
  const auto group = [](std::string name) {
    return "CD\\ECHO\\" + name + "\r\nIF EXIST 1.MSG SLMAIL IMPORT " + name +
           " -N -K -PC:\\BBS\r\nIF EXIST 1.MSG DEL *.MSG\r\n";
  };
  const Case cases[] = {
      {"C:\r\n", "GAMES", "C:\r\n"},
      {"C:\r\n\r\n  CD\\ECHO\\A  \r\nX\r\n\r\nY\r\n", "GAMES",
       "C:\r\nCD\\ECHO\\A\r\nX\r\nY\r\n"},  // blank lines go, lines trimmed
      {"C:\r\n" + group("FIDONET") + group("NET"), "NET",
       "C:\r\n" + group("FIDONET")},
      {"C:\r\nREM nightly import\r\n" + group("GAMES") + group("B"), "GAMES",
       "C:\r\nREM nightly import\r\n" + group("B")},
      {"C:\r\n" + group("GAMES") + "CD\\ECHO\\B\r\n", "GAMES",
       "C:\r\nCD\\ECHO\\B\r\n"},  // an incomplete last group stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    dir_.Write("FD/SLIMPORT.BAT", c.before);
    Clean(c.name, {StepKind::RemoveImportGroup});
    EXPECT_EQ(c.after, dir_.Read("FD/SLIMPORT.BAT"));
  }
}

TEST_F(CleanupTest, TheLedgerLookUpTakesTheLastMatch) {
  dir_.Write(
      "tags.dat",
      "GAMES GAMES.ECHO\r\nGAMESX X.ECHO\r\nNOSPACE\r\nGAMES LATER.TAG\r\n");
  EXPECT_EQ("LATER.TAG", LookupLedgerTag(env_, "GAMES"));
  EXPECT_EQ("X.ECHO", LookupLedgerTag(env_, "GAMESX"));
  EXPECT_EQ("NO TAG FOUND", LookupLedgerTag(env_, "NOSPACE"));
  EXPECT_EQ("NO TAG FOUND", LookupLedgerTag(env_, "games"));
}

TEST_F(CleanupTest, TheAreaLineAndItsLedgerLineGoAndAreafixIsAsked) {
  dir_.Write("pelmox", "");
  dir_.Write("tags.dat",
             "GAMES OLD.TAG\r\nGAMES GAMES.ECHO\r\nLOCAL LOCAL.CHAT\r\n"
             "GAMES GAMES.ECHO\r\n");
  dir_.Write("AREAS/AREAS.BBS",
             "The BBS * Town !Sysop\r\n"
             "ECHO\\GAMES GAMES.ECHO 1:2320/100\r\n"
             "ECHO\\GAMES2 games.echo 1:2320/100\r\n"
             "ECHO\\LOCAL LOCAL.CHAT 1:2320/100\r\n");
  RemoveAreaLine("GAMES");
  EXPECT_EQ("GAMES OLD.TAG\r\nLOCAL LOCAL.CHAT\r\n", dir_.Read("tags.dat"));
  EXPECT_EQ(
      "The BBS * Town !Sysop\r\n"
      "ECHO\\GAMES2 games.echo 1:2320/100\r\n"
      "ECHO\\LOCAL LOCAL.CHAT 1:2320/100\r\n",
      dir_.Read("AREAS/AREAS.BBS"));
  ASSERT_EQ(1u, processes().calls.size());
  EXPECT_EQ("./pelmox", processes().calls[0].program);
  EXPECT_EQ((std::vector<std::string>{"-GAMES.ECHO"}),
            RequestArguments(processes().calls[0]));
  EXPECT_EQ(std::vector<std::string>{"AREAS.BBS"},
            env_.files.FindFiles("AREAS", "*"));
}

TEST_F(CleanupTest, WithoutALedgerLineOnlyTheConferencesOwnAreaLineGoes) {
  dir_.Write("PELMOX.EXE", "");
  dir_.Write("tags.dat", "LOCAL LOCAL.CHAT\r\n");
  dir_.Write("AREAS/AREAS.BBS",
             "GAMES BBS * Town !Sysop\r\n"
             "ECHO\\OTHER GAMES 1:2320/100\r\n"
             "ECHO\\GAMES GAMES.ECHO 1:2320/100\r\n");
  RemoveAreaLine("GAMES");
  EXPECT_EQ(
      " Areatag  GAMES  not found!\n"
      " I am sorry you will have to manually remove the\n"
      " associated tag.\n"
      "No AreaFix message was made: pelmox.cfg is not there.\n",
      ScreenText());
  EXPECT_EQ("GAMES BBS * Town !Sysop\r\nECHO\\OTHER GAMES 1:2320/100\r\n",
            dir_.Read("AREAS/AREAS.BBS"));
  EXPECT_EQ("LOCAL LOCAL.CHAT\r\n", dir_.Read("tags.dat"));
  ASSERT_EQ(1u, processes().calls.size());
  EXPECT_EQ("./PELMOX.EXE", processes().calls[0].program);
  EXPECT_EQ((std::vector<std::string>{"-GAMES.ECHO"}),
            RequestArguments(processes().calls[0]));

  // Nothing of the second conference in AREAS.BBS: no request.
  RemoveAreaLine("NONE");
  EXPECT_EQ(1u, processes().calls.size());
}

TEST_F(CleanupTest, TheTagTakesOnlyTheLineWhoseTagItIs) {
  // A tag that is also a word of the BBS's name line, or an address of
  // another area's node list, takes neither of them with it.
  struct Case {
    std::string tag, others;
  };
  const Case cases[] = {
      {"*", "The BBS * Town !Sysop\r\n"},
      {"BBS", "The BBS * Town !Sysop\r\n"},
      {"1:2320/100",
       "The BBS * Town !Sysop\r\n"
       "ECHO\\LOCAL LOCAL.CHAT 1:2320/100 1:2320/200\r\n"},
      {"FIDO.GAMES",
       "The BBS * Town !Sysop\r\n"
       "ECHO\\OTHER OTHER.TAG FIDO.GAMES 1:2320/100\r\n"},
  };
  dir_.Write("pelmox", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    dir_.Write("tags.dat", "GAMES " + c.tag + "\r\n");
    dir_.Write("AREAS/AREAS.BBS",
               c.others + "ECHO\\GAMES " + c.tag + " 1:2320/100\r\n");
    RemoveAreaLine("GAMES");
    EXPECT_EQ(c.others, dir_.Read("AREAS/AREAS.BBS"));
    EXPECT_EQ("", dir_.Read("tags.dat"));
    ASSERT_FALSE(processes().calls.empty());
    EXPECT_EQ((std::vector<std::string>{"-" + c.tag}),
              RequestArguments(processes().calls.back()));
  }
}

TEST_F(CleanupTest, OddTosserFilesComeBackWithNothingLostButTheirOwnLines) {
  const std::string longLine = std::string(300, 'L');
  dir_.Write("AREAS/AREAS.BBS", "head\nECHO\\GAMES GAMES.ECHO 1:2320/100\n" +
                                    longLine + "\nNUL\0here\nonefield"s);
  dir_.Write("tags.dat", "GAMES GAMES.ECHO");
  RemoveAreaLine("GAMES");
  EXPECT_EQ("head\r\n" + longLine + "\r\nNUL\0here\r\nonefield\r\n"s,
            dir_.Read("AREAS/AREAS.BBS"));
  EXPECT_EQ("", dir_.Read("tags.dat"));
}

TEST_F(CleanupTest, AMissingAreasFileStopsWithTheLedgerUntouched) {
  dir_.Write("tags.dat", "GAMES GAMES.ECHO\r\n");
  ::unlink(dir_.HostPath("AREAS/AREAS.BBS").c_str());
  // AREAS.BBS is read when the plan is made, before anything changes.
  testkit::ExpectProgramExit(2, [&] { RemoveAreaLine("GAMES"); });
  EXPECT_EQ("GAMES GAMES.ECHO\r\n", dir_.Read("tags.dat"));
}

TEST_F(CleanupTest, TheTemporaryDirectoryIsEmptiedAndRemovedAndNothingElse) {
  dir_.MakeDirectory("ECHO/GAMES");
  dir_.Write("ECHO/GAMES/1.MSG", "x");
  dir_.Write("ECHO/GAMES/2.msg", "y");
  dir_.Write("ECHO/keep.txt", "stays");
  Clean("games", {StepKind::RemoveDirectory});
  EXPECT_FALSE(dir_.Exists("ECHO/GAMES"));
  EXPECT_TRUE(dir_.Exists("ECHO/keep.txt"));
  for (const std::string name : {"", "..", ".", "A\\B", "*", "A B"}) {
    Clean(name, {StepKind::RemoveDirectory});
  }
  EXPECT_TRUE(dir_.Exists("ECHO/keep.txt"));
  EXPECT_TRUE(dir_.Exists("FD/SLEXPORT.BAT"));
}

TEST(ConferenceNames, RefuseWhatCouldChangeAPathOrALine) {
  for (const char* name : {"GENERAL", "AB.C", "A-1", "A&B", "$(ID)", "`ID`",
                           "{X}~!@#^", "ABCDE.FG", "CONS", "COM0"}) {
    EXPECT_TRUE(ValidConferenceName(name)) << name;
  }
  // A path's own characters, and what DOS refuses in a file name; what the
  // batch files would split or expand (A;B gives SLMAIL two words, A%1B a
  // variable) or take for a switch; what is not eight-three; the devices;
  // and letters outside ASCII (the host file would be named with the raw
  // code page 437 byte, and upper-casing leaves them as typed).
  for (const char* name :
       {"",      ".",         "..",    "A\\B",    "A/B",  "C:",    "A*",
        "A?",    "A\"B",      "A<B",   "A>B",     "A|B",  "A B",   "A\tB",
        "A\x7F", "ABCDEFGHI", "A;B",   "A,B",     "A=B",  "A+B",   "[X]",
        "A%1B",  "%PATH%",    "-N",    "...",     ".AB",  "ABC.",  "A..B",
        "A.B.C", "AB.CDEF",   "NUL",   "CON",     "aux",  "NUL.X", "COM1",
        "LPT9",  "CLOCK$",    "\x82T", "CAF\x82", "\xFF", "A.\x8E"}) {
    EXPECT_FALSE(ValidConferenceName(name)) << name;
  }
}

TEST(ConferenceNames, ADeleteRefusesOnlyWhatCouldLeaveItsDirectory) {
  // A subboard that other tools made may have any DOS name; it must still
  // go.
  for (const char* name : {"A;B", "A+B", "NUL", "...", "-N", "A%B"}) {
    EXPECT_TRUE(PathSafeName(name)) << name;
  }
  for (const char* name :
       {"", ".", "..", "..\\X", "A/B", "C:X", "*", "A?", "A B", "A\x01"}) {
    EXPECT_FALSE(PathSafeName(name)) << name;
  }
}

TEST(EchoTags, RefuseWhatWouldBreakALineOrChangeTheRequest) {
  for (const char* tag : {"FIDO.GENERAL", "A-B", "../../ETC", "A\\B:C*?",
                          "\"<>|", "A;B&C", "$(ID)", "`ID`", "HELP"}) {
    EXPECT_TRUE(ValidEchoTag(tag)) << tag;
  }
  for (const char* tag :
       {"", "FIDO GENERAL", "A\x01", "A\tB", "A\x1A", "A\x7F", "-FIDO.GENERAL",
        "+FIDO.GENERAL", "%LIST", "FIDO.CAF\x82", "\x80", "A\xFF"}) {
    EXPECT_FALSE(ValidEchoTag(tag)) << tag;
  }
}

}  // namespace
}  // namespace conferences
