// The BBS's data files: fixed-size record files shared by every node of a
// multinode BBS, their header lock, free list and record cache, and the
// record tree that orders the subboard directory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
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

// Told of every change the record file layer makes to a record file or a
// message base file, before it is made, while it is set on RecordFiles: a
// journal keeps what it is told, so that a run cut short (killed, the power
// gone) can be taken back by the next. An observer that can't keep what it
// is told ends the program; the change it was told of is then not made, and
// nothing more of that lock period reaches the file.
struct WriteImage;

class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  // Before `after` is written at `offset`: `before` is what the file holds
  // there now, read from the file (shorter, or empty, where the write goes
  // past its end), and `lengthBefore` the file's length now.
  virtual void BeforeWrite(const RecordFile& file, std::int64_t offset,
                           std::span<const std::uint8_t> before,
                           std::span<const std::uint8_t> after,
                           std::int64_t lengthBefore) = 0;
  // Before the writes of `images`, in their order, none of them made yet:
  // each as BeforeWrite would be told of it just before its write. An
  // observer that keeps them on disk may keep them in one go.
  virtual void BeforeWrites(const RecordFile& file,
                            std::span<const WriteImage> images);
  // Before a record file (a message base file among them) is made, under
  // the name it is made with. Told only when no file has that name.
  virtual void BeforeCreate(std::string_view name) = 0;
  // Before the record files of `names` are made and given the writes of
  // `images` (each naming its file), in their order, none of it done yet:
  // each as BeforeCreate and BeforeWrite would be told of it. An observer
  // that keeps them on disk may keep them in one go.
  virtual void BeforeMaking(std::span<const std::string> names,
                            std::span<const WriteImage> images);
  // Before a message base file is erased.
  virtual void BeforeErase(std::string_view name) = 0;
};

// One block write as an observer was told it.
struct WriteImage {
  std::string file;  // the record file's name, as RecordFile::name holds it
  std::int64_t offset = 0;
  std::vector<std::uint8_t> before;  // as long as `after`, or shorter
  std::vector<std::uint8_t> after;
  std::int64_t lengthBefore = 0;
  bool operator==(const WriteImage&) const = default;
};

// What one change did to the BBS's files, each list in the order it was
// told, the newest last.
struct ChangeImages {
  std::vector<WriteImage> writes;
  std::vector<std::string> created;
  std::vector<std::string> erased;
  bool operator==(const ChangeImages&) const = default;
};

// An observer that keeps a change's images in memory. After each image is
// kept, `kept` (when set) is called with all of them, so that a journal can
// put them on disk before the change is made; it ends the program when it
// can't.
class ImageKeeper : public ChangeObserver {
 public:
  void BeforeWrite(const RecordFile& file, std::int64_t offset,
                   std::span<const std::uint8_t> before,
                   std::span<const std::uint8_t> after,
                   std::int64_t lengthBefore) override;
  void BeforeCreate(std::string_view name) override;
  void BeforeErase(std::string_view name) override;

  ChangeImages images;
  std::function<void(const ChangeImages&)> kept;
};

