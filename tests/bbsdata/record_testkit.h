// A scripted Env with the record file layer on it, and files that note
// every block transfer and lock call.
#pragma once

#include <gtest/gtest.h>

#include <set>

#include "bbsdata/record_file.h"
#include "platform/bytes.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "testkit/testkit.h"

namespace bbsdata {

struct TransferNote {
  char kind;  // 'R' read, 'W' write, 'L' lock, 'U' unlock, 'S' size
  std::int64_t offset;
  std::int64_t length;
  bool operator==(const TransferNote&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TransferNote& n) {
  return out << n.kind << "@" << n.offset << "+" << n.length;
}

// The exit code of a run cut short by CutAt, as a shell shows a kill.
inline constexpr int KilledCode = 137;

// Notes the block transfers and lock calls; can answer a code for locks, and
// end the run right before a chosen write to one file, as a kill would.
class NotingFiles : public testkit::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  int OpenFile(std::string_view p, platform::OpenMode m, platform::File& f,
               platform::Access a, platform::Links l) override {
    const int code = real_.Open(p, m, f, a, l);
    if (code == 0) {
      if (!cutName.empty() && p == cutName) {
        cutHandles.insert(f.handle());
      } else {
        cutHandles.erase(f.handle());
      }
    }
    return code;
  }
  platform::Transfer ReadAt(platform::File& f, std::int64_t o,
                            std::span<std::uint8_t> b) override {
    notes.push_back({'R', o, static_cast<std::int64_t>(b.size())});
    return real_.ReadAt(f, o, b);
  }
  platform::Transfer WriteAt(platform::File& f, std::int64_t o,
                             std::span<const std::uint8_t> b) override {
    notes.push_back({'W', o, static_cast<std::int64_t>(b.size())});
    if (cutHandles.count(f.handle()) != 0) {
      ++cutWrites;
      if (cutWrites == cutAt) {
        // A power cut can leave a write half made.
        if (tornCut) (void)real_.WriteAt(f, o, b.first(b.size() / 2));
        throw platform::ProgramExit{KilledCode};
      }
    }
    return real_.WriteAt(f, o, b);
  }
  // Counts the writes to the file opened under `name` from now on.
  void Watch(const std::string& name) {
    cutName = name;
    cutHandles.clear();
  }
  // Ends the run right before the `n`th write (from 1) to the watched file
  // from now on (0: never), counting them afresh in cutWrites; with `torn`,
  // once the first half of that write is made.
  void CutAt(int n, bool torn = false) {
    cutAt = n;
    cutWrites = 0;
    tornCut = torn;
  }
  int Size(platform::File& f, std::int64_t& size) override {
    notes.push_back({'S', 0, 0});
    return real_.Size(f, size);
  }
  int LockRegion(platform::File& f, std::int64_t o, std::int64_t l,
                 bool lock) override {
    notes.push_back({lock ? 'L' : 'U', o, l});
    // What another node answers is for the BBS's header locks; ZYLOCON's
    // own installation lock is a byte of a file of its own.
    if (lockAnswer != 0 && l == bbsdata::RecordFileHeader::EncodedSize) {
      return lockAnswer;
    }
    return real_.LockRegion(f, o, l, lock);
  }
  std::vector<TransferNote> Take(char kind) {
    std::vector<TransferNote> taken;
    for (const auto& n : notes) {
      if (n.kind == kind) taken.push_back(n);
    }
    notes.clear();
    return taken;
  }
  std::vector<TransferNote> notes;
  int lockAnswer = 0;
  std::string cutName;
  int cutAt = 0;
  int cutWrites = 0;
  bool tornCut = false;
  std::set<int> cutHandles;  // the open handles of cutName
};

// What a file's record cache holds, for the tests that look into it.
struct RecordCacheProbe {
  static std::int16_t Capacity(const RecordFile& file) {
    return file.cache.capacity_;
  }
  static std::int16_t Count(const RecordFile& file) {
    return file.cache.count_;
  }
  // Slot i + 1.
  static std::int32_t Recno(const RecordFile& file, std::size_t i) {
    return file.cache.slots_.at(i).recno;
  }
  static bool Dirty(const RecordFile& file, std::size_t i) {
    return file.cache.slots_.at(i).dirty;
  }
};

// A scripted directory with the record file layer on it.
struct RecordEnv {
  RecordEnv()
      : noting_(dir_.env().files),
        env_(testkit::WithFiles(dir_.env(), noting_)),
        tasks_(dir_.scripted().clock()),
        files_(env_, tasks_) {}

  // Creates NAME with records of `size` bytes, `reserved` bytes after the
  // header and `initial` free records.
  RecordFile Create(const std::string& name, std::uint16_t size,
                    std::int32_t reserved, std::int32_t initial) {
    RecordFile file;
    file.name = name;
    file.recordSize = size;
    file.dataStart = reserved;
    EXPECT_TRUE(files_.CreateRecordFile(file, initial));
    return file;
  }
  RecordFile Open(const std::string& name) {
    RecordFile file;
    file.name = name;
    EXPECT_TRUE(files_.OpenRecordFile(file));
    return file;
  }
  virtual ~RecordEnv() = default;
  std::string Screen(int row) { return dir_.scripted().TextAt(1, row, 80); }
  // The screen's rows joined, trailing blanks dropped.
  std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= 25; ++row) {
      std::string line = Screen(row);
      line.erase(line.find_last_not_of(' ') + 1);
      if (!line.empty()) text += line + "\n";
    }
    return text;
  }

  testkit::ScriptedDir dir_;
  NotingFiles noting_;
  platform::Env env_;
  support::Multitasking tasks_;
  RecordFiles files_;
};

class RecordFileTest : public testing::Test, public RecordEnv {};

}  // namespace bbsdata
