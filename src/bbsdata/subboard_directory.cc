// The subboard directory: the name index of SUBBOARD.SL2 and FILEDIR.SL2
// in the record list store, loaded from the .SQX file or rebuilt from the
// tree, searched by name and by position, kept in step with the tree and
// written back when it changed.
#include "bbsdata/subboard_directory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/text_file.h"

namespace bbsdata {

using platform::GetPString;
using platform::GetU16;
using platform::GetU32;
using platform::PutPString;
using platform::PutU16;
using platform::PutU32;

namespace {
constexpr std::size_t NameCapacity = 8;
constexpr std::size_t PathCapacity = 40;
constexpr std::size_t DescriptionCapacity = 40;
// Index entries moved to and from the index file at a time.
constexpr std::size_t IndexBatch = 65520 / IndexEntry::Size;

// The name of the index's entry `i` as it stands in the index's bytes,
// read as IndexEntry::Decode reads it, without making a string of it.
std::string_view RawIndexName(std::span<const std::uint8_t> bytes,
                              std::size_t i) {
  const std::size_t at = i * IndexEntry::Size + 2;
  const std::size_t length = std::min<std::size_t>(bytes[at], NameCapacity);
  return {reinterpret_cast<const char*>(bytes.data() + at + 1), length};
}
// The name of the index's entry `i` as a number that sorts as the name
// does in byte order (a name that is the start of another first): its
// bytes from the first as the highest, the rest of its field taken as zero,
// and then its length.
struct NameOrder {
  std::uint64_t bytes = 0;
  std::size_t length = 0;
  bool operator<(const NameOrder& other) const {
    return bytes != other.bytes ? bytes < other.bytes : length < other.length;
  }
};
NameOrder RawIndexOrder(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::size_t at = i * IndexEntry::Size + 2;
  const std::size_t length = std::min<std::size_t>(bytes[at], NameCapacity);
  std::uint64_t field = 0;
  std::memcpy(&field, bytes.data() + at + 1, sizeof field);
  if constexpr (std::endian::native == std::endian::little) {
    field = __builtin_bswap64(field);
  }
  // The field's bytes past the name's length are no part of it.
  if (length < NameCapacity) field &= ~(~0ull >> (8 * length));
  return {field, length};
}

// Whether index entries, read in order after those already checked (whose
// last name `previous` holds once `any` is true), keep the index's rules:
// record numbers in the file, names in strictly ascending order.
bool IndexEntriesSound(std::span<const std::uint8_t> bytes,
                       std::int32_t records, NameOrder& previous, bool& any) {
  const std::size_t count = bytes.size() / IndexEntry::Size;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 1024 == 0) platform::StopIfTerminated();
    if (GetU16(bytes, i * IndexEntry::Size) > records) return false;
    // Strictly ascending in the tree's order: no name twice.
    const NameOrder name = RawIndexOrder(bytes, i);
    if (any && !(previous < name)) return false;
    previous = name;
    any = true;
  }
  return true;
}

// The records of a directory file that one block transfer moves.
std::int32_t RecordsPerBlock(const RecordFile& file) {
  constexpr std::size_t BlockBytes = 64 * 1024;
  return static_cast<std::int32_t>(std::max<std::size_t>(
      1, BlockBytes / std::max<std::size_t>(1, file.recordSize)));
}

// The records of a directory file read a block at a time as they are
// asked for, each block once: a walk over the whole tree costs a few dozen
// transfers instead of one a record, and a walk that a damaged tree ends
// early reads no more of the file than the blocks it met. A block that
// can't be read at once gives its records one by one by the usual rules.
class RecordBlocks {
 public:
  RecordBlocks(RecordFiles& files, RecordFile& file)
      : files_(files),
        file_(file),
        perBlock_(RecordsPerBlock(file)),
        records_(files.RecordCount(file)),
        one_(file.recordSize) {}
  // A record's bytes, good until the next call.
  std::span<const std::uint8_t> Record(std::int32_t recno) {
    if (recno >= 1 && recno <= records_) {
      const std::size_t block =
          static_cast<std::size_t>((recno - 1) / perBlock_);
      if (block >= blocks_.size()) blocks_.resize(block + 1);
      Block& it = blocks_[block];
      if (!it.read) {
        it.read = true;
        const std::int32_t first =
            static_cast<std::int32_t>(block) * perBlock_ + 1;
        const std::int32_t count = std::min(perBlock_, records_ - first + 1);
        // Not cleared first: the read fills it, or it is not used.
        it.size = static_cast<std::size_t>(count) * file_.recordSize;
        it.bytes.reset(new std::uint8_t[it.size]);
        if (!files_.ReadRecordBlock(file_, first, count,
                                    std::span(it.bytes.get(), it.size))) {
          it.size = 0;
        }
      }
      if (it.size != 0) {
        const std::size_t at = static_cast<std::size_t>(recno - 1) %
                               static_cast<std::size_t>(perBlock_) *
                               file_.recordSize;
        return {it.bytes.get() + at, file_.recordSize};
      }
    }
    files_.ReadRecord(file_, recno, one_);
    return one_;
  }
  void Read(std::int32_t recno, std::span<std::uint8_t> into) {
    if (into.size() != file_.recordSize) {
      files_.ReadRecord(file_, recno, into);
      return;
    }
    const std::span<const std::uint8_t> record = Record(recno);
    std::copy(record.begin(), record.end(), into.begin());
  }

