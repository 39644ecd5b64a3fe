// The PC clocks that DOS programs read, made from the local time.
#include "platform/clock.h"

#include <ctime>

namespace platform {

namespace {
// Ticks since midnight as the BIOS counts them: 1573040 a day.
std::int32_t TicksSinceMidnight(const LocalDateTime& t) {
  const std::int64_t hundredths =
      ((t.hour * 60 + t.minute) * 60 + t.second) * 100LL + t.hundredths;
  // Multiplying before dividing keeps the fraction, and needs 64 bits: noon is 4320000 hundredths,
  // giving 786520 ticks.
  return static_cast<std::int32_t>(hundredths * 1573040 / 8640000);
}
}  // namespace

LocalDateTime DateTimeOf(std::int64_t seconds, int hundredths, bool utc) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (utc) {
    ::gmtime_r(&t, &tm);
  } else {
    ::localtime_r(&t, &tm);
  }
  LocalDateTime now;
  // The C library counts years from 1900 and months from 0.
  now.year = tm.tm_year + 1900;
  now.month = tm.tm_mon + 1;
  now.day = tm.tm_mday;
  now.hour = tm.tm_hour;
  now.minute = tm.tm_min;
  now.second = tm.tm_sec;
  now.hundredths = hundredths;
  now.dayOfWeek = tm.tm_wday;
  return now;
}

int Clock::DosHundredths() { return Now().hundredths; }

std::uint16_t Clock::BiosTicks(bool& midnightPassed) {
  const LocalDateTime now = Now();
  // A negative lastDay_ means no earlier call, so the first one reports no midnight; storing the
  // day next makes each change show once.
  midnightPassed = lastDay_ >= 0 && lastDay_ != now.day;
  lastDay_ = now.day;
  // The low word wraps within the day: noon's 786520 comes back as 88.
  return static_cast<std::uint16_t>(TicksSinceMidnight(now) & 0xFFFF);
}

// Leaves lastDay_ alone, so a pending midnight still reaches BiosTicks.
std::int32_t Clock::BiosTickCounter() { return TicksSinceMidnight(Now()); }

void Clock::GetDosDate(int& year, int& month, int& day) {
  const LocalDateTime now = Now();
  year = now.year;
  month = now.month;
  day = now.day;
}

}  // namespace platform
