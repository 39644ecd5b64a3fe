// The record tree: an unbalanced binary search tree whose nodes are the
// records of one record file, with its header at offset 12.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "bbsdata/record_file.h"

namespace bbsdata {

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

// Record numbers met on a walk: those of the file in a bit each, any other
// (a link outside the file) in a set of its own.
class RecordSet {
 public:
  explicit RecordSet(std::int32_t records)
      : bits_(static_cast<std::size_t>(std::max(records, 0)) + 1, false) {}
  // Whether `recno` was not in the set before.
  bool insert(std::int32_t recno) {
    if (recno >= 1 && static_cast<std::size_t>(recno) < bits_.size()) {
      if (bits_[static_cast<std::size_t>(recno)]) return false;
      bits_[static_cast<std::size_t>(recno)] = true;
      return true;
    }
    return others_.insert(recno).second;
  }
  bool contains(std::int32_t recno) const {
    if (recno >= 1 && static_cast<std::size_t>(recno) < bits_.size()) {
      return bits_[static_cast<std::size_t>(recno)];
    }
    return others_.count(recno) != 0;
  }

 private:
  std::vector<bool> bits_;
  std::unordered_set<std::int32_t> others_;
};

// What an insert into a record tree came to.
enum class InsertResult { Inserted, Exists, Locked };

// A tree's nodes and its depth: the nodes on its longest path from the root.
struct TreeShape {
  std::int32_t nodes = 0;
  std::int32_t depth = 0;
  bool operator==(const TreeShape&) const = default;
};
// The depth of a balanced tree of `nodes` nodes.
std::int32_t BalancedDepth(std::int32_t nodes);

class RecordTree {
 public:
  RecordTree(RecordFiles& files, RecordFile& file)
      : files_(files), file_(file) {}

  void ReadHeader(TreeHeader& header);
  void WriteHeader(const TreeHeader& header);

  // Looks for `key` without a lock. Found (result 1): the record is copied
  // over key, node is its number and parent its parent's (0 for the root).
  // Otherwise node is the last node visited (0 for an empty tree), parent
  // equals node, and result tells on which side of it the key belongs. The
  // key is a buffer of the file's record size. A tree whose links run in a
  // circle (a record met twice on the path), whose records can't hold both
  // links or whose header would lie over record 1, and a key of another
  // size, end the program through the READ error.
  void Search(std::span<std::uint8_t> key, const TreeCompare& compare,
              std::int32_t& node, std::int32_t& parent, std::uint8_t& result);
  // Inserts `record` under the lock, into record `recno` or, when that is
  // 0, into a newly allocated one, whose number `recno` then holds. Exists
  // when the key is in the tree already (the existing record is copied over
  // `record`), Locked when the lock could not be had; nothing is written
  // then.
  [[nodiscard]] InsertResult Insert(std::span<std::uint8_t> record,
                                    const TreeCompare& compare,
                                    std::int32_t& recno);
  // Removes the node whose key equals `key`, under the lock; nothing when
  // there is none. The record itself is not released. Links that would
  // close a circle once changed (a child or the predecessor's path leading
  // back to a record already met) end the program through the READ error
  // before anything is written.
  void Delete(std::span<std::uint8_t> key, const TreeCompare& compare);

  std::int32_t Root();
  std::int32_t Count();

  // The tree's shape, walked under the lock (or without it, after the LOCK
  // error line, when it can't be had), its records read in blocks.
  // Ends the program through the READ error as Balance does.
  TreeShape Shape();
  // Links the tree's nodes anew into a balanced tree of the same records,
  // in the same order, under the lock: the middle node the root, each half
  // the same below it. No record moves and no other byte changes; the free
  // list is kept. Every write is told to the observer at once, before the
  // first. `before` and `after` get the tree's shape before and as it is
  // (or, with `dryRun`, would be) after; with `dryRun` nothing is written.
  // False when the lock could not be had (after the LOCK error line).
  // A link outside the file, a record met twice (a circle), a node on the
  // free list or a free list that does not end within the file end the
  // program through the READ error before anything is written.
  [[nodiscard]] bool Balance(bool dryRun, TreeShape& before, TreeShape& after);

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
  // Search, leaving the records of the path in `path`.
  void SearchPath(std::span<std::uint8_t> key, const TreeCompare& compare,
                  std::int32_t& node, std::int32_t& parent,
                  std::uint8_t& result, RecordSet& path);

  // The tree's nodes in their order, from the first bytes of every record
  // of the file, `size` of each (at least the links), with its shape;
  // checked as Balance says.
  std::vector<std::int32_t> InOrder(std::span<const std::uint8_t> records,
                                    std::int32_t root, TreeShape& shape,
                                    std::size_t size);
  // Every record of the file, read in blocks.
  std::vector<std::uint8_t> ReadAll();

  // The last search made under the lock, for an insert or a delete of the
  // same key in the same lock period with no write to the file between:
  // the tree is as that search found it, and its path is not walked again.
  struct LastSearch {
    std::uint32_t lockPeriod = 0;
    std::uint32_t writes = 0;
    std::vector<std::uint8_t> key;    // as given
    std::vector<std::uint8_t> found;  // as the search left it
    std::int32_t node = 0;
    std::int32_t parent = 0;
    std::uint8_t result = 0;
    RecordSet path{0};
  };
  // Whether the last search stands for a search of `key` now.
  bool LastSearchStands(std::span<const std::uint8_t> key) const;

  RecordFiles& files_;
  RecordFile& file_;
  std::optional<LastSearch> last_;
};

}  // namespace bbsdata
