// The record tree: an unbalanced binary search tree over the records of one
// record file, searched without a lock and changed under the file's lock so
// that other nodes never see a half-changed tree.
#include "bbsdata/record_tree.h"

#include <algorithm>
#include <unordered_set>

#include "platform/bytes.h"
#include "platform/exit.h"

namespace bbsdata {

using platform::GetI32;
using platform::PutI32;

namespace {

// The node count moved by one, wrapping at the ends of its 32 bits as the
// file's own counter does: a damaged header's count can stand at either end.
std::int32_t CountedOn(std::int32_t count, std::int32_t step) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) +
                                   static_cast<std::uint32_t>(step));
}

std::int32_t Left(std::span<const std::uint8_t> r) {
  return GetI32(r, TreeLeftOffset);
}
std::int32_t Right(std::span<const std::uint8_t> r) {
  return GetI32(r, TreeRightOffset);
}
void SetLeft(std::span<std::uint8_t> r, std::int32_t v) {
  PutI32(r, TreeLeftOffset, v);
}
void SetRight(std::span<std::uint8_t> r, std::int32_t v) {
  PutI32(r, TreeRightOffset, v);
}

// Points the parent's link that led to `from` at `to`: the left link when
// it is the one that equals `from`, otherwise the right.
void Relink(std::span<std::uint8_t> parent, std::int32_t from,
            std::int32_t to) {
  if (Left(parent) == from) {
    SetLeft(parent, to);
  } else {
    SetRight(parent, to);
  }
}

}  // namespace

TreeHeader TreeHeader::Decode(std::span<const std::uint8_t> in) {
  return {GetI32(in, 0), GetI32(in, 4), GetI32(in, 8)};
}

void TreeHeader::EncodeTo(std::span<std::uint8_t> out) const {
  PutI32(out, 0, root);
  PutI32(out, 4, spare);
  PutI32(out, 8, nodeCount);
}

void RecordTree::ReadHeader(TreeHeader& header) {
  std::array<std::uint8_t, TreeHeader::EncodedSize> bytes{};
  files_.ReadBlock(file_, bytes, TreeHeader::Offset);
  header = TreeHeader::Decode(bytes);
}

void RecordTree::WriteHeader(const TreeHeader& header) {
  CheckShape();
  std::array<std::uint8_t, TreeHeader::EncodedSize> bytes{};
  header.EncodeTo(bytes);
  files_.WriteBlock(file_, bytes, TreeHeader::Offset);
}

void RecordTree::CheckShape() {
  // Every node holds both links, and the tree header lies in the reserved
  // area: with a smaller data start its writes would land in record 1.
  constexpr std::int64_t FirstRecordAfterHeader =
      TreeHeader::Offset + static_cast<std::int64_t>(TreeHeader::EncodedSize);
  if (file_.recordSize < TreeRightOffset + 4 ||
      file_.dataStart < FirstRecordAfterHeader) {
    files_.ReportCorrupt(file_);
  }
}

void RecordTree::Search(std::span<std::uint8_t> key, const TreeCompare& compare,
                        std::int32_t& node, std::int32_t& parent,
                        std::uint8_t& result) {
  RecordSet path(files_.RecordCount(file_));
  SearchPath(key, compare, node, parent, result, path);
}

bool RecordTree::LastSearchStands(std::span<const std::uint8_t> key) const {
  // The key given again, or the record the search found (a delete's key is
  // the record it read back).
  return last_ && file_.lockDepth > 0 &&
         last_->lockPeriod == file_.lockPeriods &&
         last_->writes == file_.writes &&
         (std::equal(key.begin(), key.end(), last_->key.begin(),
                     last_->key.end()) ||
          std::equal(key.begin(), key.end(), last_->found.begin(),
                     last_->found.end()));
}

