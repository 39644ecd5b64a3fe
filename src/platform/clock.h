// The clock: the local date and time, a monotonic count, waits and time
// slices.
#pragma once

#include <cstdint>

namespace platform {

struct LocalDateTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

// The local date and time of a seconds count, as the C library's broken-down
// time gives it (`utc`: the count is taken as universal time).
LocalDateTime DateTimeOf(std::int64_t seconds, int hundredths, bool utc);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() = 0;
  // Milliseconds from an arbitrary start, never going back.
  virtual std::int64_t MonotonicMilliseconds() = 0;
  // Waits; may end the program when the process is told to terminate.
  virtual void Sleep(int milliseconds) = 0;
  // Gives the rest of this time slice to other processes.
  virtual void YieldSlice() = 0;

  // The PC clocks as DOS programs read them, made from Now(): the DOS
  // clock's hundredths of a second; the BIOS time-of-day count of 18.2
  // ticks a second since midnight, whose low word is returned and whose
  // midnight flag is set once after the day changed; and the same count as
  // the 32-bit counter of the BIOS data area.
  virtual int DosHundredths();
  virtual std::uint16_t BiosTicks(bool& midnightPassed);
  virtual std::int32_t BiosTickCounter();
  // The DOS date, and setting it. The real clock leaves the system's date
  // alone: on this host nothing consumes the midnight flag, so the date
  // needs no help.
  virtual void GetDosDate(int& year, int& month, int& day);
  virtual void SetDosDate(int /*year*/, int /*month*/, int /*day*/) {}

 private:
  int lastDay_ = -1;
};

}  // namespace platform
