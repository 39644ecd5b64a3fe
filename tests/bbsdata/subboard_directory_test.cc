#include "bbsdata/bbs_fixture.h"

namespace bbsdata {
namespace {

class SubboardDirectoryTest : public testing::Test, public BbsFixture {
 protected:
  SubboardDirectoryTest()
      : BbsFixture(Subboards{{"GENERAL", "General chat"},
                             {"ECHO", "Echo one"},
                             {"ECHOES", "More echoes"},
                             {"LOCAL", "Local talk"}}) {}
};

TEST_F(SubboardDirectoryTest, AMissingIndexIsRebuiltWithPleaseWait) {
  ::unlink(dir_.HostPath("DATA/SUBBOARD.SQX").c_str());
  Load();
  EXPECT_EQ("Please wait", Screen(1).substr(0, 11));
  EXPECT_EQ((std::vector<std::string>{"ECHO", "ECHOES", "GENERAL", "LOCAL"}),
            IndexNames());
  EXPECT_EQ(16u * 4u, dir_.Read("DATA/SUBBOARD.SQX").size());
}

TEST_F(SubboardDirectoryTest, ACurrentIndexIsLoadedWithoutPleaseWait) {
  Load();
  EXPECT_EQ(std::string(80, ' '), Screen(1));
  EXPECT_EQ(4, directories.SubboardCount(MessageSubboards));
  EXPECT_EQ((std::vector<std::string>{"ECHO", "ECHOES", "GENERAL", "LOCAL"}),
            IndexNames());
}

TEST_F(SubboardDirectoryTest, AnIndexOfGarbageIsRebuilt) {
  for (const std::string& garbage :
       {std::string(63, '\xff'), std::string(16 * 4, '\x7f'), std::string()}) {
    BbsFixture f(Subboards{{"GENERAL", "General chat"},
                           {"ECHO", "Echo one"},
                           {"ECHOES", "x"},
                           {"LOCAL", "y"}});
    f.dir_.Write("DATA/SUBBOARD.SQX", garbage);
    f.Load();
    const std::vector<std::string> names = f.IndexNames();
    if (garbage.size() == 64) {
      // The right length and current: loaded as it is, and a lookup of a
      // name it lacks finds nothing rather than crashing.
      EXPECT_EQ(nullptr, f.directories.SubboardAt(1, MessageSubboards));
      EXPECT_EQ(nullptr, f.directories.FindSubboard("ECHO", MessageSubboards));
    } else {
      EXPECT_EQ(
          (std::vector<std::string>{"ECHO", "ECHOES", "GENERAL", "LOCAL"}),
          names);
    }
  }
}

TEST_F(SubboardDirectoryTest, FindSubboardTriesExactThenPrefixThenSubstring) {
  Load();
  struct Case {
    std::string name;
    std::string found;  // empty: none
  };
  const Case cases[] = {
      {"ECHO", "ECHO"},
      {"echo", "ECHO"},  // exact without case
      {"ECH", "ECHO"},
      {"GEN", "GENERAL"},
      {"NERA", "GENERAL"},
      {"CAL", "LOCAL"},
      {"gen", ""},  // prefix and substring passes keep the
                    // case
      {"NONE", ""},
  };
  for (const Case& c : cases) {
    const DirectoryEntry* entry =
        directories.FindSubboard(c.name, MessageSubboards);
    if (c.found.empty()) {
      EXPECT_EQ(nullptr, entry) << c.name;
    } else {
      ASSERT_NE(nullptr, entry) << c.name;
      EXPECT_EQ(c.found, entry->name()) << c.name;
    }
  }
  BbsFixture f(Subboards{{"ECHOA", "a"}, {"ECHOB", "b"}});
  f.Load();
  const DirectoryEntry* entry =
      f.directories.FindSubboard("ECHO", MessageSubboards);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ("ECHOA", entry->name());
}

TEST_F(SubboardDirectoryTest, SubboardAtReadsByPosition) {
  Load();
  const DirectoryEntry* third = directories.SubboardAt(3, MessageSubboards);
  ASSERT_NE(nullptr, third);
  EXPECT_EQ("GENERAL", third->name());
  EXPECT_EQ("General chat", third->description());
  EXPECT_EQ("MSGS\\", third->path());
  EXPECT_EQ(nullptr, directories.SubboardAt(0, MessageSubboards));
  EXPECT_EQ(nullptr, directories.SubboardAt(5, MessageSubboards));
}

TEST_F(SubboardDirectoryTest, InsertAndRemoveKeepTheOrderAndMarkTheChange) {
  BbsFixture f(Subboards{{"A", "a"}, {"C", "c"}});
  f.Load();
  f.directories.IndexInsert("B", MessageSubboards, 9);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), f.IndexNames());
  f.directories.IndexInsert("A", MessageSubboards, 7);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), f.IndexNames());
  EXPECT_EQ(9, f.directories.IndexAt(2, MessageSubboards).recno);
  f.directories.IndexRemove("A", MessageSubboards);
  f.directories.IndexRemove("Q", MessageSubboards);
  EXPECT_EQ((std::vector<std::string>{"B", "C"}), f.IndexNames());
  f.directories.CloseSubboardDirectory(MessageSubboards);
  const std::string sqx = f.dir_.Read("DATA/SUBBOARD.SQX");
  ASSERT_EQ(32u, sqx.size());
  EXPECT_EQ(
      "\x01"
      "B",
      sqx.substr(2, 2));
}

TEST_F(SubboardDirectoryTest, OnlyLookupsLeaveTheIndexFileAlone) {
  Load();
  const std::string before = dir_.Read("DATA/SUBBOARD.SQX");
  directories.FindSubboard("LOCAL", MessageSubboards);
  directories.CloseSubboardDirectory(MessageSubboards);
  EXPECT_EQ(before, dir_.Read("DATA/SUBBOARD.SQX"));
}

TEST_F(SubboardDirectoryTest, OverlongLengthBytesAreCutToTheirFields) {
  Load();
  RecordFile& file = directories.DirectoryFile(MessageSubboards);
  const IndexEntry first = directories.IndexAt(1, MessageSubboards);
  std::vector<std::uint8_t> record(DirectoryEntry::Size);
  files_.ReadRecord(file, first.recno, record);
  record[17] = 200;  // a name "longer" than its 8 characters
  record[26] = 255;
  files_.WriteRecord(file, first.recno, record);
  const DirectoryEntry* entry = directories.SubboardAt(1, MessageSubboards);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(8u, entry->name().size());
  EXPECT_EQ(40u, entry->path().size());
}

}  // namespace
}  // namespace bbsdata
