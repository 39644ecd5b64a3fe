#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "bbsdata/subboard_directory.h"
#include "conferences/conference_fixture.h"
#include "conferences/executor.h"
#include "conferences/recovery.h"
#include "conferences/plan.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "screens/screens.h"
#include "testkit/testkit.h"

namespace conferences {
namespace {

class AddDeleteTest : public testing::Test, public ConferenceFixture {
 protected:
  AddDeleteTest()
      : ConferenceFixture(bbsdata::Subboards{{"LOCAL", "Local talk"}}) {
    dir_.Write("pelmox.exe", "");
  }
  void Add() {
    BbsModules m = modules();
    static_cast<void>(screens::AddConference(env_, m));
  }
  void Delete() {
    BbsModules m = modules();
    screens::DeleteConference(env_, m);
  }
};

TEST_F(AddDeleteTest, AnAddConfirmedWhenTheBbsCantBeOpenedEndsTheProgram) {
  const auto before = TosserFiles();
  ::unlink(dir_.HostPath("CONFIG.SL2").c_str());
  dir_.keys().Type("general\rgeneral chat\rfido.general\ry");
  BbsModules m = modules();
  EXPECT_EQ(screens::DialogueEnd::EndOfProgram,
            screens::AddConference(env_, m));
  EXPECT_EQ(before, TosserFiles());
  EXPECT_FALSE(dir_.Exists("ECHO/GENERAL"));
}

TEST_F(AddDeleteTest, AddWritesEveryLineInItsFormAndDeleteTakesThemOut) {
  const auto before = TosserFiles();
  dir_.keys().Type("general\rgeneral chat\rfido.general\ry\r");
  Add();
  EXPECT_EQ("GENERAL FIDO.GENERAL\r\n", dir_.Read("tags.dat"));
  EXPECT_EQ("SLMAIL EXPORT GENERAL -N -GECHO\\GENERAL\r\n",
            dir_.Read("FD/SLEXPORT.BAT"));
  EXPECT_EQ(
      "C:\r\nCD\\ECHO\\GENERAL\r\n"
      "IF EXIST 1.MSG SLMAIL IMPORT GENERAL -N -K -PC:\\BBS\r\n"
      "IF EXIST 1.MSG DEL *.MSG\r\n",
      dir_.Read("FD/SLIMPORT.BAT"));
  EXPECT_EQ(
      "The BBS * Town !Sysop\r\nECHO\\GENERAL FIDO.GENERAL 1:2320/100\r\n",
      dir_.Read("AREAS/AREAS.BBS"));
  EXPECT_TRUE(dir_.Exists("ECHO/GENERAL"));
  EXPECT_EQ(16524u, dir_.Read("MSGS/GENERAL.HDR").size());
  const std::string hdr = dir_.Read("MSGS/GENERAL.HDR");
  EXPECT_EQ("\x0CGeneral chat", hdr.substr(12 + 6, 13));
  EXPECT_EQ(5, hdr[12 + 99]);
  EXPECT_EQ(2, hdr[12 + 113]);  // N_BOTH
  EXPECT_EQ((std::vector<std::string>{"GENERAL", "LOCAL"}), Tree());
  ASSERT_EQ(1u, processes().calls.size());
  EXPECT_EQ((std::vector<std::string>{"FIDO.GENERAL"}),
            RequestArguments(processes().calls[0]));
  EXPECT_EQ("Is all the information correct? Y/N ",
            dir_.scripted().TextAt(1, 10, 36));

  dir_.keys().Type("general\ry\r");
  Delete();
  EXPECT_EQ(before, TosserFiles());
  EXPECT_FALSE(dir_.Exists("ECHO/GENERAL"));
  EXPECT_FALSE(dir_.Exists("MSGS/GENERAL.HDR"));
  EXPECT_EQ((std::vector<std::string>{"LOCAL"}), Tree());
  ASSERT_EQ(2u, processes().calls.size());
  EXPECT_EQ((std::vector<std::string>{"-FIDO.GENERAL"}),
            RequestArguments(processes().calls[1]));
  EXPECT_TRUE(dir_.keys().empty());
}

TEST_F(AddDeleteTest, WithoutAScreenADeletePrintsEachStepAsALineAndNeverWaits) {
  dir_.keys().Type("general\rgeneral chat\rfido.general\ry\r");
  Add();
  ASSERT_EQ((std::vector<std::string>{"GENERAL", "LOCAL"}), Tree());
  // As the command line runs it, the ledger line missing too, for its
  // notice's pause.
  dir_.Write("tags.dat", "");
  dir_.scripted().terminal().KeepNoScreen();
  const std::int64_t slept = dir_.scripted().clock().slept();
  ASSERT_TRUE(bbs.LoadBbsConfig());
  BbsModules m = modules();
  EXPECT_EQ(DeleteResult::Done, PerformDelete(env_, m, "GENERAL", screenLines));
  EXPECT_EQ(slept, dir_.scripted().clock().slept());
  const std::vector<std::string>& lines =
      dir_.scripted().terminal().transcript();
  const auto at =
      std::find(lines.begin(), lines.end(), "Subboard GENERAL Deleted");
  ASSERT_NE(lines.end(), at);
  ASSERT_NE(lines.end(), at + 1);
  EXPECT_EQ("Removing GENERAL from the rest of the files", *(at + 1));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   " Areatag  GENERAL  not found!"));
  EXPECT_EQ((std::vector<std::string>{"LOCAL"}), Tree());
}

