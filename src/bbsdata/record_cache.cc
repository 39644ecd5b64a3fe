// The record cache of a locked record file: reads served from memory with
// a block read ahead, writes kept until the outermost unlock, and
// consecutive dirty records written back in one transfer.
#include <algorithm>

#include "bbsdata/record_file.h"

namespace bbsdata {

namespace {
// At most this many bytes of cache, the slot records included, and of
// read-ahead in one transfer: a walk down a tree whose records lie in the
// order it meets them (one grown from sorted names) reads a block of them
// at a time, each with one look for other nodes' locks over its range.
constexpr int CacheBytes = 65000;
constexpr int ReadAheadBytes = 64 * 1024;
// The records after one read that the slots take from the block.
constexpr int SlotsAheadBytes = 1024;
constexpr int MinimumSlots = 5;
}  // namespace

void RecordCache::Clear() {
  capacity_ = 0;
  count_ = 0;
  slots_.clear();
  data_.clear();
  blockFirst_ = 0;
  blockCount_ = 0;
  block_.clear();
}

// Leaves the file uncached when `cacheRecords` is 0 or less, as in WriteFileHeader's
// LockFile(file, 0), or when too few slots fit. Any images still held are dropped unwritten.
void RecordFiles::SetUpCache(RecordFile& file, std::int16_t cacheRecords) {
  file.cache.Clear();
  if (cacheRecords <= 0 || file.recordSize == 0) return;
  file.cache.nextVictim_ = 1;
  const int slotBytes = file.recordSize + 5;
  // With 256-byte records a slot takes 261 bytes, so 65000 / 261 allows at most 249 slots, however
  // many were asked for.
  const int capacity = std::min<int>(cacheRecords, CacheBytes / slotBytes);
  if (capacity < MinimumSlots) return;
  file.cache.slots_.assign(static_cast<std::size_t>(capacity),
                           RecordCache::Slot{});
  file.cache.data_.assign(static_cast<std::size_t>(capacity) * file.recordSize,
                          0);
  file.cache.capacity_ = static_cast<std::int16_t>(capacity);
}

// Writing one slot back can take later ones along in its run; those are clean by the time the loop
// gets to them and are not written twice.
void RecordFiles::WriteBackCache(RecordFile& file) {
  for (int slot = 1; slot <= file.cache.count_; ++slot) {
    if (file.cache.slots_[static_cast<std::size_t>(slot - 1)].dirty) {
      WriteBackSlot(file, slot);
    }
  }
}

// UnlockFile calls this before it lets go of the region lock, so the changes are in the file
// before another node can take the lock.
void RecordFiles::DropCache(RecordFile& file) {
  WriteBackCache(file);
  DiscardCache(file);
}

void RecordFiles::DiscardCache(RecordFile& file) { file.cache.Clear(); }

// Slots count from 1, so that 0 can mean "not cached". An uncached file has no slots and also
// gives 0, which sends the free prefix methods to the file.
int RecordFiles::FindSlot(const RecordFile& file, std::int32_t recno) const {
  for (int slot = 1; slot <= file.cache.count_; ++slot) {
    if (file.cache.slots_[static_cast<std::size_t>(slot - 1)].recno == recno) {
      return slot;
    }
  }
  return 0;
}

std::span<std::uint8_t> RecordFiles::SlotImage(RecordFile& file, int slot) {
  return {file.cache.data_.data() +
              static_cast<std::size_t>(slot - 1) * file.recordSize,
          file.recordSize};
}

void RecordFiles::CachedRead(RecordFile& file, std::int32_t recno,
                             std::span<std::uint8_t> buffer) {
  if (const int slot = FindSlot(file, recno)) {
    const auto image = SlotImage(file, slot);
    std::copy(image.begin(), image.end(), buffer.begin());
    return;
  }
  // The file's length is known under its lock: no look at it a block.
  const std::int32_t left = RecordCount(file) - recno + 1;
  RecordCache& cache = file.cache;
  const auto inBlock = [&] {
    return recno >= cache.blockFirst_ &&
           recno < cache.blockFirst_ + cache.blockCount_;
  };
  bool fresh = false;
  if (!inBlock() && left >= 1) {
    fresh = true;
    // One transfer, and one look for other nodes' locks, for the block.
    const std::int32_t count = std::min<std::int32_t>(
        std::max<std::int32_t>(1, ReadAheadBytes / file.recordSize), left);
    cache.blockCount_ = 0;
    cache.block_.resize(static_cast<std::size_t>(count) * file.recordSize);
    ReadBlock(file, cache.block_, RecordOffset(file, recno));
    cache.blockFirst_ = recno;
    cache.blockCount_ = count;
  }
  if (!inBlock()) {
    // Past the end: the read fails as the READ error.
    ReadBlock(file, buffer, RecordOffset(file, recno));
    AddToCache(file, recno, buffer, false);
    return;
  }
  const auto image = [&](std::int32_t r) {
    return std::span<const std::uint8_t>(
        cache.block_.data() +
            static_cast<std::size_t>(r - cache.blockFirst_) * file.recordSize,
        file.recordSize);
  };
  if (!fresh) {
    // The block holds it as the file does: the slots are for the records
    // read when it was read, and for changes.
    std::copy_n(image(recno).begin(), file.recordSize, buffer.begin());
    return;
  }
  // The slots take the record and a few after it, as far as the block
  // holds them.
  std::int32_t ahead = std::min<std::int32_t>(SlotsAheadBytes / file.recordSize,
                                              file.cache.capacity_);
  ahead = std::min<std::int32_t>(
      std::max<std::int32_t>(ahead, 1),
      cache.blockFirst_ + cache.blockCount_ - recno);
  std::copy_n(image(recno).begin(), file.recordSize, buffer.begin());
  // A record already in the cache is never replaced by read-ahead data, so
  // a dirty image survives; which ones those are is settled before anything
  // is added, since adding may push others out.
  std::vector<bool> cached(static_cast<std::size_t>(ahead), false);
  for (std::int32_t i = 1; i < ahead; ++i) {
    cached[static_cast<std::size_t>(i)] = FindSlot(file, recno + i) != 0;
  }
  AddToCache(file, recno, buffer, false);
  for (std::int32_t i = 1; i < ahead; ++i) {
    if (cached[static_cast<std::size_t>(i)]) continue;
    AddToCache(file, recno + i, image(recno + i), false);
  }
}

void RecordFiles::CopyIntoBlock(RecordFile& file,
                                std::span<const std::uint8_t> buffer,
                                std::int64_t offset) {
  RecordCache& cache = file.cache;
  if (cache.blockCount_ == 0) return;
  const std::int64_t start = RecordOffset(file, cache.blockFirst_);
  const std::int64_t end = start + static_cast<std::int64_t>(cache.block_.size());
  const std::int64_t from = std::max(start, offset);
  const std::int64_t to =
      std::min(end, offset + static_cast<std::int64_t>(buffer.size()));
  if (from >= to) return;
  std::copy(buffer.begin() + (from - offset), buffer.begin() + (to - offset),
            cache.block_.begin() + (from - start));
}

void RecordFiles::CachedWrite(RecordFile& file, std::int32_t recno,
                              std::span<const std::uint8_t> buffer) {
  if (const int slot = FindSlot(file, recno)) {
    std::copy(buffer.begin(), buffer.end(), SlotImage(file, slot).begin());
    file.cache.slots_[static_cast<std::size_t>(slot - 1)].dirty = true;
    return;
  }
  // The buffer is a whole record, so the old one need not be read first.
  AddToCache(file, recno, buffer, true);
}

// The caller has made sure that `recno` has no slot yet; a second one would be hidden behind the
// first that FindSlot meets.
void RecordFiles::AddToCache(RecordFile& file, std::int32_t recno,
                             std::span<const std::uint8_t> image, bool dirty) {
  int slot;
  if (file.cache.count_ < file.cache.capacity_) {
    slot = ++file.cache.count_;
  } else {
    // Round-robin over the slots, whatever their use.
    slot = file.cache.nextVictim_;
    if (file.cache.slots_[static_cast<std::size_t>(slot - 1)].dirty) {
      WriteBackSlot(file, slot);
    }
    if (++file.cache.nextVictim_ > file.cache.count_)
      file.cache.nextVictim_ = 1;
  }
  file.cache.slots_[static_cast<std::size_t>(slot - 1)] = {recno, dirty};
  std::copy(image.begin(), image.end(), SlotImage(file, slot).begin());
}

// Starts at a dirty slot and looks through up to half the slots, wrapping at the end, for the
// records that follow it in number. If slots 4 to 7 of 12 hold dirty records 20, 21, 30 and 22,
// then 20 to 22 go out in one write and 30 stays dirty.
void RecordFiles::WriteBackSlot(RecordFile& file, int slot) {
  const int half = file.cache.count_ / 2;
  // Below 6 slots no run is gathered: the slot is written alone, and 0 == 0 ends the loop after
  // the first visit.
  const int runLimit = half > 2 ? half : 0;
  std::vector<std::uint8_t> run;
  if (runLimit > 0)
    run.reserve(static_cast<std::size_t>(runLimit) * file.recordSize);
  std::int32_t expected =
      file.cache.slots_[static_cast<std::size_t>(slot - 1)].recno;
  std::int32_t runStart = 0;
  int runCount = 0;
  int visits = 0;
  int current = slot;
  for (;;) {
    RecordCache::Slot& s =
        file.cache.slots_[static_cast<std::size_t>(current - 1)];
    if (s.dirty && runLimit > 0 && s.recno == expected) {
      s.dirty = false;
      const auto image = SlotImage(file, current);
      run.insert(run.end(), image.begin(), image.end());
      if (runCount == 0) runStart = s.recno;
      ++runCount;
      expected = s.recno + 1;
    } else if (s.dirty && current == slot) {
      s.dirty = false;
      WriteBlock(file, SlotImage(file, current), RecordOffset(file, s.recno));
    }
    ++visits;
    if (visits >= half || runCount == runLimit) break;
    current = current == file.cache.count_ ? 1 : current + 1;
  }
  if (runCount > 0) WriteBlock(file, run, RecordOffset(file, runStart));
}

}  // namespace bbsdata
