// Multitasking support: pauses measured by the PC clocks that give the
// processor away on every look at the clock, so the node holding a lock
// gets the time to release it.
#include "support/support.h"

namespace support {

namespace {
// The BIOS counter's ticks in a day, after which it starts again at 0.
constexpr std::int32_t TicksPerDay = 1573040;
}  // namespace

DosDate AdvanceDate(DosDate date) {
  int monthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  monthLength[1] = date.year % 4 == 0 ? 29 : 28;
  const int month = date.month >= 1 && date.month <= 12 ? date.month : 1;
  ++date.day;
  if (date.day > monthLength[month - 1]) {
    date.day = 1;
    ++date.month;
    if (date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

void Multitasking::GiveUpTimeSlice() {
  // With no multitasker the generic release is the host's own yield; it
  // always succeeds, so the release flag stays set.
  if (releaseFlag_) clock_.YieldSlice();
}

std::uint16_t Multitasking::ReadBiosTicks() {
  bool midnight = false;
  const std::uint16_t ticks = dosClock_.BiosTicks(midnight);
  if (midnight) {
    // Reading the BIOS count takes the midnight flag that DOS would use to
    // move its date on, so the date is moved on here.
    int year = 0, month = 0, day = 0;
    dosClock_.GetDate(year, month, day);
    const DosDate next = AdvanceDate({year, month, day});
    dosClock_.SetDate(next.year, next.month, next.day);
  }
  return ticks;
}

void Multitasking::WaitTicks(std::int16_t n) {
  switch (waitMethod) {
    case 1: {
      int remaining = n * 5 + n / 2;
      const int first = dosClock_.Hundredths();
      int prev = first;
      while (prev == first) {
        GiveUpTimeSlice();
        prev = dosClock_.Hundredths();
      }
      do {
        GiveUpTimeSlice();
        const int cur = dosClock_.Hundredths();
        remaining -= cur >= prev ? cur - prev : (100 - prev) + cur;
        prev = cur;
      } while (remaining > 0);
      return;
    }
    case 0: {
      int remaining = n;
      const std::uint16_t first = ReadBiosTicks();
      std::uint16_t prev = first;
      while (prev == first) {
        GiveUpTimeSlice();
        prev = ReadBiosTicks();
      }
      do {
        GiveUpTimeSlice();
        const std::uint16_t cur = ReadBiosTicks();
        remaining -= static_cast<std::uint16_t>(cur - prev);
        prev = cur;
      } while (remaining > 0);
      return;
    }
    case 2: {
      const std::int32_t first = dosClock_.BiosTickCounter();
      std::int32_t start = first;
      while (start == first) {
        GiveUpTimeSlice();
        start = dosClock_.BiosTickCounter();
      }
      // The counter goes back to 0 at midnight; the ticks are counted
      // across that moment, so such a wait still ends on time.
      std::int32_t elapsed = 0;
      std::int32_t prev = start;
      do {
        GiveUpTimeSlice();
        const std::int32_t cur = dosClock_.BiosTickCounter();
        elapsed += cur >= prev ? cur - prev : (TicksPerDay - prev) + cur;
        prev = cur;
      } while (elapsed < n);
      return;
    }
    default:
      return;
  }
}

}  // namespace support