 private:
  struct Block {
    bool read = false;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;  // 0: read record by record
  };
  RecordFiles& files_;
  RecordFile& file_;
  std::int32_t perBlock_;
  std::int32_t records_;
  std::vector<Block> blocks_;
  std::vector<std::uint8_t> one_;
};

// What a walk of a directory's tree needs of each record (its index entry,
// made as IndexEntry::EncodeTo writes it, and its links), taken from the
// file a block at a time as the walk first meets a block, through one
// buffer used again and again: a walk over ten thousand records keeps a
// fifth of a megabyte rather than the file's one and a half. A block that
// can't be read at once gives its records one by one by the usual rules.
class TreeNodes {
 public:
  struct Node {
    std::array<std::uint8_t, IndexEntry::Size> entry;
    std::int32_t left;
    std::int32_t right;
  };
  TreeNodes(RecordFiles& files, RecordFile& file)
      : files_(files),
        file_(file),
        perBlock_(RecordsPerBlock(file)),
        records_(files.RecordCount(file)),
        size_(static_cast<std::size_t>(std::max(records_, 0)) + 1),
        // Each node is filled from its record before it is given out.
        nodes_(new Node[size_]),
        met_(static_cast<std::size_t>(std::max(records_, 0)) /
                     static_cast<std::size_t>(perBlock_) +
                 1,
             false),
        unread_(size_, false),
        taken_(size_, 0),
        record_(file.recordSize) {}
  // The node of a record of the file (1 to RecordCount).
  const Node& At(std::int32_t recno) {
    // Most records are met after their block was read: one look tells.
    if (taken_[static_cast<std::size_t>(recno)] != 0) {
      return nodes_[static_cast<std::size_t>(recno)];
    }
    const std::size_t block = static_cast<std::size_t>((recno - 1) / perBlock_);
    if (!met_[block]) {
      met_[block] = true;
      const std::int32_t first =
          static_cast<std::int32_t>(block) * perBlock_ + 1;
      const std::int32_t count = std::min(perBlock_, records_ - first + 1);
      buffer_.resize(static_cast<std::size_t>(count) * file_.recordSize);
      if (files_.ReadRecordBlock(file_, first, count, buffer_)) {
        for (std::int32_t i = 0; i < count; ++i) {
          Take(first + i, std::span<const std::uint8_t>(buffer_).subspan(
                              static_cast<std::size_t>(i) * file_.recordSize,
                              file_.recordSize));
        }
      } else {
        for (std::int32_t i = 0; i < count; ++i) {
          unread_[static_cast<std::size_t>(first + i)] = true;
        }
      }
    }
    if (unread_[static_cast<std::size_t>(recno)]) {
      // Read one by one, only as the walk meets them.
      unread_[static_cast<std::size_t>(recno)] = false;
      files_.ReadRecord(file_, recno, record_);
      Take(recno, record_);
    }
    return nodes_[static_cast<std::size_t>(recno)];
  }

