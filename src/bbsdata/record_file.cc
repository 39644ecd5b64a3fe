// Record files: fixed-size records behind a 12-byte header, shared by every
// node of a multinode BBS; the header lock, the free list, block transfers
// with their retries, and the error reports of the layer.
#include "bbsdata/record_file.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace bbsdata {

using platform::GetI32;
using platform::GetU16;
using platform::PutI32;
using platform::PutU16;

namespace {
constexpr int LockAttempts = 46;
constexpr int BlockRetries = 120;
constexpr int MinimumMultinodeDosVersion = 330;
}  // namespace

RecordFileHeader RecordFileHeader::Decode(std::span<const std::uint8_t> in) {
  return {GetU16(in, 0), GetU16(in, 2), GetI32(in, 4), GetI32(in, 8)};
}

void RecordFileHeader::EncodeTo(std::span<std::uint8_t> out) const {
  PutU16(out, 0, headerTag);
  PutU16(out, 2, recordSize);
  PutI32(out, 4, dataStart);
  PutI32(out, 8, freeHead);
}

RecordFiles::RecordFiles(platform::Env& env, support::Multitasking& tasks)
    : env_(env), tasks_(tasks) {
  env_.exitSteps.Register([this] { ExitIoReport(); });
}

namespace {
void ResetState(RecordFile& file) {
  file.lockDepth = 0;
  file.sizeRefreshed = false;
  file.knownRecords = -1;
  file.cache.Clear();
}
}  // namespace

platform::Status RecordFiles::OpenRecordFile(RecordFile& file) {
  file.isOpen = false;
  lastIoError_ = static_cast<std::int16_t>(
      env_.files.Open(file.name, platform::OpenMode::ReadWrite, file.handle));
  if (lastIoError_ != 0)
    return platform::Status::Error(lastIoError_, file.name);
  // A handle of a file let go unclosed, given out again, has nothing of
  // this file to flush.
  static_cast<void>(TakeUnflushed(file));
  ResetState(file);
  file.isOpen = true;
  ReadFileHeader(file);
  file.recordSize = file.header.recordSize;
  file.dataStart = file.header.dataStart;
  // A header that makes no sense would divide by zero or read records out
  // of the header itself: such a file is corrupt, and treated as a file
  // whose records can't be read.
  // A size that can't be had stays 0, and the header then counts as corrupt.
  std::int64_t length = 0;
  static_cast<void>(env_.files.Size(file.handle, length));
  if (file.recordSize == 0 ||
      file.dataStart <
          static_cast<std::int32_t>(RecordFileHeader::EncodedSize) ||
      file.dataStart > length) {
    ReportCorrupt(file);
  }
  return platform::Status::Ok();
}

platform::Status RecordFiles::CreateRecordFile(RecordFile& file,
                                               std::int32_t initialRecords) {
  file.isOpen = false;
  if (observer != nullptr) {
    // A name that is taken is never made new here: the observer hears only
    // of files this run makes, and taking the change back erases only them.
    if (env_.files.Exists(file.name)) {
      createsToldAhead_.clear();
      lastIoError_ = platform::IoFileExists;
      return platform::Status::Error(lastIoError_, file.name);
    }
    if (!createsToldAhead_.empty() && createsToldAhead_.front() == file.name) {
      createsToldAhead_.erase(createsToldAhead_.begin());
    } else {
      EndTellingAhead();
      observer->BeforeCreate(file.name);
    }
  }
  lastIoError_ = static_cast<std::int16_t>(
      env_.files.Open(file.name, platform::OpenMode::CreateNew, file.handle));
  if (lastIoError_ != 0)
    return platform::Status::Error(lastIoError_, file.name);
  file.dataStart += static_cast<std::int32_t>(RecordFileHeader::EncodedSize);
  file.header = {10, file.recordSize, file.dataStart, 0};
  ResetState(file);
  file.isOpen = true;
  const std::int32_t freeRecords =
      initialRecords < 0 ? DefaultGrowth : initialRecords;
  // Every write of the making goes to a file nobody else has yet, and
  // nothing comes between them but reads: the observer hears of them all at
  // once, and keeps them in one go before the first.
  const bool toldAlready =
      !toldAhead_.empty() && toldAhead_.front().file == file.name;
  if (observer != nullptr && !toldAlready) TellFirstWrites(file, freeRecords);
  WriteFileHeader(file);
  const std::vector<std::uint8_t> reserved(
      static_cast<std::size_t>(file.dataStart) - RecordFileHeader::EncodedSize);
  WriteBlock(file, reserved, RecordFileHeader::EncodedSize);
  AddFreeRecords(file, freeRecords);
  // What was told of this file and not written as told stands for nothing.
  if (!toldAhead_.empty() && toldAhead_.front().file == file.name) {
    toldAhead_.clear();
  }
  return platform::Status::Ok();
}

