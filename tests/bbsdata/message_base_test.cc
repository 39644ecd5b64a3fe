/*
 * Runs the message base's create, open and delete of subboards against real files in a test
 * directory, then checks them from outside: the bytes and lengths on disk, the subboard index and
 * the text on the screen. A subboard is an entry in SUBBOARD.SL2 plus a .HDR, .MSG and .MBR file,
 * and the tests pin down how the two stay in step when a step is refused or fails. Several tests
 * edit the raw bytes between calls, so they depend on the file layouts and on closing or reloading
 * the directory at the right moment.
 */
#include "bbsdata/message_base.h"

#include <unistd.h>

#include "bbsdata/bbs_fixture.h"
#include "bbsdata/bbs_system.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_directory.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace bbsdata {
namespace {

using testkit::ExpectProgramExit;

// Starts with GENERAL on disk and the directory already loaded, so index results include GENERAL
// unless a test deletes it.
class MessageBaseTest : public testing::Test, public BbsFixture {
 protected:
  MessageBaseTest() : BbsFixture(Subboards{{"GENERAL", "General chat"}}) {
    Load();
  }
  // The address is nonzero so that opening a base made from this record finds an address; tests
  // about the address flag overwrite it.
  SubboardRecord Record(std::string_view description) {
    SubboardRecord r = SubboardRecord::ForNewConference();
    r.SetDescription(description);
    r.SetAddress(1, 2320, 5);
    r.postingNameMode() = 2;
    return r;
  }
};

TEST_F(MessageBaseTest, CreateMakesTheThreeFilesAndTheEntry) {
  const SubboardRecord record = Record("First echo");
  ASSERT_TRUE(bases.CreateSubboard("ECHO1", record, "MSGS"));
  bases.CloseMessageBase();
  // The lengths show the room made in advance: records start at byte 8332 and 32 of 256 bytes
  // follow, 8332 + 32 * 256 = 16524.
  EXPECT_EQ(16524u, dir_.Read("MSGS/ECHO1.HDR").size());
  EXPECT_EQ(8332u, dir_.Read("MSGS/ECHO1.MSG").size());
  EXPECT_EQ(4237u, dir_.Read("MSGS/ECHO1.MBR").size());
  const std::string hdr = dir_.Read("MSGS/ECHO1.HDR");
  // The subboard's 128-byte record sits directly behind the 12-byte file header, in bytes 12 to
  // 139.
  EXPECT_EQ(std::string(record.bytes.begin(), record.bytes.end()),
            hdr.substr(12, 128));
  // The last value is the head of the free list: no message exists yet, so the list starts at
  // record 1.
  EXPECT_EQ((RecordFileHeader{10, 256, 8332, 1}),
            RecordFileHeader::Decode(
                std::vector<std::uint8_t>(hdr.begin(), hdr.begin() + 12)));
  const DirectoryEntry* entry =
      directories.FindSubboard("ECHO1", MessageSubboards);
  ASSERT_NE(nullptr, entry);
  // The path was given as MSGS; the entry holds it with the closing backslash, so a file name can
  // be appended as it is.
  EXPECT_EQ("MSGS\\", entry->path());
  EXPECT_EQ("First echo", entry->description());
  // The index is in name order, not in the order of creation: GENERAL was there first.
  EXPECT_EQ((std::vector<std::string>{"ECHO1", "GENERAL"}), IndexNames());
}

TEST_F(MessageBaseTest, ALongNameIsCutToEightCharacters) {
  ASSERT_TRUE(bases.CreateSubboard("LONGNAMEXYZ", Record("x"), "MSGS\\"));
  bases.CloseMessageBase();
  EXPECT_TRUE(dir_.Exists("MSGS/LONGNAME.HDR"));
  // The create cuts the name but the lookup does not, so a caller has to look for LONGNAME.
  // Positions in the index count from 1, and 0 means not found.
  EXPECT_EQ(0, directories.IndexFind("LONGNAMEXYZ", MessageSubboards));
  EXPECT_NE(0, directories.IndexFind("LONGNAME", MessageSubboards));
}

TEST_F(MessageBaseTest, AnExistingNameIsRefusedBeforeAnyFile) {
  ::unlink(dir_.HostPath("MSGS/GENERAL.MBR").c_str());
  // The .MBR was removed beforehand as a marker: had the create made files before it checked the
  // name, the file would be back.
  EXPECT_FALSE(bases.CreateSubboard("GENERAL", Record("again"), "MSGS"));
  EXPECT_FALSE(dir_.Exists("MSGS/GENERAL.MBR"));
}

TEST_F(MessageBaseTest, AMissingDirectoryFailsTheCreate) {
  EXPECT_FALSE(bases.CreateSubboard("ECHO2", Record("x"), "NOWHERE"));
  EXPECT_EQ(0, directories.IndexFind("ECHO2", MessageSubboards));
}

TEST_F(MessageBaseTest, AnHdrWithoutAnEntryIsKeptAndLoaded) {
  SubboardRecord old = Record("old record");
  ASSERT_TRUE(bases.CreateSubboard("ORPHAN", old, "MSGS"));
  bases.CloseMessageBase();
  // Passing false drops the entry but leaves the three files, which is what the next create runs
  // into.
  ASSERT_TRUE(bases.DeleteSubboard("ORPHAN", false));
  // True here means that a base is loaded, not that a subboard was added: the existing .HDR wins
  // over the record passed in, and no entry is made for it.
  EXPECT_TRUE(bases.CreateSubboard("ORPHAN", Record("new record"), "MSGS"));
  EXPECT_EQ("old record", bases.record.description());
  EXPECT_EQ(0, directories.IndexFind("ORPHAN", MessageSubboards));
}

TEST_F(MessageBaseTest, DeleteRemovesTheEntryAndOnRequestTheFiles) {
  ASSERT_TRUE(bases.CreateSubboard("KEEP", Record("k"), "MSGS"));
  ASSERT_TRUE(bases.CreateSubboard("ERASE", Record("e"), "MSGS"));
  bases.CloseMessageBase();
  ASSERT_TRUE(bases.DeleteSubboard("KEEP", false));
  EXPECT_TRUE(dir_.Exists("MSGS/KEEP.HDR"));
  ASSERT_TRUE(bases.DeleteSubboard("ERASE", true));
  for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
    EXPECT_FALSE(dir_.Exists(std::string("MSGS/ERASE") + ext));
  }
  EXPECT_EQ((std::vector<std::string>{"GENERAL"}), IndexNames());
  // The result tells whether there was an entry to delete, so a second delete of the same name
  // gives false.
  EXPECT_FALSE(bases.DeleteSubboard("ERASE", true));
  EXPECT_EQ(nullptr, directories.FindSubboard("KEEP", MessageSubboards));
}

