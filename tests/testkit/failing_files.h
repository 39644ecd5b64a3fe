// Files that fail a chosen call: the Nth call of one kind of file operation
// answers a chosen DOS code, once or from then on, as a disk that fills up,
// a file another program holds or a folder that can't be written does. A
// sweep over N finds every point of an operation where a failure can
// strike.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/testkit.h"

namespace testkit {

// The kinds of file operation counted and failed, each a call of Files.
enum class FileOp {
  Open,
  Read,
  Write,
  Seek,
  Size,
  Truncate,
  Sync,
  Close,
  BeginReplace,
  CommitReplace,
  OpenScratch,
  RemoveWorkDirectory,
  Delete,
  Rename,
  MakeDirectory,
  RemoveDirectory,
  ReadAt,
  WriteAt,
  Lock,  // LockRegion, locking and unlocking alike
  GetFileTime,
  SetFileTime,
  FileLength,
  SyncDirectory,
  RenameNew,
};
inline constexpr std::size_t FileOpCount =
    static_cast<std::size_t>(FileOp::RenameNew) + 1;

std::string_view FileOpName(FileOp op);

// Which call fails, and how.
struct Fault {
  FileOp op = FileOp::Open;
  int nth = 1;  // from 1, counted from when the fault is set
  int code = platform::IoDiskWriteError;
  // Every call of the kind from the nth on fails, not the nth alone.
  bool persistent = false;
  // A failing transfer moves the first half of its bytes first, as a disk
  // that fills up in the middle of a write does.
  bool partial = false;
};

// Forwards every call until the fault's call comes, and answers that one
// with the fault's code. A failed call does what a failed call of the host
// does: a failed open opens nothing, a failed close still closes, a failed
// commit leaves the file as it was and its temporary file gone, a failed
// flush has written what it was given.
class FailingFiles : public ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;

  // Sets the fault (the one before is dropped) and counts afresh.
  void Fail(const Fault& fault) {
    fault_ = fault;
    armed_ = true;
    struck_ = 0;
    calls_.fill(0);
  }
  // No call fails from now on; the counts stay.
  void Heal() { armed_ = false; }
  // The calls of a kind since the fault was set (or since the start).
  int Calls(FileOp op) const { return calls_[static_cast<std::size_t>(op)]; }
  // How many calls the fault failed.
  int Struck() const { return struck_; }

  int OpenFile(std::string_view p, platform::OpenMode m, platform::File& f,
               platform::Access a, platform::Links l) override {
    if (Strikes(FileOp::Open)) return fault_.code;
    return real_.Open(p, m, f, a, l);
  }
  platform::Transfer Read(platform::File& f,
                          std::span<std::uint8_t> b) override {
    if (Strikes(FileOp::Read)) {
      return Partly(real_.Read(f, b.first(fault_.partial ? b.size() / 2 : 0)));
    }
    return real_.Read(f, b);
  }
  platform::Transfer Write(platform::File& f,
                           std::span<const std::uint8_t> b) override {
    if (Strikes(FileOp::Write)) {
      return Partly(real_.Write(f, b.first(fault_.partial ? b.size() / 2 : 0)));
    }
    return real_.Write(f, b);
  }
  int Seek(platform::File& f, std::int64_t o) override {
    return Strikes(FileOp::Seek) ? fault_.code : real_.Seek(f, o);
  }
  int Size(platform::File& f, std::int64_t& s) override {
    return Strikes(FileOp::Size) ? fault_.code : real_.Size(f, s);
  }
  int Truncate(platform::File& f, std::int64_t l) override {
    return Strikes(FileOp::Truncate) ? fault_.code : real_.Truncate(f, l);
  }
  int Sync(platform::File& f) override {
    return Strikes(FileOp::Sync) ? fault_.code : real_.Sync(f);
  }
  int Close(platform::File& f) override {
    const bool strikes = Strikes(FileOp::Close);
    const int code = real_.Close(f);
    return strikes ? fault_.code : code;
  }
  int BeginReplace(std::string_view p, platform::Links l, platform::Access a,
                   platform::Replacement& r) override {
    if (Strikes(FileOp::BeginReplace)) return fault_.code;
    return real_.BeginReplace(p, l, a, r);
  }
  int CommitReplace(platform::Replacement& r) override {
    if (Strikes(FileOp::CommitReplace)) {
      real_.AbandonReplace(r);
      return fault_.code;
    }
    return real_.CommitReplace(r);
  }
  int OpenScratch(std::string_view d, platform::File& f) override {
    return Strikes(FileOp::OpenScratch) ? fault_.code : real_.OpenScratch(d, f);
  }
  int RemoveWorkDirectory(std::string_view p) override {
    return Strikes(FileOp::RemoveWorkDirectory) ? fault_.code
                                                : real_.RemoveWorkDirectory(p);
  }
  int Delete(std::string_view p) override {
    return Strikes(FileOp::Delete) ? fault_.code : real_.Delete(p);
  }
  int Rename(std::string_view a, std::string_view b) override {
    return Strikes(FileOp::Rename) ? fault_.code : real_.Rename(a, b);
  }
  int RenameNew(std::string_view a, std::string_view b) override {
    return Strikes(FileOp::RenameNew) ? fault_.code : real_.RenameNew(a, b);
  }
  int MakeDirectory(std::string_view p) override {
    return Strikes(FileOp::MakeDirectory) ? fault_.code
                                          : real_.MakeDirectory(p);
  }
  int RemoveDirectory(std::string_view p) override {
    return Strikes(FileOp::RemoveDirectory) ? fault_.code
                                            : real_.RemoveDirectory(p);
  }
  platform::Transfer ReadAt(platform::File& f, std::int64_t o,
                            std::span<std::uint8_t> b) override {
    if (Strikes(FileOp::ReadAt)) {
      return Partly(
          real_.ReadAt(f, o, b.first(fault_.partial ? b.size() / 2 : 0)));
    }
    return real_.ReadAt(f, o, b);
  }
  platform::Transfer WriteAt(platform::File& f, std::int64_t o,
                             std::span<const std::uint8_t> b) override {
    if (Strikes(FileOp::WriteAt)) {
      return Partly(
          real_.WriteAt(f, o, b.first(fault_.partial ? b.size() / 2 : 0)));
    }
    return real_.WriteAt(f, o, b);
  }
  int LockRegion(platform::File& f, std::int64_t o, std::int64_t l,
                 bool lock) override {
    return Strikes(FileOp::Lock) ? fault_.code
                                 : real_.LockRegion(f, o, l, lock);
  }
  int GetFileTime(std::string_view p, std::uint32_t& t) override {
    return Strikes(FileOp::GetFileTime) ? fault_.code : real_.GetFileTime(p, t);
  }
  int SetFileTime(std::string_view p, std::uint32_t t) override {
    return Strikes(FileOp::SetFileTime) ? fault_.code : real_.SetFileTime(p, t);
  }
  int FileLength(std::string_view p, std::int64_t& l) override {
    return Strikes(FileOp::FileLength) ? fault_.code : real_.FileLength(p, l);
  }
  int SyncDirectory(std::string_view d) override {
    return Strikes(FileOp::SyncDirectory) ? fault_.code
                                          : real_.SyncDirectory(d);
  }

