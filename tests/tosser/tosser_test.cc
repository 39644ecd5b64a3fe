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

TEST(ImportBatch, AnAddsGroupIsHeldAsAGroupOnceAppended) {
  const Lines group = ImportBatch::Lines("GENERAL", "CD\\ECHOMAIL\\",
                                         "IF EXIST 1.MSG SLMAIL IMPORT",
                                         "C:\\BBS", "IF EXIST 1.MSG DEL *.MSG");
  EXPECT_EQ((Lines{"CD\\ECHOMAIL\\GENERAL",
                   "IF EXIST 1.MSG SLMAIL IMPORT GENERAL -N -K -PC:\\BBS",
                   "IF EXIST 1.MSG DEL *.MSG"}),
            group);
  Lines lines = {"C:"};
  EXPECT_FALSE(ImportBatch(lines).Holds(group));
  lines.insert(lines.end(), group.begin(), group.end());
  EXPECT_TRUE(ImportBatch(lines).Holds(group));
  // A rewrite trims the lines; the group is still the same.
  Lines padded = {"C:"};
  for (const std::string& line : group) padded.push_back("  " + line + " ");
  EXPECT_TRUE(ImportBatch(padded).Holds(group));
  // The same three lines out of step with the groups are no group of them.
  Lines shifted = {"C:", "REM"};
  shifted.insert(shifted.end(), group.begin(), group.end());
  EXPECT_FALSE(ImportBatch(shifted).Holds(group));
  // Nor is the start of it at the end of the file.
  EXPECT_FALSE(ImportBatch({"C:", group[0], group[1]}).Holds(group));
}

TEST(ImportBatch, ADeleteTakesItsOwnGroupsWhole) {
  struct Case {
    Lines before;
    std::string name;
    Lines removed, kept;
  };
  const Case cases[] = {
      {{"C:"}, "GAMES", {}, {"C:"}},
      // Blank lines go and the others lose their outer spaces, even when
      // nothing of the name is there.
      {{"C:", "", "  CD\\ECHO\\A  ", "X", "", "Y"},
       "GAMES",
       {},
       {"C:", "CD\\ECHO\\A", "X", "Y"}},
      {{"C:", "CD\\ECHO\\FIDONET", "IMPORT FIDONET", "DEL", "CD\\ECHO\\NET",
        "IMPORT NET", "DEL"},
       "NET",
       {"CD\\ECHO\\NET", "IMPORT NET", "DEL"},
       {"C:", "CD\\ECHO\\FIDONET", "IMPORT FIDONET", "DEL"}},
      // A short last group goes as far as it goes, or stays.
      {{"C:", "CD\\ECHO\\A", "1", "2", "CD\\ECHO\\GAMES", "IMPORT GAMES"},
       "GAMES",
       {"CD\\ECHO\\GAMES", "IMPORT GAMES"},
       {"C:", "CD\\ECHO\\A", "1", "2"}},
      // The first line is never a group's, and the groups stand by
      // position: a change into the directory out of step is not one.
      {{"CD\\ECHO\\GAMES", "X", "CD\\ECHO\\GAMES", "Y", "Z", "W"},
       "GAMES",
       {},
       {"CD\\ECHO\\GAMES", "X", "CD\\ECHO\\GAMES", "Y", "Z", "W"}},
      // No delete takes a group whose name is empty.
      {{"C:", "CD\\ECHO\\", "1", "2"}, "", {}, {"C:", "CD\\ECHO\\", "1", "2"}},
      {{"C:", "cd\\echo\\games", "1", "2"},
       "GAMES",
       {},
       {"C:", "cd\\echo\\games", "1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before));
    const Removal once = ImportBatch(c.before).Remove(c.name);
    EXPECT_EQ(c.removed, once.removed);
    EXPECT_EQ(c.kept, once.kept);
    const Removal twice = ImportBatch(once.kept).Remove(c.name);
    EXPECT_TRUE(twice.removed.empty());
    EXPECT_EQ(once.kept, twice.kept);
  }
}

// Blank lines count as lines of their groups, and the rewrite drops them:
// on the file as it comes back the groups can stand differently, and a
// second delete can find a group the first did not.
TEST(ImportBatch, BlankLinesShiftTheGroupsOfTheFileAfterARewrite) {
  const Lines before = {"C:", "", "CD\\ECHO\\GAMES", "1", "2"};
  const Removal once = ImportBatch(before).Remove("GAMES");
  EXPECT_TRUE(once.removed.empty());
  EXPECT_EQ(Lines({"C:", "CD\\ECHO\\GAMES", "1", "2"}), once.kept);
  EXPECT_EQ(3u, ImportBatch(once.kept).Remove("GAMES").removed.size());
}

TEST(ImportBatch, GroupsAreNamedAsTheirDeletesTakeThem) {
  const Lines lines = {"C:",
                       "CD\\ECHO\\GAMES",
                       "IMPORT GAMES",
                       "DEL",
                       "REM import of hand-made 00001",
                       "REM import of hand-made 00002",
                       "REM import of hand-made 00003",
                       " CD\\ECHO\\A/B ",
                       "IMPORT"};
  const ImportBatch batch(lines);
  EXPECT_EQ(
      (std::vector<ImportBatch::Group>{{1, 3, "GAMES"},
                                       {4, 3, "REM import of hand-made 00001"},
                                       {7, 2, "A/B"}}),
      batch.Groups());
  for (const ImportBatch::Group& group : batch.Groups()) {
    EXPECT_EQ(group.count, batch.Remove(group.name).removed.size());
  }
  EXPECT_TRUE(ImportBatch::IsCdLine(lines[7], "CD\\ECHO\\"));
  EXPECT_FALSE(ImportBatch::IsCdLine(lines[4], "CD\\ECHO\\"));
  EXPECT_TRUE(ImportBatch({"C:"}).Groups().empty());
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

}  // namespace
}  // namespace tosser
