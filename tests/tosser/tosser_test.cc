#include "tosser/tosser.h"

#include <gtest/gtest.h>

namespace tosser {
namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// SLEXPORT.BAT

TEST(ExportBatch, AnAddsLineIsHeldOnceAppended) {
  const std::string line =
      ExportBatch::Line("GENERAL", "SLMAIL EXPORT", "C:\\ECHOMAIL\\");
  EXPECT_EQ("SLMAIL EXPORT GENERAL -N -GC:\\ECHOMAIL\\GENERAL", line);
  Lines lines = {"SLMAIL EXPORT GENERALX -N -GC:\\ECHOMAIL\\GENERALX"};
  EXPECT_FALSE(ExportBatch(lines).Holds(line));
  lines.push_back(line);
  EXPECT_TRUE(ExportBatch(lines).Holds(line));
  EXPECT_EQ((Lines{"GENERALX", "GENERAL"}), ExportBatch(lines).Names());
}

TEST(ExportBatch, ADeleteTakesTheLinesOfTheNameAlone) {
  struct Case {
    Lines before;
    std::string name;
    Lines removed, kept;
  };
  const Case cases[] = {
      {{"SLMAIL EXPORT GAMES -N -GE\\GAMES", "",
        "SLMAIL EXPORT GAMESX -N -GE\\GAMESX", "SLMAIL EXPORT games -N",
        "SLMAIL EXPORT GAMES -N -GE\\GAMES"},
       "GAMES",
       {"SLMAIL EXPORT GAMES -N -GE\\GAMES",
        "SLMAIL EXPORT GAMES -N -GE\\GAMES"},
       {"SLMAIL EXPORT GAMESX -N -GE\\GAMESX", "SLMAIL EXPORT games -N"}},
      // Nothing of the name: the file comes back without its blank lines.
      {{"", "@ECHO OFF", "", "SLMAIL EXPORT NET -N"},
       "GAMES",
       {},
       {"@ECHO OFF", "SLMAIL EXPORT NET -N"}},
      // The name column alone counts, whatever stands in the first 14
      // characters, and one space before the name still finds it.
      {{"slmail export GAMES", "SLMAIL EXPORT  GAMES -N",
        "SLMAIL EXPORT   GAMES", "SLMAIL EXPORT", "GAMES"},
       "GAMES",
       {"slmail export GAMES", "SLMAIL EXPORT  GAMES -N"},
       {"SLMAIL EXPORT   GAMES", "SLMAIL EXPORT", "GAMES"}},
      {{""}, "GAMES", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before));
    const Removal once = ExportBatch(c.before).Remove(c.name);
    EXPECT_EQ(c.removed, once.removed);
    EXPECT_EQ(c.kept, once.kept);
    const Removal twice = ExportBatch(once.kept).Remove(c.name);
    EXPECT_TRUE(twice.removed.empty());
    EXPECT_EQ(once.kept, twice.kept);
  }
}

TEST(ExportBatch, TheNamesAreThoseOfExportLinesAndTheirDeletesTakeThem) {
  const Lines lines = {"@ECHO OFF",
                       "REM export of hand-made 00001",
                       "SLMAIL EXPORT GAMES -N -GE\\GAMES",
                       "SLMAIL EXPORT  NEWS -N",
                       "SLMAIL EXPORT LONE",
                       "SLMAIL EXPORT ",
                       "SLMAIL IMPORT OTHER -N"};
  const Lines names = ExportBatch(lines).Names();
  EXPECT_EQ((Lines{"GAMES", "NEWS", "LONE"}), names);
  for (const std::string& name : names) {
    EXPECT_EQ(1u, ExportBatch(lines).Remove(name).removed.size()) << name;
  }
  // Any line's name is one its delete takes it for.
  for (const std::string& line : lines) {
    EXPECT_TRUE(ExportBatch::Takes(line, ExportBatch::NameOf(line))) << line;
  }
  EXPECT_EQ("hand-made", ExportBatch::NameOf("REM export of hand-made 00001"));
}

// ---------------------------------------------------------------------------
// SLIMPORT.BAT

// The settings' texts, short: the CD prefix, the import command and the
// clean-up line.
const ImportRule Rule = {"CD\\ECHO\\", "IMPORT", "DEL"};

