// Change images: the observer's view of every block write, file made and
// file erased, the keeper that holds them for a journal, and the taking
// back of a change from them when a run was cut short.
#include "bbsdata/change_images.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <set>

#include "bbsdata/record_file.h"
#include "platform/bytes.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace bbsdata {

void ChangeObserver::BeforeWrites(const RecordFile& file,
                                  std::span<const WriteImage> images) {
  for (const WriteImage& image : images) {
    BeforeWrite(file, image.offset, image.before, image.after,
                image.lengthBefore);
  }
}

void ChangeObserver::BeforeMaking(std::span<const std::string> names,
                                  std::span<const WriteImage> images) {
  for (const std::string& name : names) BeforeCreate(name);
  for (const WriteImage& image : images) {
    RecordFile file;
    file.name = image.file;
    BeforeWrite(file, image.offset, image.before, image.after,
                image.lengthBefore);
  }
}

namespace {

// The writes CreateRecordFile makes in a file it has just made, empty,
// with this header (its free list empty): the header, the reserved area,
// the first free records as AddFreeRecords makes them in a file of none,
// and the header again with the first of them as the list's head.
std::vector<WriteImage> FirstWriteImages(const std::string& name,
                                         const RecordFileHeader& made,
                                         std::int32_t freeRecords) {
  std::vector<std::uint8_t> header(RecordFileHeader::EncodedSize);
  made.EncodeTo(header);
  std::vector<WriteImage> images;
  images.push_back({name, 0, {}, header, 0});
  const std::int64_t length = RecordFileHeader::EncodedSize;
  images.push_back({name,
                    length,
                    {},
                    std::vector<std::uint8_t>(
                        static_cast<std::size_t>(made.dataStart - length), 0),
                    length});
  if (freeRecords > 0 && made.recordSize >= FreePrefixSize) {
    std::vector<std::uint8_t> records(static_cast<std::size_t>(freeRecords) *
                                      made.recordSize);
    for (std::int32_t i = 1; i <= freeRecords; ++i) {
      const std::span<std::uint8_t> record(
          records.data() + static_cast<std::size_t>(i - 1) * made.recordSize,
          made.recordSize);
      record[0] = FreeMark;
      record[1] = 0;
      platform::PutI32(record, 2, i == freeRecords ? made.freeHead : i + 1);
    }
    const std::int64_t end =
        made.dataStart + static_cast<std::int64_t>(records.size());
    images.push_back(
        {name, made.dataStart, {}, std::move(records), made.dataStart});
    RecordFileHeader listed = made;
    listed.freeHead = 1;
    std::vector<std::uint8_t> after(RecordFileHeader::EncodedSize);
    listed.EncodeTo(after);
    images.push_back({name, 0, header, std::move(after), end});
  }
  return images;
}

}  // namespace

void RecordFiles::TellMakingAhead(std::span<RecordFile* const> files,
                                  std::int32_t initialRecords,
                                  std::span<const std::uint8_t> firstReserved) {
  createsToldAhead_.clear();
  toldAhead_.clear();
  if (observer == nullptr) return;
  std::vector<std::string> names;
  std::vector<WriteImage> images;
  const std::int32_t freeRecords =
      initialRecords < 0 ? DefaultGrowth : initialRecords;
  for (const RecordFile* file : files) {
    if (env_.files.Exists(file->name)) return;
    names.push_back(file->name);
    // The header CreateRecordFile gives it: before, its data start holds
    // the reserved bytes alone.
    const RecordFileHeader made{
        10, file->recordSize,
        file->dataStart +
            static_cast<std::int32_t>(RecordFileHeader::EncodedSize),
        0};
    std::vector<WriteImage> first =
        FirstWriteImages(file->name, made, freeRecords);
    images.insert(images.end(), std::make_move_iterator(first.begin()),
                  std::make_move_iterator(first.end()));
  }
  if (!firstReserved.empty() && !files.empty()) {
    // Over the first file's reserved bytes, all 0, once every file is made
    // and as long as its making left it.
    const RecordFile& file = *files.front();
    const std::int64_t at = RecordFileHeader::EncodedSize;
    const std::int64_t reserved = file.dataStart;
    const std::int64_t length =
        at + reserved +
        (file.recordSize >= FreePrefixSize
             ? static_cast<std::int64_t>(freeRecords) * file.recordSize
             : 0);
    if (static_cast<std::int64_t>(firstReserved.size()) > reserved) return;
    images.push_back({file.name, at,
                      std::vector<std::uint8_t>(firstReserved.size(), 0),
                      {firstReserved.begin(), firstReserved.end()}, length});
  }
  observer->BeforeMaking(names, images);
  createsToldAhead_ = std::move(names);
  toldAhead_ = std::move(images);
}

