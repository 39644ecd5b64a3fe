#include "bbsdata/subboard_directory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bbsdata/bbs_fixture.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/posix_internal.h"

namespace bbsdata {
namespace {

using platform::PutI32;
using testkit::ExpectProgramExit;

// The demo's SUBBOARD.SL2 of the fixture below: the tree header at 12, the
// records of 160 bytes from 24, GENERAL (the root) in record 1, ECHO in 2,
// ECHOES in 3 and LOCAL in 4.
constexpr std::size_t RecordsStart = 24;
// Records count from 1: record 1 starts at byte 24, record 4 at 24 + 3 * 160 = 504.
std::size_t RecordAt(std::int32_t recno) {
  return RecordsStart + static_cast<std::size_t>(recno - 1) * 160;
}
// The lowest byte comes first, as the file stores it. Shifting the unsigned value gives a negative
// number its two's complement bytes: -2 becomes FE FF FF FF.
std::string I32(std::int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(
        (static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// The bytes replace as many as they are themselves, so the file keeps its length and later offsets
// stay right.
struct Patch {
  std::size_t offset;
  std::string bytes;
};

// The modification time of a file, to the nanosecond.
std::int64_t Stamp(const testkit::TempDir& dir, const std::string& name) {
  // Zeroed, so that a file that can't be looked up gives 0.
  struct stat st {};
  ::stat(dir.HostPath(name).c_str(), &st);
  // Both parts in one number, so that a rewrite can show even where it leaves the same contents.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec;
}

// Added in this order, GENERAL is the root with ECHO on its left and LOCAL on its right, and
// ECHOES is the right child of ECHO. Record order and name order differ, so a test can tell which
// of them a result follows.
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
  // One entry of 16 bytes for each of the four sub-boards.
  EXPECT_EQ(16u * 4u, dir_.Read("DATA/SUBBOARD.SQX").size());
}

TEST_F(SubboardDirectoryTest, ARebuildReadsTheTreePastAnotherNodesLock) {
  // Another node holds a free record locked: the directory can't be read a
  // block at a time there, so the walk reads the records it meets one by
  // one, and never the locked one.
  ::unlink(dir_.HostPath("DATA/SUBBOARD.SQX").c_str());
  // Open for writing too, which a write lock requires.
  const int other =
      ::open(dir_.HostPath("DATA/SUBBOARD.SL2").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_LE(0, other);
  // The zeroing matters: F_OFD_SETLK demands that l_pid be 0.
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  // Record 20 starts at 24 + 19 * 160 = 3064, well past the four records in use.
  region.l_start = static_cast<off_t>(RecordAt(20));
  region.l_len = 160;
  // A lock of this kind belongs to the open file, not to the process, so it stands in the way of
  // the directory's own descriptor although both are in one process. An ordinary F_SETLK lock
  // would not.
  ASSERT_EQ(0, ::fcntl(other, F_OFD_SETLK, &region));
  Load();
  EXPECT_EQ((std::vector<std::string>{"ECHO", "ECHOES", "GENERAL", "LOCAL"}),
            IndexNames());
  EXPECT_EQ(16u * 4u, dir_.Read("DATA/SUBBOARD.SQX").size());
  ::close(other);
}

TEST_F(SubboardDirectoryTest, ACurrentIndexIsLoadedWithoutPleaseWait) {
  Load();
  // A rebuild would have left its message in this row.
  EXPECT_EQ(std::string(80, ' '), Screen(1));
  EXPECT_EQ(4, directories.SubboardCount(MessageSubboards));
  EXPECT_EQ((std::vector<std::string>{"ECHO", "ECHOES", "GENERAL", "LOCAL"}),
            IndexNames());
}

TEST_F(SubboardDirectoryTest, AnIndexThatBreaksItsRulesIsRebuilt) {
  // The current index lists ECHO, ECHOES, GENERAL and LOCAL, 16 bytes each.
  const std::string sound = dir_.Read("DATA/SUBBOARD.SQX");
  ASSERT_EQ(64u, sound.size());
  std::string pastTheFile = sound;
  // Each entry begins with its record number in two bytes, low byte first, so 40000 (9C40h) goes
  // in as 40h 9Ch. Byte 16 starts the second entry, ECHOES.
  pastTheFile.replace(16, 2, "\x40\x9c");  // record 40000
  std::string swapped = sound;
  // ECHOES now comes before ECHO; both entries are sound in themselves.
  swapped.replace(0, 32, sound.substr(16, 16) + sound.substr(0, 16));
  std::string twice = sound;
  // ECHO's entry also takes the place of ECHOES, so the length still fits four sub-boards.
  twice.replace(16, 16, sound.substr(0, 16));
  struct Case {
    std::string what;
    std::string index;
  };
  const Case cases[] = {
      {"bytes of 7Fh: record numbers past the file", std::string(64, '\x7f')},
      {"a length no count fits", std::string(63, '\xff')},
      {"empty", ""},
      {"one record number past the file", pastTheFile},
      {"two names out of order", swapped},
      {"a name twice", twice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same names in the same order give the same record numbers. The index holds no
    // descriptions, so the rebuilt one can be compared with `sound` although these differ.
    BbsFixture f(Subboards{{"GENERAL", "General chat"},
                           {"ECHO", "Echo one"},
                           {"ECHOES", "x"},
                           {"LOCAL", "y"}});
    f.dir_.Write("DATA/SUBBOARD.SQX", c.index);  // newer than the tree
    f.Load();
    EXPECT_EQ("Please wait", f.Screen(1).substr(0, 11));
    EXPECT_EQ((std::vector<std::string>{"ECHO", "ECHOES", "GENERAL", "LOCAL"}),
              f.IndexNames());
    // ECHOES is the name that two of the damaged indexes had lost or misdirected, so finding it
    // shows that the rebuilt index is in use.
    const DirectoryEntry* entry =
        f.directories.FindSubboard("ECHOES", MessageSubboards);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("ECHOES", entry->name());
    f.directories.CloseSubboardDirectory(MessageSubboards);
    EXPECT_EQ(sound, f.dir_.Read("DATA/SUBBOARD.SQX"));
  }
}

// The BBS renamed LOCAL to LOKAL and left the index as it was: the index
// keeps its length, its order and its record numbers, and only its age
// tells that it is not of this tree.
TEST_F(SubboardDirectoryTest, AnIndexOlderThanTheTreeIsRebuiltThoughItFits) {
  const std::string stale = dir_.Read("DATA/SUBBOARD.SQX");
  ASSERT_EQ(64u, stale.size());
  for (const int age : {-60, 60}) {
    SCOPED_TRACE(age);
    BbsFixture f(Subboards{{"GENERAL", "General chat"},
                           {"ECHO", "Echo one"},
                           {"ECHOES", "More echoes"},
                           {"LOKAL", "Local talk"}});
    f.dir_.Write("DATA/SUBBOARD.SQX", stale);
    struct stat tree {};
    ASSERT_EQ(0, ::stat(f.dir_.HostPath("DATA/SUBBOARD.SL2").c_str(), &tree));
    const struct timespec times[2] = {{tree.st_mtim.tv_sec + age, 0},
                                      {tree.st_mtim.tv_sec + age, 0}};
    ASSERT_EQ(
        0, ::utimensat(AT_FDCWD, f.dir_.HostPath("DATA/SUBBOARD.SQX").c_str(),
                       times, 0));
    f.Load();
    if (age < 0) {
      EXPECT_EQ("Please wait", f.Screen(1).substr(0, 11));
      EXPECT_EQ(
          (std::vector<std::string>{"ECHO", "ECHOES", "GENERAL", "LOKAL"}),
          f.IndexNames());
      const DirectoryEntry* entry =
          f.directories.FindSubboard("LOKAL", MessageSubboards);
      ASSERT_NE(nullptr, entry);
      EXPECT_EQ("LOKAL", entry->name());
    } else {
      // Newer than the tree, it is taken as the tree's: the age decides.
      EXPECT_EQ(std::string(80, ' '), f.Screen(1));
      EXPECT_EQ(
          (std::vector<std::string>{"ECHO", "ECHOES", "GENERAL", "LOCAL"}),
          f.IndexNames());
    }
  }
}

TEST_F(SubboardDirectoryTest, FindSubboardTriesExactThenPrefixThenSubstring) {
  Load();
  struct Case {
    std::string name;
    std::string found;  // empty: none
  };
  // ECH begins both ECHO and ECHOES, and the first in index order is taken. NERA and CAL begin no
  // name and are found only inside GENERAL and LOCAL.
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
  // Neither name equals ECHO and both begin with it, so the prefix pass has to choose, and it
  // takes the first.
  BbsFixture f(Subboards{{"ECHOA", "a"}, {"ECHOB", "b"}});
  f.Load();
  const DirectoryEntry* entry =
      f.directories.FindSubboard("ECHO", MessageSubboards);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ("ECHOA", entry->name());
}

TEST_F(SubboardDirectoryTest, SubboardAtReadsByPosition) {
  Load();
  // Positions count from 1 in the order of the names: GENERAL is third here although it is in
  // record 1.
  const DirectoryEntry* third = directories.SubboardAt(3, MessageSubboards);
  ASSERT_NE(nullptr, third);
  EXPECT_EQ("GENERAL", third->name());
  EXPECT_EQ("General chat", third->description());
  EXPECT_EQ("MSGS\\", third->path());
  // One below the first position and one past the last of the four.
  EXPECT_EQ(nullptr, directories.SubboardAt(0, MessageSubboards));
  EXPECT_EQ(nullptr, directories.SubboardAt(5, MessageSubboards));
}

TEST_F(SubboardDirectoryTest, InsertAndRemoveKeepTheOrderAndMarkTheChange) {
  BbsFixture f(Subboards{{"A", "a"}, {"C", "c"}});
  f.Load();
  f.directories.IndexInsert("B", MessageSubboards, 9);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), f.IndexNames());
  // A name that is already listed isn't added a second time.
  f.directories.IndexInsert("A", MessageSubboards, 7);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), f.IndexNames());
  EXPECT_EQ(9, f.directories.IndexAt(2, MessageSubboards).recno);
  f.directories.IndexRemove("A", MessageSubboards);
  // Removing a name that isn't there leaves the rest alone.
  f.directories.IndexRemove("Q", MessageSubboards);
  EXPECT_EQ((std::vector<std::string>{"B", "C"}), f.IndexNames());
  // The changed index is written at the close as the tree has it, whatever
  // the index in memory says: B is in no record, A is.
  f.directories.CloseSubboardDirectory(MessageSubboards);
  const std::string sqx = f.dir_.Read("DATA/SUBBOARD.SQX");
  ASSERT_EQ(32u, sqx.size());
  // The name's length byte follows the two bytes of the record number, so it is at 2 here and at
  // 16 + 2 = 18 in the second entry. The literals are split because A and C are hex digits:
  // "\x01A" would be the single byte 1Ah.
  EXPECT_EQ(
      "\x01"
      "A",
      sqx.substr(2, 2));
  EXPECT_EQ(
      "\x01"
      "C",
      sqx.substr(18, 2));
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
  // The 8 characters of the name fill bytes 18 to 25, so the path's length byte comes right after
  // them, at 26, with room for 40 characters behind it.
  record[17] = 200;  // a name "longer" than its 8 characters
  record[26] = 255;
  files_.WriteRecord(file, first.recno, record);
  // The damage was written after the load, so this lookup has to read the record again to meet it.
  const DirectoryEntry* entry = directories.SubboardAt(1, MessageSubboards);
  ASSERT_NE(nullptr, entry);
  EXPECT_EQ(8u, entry->name().size());
  EXPECT_EQ(40u, entry->path().size());
}

// Found by the stack overflow of `zylocon audit` on a SUBBOARD.SL2 whose
// header says 4096-byte records: the rebuild and the listing read the
// header's record size into a 160-byte entry.
TEST_F(SubboardDirectoryTest, ADirectoryOfAnotherRecordSizeIsRefused) {
  // The sizes lie just below and above the right one, 160, and at the far ends of what the 16-bit
  // field can hold.
  for (const std::uint16_t size : {1, 159, 161, 4096, 65535}) {
    for (const bool rebuild : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (rebuild ? " rebuilt" : " listed"));
      BbsFixture f(Subboards{{"GENERAL", "g"}, {"ECHO", "e"}});
      std::string file = f.dir_.Read("DATA/SUBBOARD.SL2");
      // The header keeps the record size in bytes 2 and 3, low byte first: 4096 goes in as 00h
      // 10h.
      file[2] = static_cast<char>(size & 0xFF);
      file[3] = static_cast<char>(size >> 8);
      // Two whole records of the claimed size, so the length of the file agrees with its header
      // and only the size itself is wrong.
      file.resize(RecordsStart + 2u * size);
      f.dir_.Write("DATA/SUBBOARD.SL2", file);
      const std::string index = f.dir_.Read("DATA/SUBBOARD.SQX");
      if (rebuild) {
        ::unlink(f.dir_.HostPath("DATA/SUBBOARD.SQX").c_str());
      } else {
        f.dir_.Write("DATA/SUBBOARD.SQX", index);  // current
      }
      // Only the settings are read here, so that the directory load falls inside the call that
      // expects the exit.
      ASSERT_TRUE(f.bbs.LoadBbsConfig());
      // Either of the two calls may be the one that ends the program; the lookup is there for the
      // case with a current index, which needs no rebuild.
      ExpectProgramExit(2, [&] {
        static_cast<void>(
            f.directories.LoadSubboardDirectory(MessageSubboards));
        f.directories.SubboardAt(1, MessageSubboards);
      });
      // No "Please wait" here: the directory is refused before a rebuild announces itself.
      EXPECT_EQ("READ Error 100 on file DATA\\SUBBOARD.SL2\n", f.ScreenText());
      // Does what is due at the end of the program, where a changed index could still be written;
      // the files are compared after it.
      f.env_.exitSteps.Run(2, f.env_.reports);
      EXPECT_EQ(file, f.dir_.Read("DATA/SUBBOARD.SL2"));
      // The index that was removed must not come back, and the one that was there must stay.
      EXPECT_EQ(!rebuild, f.dir_.Exists("DATA/SUBBOARD.SQX"));
    }
  }
}

// Found with a SUBBOARD.SL2 made huge with truncate, whose root links to
// itself: the rebuild's stack grew by megabytes a second.
TEST_F(SubboardDirectoryTest,
       ADirectoryOfMoreRecordsThanItsIndexNamesIsRefused) {
  struct Case {
    std::int64_t records;
    bool refused;
  };
  // 32767 is the last count accepted and 32768 the first refused. The third doesn't fit in 32
  // bits, so a count cut to that size would come out as 0.
  const Case cases[] = {
      {32767, false}, {32768, true}, {std::int64_t{1} << 34, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    BbsFixture f(Subboards{{"GENERAL", "g"}, {"ECHO", "e"}});
    const std::int64_t length =
        static_cast<std::int64_t>(RecordsStart) + c.records * 160;
    std::string file = f.dir_.Read("DATA/SUBBOARD.SL2");
    file.replace(RecordAt(1) + TreeLeftOffset, 4, I32(1));  // root to itself
    f.dir_.Write("DATA/SUBBOARD.SL2", file);
    // Lengthens the file without writing the records, so even the last case, about 2.7 TB long,
    // needs hardly any disk space where the file system supports holes.
    ASSERT_EQ(0,
              ::truncate(f.dir_.HostPath("DATA/SUBBOARD.SL2").c_str(), length));
    ::unlink(f.dir_.HostPath("DATA/SUBBOARD.SQX").c_str());
    f.dir_.Write("DATA/SUBBOARD.SQX", "");
    ASSERT_TRUE(f.bbs.LoadBbsConfig());
    // Counts transfers from here on, so that the limit on reads below covers the load alone.
    f.noting_.notes.clear();
    ExpectProgramExit(2, [&] {
      static_cast<void>(f.directories.LoadSubboardDirectory(MessageSubboards));
    });
    const std::string text = f.ScreenText();
    if (c.refused) {
      // The count shown stops at INT32_MAX, so 2^34 records are reported as 2147483647. The
      // missing "Please wait" shows that the walk never began.
      EXPECT_EQ(
          "DATA\\SUBBOARD.SL2 has " +
              std::to_string(std::min<std::int64_t>(c.records, INT32_MAX)) +
              " records, more than 32767\n"
              "READ Error 100 on file DATA\\SUBBOARD.SL2\n",
          text);
    } else {
      // Within the limit, the walk meets the root a second time at once.
      EXPECT_EQ("Please wait\nREAD Error 100 on file DATA\\SUBBOARD.SL2\n",
                text);
      EXPECT_LE(f.noting_.Take('R').size(), 10u);
    }
    // Nothing was changed, at the end of the program either: the empty
    // index is not made current.
    const std::int64_t stamp = Stamp(f.dir_, "DATA/SUBBOARD.SQX");
    f.env_.exitSteps.Run(2, f.env_.reports);
    EXPECT_EQ("", f.dir_.Read("DATA/SUBBOARD.SQX"));
    EXPECT_EQ(stamp, Stamp(f.dir_, "DATA/SUBBOARD.SQX"));
    // Asks for the length alone; reading the whole file to compare it would be out of the question
    // at the largest size.
    std::int64_t now = 0;
    ASSERT_EQ(platform::IoOk,
              f.env_.files.FileLength("DATA/SUBBOARD.SL2", now));
    EXPECT_EQ(length, now);
  }
}

TEST_F(SubboardDirectoryTest, ATreeThatIsNoTreeEndsTheRebuild) {
  struct Case {
    std::string what;
    std::vector<Patch> damage;
  };
  // The offsets follow the tree of the fixture. Two links to ECHOES make no circle, but its record
  // would be met twice and its name listed twice. Byte 12 is where the tree header keeps the root.
  const Case cases[] = {
      {"the root its own left child", {{RecordAt(1) + TreeLeftOffset, I32(1)}}},
      {"a right link back to the root",
       {{RecordAt(4) + TreeRightOffset, I32(1)}}},
      {"a left link back to the root",
       {{RecordAt(2) + TreeLeftOffset, I32(1)}}},
      {"both links to one node", {{RecordAt(2) + TreeLeftOffset, I32(3)}}},
      {"a root past the file", {{12, I32(40000)}}},
      {"a root below 1", {{12, I32(-2)}}},
      {"a link past the file", {{RecordAt(4) + TreeLeftOffset, I32(99999)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFixture f(Subboards{{"GENERAL", "General chat"},
                           {"ECHO", "Echo one"},
                           {"ECHOES", "More echoes"},
                           {"LOCAL", "Local talk"}});
    std::string file = f.dir_.Read("DATA/SUBBOARD.SL2");
    for (const Patch& p : c.damage)
      file.replace(p.offset, p.bytes.size(), p.bytes);
    // Room for a long walk, were it bounded only by the records.
    file.resize(RecordAt(30001));
    // 30000 records stay under the limit of 32767, so it is the damaged link that ends the load
    // and not the size of the file.
    f.dir_.Write("DATA/SUBBOARD.SL2", file);
    ::unlink(f.dir_.HostPath("DATA/SUBBOARD.SQX").c_str());
    ASSERT_TRUE(f.bbs.LoadBbsConfig());
    f.noting_.notes.clear();
    ExpectProgramExit(2, [&] {
      static_cast<void>(f.directories.LoadSubboardDirectory(MessageSubboards));
    });
    EXPECT_EQ("Please wait\nREAD Error 100 on file DATA\\SUBBOARD.SL2\n",
              f.ScreenText());
    // A handful of reads is enough to reach the bad link, which shows that the walk stopped there.
    EXPECT_LE(f.noting_.Take('R').size(), 12u);
    // The end of the program must not write an index from the part of the tree already walked.
    f.env_.exitSteps.Run(2, f.env_.reports);
    EXPECT_EQ(file, f.dir_.Read("DATA/SUBBOARD.SL2"));
    EXPECT_FALSE(f.dir_.Exists("DATA/SUBBOARD.SQX"));
  }
}

TEST_F(SubboardDirectoryTest, ANodeCountTheFileCannotHoldIsCountedByTheWalk) {
  // The tree has three nodes, so each of these counts is wrong: two are negative, one is a little
  // too high and one is the largest possible.
  for (const std::int32_t count : {-1, 5, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(count);
    BbsFixture f(Subboards{{"GENERAL", "g"}, {"ECHO", "e"}, {"LOCAL", "l"}});
    std::string file = f.dir_.Read("DATA/SUBBOARD.SL2");
    // The node count is the last word of the tree header, in bytes 20 to 23, right before record
    // 1.
    file.replace(20, 4, I32(count));
    f.dir_.Write("DATA/SUBBOARD.SL2", file);
    // A current index of the length the count would have if it held.
    f.dir_.Write("DATA/SUBBOARD.SQX",
                 count == 5 ? std::string(80, '\0') : std::string());
    f.Load();
    // All three names are there, so the list was made from the nodes and not from the count.
    EXPECT_EQ((std::vector<std::string>{"ECHO", "GENERAL", "LOCAL"}),
              f.IndexNames());
  }
}

TEST_F(SubboardDirectoryTest, NamesOfMixedCaseAreFoundAndRemoved) {
  // In the tree's order CHATX comes before Chatter; without regard to case
  // after it, where the halving search looks for Chatter in vain.
  BbsFixture f(Subboards{{"CHATX", "x"}, {"Chatter", "mixed"}});
  f.Load();
  // By character codes H comes before h, which puts CHATX first; without regard to case the T of
  // Chatter comes before the X.
  ASSERT_EQ((std::vector<std::string>{"CHATX", "Chatter"}), f.IndexNames());
  // The halving search alone would miss this name, so position 2 shows that IndexFind can also
  // find one that is out of its order.
  EXPECT_EQ(2, f.directories.IndexFind("Chatter", MessageSubboards));
  EXPECT_EQ(2, f.directories.IndexFind("CHATTER", MessageSubboards));
  ASSERT_TRUE(f.bases.DeleteSubboard("Chatter", false));
  // The removal has to find the entry in the same way, or the deleted sub-board would stay listed.
  EXPECT_EQ((std::vector<std::string>{"CHATX"}), f.IndexNames());
}

TEST_F(SubboardDirectoryTest, ARebuildStopsWhenTheProgramIsToldToTerminate) {
  ::unlink(dir_.HostPath("DATA/SUBBOARD.SQX").c_str());
  ASSERT_TRUE(bbs.LoadBbsConfig());
  // The statement runs in a child process, so the signal and its handlers don't touch the test
  // program. SIGTERM is raised before the load, which must end with 128 + 15 = 143; a rebuild that
  // ran to its end would reach the _Exit(0) and fail the test.
  EXPECT_EXIT(
      {
        platform::InstallSignalHandlers(/*fullScreen=*/false);
        ::raise(SIGTERM);
        try {
          static_cast<void>(
              directories.LoadSubboardDirectory(MessageSubboards));
        } catch (const platform::ProgramExit& end) {
          // _Exit ends the child at once with the code carried by the exception, without running
          // the destructors of the fixture.
          std::_Exit(end.code);
        } catch (const platform::IoFailure& failure) {
          // An I/O failure is turned into its exit code as well, so that it shows up as a wrong
          // code and not as an uncaught exception.
          std::_Exit(zylocon::TheDosReports().ExitCode(failure));
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
}  // namespace bbsdata
