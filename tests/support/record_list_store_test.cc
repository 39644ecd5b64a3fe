/*
 * Tests a store that keeps lists of bytes in 16384-byte pages of expanded memory, or in a scratch
 * file when no page can be had. A list is known by a nonzero handle and made of extents, whose
 * space is reserved in granules of 16 bytes. Allocate, Grow, Shrink and Free move space between
 * the lists and the free list, and a page that becomes wholly free goes back to expanded memory.
 * Read and Write count byte positions from 1, and the record calls count records from 1.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "support/support.h"
#include "testkit/failing_files.h"
#include "testkit/testkit.h"

namespace support {
namespace {

using Extent = RecordListStore::Extent;
using Kind = RecordListStore::StorageKind;

class ListStoreTest : public testing::Test {
 protected:
  // Must run before a test touches store_ or ems_, which are empty until then. The memory is made
  // first because the store is built on it; 0 pages sends the store to its scratch file.
  void Start(int emsPages) {
    ems_.emplace(emsPages, dir_.env().exitSteps);
    store_.emplace(dir_.env(), *ems_);
  }
  std::vector<std::uint16_t> Lengths(ListHandle h) {
    std::vector<std::uint16_t> lengths;
    for (const Extent& e : store_->ExtentsOf(h)) lengths.push_back(e.length);
    return lengths;
  }
  // Members are destroyed in reverse order, so the store goes before the memory and the directory
  // it was built from.
  testkit::ScriptedDir dir_;
  std::optional<ExpandedMemory> ems_;
  std::optional<RecordListStore> store_;
};

TEST_F(ListStoreTest, GrowthFillsTheLastGranuleFirst) {
  Start(4);
  const ListHandle h = store_->Allocate(10);
  ASSERT_NE(0, h);
  // The 10 bytes reserved a granule of 16, so 6 more fit into the same extent. The next 7 need a
  // new one.
  ASSERT_TRUE(store_->Grow(h, 6));
  EXPECT_EQ((std::vector<std::uint16_t>{16}), Lengths(h));
  ASSERT_TRUE(store_->Grow(h, 7));
  EXPECT_EQ((std::vector<std::uint16_t>{16, 7}), Lengths(h));
}

TEST_F(ListStoreTest, A40000ByteListTakesThreePagesAndGivesThemBack) {
  Start(8);
  const ListHandle h = store_->Allocate(40000);
  ASSERT_NE(0, h);
  // Two full pages hold 32768 bytes, which leaves 7232 for the third.
  EXPECT_EQ((std::vector<std::uint16_t>{16384, 16384, 7232}), Lengths(h));
  for (const Extent& e : store_->ExtentsOf(h)) {
    EXPECT_EQ(Kind::EmsPage, e.kind);
    EXPECT_EQ(1, e.start);
  }
  EXPECT_EQ(3, ems_->HandlesHeld());
  store_->Free(h);
  EXPECT_EQ(0, ems_->HandlesHeld());
  EXPECT_TRUE(store_->FreeList().empty());
  EXPECT_EQ(0, store_->scratchBlocks());
}

TEST_F(ListStoreTest, WithoutExpandedMemoryAScratchFileWithNoNameServes) {
  // What stood in the current directory under the old fixed name is no
  // business of the store's.
  dir_.Write("TEMPF.$$$", "someone else's");
  Start(0);
  EXPECT_EQ(0, store_->scratchBlocks());  // not before it is needed
  const ListHandle a = store_->Allocate(100);
  ASSERT_NE(0, a);
  EXPECT_EQ(1, store_->scratchBlocks());
  const ListHandle b = store_->Allocate(200);  // free space in the file
  EXPECT_EQ(1, store_->scratchBlocks());
  std::vector<std::uint8_t> bytes(200);
  // The bytes run from 0 to 199 without a repeat, so one that is out of place would show when b is
  // read back after the file has grown.
  std::iota(bytes.begin(), bytes.end(), 0);
  store_->Write(b, bytes, 1);
  store_->Free(a);
  EXPECT_EQ(1, store_->scratchBlocks());  // never shrinks
  // 20000 bytes don't fit into what is left of the first block, so the file gets a second.
  const ListHandle big = store_->Allocate(20000);
  EXPECT_EQ(2, store_->scratchBlocks());
  std::vector<std::uint8_t> back(200);
  store_->Read(b, back, 1);
  EXPECT_EQ(bytes, back);
  EXPECT_NE(0, big);
  std::vector<std::string> names = dir_.env().files.FindFiles("", "*");
#ifdef _WIN32
  // Where the file system can't drop the name of an open file, the
  // scratch file keeps a temporary name until it is closed.
  std::erase_if(names, [](const std::string& name) {
    return name.starts_with(platform::TemporaryPrefix);
  });
#endif
  EXPECT_EQ((std::vector<std::string>{"TEMPF.$$$"}), names);
  EXPECT_EQ(0, dir_.env().exitSteps.Run(0, dir_.env().reports));
  EXPECT_EQ("someone else's", dir_.Read("TEMPF.$$$"));
}

TEST_F(ListStoreTest, RecordsReadAndWriteAcrossExtentsAndNotPastTheEnd) {
  // The same checks run on expanded memory and, with 0 pages, on the scratch file.
  for (int ems : {4, 0}) {
    SCOPED_TRACE(ems);
    testkit::ScriptedDir dir;
    ExpandedMemory memory(ems, dir.env().exitSteps);
    RecordListStore store(dir.env(), memory);
    const ListHandle h = store.Allocate(16 * 2000);  // two pages
    for (std::int32_t r = 1; r <= 2000; ++r) {
      std::vector<std::uint8_t> record(16, static_cast<std::uint8_t>(r));
      // The first byte holds the high half of the record number and the others the low half, so
      // that records 256 apart differ.
      record[0] = static_cast<std::uint8_t>(r >> 8);
      store.WriteRecord(h, record, r, 16);
    }
    // A page holds 16384 / 16 = 1024 records, so 1024 is the last of the first page and 1025 the
    // first of the second.
    for (std::int32_t r : {1, 1024, 1025, 2000}) {
      std::vector<std::uint8_t> record(16);
      store.ReadRecord(h, record, r, 16);
      EXPECT_EQ(static_cast<std::uint8_t>(r >> 8), record[0]) << r;
      EXPECT_EQ(static_cast<std::uint8_t>(r), record[15]) << r;
    }
    std::vector<std::uint8_t> untouched(16, 0xAB);
    store.ReadRecord(h, untouched, 2001, 16);
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0xAB), untouched);
    // Positions start at 1, so position 0 lies outside the list and the buffer is left as it was.
    store.Read(h, untouched, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0xAB), untouched);
    // A read that runs past the end fills only what there is.
    std::vector<std::uint8_t> tail(32, 0xCD);
    // Reading starts at 31993 of 32000, so 8 bytes are left: they fill tail[0] to tail[7], and
    // tail[8] keeps its CD.
    store.Read(h, tail, 16 * 2000 - 7);
    EXPECT_EQ(0xCD, tail[8]);
    EXPECT_EQ(static_cast<std::uint8_t>(2000), tail[7]);
  }
}

TEST_F(ListStoreTest, AFreedHandleIsTheNextOneGivenOut) {
  Start(4);
  std::vector<ListHandle> handles;
  for (int i = 0; i < 7; ++i) handles.push_back(store_->Allocate(16));
  EXPECT_EQ((std::vector<ListHandle>{1, 2, 3, 4, 5, 6, 7}), handles);
  EXPECT_EQ(8, store_->rover());
  store_->Free(3);
  // The freed 3 comes before the 8 the rover stands at; with no other handle freed, the next one
  // is 8.
  EXPECT_EQ(3, store_->Allocate(32));
  EXPECT_EQ(8, store_->Allocate(32));
}

TEST_F(ListStoreTest, AnEmptyListKeepsItsHandle) {
  Start(4);
  // An index of an empty directory is an empty list; the next list must
  // not be given the same handle.
  const ListHandle empty = store_->Allocate(0);
  const ListHandle other = store_->Allocate(16);
  EXPECT_NE(0, empty);
  EXPECT_NE(empty, other);
  ASSERT_TRUE(store_->Grow(other, 16));
  // 16 + 16 bytes are taken away. The list then has no extents, but its handle stays in use until
  // Free.
  store_->Shrink(other, 32);  // shrunk to nothing
  EXPECT_TRUE(store_->ExtentsOf(other).empty());
  EXPECT_NE(other, store_->Allocate(16));
  ASSERT_TRUE(store_->Grow(other, 20));  // starts afresh
  EXPECT_EQ((std::vector<std::uint16_t>{20}), Lengths(other));
}

TEST_F(ListStoreTest, ShrinkGivesBackWholeGranulesAndMergesThem) {
  Start(4);
  const ListHandle h = store_->Allocate(100);  // reserves 112
  store_->Shrink(h, 50);                       // 50 left, reserves 64
  EXPECT_EQ((std::vector<std::uint16_t>{50}), Lengths(h));
  ASSERT_EQ(1u, store_->FreeList().size());
  // 50 bytes keep four granules, positions 1 to 64. The freed 65 to 112 join the unused 113 to
  // 16384 in a single free extent.
  EXPECT_EQ((Extent{Kind::EmsPage, 1, 65, 16384 - 64}), store_->FreeList()[0]);
  store_->Free(h);
  EXPECT_TRUE(
      store_->FreeList().empty());  // merged into a whole page, returned
  EXPECT_EQ(0, ems_->HandlesHeld());
}

TEST_F(ListStoreTest, WhenNoSpaceCanBeHadGrowReportsIt) {
  // Files in which no scratch file can be made.
  testkit::FailingFiles noScratch(dir_.env().files);
  // Each attempt from the first on fails, so the store can't get a scratch file by trying again.
  noScratch.Fail({testkit::FileOp::OpenScratch, 1, platform::IoAccessDenied,
                  /*persistent=*/true});
  platform::Env env = testkit::WithFiles(dir_.env(), noScratch);
  ExpandedMemory memory(1, env.exitSteps);
  RecordListStore store(env, memory);
  // Takes the one page whole, so even a single byte more needs space from elsewhere. The failed
  // Grow must leave the list at its old length.
  const ListHandle h = store.Allocate(16384);
  ASSERT_NE(0, h);
  EXPECT_FALSE(store.Grow(h, 1));
  ASSERT_EQ(1u, store.ExtentsOf(h).size());
  EXPECT_EQ(16384, store.ExtentsOf(h)[0].length);
  // Handle 0 means that no space was found. An empty list needs none, so it still gets a handle.
  EXPECT_EQ(0, store.Allocate(100));
  const ListHandle small = store.Allocate(0);
  EXPECT_NE(0, small);
}

}  // namespace
}  // namespace support
