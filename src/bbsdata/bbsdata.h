// The BBS's data files: fixed-size record files shared by every node of a
// multinode BBS, their header lock, free list and record cache, and the
// record tree that orders the subboard directory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/support.h"

namespace bbsdata {

// ---------------------------------------------------------------------------
// Record files.

// The 12 bytes at the start of every record file.
struct RecordFileHeader {
  static constexpr std::size_t EncodedSize = 12;
  std::uint16_t headerTag = 0;   // 0: 10 in files created here; not checked
  std::uint16_t recordSize = 0;  // 2: bytes per record
  std::int32_t dataStart = 0;    // 4: offset of record 1
  std::int32_t freeHead = 0;     // 8: first free record; 0 = none

  static RecordFileHeader Decode(std::span<const std::uint8_t> in);
  void EncodeTo(std::span<std::uint8_t> out) const;
  bool operator==(const RecordFileHeader&) const = default;
};

// A free record starts with 0xFF, a byte, and the number of the next free
// record.
inline constexpr std::uint8_t FreeMark = 0xFF;
inline constexpr std::size_t FreePrefixSize = 6;

// Free records added at a time.
inline constexpr std::int32_t DefaultGrowth = 32;

// One slot of the record cache: which record its image holds.
struct CacheSlot {
  std::int32_t recno = 0;
  bool dirty = false;
};

// One open record file. The owner keeps it for as long as the file is used
// and hands it to every operation.
struct RecordFile {
  std::string name;  // the assigned name, as error messages print it
  platform::File handle;
  bool isOpen = false;
  std::int16_t lockDepth = 0;  // nesting of LockFile; 0 = not locked here
  std::uint16_t recordSize = 0;
  std::int32_t dataStart = 0;  // before CreateRecordFile: reserved bytes
  RecordFileHeader header;     // as last read or written
  bool sizeRefreshed = false;  // during the current lock period

  // The record cache, only while the file is locked.
  std::int16_t cacheCapacity = 0;  // 0 = no cache
  std::int16_t cacheCount = 0;
  std::int16_t nextVictim = 1;
  std::vector<CacheSlot> cacheSlots;    // slot i at index i - 1
  std::vector<std::uint8_t> cacheData;  // image i at (i - 1) * recordSize
};

// Block transfers made, for tests and benchmarks.
struct TransferCounts {
  std::int64_t reads = 0;
  std::int64_t writes = 0;
  std::int64_t lockCalls = 0;
};

// The shared record file layer. One for the run; its start-up step must run
// before any record file is opened.
class RecordFiles {
 public:
  RecordFiles(platform::Env& env, support::Multitasking& tasks);

  // Start-up: clears LastIoError, records the DOS version, turns multinode
  // locking off and registers the exit report.
  void StartRecordFiles();

  // Marks a record file closed.
  void InitRecordFile(RecordFile& file);
  // Opens an existing record file for reading and writing with sharing
  // allowed. Returns false, with the code in LastIoError, when it can't be
  // opened. Ends the program with code 2 when its header can't be read or
  // makes no sense (a record size of 0, a data start outside the file).
  bool OpenRecordFile(RecordFile& file);
  // Creates (or truncates) a record file of `recordSize` records with
  // `dataStart` reserved bytes after the header and `initialRecords` free
  // records (DefaultGrowth when negative). False, with the code in
  // LastIoError, when it can't be created.
  bool CreateRecordFile(RecordFile& file, std::int32_t initialRecords);
  // Closes the file, releasing every level of its lock first.
  void CloseRecordFile(RecordFile& file);

  // The nestable whole-file lock on the header bytes. The outermost lock
  // sets up a record cache of `cacheRecords` records (none below 5). False,
  // after the LOCK error line, when the lock could not be had.
  bool LockFile(RecordFile& file, std::int16_t cacheRecords);
  // Undoes one LockFile; the outermost writes the cache back and unlocks.
  void UnlockFile(RecordFile& file);

  // Record transfers, through the cache while the file is locked. Both end
  // the program with code 2 when the record can't be read or written.
  void ReadRecord(RecordFile& file, std::int32_t recno,
                  std::span<std::uint8_t> buffer);
  void WriteRecord(RecordFile& file, std::int32_t recno,
                   std::span<const std::uint8_t> buffer);

  // The free list. AllocateRecord never leaves the list empty: taking its
  // last record adds DefaultGrowth more. The free mark of the record given
  // out stays; the caller writes the whole record.
  std::int32_t AllocateRecord(RecordFile& file);
  void ReleaseRecord(RecordFile& file, std::int32_t recno);
  void AddFreeRecords(RecordFile& file, std::int32_t n);

  // The header image from and to the file.
  void ReadFileHeader(RecordFile& file);
  void WriteFileHeader(RecordFile& file);

  // Byte transfers at an absolute offset. Another node's lock is waited for
  // (120 waits); a first short read is tried again once with the length
  // brought up to date. Any other failure writes the READ or WRITE error
  // line and ends the program with code 2.
  void ReadBlock(RecordFile& file, std::span<std::uint8_t> buffer,
                 std::int64_t offset);
  void WriteBlock(RecordFile& file, std::span<const std::uint8_t> buffer,
                  std::int64_t offset);