void RecordFiles::CloseRecordFile(RecordFile& file) {
  if (!file.isOpen) return;
  if (file.lockDepth > 0) {
    file.lockDepth = 1;
    UnlockFile(file);
  }
  // A file written since its last flush is flushed now, while it still can
  // be: the step that wrote it is not marked done before its writes are on
  // disk. A failed flush is reported by the FlushWritten before the mark.
  if (TakeUnflushed(file)) {
    if (const int code = env_.files.Sync(file.handle);
        code != 0 && closeFlushCode_ == 0) {
      closeFlushCode_ = code;
      closeFlushName_ = file.name;
    }
  }
  // The cache went out with the unlock and every write through WriteAt: a
  // close that fails loses nothing.
  static_cast<void>(env_.files.Close(file.handle));
  file.isOpen = false;
}

bool RecordFiles::LockFile(RecordFile& file, std::int16_t cacheRecords) {
  if (file.lockDepth > 0) {
    ++file.lockDepth;
    return true;
  }
  if (const int code =
          RegionLock(file, true, 0, RecordFileHeader::EncodedSize)) {
    platform::Tell(env_, {platform::FailureKind::RecordFile, code, file.name,
                          platform::FileOperation::Lock});
    return false;
  }
  file.lockDepth = 1;
  ++file.lockPeriods;
  file.sizeRefreshed = false;
  file.knownRecords = -1;
  SetUpCache(file, cacheRecords);
  return true;
}

void RecordFiles::UnlockFile(RecordFile& file) {
  if (file.lockDepth <= 0) return;
  if (--file.lockDepth > 0) return;
  file.sizeRefreshed = false;
  file.knownRecords = -1;
  if (file.cache.capacity_ > 0) DropCache(file);
  if (const int code =
          RegionLock(file, false, 0, RecordFileHeader::EncodedSize)) {
    // Told, and the run goes on: closing the file lets go of the lock.
    platform::Tell(env_, {platform::FailureKind::RecordFile, code, file.name,
                          platform::FileOperation::Unlock});
  }
}

int RecordFiles::RegionLock(RecordFile& file, bool lock, std::int64_t offset,
                            std::int64_t length) {
  // The lock is taken with one node too: two runs of this system, or this
  // system and the BBS's own tools, share the files as nodes do. A lock
  // nobody else holds is had at the first attempt.
  if (MultinodeLocking && DosVersion < MinimumMultinodeDosVersion) {
    platform::Fail(env_, {platform::FailureKind::DosTooOld, 0, file.name});
  }
  int code = 0;
  NodeWait wait;
  for (int attempt = 1; attempt <= LockAttempts; ++attempt) {
    ++transfers.lockCalls;
    code = env_.files.LockRegion(file.handle, offset, length, lock);
    if (code == 0) break;
    ReportShareError(
        code, file,
        lock ? platform::FileOperation::Lock : platform::FileOperation::Unlock);
    WaitForNode(file, wait);
  }
  EndWait(wait);
  return code;
}