TEST_F(AddDeleteTest, RefusalsAndWaysOutChangeNothing) {
  const auto before = TosserFiles();
  ::unlink(dir_.HostPath("pelmox.exe").c_str());
  // An existing name, a name with a space, N at the summary, then Enter at
  // the name prompt.
  dir_.keys().Type("local\r");
  dir_.keys().Type("a b\r");
  dir_.keys().Type("chat\rchat\rfido.chat\rn");
  dir_.keys().Type("\r");
  Add();
  EXPECT_EQ(before, TosserFiles());
  EXPECT_TRUE(dir_.keys().empty());
  EXPECT_TRUE(processes().calls.empty());
  // Enter at the description and at the tag.
  dir_.keys().Type("chat\r\r");
  Add();
  dir_.keys().Type("chat\rdesc\r\r");
  Add();
  EXPECT_EQ(before, TosserFiles());
}

TEST_F(AddDeleteTest, ATagInUseIsRefusedInAnyCaseAndAskedAgain) {
  // FIDO.TWO is TWO's in the ledger; LOCAL.ECHO stands in an area line
  // that no ledger line names.
  dir_.Write("tags.dat", "TWO FIDO.TWO\r\n");
  dir_.Write("AREAS/AREAS.BBS",
             "The BBS * Town !Sysop\r\nECHO\\TWO FIDO.TWO 1:2320/100\r\n"
             "C:\\MAIL\\LOCAL LOCAL.ECHO\r\n");
  const auto before = TosserFiles();
  dir_.keys().Type("four\rfour\rfido.two\rLocal.Echo\r\r");
  Add();
  const std::vector<std::string>& lines =
      dir_.scripted().terminal().transcript();
  for (const std::string said : {"FIDO.TWO is already the tag of TWO",
                                 "LOCAL.ECHO is already the tag of LOCAL"}) {
    // Written at the start of row 22, where the tag's echo left off.
    EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) {
                                          return line.ends_with(said);
                                        }))
        << said;
  }
  EXPECT_EQ((std::vector<int>{1000, 500, 2000, 2000}),
            dir_.scripted().clock().sleeps());
  // Each refusal is wiped as the tag box asks again.
  EXPECT_EQ(std::string(40, ' '), dir_.scripted().TextAt(1, 22, 40));
  EXPECT_EQ(" Enter the Echo-Tag you will use to recieve ",
            dir_.scripted().TextAt(2, 16, 44));
  // The add checks it again under the installation lock.
  BbsModules m = modules();
  EXPECT_EQ(AddResult::TagInUse,
            PerformAdd(env_, m, settings, {"FOUR", "Four", "Fido.Two"}, screenLines));
  EXPECT_EQ(before, TosserFiles());
  EXPECT_EQ((std::vector<std::string>{"LOCAL"}), Tree());
  EXPECT_FALSE(dir_.Exists("ECHO/FOUR"));
  EXPECT_TRUE(processes().calls.empty());
}

TEST_F(AddDeleteTest, WithoutPelmoxTheAnswerStandsOnRow8) {
  ::unlink(dir_.HostPath("pelmox.exe").c_str());
  dir_.keys().Type("chat\rchat\rfido.chat\r");
  dir_.keys().BreakWhileWaiting();  // stops the dialogue at the question
  testkit::ExpectProgramExit(255, [&] { Add(); });
  EXPECT_EQ("Is all the information correct? Y/N ",
            dir_.scripted().TextAt(1, 8, 36));
  EXPECT_EQ("^C", dir_.scripted().TextAt(39, 8, 2));
  const std::string directoryLine =
      "I will also make a directory called \" CHAT \" off \" ECHO\\ \"";
  EXPECT_EQ(directoryLine, dir_.scripted().TextAt(
                               1, 6, static_cast<int>(directoryLine.size())));
  EXPECT_EQ(platform::MakeAttribute(0, 14),
            dir_.scripted().screen().At(40, 6).attr);
}

TEST_F(AddDeleteTest, ASubboardTheBbsCannotMakeLeavesNoTrace) {
  settings::EchoSettings s = settings;
  s.conferencePath = "NOWHERE";
  settings::WriteEchoSettings(env_, s);
  const auto before = TosserFiles();
  dir_.keys().Type("chat\rchat\rfido.chat\ry\r");
  Add();
  EXPECT_EQ(before, TosserFiles());
  EXPECT_FALSE(dir_.Exists("ECHO/CHAT"));
  EXPECT_TRUE(processes().calls.empty());
  EXPECT_NE(std::string::npos,
            ScreenText().find("The BBS could not make the subboard CHAT"));
}

