/*
 * Drives the main menu with typed keys and checks the screen, the command word it leaves in the
 * session, and the way the program ends. RunMainMenu draws the menu and stores the chosen word in
 * session_.menuCommand, DispatchCommand acts on that word, and Main joins the two in a loop after
 * opening the BBS. Keys are queued before the call that reads them, so their order is the script
 * of the test. Ending the program is caught by ExpectProgramExit, after which the screen can still
 * be read.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "app/zylocon.h"
#include "demo_bbs.h"
#include "settings/settings.h"
#include "testkit/testkit.h"

namespace zylocon {
namespace {

using platform::MakeAttribute;
using platform::key::Down;
using platform::key::Up;

// dir_ must stay the first member: keys_ and session_ are initialised from it, and members are
// built in the order of their declaration.
class MainLoopTest : public testing::Test {
 protected:
  testkit::ScriptedDir dir_;
  platform::ScriptedTerminal& keys_ = dir_.keys();
  Session session_{dir_.env(), {}};
  const platform::ScreenBuffer& screen() { return dir_.scripted().screen(); }
  std::string TextAt(int column, int row, int length) {
    return dir_.scripted().TextAt(column, row, length);
  }
  // The state both ways of quitting leave behind: 25 blank rows and the cursor at the start of row
  // 18. The ASSERT in the loop ends only this helper at the first row that is not blank, not the
  // test that called it.
  void ExpectClearedAtRow18() {
    for (int row = 1; row <= 25; ++row) {
      ASSERT_EQ(std::string(80, ' '), TextAt(1, row, 80)) << row;
    }
    // Blank text says nothing of color, so the attribute is looked at too, in the last cell of the
    // screen.
    EXPECT_EQ(MakeAttribute(0, 3), screen().At(80, 25).attr);
    EXPECT_EQ(1, screen().column());
    EXPECT_EQ(18, screen().row());
  }
};

TEST_F(MainLoopTest, DrawsTheBannerAndMenuExactly) {
  // Enter alone takes the highlighted first item, so the menu returns with its picture still on
  // the screen.
  keys_.Type("\r");
  RunMainMenu(session_);
  EXPECT_EQ("Z Y L O C O N  V E R S I O N # 4.5 ", TextAt(19, 3, 35));
  EXPECT_EQ(MakeAttribute(0, 4), screen().At(19, 3).attr);
  EXPECT_EQ(MakeAttribute(0, 13), screen().At(19, 5).attr);
  EXPECT_EQ("ESC will also end program", TextAt(23, 17, 25));
  EXPECT_EQ(MakeAttribute(0, 13), screen().At(23, 17).attr);
  const char* labels[] = {" See Available Echo's ", " Add a Conference     ",
                          " Delete a Conference  ", " List BBS Conferences ",
                          " Edit Zylocon.cfg     ", " Edit Pelmox.cfg      ",
                          " Program Information  ", " Repair Conferences   ",
                          " Quit Program         "};
  // The nine labels stand on rows 7 to 15. Each is 22 wide from column 25, so column 46 is its
  // last cell, and testing the color there shows that the highlight covers the full width of item
  // 1 and of no other.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(labels[i], TextAt(25, 7 + i, 22));
    EXPECT_EQ(i == 0 ? MakeAttribute(1, 15) : MakeAttribute(0, 3),
              screen().At(46, 7 + i).attr);
  }
  EXPECT_EQ("FIDONET", session_.menuCommand);
  // The menu's colors must not leak into what the chosen command prints next.
  EXPECT_EQ(MakeAttribute(0, 7), dir_.console().Attribute());
}

TEST_F(MainLoopTest, EachItemGivesItsCommandWord) {
  const char* words[] = {"FIDONET", "ADDSUB", "DELETESUB", "LIST", "CONFIG",
                         "MAKCFG",  "HELP",   "CORRUPT",   "QUIT"};
  for (int i = 0; i < 9; ++i) {
    // Each call starts with the highlight on item 1, so i presses of Down reach item i + 1: three
    // presses and Enter give LIST.
    for (int down = 0; down < i; ++down) keys_.ExtendedKey(Down);
    keys_.Type("\r");
    RunMainMenu(session_);
    EXPECT_EQ(words[i], session_.menuCommand);
  }
  keys_.ExtendedKey(Up);  // item 1 wraps to Quit Program
  keys_.Type("\r");
  RunMainMenu(session_);
  EXPECT_EQ("QUIT", session_.menuCommand);
}

TEST_F(MainLoopTest, EscEndsTheProgramWithACleanScreen) {
  keys_.ExtendedKey(Down);
  keys_.Type("\x1b");
  // The highlight was moved first, so Esc is seen to end the program from an item other than the
  // first.
  testkit::ExpectProgramExit(0, [&] { RunMainMenu(session_); });
  ExpectClearedAtRow18();
}

TEST_F(MainLoopTest, QuitEndsTheProgramWithACleanScreen) {
  // The word is set by hand, so DispatchCommand is tested without the menu.
  session_.menuCommand = "QUIT";
  testkit::ExpectProgramExit(0, [&] { DispatchCommand(session_); });
  ExpectClearedAtRow18();
}

TEST_F(MainLoopTest, RepairIsRunOnlyOnY) {
  // Enter and the space bar count as No here, like any key in this list. REPAIR.EXE is present, so
  // the answer is the one thing that keeps it from being run.
  for (const std::string answer : {"n", " ", "\r", "x"}) {
    testkit::ScriptedDir dir;
    dir.Write("REPAIR.EXE", "");
    Session session{dir.env(), "CORRUPT"};
    dir.keys().Type(answer);
    DispatchCommand(session);
    EXPECT_EQ("Do you wish to repair the echo conferences ",
              dir.scripted().TextAt(15, 8, 43));
    EXPECT_EQ("using Searchlight's Repair Utility ?",
              dir.scripted().TextAt(15, 9, 36));
    // Row 10 is where the notice appears after Y, so it must stay blank after a No.
    EXPECT_EQ(std::string(36, ' '), dir.scripted().TextAt(15, 10, 36));
    EXPECT_TRUE(dir.scripted().processes().calls.empty());
  }
  // With the utility there: run directly, or through COMSPEC when set.
  for (const bool comspec : {false, true}) {
    testkit::ScriptedDir dir;
    dir.Write("REPAIR.EXE", "");
    if (comspec) dir.scripted().environment().Set("comspec", "C:\\DOSRUN");
    Session session{dir.env(), "CORRUPT"};
    dir.keys().Type("y");
    DispatchCommand(session);
    EXPECT_EQ(" Using Searchlight's Repair Utility ",
              dir.scripted().TextAt(15, 10, 36));
    EXPECT_EQ(MakeAttribute(1, 15), dir.scripted().screen().At(15, 10).attr);
    EXPECT_EQ(MakeAttribute(0, 3), dir.console().Attribute());
    const auto& calls = dir.scripted().processes().calls;
    ASSERT_EQ(1u, calls.size());
    // Through COMSPEC the program is the interpreter, and the utility's bare name moves into the
    // arguments after /C. Run directly, it is named with ./ and gets just its own two arguments.
    if (comspec) {
      EXPECT_EQ("C:\\DOSRUN", calls[0].program);
      EXPECT_EQ((std::vector<std::string>{"/C", "REPAIR.EXE", "*", "/F"}),
                calls[0].arguments);
    } else {
      EXPECT_EQ("./REPAIR.EXE", calls[0].program);
      EXPECT_EQ((std::vector<std::string>{"*", "/F"}), calls[0].arguments);
    }
  }
  // Without it: the notice, and any key returns.
  testkit::ScriptedDir dir;
  Session session{dir.env(), "CORRUPT"};
  // Y answers the question and z is the key the notice waits for. The empty queue at the end shows
  // that both were read.
  dir.keys().Type("Yz");
  DispatchCommand(session);
  EXPECT_EQ(" You must have Searchlight's Repair.exe in ",
            dir.scripted().TextAt(15, 8, 43));
  EXPECT_EQ(" Press any key to Continue ", dir.scripted().TextAt(15, 15, 27));
  EXPECT_TRUE(dir.keys().empty());
}

// A BBS in the test's directory: CONFIG.SL2 beside the data files.
void MakeBbs(testkit::ScriptedDir& dir) {
  // With the BBS, both settings files and the three batch and area files in place, Main comes to
  // the menu without asking anything, so callers queue keys for the menu only. The screen is
  // cleared last, since those tests read fixed rows.
  demo::BbsTreeOptions options;
  options.subboards = {{"GENERAL", "General chat"}};
  demo::MakeBbsTree(dir.env(), options);
  settings::EchoSettings s;
  s.echoHomeDir = "C:\\";
  s.batchDir = "";
  s.areasDir = "";
  settings::WriteEchoSettings(dir.env(), s);
  settings::WriteNetmailSettings(dir.env(), {});
  dir.Write("slimport.bat", "C:\r\n");
  dir.Write("slexport.bat", "");
  dir.Write("areas.bbs", "x\r\n");
  dir.console().ClearScreen();
}

// The hint's fourth line names the file and the drive map when the map is
// the likely cause: found in use, a sysop with SLBBS right and the drive
// map unset was told only to set SLBBS.
TEST(BbsHint, WithoutTheBbsAHintEndsTheProgram) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> variables;
    bool withoutNodes;
    std::string fourth;  // "" for none
  };
  const Case cases[] = {
      {"nothing set",
       {},
       false,
       "CONFIG.SL2 can't be opened; set SLBBS, and ZYLOCON_DRIVES for its "
       "drive"},
      {"SLBBS without the map",
       {{"SLBBS", "c:\\slbbs"}},
       false,
       "c:\\slbbs\\CONFIG.SL2 can't be opened; set ZYLOCON_DRIVES=C=<folder "
       "of C:>"},
      {"a map without SLBBS's drive",
       {{"SLBBS", "C:\\SLBBS"}, {"ZYLOCON_DRIVES", "D=/srv/d"}},
       false,
       "C:\\SLBBS\\CONFIG.SL2 can't be opened; set ZYLOCON_DRIVES=C=<folder "
       "of C:>"},
      {"SLBBS's drive mapped",
       {{"SLBBS", "C:\\SLBBS"}, {"ZYLOCON_DRIVES", "C=/nowhere"}},
       false,
       ""},
      {"NODES.SL2 missing, no map",
       {},
       true,
       "NODES.SL2 can't be opened; set SLBBS, and ZYLOCON_DRIVES for its "
       "drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::ScriptedDir dir;
    for (const auto& [name, value] : c.variables) {
      dir.scripted().environment().Set(name, value);
    }
    if (c.withoutNodes) {
      // A complete BBS is made and one file taken away, so CONFIG.SL2 opens and the load fails at
      // NODES.SL2. The ASSERT on remove makes sure the file had been there under that name.
      MakeBbs(dir);
      ASSERT_EQ(0, std::remove(dir.HostPath("NODES.SL2").c_str()));
    }
    Modules modules(dir.env());
    // Main ends with code 0 here although the BBS could not be opened.
    testkit::ExpectProgramExit(0, [&] { Main(dir.env(), modules); });
    EXPECT_EQ("could not open Searchlight files",
              dir.scripted().TextAt(1, 5, 32));
    EXPECT_EQ("check to see if you have set slbbs=c:\\slbbs or",
              dir.scripted().TextAt(1, 6, 46));
    EXPECT_EQ("whatever directory your Searchlight BBS is located",
              dir.scripted().TextAt(1, 7, 50));
    EXPECT_EQ(MakeAttribute(0, 7), dir.scripted().screen().At(1, 5).attr);
    const std::string fourth = c.fourth.empty() ? std::string() : c.fourth;
    // The text is padded to 80 and the whole row compared, so a case without a fourth line demands
    // a blank row 8, and a longer hint than expected fails too.
    EXPECT_EQ(fourth + std::string(80 - fourth.size(), ' '),
              dir.scripted().TextAt(1, 8, 80));
    // The cursor rests on the row after the last line printed: 8 after three lines from row 5, 9
    // after four.
    EXPECT_EQ(c.fourth.empty() ? 8 : 9, dir.scripted().screen().row());
    EXPECT_TRUE(dir.keys().empty());
  }
}

// Six Downs reach item 7, Program Information. Back on item 1, one Up wraps to item 9 and a second
// reaches item 8, Repair Conferences. Then a single Up gives Quit only from item 1; had the
// highlight stayed on item 8, it would go to item 7.
TEST_F(MainLoopTest, TheMenuIsDrawnAfreshAfterEveryCommand) {
  MakeBbs(dir_);
  for (int i = 0; i < 6; ++i) keys_.ExtendedKey(Down);
  keys_.Type("\rq");  // Program Information, ended by Q
  keys_.ExtendedKey(Up);
  keys_.ExtendedKey(Up);
  keys_.Type("\rn");  // Repair Conferences, answered No
  keys_.ExtendedKey(Up);
  keys_.Type("\r");  // Quit Program: the highlight started on item 1 again
  Modules modules(dir_.env());
  testkit::ExpectProgramExit(0, [&] { Main(dir_.env(), modules); });
  // The exit steps get code 0 and must hand 0 back. The screen is checked after them, so a step
  // that wrote to it would show.
  EXPECT_EQ(0, dir_.env().exitSteps.Run(0, dir_.env().reports));
  ExpectClearedAtRow18();
  EXPECT_TRUE(keys_.empty());
}

}  // namespace
}  // namespace zylocon
