// Fixed-size record files shared by every node of a multinode BBS, with
// their header lock, free list and record cache.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/change_images.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "support/support.h"

namespace bbsdata {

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

// The record cache of a file, only while the file is locked. Its images
// and slots are the record file layer's alone: every read and write of
// them goes through RecordFiles.
class RecordCache {
 public:
  // Forgets every image, the changed ones unwritten; no cache until the
  // next outermost lock sets one up.
  void Clear();

 private:
  friend class RecordFiles;
  // The cache's tests look into its slots.
  friend struct RecordCacheProbe;

  // One slot: which record its image holds.
  struct Slot {
    std::int32_t recno = 0;
    bool dirty = false;
  };

  std::int16_t capacity_ = 0;  // 0 = no cache
  std::int16_t count_ = 0;
  std::int16_t nextVictim_ = 1;
  std::vector<Slot> slots_;         // slot i at index i - 1
  std::vector<std::uint8_t> data_;  // image i at (i - 1) * recordSize
  // The block of records last read ahead, from blockFirst_ on, as the file
  // holds them: a read the slots miss is served from it, and every write
  // of the file is copied into it. Nothing of it is ever written back.
  std::int32_t blockFirst_ = 0;
  std::int32_t blockCount_ = 0;
  std::vector<std::uint8_t> block_;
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
  // The most records the file may grow to; 0: no limit. The free list
  // grows by at most what is left below it, and may end empty at it.
  std::int32_t recordLimit = 0;
  // Whole records in the file, known while it is locked: under the header
  // lock only this run changes its length. -1: not known.
  std::int32_t knownRecords = -1;
  // Counted on at each outermost lock, and at each write this run makes to
  // the file: a look at the tree made under the lock still stands while
  // both are as they were.
  std::uint32_t lockPeriods = 0;
  std::uint32_t writes = 0;

  RecordCache cache;
};

// Block transfers made, for tests and benchmarks.
struct TransferCounts {
  std::int64_t reads = 0;
  std::int64_t writes = 0;
  std::int64_t lockCalls = 0;
};

// Told of a wait for another node's lock on a record file (its header lock,
// or a range it has locked that a read or write needs) once the wait has
// lasted LockWaitToldAfter, so that a run that waits does not seem to hang.
class LockWaits {
 public:
  virtual ~LockWaits() = default;
  // Once a wait, when it has lasted LockWaitToldAfter; `file` is the file's
  // own name without its folders ("SUBBOARD.SL2").
  virtual void Waiting(const std::string& file) = 0;
  // The wait told of is over: what was waited for was had, or given up.
  virtual void WaitOver() = 0;
};
inline constexpr std::int64_t LockWaitToldAfter = 1000;  // milliseconds

// The shared record file layer. One for the run, made before any record
// file is opened and kept until the program's exit steps have run.
class RecordFiles {
 public:
  // No I/O error yet, the host's DOS version, multinode locking off; the
  // exit report is registered.
  RecordFiles(platform::Env& env, support::Multitasking& tasks);

  // Opens an existing record file for reading and writing with sharing
  // allowed. The code and the file when it can't be opened (LastIoError
  // keeps the code too). Ends the program with code 2 when its header can't
  // be read or makes no sense (a record size of 0, a data start outside the
  // file).
  [[nodiscard]] platform::Status OpenRecordFile(RecordFile& file);
  // Creates a new record file of `recordSize` records with `dataStart`
  // reserved bytes after the header and `initialRecords` free records
  // (DefaultGrowth when negative). The code and the file, kept in
  // LastIoError too, when it can't be created; a file already under the
  // name (80) is never overwritten.
  [[nodiscard]] platform::Status CreateRecordFile(RecordFile& file,
                                                  std::int32_t initialRecords);
  // Closes the file, releasing every level of its lock first.
  void CloseRecordFile(RecordFile& file);

  // The nestable whole-file lock on the header bytes, taken whatever the
  // number of nodes. The outermost lock sets up a record cache of
  // `cacheRecords` records (none below 5). False, after the LOCK error
  // line, when the lock could not be had.
  [[nodiscard]] bool LockFile(RecordFile& file, std::int16_t cacheRecords);
  // Undoes one LockFile; the outermost writes the cache back and unlocks.
  void UnlockFile(RecordFile& file);
  // Writes every changed record of the cache to the file now; the cache
  // keeps them. A change whose next write must not reach the file before
  // the ones made so far calls it in between.
  void WriteBackCache(RecordFile& file);