TEST_F(AddDeleteTest, MessageBaseFilesWithoutTheirSubboardAreNotAConference) {
  // What a delete cut short between the directory and the files leaves.
  dir_.keys().Type("chat\rchat\rfido.chat\ry\r");
  Add();
  ASSERT_EQ((std::vector<std::string>{"CHAT", "LOCAL"}), Tree());
  ASSERT_TRUE(bbs.LoadBbsConfig());
  static_cast<void>(
      directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
  ASSERT_TRUE(bases.DeleteSubboard("CHAT", /*eraseFiles=*/false));
  directories.CloseSubboardDirectory(bbsdata::MessageSubboards);
  bbs.CloseBbsConfig();
  dir_.Write("tags.dat", "");
  dir_.Write("FD/SLEXPORT.BAT", "");
  dir_.Write("AREAS/AREAS.BBS", "The BBS * Town !Sysop\r\n");
  const auto before = TosserFiles();
  processes().calls.clear();
  dir_.keys().Type("chat\rchat\rfido.chat\ry\r");
  Add();
  EXPECT_EQ(before, TosserFiles());
  EXPECT_EQ((std::vector<std::string>{"LOCAL"}), Tree());
  EXPECT_TRUE(processes().calls.empty());
  EXPECT_EQ(std::string::npos, ScreenText().find("Conference made"));
  // Found before the first change, by the name the files have.
  EXPECT_NE(std::string::npos,
            ScreenText().find("CHAT.HDR is there already; nothing was "
                              "changed."));
  EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));
}