void RecordTree::SearchPath(std::span<std::uint8_t> key,
                            const TreeCompare& compare, std::int32_t& node,
                            std::int32_t& parent, std::uint8_t& result,
                            RecordSet& path) {
  CheckShape();
  // The key is record-shaped: the found record is copied over it whole.
  if (key.size() != file_.recordSize) files_.ReportCorrupt(file_);
  if (LastSearchStands(key)) {
    node = last_->node;
    parent = last_->parent;
    result = last_->result;
    path = last_->path;
    if (result == KeyEqual) {
      std::copy(last_->found.begin(), last_->found.end(), key.begin());
    }
    return;
  }
  last_.reset();
  const std::vector<std::uint8_t> given(key.begin(), key.end());
  std::vector<std::uint8_t> work(file_.recordSize);
  TreeHeader header;
  ReadHeader(header);
  std::int32_t current = header.root;
  node = 0;
  parent = 0;
  result = KeyBefore;
  std::int32_t last = 0;
  while (current != 0) {
    platform::StopIfTerminated();
    // A search never meets a node twice: a record met again is a link in a
    // circle, and the file is corrupt.
    if (!path.insert(current)) files_.ReportCorrupt(file_);
    files_.ReadRecord(file_, current, work);
    result = compare(key, work);
    last = current;
    std::int32_t next = 0;
    if (result == KeyBefore) next = Left(work);
    if (result == KeyAfter) next = Right(work);
    if (result != KeyEqual) parent = last;
    current = next;
  }
  node = last;
  if (result == KeyEqual) {
    std::copy(work.begin(), work.end(), key.begin());
  }
  if (file_.lockDepth > 0) {
    last_ = LastSearch{file_.lockPeriods,
                       file_.writes,
                       given,
                       std::vector<std::uint8_t>(key.begin(), key.end()),
                       node,
                       parent,
                       result,
                       path};
  }
}

InsertResult RecordTree::Insert(std::span<std::uint8_t> record,
                                const TreeCompare& compare,
                                std::int32_t& recno) {
  std::vector<std::uint8_t> work(file_.recordSize);
  if (!files_.LockFile(file_, cacheRecords)) return InsertResult::Locked;
  TreeHeader header;
  ReadHeader(header);
  std::int32_t node = 0;
  std::int32_t parent = 0;
  std::uint8_t result = 0;
  RecordSet path(files_.RecordCount(file_));
  SearchPath(record, compare, node, parent, result, path);
  InsertResult inserted = InsertResult::Exists;
  if (result != KeyEqual) {
    SetLeft(record, 0);
    SetRight(record, 0);
    if (recno == 0) {
      // The record given out is the free list's first, or a new one when
      // the list is empty. A node of the search path given out would cut
      // the tree off below it, or be linked to itself.
      files_.CheckFreeList(file_);
      if (path.contains(file_.header.freeHead)) files_.ReportCorrupt(file_);
      if (files_.observer != nullptr) TellInsertAhead(record, node, result);
      recno = files_.AllocateRecord(file_);
    }
    // Each write reaches the file before the next is made, in an order that
    // leaves a sound tree wherever a run is cut short: the new record before
    // the link to it (which would otherwise lead to a record that still
    // holds its free link), the link before the node count. Cut short
    // before the link, the record is in neither the tree nor the free list.
    files_.WriteRecord(file_, recno, record);
    files_.WriteBackCache(file_);
    if (node != 0) {
      files_.ReadRecord(file_, node, work);
      if (result == KeyBefore) {
        SetLeft(work, recno);
      } else {
        SetRight(work, recno);
      }
      files_.WriteRecord(file_, node, work);
      files_.WriteBackCache(file_);
    } else {
      header.root = recno;
    }
    header.nodeCount = CountedOn(header.nodeCount, 1);
    WriteHeader(header);
    inserted = InsertResult::Inserted;
    files_.EndTellingAhead();
  }
  files_.UnlockFile(file_);
  return inserted;
}

