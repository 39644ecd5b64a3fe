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
// A date and time as DOS packs a file's time stamp: the date ((year - 1980)
// << 9 | month << 5 | day) in the high word, the time (hour << 11 | minute
// << 5 | second / 2) in the low word; a year outside 1980 to 2107, which the
// date can't hold, as the nearest of the two.
std::uint32_t DosPackedTime(const LocalDateTime& time);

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
};

}  // namespace platform