TEST_F(AddDeleteTest, WhenTheBbsKeepsTheSubboardTheConferenceStaysWhole) {
  dir_.keys().Type("chat\rchat\rfido.chat\ry\r");
  Add();
  const auto made = TosserFiles();
  processes().calls.clear();
  ASSERT_TRUE(bbs.LoadBbsConfig());
  static_cast<void>(
      directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
  // Another node holds the directory's lock throughout.
  files_.MultinodeLocking = true;
  noting_.lockAnswer = platform::IoLockViolation;
  BbsModules m = modules();
  EXPECT_EQ(DeleteResult::NotDone, PerformDelete(env_, m, "CHAT", screenLines));
  noting_.lockAnswer = 0;
  EXPECT_EQ(made, TosserFiles());
  EXPECT_TRUE(dir_.Exists("ECHO/CHAT"));
  EXPECT_TRUE(dir_.Exists("MSGS/CHAT.HDR"));
  EXPECT_TRUE(processes().calls.empty());
  EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL"}), Tree());
  EXPECT_EQ(std::string::npos, ScreenText().find("Subboard CHAT Deleted"));
  EXPECT_NE(std::string::npos,
            ScreenText().find("The BBS could not delete the subboard CHAT"));
}

// A line of the sysop's after the first line of SLIMPORT.BAT moves every
// group, and settings with host paths have slashes: the delete still takes
// the conference's import lines, --dry-run shows them, and the sysop's line
// stays where it is.
TEST_F(AddDeleteTest, TheImportGroupIsFoundWhereverItStandsWithHostPathsToo) {
  for (const bool hostPaths : {false, true}) {
    SCOPED_TRACE(hostPaths ? "host paths" : "DOS paths");
    settings::EchoSettings s = settings;
    if (hostPaths) {
      s.echoHomeDir = "ECHO/";
      s.importCdPrefix = "cd /srv/bbs/echo/";
    }
    settings::WriteEchoSettings(env_, s);
    dir_.Write("FD/SLIMPORT.BAT", "C:\r\nREM nightly import\r\n");
    const auto before = TosserFiles();
    dir_.keys().Type("general\rgeneral chat\rfido.general\ry\r");
    Add();
    const std::vector<std::string> group = testkit::CrLfLines(
        dir_.Read("FD/SLIMPORT.BAT").substr(before.at("import").size()));
    ASSERT_EQ(3u, group.size());
    EXPECT_EQ(s.importCdPrefix + "GENERAL", group[0]);

    dir_.console().ClearScreen();
    ASSERT_TRUE(bbs.LoadBbsConfig());
    static_cast<void>(
        directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
    BbsModules m = modules();
    const std::optional<Plan> plan = PlanDeleteNow(env_, "GENERAL");
    ASSERT_TRUE(plan);
    Describe(env_, m, *plan);
    // Each line on a screen line of its own (the import line runs on into
    // the next).
    const std::string shown = ScreenText();
    const std::string removing = "would remove from FD\\slimport.bat: ";
    EXPECT_NE(std::string::npos, shown.find(removing + group[0] + "\n"));
    EXPECT_NE(std::string::npos, shown.find(removing + group[2] + "\n"));
    std::size_t count = 0;
    for (std::size_t at = shown.find(removing); at != std::string::npos;
         at = shown.find(removing, at + 1)) {
      ++count;
    }
    EXPECT_EQ(3u, count);
    dir_.keys().Type("general\ry\r");
    Delete();
    EXPECT_EQ(before, TosserFiles());
    EXPECT_FALSE(dir_.Exists("ECHO/GENERAL"));
  }
}

TEST_F(AddDeleteTest, DeleteAsksForAnExactUpperCaseName) {
  const auto before = TosserFiles();
  dir_.keys().Type("LOCA\ry");  // the prefix finds LOCAL, but it is not LOCAL
  Delete();
  EXPECT_EQ("Invalid subboard. could not delete.",
            dir_.scripted().TextAt(1, 19, 35));
  dir_.keys().Type("LOCAL\rn");
  Delete();
  EXPECT_EQ("Aborted ", dir_.scripted().TextAt(48, 17, 8));
  dir_.keys().Type("\r");
  Delete();
  EXPECT_EQ((std::vector<std::string>{"LOCAL"}), Tree());
  EXPECT_EQ(before, TosserFiles());
}

TEST_F(AddDeleteTest, HostileNamesAndTagsAreAskedAgainAndChangeNothing) {
  const auto before = TosserFiles();
  // Each name is refused and asked again; the tags likewise, until Enter
  // ends the command.
  for (const char* name : {"a;b\r", "a%1b\r", "...\r", "-n\r", "nul\r"}) {
    dir_.keys().Type(name);
  }
  dir_.keys().Type("chat\rchat\r-fido.chat\r%list\r\r");
  Add();
  EXPECT_EQ(before, TosserFiles());
  EXPECT_TRUE(processes().calls.empty());
  EXPECT_TRUE(dir_.keys().empty());
}

TEST_F(AddDeleteTest, APelmoxThatWouldBeRefusedCountsAsNoneAndSaysWhy) {
  struct Case {
    const char* what;
    const char* extraSpelling;  // a second file answering to PELMOX
    const char* refusal;        // what Processes says of pelmox.exe
    const char* line;           // what the sysop is told
  };
  const Case cases[] = {
      {"two spellings", "PELMOX", "",
       "PELMOX is not run: PELMOX and pelmox.exe are all here; keep one of "
       "them."},
      {"open to others", nullptr, "pelmox.exe is not run: it can be changed",
       "pelmox.exe is not run: it can be changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.extraSpelling) dir_.Write(c.extraSpelling, "");
    processes().refusals["./pelmox.exe"] = c.refusal;
    processes().calls.clear();
    dir_.keys().Type("chat\rchat\rfido.chat\ry\r");
    Add();
    // The summary promised no request: the answer stands on row 8.
    EXPECT_NE(std::string::npos, ScreenText().find(c.line));
    EXPECT_EQ(std::string::npos, ScreenText().find("areafix message"));
    dir_.keys().Type("chat\ry\r");
    Delete();
    EXPECT_NE(std::string::npos, ScreenText().find(c.line));
    EXPECT_TRUE(processes().calls.empty());
    if (c.extraSpelling) ::unlink(dir_.HostPath(c.extraSpelling).c_str());
  }
  processes().refusals.clear();
  dir_.keys().Type("chat\rchat\rfido.chat\r");
  dir_.keys().BreakWhileWaiting();
  dir_.Write("Pelmox.Exe", "");
  testkit::ExpectProgramExit(255, [&] { Add(); });
  EXPECT_EQ("Is all the information correct? Y/N ",
            dir_.scripted().TextAt(1, 8, 36));
}

TEST_F(AddDeleteTest, ADeleteErasesMessageBasesOnlyInTheConferenceFolder) {
  // A directory entry that another tool pointed at a folder of its own.
  dir_.MakeDirectory("OTHER");
  ASSERT_TRUE(bbs.LoadBbsConfig());
  static_cast<void>(
      directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
  ASSERT_TRUE(bases.CreateSubboard(
      "ODD", bbsdata::SubboardRecord::ForNewConference(), "OTHER"));
  bases.CloseMessageBase();
  directories.CloseSubboardDirectory(bbsdata::MessageSubboards);
  bbs.CloseBbsConfig();
  dir_.keys().Type("odd\ry\r");
  Delete();
  EXPECT_EQ((std::vector<std::string>{"LOCAL"}), Tree());
  for (const char* file : {"OTHER/ODD.HDR", "OTHER/ODD.MSG", "OTHER/ODD.MBR"}) {
    EXPECT_TRUE(dir_.Exists(file)) << file;
  }
  EXPECT_NE(std::string::npos,
            ScreenText().find("Its message base files were left in OTHER\\, "
                              "outside the conference folder MSGS"));
  // In the conference folder itself they go, under any spelling of it.
  settings::EchoSettings s = settings;
  s.conferencePath = "msgs\\";
  settings::WriteEchoSettings(env_, s);
  dir_.keys().Type("local\ry\r");
  Delete();
  EXPECT_FALSE(dir_.Exists("MSGS/LOCAL.HDR"));
}

TEST_F(AddDeleteTest, AFileThatCantBeReadWholeStopsTheOperationFirst) {
  dir_.keys().Type("chat\rchat\rfido.chat\ry\r");
  Add();
  processes().calls.clear();
  const std::string areas = dir_.Read("AREAS/AREAS.BBS");
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* line;
  };
  std::vector<Case> cases = {
      {"a sparse AREAS.BBS past the limit",
       [&] {
         ASSERT_EQ(0, ::truncate(dir_.HostPath("AREAS/AREAS.BBS").c_str(),
                                 platform::MaxTextFileBytes + 1));
       },
       "AREAS\\areas.bbs is larger than 64 MiB; nothing was changed."},
      {"a FIFO as SLIMPORT.BAT",
       [&] {
         std::filesystem::rename(dir_.HostPath("FD/SLIMPORT.BAT"),
                                 dir_.HostPath("FD/SLIMPORT.KEEP"));
         ASSERT_EQ(0, ::mkfifo(dir_.HostPath("FD/SLIMPORT.BAT").c_str(), 0600));
       },
       "FD\\slimport.bat is not a file; nothing was changed."},
  };
  if (::geteuid() == 0) {
    // Planted by another user in a folder the tosser writes: the sysop's
    // links are followed, this one not.
    cases.push_back(
        {"a link of another user's as AREAS.BBS",
         [&] {
           dir_.Write("AREAS/victim", areas);
           std::filesystem::rename(dir_.HostPath("AREAS/AREAS.BBS"),
                                   dir_.HostPath("AREAS/AREAS.KEEP"));
           ASSERT_EQ(0, ::symlink("victim",
                                  dir_.HostPath("AREAS/AREAS.BBS").c_str()));
           ASSERT_EQ(0, ::lchown(dir_.HostPath("AREAS/AREAS.BBS").c_str(), 1234,
                                 1234));
         },
         "AREAS\\areas.bbs can't be opened (error 5); nothing was changed."});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ledger = dir_.Read("tags.dat");
    c.plant();
    BbsModules m = modules();
    EXPECT_EQ(AddResult::FilesUnfit,
              PerformAdd(env_, m, settings, {"NEWS", "News", "FIDO.NEWS"}, screenLines));
    ASSERT_TRUE(bbs.LoadBbsConfig());
    static_cast<void>(
        directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
    EXPECT_EQ(DeleteResult::NotDone, PerformDelete(env_, m, "CHAT", screenLines));
    EXPECT_NE(std::string::npos, ScreenText().find(c.line));
    EXPECT_EQ(ledger, dir_.Read("tags.dat"));
    EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL"}), Tree());
    EXPECT_TRUE(dir_.Exists("ECHO/CHAT"));
    EXPECT_TRUE(processes().calls.empty());
    dir_.Write("AREAS/AREAS.BBS", areas);
  }
}

// Found in use: an add into a home folder that first-run setup had taken
// as typed edited every file and only then could not make the conference's
// directory, leaving the tosser pointing at nothing.
TEST_F(AddDeleteTest, AHomeFolderThatIsMissingOrCantBeWrittenStopsTheAddFirst) {
  struct Case {
    const char* what;
    const char* home;
    const char* line;
  };
  std::vector<Case> cases = {
      {"missing", "FRESH\\",
       "The home folder FRESH\\ does not exist; nothing was changed."},
      {"a file", "tags.dat\\",
       "The home folder tags.dat\\ does not exist; nothing was changed."},
  };
  // Root writes any folder whatever its mode.
  if (::geteuid() != 0) {
    dir_.MakeDirectory("SHUT");
    ASSERT_EQ(0, ::chmod(dir_.HostPath("SHUT").c_str(), 0555));
    cases.push_back(
        {"read-only", "SHUT\\",
         "The home folder SHUT\\ can't be written (error 5); nothing was "
         "changed."});
  }
  const auto before = TosserFiles();
  for (const Case& c : cases) {
    for (const bool subscribing : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (subscribing ? ", subscribe" : ""));
      dir_.console().ClearScreen();
      settings::EchoSettings s = settings;
      s.echoHomeDir = c.home;
      BbsModules m = modules();
      const AddRequest news{"NEWS", "News", "FIDO.NEWS"};
      EXPECT_EQ(AddResult::FilesUnfit,
                subscribing ? PerformSubscribe(env_, m, s, {news}, subscriptionLines).result
                            : PerformAdd(env_, m, s, news, screenLines));
      EXPECT_NE(std::string::npos, ScreenText().find(c.line)) << ScreenText();
      EXPECT_EQ(before, TosserFiles());
      EXPECT_EQ((std::vector<std::string>{"LOCAL"}), Tree());
      EXPECT_FALSE(dir_.Exists("MSGS/NEWS.HDR"));
      EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));
      EXPECT_TRUE(processes().calls.empty());
    }
  }
}

// A request that can't be made does not hold the installation: the add is
// done, the request marked not sent in PELMOX.LOG and the reason said. It
// once ended with a disk write error and left its journal, which every
// later run met again.
TEST_F(AddDeleteTest, ARequestThatCantBeMadeIsMarkedNotSentAndTheAddIsDone) {
  settings::WriteNetmailSettings(env_, {"Sysop", "MAIL", "AreaFix", "secret",
                                        "1", "2320", "100", "1", "2320", "5"});
  struct Case {
    std::string title;
    std::function<void()> prepare;
    std::string why;
  };
  const Case cases[] = {
      {"no netmail folder", [] {}, "MAIL does not exist."},
      {"its numbers used up",
       [&] {
         dir_.MakeDirectory("MAIL");
         dir_.Write("MAIL/32767.msg", "");
       },
       "MAIL\\32767.msg has the highest number a message can have."},
      // PELMOX ends as always, but its message is not there: a full disk.
      {"no message written",
       [&] { static_cast<void>(env_.files.Delete("MAIL/32767.msg")); },
       "PELMOX could not write it in MAIL."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    c.prepare();
    env_.console.ClearScreen();
    BbsModules m = modules();
    EXPECT_EQ(AddResult::Done,
              PerformAdd(env_, m, settings, {"CHAT", "Chat", "FIDO.CHAT"}, screenLines));
    std::string said = ScreenText();
    std::erase(said, '\n');  // a line wider than the screen goes on below
    EXPECT_NE(std::string::npos,
              said.find("No AreaFix message was made: " + c.why))
        << said;
    EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));
    EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL"}), Tree());
    const netmail::RequestLog log = netmail::ReadRequestLog(env_);
    ASSERT_FALSE(log.requests.empty());
    EXPECT_EQ(netmail::LogMark::NotSent, log.requests.back().mark);
    EXPECT_EQ(std::vector<std::string>{"FIDO.CHAT"},
              log.requests.back().requests);
    EXPECT_FALSE(log.requests.back().operation.empty());
    // The next operation goes ahead as ever.
    EXPECT_EQ(Recovery::None, RecoverJournal(env_, m, 0));
    EXPECT_EQ(DeleteResult::Done, PerformDelete(env_, m, "CHAT", screenLines));
    EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
  }
}