 private:
  void Take(std::int32_t recno, std::span<const std::uint8_t> record) {
    taken_[static_cast<std::size_t>(recno)] = 1;
    Node& node = nodes_[static_cast<std::size_t>(recno)];
    node.entry.fill(0);
    PutU16(node.entry, 0, static_cast<std::uint16_t>(recno));
    const std::size_t length = std::min<std::size_t>(record[17], NameCapacity);
    node.entry[2] = static_cast<std::uint8_t>(length);
    std::copy_n(record.begin() + 18, length, node.entry.begin() + 3);
    node.entry[11] = record[108];
    PutU32(node.entry, 12, GetU32(record, 110));
    node.left = platform::GetI32(record, TreeLeftOffset);
    node.right = platform::GetI32(record, TreeRightOffset);
  }
  RecordFiles& files_;
  RecordFile& file_;
  std::int32_t perBlock_;
  std::int32_t records_;
  std::size_t size_;
  std::unique_ptr<Node[]> nodes_;
  std::vector<bool> met_;
  std::vector<bool> unread_;  // in a block that could not be read at once
  std::vector<std::uint8_t> taken_;  // 1: the node is filled from its record
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> record_;
};

}  // namespace

// --- Records
// ------------------------------------------------------------------

std::uint16_t SubboardRecord::indexedValue() const { return GetU16(bytes, 0); }
std::uint32_t SubboardRecord::indexedFlags() const { return GetU32(bytes, 2); }
std::string SubboardRecord::description() const {
  return GetPString(bytes, 6, DescriptionCapacity);
}
void SubboardRecord::SetDescription(std::string_view text) {
  PutPString(bytes, 6, DescriptionCapacity, text);
}
void SubboardRecord::SetAddress(std::int16_t zone, std::int16_t net,
                                std::int16_t node) {
  platform::PutI16(bytes, 99, node);
  platform::PutI16(bytes, 101, net);
  platform::PutI16(bytes, 103, zone);
}

SubboardRecord SubboardRecord::ForNewConference() {
  SubboardRecord r;
  platform::PutI32(r.bytes, 73, 1000);
  PutU16(r.bytes, 77, 400);
  r.bytes[79] = 1;
  r.bytes[80] = 1;
  r.bytes[107] = 1;
  r.bytes[112] = 1;
  return r;
}

std::string DirectoryEntry::name() const {
  return GetPString(bytes, 17, NameCapacity);
}
void DirectoryEntry::SetName(std::string_view name) {
  PutPString(bytes, 17, NameCapacity, name);
}
std::string DirectoryEntry::path() const {
  return GetPString(bytes, 26, PathCapacity);
}
void DirectoryEntry::SetPath(std::string_view path) {
  PutPString(bytes, 26, PathCapacity, path);
}
std::string DirectoryEntry::description() const {
  return GetPString(bytes, 67, DescriptionCapacity);
}

IndexEntry IndexEntry::Decode(std::span<const std::uint8_t> in) {
  return {GetU16(in, 0), GetPString(in, 2, NameCapacity), in[11],
          GetU32(in, 12)};
}

void IndexEntry::EncodeTo(std::span<std::uint8_t> out) const {
  PutU16(out, 0, recno);
  PutPString(out, 2, NameCapacity, name);
  out[11] = value;
  PutU32(out, 12, flags);
}

std::uint8_t SubboardNameCompare(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> entry) {
  const std::string keyName = GetPString(key, 17, NameCapacity);
  const std::string entryName = GetPString(entry, 17, NameCapacity);
  // Byte order, unsigned; a name that is the start of another sorts first.
  const int order = std::string_view(keyName).compare(entryName);
  return order < 0 ? KeyBefore : order == 0 ? KeyEqual : KeyAfter;
}

// --- The directory
// -------------------------------------------------------------

SubboardDirectories::Directory& SubboardDirectories::Of(int kind) {
  return directories_[kind == FileAreas ? 1 : 0];
}

RecordFile& SubboardDirectories::DirectoryFile(int kind) {
  return Of(kind).file;
}

std::int32_t SubboardDirectories::SubboardCount(int kind) const {
  return directories_[kind == FileAreas ? 1 : 0].count;
}

std::string SubboardDirectories::IndexFileName(int kind) const {
  return bbs_.config.dataPath() +
         (kind == FileAreas ? "FILEDIR.SQX" : "SUBBOARD.SQX");
}

void SubboardDirectories::Start() {
  if (started_) return;
  started_ = true;
  for (Directory& dir : directories_) {
    dir.list = 0;
    dir.count = 0;
    dir.indexChanged = false;
  }
  Forget();
  files_.env().exitSteps.Register([this] {
    CloseSubboardDirectory(MessageSubboards);
    CloseSubboardDirectory(FileAreas);
  });
}

IndexEntry SubboardDirectories::IndexAt(std::int32_t position, int kind) {
  std::array<std::uint8_t, IndexEntry::Size> bytes{};
  store_.ReadRecord(Of(kind).list, bytes, position, IndexEntry::Size);
  return IndexEntry::Decode(bytes);
}

