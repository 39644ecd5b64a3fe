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

// The place of a line is its meaning: 0 is the sender's name, 1 the message directory, 4 to 6 the
// uplink's zone, net and node, 7 to 9 the sender's own. Tests change single places by index, so a
// line put in between would shift them all.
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
  // Rows 1 and 2 as one line, without the blanks after it.
  std::string FirstLine() {
    std::string text = Screen(1) + Screen(2);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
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

// The sysop 2:250/5 and the uplink 1:2320/100, no two of zone, net and node
// alike: each end's numbers stand in their own fields of the header and the
// kludges, byte for byte.
TEST_F(PelmoxTest, TheHeaderNamesEachEndInItsOwnFields) {
  dir_.Write("pelmox.cfg", Settings({"Sysop", "NETMAIL", "AreaFix", "secret",
                                     "1", "2320", "100", "2", "250", "5"}));
  EXPECT_EQ(0, Run({"FIDO.GENERAL"}));
  std::string expected(190, '\0');
  expected.replace(0, 5, "Sysop");
  expected.replace(36, 7, "AreaFix");
  expected.replace(72, 6, "secret");
  expected.replace(144, 19, "05 Mar 94  09:07:03");
  const unsigned char words[] = {
      0,    0,     // 164 timesRead
      100,  0,     // 166 destNode
      5,    0,     // 168 origNode
      0,    0,     // 170 cost
      250,  0,     // 172 origNet
      0x10, 0x09,  // 174 destNet 2320
      1,    0,     // 176 destZone
      2,    0,     // 178 origZone
      0,    0,     // 180 destPoint
      0,    0,     // 182 origPoint
      0,    0,     // 184 replyTo
      0x80, 0x01,  // 186 Attribute: Local + Kill/Sent
      0,    0};    // 188 nextReply
  for (std::size_t i = 0; i < sizeof words; ++i) {
    expected[164 + i] = static_cast<char>(words[i]);
  }
  expected +=
      "\x01MSGID: 2:250/5.0 2d784bb7\r"
      "\x01INTL 1:2320/100 2:250/5\r"
      "\x01PID: PELMOX VER 3.5\r"
      "FIDO.GENERAL\r---\r"s +
      "\0"s;
  EXPECT_EQ(expected, dir_.Read("NETMAIL/2.msg"));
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
// none log nothing, and make no log (it once stayed behind empty when the
// netmail directory was missing).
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
  EXPECT_FALSE(dir_.Exists("PELMOX.LOG"));

  dir_.Write("pelmox.cfg", Settings(GoodLines));
  dir_.console().ClearScreen();
  // Three messages in one second: each has a serial of its own, though
  // each run starts afresh.
  EXPECT_EQ(0, Run({"FIDO.GENERAL"}));
  EXPECT_EQ(0, Run({"-FIDO.GENERAL", "ignored"}));
  EXPECT_EQ(0, Run({"--requests", "FIDO.A", "-FIDO.B word"}));
  EXPECT_EQ(0, Run({"help"}));
  EXPECT_EQ(
      " 1994-03-05 09:07:03 2.msg 1:2320/5.0 2d784bb7 1:2320/100 "
      "FIDO.GENERAL\r\n"
      " 1994-03-05 09:07:03 3.msg 1:2320/5.0 2d784bb8 1:2320/100 "
      "-FIDO.GENERAL\r\n"
      " 1994-03-05 09:07:03 4.msg 1:2320/5.0 2d784bb9 1:2320/100 FIDO.A "
      "-FIDO.B\r\n"
      " 1994-03-05 09:07:03 5.msg 1:2320/5.0 2d784bba 1:2320/100 help\r\n",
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
      "1994-03-05 09:0\r\n 1994-03-06 09:07:03 6.msg 1:2320/5.0 2d799d37 "
      "1:2320/100 FIDO.C\r\n",
      log.substr(log.find("1994-03-05 09:0\r")));
}

// Found wrapping round: after a logged ffffffff every later message got
// 00000000.
TEST_F(PelmoxTest, TheSerialGoesOnFromTheClockPastTheLastThereIs) {
  struct Case {
    std::string logged;                 // the serial of the log's last line
    std::vector<std::string> expected;  // of the next two messages
  };
  const Case cases[] = {
      {"ffffffff", {"2d784bb7", "2d784bb8"}},
      {"fffffffe", {"2d784bb7", "2d784bb8"}},
      {"fffffffd", {"fffffffe", "2d784bb7"}},
      {"2d784bb6", {"2d784bb7", "2d784bb8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ScriptedDir dir;
    dir.MakeDirectory("NETMAIL");
    dir.Write("pelmox.cfg", Settings(GoodLines));
    dir.scripted().clock().Set({1994, 3, 5, 9, 7, 3, 0, 6});
    dir.Write("PELMOX.LOG", "1994-03-05 09:07:01 9.msg 1:2320/5.0 " + c.logged +
                                " 1:2320/100 FIDO.OLD\r\n");
    for (const std::string& serial : c.expected) {
      std::string name = "pelmox", tag = "FIDO.NEW";
      char* argv[] = {name.data(), tag.data()};
      EXPECT_EQ(0, PelmoxMain(dir.env(), 2, argv));
      const std::string log = dir.Read("PELMOX.LOG");
      EXPECT_NE(std::string::npos,
                log.find(" 1:2320/5.0 " + serial + " 1:2320/100 FIDO.NEW\r\n"))
          << log;
    }
  }
}

// A message is logged before it is made: without its line there is none.
TEST_F(PelmoxTest, ALogThatCantBeWrittenStopsTheMessage) {
  dir_.Write("pelmox.cfg", Settings(GoodLines));
  dir_.MakeDirectory("PELMOX.LOG");
  EXPECT_EQ(1, Run({"FIDO.GENERAL"}));
  EXPECT_FALSE(dir_.Exists("NETMAIL/2.msg"));
  EXPECT_EQ(
      "pelmox: PELMOX.LOG can't be opened (code 5); no message was made.",
      FirstLine());
}

// The line is in the log, marked intended and flushed, when the message's
// file is made under its temporary name; the message is given its number
// once whole and flushed, and its line marked made only once the netmail
// directory is flushed too. Seen from the file layer.
class WatchMessage : public testkit::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  int OpenFile(std::string_view path, platform::OpenMode mode,
               platform::File& file, platform::Access access,
               platform::Links links) override {
    if (path.starts_with("NETMAIL") &&
        mode == platform::OpenMode::CreateNewExact) {
      made = std::string(path);
      logAtCreate = Log();
    }
    return ForwardingFiles::OpenFile(path, mode, file, access, links);
  }
  int RenameNew(std::string_view from, std::string_view to) override {
    renamed = std::string(from) + " -> " + std::string(to);
    return ForwardingFiles::RenameNew(from, to);
  }
  int SyncDirectory(std::string_view directory) override {
    const int code = ForwardingFiles::SyncDirectory(directory);
    flushed = std::string(directory);
    logAtFlush = Log();
    return code;
  }
  std::string made, renamed, flushed;
  std::string logAtCreate, logAtFlush;

 private:
  std::string Log() {
    platform::File log;
    if (ForwardingFiles::OpenFile("PELMOX.LOG", platform::OpenMode::Read, log,
                                  platform::Access::Owner,
                                  platform::Links::Refuse) != platform::IoOk) {
      return {};
    }
    std::string bytes(200, '\0');
    const platform::Transfer got = Read(
        log, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    static_cast<void>(Close(log));
    return bytes.substr(0, got.count);
  }
};

TEST_F(PelmoxTest, TheLineIsLoggedBeforeTheMessageAndMarkedMadeAfter) {
  dir_.Write("pelmox.cfg", Settings(GoodLines));
  WatchMessage files(dir_.env().files);
  platform::Env& real = dir_.env();
  platform::Env env{real.console,     files,         real.clock,
                    real.processes,   real.environment, real.exitSteps,
                    real.reports};
  std::vector<std::string> arguments = {"pelmox", "--operation", "5f3a9c",
                                        "FIDO.GENERAL"};
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  EXPECT_EQ(0, PelmoxMain(env, static_cast<int>(argv.size()), argv.data()));
  const std::string line =
      "1994-03-05 09:07:03 2.msg 1:2320/5.0 2d784bb7 1:2320/100@op.5f3a9c "
      "FIDO.GENERAL\r\n";
  // The serial names the temporary: 2d784bb7 is 0cm6pbr in base 36.
  EXPECT_EQ("~zyl6pbr.0cm", MessageTemporaryName(0x2d784bb7));
  EXPECT_EQ("NETMAIL\\~zyl6pbr.0cm", files.made);
  EXPECT_EQ("!" + line, files.logAtCreate);
  EXPECT_EQ("NETMAIL\\~zyl6pbr.0cm -> NETMAIL\\2.msg", files.renamed);
  EXPECT_EQ("NETMAIL\\", files.flushed);
  EXPECT_EQ("!" + line, files.logAtFlush);
  EXPECT_EQ(" " + line, dir_.Read("PELMOX.LOG"));
  EXPECT_TRUE(dir_.Exists("NETMAIL/2.msg"));
  EXPECT_EQ((std::vector<std::string>{"2.msg"}),
            dir_.env().files.FindFiles("NETMAIL", "*"));

  // An id that is no id is a usage error, and nothing is made.
  for (const char* bad : {"", "5f-3a", "0123456789abcdef0123456789abcdef0"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(64, Run({"--operation", bad, "FIDO.X"}));
  }
  EXPECT_EQ(64, Run({"--operation"}));
  EXPECT_FALSE(dir_.Exists("NETMAIL/3.msg"));
}

// A run cut short before its message had its number leaves the message's
// temporary file, named by the serial of its line marked intended: the next
// run removes it and marks the line not sent. Only such a file goes: one
// of the serial whose bytes are no message of PELMOX's for that line, and
// one whose line is not marked intended, stay. One that is a second name
// of its message (a rename by link and unlink cut in the middle) goes, and
// the message and its line stay.
TEST_F(PelmoxTest, TheNextRunRemovesTheTemporaryACutRunLeft) {
  dir_.Write("pelmox.cfg", Settings(GoodLines));
  // The header's first bytes, the sysop's name zero-padded, as PELMOX
  // writes them; a power cut may have kept any part of them.
  const std::string ours = "Sysop"s + std::string(31, '\0') + "AreaF";
  auto line = [](char mark, const char* file, const char* serial) {
    return std::string(1, mark) + "1994-03-04 09:07:03 " + file +
           " 1:2320/5.0 " + serial + " 1:2320/100 FIDO.A\r\n";
  };
  const std::string log = line('!', "3.msg", "00000011") +
                          line('!', "3.msg", "00000012") +
                          line(' ', "3.msg", "00000013") +
                          line('!', "4.msg", "00000014") +
                          line('!', "5.msg", "00000015");
  dir_.Write("PELMOX.LOG", log);
  dir_.Write("NETMAIL/" + MessageTemporaryName(0x11), ours);
  dir_.Write("NETMAIL/" + MessageTemporaryName(0x12), "the tosser's own");
  dir_.Write("NETMAIL/" + MessageTemporaryName(0x13), ours);
  dir_.Write("NETMAIL/" + MessageTemporaryName(0x14), "");
  dir_.Write("NETMAIL/" + MessageTemporaryName(0x15), ours);
  dir_.Write("NETMAIL/5.msg", ours);
  EXPECT_EQ(0, Run({"FIDO.GENERAL"}));
  EXPECT_FALSE(dir_.Exists("NETMAIL/" + MessageTemporaryName(0x11)));
  EXPECT_TRUE(dir_.Exists("NETMAIL/" + MessageTemporaryName(0x12)));
  EXPECT_TRUE(dir_.Exists("NETMAIL/" + MessageTemporaryName(0x13)));
  EXPECT_FALSE(dir_.Exists("NETMAIL/" + MessageTemporaryName(0x14)));
  EXPECT_FALSE(dir_.Exists("NETMAIL/" + MessageTemporaryName(0x15)));
  EXPECT_EQ(ours, dir_.Read("NETMAIL/5.msg"));
  EXPECT_TRUE(dir_.Exists("NETMAIL/6.msg"));
  const std::string now = dir_.Read("PELMOX.LOG");
  EXPECT_EQ(line('x', "3.msg", "00000011") + line('!', "3.msg", "00000012") +
                line(' ', "3.msg", "00000013") +
                line('x', "4.msg", "00000014") +
                line('!', "5.msg", "00000015"),
            now.substr(0, log.size()));
}

// Message numbers are signed 16-bit: a directory whose highest is 32767
// has none left. It once made the add end with a disk write error.
TEST_F(PelmoxTest, ADirectoryWhoseNumbersAreUsedUpIsSaidAndNothingWritten) {
  dir_.Write("pelmox.cfg", Settings(GoodLines));
  for (const char* full : {"32767.msg", "032767.MSG"}) {
    SCOPED_TRACE(full);
    dir_.Write("NETMAIL/"s + full, "");
    dir_.console().ClearScreen();
    EXPECT_EQ(1, Run({"FIDO.GENERAL"}));
    EXPECT_EQ("pelmox: NETMAIL\\"s + full +
                  " has the highest number a message can have; no message "
                  "was made.",
              FirstLine());
    EXPECT_FALSE(dir_.Exists("PELMOX.LOG"));
    EXPECT_FALSE(dir_.Exists("NETMAIL/2.msg"));
    static_cast<void>(dir_.env().files.Delete("NETMAIL/"s + full));
  }
}

}  // namespace
}  // namespace netmail
