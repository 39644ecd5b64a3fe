// The record list store: lists of bytes in extents of expanded-memory pages
// or temporary-file blocks, a sorted free list that merges neighbours and
// hands whole pages back at once, and a handle directory grown page by page.
#include <algorithm>
#include <cstring>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/text_file.h"
#include "support/support.h"

namespace support {

namespace {
// Handles are numbered from 1, so 128 pages of 256 entries allow handles 1 to 32768, which fit the
// 16-bit ListHandle with 0 left over to mean no list.
constexpr std::size_t DirectoryPageEntries = 256;
constexpr std::size_t DirectoryPagesMax = 128;
// The name the run-time error report gives the scratch file, which has no
// name in the directory.
constexpr std::string_view TempFileName = "TEMPF.$$$";

// Space is handed out in whole granules: 1 to 16 bytes take 16, 17 take 32, and 0 stays 0.
std::uint32_t RoundUp16(std::uint32_t x) {
  return (x + Granule - 1) / Granule * Granule;
}

// The order of the free list. Expanded memory comes before the scratch file, so looking at the
// front extent is enough to know whether any expanded memory is free. Within one page or block the
// starts ascend, which puts extents that touch next to each other for merging.
bool SortsBefore(const RecordListStore::Extent& a,
                 const RecordListStore::Extent& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.unit != b.unit) return a.unit < b.unit;
  return a.start < b.start;
}
}  // namespace

// --- Expanded memory ---------------------------------------------------------

ExpandedMemory::ExpandedMemory(int pages, platform::ExitSteps& exitSteps)
    : present_(pages > 0),
      totalPages_(std::max(0, std::min(pages, 65535))),
      pages_(static_cast<std::size_t>(totalPages_)) {
  // The step keeps a pointer to this object, so the pool must still exist when the exit steps run.
  exitSteps.Register([this] {
    for (auto& page : pages_) page.reset();
  });
}

int ExpandedMemory::HandlesHeld() const {
  return static_cast<int>(std::count_if(pages_.begin(), pages_.end(),
                                        [](const auto& p) { return !!p; }));
}

int ExpandedMemory::FreePages() const {
  return present_ ? totalPages_ - HandlesHeld() : 0;
}

// Gives out the lowest free page, filled with zeros. The pool is capped at 65535 pages so that
// index + 1 fits the 16-bit handle.
std::uint16_t ExpandedMemory::Allocate() {
  if (!present_) return 0;
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (!pages_[i]) {
      pages_[i] = std::make_unique<std::array<std::uint8_t, StorePageSize>>();
      return static_cast<std::uint16_t>(i + 1);
    }
  }
  return 0;
}

// The handle must be one that is given out now. For 0 or a number past the pool, at() throws.
std::span<std::uint8_t> ExpandedMemory::Map(std::uint16_t handle) {
  return *pages_.at(static_cast<std::size_t>(handle - 1));
}

void ExpandedMemory::Release(std::uint16_t handle) {
  if (!present_ || handle == 0 || handle > pages_.size()) return;
  pages_[static_cast<std::size_t>(handle - 1)].reset();
}

// --- The store
// ----------------------------------------------------------------

RecordListStore::RecordListStore(platform::Env& env, ExpandedMemory& ems)
    : env_(env), ems_(ems) {
  env_.exitSteps.Register([this] { Close(); });
}

void RecordListStore::Close() {
  if (!tempOpen_) return;
  // Cleared before the close, so a second call does nothing even when the close reports an error.
  tempOpen_ = false;
  // The file has no name in the directory: closing it is all it takes to be
  // gone.
  if (const int code = env_.files.Close(tempFile_)) {
    platform::RunTimeIoError(env_, code, TempFileName);
  }
}

// Turns a handle into its directory page and entry: handle 257 is entry 0 of the second page. Null
// for 0 and for handles past the pages made so far; whether the entry is allocated is left to the
// caller.
RecordListStore::Entry* RecordListStore::EntryOf(ListHandle handle) {
  if (handle == 0) return nullptr;
  const std::size_t page = (handle - 1u) / DirectoryPageEntries;
  if (page >= directory_.size()) return nullptr;
  return &directory_[page][(handle - 1u) % DirectoryPageEntries];
}

const std::vector<RecordListStore::Extent>& RecordListStore::ExtentsOf(
    ListHandle handle) const {
  // The result is a reference, so an unknown handle needs an empty list that outlives the call.
  static const std::vector<Extent> none;
  if (handle == 0) return none;
  const std::size_t page = (handle - 1u) / DirectoryPageEntries;
  if (page >= directory_.size()) return none;
  return directory_[page][(handle - 1u) % DirectoryPageEntries].extents;
}

