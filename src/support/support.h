// Support services: small text and number helpers that every part of the
// program uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace support