void RecordFiles::WaitForNode(const RecordFile& file, NodeWait& wait) {
  if (wait.since < 0) wait.since = env_.clock.MonotonicMilliseconds();
  tasks_.WaitTicks(retryTicks);
  if (wait.told || lockWaits == nullptr ||
      env_.clock.MonotonicMilliseconds() - wait.since < LockWaitToldAfter) {
    return;
  }
  wait.told = true;
  const std::size_t folders = file.name.find_last_of("\\/:");
  lockWaits->Waiting(
      folders == std::string::npos ? file.name : file.name.substr(folders + 1));
}

void RecordFiles::EndWait(const NodeWait& wait) {
  if (wait.told && lockWaits != nullptr) lockWaits->WaitOver();
}

void RecordFiles::CheckRecordNumber(RecordFile& file, std::int32_t recno) {
  // A link to a record outside the file comes only from a corrupt file.
  if (recno < 1 || recno > RecordCount(file)) {
    ReportCorrupt(file);
  }
}

void RecordFiles::ReadRecord(RecordFile& file, std::int32_t recno,
                             std::span<std::uint8_t> buffer) {
  // The record size comes from the file's header: a buffer of any other
  // size would be filled in part or written past its end. A record number
  // past the end is met by the block read, whose short read is the READ
  // error.
  if (buffer.size() != file.recordSize) ReportCorrupt(file);
  if (recno < 1) CheckRecordNumber(file, recno);
  if (file.cache.capacity_ > 0) {
    CachedRead(file, recno, buffer);
  } else {
    ReadBlock(file, buffer, RecordOffset(file, recno));
  }
}

bool RecordFiles::ReadRecordBlock(RecordFile& file, std::int32_t first,
                                  std::int32_t count,
                                  std::span<std::uint8_t> into) {
  if (file.cache.capacity_ > 0 || first < 1 || count < 1 ||
      into.size() != static_cast<std::size_t>(count) * file.recordSize) {
    return false;
  }
  ++transfers.reads;
  const platform::Transfer got =
      env_.files.ReadAt(file.handle, RecordOffset(file, first), into);
  return got.code == platform::IoOk && got.count == into.size();
}

void RecordFiles::WriteRecord(RecordFile& file, std::int32_t recno,
                              std::span<const std::uint8_t> buffer) {
  // A write past the end would make the file as long as the number says.
  if (buffer.size() != file.recordSize) ReportCorrupt(file);
  CheckRecordNumber(file, recno);
  ++file.writes;
  if (file.cache.capacity_ > 0) {
    CachedWrite(file, recno, buffer);
  } else {
    WriteBlock(file, buffer, RecordOffset(file, recno));
  }
}

void RecordFiles::AddFreeRecords(RecordFile& file, std::int32_t n) {
  if (n <= 0) return;
  // A record smaller than the free prefix can't be on the free list.
  if (file.recordSize < FreePrefixSize) ReportCorrupt(file);
  if (file.lockDepth == 0 || !file.sizeRefreshed) RefreshFileSize(file);
  file.sizeRefreshed = true;
  ReadFileHeader(file);
  const std::int32_t count = RecordCount(file);
  // The new records' numbers, and the one after the last, must be record
  // numbers; a file of 2^31 records is no file this system made.
  if (count > INT32_MAX - 1 - n) ReportCorrupt(file);
  std::vector<std::uint8_t> records(static_cast<std::size_t>(n) *
                                    file.recordSize);
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::span<std::uint8_t> record(
        records.data() + static_cast<std::size_t>(i - 1) * file.recordSize,
        file.recordSize);
    record[0] = FreeMark;
    record[1] = 0;
    PutI32(record, 2, i == n ? file.header.freeHead : count + i + 1);
  }
  WriteBlock(file, records, RecordOffset(file, count + 1));
  // On disk before the header lists them, so that a crash of the host never
  // leaves a free list running into records that are not there; under an
  // observer, whose images take the whole change back, the flush before the
  // step's mark is enough.
  if (observer == nullptr) FlushFile(file);
  file.header.freeHead = count + 1;
  WriteFileHeader(file);
}

