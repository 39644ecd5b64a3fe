// Test doubles for the platform seam.
#include "platform/scripted_env.h"

#include <ctime>

namespace platform {

void ScriptedTerminal::Type(std::string_view text) {
  for (char c : text) script_.push_back(static_cast<std::uint8_t>(c));
}

// The mask keeps key codes in 0..255, apart from the negative break marks in the same queue.
void ScriptedTerminal::Key(int code) { script_.push_back(code & 0xFF); }

void ScriptedTerminal::ExtendedKey(int scanCode) {
  script_.push_back(0);
  script_.push_back(scanCode & 0xFF);
}

void ScriptedTerminal::Break() { script_.push_back(BreakMark); }

void ScriptedTerminal::BreakWhileWaiting() {
  script_.push_back(WaitingBreakMark);
}

void ScriptedTerminal::Show(const ScreenBuffer&) { ++shows_; }

std::optional<std::uint8_t> ScriptedTerminal::NextKey() {
  // Either mark at the front is used up and reported as no key, so a break is told apart from an
  // empty script, which throws.
  if (breakPending_ || (!script_.empty() && script_.front() < 0)) {
    breakPending_ = false;
    if (!script_.empty() && script_.front() < 0) script_.pop_front();
    return std::nullopt;
  }
  if (script_.empty()) throw ScriptExhausted();
  const int code = script_.front();
  script_.pop_front();
  return static_cast<std::uint8_t>(code);
}

bool ScriptedTerminal::TakeBreak() {
  // A break typed after the keys that were already read reaches the next
  // console operation.
  if (!script_.empty() && script_.front() == BreakMark) {
    // Only BreakMark is taken here; a WaitingBreakMark stays in front until NextKey meets it.
    script_.pop_front();
    return true;
  }
  const bool pending = breakPending_;
  breakPending_ = false;
  return pending;
}

// Stops at the first mark, so a break scripted after the discarded keys still arrives.
void ScriptedTerminal::DiscardKeys() {
  while (!script_.empty() && script_.front() >= 0) script_.pop_front();
}

void FakeClock::Sleep(int milliseconds) {
  // A negative wait counts as 0, so the clock never runs backwards here.
  if (milliseconds < 0) milliseconds = 0;
  sleeps_.push_back(milliseconds);
  slept_ += milliseconds;
  milliseconds_ += milliseconds;
}

void FakeClock::YieldSlice() {
  ++yields_;
  ++milliseconds_;
}

LocalDateTime FakeClock::Now() {
  // With 1234 ms passed, the time is start_ plus 1 second and 23 hundredths.
  const std::int64_t ms = start_ * 1000 + milliseconds_;
  return DateTimeOf(ms / 1000, static_cast<int>((ms % 1000) / 10), true);
}

namespace {
// Days since 1970-01-01 of a civil date, in the proleptic Gregorian
// calendar: what timegm works out, without the C library of one host.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // January and February count with the year before, which puts the leap day at the end of the
  // counted year.
  year -= month <= 2;
  // Rounds down for negative years too: -1 falls in era -1 as its year 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Months run from March as 0, so April gives (153 + 2) / 5 = 31 days before it.
  const std::int64_t dayOfYear =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Shifts the count to start at 1970: 1 January 1980 gives 584388 + 138732 - 719468 = 3652.
  return era * 146097 + dayOfEra - 719468;
}
}  // namespace

void FakeClock::Set(const LocalDateTime& now) {
  start_ = DaysFromCivil(now.year, now.month, now.day) * 86400 +
           (now.hour * 60 + now.minute) * 60 + now.second;
  // Replaces the time moved so far, so MonotonicMilliseconds restarts too, while the record of
  // sleeps is kept.
  milliseconds_ = now.hundredths * 10;
}

std::optional<std::string> TableEnvironment::Get(std::string_view name) const {
  // The exact name wins over one that differs only in case.
  if (auto it = variables_.find(name); it != variables_.end()) {
    return it->second;
  }
  for (const auto& [key, value] : variables_) {
    if (SameNameNoCase(key, name)) return value;
  }
  return std::nullopt;
}

ScriptedEnv::ScriptedEnv(std::string directory, const Reports& reports)
    : environment_(std::move(directory)),
      console_(terminal_, clock_),
      files_(MakeHostFiles(environment_, &clock_)),
      env_{console_,     *files_,    clock_, processes_,
           environment_, exitSteps_, reports} {}

}  // namespace platform
