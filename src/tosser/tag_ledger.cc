// tags.dat: the ledger line an add appends and takes back, the line a
// delete looks up and takes out, and the conferences the ledger lists.
#include <algorithm>
#include <unordered_map>

#include "platform/environment.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace tosser {

namespace {

// Whether " NAME " stands in the line with a space put in front of it.
bool Names(std::string_view line, std::string_view pattern) {
  return line.starts_with(pattern.substr(1)) ||
         line.find(pattern) != std::string_view::npos;
}

std::string Pattern(std::string_view name) {
  std::string pattern = " ";
  pattern += name;
  pattern += ' ';
  return pattern;
}

// The tag in a line that names a conference: what follows its first space
// past its first character, trimmed.
std::string TagOf(std::string_view line) {
  const std::string_view rest =
      line.substr(std::min<std::size_t>(1, line.size()));
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return {};
  return std::string(support::TrimmedSpaces(rest.substr(space + 1)));
}

// A line's first field when a space follows it: the name the line lists.
std::string_view ListedName(std::string_view line) {
  const std::size_t space = line.find(' ');
  return space == std::string_view::npos ? std::string_view()
                                         : line.substr(0, space);
}

}  // namespace

std::string TagLedger::Line(std::string_view name, std::string_view tag) {
  return settings::LedgerLine(name, tag);
}

LedgerEntry TagLedger::Split(std::string_view line) {
  return settings::SplitLedgerLine(line);
}

bool TagLedger::Holds(std::string_view line) const {
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

TagLedger::Search::Search(std::string_view name) : pattern_(Pattern(name)) {}

void TagLedger::Search::Add(std::string_view line) {
  if (Names(line, pattern_)) {
    last_.assign(line);
    found_ = true;
  }
}

TagLedger::Match TagLedger::Search::Result() const {
  if (!found_) return {};
  return {true, last_, TagOf(last_)};
}

TagLedger::Match TagLedger::Find(std::string_view name) const {
  Search search(name);
  for (const std::string& line : lines_) search.Add(line);
  return search.Result();
}

std::vector<LedgerEntry> TagLedger::Entries() const {
  // The last line naming each listed name, found in one pass over the
  // words of every line: a name (no spaces in it) is named by a line where
  // it stands as a whole word with a space after it.
  std::unordered_map<std::string_view, const std::string*> last;
  for (const std::string& line : lines_) {
    const std::string_view name = ListedName(line);
    if (!name.empty()) last.emplace(name, nullptr);
  }
  for (const std::string& line : lines_) {
    const std::string_view text = line;
    std::size_t start = 0;
    for (;;) {
      start = text.find_first_not_of(' ', start);
      if (start == std::string_view::npos) break;
      const std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) break;
      if (auto it = last.find(text.substr(start, end - start));
          it != last.end()) {
        it->second = &line;
      }
      start = end;
    }
  }
  std::vector<LedgerEntry> entries;
  for (const std::string& line : lines_) {
    const std::string_view name = ListedName(line);
    if (name.empty()) continue;
    entries.push_back({std::string(name), TagOf(*last.at(name))});
  }
  return entries;
}

std::optional<std::string> TagLedger::OwnerOf(std::string_view tag) const {
  for (const LedgerEntry& entry : Entries()) {
    if (platform::SameNameNoCase(entry.tag, tag)) return entry.name;
  }
  for (const std::string& line : lines_) {
    // Spaces before the name too: a delete's look-up finds " NAME TAG".
    const std::string_view text = line;
    const LedgerEntry entry =
        Split(text.substr(std::min(text.find_first_not_of(' '), text.size())));
    if (!entry.name.empty() && platform::SameNameNoCase(entry.tag, tag)) {
      return entry.name;
    }
  }
  return std::nullopt;
}

namespace {

class LedgerLineRemover final : public Remover {
 public:
  explicit LedgerLineRemover(std::string_view line) : line_(line) {}
  bool Takes(std::string_view line) override { return line == line_; }

 private:
  std::string line_;
};

}  // namespace

std::unique_ptr<Remover> TagLedger::LineRemoverOf(std::string_view line) {
  return std::make_unique<LedgerLineRemover>(line);
}

Removal TagLedger::RemoveLine(std::string_view line) const {
  Removal result = RemoveLines(*LineRemoverOf(line), lines_);
  if (result.found()) result.tag = TagOf(line);
  return result;
}

Removal TagLedger::Remove(std::string_view name) const {
  const Match match = Find(name);
  if (match.found) return RemoveLine(match.line);
  Removal result;
  for (const std::string& line : lines_) {
    if (!line.empty()) result.kept.push_back(line);
  }
  return result;
}

std::vector<std::string> TagLedger::TakeBack(std::string_view line) const {
  std::vector<std::string> lines = lines_;
  auto last = std::find(lines.rbegin(), lines.rend(), line);
  if (last != lines.rend()) lines.erase(std::next(last).base());
  return lines;
}

}  // namespace tosser