 private:
  // Counts the call; whether the fault fails it.
  bool Strikes(FileOp op) {
    const int call = ++calls_[static_cast<std::size_t>(op)];
    const bool strikes =
        armed_ && op == fault_.op &&
        (call == fault_.nth || (fault_.persistent && call > fault_.nth));
    if (strikes) ++struck_;
    return strikes;
  }
  // A transfer of the part that went through, answered with the code.
  platform::Transfer Partly(const platform::Transfer& part) const {
    return {fault_.code, part.code == platform::IoOk ? part.count : 0};
  }

  Fault fault_;
  bool armed_ = false;
  int struck_ = 0;
  std::array<int, FileOpCount> calls_{};
};

// Forwards every call and keeps, in their order, the writes and flushes of
// open files, each with the name its file was opened under ("" for a file
// opened otherwise), so that a test can see what reached a file before
// what.
class RecordingFiles : public ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;

  struct Call {
    FileOp op = FileOp::Write;  // Write, WriteAt or Sync
    std::string name;
    std::string bytes;  // what a write wrote
  };
  const std::vector<Call>& calls() const { return calls_; }

  int OpenFile(std::string_view p, platform::OpenMode m, platform::File& f,
               platform::Access a, platform::Links l) override {
    const int code = real_.Open(p, m, f, a, l);
    if (code == platform::IoOk) names_[f.handle()] = std::string(p);
    return code;
  }
  platform::Transfer Write(platform::File& f,
                           std::span<const std::uint8_t> b) override {
    Keep(FileOp::Write, f, b);
    return real_.Write(f, b);
  }
  platform::Transfer WriteAt(platform::File& f, std::int64_t o,
                             std::span<const std::uint8_t> b) override {
    Keep(FileOp::WriteAt, f, b);
    return real_.WriteAt(f, o, b);
  }
  int Sync(platform::File& f) override {
    Keep(FileOp::Sync, f, {});
    return real_.Sync(f);
  }
  int Close(platform::File& f) override {
    names_.erase(f.handle());
    return real_.Close(f);
  }

 private:
  void Keep(FileOp op, const platform::File& f,
            std::span<const std::uint8_t> b) {
    const auto name = names_.find(f.handle());
    calls_.push_back({op, name == names_.end() ? "" : name->second,
                      std::string(b.begin(), b.end())});
  }

  std::map<int, std::string> names_;
  std::vector<Call> calls_;
};

inline std::string_view FileOpName(FileOp op) {
  static constexpr std::array<std::string_view, FileOpCount> names = {
      "Open",         "Read",          "Write",         "Seek",
      "Size",         "Truncate",      "Sync",          "Close",
      "BeginReplace", "CommitReplace", "OpenScratch",   "RemoveWorkDirectory",
      "Delete",       "Rename",        "MakeDirectory", "RemoveDirectory",
      "ReadAt",       "WriteAt",       "Lock",          "GetFileTime",
      "SetFileTime",  "FileLength",    "SyncDirectory", "RenameNew"};
  return names[static_cast<std::size_t>(op)];
}

}  // namespace testkit