// What taking a change back came to.
enum class RestoreOutcome {
  Restored,      // the files are as they were before the change
  ChangedSince,  // `file` was changed by someone else since: nothing undone
  Locked,        // `file`'s lock could not be had (after the LOCK error
                 // line): nothing undone
  Unusable,      // the images contradict themselves: nothing undone
};
struct RestoreResult {
  RestoreOutcome outcome = RestoreOutcome::Restored;
  std::string file;  // the file the outcome is about; "" when Restored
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
  [[nodiscard]] bool OpenRecordFile(RecordFile& file);
  // Creates a new record file of `recordSize` records with `dataStart`
  // reserved bytes after the header and `initialRecords` free records
  // (DefaultGrowth when negative). False, with the code in LastIoError, when
  // it can't be created; a file already under the name (80) is never
  // overwritten.
  [[nodiscard]] bool CreateRecordFile(RecordFile& file,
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
  bool ReadRecordBlock(RecordFile& file, std::int32_t first, std::int32_t count,
                       std::span<std::uint8_t> into);

  // The free list. AllocateRecord never leaves the list empty: taking its
  // last record adds DefaultGrowth more. The free mark of the record given
  // out stays; the caller writes the whole record. Records too small for
  // the free prefix, a free list that starts outside the file or at a
  // record without the free mark, and a release of the record the list
  // starts with end the program through the READ error.
  std::int32_t AllocateRecord(RecordFile& file);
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
  // Makes the handle see the file's current length.
  void RefreshFileSize(RecordFile& file);

  // "READ Error 100 on file NAME"; READ and WRITE then end the program with
  // code 2, LOCK and UNLOCK return.
  void ReportFileError(std::string_view kind, int code, const RecordFile& file);
  // A file whose structure makes no sense (a record size of 0, a link
  // outside the file, a path in a circle): the READ error with code 100,
  // which ends the program with code 2.
  [[noreturn]] void ReportCorrupt(const RecordFile& file);
  // Ends the program for the lock service's fatal codes 1, 6 and 36.
  void ReportShareError(int code);
  // Locks or unlocks a byte range, trying 46 times with a wait between.
  int RegionLock(RecordFile& file, bool lock, std::int64_t offset,
                 std::int64_t length);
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
  void TellMakingAhead(std::span<RecordFile* const> files,
                       std::int32_t initialRecords);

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
  std::int16_t LastIoError = 0;
  // On when the BBS has more than one node, which needs DOS 3.3. The
  // header lock is taken either way: two runs of this system on a one-node
  // BBS change its files as two nodes would.
  bool MultinodeLocking = false;
  // Told of every change while set (see ChangeObserver); not owned.
  ChangeObserver* observer = nullptr;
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
  // Forgets the cached images, the changed ones unwritten.
  void DiscardCache(RecordFile& file);
  // Tells the observer of a block write, with what the file holds there.
  void TellObserver(RecordFile& file, std::span<const std::uint8_t> buffer,
                    std::int64_t offset);
  // Tells the observer at once of the writes to a file just made (empty,
  // and nobody else's yet): its header, its reserved area, its first free
  // records and its header again, as CreateRecordFile then writes them.
  void TellFirstWrites(RecordFile& file, std::int32_t freeRecords);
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
  // equals node, and result tells on which side of it the key belongs. The
  // key is a buffer of the file's record size. A tree whose links run in a
  // circle (a record met twice on the path), whose records can't hold both
  // links or whose header would lie over record 1, and a key of another
  // size, end the program through the READ error.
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
  // there is none. The record itself is not released. Links that would
  // close a circle once changed (a child or the predecessor's path leading
  // back to a record already met) end the program through the READ error
  // before anything is written.
  void TreeDelete(std::span<std::uint8_t> key, const TreeCompare& compare);

  std::int32_t TreeRoot();
  std::int32_t TreeCount();

  // The record cache of an insert or delete; 0 runs them without one.
  static constexpr std::int16_t DefaultCacheRecords = 15;
  std::int16_t cacheRecords = DefaultCacheRecords;

 private:
  // Ends the program through the READ error unless the file can hold a
  // tree: records with room for both links, a data start after the tree
  // header.
  void CheckShape();
  // Before an insert into the free list's head that leaves the list
  // non-empty: tells the observer at once of the insert's writes (the
  // file header, the new record, its parent's link or none, the tree
  // header), in the order the insert makes them.
  void TellInsertAhead(std::span<const std::uint8_t> record, std::int32_t node,
                       std::uint8_t result);
  // TreeSearch, leaving the records of the path in `path`.
  void Search(std::span<std::uint8_t> key, const TreeCompare& compare,
              std::int32_t& node, std::int32_t& parent, std::uint8_t& result,
              std::unordered_set<std::int32_t>& path);

  RecordFiles& files_;
  RecordFile& file_;
};

// ---------------------------------------------------------------------------
// The BBS system configuration: CONFIG.SL2, NODES.SL2 and the user files.

inline constexpr std::size_t BbsConfigSize = 6858;
inline constexpr std::size_t NodeRecordSize = 128;
inline constexpr std::size_t BbsDirectoryLimit = 60;

// The one record of CONFIG.SL2, kept as read; the fields this system uses.
struct BbsConfig {
  std::array<std::uint8_t, BbsConfigSize> bytes{};

  std::string bbsName() const;         // 0, the first field
  std::int16_t nodeNumber() const;     // 57
  std::int16_t totalNodes() const;     // 59
  std::int16_t configVersion() const;  // 61
  std::string dataPath() const;        // 155
  std::uint8_t waitMethod() const;     // 816
};

// Appends "\" unless the text is empty or ends in ":" or "\". A trailing
// "/" counts as a separator too.
std::string EnsureBackslash(std::string text);

class BbsSystem {
 public:
  BbsSystem(RecordFiles& files, support::Multitasking& tasks)
      : files_(files), tasks_(tasks) {}

  // Start-up of the configuration (before the record files start) and of
  // the user files (after them; registers their exit step).
  void StartBbsConfig();
  void StartUserFiles();

  // Finds the BBS (CONFIG.SL2 in the current directory, else in SLBBS),
  // reads CONFIG.SL2 and prepares NODES.SL2. True when both are open. Ends
  // the program with code 1 on a CONFIG.SL2 of the wrong size or version.
  bool LoadBbsConfig();
  void CloseBbsConfig();
  void ReadNodeRecord(std::span<std::uint8_t> buffer, std::int32_t k);
  void WriteNodeRecord(std::span<const std::uint8_t> buffer, std::int32_t k);
  // Opens USER.SL2 and, when there is one, ALIAS.SL2; the result is
  // USER.SL2's.
  bool OpenUserFiles();
  void CloseUserFiles();