  // Record transfers, through the cache while the file is locked. The
  // buffer holds exactly one record of the file's record size. Both end the
  // program with code 2 when the record can't be read or written, and
  // through the READ error when the buffer's size is not the file's record
  // size or the record number lies outside the file.
  void ReadRecord(RecordFile& file, std::int32_t recno,
                  std::span<std::uint8_t> buffer);
  void WriteRecord(RecordFile& file, std::int32_t recno,
                   std::span<const std::uint8_t> buffer);
  // `count` whole records from `first` in one block transfer, for a caller
  // that reads many records of a file: one transfer (and one look for other
  // nodes' locks) instead of one per record. False, with nothing reported
  // and nothing waited for, when the file is locked with a cache or the
  // block can't be read at once (another node's lock over it, the file cut
  // meanwhile): the caller then reads those records one by one by the usual
  // rules.
  [[nodiscard]] bool ReadRecordBlock(RecordFile& file, std::int32_t first,
                                     std::int32_t count,
                                     std::span<std::uint8_t> into);

  // The free list. AllocateRecord never leaves the list empty below the
  // file's record limit: taking its last record adds DefaultGrowth more, or
  // as many as the limit leaves room for. The free mark of the record given
  // out stays; the caller writes the whole record. Records too small for
  // the free prefix, a free list that starts outside the file or at a
  // record without the free mark, and a release of the record the list
  // starts with end the program through the READ error.
  std::int32_t AllocateRecord(RecordFile& file);
  // Whether an allocation can give out a record: one is free, or the file
  // is below its record limit.
  bool HasRoom(RecordFile& file);
  void ReleaseRecord(RecordFile& file, std::int32_t recno);
  void AddFreeRecords(RecordFile& file, std::int32_t n);
  // Reads the header and ends the program through the READ error unless
  // the free list starts well: with no record, or with a record of the file
  // that carries the free mark and links to no record or to one of the
  // file. An operation that changes the file before it allocates or
  // releases calls it first, so that a damaged list stops it before its
  // first change.
  void CheckFreeList(RecordFile& file);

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
  // Whole records in the file now. Ends the program through the READ error
  // when the file's length can't be had.
  std::int32_t RecordCount(RecordFile& file);
  // Puts the file's data on disk.
  void FlushFile(RecordFile& file);
  // Puts on disk the data of every file written since its last flush, each
  // once, before a step's done mark goes into the journal: the journal's
  // page may reach the disk before any of them, and a mark there without
  // the writes it covers has the next run skip a step whose change was
  // lost. A file closed in between was flushed as it closed. A flush that
  // fails here, or failed as its file closed, ends the program as a failed
  // write of that file does.
  void FlushWritten();

  // A read or write of the file that failed after its retries ("READ Error
  // 100 on file NAME"): ends the program with code 2.
  [[noreturn]] void FailTransfer(platform::FileOperation operation, int code,
                                 const RecordFile& file);
  // A file whose structure makes no sense (a record size of 0, a link
  // outside the file, a path in a circle): the READ error with code 100,
  // which ends the program with code 2.
  [[noreturn]] void ReportCorrupt(const RecordFile& file);
  // At every end of the program: a pending I/O error, with advice.
  void ExitIoReport();

  // Before writes of whole blocks to a file under its lock, with no change
  // waiting in its cache, none past its end and none over another: the
  // observer hears of them at once, in their order, each with what the
  // file holds there now, and keeps them in one go before the first. Each
  // write then made exactly as told, in its order, is not told again; any
  // other write ends what was told ahead, as EndTellingAhead does. Nothing
  // is told ahead of writes that do not fit.
  void TellAhead(
      RecordFile& file,
      const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>&
          writes);
  void EndTellingAhead() {
    toldAhead_.clear();
    createsToldAhead_.clear();
  }
  // Before CreateRecordFile makes `files` (set up, closed), in that order,
  // each with `initialRecords`, when no file has any of their names: the
  // observer hears at once of them all and of every write their making
  // makes. Each then made in its order, and each write made as told, is
  // not told again; making any other file, or any other write, ends what
  // was told ahead, as EndTellingAhead does.
  // With `firstReserved`, the write that follows the making, of those bytes
  // at the start of the first file's reserved area, is told with them.
  void TellMakingAhead(std::span<RecordFile* const> files,
                       std::int32_t initialRecords,
                       std::span<const std::uint8_t> firstReserved = {});

  // Takes a change back from the images an observer kept of it: every
  // file written gets its `before` bytes back, newest first, and is cut to
  // the length it had before the change's first write to it; the files the
  // change made are erased. Files the change erased are not brought back.
  // Nothing is changed unless every file written, under its header lock,
  // still holds what the change left there at some point of it (or of an
  // earlier taking back, cut short) in every byte the change wrote, and is
  // no longer than the change made it; every file the change made and
  // wrote must hold what it left there in the same way. A file the change
  // was about to make but did not write is erased only while it is empty,
  // as someone else may have made it in between. Taking back what is taken
  // back already changes nothing more. The observer is not told of its own
  // writes. Ends the program as ReadBlock and WriteBlock do.
  [[nodiscard]] RestoreResult RestoreImages(const ChangeImages& images);

