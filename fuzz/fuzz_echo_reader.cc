// Fuzzes the reader of the echo lists and what a subscription makes of
// its echoes: the input is split into lists at each 0xFF byte and into
// lines at each line end. Every echo read must have a tag of one word, a
// description without blanks around it, and a tag found once in any case;
// the add's verdict on its tag must match the refusal the picker shows; and
// the name made from a tag is one the add takes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conferences/conferences.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace {

bool HasBlank(std::string_view text) {
  return text.find_first_of(" \t") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 1 << 20) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
  std::size_t at = 0;
  while (at <= input.size()) {
    const std::size_t end = std::min(input.find('\xFF', at), input.size());
    std::vector<std::string> lines;
    std::string_view text = input.substr(at, end - at);
    while (!text.empty()) {
      const std::size_t eol = text.find_first_of("\r\n");
      lines.emplace_back(text.substr(0, eol));
      if (eol == std::string_view::npos) break;
      text.remove_prefix(eol + 1);
    }
    lists.emplace_back("list" + std::to_string(lists.size()) + ".na",
                       std::move(lines));
    at = end + 1;
  }
  const std::vector<tosser::EchoListEntry> echoes =
      tosser::MergeEchoLists(lists);
  std::vector<std::string> seen;
  conferences::TakenNames none;
  for (const tosser::EchoListEntry& echo : echoes) {
    if (echo.tag.empty() || HasBlank(echo.tag) || echo.list.empty()) {
      __builtin_trap();
    }
    const std::string& d = echo.description;
    if (!d.empty() && (d.front() == ' ' || d.back() == ' ' ||
                       d.find('\t') != std::string::npos)) {
      __builtin_trap();
    }
    seen.push_back(support::UpperCased(echo.tag));
    const bool accepted =
        conferences::AcceptedEchoTag(support::UpperCased(echo.tag));
    if (accepted == !conferences::EchoRefusal(echo.tag).empty()) {
      __builtin_trap();
    }
    const std::string description =
        conferences::DescriptionFromList(echo.description);
    if (description.size() > 40) __builtin_trap();
    for (char c : description) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) __builtin_trap();
    }
    if (accepted) {
      const std::string name = conferences::NameFromTag(echo.tag, none);
      if (!conferences::ValidConferenceName(name)) __builtin_trap();
    }
  }
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) {
    __builtin_trap();
  }
  return 0;
}
