// FidoNet echo lists (*.na): the echoes they offer, for everything that
// picks echoes from them. The viewer shows a list's lines as they stand;
// this reads what they mean.
#include <algorithm>
#include <array>
#include <limits>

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

// What follows a position, its blanks trimmed (tabs are blanks too, and
// stand as spaces in the description).
std::string_view RestOf(std::string_view line, std::size_t from) {
  line = line.substr(std::min(from, line.size()));
  while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && Blank(line.back())) line.remove_suffix(1);
  return line;
}

// The tag a line offers and where its description stands, or nullopt for
// a remark or a blank line.
struct LineEcho {
  std::string_view tag;
  std::string_view description;  // its tabs not yet spaces
};

std::optional<LineEcho> SplitLine(std::string_view line) {
  const auto words = Words(line, 4);
  if (words.empty()) return std::nullopt;
  const std::string_view first = words[0].second;
  // Remarks of the lists' makers.
  if (first.front() == ';' || first.front() == '%' || first.front() == '#') {
    return std::nullopt;
  }
  // The file-echo lists' form: "Area TAG level flags description".
  if (words.size() >= 2 && first.size() == 4 &&
      support::UpperCased(first) == "AREA") {
    std::size_t from = words[1].first + words[1].second.size();
    if (words.size() >= 4 && !words[2].second.empty() &&
        std::all_of(words[2].second.begin(), words[2].second.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      from = words[3].first + words[3].second.size();
    }
    return LineEcho{words[1].second, RestOf(line, from)};
  }
  return LineEcho{first, RestOf(line, words[0].first + first.size())};
}

std::string Spaced(std::string_view description) {
  std::string text(description);
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// A tag's hash and its likeness to another, without regard to case, as
// support::UpperCased sees case.
std::size_t TagHash(std::string_view tag) {
  std::size_t hash = 14695981039346656037ull;
  for (char c : tag) {
    hash = (hash ^ static_cast<unsigned char>(Upper(c))) * 1099511628211ull;
  }
  // Its high bits brought down too, for the table takes the low ones.
  hash ^= hash >> 29;
  hash *= 0xbf58476d1ce4e5b9ull;
  return hash ^ (hash >> 32);
}

bool SameTag(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<EchoListEntry> ReadEchoListLine(std::string_view line) {
  const std::optional<LineEcho> split = SplitLine(line);
  if (!split) return std::nullopt;
  EchoListEntry entry;
  entry.tag = std::string(split->tag);
  entry.description = Spaced(split->description);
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

void EchoListTexts::Reserve(std::size_t bytes) {
  // A line's text is kept at most once, with a line end between its tag and
  // its description: about the lists' size.
  text_.reserve(bytes);
}

bool EchoListTexts::Append(Echo& echo, std::string_view tag,
                           std::string_view description) {
  constexpr std::size_t Most = std::numeric_limits<std::uint32_t>::max();
  if (tag.size() > Most || description.size() > Most) return false;
  echo.at = text_.size();
  echo.tagSize = static_cast<std::uint32_t>(tag.size());
  echo.descriptionSize = static_cast<std::uint32_t>(description.size());
  text_ += tag;
  text_ += '\n';
  const std::size_t from = text_.size();
  text_ += description;
  std::replace(text_.begin() + static_cast<std::ptrdiff_t>(from), text_.end(),
               '\t', ' ');
  return true;
}

std::size_t EchoListTexts::Slot(std::string_view tag, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Used& used = slots_[at];
    if (used.echo == 0 ||
        (used.hash == hash && SameTag(this->tag(used.echo - 1), tag))) {
      return at;
    }
  }
}

void EchoListTexts::Grow() {
  std::vector<Used> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Used{});
  const std::size_t mask = slots_.size() - 1;
  for (const Used& used : old) {
    if (used.echo == 0) continue;
    std::size_t at = used.hash & mask;
    while (slots_[at].echo != 0) at = (at + 1) & mask;
    slots_[at] = used;
  }
}

void EchoListTexts::Add(std::string_view list, std::string_view line) {
  const std::optional<LineEcho> entry = SplitLine(line);
  if (!entry) return;
  if ((echoes_.size() + 1) * 5 > slots_.size() * 4) Grow();
  const auto hash = static_cast<std::uint32_t>(TagHash(entry->tag));
  const std::size_t slot = Slot(entry->tag, hash);
  if (slots_[slot].echo != 0) {
    // Found in an earlier list, or earlier in this one: its first
    // description stays, and a later one fills an empty one, written anew
    // after its tag.
    Echo& first = echoes_[slots_[slot].echo - 1];
    if (first.descriptionSize == 0 && !entry->description.empty()) {
      const std::string tag(this->tag(slots_[slot].echo - 1));
      Echo filled = first;
      if (Append(filled, tag, entry->description)) first = filled;
    }
    return;
  }
  if (echoes_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) return;
  if (Put(entry->tag, entry->description, list)) {
    slots_[slot] = {static_cast<std::uint32_t>(echoes_.size()), hash};
  }
}

bool EchoListTexts::Put(std::string_view tag, std::string_view description,
                        std::string_view list) {
  Echo echo;
  if (!Append(echo, tag, description)) return false;
  if (lists_.empty() || lists_.back() != list) {
    const auto known = std::find(lists_.begin(), lists_.end(), list);
    echo.list = static_cast<std::uint32_t>(known - lists_.begin());
    if (known == lists_.end()) lists_.emplace_back(list);
  } else {
    echo.list = static_cast<std::uint32_t>(lists_.size() - 1);
  }
  echoes_.push_back(echo);
  return true;
}

std::string_view EchoListTexts::tag(std::size_t echo) const {
  return std::string_view(text_).substr(echoes_[echo].at,
                                        echoes_[echo].tagSize);
}

std::string_view EchoListTexts::description(std::size_t echo) const {
  return std::string_view(text_).substr(
      echoes_[echo].at + echoes_[echo].tagSize + 1,
      echoes_[echo].descriptionSize);
}

const std::string& EchoListTexts::list(std::size_t echo) const {
  return lists_[echoes_[echo].list];
}

}  // namespace tosser