  // The BBS directory as found ("" = the current directory).
  std::string BbsDirectory;
  BbsConfig config;
  RecordFile userFile;
  RecordFile aliasFile;
  std::array<std::uint8_t, 256> aliasBuffer{};
  std::array<std::uint8_t, NodeRecordSize> nodeBuffer{};

 private:
  [[noreturn]] void VersionMismatch();

  RecordFiles& files_;
  support::Multitasking& tasks_;
  RecordFile configFile_;
  RecordFile nodesFile_;
  bool configOpen_ = false;
  bool nodesOpen_ = false;
};

// ---------------------------------------------------------------------------
// The subboard directory: SUBBOARD.SL2 and FILEDIR.SL2 with their name
// indexes SUBBOARD.SQX and FILEDIR.SQX.

enum DirectoryKind : int { MessageSubboards = 1, FileAreas = 2 };

// The 128-byte configuration record of one subboard.
struct SubboardRecord {
  static constexpr std::size_t Size = 128;
  std::array<std::uint8_t, Size> bytes{};

  std::uint16_t indexedValue() const;  // 0
  std::uint32_t indexedFlags() const;  // 2
  std::string description() const;     // 6, 40 characters
  void SetDescription(std::string_view text);
  void SetAddress(std::int16_t zone, std::int16_t net, std::int16_t node);
  std::uint8_t& addressFlag() { return bytes[80]; }
  std::uint8_t& postingNameMode() { return bytes[113]; }
  // The values a conference made here starts with: everything but the
  // description, the address and the posting-name mode.
  static SubboardRecord ForNewConference();
};

// A record of SUBBOARD.SL2: a tree node keyed by its name.
struct DirectoryEntry {
  static constexpr std::size_t Size = 160;
  std::array<std::uint8_t, Size> bytes{};

  std::string name() const;  // 17, 8 characters
  void SetName(std::string_view name);
  std::string path() const;  // 26, 40 characters
  void SetPath(std::string_view path);
  std::string description() const;  // 67, 40 characters
};

// One entry of the name index and of the .SQX file.
struct IndexEntry {
  static constexpr std::size_t Size = 16;
  std::uint16_t recno = 0;
  std::string name;  // 8 characters
  std::uint8_t value = 0;
  std::uint32_t flags = 0;

  static IndexEntry Decode(std::span<const std::uint8_t> in);
  void EncodeTo(std::span<std::uint8_t> out) const;
};

// The order of the directory tree: the names' bytes, unsigned.
std::uint8_t SubboardNameCompare(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> entry);

// The most records SUBBOARD.SL2 or FILEDIR.SL2 may hold: the index names
// its records with numbers the BBS takes as signed 16-bit values.
inline constexpr std::int32_t DirectoryRecordLimit = 32767;

struct SubboardDirectory {
  RecordFile file;
  support::ListHandle list = 0;
  std::uint16_t count = 0;
  std::uint32_t indexStamp = 0;
  bool indexChanged = false;
  // The index in memory was loaded or rebuilt whole; only such an index
  // may be kept current when the directory closes.
  bool indexLoaded = false;
};

class SubboardDirectories {
 public:
  SubboardDirectories(RecordFiles& files, support::RecordListStore& store,
                      BbsSystem& bbs)
      : files_(files), store_(store), bbs_(bbs) {}