void RecordTree::TellInsertAhead(std::span<const std::uint8_t> record,
                                 std::int32_t node, std::uint8_t result) {
  // The record given out is the free list's head, checked just now; the
  // link it holds becomes the head. With none after it the list grows
  // first, and those writes are told one by one.
  const std::int32_t given = file_.header.freeHead;
  if (given == 0) return;
  std::vector<std::uint8_t> work(file_.recordSize);
  files_.ReadBlock(file_, work, files_.RecordOffset(file_, given));
  const std::int32_t next = GetI32(work, 2);
  if (next == 0) return;
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> writes;
  RecordFileHeader fileHeader = file_.header;
  fileHeader.freeHead = next;
  std::vector<std::uint8_t> bytes(RecordFileHeader::EncodedSize);
  fileHeader.EncodeTo(bytes);
  writes.emplace_back(0, std::move(bytes));
  writes.emplace_back(files_.RecordOffset(file_, given),
                      std::vector<std::uint8_t>(record.begin(), record.end()));
  TreeHeader header;
  ReadHeader(header);
  if (node != 0) {
    files_.ReadRecord(file_, node, work);
    if (result == KeyBefore) {
      SetLeft(work, given);
    } else {
      SetRight(work, given);
    }
    writes.emplace_back(files_.RecordOffset(file_, node), work);
  } else {
    header.root = given;
  }
  header.nodeCount = CountedOn(header.nodeCount, 1);
  std::vector<std::uint8_t> tree(TreeHeader::EncodedSize);
  header.EncodeTo(tree);
  writes.emplace_back(TreeHeader::Offset, std::move(tree));
  files_.TellAhead(file_, writes);
}

void RecordTree::Delete(std::span<std::uint8_t> key,
                        const TreeCompare& compare) {
  std::vector<std::uint8_t> record(file_.recordSize);
  std::vector<std::uint8_t> above(file_.recordSize);
  if (!files_.LockFile(file_, cacheRecords)) return;
  TreeHeader header;
  ReadHeader(header);
  std::int32_t node = 0;
  std::int32_t parent = 0;
  std::uint8_t result = 0;
  // The records met so far: X's children and the predecessor's path must
  // be new ones, or the links written below would close a circle. Every
  // record is read, and the file found sound, before the first write.
  RecordSet met(files_.RecordCount(file_));
  SearchPath(key, compare, node, parent, result, met);
  if (result == KeyEqual) {
    const std::int32_t left = Left(key);
    const std::int32_t right = Right(key);
    if ((left != 0 && met.contains(left)) ||
        (right != 0 && met.contains(right)) || (left != 0 && left == right)) {
      files_.ReportCorrupt(file_);
    }
    // The links are written one at a time, each reaching the file before
    // the next and all before the node count. With no child or one, that
    // one link unlinks X: a run cut short before it leaves the tree whole.
    if (left == 0 || right == 0) {
      // No child or one: the child (or nothing) takes X's place.
      const std::int32_t child = left != 0 ? left : right;
      if (parent != 0) {
        files_.ReadRecord(file_, parent, record);
        Relink(record, node, child);
        files_.WriteRecord(file_, parent, record);
      } else {
        header.root = child;
      }
    } else {
      // Two children: X's in-order predecessor S, the rightmost node of its
      // left subtree, takes its place.
      met.insert(right);
      met.insert(left);
      files_.ReadRecord(file_, left, record);
      std::int32_t predecessor = left;
      std::int32_t predecessorParent = node;
      while (Right(record) != 0) {
        platform::StopIfTerminated();
        predecessorParent = predecessor;
        predecessor = Right(record);
        if (!met.insert(predecessor)) files_.ReportCorrupt(file_);
        files_.ReadRecord(file_, predecessor, record);
      }
      // S's left subtree moves up to SP (or stays with S): a link from it
      // to a record met on the way would close a circle.
      if (Left(record) != 0 && met.contains(Left(record)))
        files_.ReportCorrupt(file_);
      // No order of these three writes leaves a tree that is whole wherever
      // a run is cut short; the observer's images take such a run back.
      // This one leaves a tree that walks soundly without S (unlinked
      // first) while S lies deeper, and one that meets R twice, which a
      // walk reports, rather than one that silently lacks R's subtree,
      // while S is X's left child.
      if (predecessorParent != node) {
        files_.ReadRecord(file_, predecessorParent, above);
        SetRight(above, Left(record));  // S's left subtree moves up
        files_.WriteRecord(file_, predecessorParent, above);
        files_.WriteBackCache(file_);
      }
      SetRight(record, right);
      if (predecessor != left)
        SetLeft(record, left);  // when S = L it keeps its own left subtree
      files_.WriteRecord(file_, predecessor, record);
      files_.WriteBackCache(file_);
      if (parent != 0) {
        files_.ReadRecord(file_, parent, above);
        Relink(above, node, predecessor);
        files_.WriteRecord(file_, parent, above);
      } else {
        header.root = predecessor;
      }
    }
    files_.WriteBackCache(file_);
    header.nodeCount = CountedOn(header.nodeCount, -1);
    WriteHeader(header);
  }
  files_.UnlockFile(file_);
}

