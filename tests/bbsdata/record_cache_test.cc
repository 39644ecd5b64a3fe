#include <algorithm>

#include "bbsdata/record_testkit.h"

namespace bbsdata {
namespace {

class RecordCacheTest : public RecordFileTest {
 protected:
  // A file of `count` records of 160 bytes, record r filled with byte r,
  // all in use: the free list is empty.
  RecordFile Records(std::int32_t count) {
    RecordFile file = Create("CACHE.SL2", 160, 0, count);
    for (std::int32_t r = 1; r <= count; ++r) {
      std::vector<std::uint8_t> record(160, static_cast<std::uint8_t>(r));
      files_.WriteRecord(file, r, record);
    }
    file.header.freeHead = 0;
    files_.WriteFileHeader(file);
    noting_.notes.clear();
    return file;
  }
  std::vector<std::int32_t> SlotRecords(const RecordFile& file) {
    std::vector<std::int32_t> recnos;
    for (int i = 0; i < RecordCacheProbe::Count(file); ++i) {
      recnos.push_back(
          RecordCacheProbe::Recno(file, static_cast<std::size_t>(i)));
    }
    return recnos;
  }
  std::int64_t Offset(std::int32_t recno) { return 12 + (recno - 1) * 160; }
};

TEST_F(RecordCacheTest, TheOutermostLockSetsUpTheCache) {
  RecordFile file = Records(2);
  ASSERT_TRUE(files_.LockFile(file, 15));
  EXPECT_EQ(15, RecordCacheProbe::Capacity(file));
  ASSERT_TRUE(files_.LockFile(file, 40));  // nested: the cache stays
  EXPECT_EQ(15, RecordCacheProbe::Capacity(file));
  files_.UnlockFile(file);
  files_.UnlockFile(file);
  EXPECT_EQ(0, RecordCacheProbe::Capacity(file));
  ASSERT_TRUE(files_.LockFile(file, 4));
  EXPECT_EQ(0,
            RecordCacheProbe::Capacity(file));  // fewer than 5 slots: no cache
  files_.UnlockFile(file);
}

TEST_F(RecordCacheTest, ReadAheadStopsAtTheEndOfTheFile) {
  RecordFile file = Records(12);
  ASSERT_TRUE(files_.LockFile(file, 15));
  std::vector<std::uint8_t> record(160);
  files_.ReadRecord(file, 10, record);
  EXPECT_EQ(10, record[0]);
  EXPECT_EQ((std::vector<std::int32_t>{10, 11, 12}), SlotRecords(file));
  EXPECT_EQ((std::vector<TransferNote>{{'R', Offset(10), 3 * 160}}),
            noting_.Take('R'));
  files_.ReadRecord(file, 11, record);
  EXPECT_EQ(11, record[0]);
  EXPECT_TRUE(noting_.Take('R').empty());
  files_.UnlockFile(file);
}

TEST_F(RecordCacheTest, AWalkUnderTheLockReadsABlockATimeAndTheLengthOnce) {
  // 409 records of 160 bytes to a block: 1,000 records read in their order
  // are three transfers, each one look for locks, and one look at the
  // file's length for the whole lock period.
  RecordFile file = Records(1000);
  ASSERT_TRUE(files_.LockFile(file, 15));
  noting_.notes.clear();
  std::vector<std::uint8_t> record(160);
  for (std::int32_t r = 1; r <= 1000; ++r) {
    files_.ReadRecord(file, r, record);
    ASSERT_EQ(static_cast<std::uint8_t>(r), record[0]);
  }
  const std::vector<TransferNote> walk = noting_.notes;
  EXPECT_EQ(1u, noting_.Take('S').size());
  noting_.notes = walk;
  EXPECT_EQ(3u, noting_.Take('R').size());
  files_.ReadRecord(file, 1, record);  // record 1 left the slots long ago
  std::vector<TransferNote> reads = noting_.Take('R');
  ASSERT_EQ(1u, reads.size());
  EXPECT_EQ(409 * 160, reads[0].length);
  // A write is seen by a later read from the block, after the slot that
  // held it has gone.
  std::vector<std::uint8_t> changed(160, 0xEE);
  files_.WriteRecord(file, 2, changed);
  files_.WriteBackCache(file);
  for (std::int32_t r = 300; r < 330; ++r) files_.ReadRecord(file, r, record);
  files_.ReadRecord(file, 2, record);
  EXPECT_EQ(0xEE, record[0]);
  files_.UnlockFile(file);
  // Growth under the lock is seen: the length is looked at again.
  ASSERT_TRUE(files_.LockFile(file, 15));
  files_.AddFreeRecords(file, 32);
  EXPECT_EQ(1032, files_.RecordCount(file));
  files_.UnlockFile(file);
}

TEST_F(RecordCacheTest, ConsecutiveDirtyRecordsGoBackInOneTransfer) {
  RecordFile file = Records(20);
  ASSERT_TRUE(files_.LockFile(file, 15));
  std::vector<std::uint8_t> record(160);
  files_.ReadRecord(file, 1, record);  // records 1..6 read ahead
  EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}), SlotRecords(file));
  std::vector<std::uint8_t> changed(160, 0xEE);
  for (std::int32_t r : {2, 3, 4}) files_.WriteRecord(file, r, changed);
  noting_.notes.clear();
  files_.UnlockFile(file);
  EXPECT_EQ((std::vector<TransferNote>{{'W', Offset(2), 3 * 160}}),
            noting_.Take('W'));
  EXPECT_EQ(
      std::string(160, '\xEE'),
      dir_.Read("CACHE.SL2").substr(static_cast<std::size_t>(Offset(3)), 160));
}