// Finds the lowest free handle without marking it; Grow does that. No free handle lies below the
// rover, because Free and a failed Allocate move it back down, so the search can start there.
ListHandle RecordListStore::FindHandle() {
  const std::size_t capacity = directory_.size() * DirectoryPageEntries;
  for (std::size_t h = rover_; h <= capacity; ++h) {
    if (!EntryOf(static_cast<ListHandle>(h))->allocated) {
      rover_ = static_cast<std::uint16_t>(h + 1);
      return static_cast<ListHandle>(h);
    }
  }
  // Every existing entry is taken, so the candidate is the first entry of a new page: 257 after
  // one full page. At the page limit none is added, and the check below returns 0.
  const std::size_t candidate = capacity + 1;
  rover_ =
      static_cast<std::uint16_t>(std::min<std::size_t>(capacity + 2, 65535));
  if (directory_.size() < DirectoryPagesMax) {
    directory_.emplace_back(DirectoryPageEntries);
  }
  if (directory_.size() * DirectoryPageEntries < candidate) return 0;
  return static_cast<ListHandle>(candidate);
}

// Sees to it that the free list has something at its front for Grow to take. The order of choice
// is free expanded memory, a fresh page, free scratch space, and last a new scratch block.
bool RecordListStore::MakeFreeSpace() {
  if (!free_.empty() && free_.front().kind == StorageKind::EmsPage) return true;
  if (!free_.empty() && ems_.FreePages() == 0) return true;
  // Unit 0 means that no page or block has been obtained yet.
  Extent fresh{StorageKind::EmsPage, 0, 1, static_cast<std::uint16_t>(0)};
  if (ems_.FreePages() > 0) fresh.unit = ems_.Allocate();
  if (fresh.unit == 0 && free_.empty()) {
    if (!tempOpen_) {
      // A scratch file of this run's own in the current directory, not a
      // fixed name there that another program could have put something at.
      tempOpen_ = env_.files.OpenScratch("", tempFile_) == platform::IoOk;
      tempBlocks_ = 0;
    }
    // Block numbers are 16-bit and start at 1, so the file ends at 65535 blocks.
    if (tempOpen_ && tempBlocks_ < 65535) {
      static const std::vector<std::uint8_t> block(StorePageSize);
      // Writing a full block of zeros extends the file, so the whole block exists before any list
      // uses it. Block 1 lies at offset 0, block 3 at 32768.
      const platform::Transfer put = env_.files.WriteAt(
          tempFile_, static_cast<std::int64_t>(tempBlocks_) * StorePageSize,
          block);
      if (put.code != platform::IoOk) {
        platform::RunTimeIoError(env_, put.code, TempFileName);
      }
      ++tempBlocks_;
      fresh.kind = StorageKind::TempBlock;
      fresh.unit = tempBlocks_;
    }
  }
  if (fresh.unit == 0) return !free_.empty();
  // A whole page or block; the length field holds 16384 as 0x4000.
  fresh.length = static_cast<std::uint16_t>(StorePageSize);
  // The front is the right sorted place: a fresh page is taken only when no expanded memory is in
  // the list, and a fresh block only when the list is empty.
  free_.insert(free_.begin(), fresh);
  return true;
}

// Keeps the list sorted but merges nothing, so callers run TidyFreeList after their last
// insertion. They pass lengths already rounded up to whole granules.
void RecordListStore::InsertFree(const Extent& extent) {
  // After the last extent that sorts before it, so before any equal one.
  auto at = std::find_if(free_.begin(), free_.end(), [&](const Extent& e) {
    return !SortsBefore(e, extent);
  });
  free_.insert(at, extent);
}