  // The most recent open, create, seek, read or write result; 0 = success.
  // The exit report tells it when it is not 0.
  std::int16_t LastIoError() const { return lastIoError_; }
  // On when the BBS has more than one node, which needs DOS 3.3. The
  // header lock is taken either way: two runs of this system on a one-node
  // BBS change its files as two nodes would.
  bool MultinodeLocking = false;
  // Told of every change while set (see ChangeObserver); not owned.
  ChangeObserver* observer = nullptr;
  // Told of long waits for other nodes' locks while set; not owned.
  LockWaits* lockWaits = nullptr;
  // Major * 100 + minor.
  int DosVersion = platform::HostDosVersion;
  // The ticks waited between attempts at a lock or a locked block.
  std::int16_t retryTicks = 9;
  TransferCounts transfers;

  platform::Env& env() { return env_; }

 private:
  // Makes the handle see the file's current length.
  void RefreshFileSize(RecordFile& file);
  // Ends the program for the lock service's fatal codes 1, 6 and 36, met
  // on locking or unlocking the file.
  void ReportShareError(int code, const RecordFile& file,
                        platform::FileOperation operation);
  // A wait for another node: when it began (-1 before its first pause) and
  // whether lockWaits was told of it.
  struct NodeWait {
    std::int64_t since = -1;
    bool told = false;
  };
  // The pause between two attempts at a lock or a locked block; lockWaits
  // hears of the wait once it has lasted LockWaitToldAfter.
  void WaitForNode(const RecordFile& file, NodeWait& wait);
  // After the last attempt, had or given up: lockWaits hears that a wait
  // it was told of is over.
  void EndWait(const NodeWait& wait);
  // Locks or unlocks a byte range, trying 46 times with a wait between.
  int RegionLock(RecordFile& file, bool lock, std::int64_t offset,
                 std::int64_t length);
  // The record cache.
  void SetUpCache(RecordFile& file, std::int16_t cacheRecords);
  void DropCache(RecordFile& file);
  // Forgets the cached images, the changed ones unwritten.
  void DiscardCache(RecordFile& file);
  // Tells the observer of a block write, with what the file holds there.
  void TellObserver(RecordFile& file, std::span<const std::uint8_t> buffer,
                    std::int64_t offset);
  // Tells the observer at once of the writes to a file just made (empty,
  // and nobody else's yet): its header, its reserved area, its first free
  // records and its header again, as CreateRecordFile then writes them.
  void TellFirstWrites(RecordFile& file, std::int32_t freeRecords);
  // The open files written since their last flush, by handle: a record
  // file's owner may let it go without closing it here once the program
  // ends, so nothing of it is kept but what its flush needs.
  struct Unflushed {
    int handle = -1;
    std::string name;
  };
  std::vector<Unflushed> unflushed_;
  // A flush that failed as its file closed, for FlushWritten to report.
  int closeFlushCode_ = 0;
  std::string closeFlushName_;
  void MarkWritten(const RecordFile& file);
  // The file's entry in unflushed_, if any, taken out; whether it had one.
  bool TakeUnflushed(const RecordFile& file);
  // The writes the observer was told of ahead, in their order: each is
  // made without telling it again when it comes exactly as told.
  std::vector<WriteImage> toldAhead_;
  // The files the observer was told of ahead as made, in their order.
  std::vector<std::string> createsToldAhead_;
  int FindSlot(const RecordFile& file, std::int32_t recno) const;
  std::span<std::uint8_t> SlotImage(RecordFile& file, int slot);
  void CachedRead(RecordFile& file, std::int32_t recno,
                  std::span<std::uint8_t> buffer);
  void CachedWrite(RecordFile& file, std::int32_t recno,
                   std::span<const std::uint8_t> buffer);
  void AddToCache(RecordFile& file, std::int32_t recno,
                  std::span<const std::uint8_t> image, bool dirty);
  void WriteBackSlot(RecordFile& file, int slot);
  // Copies a write of the file into its cache's read-ahead block where
  // they overlap.
  void CopyIntoBlock(RecordFile& file, std::span<const std::uint8_t> buffer,
                     std::int64_t offset);

  // The free records the list grows by: DefaultGrowth, or what the file's
  // record limit leaves room for.
  std::int32_t GrowthFor(RecordFile& file);
  // The six-byte free prefix of a record, from or into its cached image
  // when the cache holds it.
  void ReadFreePrefix(RecordFile& file, std::int32_t recno,
                      std::span<std::uint8_t, FreePrefixSize> prefix);
  void WriteFreePrefix(RecordFile& file, std::int32_t recno,
                       std::span<const std::uint8_t, FreePrefixSize> prefix);
  // Ends the program through the READ error when a record number lies
  // outside the file.
  void CheckRecordNumber(RecordFile& file, std::int32_t recno);
  // The free list's first record (0 for none), checked as CheckFreeList
  // says, with its free prefix.
  std::int32_t CheckedFreeHead(RecordFile& file,
                               std::span<std::uint8_t, FreePrefixSize> prefix);

  platform::Env& env_;
  support::Multitasking& tasks_;
  std::int16_t lastIoError_ = 0;
};

}  // namespace bbsdata
