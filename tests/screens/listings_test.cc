/*
 * Runs the paged listings and their prompt on a scripted console. Keys are queued before the call,
 * which runs to its end; the rows left on the screen are then compared by column and row. An empty
 * key queue afterwards shows that the waits took the whole script.
 */
#include "conferences/conference_fixture.h"
#include "screens/screens.h"
#include "ui/ui.h"

namespace screens {
namespace {

using ui::PagePrompt;

// Names keep two digits through i % 100, so they repeat once n passes 100, while descriptions
// carry the full number.
bbsdata::Subboards Many(int n) {
  bbsdata::Subboards subboards;
  for (int i = 1; i <= n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "SUB%02d", i % 100);
    subboards.emplace_back(name, "Description " + std::to_string(i));
  }
  return subboards;
}

TEST(PagePrompt, WaitsForCQEscOrEnter) {
  testkit::ScriptedDir dir;
  // The x is no answer and is passed over; the q ends the wait and comes back in upper case.
  dir.keys().Type("xq");
  EXPECT_EQ('Q', PagePrompt(dir.console(), true));
  EXPECT_EQ("Continue/Quit", dir.scripted().TextAt(1, 24, 13));
  EXPECT_EQ(platform::MakeAttribute(0, 15),
            dir.scripted().screen().At(1, 24).attr);
  EXPECT_EQ(platform::MakeAttribute(0, 3),
            dir.scripted().screen().At(2, 24).attr);
  for (const char* key : {"c", "\x1b", "\r"}) {
    dir.keys().Type(key);
    PagePrompt(dir.console(), false);
  }
  EXPECT_TRUE(dir.keys().empty());
}

TEST(ListBbsConferences, PagesOf20) {
  // 45 rows fill pages of 20, 20 and 5, so the last page runs from SUB41 on row 3 to the 45th on
  // row 7.
  conferences::ConferenceFixture f(Many(45));
  f.dir_.keys().Type("cc ");  // the third page's prompt takes any key
  // The closing prompt passes over x and ends at Enter.
  f.dir_.keys().Type("x\r");
  conferences::BbsModules m = f.modules();
  ListBbsConferences(f.env_, m);
  EXPECT_TRUE(f.dir_.keys().empty());
  EXPECT_EQ("SUB41", f.dir_.scripted().TextAt(1, 3, 5));
  EXPECT_EQ("Description 45", f.dir_.scripted().TextAt(20, 7, 14));
  EXPECT_EQ(std::string(20, ' '), f.dir_.scripted().TextAt(1, 8, 20));

  conferences::ConferenceFixture g(Many(45));
  g.dir_.keys().Type("q");  // Q ends it without the closing prompt
  conferences::BbsModules n = g.modules();
  ListBbsConferences(g.env_, n);
  // Row 22 is the first page's last; a second page would have put SUB40 there.
  EXPECT_EQ("SUB20", g.dir_.scripted().TextAt(1, 22, 5));
}

TEST(ListConferencesMade, AnEmptyExportFileGivesOneRow) {
  conferences::ConferenceFixture f;
  ListConferencesMade(f.env_);
  EXPECT_EQ("Conference name -> ", f.dir_.scripted().TextAt(1, 2, 19));
  EXPECT_EQ("Echotag -> NO TAG FOUND", f.dir_.scripted().TextAt(30, 2, 23));
}

// The rows are the export lines' names as a delete reads them; other lines
// of the batch file give none.
TEST(ListConferencesMade, ShowsTheNamesOfTheExportLinesAlone) {
  conferences::ConferenceFixture f;
  f.dir_.Write("FD/SLEXPORT.BAT",
               "@ECHO OFF\r\nSLMAIL EXPORT GAMES -N -GECHO\\GAMES\r\n\r\n"
               "SLMAIL EXPORT  NEWS -N\r\nREM the end\r\n");
  // GAMES has two lines here and the later one is shown; NEWS has none.
  f.dir_.Write("tags.dat", "GAMES OLD.ECHO\r\nGAMES GAMES.ECHO\r\n");
  ListConferencesMade(f.env_);
  EXPECT_EQ("Conference name -> GAMES     Echotag -> GAMES.ECHO",
            f.dir_.scripted().TextAt(1, 2, 50));
  EXPECT_EQ("Conference name -> NEWS      Echotag -> NO TAG FOUND",
            f.dir_.scripted().TextAt(1, 3, 52));
  EXPECT_EQ(std::string(80, ' '), f.dir_.scripted().TextAt(1, 4, 80));
}

}  // namespace
}  // namespace screens