TEST_F(AddDeleteTest, AnAddCutShortAfterItsLedgerLineIsTakenBackWhole) {
  // Cut short after its ledger line went in and before the step was marked
  // done; then message base files of the name turn up without a subboard,
  // and the BBS makes none over them.
  const Plan plan = PlanAdd(settings, {"NEWS", "News", "FIDO.NEWS"});
  dir_.Write("ZYLOCON.JNL",
             EncodeJournal(plan, 0, {}, InstallationGeneration(env_)) +
                 EncodeStepAbsent(0));
  dir_.Write("tags.dat", "NEWS FIDO.NEWS\r\n");
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    dir_.Write(std::string("MSGS/NEWS") + extension,
               dir_.Read(std::string("MSGS/LOCAL") + extension));
  }
  const auto before = TosserFiles();
  BbsModules m = modules();
  EXPECT_EQ(Recovery::TakenBack, RecoverJournal(env_, m, 0));
  EXPECT_EQ("", dir_.Read("tags.dat"));
  EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));
  EXPECT_EQ((std::vector<std::string>{"LOCAL"}), Tree());
  // Without the mark the line was there before the add: it stays.
  dir_.Write("ZYLOCON.JNL",
             EncodeJournal(plan, 0, {}, InstallationGeneration(env_)));
  dir_.Write("tags.dat", "NEWS FIDO.NEWS\r\n");
  EXPECT_EQ(Recovery::TakenBack, RecoverJournal(env_, m, 0));
  EXPECT_EQ("NEWS FIDO.NEWS\r\n", dir_.Read("tags.dat"));
  EXPECT_EQ(before.at("export"), TosserFiles().at("export"));
}