void RecordListStore::TidyFreeList() {
  // The index stays put after a merge, so a run collapses into one extent: starts 1, 17 and 33
  // with lengths 16, 16 and 32 become start 1, length 64.
  for (std::size_t i = 0; i + 1 < free_.size();) {
    Extent& current = free_[i];
    const Extent& next = free_[i + 1];
    if (current.kind == next.kind && current.unit == next.unit &&
        current.start + current.length == next.start) {
      current.length = static_cast<std::uint16_t>(current.length + next.length);
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
  // Whole pages of expanded memory go back to the manager at once.
  for (std::size_t i = 0;
       i < free_.size() && free_[i].kind == StorageKind::EmsPage;) {
    // Merging has to come first, since a free page is recognised only as a single extent. Scratch
    // blocks are not given back; they stay in the list for reuse.
    if (free_[i].start == 1 && free_[i].length == StorePageSize) {
      ems_.Release(free_[i].unit);
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

bool RecordListStore::Grow(ListHandle handle, std::int32_t count) {
  Entry* entry = EntryOf(handle);
  if (entry == nullptr || count < 0) return false;
  // Set even for a count of 0, so an empty list still holds its handle.
  entry->allocated = true;
  std::uint32_t remaining = static_cast<std::uint32_t>(count);
  if (remaining == 0) return true;
  std::vector<Extent>& extents = entry->extents;
  // The slack of the last granule is filled first.
  Extent* last = extents.empty() ? nullptr : &extents.back();
  // Kept so that undo can take back the filling of the slack.
  const std::uint16_t lastLength = last ? last->length : 0;
  if (last != nullptr) {
    // A last extent of 20 bytes owns 32, so 12 more fit without new space. Only the last extent of
    // a list may end inside a granule; filling it up before adding another keeps that so.
    const std::uint32_t slack = RoundUp16(last->length) - last->length;
    if (remaining <= slack) {
      last->length = static_cast<std::uint16_t>(last->length + remaining);
      return true;
    }
    if (slack > 0) {
      last->length = static_cast<std::uint16_t>(RoundUp16(last->length));
      remaining -= slack;
    }
  }
  const std::size_t extentsBefore = extents.size();
  auto undo = [&] {
    // No space: everything taken in this call goes back, and the list is as
    // it was, so no extent that does not exist is ever used.
    for (std::size_t i = extents.size(); i > extentsBefore; --i) {
      Extent extent = extents[i - 1];
      // The last piece may have been cut to the bytes in use, but its whole granules were taken,
      // so all of them go back.
      extent.length = static_cast<std::uint16_t>(RoundUp16(extent.length));
      InsertFree(extent);
    }
    extents.resize(extentsBefore);
    if (!extents.empty()) extents.back().length = lastLength;
    TidyFreeList();
  };
  while (remaining > 0) {
    // Here reserve counts the bytes taken from the free list and use the bytes the list gains. An
    // extent can't exceed a page, so 20001 bytes go as 16384 and then 3617 in use out of 3632
    // reserved.
    std::uint32_t reserve = RoundUp16(remaining);
    std::uint32_t use = remaining;
    if (reserve > StorePageSize) {
      reserve = StorePageSize;
      use = StorePageSize;
    }
    remaining -= use;
    while (reserve > 0) {
      if (!MakeFreeSpace() || free_.empty()) {
        undo();
        return false;
      }
      // Takes from the front extent, possibly only part of it. Its start moves up within its own
      // gap, so the list stays sorted.
      Extent& source = free_.front();
      Extent taken{source.kind, source.unit, source.start,
                   static_cast<std::uint16_t>(
                       std::min<std::uint32_t>(reserve, source.length))};
      source.start = static_cast<std::uint16_t>(source.start + taken.length);
      source.length = static_cast<std::uint16_t>(source.length - taken.length);
      if (source.length == 0) free_.erase(free_.begin());
      // Only the piece that completes the reserve is cut to the bytes in use. With 48 reserved for
      // 40 and a front extent of 32, the first piece is 32 long and the second takes 16 but
      // records 8.
      if (taken.length == reserve) {
        taken.length = static_cast<std::uint16_t>(use);
        reserve = 0;
      } else {
        reserve -= taken.length;
        use -= taken.length;
      }
      extents.push_back(taken);
    }
  }
  return true;
}

ListHandle RecordListStore::Allocate(std::int32_t size) {
  const ListHandle handle = FindHandle();
  if (handle == 0) return 0;
  if (!Grow(handle, size)) {
    // Grow marks the entry before it looks for space, and FindHandle has moved the rover past it,
    // so both are put back.
    EntryOf(handle)->allocated = false;
    if (handle < rover_) rover_ = handle;
    return 0;
  }
  return handle;
}

// Works from the last extent backwards. A count larger than the list empties it, and the handle
// stays allocated.
void RecordListStore::Shrink(ListHandle handle, std::int32_t count) {
  Entry* entry = EntryOf(handle);
  if (entry == nullptr || count <= 0) return;
  std::uint32_t remaining = static_cast<std::uint32_t>(count);
  std::vector<Extent>& extents = entry->extents;
  while (remaining > 0 && !extents.empty()) {
    Extent& last = extents.back();
    if (last.length <= remaining) {
      remaining -= last.length;
      // A copy, since pop_back destroys the extent that `last` refers to.
      Extent freed = last;
      freed.length = static_cast<std::uint16_t>(RoundUp16(freed.length));
      extents.pop_back();
      InsertFree(freed);
    } else {
      const std::uint32_t oldRounded = RoundUp16(last.length);
      last.length = static_cast<std::uint16_t>(last.length - remaining);
      remaining = 0;
      const std::uint32_t newRounded = RoundUp16(last.length);
      // Only granules no longer touched are freed. Cutting 40 bytes to 30 frees 16 bytes at start
      // + 32; cutting 40 to 35 frees none, as both round up to 48.
      if (oldRounded > newRounded) {
        InsertFree({last.kind, last.unit,
                    static_cast<std::uint16_t>(last.start + newRounded),
                    static_cast<std::uint16_t>(oldRounded - newRounded)});
      }
    }
  }
  TidyFreeList();
}

void RecordListStore::Free(ListHandle handle) {
  Entry* entry = EntryOf(handle);
  if (entry == nullptr) return;
  // Each extent is copied, so rounding its length leaves the entry alone until it is cleared
  // below.
  for (Extent e : entry->extents) {
    e.length = static_cast<std::uint16_t>(RoundUp16(e.length));
    InsertFree(e);
  }
  entry->extents.clear();
  entry->allocated = false;
  if (handle < rover_) rover_ = handle;
  TidyFreeList();
}

// Copies within one extent; offset plus count must not pass its end, which Transfer sees to.
// Starts count from 1, hence the - 1 in both address sums.
void RecordListStore::MoveBytes(const Extent& extent, std::uint32_t offset,
                                std::uint8_t* buffer, std::size_t count,
                                bool write) {
  if (extent.kind == StorageKind::EmsPage) {
    const std::span<std::uint8_t> page = ems_.Map(extent.unit);
    std::uint8_t* at = page.data() + extent.start - 1 + offset;
    if (write) {
      std::memcpy(at, buffer, count);
    } else {
      std::memcpy(buffer, at, count);
    }
    return;
  }
  // Block 3, start 17, offset 4 gives 32768 + 17 - 1 + 4 = 32788.
  const std::int64_t position =
      static_cast<std::int64_t>(extent.unit - 1) * StorePageSize +
      extent.start - 1 + offset;
  const platform::Transfer done =
      write ? env_.files.WriteAt(tempFile_, position, {buffer, count})
            : env_.files.ReadAt(tempFile_, position, {buffer, count});
  if (done.code != platform::IoOk) {
    platform::RunTimeIoError(env_, done.code, TempFileName);
  }
}

// Walks the extents in order, with extentStart as the list position of each one's first byte. With
// extents of 32 and 16 bytes, 10 bytes from position 30 come as 3 from the first and 7 from the
// second, at offset 0. What lies past the end is skipped without a report, and a reader's buffer
// keeps its old bytes there.
void RecordListStore::Transfer(ListHandle handle, std::uint8_t* buffer,
                               std::size_t count, std::int32_t position,
                               bool write) {
  Entry* entry = EntryOf(handle);
  if (entry == nullptr || position < 1) return;
  std::int64_t wanted = position;
  std::int64_t extentStart = 1;
  std::size_t done = 0;
  std::size_t left = count;
  for (const Extent& extent : entry->extents) {
    const std::int64_t length = extent.length;
    if (left > 0 && extentStart + length - 1 >= wanted) {
      const std::uint32_t offset =
          static_cast<std::uint32_t>(wanted - extentStart);
      const std::size_t chunk = std::min<std::size_t>(left, length - offset);
      MoveBytes(extent, offset, buffer + done, chunk, write);
      done += chunk;
      left -= chunk;
      wanted = extentStart + length;
    }
    extentStart += length;
  }
}

void RecordListStore::Read(ListHandle handle, std::span<std::uint8_t> buffer,
                           std::int32_t position) {
  Transfer(handle, buffer.data(), buffer.size(), position, false);
}

void RecordListStore::Write(ListHandle handle,
                            std::span<const std::uint8_t> buffer,
                            std::int32_t position) {
  // The cast is there because Transfer serves both directions; with write set, it copies out of
  // the buffer.
  Transfer(handle, const_cast<std::uint8_t*>(buffer.data()), buffer.size(),
           position, true);
}

// Records count from 1: record 3 of 100 bytes starts at position 201. The buffer must hold at
// least recordSize bytes.
void RecordListStore::ReadRecord(ListHandle handle,
                                 std::span<std::uint8_t> buffer,
                                 std::int32_t recno, std::uint16_t recordSize) {
  const std::int64_t position =
      static_cast<std::int64_t>(recno - 1) * recordSize + 1;
  // Computed in 64 bits, because the product can pass the 32-bit position that Read takes; such a
  // record is ignored.
  if (position < 1 || position > INT32_MAX) return;
  Read(handle, buffer.first(recordSize), static_cast<std::int32_t>(position));
}

// The list must already be long enough, since writing doesn't grow it and bytes past its end are
// dropped.
void RecordListStore::WriteRecord(ListHandle handle,
                                  std::span<const std::uint8_t> buffer,
                                  std::int32_t recno,
                                  std::uint16_t recordSize) {
  const std::int64_t position =
      static_cast<std::int64_t>(recno - 1) * recordSize + 1;
  if (position < 1 || position > INT32_MAX) return;
  Write(handle, buffer.first(recordSize), static_cast<std::int32_t>(position));
}

}  // namespace support