void SubboardDirectories::WriteIndexAt(Directory& dir, std::int32_t position,
                                       const IndexEntry& entry) {
  std::array<std::uint8_t, IndexEntry::Size> bytes{};
  entry.EncodeTo(bytes);
  store_.WriteRecord(dir.list, bytes, position, IndexEntry::Size);
}

bool SubboardDirectories::LoadSubboardDirectory(int kind, bool writeIndex) {
  Start();
  CloseSubboardDirectory(kind);
  Directory& dir = Of(kind);
  dir.readOnly = !writeIndex;
  dir.indexStale = false;
  platform::Env& env = files_.env();
  dir.file.name = bbs_.config.dataPath() +
                  (kind == FileAreas ? "FILEDIR.SL2" : "SUBBOARD.SL2");
  dir.file.recordLimit = DirectoryRecordLimit;
  if (!files_.OpenRecordFile(dir.file)) return false;
  CheckDirectoryFile(dir);
  RecordTree tree(files_, dir.file);
  // A node count below zero or above the records the file holds counts no
  // tree of this file: no index fits it, and the walk counts the nodes.
  const std::int32_t nodeCount = tree.Count();
  const bool countPossible =
      nodeCount >= 0 && nodeCount <= files_.RecordCount(dir.file);
  const std::int32_t treeCount = countPossible ? nodeCount : 0;
  dir.list =
      store_.Allocate(treeCount * static_cast<std::int32_t>(IndexEntry::Size));
  dir.count = static_cast<std::uint16_t>(treeCount);
  // A time that can't be had stays 0, before any index's: the index is then
  // taken as current by its length and soundness alone.
  std::uint32_t directoryTime = 0;
  static_cast<void>(env.files.GetFileTime(dir.file.name, directoryTime));
  const std::string indexName = IndexFileName(kind);
  std::uint32_t indexTime = 0;
  std::int64_t indexLength = -1;
  const bool haveIndex =
      env.files.Exists(indexName) &&
      env.files.GetFileTime(indexName, indexTime) == platform::IoOk &&
      env.files.FileLength(indexName, indexLength) == platform::IoOk;
  // An index whose length does not match the tree is no index of it, even
  // when its time stamp is current: it is rebuilt like a missing one.
  const bool fits =
      countPossible &&
      indexLength == static_cast<std::int64_t>(treeCount) *
                         static_cast<std::int64_t>(IndexEntry::Size);
  bool current = haveIndex && fits &&
                 static_cast<std::int32_t>(directoryTime) <=
                     static_cast<std::int32_t>(indexTime);
  if (current) {
    // One of the right length and age can still name records past the end
    // of the file or hold its names out of order, which the halving search
    // can't work on: it is no index of this tree either; nor is one that
    // can't be opened (a link in its place) or read.
    bool sound = false;
    current = LoadIndexFile(kind, sound) && sound;
  }
  if (!current) {
    env.console.PutText("Please wait");
    // Rebuilt, and written unless the load is read only: stale until it is.
    dir.indexChanged = !dir.readOnly;
    RebuildIndex(kind);
    dir.indexStale = dir.readOnly || dir.indexChanged;
  }
  dir.indexLoaded = true;
  return true;
}

bool SubboardDirectories::IndexCurrent(int kind) {
  Directory& dir = Of(kind);
  if (!dir.file.isOpen) return false;
  if (dir.indexStale || dir.indexChanged) return false;
  platform::Env& env = files_.env();
  const bool locked = files_.LockFile(dir.file, 0);
  RecordTree tree(files_, dir.file);
  const std::vector<std::uint8_t> walked = WalkTree(dir, tree.Root());
  if (locked) files_.UnlockFile(dir.file);
  Forget();
  // The index file read whole: it is as long as the tree's index, or it is
  // no index of this tree.
  const std::string name = IndexFileName(kind);
  platform::File file;
  if (env.files.Open(name, platform::OpenMode::Read, file) != platform::IoOk) {
    return false;
  }
  std::int64_t length = 0;
  bool same = env.files.Size(file, length) == platform::IoOk &&
              length == static_cast<std::int64_t>(walked.size());
  if (same) {
    std::vector<std::uint8_t> bytes(walked.size());
    const platform::Transfer got = env.files.Read(file, bytes);
    same = got.code == platform::IoOk && got.count == bytes.size() &&
           bytes == walked;
  }
  // Only read: its close can lose nothing.
  static_cast<void>(env.files.Close(file));
  return same;
}

