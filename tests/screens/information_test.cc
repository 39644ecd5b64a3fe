// The information screen and the run of the BBS's repair utility, on the
// scripted console.
#include <gtest/gtest.h>

#include "screens/screens.h"
#include "testkit/testkit.h"

namespace screens {
namespace {

// Guards: a screen that ends on a key other than C, Q, ESC or Enter (the
// sysop's stray key taking it away), or that loses a line of its text.
TEST(Information, ShowsItsPageAndEndsOnlyOnCQEscOrEnter) {
  for (const char* end : {"c", "Q", "\x1b", "\r"}) {
    SCOPED_TRACE(static_cast<int>(end[0]));
    testkit::ScriptedDir dir;
    dir.keys().Type("x 7");
    dir.keys().Type(end);
    dir.keys().Type("z");  // left for whatever comes next
    ShowInformation(dir.env());
    EXPECT_EQ("z", std::string(1, static_cast<char>(
                                      dir.keys().NextKey().value_or(0))));
    EXPECT_TRUE(dir.keys().empty());
    EXPECT_EQ(" Thanks to the sysops who tried the early versions",
              dir.scripted().TextAt(1, 1, 50));
    EXPECT_EQ(" for all the help in beta testing this program.",
              dir.scripted().TextAt(1, 3, 47));
    EXPECT_EQ(" keeps to their formats, with thanks to their makers.",
              dir.scripted().TextAt(1, 6, 53));
    EXPECT_EQ("Continue/Quit", dir.scripted().TextAt(1, 8, 13));
  }
}

// Guards: the repair utility run under another spelling than the one file
// found, past an empty COMSPEC, or at all when two files answer to its name
// or the program (or COMSPEC's wrapper) would be refused. (The main loop's
// tests hold the run as found, through COMSPEC, and the notice without it.)
TEST(Repair, RunsTheOneUtilityItFindsOrSaysWhyNot) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* comspec;  // nullptr for none
    const char* refused;  // a program refused, nullptr for none
    std::string program;  // "" when nothing runs
    std::string said;     // why not, when nothing runs
  };
  std::vector<Case> cases = {
      {"in another case", {"Repair.EXE"}, nullptr, nullptr, "./Repair.EXE",
       ""},
      {"an empty COMSPEC", {"repair.exe"}, "", nullptr, "./repair.exe", ""},
      {"refused", {"repair.exe"}, nullptr, "./repair.exe", "",
       "it is refused here"},
      {"its wrapper refused", {"repair.exe"}, "/usr/bin/dosrun",
       "/usr/bin/dosrun", "", "it is refused here"},
  };
#ifndef _WIN32
  // Two files that answer to the name: only where names keep their case.
  cases.push_back({"two spellings", {"repair.exe", "REPAIR.EXE"}, nullptr,
                   nullptr, "", "are all here"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::ScriptedDir dir;
    for (const std::string& file : c.files) dir.Write(file, "MZ");
    if (c.comspec != nullptr) {
      dir.scripted().environment().Set("COMSPEC", c.comspec);
    }
    if (c.refused != nullptr) {
      dir.scripted().processes().refusals[c.refused] = "it is refused here";
    }
    const bool runs = !c.program.empty();
    if (!runs) dir.keys().Type("k");  // the key that ends the notice
    RunRepair(dir.env());
    EXPECT_TRUE(dir.keys().empty());
    const auto& calls = dir.scripted().processes().calls;
    if (runs) {
      ASSERT_EQ(1u, calls.size());
      EXPECT_EQ(c.program, calls[0].program);
      EXPECT_EQ((std::vector<std::string>{"*", "/F"}), calls[0].arguments);
      continue;
    }
    EXPECT_TRUE(calls.empty());
    // The reason in one line, and the key asked for under it.
    const std::string screen = dir.scripted().TextAt(1, 1, 80) +
                               dir.scripted().TextAt(1, 2, 80) +
                               dir.scripted().TextAt(1, 3, 80);
    EXPECT_NE(std::string::npos, screen.find(c.said)) << screen;
    EXPECT_NE(std::string::npos, screen.find("Press any key to Continue"))
        << screen;
  }
}

}  // namespace
}  // namespace screens