TEST_F(AddDeleteTest, ALedgerLineOfAnyLengthSurvivesTheRewrites) {
  // A line of the sysop's longer than a text line of the settings: the
  // delete's rewrite keeps it byte for byte.
  const std::string ledger =
      "OLD " + std::string(296, 'X') + "\r\nKEEP FIDO.KEEP\r\n";
  dir_.Write("tags.dat", ledger);
  BbsModules m = modules();
  ASSERT_EQ(AddResult::Done,
            PerformAdd(env_, m, settings, {"NEWS", "News", "FIDO.NEWS"}, screenLines));
  EXPECT_EQ(ledger + "NEWS FIDO.NEWS\r\n", dir_.Read("tags.dat"));
  ASSERT_TRUE(bbs.LoadBbsConfig());
  static_cast<void>(
      directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
  ASSERT_EQ(DeleteResult::Done, PerformDelete(env_, m, "NEWS", screenLines));
  EXPECT_EQ(ledger, dir_.Read("tags.dat"));
  EXPECT_EQ(2u, settings::ReadLedger(env_).size());
}

class MixedCaseTwinTest : public testing::Test, public ConferenceFixture {
 protected:
  // A subboard made by hand, in mixed case.
  MixedCaseTwinTest()
      : ConferenceFixture(bbsdata::Subboards{{"Chatter", "Made by hand"}}) {
    dir_.Write("pelmox.exe", "");
  }
};

TEST_F(MixedCaseTwinTest, ANameASubboardHasInAnotherCaseIsAnExistingName) {
  const auto before = TosserFiles();
  // The dialogue says so, pauses and asks for the name again; Enter ends it.
  dir_.keys().Type("chatter\r\r");
  BbsModules m = modules();
  static_cast<void>(screens::AddConference(env_, m));
  const std::vector<std::string>& lines =
      dir_.scripted().terminal().transcript();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "Chatter already Exists cannot create"));
  EXPECT_EQ((std::vector<int>{1000, 2000}), dir_.scripted().clock().sleeps());
  // And the add checks it again under the installation lock.
  EXPECT_EQ(AddResult::Exists,
            PerformAdd(env_, m, settings, {"CHATTER", "Dup", "FIDO.CHAT"}, screenLines));
  EXPECT_EQ(before, TosserFiles());
  EXPECT_EQ((std::vector<std::string>{"Chatter"}), Tree());
  EXPECT_FALSE(dir_.Exists("ECHO/CHATTER"));
  EXPECT_TRUE(processes().calls.empty());
}

