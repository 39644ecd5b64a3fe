#include <gtest/gtest.h>

#include <cstdio>

#include "app/zylocon.h"
#include "platform/text_file.h"
#include "settings/settings.h"
#include "testkit/testkit.h"

namespace zylocon {
namespace {

using testkit::CrLfLines;

constexpr int RefusalPause = 2000;

// A first run on drive C: with the tosser's files there, so that only the
// questions of the settings files are asked.
class FirstRunTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.scripted().environment().Set("ZYLOCON_DRIVES",
                                      "C=" + dir_.path() + "/c");
    dir_.MakeDirectory("c/FD");
    dir_.MakeDirectory("c/ECHOMAIL/SQUISH");
    dir_.MakeDirectory("c/SLBBS/SIGS");
    dir_.Write("c/FD/SLIMPORT.BAT", "C:\r\n");
    dir_.Write("c/FD/SLEXPORT.BAT", "");
    dir_.Write("c/ECHOMAIL/SQUISH/AREAS.BBS", "Demo BBS * Town !Sysop\r\n");
  }
  // The main settings' answers, after Continue on the information screen
  // and Y to the question.
  void AnswerMain(const std::vector<std::string>& answers) {
    dir_.keys().Type("cy");
    for (const std::string& answer : answers) dir_.keys().Type(answer + "\r");
  }
  void Run() {
    Modules modules(shots_.env());
    RunFirstRunSetup(shots_.env(), modules);
  }
  std::vector<std::string> Lines(const std::string& name) {
    return CrLfLines(dir_.Read(name));
  }

  testkit::ScriptedDir dir_;
  testkit::PauseSnapshots shots_{dir_, RefusalPause};
  const std::string pelmoxCfg_ =
      "Sysop\r\nC:\\FD\\NETMAIL\r\nAreaFix\r\npw\r\n1\r\n2320\r\n100\r\n"
      "1\r\n2320\r\n5\r\n";
};

TEST_F(FirstRunTest, DirectoriesOfLines3To6GetTheirTrailingBackslash) {
  dir_.Write("pelmox.cfg", pelmoxCfg_);
  // The batch files are made where the answer points, not beside it.
  std::remove(dir_.HostPath("c/FD/SLIMPORT.BAT").c_str());
  std::remove(dir_.HostPath("c/FD/SLEXPORT.BAT").c_str());
  AnswerMain({"c:\\slbbs\\sigs", "both", "c:\\echomail", "c:\\fd",
              "c:/echomail/squish/", "c:\\slbbs", "1", "2320", "5",
              "1:2320/100"});
  Run();
  const std::vector<std::string> lines = Lines("zylocon.cfg");
  ASSERT_EQ(42u, lines.size());
  EXPECT_EQ((std::vector<std::string>{
                "C:\\SLBBS\\SIGS", "N_BOTH", "C:\\ECHOMAIL\\", "C:\\FD\\",
                "C:/ECHOMAIL/SQUISH/", "CD\\ECHOMAIL\\", "SLMAIL EXPORT",
                "C:\\SLBBS", "IF EXIST 1.MSG SLMAIL IMPORT",
                "IF EXIST 1.MSG DEL *.MSG", "1", "2320", "5", "1:2320/100"}),
            std::vector<std::string>(lines.begin(), lines.begin() + 14));
  EXPECT_EQ("C:\r\n", dir_.Read("c/FD/slimport.bat"));
  EXPECT_TRUE(dir_.Exists("c/FD/slexport.bat"));
  EXPECT_FALSE(dir_.Exists("c/FDslimport.bat"));
  EXPECT_TRUE(shots_.shots().empty());
}

