// The PC clocks that DOS programs read, made from the local time.
#include "platform/dos_clock.h"

#include "platform/clock.h"

namespace platform {

namespace {
// Ticks since midnight as the BIOS counts them: 1573040 a day.
std::int32_t TicksSinceMidnight(const LocalDateTime& when) {
  const std::int64_t hundredths =
      ((when.hour * 60 + when.minute) * 60 + when.second) * 100LL +
      when.hundredths;
  return static_cast<std::int32_t>(hundredths * 1573040 / 8640000);
}
}  // namespace

LocalDateTime DosClock::Now() {
  const LocalDateTime now = clock_.Now();
  if (!dateKept_) {
    dateKept_ = true;
    year_ = now.year;
    month_ = now.month;
    day_ = now.day;
  }
  return now;
}

int DosClock::Hundredths() { return Now().hundredths; }

std::uint16_t DosClock::BiosTicks(bool& midnightPassed) {
  const LocalDateTime now = Now();
  midnightPassed = lastDay_ >= 0 && lastDay_ != now.day;
  lastDay_ = now.day;
  return static_cast<std::uint16_t>(TicksSinceMidnight(now) & 0xFFFF);
}

std::int32_t DosClock::BiosTickCounter() { return TicksSinceMidnight(Now()); }

void DosClock::GetDate(int& year, int& month, int& day) {
  Now();
  year = year_;
  month = month_;
  day = day_;
}

void DosClock::SetDate(int year, int month, int day) {
  dateKept_ = true;
  year_ = year;
  month_ = month;
  day_ = day;
}

}  // namespace platform