std::int32_t RecordFiles::CheckedFreeHead(
    RecordFile& file, std::span<std::uint8_t, FreePrefixSize> prefix) {
  if (file.recordSize < FreePrefixSize) ReportCorrupt(file);
  ReadFileHeader(file);
  const std::int32_t head = file.header.freeHead;
  if (head == 0) return 0;
  CheckRecordNumber(file, head);
  ReadFreePrefix(file, head, prefix);
  // A first record without the free mark is one in use (a node of the
  // directory's tree, say): handing it out would write over it. A link
  // outside the file, or back to the record itself, would be handed on to
  // the next allocation.
  const std::int32_t next = GetI32(prefix, 2);
  if (prefix[0] != FreeMark || next == head ||
      (next != 0 && (next < 1 || next > RecordCount(file)))) {
    ReportCorrupt(file);
  }
  return head;
}

void RecordFiles::CheckFreeList(RecordFile& file) {
  std::array<std::uint8_t, FreePrefixSize> prefix{};
  CheckedFreeHead(file, prefix);
}

std::int32_t RecordFiles::GrowthFor(RecordFile& file) {
  if (file.recordLimit <= 0) return DefaultGrowth;
  return std::clamp(file.recordLimit - RecordCount(file), 0, DefaultGrowth);
}

bool RecordFiles::HasRoom(RecordFile& file) {
  ReadFileHeader(file);
  return file.header.freeHead != 0 || GrowthFor(file) > 0;
}

std::int32_t RecordFiles::AllocateRecord(RecordFile& file) {
  std::array<std::uint8_t, FreePrefixSize> prefix{};
  const std::int32_t head = CheckedFreeHead(file, prefix);
  if (head != 0) {
    file.header.freeHead = GetI32(prefix, 2);
    WriteFileHeader(file);
  }
  if (file.header.freeHead == 0) AddFreeRecords(file, GrowthFor(file));
  if (head != 0) return head;
  // The list was empty: the records just added are chained in ascending
  // order, so the one after the first becomes the head (none when the
  // limit left room for one only).
  ReadFileHeader(file);
  const std::int32_t first = file.header.freeHead;
  const std::int32_t records = RecordCount(file);
  if (first < 1 || first > records) ReportCorrupt(file);
  file.header.freeHead = first < records ? first + 1 : 0;
  WriteFileHeader(file);
  return first;
}

void RecordFiles::ReleaseRecord(RecordFile& file, std::int32_t recno) {
  CheckRecordNumber(file, recno);
  std::array<std::uint8_t, FreePrefixSize> prefix{};
  const std::int32_t old = CheckedFreeHead(file, prefix);
  // The record the list starts with is free already; linking it to itself
  // would hand it out at every allocation from then on.
  if (recno == old) ReportCorrupt(file);
  // Every change still waiting in the cache (the tree's unlinking of the
  // record among them) reaches the file before the record's free mark, and
  // the free mark before the header puts the record on the free list. The
  // free link lies over the record's tree links: written while the record
  // was still in the tree, a run cut short would leave a tree whose links
  // lead into the free list. A run cut short anywhere else leaves a record
  // that is in neither; a header written first would leave one that is in
  // both, and the next two adds would be given it twice.
  WriteBackCache(file);
  ReadFreePrefix(file, recno, prefix);
  prefix[0] = FreeMark;
  PutI32(prefix, 2, old);
  WriteFreePrefix(file, recno, prefix);
  WriteBackCache(file);
  file.header.freeHead = recno;
  WriteFileHeader(file);
}

void RecordFiles::ReadFreePrefix(
    RecordFile& file, std::int32_t recno,
    std::span<std::uint8_t, FreePrefixSize> prefix) {
  if (const int slot = FindSlot(file, recno)) {
    const auto image = SlotImage(file, slot);
    std::copy_n(image.begin(), FreePrefixSize, prefix.begin());
    return;
  }
  ReadBlock(file, prefix, RecordOffset(file, recno));
}