TEST_F(FirstRunTest, NumbersAndTheUplinkAreAskedAgainUntilTheyCanBeRead) {
  dir_.Write("pelmox.cfg", pelmoxCfg_);
  AnswerMain({"c:\\slbbs\\sigs", "both", "c:\\echomail\\", "c:\\fd\\",
              "c:\\echomail\\squish\\", "c:\\slbbs",
              // zone, net, node, uplink, each refused before it is taken
              "abcdefghijkl", "1", "99999", "2320", " ", "5 the remark stays",
              "1:2320", "1:2320/100"});
  Run();
  const std::vector<std::string> lines = Lines("zylocon.cfg");
  ASSERT_EQ(42u, lines.size());
  EXPECT_EQ((std::vector<std::string>{"1", "2320", "5 THE REMARK STAYS",
                                      "1:2320/100"}),
            std::vector<std::string>(lines.begin() + 10, lines.begin() + 14));
  EXPECT_EQ(1, settings::LoadEchoSettings(dir_.env()).zone);

  // Each reason stands on the line under its answer, and the bottom rows
  // did not scroll for it: the prompts are where the dialogue put them.
  const auto& shots = shots_.shots();
  ASSERT_EQ(4u, shots.size());
  struct Seen {
    int answerRow;
    std::string answer;
    std::string_view reason;
  };
  const Seen seen[] = {{23, "abcdefghijkl", platform::NumberRefusal},
                       {24, "99999", platform::NumberRefusal},
                       {24, " ", platform::NumberRefusal},
                       {24, "1:2320", settings::UplinkRefusal}};
  for (std::size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& rows = shots[i];
    const int column = i == 3 ? 54 : 26;
    EXPECT_EQ(seen[i].answer, rows[seen[i].answerRow - 1].substr(
                                  column - 1, seen[i].answer.size()));
    EXPECT_EQ(std::string(seen[i].reason) +
                  std::string(80 - seen[i].reason.size(), ' '),
              rows[seen[i].answerRow]);
  }
  EXPECT_EQ("Enter Your zone number", shots[0][22].substr(0, 22));
  // The refused answer ran on past its field; it is gone when the zone is
  // asked again, and the one taken stands alone.
  EXPECT_EQ("1" + std::string(54, ' '), shots[1][22].substr(25));
  EXPECT_EQ("Enter Your NET number ", shots[1][23].substr(0, 22));
  EXPECT_EQ("Enter Your NODE number", shots[2][23].substr(0, 22));
  EXPECT_EQ("Enter Your UPLINK'S complete number IE: 1:2320/100",
            shots[3][23].substr(0, 50));
}

// Found in use: any posting answer was stored (and made REAL of every new
// subboard), and a home folder that was not there was taken without a word,
// so that the next add edited every file and then could not make its
// directory.
TEST_F(FirstRunTest, PostingIsAskedAgainAndAMissingHomeFolderIsWarnedOf) {
  dir_.Write("pelmox.cfg", pelmoxCfg_);
  AnswerMain({"c:\\slbbs\\sigs", "sometimes", "n_both", "Alias", "c:\\fresh",
              "c:\\fd\\", "c:\\echomail\\squish\\", "c:\\slbbs", "1", "2320",
              "5", "1:2320/100"});
  Run();
  const std::vector<std::string> lines = Lines("zylocon.cfg");
  ASSERT_EQ(42u, lines.size());
  EXPECT_EQ("N_ALIAS", lines[1]);
  EXPECT_EQ("C:\\FRESH\\", lines[2]);  // stored as typed all the same
  const auto& shots = shots_.shots();
  ASSERT_EQ(3u, shots.size());
  const std::string refusal(settings::PostingModeRefusal);
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refusal + std::string(80 - refusal.size(), ' '), shots[i][6]);
  }
  EXPECT_EQ("sometimes", shots[0][5].substr(32, 9));
  EXPECT_EQ("n_both", shots[1][5].substr(32, 6));
  // The warning stands under the answer, and the next question comes.
  const std::string warning =
      "There is no folder C:\\FRESH\\ yet: make it before the first add.";
  EXPECT_EQ("c:\\fresh", shots[2][10].substr(32, 8));
  EXPECT_EQ(warning, shots[2][11].substr(0, warning.size()));
}

TEST_F(FirstRunTest, PelmoxNumbersAreAskedAgainFromTheirPrompt) {
  dir_.Write("zylocon.cfg", "x\r\n");
  dir_.keys().Type("y");
  for (const char* answer :
       {"Sysop", "c:\\fd\\netmail", "AreaFix", "pw", "1(zone", "1", "2320",
        "100", "1", "32768", "2320", "5"}) {
    dir_.keys().Type(std::string(answer) + "\r");
  }
  Run();
  const std::vector<std::string> lines = Lines("pelmox.cfg");
  ASSERT_EQ(23u, lines.size());
  EXPECT_EQ((std::vector<std::string>{"1", "2320", "100", "1", "2320", "5"}),
            std::vector<std::string>(lines.begin() + 4, lines.begin() + 10));
  const auto& shots = shots_.shots();
  ASSERT_EQ(3u, shots.size());
  // The netmail directory, which does not exist: stored as typed, and told
  // under the answer.
  EXPECT_EQ("C:\\FD\\NETMAIL does not exist: no AreaFix message is made "
            "until it does.",
            shots[0][4].substr(0, 71));
  EXPECT_EQ("C:\\FD\\NETMAIL", lines[1]);
  // Field rows 10 and 18; the reason under each.
  EXPECT_EQ(std::string(platform::NumberRefusal),
            shots[1][10].substr(0, platform::NumberRefusal.size()));
  EXPECT_EQ("1(zone", shots[1][9].substr(1, 6));
  EXPECT_EQ(std::string(platform::NumberRefusal),
            shots[2][18].substr(0, platform::NumberRefusal.size()));
}

}  // namespace
}  // namespace zylocon