std::int32_t BalancedDepth(std::int32_t nodes) {
  std::int32_t depth = 0;
  while (nodes > 0) {
    ++depth;
    nodes /= 2;
  }
  return depth;
}

std::vector<std::uint8_t> RecordTree::ReadAll() {
  const std::int32_t records = files_.RecordCount(file_);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(records) *
                                  file_.recordSize);
  constexpr std::size_t BlockBytes = 64 * 1024;
  const std::size_t step =
      std::max<std::size_t>(1, BlockBytes / file_.recordSize) *
      file_.recordSize;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    platform::StopIfTerminated();
    const std::size_t n = std::min(step, bytes.size() - at);
    files_.ReadBlock(file_, std::span(bytes).subspan(at, n),
                     files_.RecordOffset(file_, 1) +
                         static_cast<std::int64_t>(at));
  }
  return bytes;
}

std::vector<std::int32_t> RecordTree::InOrder(
    std::span<const std::uint8_t> records, std::int32_t root, TreeShape& shape,
    std::size_t size) {
  const std::int32_t count = static_cast<std::int32_t>(records.size() / size);
  const auto record = [&](std::int32_t recno) {
    return records.subspan(static_cast<std::size_t>(recno - 1) * size, size);
  };
  // Every record met at most once, in the tree or on the free list: the
  // file's records bound both walks.
  std::vector<bool> met(static_cast<std::size_t>(count) + 1, false);
  const auto meet = [&](std::int32_t recno) {
    if (recno < 1 || recno > count || met[static_cast<std::size_t>(recno)]) {
      files_.ReportCorrupt(file_);
    }
    met[static_cast<std::size_t>(recno)] = true;
  };
  for (std::int32_t free = file_.header.freeHead; free != 0;) {
    meet(free);
    const auto r = record(free);
    if (r[0] != FreeMark) files_.ReportCorrupt(file_);
    free = GetI32(r, 2);
  }
  std::vector<std::int32_t> order;
  // The nodes on the way down whose right sides are still to be walked,
  // each with its depth.
  std::vector<std::pair<std::int32_t, std::int32_t>> stack;
  shape = {};
  std::int32_t current = root;
  std::int32_t depth = 1;
  std::uint32_t walked = 0;
  while (current != 0 || !stack.empty()) {
    while (current != 0) {
      // A termination is met within a few hundred records.
      if (walked++ % 256 == 0) platform::StopIfTerminated();
      meet(current);
      stack.emplace_back(current, depth);
      shape.depth = std::max(shape.depth, depth);
      current = Left(record(current));
      ++depth;
    }
    const auto [node, at] = stack.back();
    stack.pop_back();
    order.push_back(node);
    current = Right(record(node));
    depth = at + 1;
  }
  shape.nodes = static_cast<std::int32_t>(order.size());
  return order;
}

TreeShape RecordTree::Shape() {
  CheckShape();
  const bool locked = files_.LockFile(file_, 0);
  files_.ReadFileHeader(file_);
  TreeHeader header;
  ReadHeader(header);
  // Of each record only what the walks need, its first nine bytes (the
  // free mark and link, the tree's links), read through one block buffer.
  constexpr std::size_t Kept = TreeRightOffset + 4;
  const std::int32_t records = files_.RecordCount(file_);
  const std::size_t perBlock =
      std::max<std::size_t>(1, 64 * 1024 / file_.recordSize);
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(records) * Kept);
  for (std::int32_t first = 1; first <= records;
       first += static_cast<std::int32_t>(perBlock)) {
    platform::StopIfTerminated();
    const std::size_t n = std::min<std::size_t>(
        perBlock, static_cast<std::size_t>(records - first + 1));
    block.resize(n * file_.recordSize);
    files_.ReadBlock(file_, block, files_.RecordOffset(file_, first));
    for (std::size_t i = 0; i < n; ++i) {
      std::copy_n(block.begin() +
                      static_cast<std::ptrdiff_t>(i * file_.recordSize),
                  Kept,
                  kept.begin() + static_cast<std::ptrdiff_t>(
                                     (static_cast<std::size_t>(first) - 1 + i) *
                                     Kept));
    }
  }
  TreeShape shape;
  static_cast<void>(InOrder(kept, header.root, shape, Kept));
  if (locked) files_.UnlockFile(file_);
  return shape;
}

