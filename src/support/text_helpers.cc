// Text helpers: minimums, upper-casing, control bytes, trimming and the
// case-blind comparison that the subboard name index is sorted by.
#include <algorithm>

#include "support/support.h"

namespace support {

std::int16_t MinInt(std::int16_t a, std::int16_t b) { return a < b ? a : b; }
std::uint16_t MinWord(std::uint16_t a, std::uint16_t b) {
  return a < b ? a : b;
}
std::int32_t MinLong(std::int32_t a, std::int32_t b) { return a < b ? a : b; }

// Only a to z change, each by 32 (a, 97, becomes A, 65); accented bytes from 0x80 up stay as they
// are.
void UpperCase(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
}

std::string UpperCased(std::string_view text) {
  std::string copy(text);
  UpperCase(copy);
  return copy;
}

bool IsControlByte(char c) {
  // Where char is signed, a byte from 0x80 up is negative and would pass as below 0x20 without
  // this cast.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

bool HasControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsControlByte);
}

void ControlBytesAsSpaces(std::string& text) {
  std::replace_if(text.begin(), text.end(), IsControlByte, ' ');
}

// The result points into the caller's text, so it must not outlive it. Tabs are kept.
std::string_view TrimmedSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // A non-space exists by now, so the second search cannot fail: "  AB " gives 3 - 2 + 1 = 2
  // characters.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The view points into text itself, so it is copied out before text is overwritten.
void TrimSpaces(std::string& text) { text = std::string(TrimmedSpaces(text)); }

CompareResult CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    auto fold = [](char c) -> std::int8_t {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      // Bytes compare as signed: 0xE9 counts as -23 and sorts before A (65).
      return static_cast<std::int8_t>(c);
    };
    const std::int8_t left = fold(a[i]);
    const std::int8_t right = fold(b[i]);
    if (left < right) return CompareResult::Less;
    if (left > right) return CompareResult::Greater;
  }
  // With the common part equal, the shorter goes first: NET before NETMAIL.
  if (a.size() < b.size()) return CompareResult::Less;
  if (a.size() > b.size()) return CompareResult::Greater;
  return CompareResult::Equal;
}

}  // namespace support