TEST_F(MessageBaseTest, AMessageBaseFileThatCantBeErasedIsSaid) {
  // Its name taken by a folder, which no erase of a file removes: the
  // subboard goes, the other two files go, and the one left is named.
  ASSERT_TRUE(bases.CreateSubboard("ERASE", Record("e"), "MSGS"));
  bases.CloseMessageBase();
  ASSERT_EQ(0, ::unlink(dir_.HostPath("MSGS/ERASE.MBR").c_str()));
  dir_.MakeDirectory("MSGS/ERASE.MBR");
  // A file left behind does not turn the result to false, since the entry is gone; the screen text
  // is what tells of it.
  ASSERT_TRUE(bases.DeleteSubboard("ERASE", true));
  EXPECT_FALSE(dir_.Exists("MSGS/ERASE.HDR"));
  EXPECT_FALSE(dir_.Exists("MSGS/ERASE.MSG"));
  EXPECT_NE(std::string::npos,
            ScreenText().find("MSGS\\ERASE.MBR could not be erased (error 5); "
                              "remove it by hand."))
      << ScreenText();
}

TEST_F(MessageBaseTest, AFreedEntryIsReusedByTheNextCreate) {
  ASSERT_TRUE(bases.CreateSubboard("FIRST", Record("1"), "MSGS"));
  bases.CloseMessageBase();
  // Taken before the delete, while the index still has the entry. The record number is compared
  // because the position differs anyway: FIRST sorts before GENERAL and SECOND after it.
  const std::uint16_t recno =
      directories
          .IndexAt(directories.IndexFind("FIRST", MessageSubboards),
                   MessageSubboards)
          .recno;
  ASSERT_TRUE(bases.DeleteSubboard("FIRST", true));
  ASSERT_TRUE(bases.CreateSubboard("SECOND", Record("2"), "MSGS"));
  bases.CloseMessageBase();
  EXPECT_EQ(recno,
            directories
                .IndexAt(directories.IndexFind("SECOND", MessageSubboards),
                         MessageSubboards)
                .recno);
}

