// Support services: small text and number helpers that every part of the
// program uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

namespace support {

// The smaller of two numbers of each width the program works in: `a` when
// `a < b`, else `b`.
std::int16_t MinInt(std::int16_t a, std::int16_t b);
std::uint16_t MinWord(std::uint16_t a, std::uint16_t b);
std::int32_t MinLong(std::int32_t a, std::int32_t b);

// Turns the letters a to z into capitals in place; every other byte, those
// of 128 and up included, stays as it is.
void UpperCase(std::string& s);
// The same, on a copy.
std::string UpperCased(std::string_view s);

// Removes every leading and trailing space (byte 32 only) in place.
void TrimSpaces(std::string& s);

// The three-way result of CompareNoCase, with the values callers test for.
enum class CompareResult : int { Less = 1, Equal = 2, Greater = 3 };

// Compares two names with a to z folded to capitals and the bytes compared
// as signed 8-bit values, so bytes of 128 and up order before all others;
// a shorter name that is the start of the other is Less. The subboard name
// index is sorted by exactly this order.
CompareResult CompareNoCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Multitasking support: the pauses of the shared record files, which give
// the processor to the other nodes while they wait.

// Which DOS multitasker runs the program. None is ever found on this host.
enum class MultitaskerKind : std::uint8_t {
  None = 0,
  DoubleDos = 1,
  DesqView = 2,
  WindowsStandard = 3,
  WindowsEnhanced = 4,
  Os2 = 5,
};

// A calendar date.
struct DosDate {
  int year = 1980;
  int month = 1;
  int day = 1;
  bool operator==(const DosDate&) const = default;
};

// The day after `date`; February has 29 days in years divisible by 4.
DosDate AdvanceDate(DosDate date);

class Multitasking {
 public:
  explicit Multitasking(platform::Clock& clock) : clock_(clock) {}

  // Start-up: the release flag set, wait method 1, the multitasker found
  // (none on this host).
  void MultitaskInit();
  // Gives the rest of the time slice to the other programs.
  void GiveUpTimeSlice();
  // Waits about n ticks of 55 ms by the current wait method, starting on a
  // clock change and giving up the time slice on every look at the clock.
  // An unknown method returns at once.
  void WaitTicks(std::int16_t n);

  MultitaskerKind kind() const { return kind_; }
  // 0 BIOS time-of-day ticks, 1 DOS clock hundredths, 2 BIOS data-area
  // counter; set from the BBS configuration.
  std::uint8_t waitMethod = 1;

 private:
  std::uint16_t ReadBiosTicks();

  platform::Clock& clock_;
  MultitaskerKind kind_ = MultitaskerKind::None;
  bool releaseFlag_ = true;
};

}  // namespace support
