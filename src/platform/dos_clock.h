// The PC clocks as DOS programs read them, made from the host's clock: the
// DOS clock's hundredths, the BIOS time-of-day count and the DOS date.
#pragma once

#include <cstdint>

namespace platform {

class Clock;
struct LocalDateTime;

class DosClock {
 public:
  explicit DosClock(Clock& clock) : clock_(clock) {}

  // The DOS clock's hundredths of a second.
  int Hundredths();
  // The BIOS time-of-day count of 18.2 ticks a second since midnight,
  // whose low word is returned and whose midnight flag is set once after
  // the day changed.
  std::uint16_t BiosTicks(bool& midnightPassed);
  // The same count as the 32-bit counter of the BIOS data area.
  std::int32_t BiosTickCounter();
  // The DOS date, and setting it. It is the clock's date at the first
  // read of these clocks, as DOS takes it from the real-time clock when the
  // machine starts, and then stays as set, as DOS keeps it: a program that
  // reads the BIOS count takes the midnight flag that DOS would move its
  // date on by, and moves the date on itself. The host's own date is never
  // touched.
  void GetDate(int& year, int& month, int& day);
  void SetDate(int year, int month, int day);

 private:
  // The clock's time, the DOS date taken from it at the first read.
  LocalDateTime Now();

  Clock& clock_;
  int lastDay_ = -1;
  bool dateKept_ = false;
  int year_ = 1980;
  int month_ = 1;
  int day_ = 1;
};

}  // namespace platform