bool RecordTree::Balance(bool dryRun, TreeShape& before, TreeShape& after) {
  CheckShape();
  if (!files_.LockFile(file_, 0)) return false;
  files_.ReadFileHeader(file_);
  TreeHeader header;
  ReadHeader(header);
  std::vector<std::uint8_t> records = ReadAll();
  const std::vector<std::int32_t> order =
      InOrder(records, header.root, before, file_.recordSize);
  // The links of each node anew: the middle of each range its root.
  const std::size_t n = order.size();
  std::vector<std::int32_t> left(n, 0);
  std::vector<std::int32_t> right(n, 0);
  struct Range {
    std::size_t low;
    std::size_t high;  // past the last
    std::int32_t* link;
  };
  std::int32_t root = 0;
  std::vector<Range> ranges;
  if (n != 0) ranges.push_back({0, n, &root});
  while (!ranges.empty()) {
    const Range range = ranges.back();
    ranges.pop_back();
    const std::size_t middle = range.low + (range.high - range.low - 1) / 2;
    *range.link = order[middle];
    if (range.low < middle) ranges.push_back({range.low, middle, &left[middle]});
    if (middle + 1 < range.high)
      ranges.push_back({middle + 1, range.high, &right[middle]});
  }
  after = {static_cast<std::int32_t>(n), BalancedDepth(static_cast<std::int32_t>(n))};
  // The records whose links change, in runs of neighbours, each run one
  // write of its whole records.
  std::vector<bool> changed(records.size() / file_.recordSize + 1, false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::span<std::uint8_t> r(
        records.data() + static_cast<std::size_t>(order[i] - 1) * file_.recordSize,
        file_.recordSize);
    if (Left(r) == left[i] && Right(r) == right[i]) continue;
    SetLeft(r, left[i]);
    SetRight(r, right[i]);
    changed[static_cast<std::size_t>(order[i])] = true;
  }
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> writes;
  const std::size_t MostRecordsAWrite =
      std::max<std::size_t>(1, 64 * 1024 / file_.recordSize);
  const std::int32_t count = static_cast<std::int32_t>(changed.size()) - 1;
  for (std::int32_t r = 1; r <= count;) {
    if (!changed[static_cast<std::size_t>(r)]) {
      ++r;
      continue;
    }
    std::int32_t end = r;
    while (end <= count && changed[static_cast<std::size_t>(end)] &&
           static_cast<std::size_t>(end - r) < MostRecordsAWrite) {
      ++end;
    }
    const auto first = records.begin() +
                       static_cast<std::ptrdiff_t>(r - 1) * file_.recordSize;
    writes.emplace_back(
        files_.RecordOffset(file_, r),
        std::vector<std::uint8_t>(
            first, first + static_cast<std::ptrdiff_t>(end - r) * file_.recordSize));
    r = end;
  }
  if (header.root != root) {
    header.root = root;
    std::vector<std::uint8_t> bytes(TreeHeader::EncodedSize);
    header.EncodeTo(bytes);
    writes.emplace_back(TreeHeader::Offset, std::move(bytes));
  }
  if (!dryRun && !writes.empty()) {
    files_.TellAhead(file_, writes);
    for (const auto& [offset, bytes] : writes) {
      files_.WriteBlock(file_, bytes, offset);
    }
    files_.EndTellingAhead();
  }
  files_.UnlockFile(file_);
  return true;
}

std::int32_t RecordTree::Root() {
  TreeHeader header;
  ReadHeader(header);
  return header.root;
}

std::int32_t RecordTree::Count() {
  TreeHeader header;
  ReadHeader(header);
  return header.nodeCount;
}

}  // namespace bbsdata
