// Shared test helpers: temporary directories with a scripted Env, reading
// and writing their files, and checking how the program ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/dos_reports.h"
#include "platform/scripted_env.h"

namespace testkit {

// A fresh directory for one test, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Host path of a name inside the directory.
  std::string HostPath(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void MakeDirectory(const std::string& name) const;
  // File mode bits of a file (for permission checks).
  unsigned Mode(const std::string& name) const;

 private:
  std::string path_;
};

// A temporary directory as the current directory of a scripted Env.
class ScriptedDir : public TempDir {
 public:
  ScriptedDir() : scripted_(path(), zylocon::TheDosReports()) {}
  platform::ScriptedEnv& scripted() { return scripted_; }
  platform::Env& env() { return scripted_.env(); }
  platform::ScriptedTerminal& keys() { return scripted_.terminal(); }
  platform::Console& console() { return scripted_.console(); }

 private:
  platform::ScriptedEnv scripted_;
};

// A scripted directory's Env with a console of its own whose pauses of a
// given length each keep the screen's 25 rows as they stand then: what a
// message shown for a pause said and where, though it is wiped again before
// the test can look.
class PauseSnapshots {
 public:
  PauseSnapshots(ScriptedDir& dir, int milliseconds);
  platform::Env& env() { return env_; }
  platform::Console& console() { return console_; }
  // One entry per pause: row 1 to 25 at index 0 to 24.
  const std::vector<std::vector<std::string>>& shots() const {
    return clock_.shots;
  }

 private:
  struct SnapshotClock final : platform::Clock {
    SnapshotClock(platform::Clock& real, int milliseconds)
        : real(real), milliseconds(milliseconds) {}
    platform::LocalDateTime Now() override { return real.Now(); }
    std::int64_t MonotonicMilliseconds() override {
      return real.MonotonicMilliseconds();
    }
    void Sleep(int ms) override;
    void YieldSlice() override { real.YieldSlice(); }
    platform::Clock& real;
    int milliseconds;
    const platform::Console* console = nullptr;
    std::vector<std::vector<std::string>> shots;
  };
  SnapshotClock clock_;
  platform::Console console_;
  platform::Env env_;
};

// Files that forward every call to other files; a test overrides the calls
// it wants to fail or to race with.
class ForwardingFiles : public platform::Files {
 public:
  explicit ForwardingFiles(platform::Files& real) : real_(real) {}
  int WaitLockRegion(platform::File& f, std::int64_t o, std::int64_t l, int ms,
                     bool input) override {
    return real_.WaitLockRegion(f, o, l, ms, input);
  }
  int OpenFile(std::string_view p, platform::OpenMode m, platform::File& f,
               platform::Access a, platform::Links l) override {
    return real_.Open(p, m, f, a, l);
  }
  int BeginReplace(std::string_view p, platform::Links l, platform::Access a,
                   platform::Replacement& r) override {
    return real_.BeginReplace(p, l, a, r);
  }
  void WatchTemporaries(TemporaryWatch watch) override {
    real_.WatchTemporaries(std::move(watch));
  }
  int CommitReplace(platform::Replacement& r) override {
    return real_.CommitReplace(r);
  }
  void AbandonReplace(platform::Replacement& r) override {
    real_.AbandonReplace(r);
  }
  int OpenScratch(std::string_view d, platform::File& f) override {
    return real_.OpenScratch(d, f);
  }
  int RemoveWorkDirectory(std::string_view p) override {
    return real_.RemoveWorkDirectory(p);
  }
  bool SameDirectory(std::string_view a, std::string_view b) override {
    return real_.SameDirectory(a, b);
  }
  bool OwnFile(platform::File& f) override { return real_.OwnFile(f); }
  platform::Transfer Read(platform::File& f,
                          std::span<std::uint8_t> b) override {
    return real_.Read(f, b);
  }
  platform::Transfer Write(platform::File& f,
                           std::span<const std::uint8_t> b) override {
    return real_.Write(f, b);
  }
  int Seek(platform::File& f, std::int64_t o) override {
    return real_.Seek(f, o);
  }
  int Size(platform::File& f, std::int64_t& s) override {
    return real_.Size(f, s);
  }
  int Truncate(platform::File& f, std::int64_t l) override {
    return real_.Truncate(f, l);
  }
  int Sync(platform::File& f) override { return real_.Sync(f); }
  int Close(platform::File& f) override { return real_.Close(f); }
  platform::Transfer ReadAt(platform::File& f, std::int64_t o,
                            std::span<std::uint8_t> b) override {
    return real_.ReadAt(f, o, b);
  }
  platform::Transfer WriteAt(platform::File& f, std::int64_t o,
                             std::span<const std::uint8_t> b) override {
    return real_.WriteAt(f, o, b);
  }
  int LockRegion(platform::File& f, std::int64_t o, std::int64_t l,
                 bool lock) override {
    return real_.LockRegion(f, o, l, lock);
  }
  bool Exists(std::string_view p) override { return real_.Exists(p); }
  bool DirectoryExists(std::string_view p) override {
    return real_.DirectoryExists(p);
  }
  int Delete(std::string_view p) override { return real_.Delete(p); }
  int Rename(std::string_view a, std::string_view b) override {
    return real_.Rename(a, b);
  }
  int RenameNew(std::string_view a, std::string_view b) override {
    return real_.RenameNew(a, b);
  }
  int MakeDirectory(std::string_view p) override {
    return real_.MakeDirectory(p);
  }
  int RemoveDirectory(std::string_view p) override {
    return real_.RemoveDirectory(p);
  }
  std::vector<std::string> FindFiles(std::string_view d,
                                     std::string_view p) override {
    return real_.FindFiles(d, p);
  }
  int GetFileTime(std::string_view p, std::uint32_t& t) override {
    return real_.GetFileTime(p, t);
  }
  int SetFileTime(std::string_view p, std::uint32_t t) override {
    return real_.SetFileTime(p, t);
  }
  int FileLength(std::string_view p, std::int64_t& l) override {
    return real_.FileLength(p, l);
  }
  int SyncDirectory(std::string_view d) override {
    return real_.SyncDirectory(d);
  }

 protected:
  platform::Files& real_;
};

// An Env like `base` with other files.
inline platform::Env WithFiles(platform::Env& base, platform::Files& files) {
  return platform::Env{
      base.console,     files,          base.clock,  base.processes,
      base.environment, base.exitSteps, base.reports};
}

// Runs `body` and expects it to end the program with `code`: by a
// ProgramExit, or by an IoFailure whose exit code the program's reports
// give as `code`.
void ExpectProgramExit(int code, const std::function<void()>& body);

// The lines of a text, split at CR LF (a text that does not end with CR LF
// gives its tail as the last line).
std::vector<std::string> CrLfLines(const std::string& text);

}  // namespace testkit