class HostileBbsTest : public testing::Test, public ConferenceFixture {
 protected:
  // A subboard that other tools put into the BBS's directory under a name
  // that climbs out of the message base directory.
  HostileBbsTest()
      : ConferenceFixture(bbsdata::Subboards{{"..\\LOST", "Climbs out"}}) {}
};

TEST_F(HostileBbsTest, ADeleteNeverErasesOutsideTheMessageBases) {
  ASSERT_TRUE(dir_.Exists("LOST.HDR"));  // MSGS\..\LOST.HDR
  dir_.keys().Type("..\\lost\ry");
  BbsModules m = modules();
  screens::DeleteConference(env_, m);
  EXPECT_EQ("Invalid subboard. could not delete.",
            dir_.scripted().TextAt(1, 19, 35));
  for (const char* file : {"LOST.HDR", "LOST.MSG", "LOST.MBR"}) {
    EXPECT_TRUE(dir_.Exists(file)) << file;
  }
}

TEST_F(AddDeleteTest, AQuestionMarkListsTheConferencesMade) {
  dir_.Write("FD/SLEXPORT.BAT", "SLMAIL EXPORT GAMES -N -GECHO\\GAMES\r\n");
  dir_.Write("tags.dat", "GAMES GAMES.ECHO\r\n");
  dir_.keys().Type("?\r\r");
  Delete();
  EXPECT_EQ("Conference name -> GAMES", dir_.scripted().TextAt(1, 2, 24));
  EXPECT_EQ("Echotag -> GAMES.ECHO", dir_.scripted().TextAt(30, 2, 21));
}

// What the picker and subscribe say of an echo a list offers: its tag as
// the add judges it, and its description as the add takes it.
TEST(EchoesFromLists, ATagTheAddRefusesIsNotSubscribableWithTheAddsRule) {
  const std::string rule =
      std::string(EchoTagRule[0]) + " " + std::string(EchoTagRule[1]);
  for (const std::string& tag :
       {std::string(41, 'A'), std::string("-FIDO.X"), std::string("+X"),
        std::string("%LIST"), std::string("CAF\x82"), std::string("A\0B", 3)}) {
    EXPECT_EQ(rule, EchoRefusal(tag)) << tag;
  }
  for (const std::string& tag :
       {std::string(40, 'a'), std::string("fido.general"), std::string("X-")}) {
    EXPECT_EQ("", EchoRefusal(tag)) << tag;
  }
  EXPECT_EQ("General chat", DescriptionFromList("general chat"));
  EXPECT_EQ("A b  c", DescriptionFromList("\x01"
                                          "a\tb\x1a\x7f"
                                          "c \x1b"));
  EXPECT_EQ(std::string(39, 'X'),
            DescriptionFromList(std::string(39, 'X') + " tail past 40"));
  EXPECT_EQ("\x82t\xe9", DescriptionFromList("\x82t\xe9"));
}

// The description rule, as each door takes a description: the dialogue's
// field as typed but for its control bytes, the command line's words trimmed and refused past 40, a
// list's cut to 40; the first letter upper-cased by all.
TEST(PreparedDescription, EachDoorTakesADescriptionByItsOwnPartOfTheRule) {
  using From = DescriptionFrom;
  struct Case {
    std::string given;
    From from;
    std::string taken;
  };
  const std::string forty(40, 'x');
  for (const Case& c : std::vector<Case>{
           {" chat\x07", From::Dialogue, " chat "},
           {"a\tb\n", From::Dialogue, "A b "},
           {"zebra", From::Dialogue, "Zebra"},
           {" \x01 chat\t", From::CommandLine, "Chat"},
           {" " + forty + " ", From::CommandLine, "X" + forty.substr(1)},
           {forty + "x", From::CommandLine, ""},
           {"\x1b\x7f ", From::CommandLine, ""},
           {forty + " tail", From::EchoList, "X" + forty.substr(1)},
           {"\x82t\xe9", From::EchoList, "\x82t\xe9"},
       }) {
    EXPECT_EQ(c.taken, PreparedDescription(c.given, c.from))
        << testing::PrintToString(c.given);
  }
}

