// Subscribing to echoes from the echo lists: the conference name an echo
// gets.
#include <functional>

#include "conferences/conferences.h"
#include "support/support.h"

namespace conferences {

namespace {

constexpr std::size_t NameLimit = 8;

// The characters a name made from a tag keeps: letters, digits and the
// marks the name rules allow, but for the tilde, which batch lines do not
// like.
bool Kept(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&'()-@^_`{}").find(c) != std::string_view::npos;
}

}  // namespace

std::string NameFromTag(std::string_view tag,
                        const std::function<bool(std::string_view)>& taken) {
  const std::string upper = support::UpperCased(tag);
  // The last part of a dotted tag names the echo (FIDO.GENERAL is about
  // GENERAL), unless it is too short to mean much (DOS.C).
  const std::size_t dot = upper.find_last_of('.');
  std::string_view source = upper;
  if (dot != std::string::npos && upper.size() - dot - 1 >= 3) {
    source = std::string_view(upper).substr(dot + 1);
  }
  std::string name;
  for (char c : source) {
    if (Kept(c)) name += c;
  }
  while (!name.empty() && name.front() == '-') name.erase(0, 1);
  if (name.empty()) name = "ECHO";
  name.resize(std::min(name.size(), NameLimit));
  auto usable = [&](const std::string& candidate) {
    return ValidConferenceName(candidate) && !taken(candidate);
  };
  if (usable(name)) return name;
  // Taken, or a DOS device: its end becomes a number, GENERAL1, GENERA12.
  for (int n = 1; n < 100000000; ++n) {
    const std::string digits = std::to_string(n);
    const std::string candidate =
        name.substr(0, NameLimit - std::min(NameLimit, digits.size())) + digits;
    if (usable(candidate)) return candidate;
  }
  return {};
}

}  // namespace conferences