TEST_F(MessageBaseTest, OpenSetsTheAddressFlagFromTheAddress) {
  SubboardRecord record = Record("x");
  record.SetAddress(0, 0, 0);
  // The flag deliberately contradicts the empty address, and further down the reverse is tried, so
  // that a flag merely read back from the file would fail both checks.
  record.addressFlag() = 1;
  ASSERT_TRUE(bases.CreateSubboard("NOADDR", record, "MSGS"));
  ASSERT_TRUE(bases.OpenMessageBase("NOADDR"));
  EXPECT_EQ(0, bases.record.addressFlag());
  EXPECT_TRUE(bases.hdr.isOpen);
  // Opening a base opens its .HDR alone.
  EXPECT_FALSE(bases.msg.isOpen);
  // One nonzero part of the address is enough to set the flag.
  record.SetAddress(1, 0, 0);
  record.addressFlag() = 0;
  ASSERT_TRUE(bases.CreateSubboard("ZONEONLY", record, "MSGS"));
  ASSERT_TRUE(bases.OpenMessageBase("ZONEONLY"));
  EXPECT_EQ(1, bases.record.addressFlag());
  EXPECT_FALSE(bases.OpenMessageBase("NOSUCH"));
}

TEST_F(MessageBaseTest, WithoutTheDirectorysLockNothingIsIndexed) {
  // From here on a lock request is answered with a violation, error 33 on the screen.
  noting_.lockAnswer = platform::IoLockViolation;
  EXPECT_FALSE(bases.CreateSubboard("LOCKED", Record("x"), "MSGS"));
  EXPECT_EQ(0, directories.IndexFind("LOCKED", MessageSubboards));
  EXPECT_NE(std::string::npos, ScreenText().find("LOCK Error 33 on file"));
}

