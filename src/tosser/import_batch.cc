// SLIMPORT.BAT: the three lines an add appends, the groups a delete takes
// out, and the groups' names for the audit.
#include "support/support.h"
#include "tosser/tosser.h"

namespace tosser {

namespace {

// A rewrite of SLIMPORT.BAT writes each line trimmed, and no blank one.
void KeepTrimmed(std::vector<std::string>& kept, std::string_view line) {
  const std::string_view text = support::TrimmedSpaces(line);
  if (!text.empty()) kept.emplace_back(text);
}

bool Blank(std::string_view line) {
  return support::TrimmedSpaces(line).empty();
}

std::string_view LeftTrimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view()
                                         : text.substr(first);
}

// Whether a text begins with another, a to z matched without regard to
// case.
bool BeginsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() &&
         support::CompareNoCase(text.substr(0, start.size()), start) ==
             support::CompareResult::Equal;
}

}  // namespace

std::vector<std::string> ImportBatch::Lines(std::string_view name,
                                            std::string_view importCdPrefix,
                                            std::string_view importCommand,
                                            std::string_view bbsDir,
                                            std::string_view importCleanup) {
  std::string cd(importCdPrefix);
  cd += name;
  std::string command(importCommand);
  command += ' ';
  command += name;
  command += " -N -K -P";
  command += bbsDir;
  return {std::move(cd), std::move(command), std::string(importCleanup)};
}

std::string ImportBatch::NameOf(std::string_view cdLine) {
  const std::string_view trimmed = support::TrimmedSpaces(cdLine);
  const std::size_t slash = trimmed.find_last_of("\\/");
  return std::string(
      slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

bool ImportBatch::IsCdLine(std::string_view line) const {
  const std::string_view prefix = LeftTrimmed(rule_.cdPrefix);
  return !prefix.empty() &&
         BeginsWithNoCase(support::TrimmedSpaces(line), prefix);
}

bool ImportBatch::IsImportLine(std::string_view line,
                               std::string_view name) const {
  if (name.empty()) return false;
  // The command with the space the add puts after it; an empty command
  // leaves the name first on the line.
  const std::string head = rule_.command + ' ';
  const std::string_view command = LeftTrimmed(head);
  const std::string_view text = support::TrimmedSpaces(line);
  if (!BeginsWithNoCase(text, command)) return false;
  const std::string_view rest = text.substr(command.size());
  return rest.starts_with(name) &&
         (rest.size() == name.size() || rest[name.size()] == ' ');
}

bool ImportBatch::IsCleanupLine(std::string_view line) const {
  const std::string_view cleanup = support::TrimmedSpaces(rule_.cleanup);
  const std::string_view text = support::TrimmedSpaces(line);
  return !cleanup.empty() && text.size() == cleanup.size() &&
         BeginsWithNoCase(text, cleanup);
}

std::vector<ImportBatch::Group> ImportBatch::Groups() const {
  std::vector<Group> groups;
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    if (!IsCdLine(lines_[i])) continue;
    Group group{{i}, NameOf(lines_[i])};
    bool import = false;
    bool cleanup = false;
    for (std::size_t j = i + 1; j < lines_.size(); ++j) {
      if (Blank(lines_[j])) continue;
      if (!import && IsImportLine(lines_[j], group.name)) {
        import = true;
      } else if (!cleanup && IsCleanupLine(lines_[j])) {
        cleanup = true;
      } else {
        break;
      }
      group.lines.push_back(j);
    }
    // The group's other lines are no CD lines: the next group is looked
    // for after them.
    i = group.lines.back();
    groups.push_back(std::move(group));
  }
  return groups;
}

bool ImportBatch::Holds(const std::vector<std::string>& group) const {
  // A blank line of the group (an empty clean-up setting writes one) is
  // aside too.
  std::vector<std::string_view> wanted;
  for (const std::string& line : group) {
    if (!Blank(line)) wanted.push_back(support::TrimmedSpaces(line));
  }
  if (wanted.empty()) return false;
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    if (support::TrimmedSpaces(lines_[i]) != wanted[0]) continue;
    std::size_t matched = 1;
    for (std::size_t j = i + 1; j < lines_.size() && matched < wanted.size();
         ++j) {
      if (Blank(lines_[j])) continue;
      if (support::TrimmedSpaces(lines_[j]) != wanted[matched]) break;
      ++matched;
    }
    if (matched == wanted.size()) return true;
  }
  return false;
}

Removal ImportBatch::Remove(std::string_view name) const {
  Removal result;
  if (lines_.empty()) return result;
  // The name must be all of what follows the CD line's last backslash or
  // slash, so that a delete of NET leaves the group of FIDONET alone.
  std::vector<bool> taken(lines_.size(), false);
  if (!name.empty()) {
    for (const Group& group : Groups()) {
      if (group.name != name) continue;
      for (const std::size_t line : group.lines) taken[line] = true;
    }
  }
  KeepTrimmed(result.kept, lines_[0]);
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    if (taken[i]) {
      result.removed.push_back(lines_[i]);
    } else {
      KeepTrimmed(result.kept, lines_[i]);
    }
  }
  return result;
}

}  // namespace tosser
