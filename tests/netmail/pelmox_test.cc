#include <gtest/gtest.h>

#include "netmail/netmail.h"
#include "testkit/testkit.h"

namespace netmail {
namespace {

using namespace std::string_literals;
using testkit::ExpectProgramExit;
using testkit::ScriptedDir;

std::string Settings(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

const std::vector<std::string> GoodLines = {
    "Sysop", "NETMAIL", "AreaFix", "secret", "1",
    "2320",  "100",     "1",       "2320",   "5"};

class PelmoxTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("NETMAIL");
    dir_.scripted().clock().Set({1994, 3, 5, 9, 7, 3, 0, 6});
  }
  int Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "pelmox");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    return PelmoxMain(dir_.env(), static_cast<int>(argv.size()), argv.data());
  }
  std::string Screen(int row) { return dir_.scripted().TextAt(1, row, 80); }
  ScriptedDir dir_;
};

TEST_F(PelmoxTest, TheArgumentDecidesWhetherAMessageIsMade) {
  dir_.Write("pelmox.cfg", Settings(GoodLines));
  struct Case {
    std::vector<std::string> arguments;
    std::string requestLine;  // empty: no message
  };
  const Case cases[] = {
      {{}, ""},
      {{"HELP"}, ""},
      {{""}, ""},
      {{"help"}, "help"},
      {{"FIDO.GENERAL"}, "FIDO.GENERAL"},
      {{"-FIDO.GENERAL", "ignored"}, "-FIDO.GENERAL"},
      {{"A B"}, "A"},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(0, Run(c.arguments));
    const std::string name = "NETMAIL/" + std::to_string(made + 2) + ".msg";
    if (c.requestLine.empty()) {
      EXPECT_FALSE(dir_.Exists(name));
      continue;
    }
    ++made;
    const std::string bytes = dir_.Read(name);
    EXPECT_NE(std::string::npos,
              bytes.find("VER 3.5\r" + c.requestLine + "\r---\r\0"s));
  }
  EXPECT_EQ("Notewright ver 1.5", Screen(1).substr(0, 18));
  EXPECT_EQ("Areafix Message made", Screen(2).substr(0, 20));
}

TEST_F(PelmoxTest, OptionsAreNeverRequests) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string firstLine;
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: pelmox TAG"},
      {{"--help", "FIDO.GENERAL"}, 0, "usage: pelmox TAG"},
      {{"--version"}, 0, "pelmox, the AreaFix netmail maker of ZYLOCON "},
      {{"--x"}, 64, "pelmox: unknown option --x"},
      {{"--"}, 64, "pelmox: unknown option --"},
      {{"--HELP"}, 64, "pelmox: unknown option --HELP"},
  };
  // With the settings there and without them: nothing is read or written.
  for (const bool settings : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.arguments));
      ScriptedDir dir;
      dir.MakeDirectory("NETMAIL");
      if (settings) dir.Write("pelmox.cfg", Settings(GoodLines));
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(arguments.begin(), "pelmox");
      std::vector<char*> argv;
      for (auto& a : arguments) argv.push_back(a.data());
      EXPECT_EQ(c.code, PelmoxMain(dir.env(), static_cast<int>(argv.size()),
                                   argv.data()));
      EXPECT_EQ(c.firstLine,
                dir.scripted().TextAt(1, 1, 80).substr(0, c.firstLine.size()));
      EXPECT_TRUE(dir.scripted().env().files.FindFiles("NETMAIL", "*").empty());
    }
  }
  // A drop request has one hyphen and is still one.
  dir_.Write("pelmox.cfg", Settings(GoodLines));
  EXPECT_EQ(0, Run({"-FIDO.GENERAL"}));
  EXPECT_TRUE(dir_.Exists("NETMAIL/2.msg"));
}

TEST_F(PelmoxTest, AMissingSettingsFileStopsWithItsLine) {
  EXPECT_EQ(0, Run({"FIDO.GENERAL"}));
  EXPECT_EQ("Notewright halted because pelmox.cfg missing.",
            Screen(1).substr(0, 45));
  EXPECT_FALSE(dir_.Exists("NETMAIL/2.msg"));
}

TEST_F(PelmoxTest, NumbersFollowTheNumberReadersRules) {
  struct Case {
    std::vector<std::string> lines;
    std::string intl;  // empty: the run ends with 106 and no message
  };
  std::vector<std::string> remark = GoodLines;
  remark[4] = "1 zone of the uplink";
  std::vector<std::string> shifted = GoodLines;
  shifted[4] = "";
  shifted.push_back(std::string(72, '-') + " ");  // the trailer's first line
  std::vector<std::string> shiftedNumber = shifted;
  shiftedNumber[10] = "77 and more";
  std::vector<std::string> bad = GoodLines;
  bad[5] = "1(zone";
  std::vector<std::string> big = GoodLines;
  big[6] = "32768";
  std::vector<std::string> longLine = GoodLines;
  longLine[0] = std::string(5000, 'S');
  std::vector<std::string> cut = {"Sysop", "NETMAIL", "AreaFix", "secret", "1"};
  const Case cases[] = {
      {remark, "\x01INTL 1:2320/100 1:2320/5\r"},
      {shifted, ""},
      {shiftedNumber, "\x01INTL 2320:100/1 2320:5/77\r"},
      {bad, ""},
      {big, ""},
      {longLine, "\x01INTL 1:2320/100 1:2320/5\r"},
      {cut, "\x01INTL 1:0/0 0/0\r"},
  };
  for (const Case& c : cases) {
    ScriptedDir dir;
    dir.MakeDirectory("NETMAIL");
    dir.Write("pelmox.cfg", Settings(c.lines));
    if (c.intl.empty()) {
      ExpectProgramExit(106, [&] { MakeAreafixMessage(dir.env(), "X"); });
      EXPECT_FALSE(dir.Exists("NETMAIL/2.msg"));
    } else {
      MakeAreafixMessage(dir.env(), "X");
      EXPECT_NE(std::string::npos, dir.Read("NETMAIL/2.msg").find(c.intl));
    }
  }
}