void RecordFiles::WriteFreePrefix(
    RecordFile& file, std::int32_t recno,
    std::span<const std::uint8_t, FreePrefixSize> prefix) {
  if (const int slot = FindSlot(file, recno)) {
    std::copy(prefix.begin(), prefix.end(), SlotImage(file, slot).begin());
    file.cache.slots_[static_cast<std::size_t>(slot - 1)].dirty = true;
    return;
  }
  WriteBlock(file, prefix, RecordOffset(file, recno));
}

void RecordFiles::ReadFileHeader(RecordFile& file) {
  std::array<std::uint8_t, RecordFileHeader::EncodedSize> bytes{};
  ReadBlock(file, bytes, 0);
  file.header = RecordFileHeader::Decode(bytes);
}

void RecordFiles::WriteFileHeader(RecordFile& file) {
  if (!LockFile(file, 0)) return;
  std::array<std::uint8_t, RecordFileHeader::EncodedSize> bytes{};
  file.header.EncodeTo(bytes);
  WriteBlock(file, bytes, 0);
  UnlockFile(file);
}

void RecordFiles::ReadBlock(RecordFile& file, std::span<std::uint8_t> buffer,
                            std::int64_t offset) {
  lastIoError_ = 0;
  int attempts = 0;
  bool first = true;
  int code = 0;
  NodeWait wait;
  for (;;) {
    ++transfers.reads;
    code = env_.files.ReadAt(file.handle, offset, buffer).code;
    lastIoError_ = static_cast<std::int16_t>(code);
    if (code == platform::IoDiskReadError && first) {
      // Another node may have appended records since this handle last saw
      // the file: a first short read is tried again with the length brought
      // up to date, and that retry does not count against the waits.
      first = false;
      RefreshFileSize(file);
      continue;
    }
    first = false;
    if (code == platform::IoAccessDenied || code == platform::IoLockViolation) {
      WaitForNode(file, wait);
      if (++attempts <= BlockRetries) continue;
    }
    break;
  }
  EndWait(wait);
  if (code != 0) FailTransfer(platform::FileOperation::Read, code, file);
}

void RecordFiles::WriteBlock(RecordFile& file,
                             std::span<const std::uint8_t> buffer,
                             std::int64_t offset) {
  ++file.writes;
  if (observer != nullptr) {
    if (!toldAhead_.empty() && toldAhead_.front().file == file.name &&
        toldAhead_.front().offset == offset &&
        std::equal(buffer.begin(), buffer.end(),
                   toldAhead_.front().after.begin(),
                   toldAhead_.front().after.end())) {
      toldAhead_.erase(toldAhead_.begin());
    } else {
      // Any other write: what was told ahead no longer stands for it.
      toldAhead_.clear();
      TellObserver(file, buffer, offset);
    }
  }
  lastIoError_ = 0;
  int attempts = 0;
  int code = 0;
  NodeWait wait;
  for (;;) {
    ++transfers.writes;
    code = env_.files.WriteAt(file.handle, offset, buffer).code;
    lastIoError_ = static_cast<std::int16_t>(code);
    if (code == platform::IoAccessDenied || code == platform::IoLockViolation) {
      WaitForNode(file, wait);
      if (++attempts <= BlockRetries) continue;
    }
    break;
  }
  EndWait(wait);
  if (code != 0) FailTransfer(platform::FileOperation::Write, code, file);
  CopyIntoBlock(file, buffer, offset);
  // A write past the known end makes the file longer.
  if (file.knownRecords >= 0 &&
      offset + static_cast<std::int64_t>(buffer.size()) >
          RecordOffset(file, file.knownRecords + 1)) {
    file.knownRecords = -1;
  }
  MarkWritten(file);
}

void RecordFiles::MarkWritten(const RecordFile& file) {
  const int handle = file.handle.handle();
  for (Unflushed& written : unflushed_) {
    if (written.handle != handle) continue;
    written.name = file.name;
    return;
  }
  unflushed_.push_back({handle, file.name});
}

