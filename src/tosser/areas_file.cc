// AREAS.BBS: the area line an add appends, the lines a delete takes out
// with the echo to disconnect, and the area lines under the echo home
// directory for the audit; each line read past the tosser's flags.
#include <algorithm>

#include "platform/environment.h"
#include "tosser/tosser.h"

namespace tosser {

// Builds area lines, looks tags up in them and decides which a delete takes, without changing the
// model's own lines. Look-ups pass over the first line by starting at index 1; a removal sees one
// line at a time, so its remover uses a flag instead. Remove gives RemoveLines a new remover, then
// reads the tag from the last line taken. Directory and name are joined with nothing between them,
// so any separator must already end echoHomeDir.
std::string AreasFile::Line(std::string_view name, std::string_view tag,
                            std::string_view echoHomeDir,
                            std::string_view uplink) {
  std::string line(echoHomeDir);
  line += name;
  line += ' ';
  line += tag;
  line += ' ';
  line += uplink;
  return line;
}

bool AreasFile::Holds(std::string_view line) const {
  // The size test must come first: begin() + 1 is not valid on an empty vector.
  return lines_.size() > 1 &&
         std::find(lines_.begin() + 1, lines_.end(), line) != lines_.end();
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The line after the tosser's leading flags: the words that begin with -
// and the blanks after each. A line without flags is the line itself.
std::string_view AfterFlags(std::string_view line) {
  while (!line.empty() && line.front() == '-') {
    while (!line.empty() && !Blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && Blank(line.front())) line.remove_prefix(1);
  }
  return line;
}

// A directory field without the # that marks a pass-through area.
std::string_view WithoutPassThrough(std::string_view directory) {
  if (directory.starts_with("#")) directory.remove_prefix(1);
  return directory;
}

}  // namespace

AreasFile::Fields AreasFile::FieldsOf(std::string_view line) {
  Fields fields;
  const std::string_view rest = AfterFlags(line);
  fields.flagged = rest.size() != line.size();
  const std::size_t first = rest.find(' ');
  const std::string_view directory = rest.substr(0, first);
  fields.passThrough = directory.starts_with("#");
  fields.directory = WithoutPassThrough(directory);
  if (first == std::string_view::npos) return fields;
  const std::size_t second = rest.find(' ', first + 1);
  fields.tag = rest.substr(first + 1, second - first - 1);
  if (second != std::string_view::npos) fields.links = rest.substr(second + 1);
  fields.hasLinksField = second != std::string_view::npos;
  return fields;
}

std::string AreasFile::EchoTagOf(std::string_view line) {
  return std::string(FieldsOf(line).tag);
}

std::vector<AreasFile::Entry> AreasFile::Entries(
    std::string_view echoHomeDir) const {
  std::vector<Entry> entries;
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    const Fields fields = FieldsOf(lines_[i]);
    if (!fields.hasLinksField || fields.tag.empty()) continue;
    if (!fields.directory.starts_with(echoHomeDir) ||
        fields.directory.size() == echoHomeDir.size()) {
      continue;
    }
    entries.push_back(
        {std::string(fields.directory.substr(echoHomeDir.size())),
         std::string(fields.tag)});
  }
  return entries;
}

namespace {

// The blank-separated fields of a line, as the tosser reads it.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while ((start = line.find_first_not_of(" \t", start)) !=
         std::string_view::npos) {
    const std::size_t end =
        std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    start = end;
  }
  return words;
}

// The last part of a directory that has a name: C:\MAIL\LOCAL gives LOCAL,
// and so does C:\MAIL\LOCAL\.
std::string LastPart(std::string_view directory) {
  const std::size_t end = directory.find_last_not_of("\\/");
  // Empty or nothing but separators: there is no named part, so the text comes back whole.
  if (end == std::string_view::npos) return std::string(directory);
  const std::string_view named = directory.substr(0, end + 1);
  const std::size_t separator = named.find_last_of("\\/");
  return std::string(separator == std::string_view::npos
                         ? named
                         : named.substr(separator + 1));
}

}  // namespace

std::string AreasFile::AreaNameOf(std::string_view line) {
  return LastPart(FieldsOf(line).directory);
}

std::optional<std::string> AreasFile::OwnerOf(std::string_view tag) const {
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    const std::vector<std::string_view> words = Words(AfterFlags(lines_[i]));
    if (words.size() < 2) continue;
    if (platform::SameNameNoCase(words[1], tag) ||
        platform::SameNameNoCase(EchoTagOf(lines_[i]), tag)) {
      return LastPart(WithoutPassThrough(words[0]));
    }
  }
  return std::nullopt;
}

namespace {

class AreaRemover final : public Remover {
 public:
  AreaRemover(std::string_view echoHomeDir, std::string_view name,
              std::optional<std::string_view> ledgerTag)
      : ownDirectory_(std::string(echoHomeDir) + std::string(name)),
        ledgerTag_(ledgerTag ? std::optional<std::string>(*ledgerTag)
                             : std::nullopt) {}
  bool Takes(std::string_view line) override {
    // The first line names the BBS and is never an area line.
    if (first_) {
      first_ = false;
      return false;
    }
    // The line is taken whole, its flags and all: the tosser's flags are
    // read past, never written back.
    const AreasFile::Fields fields = AreasFile::FieldsOf(line);
    if (!ledgerTag_) return fields.directory == ownDirectory_;
    return fields.hasLinksField && !ledgerTag_->empty() &&
           fields.tag == *ledgerTag_;
  }

 private:
  std::string ownDirectory_;
  std::optional<std::string> ledgerTag_;
  // Cleared by the first call, so a remover serves one pass, begun at the file's first line.
  bool first_ = true;
};

}  // namespace

std::unique_ptr<Remover> AreasFile::RemoverOf(
    std::string_view echoHomeDir, std::string_view name,
    std::optional<std::string_view> ledgerTag) {
  return std::make_unique<AreaRemover>(echoHomeDir, name, ledgerTag);
}

Removal AreasFile::Remove(std::string_view echoHomeDir, std::string_view name,
                          std::optional<std::string_view> ledgerTag) const {
  Removal result =
      RemoveLines(*RemoverOf(echoHomeDir, name, ledgerTag), lines_);
  // back() needs a removed line, hence the test.
  if (result.found()) result.tag = EchoTagOf(result.removed.back());
  return result;
}

}  // namespace tosser