bool SubboardDirectories::RefreshIndex(int kind) {
  Directory& dir = Of(kind);
  if (!dir.file.isOpen || dir.readOnly) return false;
  if (IndexCurrent(kind)) return true;
  // Marked changed until it is written: one that can't be is written again
  // at the close.
  dir.indexChanged = true;
  RebuildIndex(kind);
  dir.indexStale = dir.indexChanged;
  return !dir.indexChanged;
}

void SubboardDirectories::CheckDirectoryFile(Directory& dir) {
  // The entry buffers hold 160 bytes, the tree header lies before record 1,
  // and the index's record numbers reach DirectoryRecordLimit: a file of
  // any other shape is refused before anything is read from it, let alone
  // changed. A refused file is closed first, so that the directory's close
  // at the end of the program takes no index for current.
  const std::int32_t records = files_.RecordCount(dir.file);
  const bool shaped =
      dir.file.recordSize == DirectoryEntry::Size &&
      dir.file.dataStart >= TreeHeader::Offset + static_cast<std::int64_t>(
                                                     TreeHeader::EncodedSize);
  if (shaped && records <= DirectoryRecordLimit) return;
  files_.CloseRecordFile(dir.file);
  dir.indexLoaded = false;
  if (shaped) {
    platform::Console& console = files_.env().console;
    if (console.screen().column() != 1) console.PutLine();
    console.PutLine(dir.file.name + " has " + std::to_string(records) +
                    " records, more than " +
                    std::to_string(DirectoryRecordLimit));
  }
  files_.ReportCorrupt(dir.file);
}

void SubboardDirectories::RebuildIndex(int kind) {
  Directory& dir = Of(kind);
  if (!dir.file.isOpen) return;
  // Under the lock, so that no other node changes the tree during the walk.
  const bool locked = files_.LockFile(dir.file, 0);
  RecordTree tree(files_, dir.file);
  BuildIndex(dir, tree.Root());
  if (!dir.readOnly) SaveIndexFile(kind);
  if (locked) files_.UnlockFile(dir.file);
  Forget();
}

bool SubboardDirectories::SaveIndexNow(int kind) {
  Directory& dir = Of(kind);
  if (!dir.indexChanged) return true;
  if (dir.file.isOpen) {
    if (!files_.LockFile(dir.file, 0)) return false;
    RecordTree tree(files_, dir.file);
    BuildIndex(dir, tree.Root());
    SaveIndexFile(kind);
    files_.UnlockFile(dir.file);
    // The index was rebuilt: the shared entry's position may name another.
    Forget();
  } else {
    SaveIndexFile(kind);
  }
  return !dir.indexChanged;
}

void SubboardDirectories::BuildIndex(Directory& dir, std::int32_t root) {
  const std::vector<std::uint8_t> bytes = WalkTree(dir, root);
  if (dir.list != 0) store_.Free(dir.list);
  dir.list = store_.Allocate(static_cast<std::int32_t>(bytes.size()));
  store_.Write(dir.list, bytes, 1);
  dir.count = static_cast<std::uint16_t>(bytes.size() / IndexEntry::Size);
}

std::vector<std::uint8_t> SubboardDirectories::WalkTree(Directory& dir,
                                                        std::int32_t root) {
  // Another node may have changed the file since it was loaded.
  CheckDirectoryFile(dir);
  // An in-order walk with an explicit stack, so that no tree is too deep
  // for it. A tree meets every record at most once: a record met again is a
  // link in a circle (or a second link to one node), and the file is
  // corrupt at once. The file's records, at most DirectoryRecordLimit,
  // bound the walk and its stack.
  const std::int32_t records = files_.RecordCount(dir.file);
  std::vector<bool> met(static_cast<std::size_t>(records) + 1, false);
  TreeNodes nodes(files_, dir.file);
  // The nodes on the way down whose right sides are still to be walked.
  std::vector<const TreeNodes::Node*> stack;
  // The index lists the tree as walked, whatever its header's count says.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(std::max(records, 0)) *
                IndexEntry::Size);
  std::int32_t current = root;
  std::uint32_t walked = 0;
  while (current != 0 || !stack.empty()) {
    while (current != 0) {
      // A termination is met within a few hundred records.
      if (walked++ % 256 == 0) platform::StopIfTerminated();
      if (current < 1 || current > records ||
          met[static_cast<std::size_t>(current)]) {
        files_.ReportCorrupt(dir.file);
      }
      met[static_cast<std::size_t>(current)] = true;
      const TreeNodes::Node& node = nodes.At(current);
      stack.push_back(&node);
      current = node.left;
    }
    bytes.insert(bytes.end(), stack.back()->entry.begin(),
                 stack.back()->entry.end());
    current = stack.back()->right;
    stack.pop_back();
  }
  return bytes;
}