bool RecordFiles::TakeUnflushed(const RecordFile& file) {
  const int handle = file.handle.handle();
  const auto found =
      std::find_if(unflushed_.begin(), unflushed_.end(),
                   [&](const Unflushed& u) { return u.handle == handle; });
  if (found == unflushed_.end()) return false;
  unflushed_.erase(found);
  return true;
}

void RecordFiles::FlushWritten() {
  std::vector<Unflushed> written;
  written.swap(unflushed_);
  int code = closeFlushCode_;
  std::string name = closeFlushName_;
  closeFlushCode_ = 0;
  closeFlushName_.clear();
  for (const Unflushed& each : written) {
    // The handle lent for the flush: its file stays open, its owner's.
    platform::File file(each.handle);
    const int synced = env_.files.Sync(file);
    static_cast<void>(file.Release());
    if (synced != 0 && code == 0) {
      code = synced;
      name = each.name;
    }
  }
  if (code == 0) return;
  lastIoError_ = static_cast<std::int16_t>(code);
  platform::Fail(env_, {platform::FailureKind::RecordFile, code, name,
                        platform::FileOperation::Write});
}

std::int64_t RecordFiles::RecordOffset(const RecordFile& file,
                                       std::int32_t recno) const {
  return file.dataStart +
         static_cast<std::int64_t>(recno - 1) * file.recordSize;
}

std::int32_t RecordFiles::RecordCount(RecordFile& file) {
  if (file.recordSize == 0) return 0;
  // Under the header lock only this run changes the file's length.
  if (file.lockDepth > 0 && file.knownRecords >= 0) return file.knownRecords;
  // A length that can't be had is no length of 0: taken for one, a record
  // just written would count as missing.
  std::int64_t length = 0;
  if (const int code = env_.files.Size(file.handle, length)) {
    FailTransfer(platform::FileOperation::Read, code, file);
  }
  const std::int32_t records =
      length <= file.dataStart
          ? 0
          : static_cast<std::int32_t>(std::min<std::int64_t>(
                (length - file.dataStart) / file.recordSize, INT32_MAX));
  if (file.lockDepth > 0) file.knownRecords = records;
  return records;
}

void RecordFiles::FlushFile(RecordFile& file) {
  // What was written stands for every reader already; the flush guards it
  // against a crash of the host only, and a failed one is not reported
  // here. The file then stays among those written since their last flush,
  // and FlushWritten flushes it again before the step's done mark.
  if (env_.files.Sync(file.handle) == 0) static_cast<void>(TakeUnflushed(file));
}

void RecordFiles::RefreshFileSize(RecordFile& file) {
  // A DOS handle can keep the length the file had when this process last
  // changed it; a second handle sees the current one. Here every handle
  // sees the current length, so opening the second handle is all there is
  // to it, and its result is what LastIoError keeps.
  file.knownRecords = -1;
  platform::File second;
  lastIoError_ = static_cast<std::int16_t>(
      env_.files.Open(file.name, platform::OpenMode::ReadWrite, second));
  if (lastIoError_ != 0) return;
  // Nothing was written through it.
  static_cast<void>(env_.files.Close(second));
}

void RecordFiles::FailTransfer(platform::FileOperation operation, int code,
                               const RecordFile& file) {
  platform::Fail(
      env_, {platform::FailureKind::RecordFile, code, file.name, operation});
}

void RecordFiles::ReportCorrupt(const RecordFile& file) {
  lastIoError_ = platform::IoDiskReadError;
  FailTransfer(platform::FileOperation::Read, platform::IoDiskReadError, file);
}

void RecordFiles::ReportShareError(int code, const RecordFile& file,
                                   platform::FileOperation operation) {
  // The lock service's fatal codes; any other failure is tried again.
  if (code != 1 && code != 6 && code != 36) return;
  platform::Fail(env_,
                 {platform::FailureKind::Share, code, file.name, operation});
}

void RecordFiles::ExitIoReport() {
  if (lastIoError_ == 0) return;
  platform::Tell(env_, {platform::FailureKind::LastError, lastIoError_, ""});
  tasks_.WaitTicks(4);
}

}  // namespace bbsdata
