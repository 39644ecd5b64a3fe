// DOS names as the host sees them: matched without regard to case, against
// wild cards, split into their folder and name. The same on every host.
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/platform_internal.h"

namespace platform {

namespace {
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
}  // namespace

bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  // Classic two-pointer match with back-tracking to the last '*'.
  std::size_t nameAt = 0, patternAt = 0, starP = std::string_view::npos,
              starN = 0;
  while (nameAt < name.size()) {
    if (patternAt < pattern.size() &&
        (pattern[patternAt] == '?' ||
         FoldCase(pattern[patternAt]) == FoldCase(name[nameAt]))) {
      ++nameAt;
      ++patternAt;
    } else if (patternAt < pattern.size() && pattern[patternAt] == '*') {
      starP = patternAt++;
      starN = nameAt;
    } else if (starP != std::string_view::npos) {
      patternAt = starP + 1;
      nameAt = ++starN;
    } else {
      return false;
    }
  }
  while (patternAt < pattern.size() && pattern[patternAt] == '*') ++patternAt;
  // "*.*" also matches a name without an extension, as it does on DOS.
  if (patternAt + 2 == pattern.size() && pattern.substr(patternAt) == ".*") {
    patternAt += 2;
  }
  if (patternAt + 1 == pattern.size() && pattern[patternAt] == '.') ++patternAt;
  return patternAt == pattern.size();
}

std::string DirectoryPart(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos) {
    return std::string(path.substr(0, sep + 1));
  }
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return {};
}

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

bool DriveMapped(const Environment& environment, char letter) {
  return !DriveMapEntry(environment, letter).empty();
}

std::string DriveMapEntry(const Environment& environment, char letter) {
  const std::optional<std::string> map = environment.Get("ZYLOCON_DRIVES");
  if (!map) return {};
  std::string_view rest = *map;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    if (entry.size() >= 3 && entry[1] == '=' &&
        FoldCase(entry[0]) == FoldCase(letter)) {
      return std::string(entry.substr(2));
    }
  }
  return {};
}

}  // namespace platform