void SubboardDirectories::SaveIndexFile(int kind) {
  Directory& dir = Of(kind);
  platform::Env& env = files_.env();
  const std::string name = IndexFileName(kind);
  // The index is written whole beside the old one and renamed over it: a run
  // cut short leaves the old index, which the next load finds out of date,
  // and a link planted under its name is replaced, never written through.
  platform::Replacement file;
  if (env.files.BeginReplace(name, platform::Links::Refuse,
                             platform::Access::Everyone,
                             file) != platform::IoOk) {
    return;
  }
  std::vector<std::uint8_t> batch;
  platform::Appender out(env.files, file.file);
  for (std::int32_t first = 1; first <= dir.count;
       first += static_cast<std::int32_t>(IndexBatch)) {
    const std::int32_t n = std::min<std::int32_t>(
        static_cast<std::int32_t>(IndexBatch), dir.count - first + 1);
    batch.assign(static_cast<std::size_t>(n) * IndexEntry::Size, 0);
    store_.Read(dir.list, batch,
                (first - 1) * static_cast<std::int32_t>(IndexEntry::Size) + 1);
    if (const int code = out.Append(batch)) {
      env.files.AbandonReplace(file);
      platform::RunTimeIoError(env, code, name);
    }
  }
  if (const int code = env.files.CommitReplace(file)) {
    platform::RunTimeIoError(env, code, name);
  }
  // Without the new time the stamp stays as it was: it only decides whether
  // the close brings the index's time forward.
  static_cast<void>(env.files.GetFileTime(name, dir.indexStamp));
  dir.indexChanged = false;
}

bool SubboardDirectories::LoadIndexFile(int kind, bool& sound) {
  Directory& dir = Of(kind);
  platform::Env& env = files_.env();
  const std::string name = IndexFileName(kind);
  platform::File file;
  if (env.files.Open(name, platform::OpenMode::Read, file) != platform::IoOk) {
    return false;
  }
  // One whose size can't be had can't be read either.
  std::int64_t length = 0;
  if (env.files.Size(file, length) != platform::IoOk) {
    static_cast<void>(env.files.Close(file));
    return false;
  }
  const std::int32_t count = static_cast<std::int32_t>(std::min<std::int64_t>(
      length / static_cast<std::int64_t>(IndexEntry::Size), dir.count));
  // Each batch is checked as it goes into the store, as the store then
  // holds it; the entries past the file's end stay as allocated.
  const std::int32_t records = files_.RecordCount(dir.file);
  sound = count == dir.count;
  NameOrder previous{};
  bool any = false;
  std::vector<std::uint8_t> batch;
  for (std::int32_t first = 1; first <= count;
       first += static_cast<std::int32_t>(IndexBatch)) {
    const std::int32_t n = std::min<std::int32_t>(
        static_cast<std::int32_t>(IndexBatch), count - first + 1);
    batch.assign(static_cast<std::size_t>(n) * IndexEntry::Size, 0);
    const platform::Transfer got = env.files.Read(file, batch);
    if (got.code != platform::IoOk) {
      platform::RunTimeIoError(env, got.code, name);
    }
    store_.Write(dir.list, batch,
                 (first - 1) * static_cast<std::int32_t>(IndexEntry::Size) + 1);
    if (sound) sound = IndexEntriesSound(batch, records, previous, any);
  }
  // Only read: its close can lose nothing. Without its time the stamp
  // stays as it was, as after a save.
  static_cast<void>(env.files.Close(file));
  static_cast<void>(env.files.GetFileTime(name, dir.indexStamp));
  return true;
}