  std::int64_t RecordOffset(const RecordFile& file, std::int32_t recno) const;
  // Whole records in the file now.
  std::int32_t RecordCount(RecordFile& file);
  // Puts the file's data on disk.
  void FlushFile(RecordFile& file);
  // Makes the handle see the file's current length.
  void RefreshFileSize(RecordFile& file);

  // "READ Error 100 on file NAME"; READ and WRITE then end the program with
  // code 2, LOCK and UNLOCK return.
  void ReportFileError(std::string_view kind, int code, const RecordFile& file);
  // Ends the program for the lock service's fatal codes 1, 6 and 36.
  void ReportShareError(int code);
  // Locks or unlocks a byte range, trying 46 times with a wait between.
  int RegionLock(RecordFile& file, bool lock, std::int64_t offset,
                 std::int64_t length);
  // At every end of the program: a pending I/O error, with advice.
  void ExitIoReport();

  // The most recent open, create, seek, read or write result; 0 = success.
  std::int16_t LastIoError = 0;
  // On when the BBS has more than one node; off, no lock is ever taken.
  bool MultinodeLocking = false;
  // Major * 100 + minor.
  int DosVersion = 0;
  // The ticks waited between attempts at a lock or a locked block.
  std::int16_t retryTicks = 9;
  TransferCounts transfers;

  platform::Env& env() { return env_; }

 private:
  // The record cache.
  void SetUpCache(RecordFile& file, std::int16_t cacheRecords);
  void DropCache(RecordFile& file);
  int FindSlot(const RecordFile& file, std::int32_t recno) const;
  std::span<std::uint8_t> SlotImage(RecordFile& file, int slot);
  void CachedRead(RecordFile& file, std::int32_t recno,
                  std::span<std::uint8_t> buffer);
  void CachedWrite(RecordFile& file, std::int32_t recno,
                   std::span<const std::uint8_t> buffer);
  void AddToCache(RecordFile& file, std::int32_t recno,
                  std::span<const std::uint8_t> image, bool dirty);
  void WriteBackSlot(RecordFile& file, int slot);

  // The six-byte free prefix of a record, from or into its cached image
  // when the cache holds it.
  void ReadFreePrefix(RecordFile& file, std::int32_t recno,
                      std::span<std::uint8_t, FreePrefixSize> prefix);
  void WriteFreePrefix(RecordFile& file, std::int32_t recno,
                       std::span<const std::uint8_t, FreePrefixSize> prefix);
  // Ends the program through the READ error when a record number lies
  // outside the file.
  void CheckRecordNumber(RecordFile& file, std::int32_t recno);

  platform::Env& env_;
  support::Multitasking& tasks_;
};

// ---------------------------------------------------------------------------
// The record tree: an unbalanced binary search tree whose nodes are the
// records of one record file, with its header at offset 12.

struct TreeHeader {
  static constexpr std::size_t EncodedSize = 12;
  static constexpr std::int64_t Offset = 12;
  std::int32_t root = 0;       // 12: 0 = empty
  std::int32_t spare = 0;      // 16: kept as found
  std::int32_t nodeCount = 0;  // 20

  static TreeHeader Decode(std::span<const std::uint8_t> in);
  void EncodeTo(std::span<std::uint8_t> out) const;
};

// Node links inside each record.
inline constexpr std::size_t TreeLeftOffset = 1;
inline constexpr std::size_t TreeRightOffset = 5;

// The key before the record: 0; equal: 1; after: 2.
enum : std::uint8_t { KeyBefore = 0, KeyEqual = 1, KeyAfter = 2 };
using TreeCompare = std::function<std::uint8_t(
    std::span<const std::uint8_t> key, std::span<const std::uint8_t> record)>;

class RecordTree {
 public:
  RecordTree(RecordFiles& files, RecordFile& file)
      : files_(files), file_(file) {}

  void ReadTreeHeader(TreeHeader& header);
  void WriteTreeHeader(const TreeHeader& header);

  // Looks for `key` without a lock. Found (result 1): the record is copied
  // over key, node is its number and parent its parent's (0 for the root).
  // Otherwise node is the last node visited (0 for an empty tree), parent
  // equals node, and result tells on which side of it the key belongs. A
  // tree whose links run in a circle ends the program through the READ
  // error.
  void TreeSearch(std::span<std::uint8_t> key, const TreeCompare& compare,
                  std::int32_t& node, std::int32_t& parent,
                  std::uint8_t& result);
  // Inserts `record` under the lock, into record `recno` or, when that is
  // 0, into a newly allocated one. Returns the record number used, or 0
  // when the key exists (the existing record is then copied over `record`)
  // or the lock could not be had.
  std::int32_t TreeInsert(std::span<std::uint8_t> record,
                          const TreeCompare& compare, std::int32_t recno);
  // Removes the node whose key equals `key`, under the lock; nothing when
  // there is none. The record itself is not released.
  void TreeDelete(std::span<std::uint8_t> key, const TreeCompare& compare);

  std::int32_t TreeRoot();
  std::int32_t TreeCount();

  // The record cache of an insert or delete; 0 runs them without one.
  std::int16_t cacheRecords = 15;

 private:
  RecordFiles& files_;
  RecordFile& file_;
};

}  // namespace bbsdata