TEST_F(MessageBaseTest, TheIndexFileListsTheTreeAfterAnotherNodesChanges) {
  // Another node (or another run of this system: the BBS has one node),
  // working in the same directory, adds a subboard while this one has the
  // directory loaded.
  // Node 2's data path is this BBS's: CONFIG.SL2 names DATA\ relative to
  // the current directory, so node 2 runs in the same one.
  platform::ScriptedEnv same(dir_.path(), zylocon::TheDosReports());
  support::Multitasking tasks2(same.clock());
  RecordFiles files2(same.env(), tasks2);
  BbsSystem bbs3(files2, tasks2);
  // Node 2 gets its own memory, store and index, so what one node changes can reach the other only
  // through the files.
  support::ExpandedMemory ems3(4, same.env().exitSteps);
  support::RecordListStore store3(same.env(), ems3);
  SubboardDirectories dirs3(files2, store3, bbs3);
  MessageBase bases3(files2, dirs3);
  ASSERT_TRUE(bbs3.LoadBbsConfig());
  ASSERT_TRUE(dirs3.LoadSubboardDirectory(MessageSubboards));
  ASSERT_TRUE(bases.CreateSubboard("MINE", Record("m"), "MSGS"));
  bases.CloseMessageBase();
  ASSERT_TRUE(bases3.CreateSubboard("THEIRS", Record("t"), "MSGS"));
  bases3.CloseMessageBase();
  dirs3.CloseSubboardDirectory(MessageSubboards);  // node 2 saves first
  // This node saves last, and its index was loaded before THEIRS existed. Writing out that old
  // list plus its own addition would lose THEIRS.
  directories.CloseSubboardDirectory(MessageSubboards);
  const std::string sqx = dir_.Read("DATA/SUBBOARD.SQX");
  ASSERT_EQ(3u * 16u, sqx.size());
  // Each 16-byte entry holds the name from byte 2 on, led by its length. The escape ends at the G
  // because G is no hex digit; a name starting with A to F would need its literal split after the
  // escape.
  EXPECT_EQ("\x07GENERAL", sqx.substr(2, 8));
  EXPECT_EQ("\x04MINE", sqx.substr(2 + 16, 5));
  EXPECT_EQ("\x06THEIRS", sqx.substr(2 + 32, 7));
}

TEST_F(MessageBaseTest, AnHdrWithoutRoomForItsRecordIsRefused) {
  // GENERAL.HDR's records would start inside bytes 12..139, the record's.
  std::string hdr = dir_.Read("MSGS/GENERAL.HDR");
  // Bytes 4 to 7 hold the start of the records, low byte first: 0x40 is 64, below the 140 that
  // header and record take up. The explicit length 4 keeps the zero bytes, without which the file
  // would shrink.
  hdr.replace(4, 4, std::string("\x40\0\0\0", 4));
  dir_.Write("MSGS/GENERAL.HDR", hdr);
  ExpectProgramExit(
      2, [&] { static_cast<void>(bases.OpenMessageBase("GENERAL")); });
  bases.CloseMessageBase();
  // An add that finds the base without its entry reads it the same way.
  ASSERT_TRUE(bases.DeleteSubboard("GENERAL", false));
  ExpectProgramExit(2, [&] {
    static_cast<void>(bases.CreateSubboard("GENERAL", Record("x"), "MSGS"));
  });
  bases.CloseMessageBase();
  EXPECT_EQ(hdr, dir_.Read("MSGS/GENERAL.HDR"));
  // Comparing the whole screen shows one message for each of the two attempts and none from the
  // delete between them.
  EXPECT_EQ(
      "READ Error 100 on file MSGS\\GENERAL.HDR\n"
      "READ Error 100 on file MSGS\\GENERAL.HDR\n",
      ScreenText());
}

TEST_F(MessageBaseTest, ADamagedFreeListStopsACreateOrDeleteBeforeItChanges) {
  // The free list starts at GENERAL's record, a node of the tree.
  std::string directory = dir_.Read("DATA/SUBBOARD.SL2");
  // Bytes 8 to 11 hold the head of the free list, here set to record 1.
  directory.replace(8, 4, std::string("\x01\0\0\0", 4));
  dir_.Write("DATA/SUBBOARD.SL2", directory);
  ExpectProgramExit(2, [&] {
    static_cast<void>(bases.CreateSubboard("ECHO2", Record("x"), "MSGS"));
  });
  EXPECT_FALSE(dir_.Exists("MSGS/ECHO2.HDR"));
  ExpectProgramExit(
      2, [&] { static_cast<void>(bases.DeleteSubboard("GENERAL", true)); });
  EXPECT_TRUE(dir_.Exists("MSGS/GENERAL.HDR"));
  // Closing writes back whatever the record cache was left holding.
  files_.CloseRecordFile(directories.DirectoryFile(MessageSubboards));
  // Compared only after the close, so a changed record still waiting in the cache would show up
  // too.
  EXPECT_EQ(directory, dir_.Read("DATA/SUBBOARD.SL2"));
}