// The add's rules in their order, the fields not yet asked left alone.
TEST(PrepareAdd, TheFirstRuleBrokenIsTheFaultAndTheFieldsArePrepared) {
  const PreparedAdd good = PrepareAdd({"chat", "fido.chat", "  local chat "});
  EXPECT_EQ(AddFault::None, good.fault);
  EXPECT_TRUE(good.said.empty());
  EXPECT_EQ("CHAT", good.request.name);
  EXPECT_EQ("FIDO.CHAT", good.request.tag);
  EXPECT_EQ("Local chat", good.request.description);
  struct Case {
    AddGiven given;
    AddFault fault;
    std::string_view firstSaid;
  };
  const std::string longTag(41, 'T');
  for (const Case& c : std::vector<Case>{
           {{"NUL", "-X", ""}, AddFault::Name, ConferenceNameRule[0]},
           {{"CHAT", "-X", ""}, AddFault::Tag, EchoTagRule[0]},
           {{"CHAT", longTag, "d"}, AddFault::Tag, EchoTagRule[0]},
           {{"CHAT", "X", "\x01 "}, AddFault::Description, DescriptionRule},
           {{.name = "CHAT"}, AddFault::None, {}},
           {{.name = "CHAT", .description = ""},
            AddFault::Description,
            DescriptionRule},
           {{.tag = "-X", .description = ""}, AddFault::Tag, EchoTagRule[0]},
       }) {
    const PreparedAdd add = PrepareAdd(c.given);
    EXPECT_EQ(c.fault, add.fault) << c.given.name.value_or("(none)");
    EXPECT_EQ(c.firstSaid, add.said.empty() ? "" : add.said[0]);
  }
}

// The subscription's checks of one echo, in their order.
TEST(PrepareSubscription, AnEchoIsLeftOutForTheFirstCheckItFails) {
  TakenNames taken;
  taken.Take("GENERAL");
  const PreparedEcho listed =
      PrepareSubscription({.tag = "fido.general", .listed = "chat"}, taken);
  EXPECT_EQ(EchoFault::None, listed.fault);
  EXPECT_EQ("GENERAL1", listed.request.name);
  EXPECT_EQ("FIDO.GENERAL", listed.request.tag);
  EXPECT_EQ("Chat", listed.request.description);
  // The lists' description comes before the one given.
  EXPECT_EQ("Chat",
            PrepareSubscription(
                {.tag = "x", .listed = "chat", .description = "given"}, taken)
                .request.description);
  EXPECT_EQ("Given",
            PrepareSubscription(
                {.tag = "x", .listed = " \x01", .description = "given"}, taken)
                .request.description);
  struct Case {
    EchoGiven given;
    EchoFault fault;
  };
  for (const Case& c : std::vector<Case>{
           {{.tag = "-X", .listed = "d", .carriedBy = "CHAT"}, EchoFault::Tag},
           {{.tag = "X", .carriedBy = "CHAT"}, EchoFault::Carried},
           {{.tag = "X", .listed = "\t", .name = "NUL"},
            EchoFault::NoDescription},
           {{.tag = "X", .description = "d", .name = "NUL"}, EchoFault::Name},
           {{.tag = "X", .description = "d", .name = "GENERAL"},
            EchoFault::NameTaken},
           {{.tag = "X", .description = "d", .name = "FREE"}, EchoFault::None},
       }) {
    EXPECT_EQ(c.fault, PrepareSubscription(c.given, taken).fault)
        << c.given.tag;
  }
}

TEST(NameFromTag, AnEchoGetsAnEightThreeNameThatNoOtherHas) {
  const std::set<std::string> taken = {"GENERAL", "GENERAL1", "GENERAL9",
                                       "LINUX",   "LINUX1",   "LINUX2"};
  auto isTaken = [&](std::string_view n) {
    return taken.count(std::string(n)) != 0;
  };
  struct Case {
    std::string tag, name;
  };
  const Case cases[] = {
      {"FIDO.CHAT", "CHAT"},
      {"fido.chat", "CHAT"},
      {"COMP.OS.WIN95", "WIN95"},
      {"DOS.C", "DOSC"},  // a last part shorter than three: the whole tag
      {"AB", "AB"},
      {"VERY.LONGNAMEINDEED", "LONGNAME"},
      {"A+B;C=D[E]%F", "ABCDEF"},
      {"-MINUS.-DASHED", "DASHED"},
      {"X.~TILDE~", "TILDE"},
      {"NUL", "NUL1"},              // a DOS device
      {"X.CON", "CON1"},            // the device CON, numbered
      {"EE.\x82\x83\x84", "ECHO"},  // nothing of the last part is kept
      {"...", "ECHO"},
      {"FIDO.GENERAL", "GENERAL2"},  // GENERAL and GENERAL1 are taken
      {"OTHER.GENERALS", "GENERALS"},
      {"OS.LINUX", "LINUX3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string name = NameFromTag(c.tag, isTaken);
    EXPECT_EQ(c.name, name);
    EXPECT_TRUE(ValidConferenceName(name));
  }
  // Digits replace the end when the name is eight long already.
  const std::set<std::string> full = {
      "LONGNAME", "LONGNAM1", "LONGNAM2", "LONGNAM3", "LONGNAM4",
      "LONGNAM5", "LONGNAM6", "LONGNAM7", "LONGNAM8", "LONGNAM9"};
  EXPECT_EQ("LONGNA10", NameFromTag("X.LONGNAMES", [&](std::string_view n) {
              return full.count(std::string(n)) != 0;
            }));
}

}  // namespace
}  // namespace conferences
