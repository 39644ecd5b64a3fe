/*
 * Checks the line-oriented settings files from both sides: the exact bytes the writers produce,
 * and the values the readers make of good, odd and broken input. Tests that touch files work in a
 * ScriptedDir of their own and hand its env() to the code under test, so no state passes between
 * them. The checks of single answers need no folder and call the value and refusal functions
 * directly. The later tests compare two views of one reading, then cover the ledger, which is
 * appended to and read back in order.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "testkit/testkit.h"

namespace settings {
namespace {

using namespace std::string_literals;
using testkit::CrLfLines;
using testkit::ExpectProgramExit;
using testkit::ScriptedDir;

// Fills all fourteen fields, in the order of the file's lines, so a round trip can lose none
// unnoticed. The net is negative and the node is 32767, the largest number accepted, to carry a
// sign and a range limit through writing and reading.
EchoSettings SampleEchoSettings() {
  EchoSettings s;
  s.conferencePath = "C:\\SLBBS\\SIGS";
  s.postingMode = "N_ALIAS";
  s.echoHomeDir = "C:\\ECHOMAIL\\";
  s.batchDir = "C:\\FD\\";
  s.areasDir = "C:\\ECHOMAIL\\SQUISH\\";
  s.importCdPrefix = "CD\\ECHOMAIL\\";
  s.exportCommand = std::string(DefaultExportCommand);
  s.bbsDir = "C:\\SLBBS";
  s.importCommand = std::string(DefaultImportCommand);
  s.importCleanup = std::string(DefaultImportCleanup);
  s.zone = 1;
  s.net = -2320;
  s.node = 32767;
  s.uplink = "1:2320/100";
  return s;
}

TEST(EchoSettingsFile, WritesFourteenLinesAndTheTrailerAndReadsThemBack) {
  ScriptedDir dir;
  const EchoSettings written = SampleEchoSettings();
  WriteEchoSettings(dir.env(), written);
  const std::string bytes = dir.Read("zylocon.cfg");
  const auto lines = CrLfLines(bytes);
  // Fourteen value lines come first and the 28 trailer lines follow, so trailer line n, counted
  // from 0, is lines[14 + n] and the last one is lines[41].
  ASSERT_EQ(14u + 28u, lines.size());
  EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2));
  EXPECT_EQ("C:\\SLBBS\\SIGS", lines[0]);
  EXPECT_EQ("-2320", lines[11]);
  EXPECT_EQ("1:2320/100", lines[13]);
  EXPECT_EQ(std::string(72, '-') + " ", lines[14]);
  EXPECT_EQ(
      "Line 3)  :The \"Home\" directory ZYLOCON will create the "
      "sub-dirctories",
      lines[14 + 5]);
  EXPECT_EQ(
      "Line 6)  :This should be the same as line 3 except it has the "
      "CD\\ in it.",
      lines[14 + 14]);
  // Only the first 21 characters are compared, which is the length of the expected text; what
  // follows on that line is left open.
  EXPECT_EQ("         :Example >> ", lines[14 + 25].substr(0, 21));
  EXPECT_EQ("ALL LINES MUST BE PRESENT!!!!!!!!!!!!!!!!!", lines[14 + 26]);
  EXPECT_EQ(std::string(71, '-'), lines[14 + 27]);
  // Whole-struct equality covers the fields not looked at one by one above, and shows that the
  // trailer does not disturb the reader.
  EXPECT_EQ(written, LoadEchoSettings(dir.env()));
}

TEST(NetmailSettingsFile, WritesTenLinesAndTheTrailerForItsOwnerOnly) {
  ScriptedDir dir;
  // The values are given by position, in the order of the file's lines: the fourth is found at
  // lines[3] and the tenth at lines[9].
  NetmailSettings s{"Pemberlyn", "C:\\FD\\NETMAIL",
                    "AreaFix",   "Secret",
                    "1",         "2320",
                    "100",       "1",
                    "2320",      "5"};
  WriteNetmailSettings(dir.env(), s);
  const auto lines = CrLfLines(dir.Read("pelmox.cfg"));
  ASSERT_EQ(10u + 13u, lines.size());
  EXPECT_EQ("Secret", lines[3]);
  EXPECT_EQ("5", lines[9]);
  EXPECT_EQ(std::string(72, '-') + " ", lines[10]);
  EXPECT_EQ("Line 10) :the tenth is your NODE Number.", lines[20]);
  EXPECT_EQ(std::string(71, '-'), lines[22]);
#ifndef _WIN32  // Windows keeps access lists in place of modes
  // Octal 0600 lets the owner read and write and gives group and others nothing.
  EXPECT_EQ(0600u, dir.Mode("pelmox.cfg"));
#endif
  EXPECT_EQ(s, ReadNetmailSettings(dir.env()));
}

// Ends every line with CR LF, the last included. An empty element gives an empty line, while an
// empty list gives an empty string.
std::string EchoSettingsText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

TEST(LoadEchoSettings, KeepsTheFirst80CharactersOfALongLine) {
  ScriptedDir dir;
  dir.Write(
      "Zylocon.CFG",  // found without regard to case
      EchoSettingsText({"A", "N_BOTH", std::string(90, 'H'), "D", "E", "F", "G",
                        "H", "I", "J", "1", "2", "3", "1:2/3"}));
  const EchoSettings s = LoadEchoSettings(dir.env());
  // The ten characters past the eightieth are dropped, not carried over: the next field is still
  // "D".
  EXPECT_EQ(std::string(80, 'H'), s.echoHomeDir);
  EXPECT_EQ("D", s.batchDir);
  EXPECT_EQ(3, s.node);
  EXPECT_EQ("1:2/3", s.uplink);
}

TEST(LoadEchoSettings, NumbersFollowTheNumberReadersRules) {
  ScriptedDir dir;
  // A remark after a number is skipped; an empty number line makes every
  // later value move up a line; LF-only ends and a missing tail are read
  // as far as they go.
  dir.Write("zylocon.cfg",
            "A\nB\nC\nD\nE\nF\nG\nH\nI\nJ\n7 zone\n\n8\n9\n1:2/3\n");
  const EchoSettings s = LoadEchoSettings(dir.env());
  // Ten text lines come before the numbers. "7 zone" gives 7, the empty line is passed over, and
  // 8, 9 and the uplink each land one field earlier than their position in the file suggests.
  EXPECT_EQ(7, s.zone);
  EXPECT_EQ(8, s.net);
  EXPECT_EQ(9, s.node);
  EXPECT_EQ("1:2/3", s.uplink);

  // A file that stops after two lines is no error: the numbers it lacks stay 0 and the texts stay
  // empty.
  ScriptedDir shortFile;
  shortFile.Write("zylocon.cfg", "A\r\nB\r\n");
  const EchoSettings t = LoadEchoSettings(shortFile.env());
  EXPECT_EQ("B", t.postingMode);
  EXPECT_EQ(0, t.zone);
  EXPECT_EQ("", t.uplink);
}

TEST(EchoSettingsValue, OnlyTheDirectoriesOfLines3To6GetABackslash) {
  struct Case {
    // Lines count from 1 here, as in the refusal checks, unlike the zero-based lines[] above.
    int line;
    std::string answer;
    std::string stored;
  };
  const Case cases[] = {
      {3, "C:\\ECHOMAIL", "C:\\ECHOMAIL\\"},
      {3, "C:\\ECHOMAIL\\", "C:\\ECHOMAIL\\"},
      {4, "C:\\FD", "C:\\FD\\"},
      {4, "/SRV/FD/", "/SRV/FD/"},  // a trailing / counts as one
      {5, "C:", "C:\\"},
      {6, "CD\\ECHOMAIL", "CD\\ECHOMAIL\\"},
      {1, "C:\\SLBBS\\SIGS", "C:\\SLBBS\\SIGS"},
      {8, "C:\\SLBBS", "C:\\SLBBS"},
      {2, "N_BOTH", "N_BOTH"},
      {14, "1:2320/100", "1:2320/100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stored, EchoSettingsValue(c.line, c.answer)) << c.line;
  }
}

TEST(EchoSettingsRefusal, NumbersMustReadAndTheUplinkBeZoneNetNode) {
  // An empty result means the answer is accepted. The accepted values include both ends of the
  // signed 16-bit range, and a remark is allowed only after a blank: "5 REMARK" passes, "1(ZONE"
  // does not.
  for (int line : {11, 12, 13}) {
    for (const char* value : {"1", "-32768", "32767", "5 REMARK"}) {
      EXPECT_EQ("", EchoSettingsRefusal(line, value)) << value;
    }
    for (const char* value : {"ABC", "99999", "32768", " ", "1(ZONE"}) {
      EXPECT_EQ(platform::NumberRefusal, EchoSettingsRefusal(line, value))
          << value;
    }
  }
  for (const char* value : {"1:2320/100", "0:0/0", "32767:32767/32767"}) {
    EXPECT_EQ("", EchoSettingsRefusal(14, value)) << value;
  }
  // The whole value must match, so a blank at either end, a doubled separator or anything after
  // the node is refused. Signs are refused too, although the number lines take -32768.
  for (const char* value :
       {"", "1:2320", "2320/100", "1/2320:100", "1:2320/100.5", "1:2320/100 ",
        " 1:2320/100", "1:2320/100@FIDONET", "1::2320/100", "1:2320//100",
        "A:2320/100", "1:32768/100", "-1:2320/100", "1:+2320/100",
        "1:2320/100/5"}) {
    EXPECT_EQ(UplinkRefusal, EchoSettingsRefusal(14, value)) << value;
  }
  // The other lines are not checked.
  EXPECT_EQ("", EchoSettingsRefusal(3, "ABC"));
}

TEST(EchoSettingsRefusal, PostingIsBothAliasOrRealInAnyCase) {
  for (const char* value : {"N_BOTH", "N_ALIAS", "N_REAL", "n_Real"}) {
    EXPECT_EQ("", EchoSettingsRefusal(2, value)) << value;
  }
  // The prefix is required exactly once and nothing may follow the mode, not even a blank.
  for (const char* value :
       {"N_", "N_SOMETIMES", "N_N_BOTH", "BOTH", "N_BOTH ", "N_ REAL", ""}) {
    EXPECT_EQ(PostingModeRefusal, EchoSettingsRefusal(2, value)) << value;
  }
}

TEST(LoadEchoSettings, BadFilesEndWithTheirRunTimeErrors) {
  struct Case {
    std::string contents;  // empty: a directory instead of a file
    int code;
  };
  const Case cases[] = {
      {EchoSettingsText({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
                         "one", "2", "3", "1:2/3"}),
       106},
      {EchoSettingsText({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "1",
                         "$1F", "3", "1:2/3"}),
       106},
      {"", 5},
  };
  for (const Case& c : cases) {
    // A new folder for each case, since one case needs a directory where the others need a file of
    // the same name.
    ScriptedDir dir;
    if (c.contents.empty()) {
      dir.MakeDirectory("zylocon.cfg");
    } else {
      dir.Write("zylocon.cfg", c.contents);
    }
    ExpectProgramExit(c.code, [&] { LoadEchoSettings(dir.env()); });
  }
  ScriptedDir none;
  ExpectProgramExit(2, [&] { LoadEchoSettings(none.env()); });
}

// The readers by position (the delete, the audit, the editor) and the add
// take their values from one reading, each by its own rules: a long line
// whole to 255 characters or cut to 80, an empty number line taken as it
// stands or skipped for the next, a number line that holds no number read
// as text or ending the add with 106.
TEST(EchoConfig, OneReadingGivesTheLinesByPositionAndTheAddsSettings) {
  ScriptedDir dir;
  dir.Write(
      "zylocon.cfg",
      EchoSettingsText({"A", "N_BOTH", std::string(100, 'H'), "D", "E", "F",
                        "G", "H", "I", "J", "", "1", "2 net", "3", "1:2/3"}));
  const EchoConfig config = EchoConfig::Read(dir.env());
  EXPECT_EQ(std::string(100, 'H'), config.lines().echoHomeDir);
  EXPECT_EQ("", config.lines().zone);
  EXPECT_EQ("2 net", config.lines().node);
  EXPECT_EQ("3", config.lines().uplink);
  // The same reading by the other rules: the empty line is skipped, 1, 2 and 3 become the numbers,
  // and the fifteenth line becomes the uplink.
  const EchoSettings s = config.Settings(dir.env());
  EXPECT_EQ(std::string(80, 'H'), s.echoHomeDir);
  EXPECT_EQ(1, s.zone);
  EXPECT_EQ(2, s.net);
  EXPECT_EQ(3, s.node);
  EXPECT_EQ("1:2/3", s.uplink);

  dir.Write("zylocon.cfg",
            EchoSettingsText({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
                              "one", "2", "3", "1:2/3"}));
  // Reading alone does not fail on "one"; the exit comes only when Settings has to turn it into a
  // number.
  const EchoConfig bad = EchoConfig::Read(dir.env());
  EXPECT_EQ("one", bad.lines().zone);
  EXPECT_EQ("1:2/3", bad.lines().uplink);
  ExpectProgramExit(106, [&] { bad.Settings(dir.env()); });
}

TEST(LoadEchoSettings, EndOfFileMarkAndNulBytesAreHandled) {
  ScriptedDir dir;
  // The s suffix makes a std::string of the literal's full length; as a plain C string it would
  // end at the first NUL.
  dir.Write("zylocon.cfg",
            "A\0B\r\nN_REAL\r\nC\r\nD\r\nE\r\nF\r\nG\r\nH\r\nI\r\n"
            "J\r\n1\r\n2\r\n3\r\nUP\x1alost\r\n"s);
  const EchoSettings s = LoadEchoSettings(dir.env());
  EXPECT_EQ(std::string("A\0B", 3), s.conferencePath);
  // The byte 0x1A ends the text, so "lost" after it is not read.
  EXPECT_EQ("UP", s.uplink);
}

TEST(Ledger, AppendsLinesInTheOrderMadeAndReadsThemBack) {
  ScriptedDir dir;
  CreateLedger(dir.env());
  EXPECT_EQ("", dir.Read("tags.dat"));
  AppendLedgerEntry(dir.env(), "GENERAL", "FIDO.GENERAL");
  AppendLedgerEntry(dir.env(), "LOCAL", "LOCAL.CHAT");
  EXPECT_EQ("GENERAL FIDO.GENERAL\r\nLOCAL LOCAL.CHAT\r\n",
            dir.Read("tags.dat"));
  // The extra parentheses keep the macro from taking the commas inside the braces as argument
  // separators.
  EXPECT_EQ((std::vector<LedgerEntry>{{"GENERAL", "FIDO.GENERAL"},
                                      {"LOCAL", "LOCAL.CHAT"}}),
            ReadLedger(dir.env()));
}

TEST(Ledger, TheTagIsWhatFollowsTheFirstSpace) {
  ScriptedDir dir;
  dir.Write("tags.dat", "A  B.C  \r\nLONE\r\n\r\nX Y Z\n");
  // Splitting "A  B.C  " at its first space leaves blanks around the tag, and these are trimmed;
  // the space inside "Y Z" stays. An empty line still yields an entry, and an LF alone ends a
  // line.
  EXPECT_EQ((std::vector<LedgerEntry>{
                {"A", "B.C"}, {"LONE", ""}, {"", ""}, {"X", "Y Z"}}),
            ReadLedger(dir.env()));
}

TEST(Ledger, ALineLongerThanATextLineIsReadWhole) {
  ScriptedDir dir;
  const std::string tag(300, 'T');
  dir.Write("tags.dat", "LONG " + tag + "\r\nNEXT N.X\r\n");
  // The entry after the 300-character tag shows that no rest of the long line is taken for a line
  // of its own.
  EXPECT_EQ((std::vector<LedgerEntry>{{"LONG", tag}, {"NEXT", "N.X"}}),
            ReadLedger(dir.env()));
}

}  // namespace
}  // namespace settings
