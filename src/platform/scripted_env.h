// Test doubles for the platform seam: a console fed from a key script, a
// clock that only moves when told, an environment from a table, and child
// programs that are recorded instead of run. Files are the real ones, on a
// test's own directory.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/screen.h"

namespace platform {

// Thrown when a test's console wants a key and the script has none left, so
// that a dialogue that asks more than the test expected fails instead of
// hanging.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the key script ran out") {}
};

class ScriptedTerminal final : public Terminal {
 public:
  // Plain text: each byte is one key code.
  void Type(std::string_view text);
  void Key(int code);
  // An extended key: 0 and then its scan code.
  void ExtendedKey(int scanCode);
  // Ctrl-Break, seen by the console operation after the keys before it.
  void Break();
  // Ctrl-Break pressed only when the program next waits for a key.
  void BreakWhileWaiting();

  // As the command line's terminal: no screen is read, so pauses don't
  // wait.
  void KeepNoScreen() { keepsScreen_ = false; }

  void Show(const ScreenBuffer& screen) override;
  std::optional<std::uint8_t> NextKey() override;
  bool TakeBreak() override;
  void DiscardKeys() override;
  void Transcript(std::string_view text) override {
    transcript_.back() += text;
  }
  void TranscriptLineEnd() override { transcript_.emplace_back(); }
  bool KeepsScreen() const override { return keepsScreen_; }

  int shows() const { return shows_; }
  bool empty() const { return script_.empty(); }
  // The console's text as standard output would print it, split where its
  // lines end; the last one is the line begun.
  const std::vector<std::string>& transcript() const { return transcript_; }

 private:
  static constexpr int BreakMark = -1;
  static constexpr int WaitingBreakMark = -2;
  std::deque<int> script_;
  bool breakPending_ = false;
  int shows_ = 0;
  bool keepsScreen_ = true;
  std::vector<std::string> transcript_{""};
};

// A clock that moves only when the program waits: Sleep moves it by the
// time asked, YieldSlice by one millisecond.
class FakeClock final : public Clock {
 public:
  LocalDateTime Now() override;
  std::int64_t MonotonicMilliseconds() override { return milliseconds_; }
  void Sleep(int milliseconds) override;
  void YieldSlice() override;

  void Set(const LocalDateTime& now);
  std::int64_t slept() const { return slept_; }
  int yields() const { return yields_; }
  const std::vector<int>& sleeps() const { return sleeps_; }

 private:
  std::int64_t start_ = 315532800;  // 1 January 1980, in seconds
  std::int64_t milliseconds_ = 0;
  std::int64_t slept_ = 0;
  int yields_ = 0;
  std::vector<int> sleeps_;
};

class TableEnvironment final : public Environment {
 public:
  explicit TableEnvironment(std::string currentDirectory)
      : currentDirectory_(std::move(currentDirectory)) {}
  void Set(std::string name, std::string value) {
    variables_[std::move(name)] = std::move(value);
  }
  std::optional<std::string> Get(std::string_view name) const override;
  std::string CurrentDirectory() const override { return currentDirectory_; }

 private:
  std::string currentDirectory_;
  std::map<std::string, std::string, std::less<>> variables_;
};

class RecordingProcesses final : public Processes {
 public:
  // A program refused, with the reason, as a test sets it; others would run.
  std::string Refusal(std::string_view program) override {
    const auto it = refusals.find(program);
    return it == refusals.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string, std::less<>> refusals;
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
  };
  int Run(std::string_view program,
          const std::vector<std::string>& arguments) override {
    calls.push_back({std::string(program), arguments});
    if (effect) effect(calls.back());
    return result;
  }
  std::vector<Call> calls;
  int result = 0;
  // What the program does, as a test has it: PELMOX writing its message.
  std::function<void(const Call&)> effect;
};

// A whole Env for a test, with bare names in `directory`, whose failures
// are told and ended as `reports` says.
class ScriptedEnv {
 public:
  ScriptedEnv(std::string directory, const Reports& reports);
  Env& env() { return env_; }
  ScriptedTerminal& terminal() { return terminal_; }
  FakeClock& clock() { return clock_; }
  TableEnvironment& environment() { return environment_; }
  RecordingProcesses& processes() { return processes_; }
  Console& console() { return console_; }
  const ScreenBuffer& screen() const { return console_.screen(); }
  // The characters of one row from a column.
  std::string TextAt(int column, int row, int length) const {
    return console_.screen().TextAt(column, row, length);
  }

 private:
  TableEnvironment environment_;
  FakeClock clock_;
  ScriptedTerminal terminal_;
  Console console_;
  std::unique_ptr<Files> files_;
  RecordingProcesses processes_;
  ExitSteps exitSteps_;
  Env env_;
};

}  // namespace platform