TEST(ImportBatch, AnAddsGroupIsHeldWhereverItStandsOnceAppended) {
  const Lines group = ImportBatch::Lines("GENERAL", "CD\\ECHOMAIL\\",
                                         "IF EXIST 1.MSG SLMAIL IMPORT",
                                         "C:\\BBS", "IF EXIST 1.MSG DEL *.MSG");
  EXPECT_EQ((Lines{"CD\\ECHOMAIL\\GENERAL",
                   "IF EXIST 1.MSG SLMAIL IMPORT GENERAL -N -K -PC:\\BBS",
                   "IF EXIST 1.MSG DEL *.MSG"}),
            group);
  const auto with = [&](Lines before, Lines after = {}) {
    before.insert(before.end(), group.begin(), group.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  Lines padded = {"C:"};
  for (const std::string& line : group) padded.push_back("  " + line + " ");
  const struct {
    Lines lines;
    bool held;
  } cases[] = {
      {{"C:"}, false},
      {with({"C:"}), true},
      {padded, true},  // a rewrite trims the lines; the group is the same
      // Wherever it stands after the first line: after a line of the
      // sysop's, or with blank lines among its lines.
      {with({"C:", "REM nightly import"}), true},
      {with({"C:", "REM", "X"}, {"REM"}), true},
      {{"C:", group[0], "", group[1], "  ", group[2]}, true},
      // Only whole and together: not the start of it at the end of the
      // file, nor its lines parted by another, nor as the first line.
      {{"C:", group[0], group[1]}, false},
      {{"C:", group[0], "REM", group[1], group[2]}, false},
      {{"C:", group[0], group[2], group[1]}, false},
      {{group[0], group[1], group[2]}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    EXPECT_EQ(c.held, ImportBatch(c.lines, Rule).Holds(group));
  }
  // An empty clean-up setting writes a blank line, which a rewrite drops.
  const Lines blank = ImportBatch::Lines("A", "CD\\E\\", "IMPORT", "C:", "");
  EXPECT_TRUE(ImportBatch({"C:", blank[0], blank[1], blank[2]}, {})
                  .Holds(blank));
  EXPECT_TRUE(ImportBatch({"C:", blank[0], blank[1]}, {}).Holds(blank));
}

TEST(ImportBatch, ADeleteTakesItsOwnGroupsWhereverTheyStand) {
  struct Case {
    Lines before;
    std::string name;
    Lines removed, kept;
  };
  const Lines games = {"CD\\ECHO\\GAMES", "IMPORT GAMES -N -K -PC:\\BBS",
                       "DEL"};
  const Case cases[] = {
      {{"C:"}, "GAMES", {}, {"C:"}},
      // Blank lines go and the others lose their outer spaces, even when
      // nothing of the name is there.
      {{"C:", "", "  CD\\ECHO\\A  ", "X", "", "Y"},
       "GAMES",
       {},
       {"C:", "CD\\ECHO\\A", "X", "Y"}},
      // A line of the sysop's after the first line moves every group; each
      // is still found, and every other line keeps its place.
      {{"C:", "REM nightly import", games[0], games[1], games[2],
        "CD\\ECHO\\A", "IMPORT A", "DEL"},
       "GAMES",
       games,
       {"C:", "REM nightly import", "CD\\ECHO\\A", "IMPORT A", "DEL"}},
      {{"C:", "CD\\ECHO\\A", "IMPORT A", "DEL", "ECHO off", games[0],
        games[1], games[2], "REM end"},
       "GAMES",
       games,
       {"C:", "CD\\ECHO\\A", "IMPORT A", "DEL", "ECHO off", "REM end"}},
      // The name is all of what follows the CD line's last backslash.
      {{"C:", "CD\\ECHO\\FIDONET", "IMPORT FIDONET", "DEL", "CD\\ECHO\\NET",
        "IMPORT NET", "DEL"},
       "NET",
       {"CD\\ECHO\\NET", "IMPORT NET", "DEL"},
       {"C:", "CD\\ECHO\\FIDONET", "IMPORT FIDONET", "DEL"}},
      // The lines after the CD line go while they are the name's import line
      // and the clean-up line, each once, in either order, blank lines
      // among them aside.
      {{"C:", games[0], "DEL", "CD\\ECHO\\B"},
       "GAMES",
       {games[0], "DEL"},
       {"C:", "CD\\ECHO\\B"}},
      {{"C:", games[0], "DEL", games[1], "DEL", "IMPORT GAMES"},
       "GAMES",
       {games[0], "DEL", games[1]},
       {"C:", "DEL", "IMPORT GAMES"}},
      {{"C:", games[0], "", games[1], "  ", games[2]},
       "GAMES",
       games,
       {"C:"}},
      {{"C:", games[0]}, "GAMES", {games[0]}, {"C:"}},
      // Another conference's import line, or a line of the sysop's, ends
      // the group.
      {{"C:", games[0], "IMPORT GAMESX -N", "DEL"},
       "GAMES",
       {games[0]},
       {"C:", "IMPORT GAMESX -N", "DEL"}},
      {{"C:", games[0], "REM", games[1], games[2]},
       "GAMES",
       {games[0]},
       {"C:", "REM", games[1], games[2]}},
      // Two groups of the name both go.
      {{"C:", games[0], games[1], "CD\\ECHO\\A", games[0], games[2]},
       "GAMES",
       {games[0], games[1], games[0], games[2]},
       {"C:", "CD\\ECHO\\A"}},
      // The settings' texts in another case are the same commands to DOS;
      // the name is compared exactly.
      {{"C:", "cd\\echo\\GAMES", "import GAMES -N", "del"},
       "GAMES",
       {"cd\\echo\\GAMES", "import GAMES -N", "del"},
       {"C:"}},
      {{"C:", "CD\\ECHO\\games", "IMPORT games", "DEL"},
       "GAMES",
       {},
       {"C:", "CD\\ECHO\\games", "IMPORT games", "DEL"}},
      // Only a line that begins with the CD prefix opens a group: the
      // import line of another group ends in the BBS's directory, which
      // may be a conference's name too.
      {{"C:", "REM", "CD\\ECHO\\A", "IMPORT A -N -K -PC:\\SLBBS", "DEL",
        "C:\\SLBBS", "CALL C:\\BAT\\SLBBS"},
       "SLBBS",
       {},
       {"C:", "REM", "CD\\ECHO\\A", "IMPORT A -N -K -PC:\\SLBBS", "DEL",
        "C:\\SLBBS", "CALL C:\\BAT\\SLBBS"}},
      // The first line is never a group's.
      {{"CD\\ECHO\\GAMES", "X", "CD\\ECHO\\GAMES", "Y"},
       "GAMES",
       {"CD\\ECHO\\GAMES"},
       {"CD\\ECHO\\GAMES", "X", "Y"}},
      // No delete takes a group whose name is empty.
      {{"C:", "CD\\ECHO\\", "DEL"}, "", {}, {"C:", "CD\\ECHO\\", "DEL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before));
    const Removal once = ImportBatch(c.before, Rule).Remove(c.name);
    EXPECT_EQ(c.removed, once.removed);
    EXPECT_EQ(c.kept, once.kept);
    const Removal twice = ImportBatch(once.kept, Rule).Remove(c.name);
    EXPECT_TRUE(twice.removed.empty());
    EXPECT_EQ(once.kept, twice.kept);
  }
}

// Host paths have slashes: the name follows the last backslash or slash.
TEST(ImportBatch, AHostPathsGroupIsNamedAfterItsLastSlash) {
  const ImportRule rule = {"cd /srv/bbs/echomail/", "IMPORT", "DEL"};
  const Lines group = ImportBatch::Lines("GAMES", rule.cdPrefix, rule.command,
                                         "/srv/bbs", rule.cleanup);
  const Lines lines = {"C:",     group[0],        group[1],
                       group[2], "cd /srv/net\\A", "DEL"};
  const ImportBatch batch(lines, rule);
  EXPECT_EQ("GAMES", ImportBatch::NameOf(group[0]));
  EXPECT_EQ("A", ImportBatch::NameOf(lines[4]));
  EXPECT_TRUE(batch.Holds(group));
  EXPECT_EQ(group, batch.Remove("GAMES").removed);
  EXPECT_TRUE(batch.Remove("echomail").removed.empty());
}

TEST(ImportBatch, GroupsAreNamedAsTheirDeletesTakeThem) {
  const Lines lines = {"C:",
                       "CD\\ECHO\\GAMES",
                       "IMPORT GAMES",
                       "DEL",
                       "REM import of hand-made 00001",
                       " CD\\ECHO\\A/B ",
                       "",
                       "IMPORT B -N",
                       "CD\\ECHO\\C",
                       "IMPORT A",
                       "CD\\ECHO\\"};
  const ImportBatch batch(lines, Rule);
  EXPECT_EQ((std::vector<ImportBatch::Group>{{{1, 2, 3}, "GAMES"},
                                             {{5, 7}, "B"},
                                             {{8}, "C"},
                                             {{10}, ""}}),
            batch.Groups());
  for (const ImportBatch::Group& group : batch.Groups()) {
    if (group.name.empty()) continue;
    EXPECT_EQ(group.lines.size(), batch.Remove(group.name).removed.size());
  }
  EXPECT_TRUE(batch.IsCdLine(" cd\\echo\\X"));
  EXPECT_FALSE(batch.IsCdLine("REM CD\\ECHO\\X"));
  EXPECT_FALSE(ImportBatch(lines, {"  ", "IMPORT", "DEL"}).IsCdLine("X"));
  EXPECT_TRUE(batch.IsImportLine("  IMPORT GAMES ", "GAMES"));
  EXPECT_TRUE(batch.IsImportLine("IMPORT GAMES -N", "GAMES"));
  EXPECT_FALSE(batch.IsImportLine("IMPORT GAMESX", "GAMES"));
  EXPECT_FALSE(batch.IsImportLine("IMPORTGAMES", "GAMES"));
  EXPECT_FALSE(batch.IsImportLine("IMPORT", ""));
  // An empty import command leaves the name first on the line.
  EXPECT_TRUE(ImportBatch({}, {"CD\\", "", "DEL"}).IsImportLine("GAMES -N",
                                                                "GAMES"));
  EXPECT_TRUE(batch.IsCleanupLine(" del "));
  EXPECT_FALSE(batch.IsCleanupLine("DEL *.*"));
  EXPECT_FALSE(ImportBatch({}, {"CD\\", "IMPORT", " "}).IsCleanupLine(""));
  EXPECT_TRUE(ImportBatch({"C:"}, Rule).Groups().empty());
}

// ---------------------------------------------------------------------------
// AREAS.BBS

TEST(AreasFile, AnAddsLineIsHeldOnceAppendedButNeverAsTheFirstLine) {
  const std::string line =
      AreasFile::Line("GENERAL", "FIDO.GENERAL", "C:\\ECHOMAIL\\", "1:2/3");
  EXPECT_EQ("C:\\ECHOMAIL\\GENERAL FIDO.GENERAL 1:2/3", line);
  EXPECT_FALSE(AreasFile({line}).Holds(line));
  EXPECT_FALSE(AreasFile({"The BBS * Town !Sysop"}).Holds(line));
  EXPECT_TRUE(AreasFile({"The BBS * Town !Sysop", line}).Holds(line));
}

TEST(AreasFile, WithTheLedgersTagOnlyTheLinesWithThatTagGo) {
  struct Case {
    std::string tag;
    Lines others;
  };
  // A tag that is also a word of the BBS's name line, or an address in
  // another area's list of links, takes neither with it; nor does the same
  // tag in another case, or a line without an uplink.
  const Case cases[] = {
      {"*", {"The BBS * Town !Sysop"}},
      {"BBS", {"The BBS * Town !Sysop"}},
      {"1:2320/100", {"H", "E\\LOCAL LOCAL.CHAT 1:2320/100 1:2320/200"}},
      {"FIDO.GAMES", {"H", "E\\OTHER OTHER FIDO.GAMES 1:2320/100"}},
      {"GAMES.ECHO", {"H", "E\\GAMES2 games.echo 1:2/3", "E\\X GAMES.ECHO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Lines lines = c.others;
    lines.push_back("E\\GAMES " + c.tag + " 1:2320/100");
    const Removal once = AreasFile(lines).Remove("E\\", "GAMES", c.tag);
    EXPECT_EQ(Lines{lines.back()}, once.removed);
    EXPECT_EQ(c.others, once.kept);
    EXPECT_EQ(c.tag, once.tag);
    const Removal twice = AreasFile(once.kept).Remove("E\\", "GAMES", c.tag);
    EXPECT_FALSE(twice.found());
    EXPECT_EQ(once.kept, twice.kept);
  }
  // An empty tag takes nothing.
  EXPECT_FALSE(AreasFile({"H", "E\\GAMES  1:2/3"})
                   .Remove("E\\", "GAMES", std::string_view())
                   .found());
}

TEST(AreasFile, WithoutALedgerLineOnlyTheOwnDirectorysLinesGo) {
  const Lines lines = {
      "GAMES BBS * Town !Sysop",        "",
      "E\\OTHER GAMES 1:2320/100",      "E\\GAMES GAMES.OLD 1:2320/100",
      "e\\games games.echo 1:2320/100", "E\\GAMES GAMES.ECHO"};
  const Removal removal = AreasFile(lines).Remove("E\\", "GAMES", std::nullopt);
  EXPECT_EQ((Lines{"E\\GAMES GAMES.OLD 1:2320/100", "E\\GAMES GAMES.ECHO"}),
            removal.removed);
  EXPECT_EQ((Lines{"GAMES BBS * Town !Sysop", "E\\OTHER GAMES 1:2320/100",
                   "e\\games games.echo 1:2320/100"}),
            removal.kept);
  // The echo to disconnect is the last line's.
  EXPECT_EQ("GAMES.ECHO", removal.tag);
  // The first line is never taken, even when it is the directory's.
  EXPECT_FALSE(
      AreasFile({"E\\GAMES X Y"}).Remove("E\\", "GAMES", std::nullopt).found());
  EXPECT_EQ("", AreasFile::EchoTagOf("E\\GAMES"));
}

TEST(AreasFile, TheEntriesAreTheLinesItsDeletesTake) {
  const Lines lines = {
      "E\\HEAD X Y",       "E\\GAMES GAMES.ECHO 1:2320/100",
      "E\\LONE LONE.ECHO", "E\\ NOTHING 1:2/3",
      "E\\EMPTY  1:2/3",   "D:\\HANDMADE\\A00001 HAND.ECHO.00001 1:2320/100",
      "E\\NEWS NEWS.ECHO "};
  const std::vector<AreasFile::Entry> entries = AreasFile(lines).Entries("E\\");
  EXPECT_EQ((std::vector<AreasFile::Entry>{{"GAMES", "GAMES.ECHO"},
                                           {"NEWS", "NEWS.ECHO"}}),
            entries);
  for (const AreasFile::Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const AreasFile areas(lines);
    EXPECT_TRUE(areas.Remove("E\\", e.name, e.tag).found());
    EXPECT_TRUE(areas.Remove("E\\", e.name, std::nullopt).found());
  }
}

TEST(AreasFile, ATagIsOwnedByTheAreaThatHoldsItInAnyCase) {
  const AreasFile areas(
      {"The BBS FIRST.LINE * Town", "C:\\ECHOMAIL\\TWO FIDO.TWO 1:2320/100",
       "C:\\MAIL\\LOCAL LOCAL.ECHO", "D:/HOST/DIR/ WIDE.ECHO\t1:2/3",
       "C:\\SPACED   SPACED.ECHO 1:2/3", " C:\\LEADING LEAD.ECHO 1:2/3",
       "NODIR LONE", ";C:\\OFF OFF.ECHO 1:2/3", "C:\\ ROOT.ECHO 1:2/3"});
  struct Case {
    std::string tag;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {"FIDO.TWO", "TWO"},
      {"fido.Two", "TWO"},
      {"LOCAL.ECHO", "LOCAL"},  // no uplink: still the tosser's area
      {"WIDE.ECHO", "DIR"},     // a host path with a trailing separator
      {"SPACED.ECHO", "SPACED"},
      {"LEAD.ECHO", "LEADING"},
      // A delete by the ledger's tag C:\LEADING would take that line too.
      {"C:\\LEADING", "LEADING"},
      {"LONE", "NODIR"},
      {"OFF.ECHO", "OFF"},  // a delete by that tag would take it
      {"ROOT.ECHO", "C:"},
      {"FIRST.LINE", std::nullopt},  // the first line is never an area
      {"1:2320/100", std::nullopt},
      {"FIDO.TWO.X", std::nullopt},
      {"TWO", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(c.owner, areas.OwnerOf(c.tag));
  }
  EXPECT_EQ(std::nullopt, AreasFile({}).OwnerOf("FIDO.TWO"));
}

TEST(AreasFile, EveryReaderFindsTheFieldsAfterTheTossersFlags) {
  struct Case {
    std::string line, name, tag, links;
    bool flagged, passThrough;
  };
  const Case cases[] = {
      {"-$ C:\\ECHOMAIL\\ATARI ATARI 1:2320/100", "ATARI", "ATARI",
       "1:2320/100", true, false},
      {"-0 C:\\ECHOMAIL\\PASS PASS.ECHO 1:2320/100 1:2320/200", "PASS",
       "PASS.ECHO", "1:2320/100 1:2320/200", true, false},
      {"-$ -p1:2320/5 C:\\ECHOMAIL\\TWO TWO.ECHO 1:2/3", "TWO", "TWO.ECHO",
       "1:2/3", true, false},
      {"-$\t  C:\\ECHOMAIL\\TABS TABS.ECHO 1:2/3", "TABS", "TABS.ECHO", "1:2/3",
       true, false},
      {"#C:\\ECHOMAIL\\HASH HASH.ECHO 1:2/3", "HASH", "HASH.ECHO", "1:2/3",
       false, true},
      {"-0 #C:\\ECHOMAIL\\BOTH BOTH.ECHO 1:2/3", "BOTH", "BOTH.ECHO", "1:2/3",
       true, true},
      {"C:\\ECHOMAIL\\PLAIN PLAIN.ECHO 1:2/3", "PLAIN", "PLAIN.ECHO", "1:2/3",
       false, false},
  };
  const std::string home = "C:\\ECHOMAIL\\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const AreasFile::Fields fields = AreasFile::FieldsOf(c.line);
    EXPECT_EQ(home + c.name, fields.directory);
    EXPECT_EQ(c.tag, fields.tag);
    EXPECT_EQ(c.links, fields.links);
    EXPECT_EQ(c.flagged, fields.flagged);
    EXPECT_EQ(c.passThrough, fields.passThrough);
    EXPECT_EQ(c.tag, AreasFile::EchoTagOf(c.line));
    EXPECT_EQ(c.name, AreasFile::AreaNameOf(c.line));

    // The audit's entries, the add's owner of a tag in use, and the
    // delete's removal by the ledger's tag or by the directory alone: the
    // line goes whole, flags and all, and the drop asks for its tag.
    const Lines lines = {"The BBS * Town !Sysop", "C:\\ECHOMAIL\\X X.ECHO 1:2/3",
                         c.line};
    const AreasFile areas(lines);
    EXPECT_EQ((std::vector<AreasFile::Entry>{{"X", "X.ECHO"}, {c.name, c.tag}}),
              areas.Entries(home));
    EXPECT_EQ(c.name, areas.OwnerOf(c.tag));
    for (const std::optional<std::string_view> tag :
         {std::optional<std::string_view>(c.tag),
          std::optional<std::string_view>()}) {
      const Removal removal = areas.Remove(home, c.name, tag);
      EXPECT_EQ(Lines{c.line}, removal.removed);
      EXPECT_EQ((Lines{lines[0], lines[1]}), removal.kept);
      EXPECT_EQ(c.tag, removal.tag);
    }
  }
  // Flags and nothing after them, or no tag after the directory: no area.
  const AreasFile bare({"H", "-$", "-0 -$ ", "-$ C:\\ECHOMAIL\\LONE"});
  EXPECT_TRUE(bare.Entries(home).empty());
  EXPECT_EQ(std::nullopt, bare.OwnerOf("-$"));
  EXPECT_EQ("", AreasFile::EchoTagOf("-$ C:\\ECHOMAIL\\LONE"));
  EXPECT_FALSE(bare.Remove(home, "LONE", "LONE").found());
}

// ---------------------------------------------------------------------------
// tags.dat

TEST(TagLedger, TheLastLineThatNamesAConferenceGivesItsTag) {
  const TagLedger ledger({"GAMES GAMES.ECHO", "GAMESX X.ECHO", "NOSPACE",
                          "GAMES LATER.TAG  ", "A B C"});
  struct Case {
    std::string name;
    bool found;
    std::string line, tag;
  };
  const Case cases[] = {
      {"GAMES", true, "GAMES LATER.TAG  ", "LATER.TAG"},
      {"GAMESX", true, "GAMESX X.ECHO", "X.ECHO"},
      {"NOSPACE", false, "", ""},
      {"games", false, "", ""},
      {"GAMES.ECHO", false, "", ""},
      {"B", true, "A B C", "B C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TagLedger::Match match = ledger.Find(c.name);
    EXPECT_EQ(c.found, match.found);
    EXPECT_EQ(c.line, match.line);
    EXPECT_EQ(c.tag, match.tag);
  }
  EXPECT_EQ((std::vector<LedgerEntry>{{"GAMES", "LATER.TAG"},
                                      {"GAMESX", "X.ECHO"},
                                      {"GAMES", "LATER.TAG"},
                                      {"A", "B C"}}),
            ledger.Entries());
  // A later line where the name stands as a word followed by a space also
  // names it; a line that begins with a space lists no name.
  EXPECT_EQ(
      (std::vector<LedgerEntry>{{"GAMES", "GAMES X"}, {"OTHER", "GAMES X"}}),
      TagLedger({"GAMES G.E", " GAMES", "OTHER GAMES X"}).Entries());
}

TEST(TagLedger, ATagIsOwnedByTheConferenceThatHasItInAnyCase) {
  const TagLedger ledger({"TWO FIDO.TWO", "GAMES OLD.TAG", "GAMES games.echo ",
                          " NONAME NO.NAME", "A B C", "LONE"});
  struct Case {
    std::string tag;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {"FIDO.TWO", "TWO"},   {"Fido.two", "TWO"},    {"GAMES.ECHO", "GAMES"},
      {"OLD.TAG", "GAMES"},  // an earlier line of the name still says so
      {"B C", "A"},          {"NO.NAME", "NONAME"},  // the delete of NONAME
                                                     // finds its line
      {"TWO", std::nullopt}, {"LONE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(c.owner, ledger.OwnerOf(c.tag));
  }
  // A later line where a name stands as a word gives it that line's tag,
  // which its delete would use.
  EXPECT_EQ("GAMES",
            TagLedger({"GAMES G.E", "OTHER GAMES X"}).OwnerOf("GAMES X"));
  EXPECT_EQ("GAMES", TagLedger({"GAMES G.E", "OTHER GAMES X"}).OwnerOf("G.E"));
}

TEST(TagLedger, ADeleteTakesEveryLineIdenticalToTheOneFound) {
  const Lines lines = {"GAMES OLD.TAG", "GAMES GAMES.ECHO", "",
                       "LOCAL LOCAL.CHAT", "GAMES GAMES.ECHO"};
  const Removal once = TagLedger(lines).Remove("GAMES");
  EXPECT_EQ("GAMES.ECHO", once.tag);
  EXPECT_EQ((Lines{"GAMES GAMES.ECHO", "GAMES GAMES.ECHO"}), once.removed);
  EXPECT_EQ((Lines{"GAMES OLD.TAG", "LOCAL LOCAL.CHAT"}), once.kept);
  // Taking that line out again changes nothing more; the conference's
  // earlier, different line is then the one that names it.
  const Removal again = TagLedger(once.kept).RemoveLine("GAMES GAMES.ECHO");
  EXPECT_FALSE(again.found());
  EXPECT_EQ(once.kept, again.kept);
  EXPECT_EQ("OLD.TAG", TagLedger(once.kept).Remove("GAMES").tag);

  const Removal none = TagLedger(lines).Remove("NONE");
  EXPECT_FALSE(none.found());
  EXPECT_EQ((Lines{"GAMES OLD.TAG", "GAMES GAMES.ECHO", "LOCAL LOCAL.CHAT",
                   "GAMES GAMES.ECHO"}),
            none.kept);
}

TEST(TagLedger, AnAddsLineIsHeldAndTakenBackAlone) {
  const std::string line = TagLedger::Line("GENERAL", "FIDO.GENERAL");
  EXPECT_EQ("GENERAL FIDO.GENERAL", line);
  const Lines lines = {line, "", "LOCAL LOCAL.CHAT", line};
  EXPECT_TRUE(TagLedger(lines).Holds(line));
  EXPECT_FALSE(TagLedger(lines).Holds("GENERAL"));
  EXPECT_EQ((Lines{line, "", "LOCAL LOCAL.CHAT"}),
            TagLedger(lines).TakeBack(line));
  EXPECT_EQ(lines, TagLedger(lines).TakeBack("OTHER X"));
  EXPECT_EQ((LedgerEntry{"A", "B.C"}), TagLedger::Split("A  B.C  "));
  EXPECT_EQ((LedgerEntry{"LONE", ""}), TagLedger::Split("LONE"));
}

TEST(EchoLists, EveryFormOfLineGivesItsEchoOrNone) {
  struct Case {
    std::string line;
    std::optional<EchoListEntry> echo;
  };
  auto echo = [](std::string tag, std::string description) {
    return std::optional<EchoListEntry>(EchoListEntry{tag, description, ""});
  };
  const std::string longLine = "BIG " + std::string(1 << 20, 'x');
  const Case cases[] = {
      {"FIDO.GENERAL     General chat", echo("FIDO.GENERAL", "General chat")},
      {"FIDO.GENERAL\tGeneral\tchat", echo("FIDO.GENERAL", "General chat")},
      {"  TAGONLY  ", echo("TAGONLY", "")},
      {"; a remark", std::nullopt},
      {"% another", std::nullopt},
      {"#and one", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"Area FILES.NEW 0 ! New files arrive here",
       echo("FILES.NEW", "New files arrive here")},
      {"AREA FILES.OLD 12 !& Old ones", echo("FILES.OLD", "Old ones")},
      {"area X", echo("X", "")},
      {"AREA", echo("AREA", "")},
      {"CP437.\x82\x93 \xb3" "caf\x82\xb3",
       echo("CP437.\x82\x93", "\xb3" "caf\x82\xb3")},
      {std::string("NUL\0TAG desc\0more", 17),
       echo(std::string("NUL\0TAG", 7), std::string("desc\0more", 9))},
      {"-LEADING dash", echo("-LEADING", "dash")},
      {longLine, echo("BIG", std::string(1 << 20, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(c.echo, ReadEchoListLine(c.line));
  }
}

TEST(EchoLists, ListsMergeInTheirOrderTheFirstDescriptionWinning) {
  const auto echoes = MergeEchoLists(
      {{"a.na", {"; header", "ONE First one", "TWO", "one again later"}},
       {"b.na", {"two Second from b", "THREE Third", "ONE Not this"}}});
  EXPECT_EQ((std::vector<EchoListEntry>{{"ONE", "First one", "a.na"},
                                        {"TWO", "Second from b", "a.na"},
                                        {"THREE", "Third", "b.na"}}),
            echoes);
}

TEST(EchoLists, AMergeOfSomeTagsKeepsWhatTheWholeMergeGivesThem) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
      {"a.na", {"; header", "ONE", "TWO Second", "one First later", "FOUR"}},
      {"b.na", {"three Third", "Two Not this", "ONE Not this either"}}};
  EchoListMerge some({"two", "One", "three", "FIVE"});
  for (const auto& [list, lines] : lists) {
    for (const std::string& line : lines) some.Add(list, line);
  }
  std::vector<EchoListEntry> expected;
  for (const EchoListEntry& echo : MergeEchoLists(lists)) {
    if (echo.tag != "FOUR") expected.push_back(echo);
  }
  EXPECT_EQ((std::vector<EchoListEntry>{{"ONE", "First later", "a.na"},
                                        {"TWO", "Second", "a.na"},
                                        {"three", "Third", "b.na"}}),
            expected);
  EXPECT_EQ(expected, some.Take());
}

// The picker's compact merge keeps the echoes the merge of entries keeps:
// the same lines read, a tag found again in any case (past the first
// growth of its table), an empty description filled by a later one.
TEST(EchoLists, TheTextsOfAMergeAreTheMergesEchoes) {
  std::vector<std::string> many = {"; header", "Area FILES.NEW 0 ! New files",
                                   "FIDO.GENERAL\tGeneral\tchat", "  TAGONLY  ",
                                   std::string("NUL\0TAG desc\0more", 17)};
  for (int i = 0; i < 3000; ++i) {
    many.push_back("Echo." + std::to_string(i) +
                   (i % 3 == 0 ? "" : " About " + std::to_string(i)));
  }
  std::vector<std::string> again = {"tagonly Filled later", "fido.general No",
                                    "ECHO.3 Three, filled", "ECHO.4 Not this"};
  for (int i = 0; i < 3000; i += 7) again.push_back("ECHO." + std::to_string(i));
  const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
      {"a.na", many}, {"b.na", again}};
  EchoListTexts texts;
  for (const auto& [list, lines] : lists) {
    for (const std::string& line : lines) texts.Add(list, line);
  }
  std::vector<EchoListEntry> kept;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    kept.push_back({std::string(texts.tag(i)),
                    std::string(texts.description(i)), texts.list(i)});
    ASSERT_EQ(std::string(texts.tag(i)) + "\n" +
                  std::string(texts.description(i)),
              texts.text().substr(texts.Where(i), texts.Length(i)));
  }
  EXPECT_EQ(MergeEchoLists(lists), kept);
  EXPECT_EQ(3004u, kept.size());
}

}  // namespace
}  // namespace tosser
