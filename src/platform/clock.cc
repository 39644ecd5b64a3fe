// The local date and time of a seconds count.
#include "platform/clock.h"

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

}  // namespace platform
