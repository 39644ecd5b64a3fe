// The subboard directory: SUBBOARD.SL2 and FILEDIR.SL2 with their name
// indexes SUBBOARD.SQX and FILEDIR.SQX.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bbs_system.h"
#include "bbsdata/record_file.h"
#include "support/support.h"

namespace bbsdata {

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
  // With `writeIndex` false (the audit, which changes nothing) an index
  // found out of date is rebuilt in memory only, and neither the load nor
  // the close writes the index file or its time.
  [[nodiscard]] bool LoadSubboardDirectory(int kind, bool writeIndex = true);
  // Whether the kind's index file is current: the load found it so, and it
  // lists exactly the tree of the open .SL2 file, walked under the lock (or,
  // when that can't be had, without it). False when the .SL2 file is not
  // open. Ends the program through the READ error when the walk meets a
  // damaged tree.
  [[nodiscard]] bool IndexCurrent(int kind);
  // Writes the index file again from the tree unless it is current (see
  // IndexCurrent): what a recovery does before it ends, whatever steps it
  // found done. True when the index file is current afterwards.
  [[nodiscard]] bool RefreshIndex(int kind);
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
  [[nodiscard]] bool SaveIndexNow(int kind);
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
  // index and the directory's records read in blocks. With `wanted`, only
  // the entries whose index names it takes are read and visited.
  void ForEachSubboard(
      int kind, const std::function<void(const DirectoryEntry&)>& visit,
      const std::function<bool(std::string_view)>& wanted = {});

 private:
  // One kind's open .SL2 file and its index in the record list store.
  struct Directory {
    RecordFile file;
    support::ListHandle list = 0;
    std::uint16_t count = 0;
    std::uint32_t indexStamp = 0;
    bool indexChanged = false;
    // The index in memory was loaded or rebuilt whole; only such an index
    // may be kept current when the directory closes.
    bool indexLoaded = false;
    // The load found the index file out of date.
    bool indexStale = false;
    // Loaded for reading only: nothing writes the index file.
    bool readOnly = false;
  };

  Directory& Of(int kind);
  std::string IndexFileName(int kind) const;
  void Start();
  void BuildIndex(Directory& dir, std::int32_t root);
  // The index the tree from `root` gives, as the index file holds it.
  std::vector<std::uint8_t> WalkTree(Directory& dir, std::int32_t root);
  // Ends the program through the READ error, the file closed first, when
  // the directory file is not one this system can read.
  void CheckDirectoryFile(Directory& dir);
  // Walks the tree into the index and writes the index file, whether the
  // index changed or not: for after a change was taken back. The walk is
  // made under the lock, or, when that can't be had (after the LOCK error
  // line), without it. Nothing when the .SL2 file is not open.
  void RebuildIndex(int kind);
  void SaveIndexFile(int kind);
  // False when the index file can't be opened. `sound`: whether the index
  // loaded keeps its own rules (record numbers in the file, names in
  // strictly ascending order) and the file held all of it.
  bool LoadIndexFile(int kind, bool& sound);
  void WriteIndexAt(Directory& dir, std::int32_t position,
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
  Directory directories_[2];
  DirectoryEntry shared_;
  int sharedKind_ = 0;
  std::int32_t sharedPosition_ = 0;
};

}  // namespace bbsdata
