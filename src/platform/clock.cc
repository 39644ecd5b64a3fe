// The local date and time of a seconds count.
#include "platform/clock.h"

#include <algorithm>
#include <ctime>

namespace platform {

LocalDateTime DateTimeOf(std::int64_t seconds, int hundredths, bool utc) {
  const time_t stamp = static_cast<time_t>(seconds);
  struct tm tm {};
  if (utc) {
    ::gmtime_r(&stamp, &tm);
  } else {
    ::localtime_r(&stamp, &tm);
  }
  LocalDateTime now;
  // tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and 3.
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

std::uint32_t DosPackedTime(const LocalDateTime& time) {
  // Only the year is clamped; month and day stay, so the last day of 1979 packs as the last day of
  // 1980.
  const int year = std::clamp(time.year, 1980, 2107);
  // Year 2024, month 3, day 5 at 14:30:11 gives 0x586573C5, the odd second lost. From 2044 on the
  // year reaches the top bit.
  return static_cast<std::uint32_t>(
      (((year - 1980) << 9 | time.month << 5 | time.day) << 16) |
      (time.hour << 11 | time.minute << 5 | time.second / 2));
}

}  // namespace platform