void RecordFiles::TellFirstWrites(RecordFile& file, std::int32_t freeRecords) {
  toldAhead_.clear();
  std::int64_t length = 0;
  // Only a file found empty is told ahead: what stands where the writes go
  // is then known without reading it.
  if (env_.files.Size(file.handle, length) != platform::IoOk || length != 0) {
    return;
  }
  std::vector<WriteImage> images =
      FirstWriteImages(file.name, file.header, freeRecords);
  observer->BeforeWrites(file, images);
  toldAhead_ = std::move(images);
}

void RecordFiles::TellAhead(
    RecordFile& file,
    const std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>>&
        writes) {
  toldAhead_.clear();
  if (observer == nullptr || file.lockDepth == 0) return;
  // A change waiting in the cache would reach the file between them.
  for (int slot = 1; slot <= file.cache.count_; ++slot) {
    if (file.cache.slots_[static_cast<std::size_t>(slot - 1)].dirty) return;
  }
  std::int64_t length = 0;
  if (env_.files.Size(file.handle, length) != platform::IoOk) return;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const auto& [offset, bytes] : writes) {
    const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
    if (bytes.empty() || offset < 0 || end > length) return;
    spans.emplace_back(offset, end);
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return;
  }
  // What stands where each goes is what the file holds now: none of the
  // others writes there.
  std::vector<WriteImage> images;
  for (const auto& [offset, bytes] : writes) {
    std::vector<std::uint8_t> before(bytes.size());
    ReadBlock(file, before, offset);
    images.push_back({file.name, offset, std::move(before), bytes, length});
  }
  ChangeObserver* const told = observer;
  try {
    told->BeforeWrites(file, images);
  } catch (...) {
    DiscardCache(file);
    throw;
  }
  toldAhead_ = std::move(images);
}

void RecordFiles::TellObserver(RecordFile& file,
                               std::span<const std::uint8_t> buffer,
                               std::int64_t offset) {
  // What stands there is read from the file itself: the cache holds what
  // this lock period is about to write, not what the file holds.
  std::int64_t length = 0;
  if (const int code = env_.files.Size(file.handle, length)) {
    FailTransfer(platform::FileOperation::Read, code, file);
  }
  const std::int64_t size = static_cast<std::int64_t>(buffer.size());
  const std::int64_t standing =
      std::clamp<std::int64_t>(length - offset, 0, size);
  std::vector<std::uint8_t> before(static_cast<std::size_t>(standing));
  if (standing > 0) ReadBlock(file, before, offset);
  ChangeObserver* const told = observer;
  try {
    told->BeforeWrite(file, offset, before, buffer, length);
  } catch (...) {
    // The observer could not keep the image and ends the program: the
    // changes still waiting in the cache must not reach the file when the
    // end closes it, as the image of none of them was kept.
    DiscardCache(file);
    throw;
  }
}

void ImageKeeper::BeforeWrite(const RecordFile& file, std::int64_t offset,
                              std::span<const std::uint8_t> before,
                              std::span<const std::uint8_t> after,
                              std::int64_t lengthBefore) {
  images.writes.push_back({file.name,
                           offset,
                           {before.begin(), before.end()},
                           {after.begin(), after.end()},
                           lengthBefore});
  if (kept) kept(images);
}

void ImageKeeper::BeforeCreate(std::string_view name) {
  images.created.emplace_back(name);
  if (kept) kept(images);
}

void ImageKeeper::BeforeErase(std::string_view name) {
  images.erased.emplace_back(name);
  if (kept) kept(images);
}