void SubboardDirectories::CloseSubboardDirectory(int kind) {
  Directory& dir = Of(kind);
  platform::Env& env = files_.env();
  if (dir.file.isOpen) {
    if (dir.indexChanged) {
      // Another node, or another run of this system on a BBS of one node,
      // may have changed the directory since it was loaded; the index
      // written must list exactly the tree, so it is rebuilt from the tree
      // under the lock before it is saved.
      RebuildIndex(kind);
    }
    // The close flushes the directory when it was written since its last
    // flush (a step's writes are on disk before its done mark already).
    // A time that can't be had stays 0, and the index's time stays too.
    std::uint32_t directoryTime = 0;
    static_cast<void>(env.files.GetFileTime(dir.file.name, directoryTime));
    files_.CloseRecordFile(dir.file);
    if (static_cast<std::int32_t>(directoryTime) >
            static_cast<std::int32_t>(dir.indexStamp) &&
        !dir.indexChanged && dir.indexLoaded && !dir.readOnly) {
      // An index that is still right stays current. Best effort: one left
      // older than the directory is rebuilt at the next load.
      static_cast<void>(
          env.files.SetFileTime(IndexFileName(kind), directoryTime));
    }
  }
  if (dir.indexChanged) SaveIndexFile(kind);
  if (dir.list != 0) store_.Free(dir.list);
  dir.list = 0;
  dir.count = 0;
  dir.indexChanged = false;
  dir.indexLoaded = false;
  Forget();
}

const DirectoryEntry* SubboardDirectories::Fill(int kind,
                                                std::int32_t position) {
  Directory& dir = Of(kind);
  const IndexEntry entry = IndexAt(position, kind);
  // An index entry that points outside the file names no subboard.
  if (entry.recno == 0 || entry.recno > files_.RecordCount(dir.file)) {
    return nullptr;
  }
  files_.ReadRecord(dir.file, entry.recno, shared_.bytes);
  sharedKind_ = kind;
  sharedPosition_ = position;
  return &shared_;
}

const DirectoryEntry* SubboardDirectories::SubboardAt(std::int32_t position,
                                                      int kind) {
  if (sharedKind_ == kind && sharedPosition_ == position && position != 0) {
    return &shared_;
  }
  if (position < 1 || position > Of(kind).count) return nullptr;
  return Fill(kind, position);
}

const DirectoryEntry* SubboardDirectories::FindSubboard(std::string_view name,
                                                        int kind) {
  if (sharedKind_ == kind && shared_.name() == name) return &shared_;
  const Directory& dir = Of(kind);
  std::int32_t position = IndexFind(name, kind);
  if (position == 0) {
    for (std::int32_t i = 1; i <= dir.count; ++i) {
      platform::StopIfTerminated();
      const IndexEntry entry = IndexAt(i, kind);
      if (entry.recno == 0 || !entry.name.starts_with(name)) continue;
      if (position == 0) position = i;
      if (entry.name.size() == name.size()) {
        position = i;
        break;
      }
    }
  }
  if (position == 0) {
    for (std::int32_t i = 1; i <= dir.count; ++i) {
      platform::StopIfTerminated();
      const IndexEntry entry = IndexAt(i, kind);
      if (entry.recno != 0 && entry.name.find(name) != std::string::npos) {
        position = i;
        break;
      }
    }
  }
  if (position == 0) return nullptr;
  return Fill(kind, position);
}

std::vector<std::int32_t> SubboardDirectories::PositionsNamedNoCase(
    std::string_view name, int kind) {
  const Directory& dir = Of(kind);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dir.count) *
                                  IndexEntry::Size);
  if (dir.list != 0 && !bytes.empty()) store_.Read(dir.list, bytes, 1);
  std::vector<std::int32_t> positions;
  for (std::size_t i = 0; i < dir.count; ++i) {
    if (platform::SameNameNoCase(RawIndexName(bytes, i), name)) {
      positions.push_back(static_cast<std::int32_t>(i + 1));
    }
  }
  return positions;
}

void SubboardDirectories::ForEachSubboard(
    int kind, const std::function<void(const DirectoryEntry&)>& visit,
    const std::function<bool(std::string_view)>& wanted) {
  Directory& dir = Of(kind);
  if (!dir.file.isOpen || dir.file.recordSize != DirectoryEntry::Size) {
    for (std::int32_t i = 1; i <= dir.count; ++i) {
      if (wanted && !wanted(IndexAt(i, kind).name)) continue;
      if (const DirectoryEntry* entry = SubboardAt(i, kind)) visit(*entry);
    }
    return;
  }
  std::vector<std::uint8_t> index(static_cast<std::size_t>(dir.count) *
                                  IndexEntry::Size);
  if (dir.list != 0 && !index.empty()) store_.Read(dir.list, index, 1);
  const std::int32_t records = files_.RecordCount(dir.file);
  RecordBlocks blocks(files_, dir.file);
  DirectoryEntry entry;
  for (std::size_t i = 0; i < dir.count; ++i) {
    if (i % 1024 == 0) platform::StopIfTerminated();
    const std::uint16_t recno = GetU16(index, i * IndexEntry::Size);
    // As SubboardAt: an entry that names no record of the file is none.
    if (recno == 0 || recno > records) continue;
    if (wanted && !wanted(RawIndexName(index, i))) continue;
    blocks.Read(recno, entry.bytes);
    visit(entry);
  }
}

