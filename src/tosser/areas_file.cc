// AREAS.BBS: the area line an add appends, the lines a delete takes out
// with the echo to disconnect, and the area lines under the echo home
// directory for the audit.
#include <algorithm>

#include "tosser/tosser.h"

namespace tosser {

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
  return lines_.size() > 1 &&
         std::find(lines_.begin() + 1, lines_.end(), line) != lines_.end();
}

std::string AreasFile::EchoTagOf(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return {};
  const std::string_view rest = line.substr(first + 1);
  return std::string(rest.substr(0, rest.find(' ')));
}

std::vector<AreasFile::Entry> AreasFile::Entries(
    std::string_view echoHomeDir) const {
  std::vector<Entry> entries;
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    const std::string_view line = lines_[i];
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos || second == first + 1) continue;
    const std::string_view directory = line.substr(0, first);
    if (!directory.starts_with(echoHomeDir) ||
        directory.size() == echoHomeDir.size()) {
      continue;
    }
    entries.push_back(
        {std::string(directory.substr(echoHomeDir.size())),
         std::string(line.substr(first + 1, second - first - 1))});
  }
  return entries;
}

Removal AreasFile::Remove(std::string_view echoHomeDir, std::string_view name,
                          std::optional<std::string_view> ledgerTag) const {
  std::string ownDirectory(echoHomeDir);
  ownDirectory += name;
  auto takes = [&](std::string_view line) {
    const std::size_t space = line.find(' ');
    if (!ledgerTag) return line.substr(0, space) == ownDirectory;
    if (space == std::string_view::npos || ledgerTag->empty()) return false;
    const std::size_t end = line.find(' ', space + 1);
    return end != std::string_view::npos &&
           line.substr(space + 1, end - space - 1) == *ledgerTag;
  };
  Removal result;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (i > 0 && takes(line)) {
      result.removed.push_back(line);
    } else if (!line.empty()) {
      result.kept.push_back(line);
    }
  }
  if (result.found()) result.tag = EchoTagOf(result.removed.back());
  return result;
}

}  // namespace tosser