  // Opens the kind's .SL2 file and loads its index: from the .SQX file when
  // it is current and sound (its length fits the node count, its record
  // numbers lie in the file, its names ascend), else by walking the tree
  // after "Please wait", then saving it. False when the .SL2 file can't be
  // opened. Ends the program through the READ error, before anything is
  // changed, when the file's records are not 160-byte directory entries,
  // when it holds more than DirectoryRecordLimit records (after a line
  // saying so) or when the walk meets a damaged tree.
  bool LoadSubboardDirectory(int kind);
  // Closes the .SL2 file and writes the index file when it changed.
  void CloseSubboardDirectory(int kind);
  // Writes the index file now when the index changed since it was loaded
  // or last written, walked from the tree under the lock so that it lists
  // exactly the tree, whoever changed it. A change calls it when it is done,
  // so that no later end of this run writes an index older than another
  // run's change. True when the index file is current; false, with it as it
  // was, when the lock could not be had (after the LOCK error line) or the
  // file could not be written. Ends the program through the READ error when
  // the walk meets a damaged tree.
  bool SaveIndexNow(int kind);
  // Walks the tree into the index and writes the index file, whether the
  // index changed or not: for after a change was taken back. The walk is
  // made under the lock, or, when that can't be had (after the LOCK error
  // line), without it. Nothing when the .SL2 file is not open.
  void RebuildIndex(int kind);
  // The entry of a name: exact (without regard to case), else the first
  // whose name begins with it, else the first that contains it. The entry
  // stays valid until the next FindSubboard or SubboardAt.
  const DirectoryEntry* FindSubboard(std::string_view name, int kind);
  const DirectoryEntry* SubboardAt(std::int32_t position, int kind);
  std::int32_t SubboardCount(int kind) const;
  RecordFile& DirectoryFile(int kind);
  std::int32_t IndexFind(std::string_view name, int kind);
  void IndexInsert(std::string_view name, int kind, std::uint16_t recno);
  void IndexRemove(std::string_view name, int kind);
  void IndexRefresh(std::string_view name, const SubboardRecord& record);
  // The index entry at a position (from 1).
  IndexEntry IndexAt(std::int32_t position, int kind);
  // The positions of the index entries named `name` in any case, in the
  // index's order, from one read of the whole index: twins in another case
  // need not stand together in it.
  std::vector<std::int32_t> PositionsNamedNoCase(std::string_view name,
                                                 int kind);
  // Each entry SubboardAt gives, in the index's order, from one read of the
  // index and the directory's records read in blocks.
  void ForEachSubboard(int kind,
                       const std::function<void(const DirectoryEntry&)>& visit);

 private:
  SubboardDirectory& Of(int kind);
  std::string IndexFileName(int kind) const;
  void Start();
  void BuildIndex(SubboardDirectory& dir, std::int32_t root);
  // Ends the program through the READ error, the file closed first, when
  // the directory file is not one this system can read.
  void CheckDirectoryFile(SubboardDirectory& dir);
  // Whether the loaded index keeps its own rules: record numbers in the
  // file, names in strictly ascending order.
  bool IndexSound(SubboardDirectory& dir);
  void SaveIndexFile(int kind);
  // False when the index file can't be opened.
  bool LoadIndexFile(int kind);
  void WriteIndexAt(SubboardDirectory& dir, std::int32_t position,
                    const IndexEntry& entry);
  void Forget() {
    sharedKind_ = 0;
    sharedPosition_ = 0;
  }
  const DirectoryEntry* Fill(int kind, std::int32_t position);

  RecordFiles& files_;
  support::RecordListStore& store_;
  BbsSystem& bbs_;
  bool started_ = false;
  SubboardDirectory directories_[2];
  DirectoryEntry shared_;
  int sharedKind_ = 0;
  std::int32_t sharedPosition_ = 0;
};

// ---------------------------------------------------------------------------
// Message bases: a subboard's .HDR, .MSG and .MBR files.

class MessageBase {
 public:
  MessageBase(RecordFiles& files, SubboardDirectories& directories)
      : files_(files), directories_(directories) {}

  // Start-up: the three files closed; registers the exit step.
  void StartMessageBase();
  // Creates a subboard: its three files under `path` and its entry in the
  // directory and the index. False when the name has an entry already,
  // when a file can't be created, when the directory is not open or its
  // lock can't be had, or (after a line saying so) when the directory could
  // grow past DirectoryRecordLimit. An existing .HDR file without an entry
  // is kept and its record loaded, and no entry is added. A damaged tree or
  // free list ends the program through the READ error before any file is
  // made.
  bool CreateSubboard(std::string_view name, const SubboardRecord& record,
                      std::string_view path);
  // Removes a subboard's entry and, with `eraseFiles`, its three files.
  // With `onlyIn`, the files are erased only when the entry's directory is
  // that folder; `keptElsewhere` then tells whether they were left in
  // another one. False when there is no such entry or the directory is not
  // open or its lock can't be had. A damaged tree or free list ends the
  // program through the READ error before the tree is changed.
  bool DeleteSubboard(std::string_view name, bool eraseFiles,
                      std::string_view onlyIn = {},
                      bool* keptElsewhere = nullptr);
  bool OpenMessageBase(std::string_view name);
  void CloseMessageBase();
  // The subboard's record from and to the .HDR file's reserved area. Both
  // end the program through the READ error when the file's data start
  // leaves no room for the record before its records.
  void ReadBaseHeader();
  void WriteBaseHeader();
  // Erases a message base file, telling the observer first.
  void EraseFile(std::string_view name);

  RecordFile hdr;
  RecordFile msg;
  RecordFile mbr;
  std::string name;
  SubboardRecord record;

 private:
  void CheckBaseHeader();

  RecordFiles& files_;
  SubboardDirectories& directories_;
};

}  // namespace bbsdata