TEST_F(PelmoxTest, OddSettingsBytesAreReadAsText) {
  // NUL bytes stay in a name, LF-only line ends work, and 1Ah ends the file
  // so that the later numbers are 0.
  dir_.Write("pelmox.cfg",
             "Sy\0sop\nNETMAIL\nAreaFix\nsecret\n1\n2320\n100\x1a"
             "9\n"s);
  MakeAreafixMessage(dir_.env(), "X");
  const std::string bytes = dir_.Read("NETMAIL/2.msg");
  EXPECT_EQ("Sy\0sop\0"s, bytes.substr(0, 7));
  EXPECT_NE(std::string::npos, bytes.find("\x01INTL 1:2320/100 0/0\r"));
}

TEST_F(PelmoxTest, NoMessageAndNoWordsWhenTheDirectoryIsMissing) {
  std::vector<std::string> lines = GoodLines;
  lines[1] = "NOWHERE";
  dir_.Write("pelmox.cfg", Settings(lines));
  EXPECT_EQ(0, Run({"FIDO.GENERAL"}));
  EXPECT_EQ(std::string(80, ' '), Screen(1));
}

// Every form that makes a message logs it in one line; the forms that make
// none log nothing (a run that meant to make one leaves the log it made).
TEST_F(PelmoxTest, EveryMessageMadeIsLoggedInOneLine) {
  dir_.Write("pelmox.cfg", Settings(GoodLines));
  for (const std::vector<std::string>& none :
       std::vector<std::vector<std::string>>{
           {}, {"HELP"}, {"--help"}, {"--version"}, {"--requests"}, {"--x"}}) {
    Run(none);
  }
  EXPECT_FALSE(dir_.Exists("PELMOX.LOG"));
  std::vector<std::string> missing = GoodLines;
  missing[1] = "NOWHERE";
  dir_.Write("pelmox.cfg", Settings(missing));
  Run({"FIDO.GENERAL"});
  EXPECT_EQ("", dir_.Read("PELMOX.LOG"));

  dir_.Write("pelmox.cfg", Settings(GoodLines));
  dir_.console().ClearScreen();
  // Three messages in one second: each has a serial of its own, though
  // each run starts afresh.
  EXPECT_EQ(0, Run({"FIDO.GENERAL"}));
  EXPECT_EQ(0, Run({"-FIDO.GENERAL", "ignored"}));
  EXPECT_EQ(0, Run({"--requests", "FIDO.A", "-FIDO.B word"}));
  EXPECT_EQ(0, Run({"help"}));
  EXPECT_EQ(
      "1994-03-05 09:07:03 2.msg 1:2320/5.0 2d784bb7 1:2320/100 "
      "FIDO.GENERAL\r\n"
      "1994-03-05 09:07:03 3.msg 1:2320/5.0 2d784bb8 1:2320/100 "
      "-FIDO.GENERAL\r\n"
      "1994-03-05 09:07:03 4.msg 1:2320/5.0 2d784bb9 1:2320/100 FIDO.A "
      "-FIDO.B\r\n"
      "1994-03-05 09:07:03 5.msg 1:2320/5.0 2d784bba 1:2320/100 help\r\n",
      dir_.Read("PELMOX.LOG"));
  EXPECT_NE(std::string::npos,
            dir_.Read("NETMAIL/4.msg").find("MSGID: 1:2320/5.0 2d784bb9\r"));
  // The screen says what it always said, and nothing of the log.
  EXPECT_EQ("Areafix Message made", Screen(8).substr(0, 20));
  EXPECT_EQ(std::string(80, ' '), Screen(9));

  // A line left cut stays apart from the next, and a serial the clock has
  // passed no longer counts.
  dir_.Write("PELMOX.LOG", dir_.Read("PELMOX.LOG") + "1994-03-05 09:0");
  dir_.scripted().clock().Set({1994, 3, 6, 9, 7, 3, 0, 0});
  EXPECT_EQ(0, Run({"FIDO.C"}));
  const std::string log = dir_.Read("PELMOX.LOG");
  EXPECT_EQ(
      "1994-03-05 09:0\r\n1994-03-06 09:07:03 6.msg 1:2320/5.0 2d799d37 "
      "1:2320/100 FIDO.C\r\n",
      log.substr(log.find("1994-03-05 09:0\r")));
}

TEST_F(PelmoxTest, ALogThatCantBeWrittenDoesNotStopTheMessage) {
  dir_.Write("pelmox.cfg", Settings(GoodLines));
  dir_.MakeDirectory("PELMOX.LOG");
  EXPECT_EQ(0, Run({"FIDO.GENERAL"}));
  EXPECT_TRUE(dir_.Exists("NETMAIL/2.msg"));
  EXPECT_EQ("Areafix Message made", Screen(2).substr(0, 20));
  EXPECT_EQ(
      "pelmox: PELMOX.LOG can't be opened (code 5); the message 2.msg is made "
      "but not logged.",
      dir_.scripted().TextAt(1, 3, 80) +
          dir_.scripted().TextAt(1, 4, 80).substr(0, 6));
}

}  // namespace
}  // namespace netmail
