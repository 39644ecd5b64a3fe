// DOS names as the host sees them: matched without regard to case, against
// wild cards, split into their folder and name, and the walk of a DOS path
// from where it starts to its last name. The same on every host.
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/platform_internal.h"

namespace platform {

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

// Leading, trailing and doubled separators give no empty parts, and a drive stays a part of its
// own: "C:\BBS\\MSG" gives "C:", "BBS", "MSG".
std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is emptied before the next part.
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

namespace {

// The folder of the first entry of the drive map for `letter`, or of the
// first entry of all when `letter` is 0; "" when there is none.
std::string MapEntry(const Environment& environment, char letter) {
  const std::optional<std::string> map = environment.Get("ZYLOCON_DRIVES");
  if (!map) return {};
  std::string_view rest = *map;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{}
                                         : rest.substr(end + 1);
    if (entry.size() >= 3 && entry[1] == '=' &&
        (letter == 0 || FoldCase(entry[0]) == FoldCase(letter))) {
      return std::string(entry.substr(2));
    }
  }
  return {};
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Begins the walk of a DOS path where it starts and leaves the rest of it
// in `path`: the folder the drive map gives its drive, the host's own drive
// when no map is given, the root for a path that begins with a separator,
// else the current directory.
int BeginWalk(const Environment& environment, std::string_view& path,
              FolderWalk& walk) {
  if (path.find('\0') != std::string_view::npos) return IoPathNotFound;
  PathStart start;
  if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
    start.drive = FoldCase(path[0]);
    start.folder = MapEntry(environment, path[0]);
    if (!start.folder.empty()) {
      start.from = PathStart::From::Drive;
    } else if (!MapEntry(environment, 0).empty()) {
      return IoPathNotFound;  // a drive the BBS under the map does not have
    } else {
      start.from = PathStart::From::HostDrive;
    }
    path.remove_prefix(2);
  } else {
    start.from = !path.empty() && (path[0] == '\\' || path[0] == '/')
                     ? PathStart::From::Root
                     : PathStart::From::Current;
    start.folder = environment.CurrentDirectory();
  }
  return walk.Begin(start);
}

}  // namespace

std::string DriveMapEntry(const Environment& environment, char letter) {
  return MapEntry(environment, letter);
}

int WalkPart(FolderWalk& walk, const std::string& part, bool exact) {
  if (part == ".") return IoOk;
  if (part == "..") return walk.Up();
  std::string spelling;
  const int code = walk.Find(part, exact, spelling);
  if (code == IoFileNotFound) return IoPathNotFound;
  if (code != IoOk) return code;
  return walk.Into(spelling);
}

int WalkToFolder(const Environment& environment, std::string_view path,
                 FolderWalk& walk) {
  if (int code = BeginWalk(environment, path, walk)) return code;
  for (const std::string& part : SplitComponents(path)) {
    if (int code = WalkPart(walk, part, false)) return code;
  }
  return IoOk;
}

int WalkToLast(const Environment& environment, std::string_view path,
               bool forCreate, bool exactLast, FolderWalk& walk,
               std::string& name) {
  if (int code = BeginWalk(environment, path, walk)) return code;
  std::vector<std::string> parts = SplitComponents(path);
  std::string last;
  if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
    last = std::move(parts.back());
    parts.pop_back();
  }
  for (const std::string& part : parts) {
    if (int code = WalkPart(walk, part, false)) return code;
  }
  return FindLast(walk, last, forCreate, exactLast, name);
}

int FindLast(FolderWalk& walk, const std::string& last, bool forCreate,
             bool exactLast, std::string& name) {
  if (last.empty()) {
    name = ".";
    return IoOk;
  }
  std::string spelling;
  const int code = walk.Find(last, exactLast, spelling);
  if (code == IoOk) {
    name = std::move(spelling);
    return IoOk;
  }
  if (code != IoFileNotFound) return code;
  name = last;
  return forCreate || exactLast ? IoOk : IoFileNotFound;
}

}  // namespace platform