TEST_F(MessageBaseTest, FreeRecordsAreRoomUpToTheDirectorysLimit) {
  // The directory grown to `records` records, its free list starting at
  // `freeHead` (which then carries the free mark and ends the list). Each
  // case removes its subboard again.
  struct Case {
    std::int32_t records;
    std::int32_t freeHead;
    bool made;
    std::int32_t recordsAfter;
  };
  // A full directory still takes a subboard if a free record is left, without growing. With none
  // left it grows by a block cut off at 32767: from 32750 only 17 records fit, from 32766 only
  // one.
  for (const Case c : {Case{32767, 32767, true, 32767},
                       Case{32767, 32000, true, 32767},
                       Case{32767, 0, false, 32767},
                       Case{32750, 0, true, 32767},
                       Case{32766, 0, true, 32767}}) {
    SCOPED_TRACE(std::to_string(c.records) + " records, free list at " +
                 std::to_string(c.freeHead));
    // The directory is closed before its bytes are edited and loaded again afterwards, so the open
    // file's header and cache can't overwrite the edit.
    directories.CloseSubboardDirectory(MessageSubboards);
    const std::string path = dir_.HostPath("DATA/SUBBOARD.SL2");
    // Two 12-byte headers come before the 160-byte records, so 32767 records make 24 + 5242720 =
    // 5242744 bytes.
    const std::int64_t length = 24 + std::int64_t{160} * c.records;
    // This lengthens the file with zero bytes or shortens it, as when 32750 follows 32767. GENERAL
    // in record 1 survives both.
    ASSERT_EQ(0, ::truncate(path.c_str(), length));
    std::string directory = dir_.Read("DATA/SUBBOARD.SL2");
    // Written low byte first: 32000 is 0x7D00, stored as 00 7D 00 00. A head of 0 is written too,
    // which clears the one left by the case before.
    for (int i = 0; i < 4; ++i) {
      directory[static_cast<std::size_t>(8 + i)] =
          static_cast<char>((c.freeHead >> (8 * i)) & 0xFF);
    }
    if (c.freeHead != 0) {
      // Records count from 1, so record n starts at 24 + 160 * (n - 1).
      directory[static_cast<std::size_t>(24 + 160 * (c.freeHead - 1))] =
          static_cast<char>(FreeMark);
    }
    dir_.Write("DATA/SUBBOARD.SL2", directory);
    ::unlink(dir_.HostPath("DATA/SUBBOARD.SQX").c_str());
    ::unlink(dir_.HostPath("MSGS/ECHO2.HDR").c_str());
    ::unlink(dir_.HostPath("MSGS/ECHO2.MSG").c_str());
    ::unlink(dir_.HostPath("MSGS/ECHO2.MBR").c_str());
    ASSERT_TRUE(directories.LoadSubboardDirectory(MessageSubboards));
    EXPECT_EQ(c.made, bases.CreateSubboard("ECHO2", Record("x"), "MSGS"));
    bases.CloseMessageBase();
    EXPECT_EQ(c.made, dir_.Exists("MSGS/ECHO2.HDR"));
    // The message has to appear exactly when the create is refused.
    EXPECT_EQ(!c.made, ScreenText().find("DATA\\SUBBOARD.SL2 has no room for "
                                         "another subboard\n") !=
                           std::string::npos);
    // Otherwise the refusal of the third case would still be found in the fourth.
    dir_.console().ClearScreen();
    std::int64_t now = 0;
    ASSERT_EQ(platform::IoOk, env_.files.FileLength("DATA/SUBBOARD.SL2", now));
    EXPECT_EQ(24 + std::int64_t{160} * c.recordsAfter, now);
    EXPECT_EQ(c.made, directories.IndexFind("ECHO2", MessageSubboards) != 0);
    if (c.made) {
      ASSERT_TRUE(bases.DeleteSubboard("ECHO2", true));
    }
  }
}

}  // namespace
}  // namespace bbsdata