std::int32_t SubboardDirectories::IndexFind(std::string_view name, int kind) {
  const std::int32_t count = Of(kind).count;
  std::int32_t low = 1;
  std::int32_t high = count;
  while (low <= high) {
    const std::int32_t mid = (low + high) / 2;
    switch (support::CompareNoCase(IndexAt(mid, kind).name, name)) {
      case support::CompareResult::Less:
        low = mid + 1;
        break;
      case support::CompareResult::Equal:
        return mid;
      case support::CompareResult::Greater:
        high = mid - 1;
        break;
    }
  }
  // The index is in the tree's order, the names' bytes, and the halving
  // search compares without regard to case: names of mixed case (or an
  // index the BBS wrote out of order) can hide one from it. A name it
  // misses is looked for entry by entry, so that a delete always finds the
  // index entry of the name it removes.
  // The whole index is read once for it, not entry by entry.
  if (count <= 0 || Of(kind).list == 0) return 0;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) *
                                  IndexEntry::Size);
  store_.Read(Of(kind).list, bytes, 1);
  for (std::int32_t i = 1; i <= count; ++i) {
    platform::StopIfTerminated();
    if (support::CompareNoCase(
            RawIndexName(bytes, static_cast<std::size_t>(i - 1)), name) ==
        support::CompareResult::Equal) {
      return i;
    }
  }
  return 0;
}

void SubboardDirectories::IndexInsert(std::string_view name, int kind,
                                      std::uint16_t recno) {
  if (IndexFind(name, kind) != 0) return;
  Directory& dir = Of(kind);
  if (dir.count == 65535) return;
  if (dir.list == 0) dir.list = store_.Allocate(0);
  if (!store_.Grow(dir.list, IndexEntry::Size)) return;
  const std::string cut(name.substr(0, NameCapacity));
  std::int32_t position = dir.count;
  while (position > 0 && !(cut > IndexAt(position, kind).name)) {
    platform::StopIfTerminated();
    std::array<std::uint8_t, IndexEntry::Size> bytes{};
    store_.ReadRecord(dir.list, bytes, position, IndexEntry::Size);
    store_.WriteRecord(dir.list, bytes, position + 1, IndexEntry::Size);
    --position;
  }
  WriteIndexAt(dir, position + 1, {recno, cut, 0, 0});
  ++dir.count;
  dir.indexChanged = true;
  Forget();
}

void SubboardDirectories::IndexRemove(std::string_view name, int kind) {
  const std::int32_t position = IndexFind(name, kind);
  if (position == 0) return;
  Directory& dir = Of(kind);
  for (std::int32_t i = position + 1; i <= dir.count; ++i) {
    platform::StopIfTerminated();
    std::array<std::uint8_t, IndexEntry::Size> bytes{};
    store_.ReadRecord(dir.list, bytes, i, IndexEntry::Size);
    store_.WriteRecord(dir.list, bytes, i - 1, IndexEntry::Size);
  }
  store_.Shrink(dir.list, IndexEntry::Size);
  --dir.count;
  dir.indexChanged = true;
  Forget();
}

void SubboardDirectories::IndexRefresh(std::string_view name,
                                       const SubboardRecord& record) {
  const std::int32_t position = IndexFind(name, MessageSubboards);
  if (position == 0) return;
  IndexEntry entry = IndexAt(position, MessageSubboards);
  const bool differs = entry.value != record.indexedValue() ||
                       entry.flags != record.indexedFlags();
  entry.value = static_cast<std::uint8_t>(record.indexedValue() & 0xFF);
  entry.flags = record.indexedFlags();
  if (sharedKind_ == MessageSubboards && sharedPosition_ == position) Forget();
  if (differs) {
    Of(MessageSubboards).indexChanged = true;
    WriteIndexAt(Of(MessageSubboards), position, entry);
  }
}

}  // namespace bbsdata
