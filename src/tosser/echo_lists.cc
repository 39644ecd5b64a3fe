// FidoNet echo lists (*.na): the echoes they offer, for everything that
// picks echoes from them. The viewer shows a list's lines as they stand;
// this reads what they mean.
#include <algorithm>
#include <array>

#include "support/support.h"
#include "tosser/tosser.h"

namespace tosser {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The first words of a line (at most four) and where each begins, blanks
// (spaces and tabs) between them. Kept in place, as every line of a list
// of many thousand echoes is split.
struct LineWords {
  std::array<std::pair<std::size_t, std::string_view>, 4> words;
  std::size_t count = 0;
  bool empty() const { return count == 0; }
  std::size_t size() const { return count; }
  const std::pair<std::size_t, std::string_view>& operator[](
      std::size_t position) const {
    return words[position];
  }
};

LineWords Words(std::string_view line, std::size_t most) {
  LineWords words;
  most = std::min(most, words.words.size());
  std::size_t at = 0;
  while (words.count < most) {
    while (at < line.size() && Blank(line[at])) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && !Blank(line[at])) ++at;
    words.words[words.count++] = {start, line.substr(start, at - start)};
  }
  return words;
}

// What follows a position, its blanks trimmed.
std::string Rest(std::string_view line, std::size_t from) {
  std::string rest(line.substr(std::min(from, line.size())));
  std::replace(rest.begin(), rest.end(), '\t', ' ');
  support::TrimSpaces(rest);
  return rest;
}

}  // namespace

std::optional<EchoListEntry> ReadEchoListLine(std::string_view line) {
  const auto words = Words(line, 4);
  if (words.empty()) return std::nullopt;
  const std::string_view first = words[0].second;
  // Remarks of the lists' makers.
  if (first.front() == ';' || first.front() == '%' || first.front() == '#') {
    return std::nullopt;
  }
  EchoListEntry entry;
  // The file-echo lists' form: "Area TAG level flags description".
  if (words.size() >= 2 && first.size() == 4 &&
      support::UpperCased(first) == "AREA") {
    entry.tag = std::string(words[1].second);
    std::size_t from = words[1].first + words[1].second.size();
    if (words.size() >= 4 && !words[2].second.empty() &&
        std::all_of(words[2].second.begin(), words[2].second.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      from = words[3].first + words[3].second.size();
    }
    entry.description = Rest(line, from);
    return entry;
  }
  entry.tag = std::string(first);
  entry.description = Rest(line, words[0].first + first.size());
  return entry;
}

EchoListMerge::EchoListMerge(const std::vector<std::string>& tags)
    : every_(false) {
  for (const std::string& tag : tags) wanted_.insert(support::UpperCased(tag));
}

void EchoListMerge::Add(std::string_view list, std::string_view line) {
  std::optional<EchoListEntry> entry = ReadEchoListLine(line);
  if (!entry) return;
  std::string tag = support::UpperCased(entry->tag);
  if (!every_ && !wanted_.contains(tag)) return;
  const auto [at, added] = seen_.emplace(std::move(tag), echoes_.size());
  if (!added) {
    // Found in an earlier list, or earlier in this one: its first
    // description stays, and a later one fills an empty one.
    EchoListEntry& first = echoes_[at->second];
    if (first.description.empty()) {
      first.description = std::move(entry->description);
    }
    return;
  }
  entry->list = std::string(list);
  echoes_.push_back(std::move(*entry));
}

std::vector<EchoListEntry> MergeEchoLists(
    const std::vector<std::pair<std::string, std::vector<std::string>>>&
        lists) {
  EchoListMerge merge;
  // Room for a list as big as the backbone's, not for what a list of blank
  // lines would ask.
  std::size_t lines = 0;
  for (const auto& list : lists) lines += list.second.size();
  merge.seen_.reserve(std::min<std::size_t>(lines, 1 << 16));
  for (const auto& [list, lines] : lists) {
    for (const std::string& line : lines) merge.Add(list, line);
  }
  return merge.Take();
}

}  // namespace tosser