TEST_F(RecordCacheTest, AFewDirtyRecordsGoBackOneByOne) {
  RecordFile file = Records(20);
  ASSERT_TRUE(files_.LockFile(file, 15));
  std::vector<std::uint8_t> changed(160, 0xEE);
  for (std::int32_t r : {2, 3, 4}) files_.WriteRecord(file, r, changed);
  EXPECT_TRUE(noting_.Take('W').empty());  // nothing until the unlock
  files_.UnlockFile(file);
  EXPECT_EQ(
      (std::vector<TransferNote>{
          {'W', Offset(2), 160}, {'W', Offset(3), 160}, {'W', Offset(4), 160}}),
      noting_.Take('W'));
}

TEST_F(RecordCacheTest, ReadAheadNeverReplacesADirtyImage) {
  RecordFile file = Records(20);
  ASSERT_TRUE(files_.LockFile(file, 15));
  std::vector<std::uint8_t> changed(160, 0x77);
  files_.WriteRecord(file, 7, changed);
  std::vector<std::uint8_t> record(160);
  files_.ReadRecord(file, 6, record);  // its read-ahead covers record 7
  files_.ReadRecord(file, 7, record);
  EXPECT_EQ(changed, record);
  files_.UnlockFile(file);
  EXPECT_EQ(
      std::string(160, '\x77'),
      dir_.Read("CACHE.SL2").substr(static_cast<std::size_t>(Offset(7)), 160));
}

TEST_F(RecordCacheTest, AFullCacheWritesItsVictimBackWithTheRecordsAfterIt) {
  RecordFile file = Records(40);
  ASSERT_TRUE(files_.LockFile(file, 15));
  std::vector<std::uint8_t> changed(160, 0x33);
  for (std::int32_t r = 1; r <= 15; ++r) files_.WriteRecord(file, r, changed);
  EXPECT_TRUE(noting_.Take('W').empty());
  files_.WriteRecord(file, 30, changed);  // a 16th record
  EXPECT_EQ((std::vector<TransferNote>{{'W', Offset(1), 7 * 160}}),
            noting_.Take('W'));
  EXPECT_EQ(30, RecordCacheProbe::Recno(file, 0));
  EXPECT_TRUE(RecordCacheProbe::Dirty(file, 0));
  for (std::size_t i = 1; i < 7; ++i)
    EXPECT_FALSE(RecordCacheProbe::Dirty(file, i));
  EXPECT_TRUE(RecordCacheProbe::Dirty(file, 7));
  files_.UnlockFile(file);
  const std::string bytes = dir_.Read("CACHE.SL2");
  for (std::int32_t r : {1, 8, 15, 30}) {
    EXPECT_EQ(std::string(160, '\x33'),
              bytes.substr(static_cast<std::size_t>(Offset(r)), 160))
        << r;
  }
}

TEST_F(RecordCacheTest, TheFreeListUsesCachedImages) {
  RecordFile file = Records(10);
  ASSERT_TRUE(files_.LockFile(file, 15));
  std::vector<std::uint8_t> record(160);
  files_.ReadRecord(file, 5, record);
  noting_.notes.clear();
  std::vector<std::uint8_t> parent(160, 'P');
  files_.WriteRecord(file, 3, parent);  // a tree change, waiting in the cache
  noting_.notes.clear();
  files_.ReleaseRecord(file, 5);  // the prefix goes into the cached image
  // The changes waiting in the cache reach the file first, the header that
  // puts record 5 on the free list last, so that a run cut short in between
  // never leaves a record both linked and free.
  const std::vector<TransferNote> writes = noting_.Take('W');
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(0, writes.back().offset) << "the header last";
  std::vector<std::int64_t> records;
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    records.push_back(writes[i].offset);
  }
  std::sort(records.begin(), records.end());
  EXPECT_EQ((std::vector<std::int64_t>{Offset(3), Offset(5)}), records);
  // The cached image stays and is the one the free list is read from.
  EXPECT_EQ(5, files_.AllocateRecord(file));
  files_.UnlockFile(file);
  const std::string bytes = dir_.Read("CACHE.SL2");
  EXPECT_EQ('\xFF', bytes[static_cast<std::size_t>(Offset(5))]);
}

}  // namespace
}  // namespace bbsdata
