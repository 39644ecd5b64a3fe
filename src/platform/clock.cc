// The PC clocks that DOS programs read, made from the local time.
#include "platform/platform.h"

namespace platform {

namespace {
// Ticks since midnight as the BIOS counts them: 1573040 a day.
std::int32_t TicksSinceMidnight(const LocalDateTime& t) {
  const std::int64_t hundredths =
      ((t.hour * 60 + t.minute) * 60 + t.second) * 100LL + t.hundredths;
  return static_cast<std::int32_t>(hundredths * 1573040 / 8640000);
}
}  // namespace

int Clock::DosHundredths() { return Now().hundredths; }

std::uint16_t Clock::BiosTicks(bool& midnightPassed) {
  const LocalDateTime now = Now();
  midnightPassed = lastDay_ >= 0 && lastDay_ != now.day;
  lastDay_ = now.day;
  return static_cast<std::uint16_t>(TicksSinceMidnight(now) & 0xFFFF);
}

std::int32_t Clock::BiosTickCounter() { return TicksSinceMidnight(Now()); }

void Clock::GetDosDate(int& year, int& month, int& day) {
  const LocalDateTime now = Now();
  year = now.year;
  month = now.month;
  day = now.day;
}

}  // namespace platform
