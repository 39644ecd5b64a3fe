// DOS names as the host sees them: matched without regard to case, against
// wild cards, split into their folder and name. The same on every host.
#include "platform/platform.h"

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
  std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // "*.*" also matches a name without an extension, as it does on DOS.
  if (p + 2 == pattern.size() && pattern.substr(p) == ".*") p += 2;
  if (p + 1 == pattern.size() && pattern[p] == '.') ++p;
  return p == pattern.size();
}

std::string DirectoryPart(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos)
    return std::string(path.substr(0, sep + 1));
  if (path.size() >= 2 && path[1] == ':') return std::string(path.substr(0, 2));
  return {};
}

}  // namespace platform