namespace {

bool Sound(const WriteImage& w) {
  constexpr std::int64_t Limit = std::int64_t{1} << 40;
  return !w.file.empty() && !w.after.empty() &&
         w.before.size() <= w.after.size() && w.offset >= 0 &&
         w.offset < Limit && w.after.size() < static_cast<std::size_t>(Limit) &&
         w.lengthBefore >= 0 && w.lengthBefore < Limit;
}

std::int64_t End(const WriteImage& w) {
  return w.offset + static_cast<std::int64_t>(w.after.size());
}

// Whether a file holds, in every byte its writes cover, what it held at one
// point of the change: after the first j writes for some j, the (j + 1)th
// possibly half made. A taking back cut short leaves such a point too, but
// with the bytes that writes past the old end added still there, so a byte
// that was not yet in the file at that point may hold what any later write
// put there. The file's length must lie between the point's and the
// longest the change made it. `read` gives the bytes standing now at an
// offset, as many as the file has of them.
bool HoldsAPointOfTheChange(
    const std::vector<const WriteImage*>& writes, std::int64_t length,
    const std::function<std::vector<std::uint8_t>(std::int64_t, std::int64_t)>&
        read) {
  const std::size_t writeCount = writes.size();
  // The file's length after the first j writes.
  std::vector<std::int64_t> lengthAt(writeCount + 1);
  lengthAt[0] = writes[0]->lengthBefore;
  for (std::size_t j = 1; j <= writeCount; ++j) {
    lengthAt[j] = std::max(lengthAt[j - 1], End(*writes[j - 1]));
  }
  if (length > lengthAt[writeCount]) return false;
  // The bytes the writes cover, as runs that do not overlap.
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (const WriteImage* w : writes) runs.push_back({w->offset, End(*w)});
  std::sort(runs.begin(), runs.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  for (const auto& run : runs) {
    if (!merged.empty() && run.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, run.second);
    } else {
      merged.push_back(run);
    }
  }
  // failures[j]: the bytes that rule out the point after j writes, kept as
  // differences so that a run of points is marked in one step.
  std::vector<std::int64_t> failures(writeCount + 2, 0);
  auto ruleOut = [&](std::size_t first, std::size_t last) {
    if (first > last) return;
    ++failures[first];
    --failures[last + 1];
  };
  std::vector<std::size_t> touching;
  std::vector<std::size_t> covering;
  for (const auto& [start, end] : merged) {
    platform::StopIfTerminated();
    const std::vector<std::uint8_t> now = read(start, end - start);
    touching.clear();
    for (std::size_t i = 0; i < writeCount; ++i) {
      if (writes[i]->offset < end && End(*writes[i]) > start) {
        touching.push_back(i);
      }
    }
    for (std::int64_t position = start; position < end; ++position) {
      const std::size_t at = static_cast<std::size_t>(position - start);
      const int standing = at < now.size() ? now[at] : -1;
      covering.clear();
      std::bitset<256> written;
      for (std::size_t i : touching) {
        const WriteImage& w = *writes[i];
        if (position < w.offset || position >= End(w)) continue;
        covering.push_back(i);
        written.set(w.after[static_cast<std::size_t>(position - w.offset)]);
      }
      // Before the first write that covers it, the byte is what that
      // write's image found there, or not in the file at all.
      const WriteImage& first = *writes[covering.front()];
      const std::size_t into =
          static_cast<std::size_t>(position - first.offset);
      int value = into < first.before.size() ? first.before[into] : -1;
      // Points 0 .. covering[0] see that value, then each covering write's.
      std::size_t from = 0;
      for (std::size_t k = 0; k <= covering.size(); ++k) {
        const std::size_t to = k < covering.size() ? covering[k] : writeCount;
        const bool last = k == covering.size();
        const int next =
            last ? -1
                 : writes[covering[k]]->after[static_cast<std::size_t>(
                       position - writes[covering[k]]->offset)];
        if (value == -1) {
          if (standing != -1 &&
              !written.test(static_cast<std::size_t>(standing))) {
            ruleOut(from, to);
          }
        } else if (standing != value) {
          // The write after the last point of the run may be half made.
          if (last || standing != next) {
            ruleOut(from, to);
          } else if (to > from) {
            ruleOut(from, to - 1);
          }
        }
        if (!last) {
          value = next;
          from = to + 1;
        }
      }
    }
  }
  std::int64_t ruledOut = 0;
  for (std::size_t j = 0; j <= writeCount; ++j) {
    ruledOut += failures[j];
    if (ruledOut == 0 && lengthAt[j] <= length) return true;
  }
  return false;
}

}  // namespace

