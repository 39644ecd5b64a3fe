// A scripted Env with the record file layer on it, and files that note
// every block transfer and lock call.
#pragma once

#include <gtest/gtest.h>

#include "bbsdata/bbsdata.h"
#include "platform/bytes.h"
#include "testkit/testkit.h"

namespace bbsdata {

struct TransferNote {
  char kind;  // 'R' read, 'W' write, 'L' lock, 'U' unlock
  std::int64_t offset;
  std::int64_t length;
  bool operator==(const TransferNote&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TransferNote& n) {
  return out << n.kind << "@" << n.offset << "+" << n.length;
}

// Notes the block transfers and lock calls; can answer a code for locks.
class NotingFiles : public testkit::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  platform::Transfer ReadAt(platform::File& f, std::int64_t o,
                            std::span<std::uint8_t> b) override {
    notes.push_back({'R', o, static_cast<std::int64_t>(b.size())});
    return real_.ReadAt(f, o, b);
  }
  platform::Transfer WriteAt(platform::File& f, std::int64_t o,
                             std::span<const std::uint8_t> b) override {
    notes.push_back({'W', o, static_cast<std::int64_t>(b.size())});
    return real_.WriteAt(f, o, b);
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
};

// A scripted directory with the record file layer on it.
struct RecordEnv {
  RecordEnv()
      : noting_(dir_.env().files),
        env_(testkit::WithFiles(dir_.env(), noting_)),
        tasks_(dir_.scripted().clock()),
        files_(env_, tasks_) {
    tasks_.MultitaskInit();
    files_.StartRecordFiles();
  }

  // Creates NAME with records of `size` bytes, `reserved` bytes after the
  // header and `initial` free records.
  RecordFile Create(const std::string& name, std::uint16_t size,
                    std::int32_t reserved, std::int32_t initial) {
    RecordFile file;
    files_.InitRecordFile(file);
    file.name = name;
    file.recordSize = size;
    file.dataStart = reserved;
    EXPECT_TRUE(files_.CreateRecordFile(file, initial));
    return file;
  }
  RecordFile Open(const std::string& name) {
    RecordFile file;
    files_.InitRecordFile(file);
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