RestoreResult RecordFiles::RestoreImages(const ChangeImages& images) {
  for (const WriteImage& w : images.writes) {
    if (!Sound(w)) return {RestoreOutcome::Unusable, w.file};
  }
  // What is taken back here is not itself a change to keep.
  ChangeObserver* const saved = observer;
  observer = nullptr;
  struct Put {
    RecordFiles& files;
    ChangeObserver* saved;
    ~Put() { files.observer = saved; }
  } put{*this, saved};

  const std::set<std::string> created(images.created.begin(),
                                      images.created.end());
  const std::set<std::string> erased(images.erased.begin(),
                                     images.erased.end());
  struct Written {
    RecordFile file;
    std::vector<const WriteImage*> writes;
    bool open = false;
  };
  // By name, which is also the order the locks are taken in.
  std::map<std::string, Written> written;
  std::map<std::string, std::vector<const WriteImage*>> made;
  for (const WriteImage& w : images.writes) {
    if (created.count(w.file) != 0) {
      made[w.file].push_back(&w);
    } else {
      written[w.file].writes.push_back(&w);
    }
  }
  auto release = [&] {
    for (auto& [name, entry] : written) {
      if (entry.open) CloseRecordFile(entry.file);
    }
  };
  auto readFrom = [this](RecordFile& file, std::int64_t length) {
    return [this, &file, length](std::int64_t offset, std::int64_t count) {
      const std::int64_t standing =
          std::clamp<std::int64_t>(length - offset, 0, count);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(standing));
      if (standing > 0) ReadBlock(file, bytes, offset);
      return bytes;
    };
  };

  for (auto& [name, entry] : written) {
    entry.file.name = name;
    // A file the change erased is not brought back.
    if (erased.count(name) != 0 && !env_.files.Exists(name)) continue;
    lastIoError_ = static_cast<std::int16_t>(env_.files.Open(
        name, platform::OpenMode::ReadWrite, entry.file.handle));
    if (lastIoError_ != 0) {
      release();
      return {RestoreOutcome::ChangedSince, name};
    }
    entry.file.isOpen = true;
    entry.open = true;
    if (!LockFile(entry.file, 0)) {
      release();
      return {RestoreOutcome::Locked, name};
    }
  }
  for (auto& [name, entry] : written) {
    if (!entry.open) continue;
    std::int64_t length = 0;
    if (const int code = env_.files.Size(entry.file.handle, length)) {
      FailTransfer(platform::FileOperation::Read, code, entry.file);
    }
    if (!HoldsAPointOfTheChange(entry.writes, length,
                                readFrom(entry.file, length))) {
      release();
      return {RestoreOutcome::ChangedSince, name};
    }
  }
  // A file the change made and wrote is its own only while it holds what
  // the change wrote; one it was about to make but did not write may have
  // been made by someone else in between, and is taken for its own only
  // while it is empty.
  std::vector<std::string> toErase;
  for (const std::string& name : images.created) {
    if (std::find(toErase.begin(), toErase.end(), name) != toErase.end() ||
        !env_.files.Exists(name)) {
      continue;
    }
    const auto writes = made.find(name);
    if (writes == made.end()) {
      std::int64_t length = -1;
      if (env_.files.FileLength(name, length) == platform::IoOk &&
          length == 0) {
        toErase.push_back(name);
      }
      continue;
    }
    RecordFile file;
    file.name = name;
    std::int64_t length = 0;
    const bool ours =
        env_.files.Open(name, platform::OpenMode::Read, file.handle) ==
            platform::IoOk &&
        env_.files.Size(file.handle, length) == platform::IoOk &&
        HoldsAPointOfTheChange(writes->second, length, readFrom(file, length));
    // Only read: its close can lose nothing.
    if (file.handle.IsOpen()) static_cast<void>(env_.files.Close(file.handle));
    if (!ours) {
      release();
      return {RestoreOutcome::ChangedSince, name};
    }
    toErase.push_back(name);
  }

  for (auto w = images.writes.rbegin(); w != images.writes.rend(); ++w) {
    const auto found = written.find(w->file);
    if (found == written.end() || !found->second.open || w->before.empty()) {
      continue;
    }
    WriteBlock(found->second.file, w->before, w->offset);
  }
  for (auto& [name, entry] : written) {
    if (!entry.open) continue;
    const std::int64_t first = entry.writes.front()->lengthBefore;
    // Its length was had above, before the records went back; should this
    // second look fail, the file keeps its length rather than being cut.
    std::int64_t length = 0;
    static_cast<void>(env_.files.Size(entry.file.handle, length));
    if (length > first) {
      if (const int code = env_.files.Truncate(entry.file.handle, first)) {
        FailTransfer(platform::FileOperation::Write, code, entry.file);
      }
      entry.file.knownRecords = -1;
    }
    FlushFile(entry.file);
  }
  release();
  // The records are back as they were; erasing the files the change made
  // is the last step and best effort.
  for (const std::string& name : toErase) {
    static_cast<void>(env_.files.Delete(name));
  }
  return {};
}

}  // namespace bbsdata
