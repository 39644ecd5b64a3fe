// SLIMPORT.BAT: the three lines an add appends, the groups a delete takes
// out, and the groups' names for the audit.
#include <algorithm>

#include "support/support.h"
#include "tosser/tosser.h"

namespace tosser {

namespace {

constexpr std::size_t GroupSize = 3;

// A rewrite of SLIMPORT.BAT writes each line trimmed, and no blank one.
void KeepTrimmed(std::vector<std::string>& kept, std::string_view line) {
  const std::string_view text = support::TrimmedSpaces(line);
  if (!text.empty()) kept.emplace_back(text);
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

std::string ImportBatch::NameOf(std::string_view firstLine) {
  const std::string_view trimmed = support::TrimmedSpaces(firstLine);
  const std::size_t slash = trimmed.find_last_of('\\');
  return std::string(
      slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

bool ImportBatch::IsCdLine(std::string_view line,
                           std::string_view importCdPrefix) {
  return support::TrimmedSpaces(line).starts_with(importCdPrefix);
}

std::vector<ImportBatch::Group> ImportBatch::Groups() const {
  std::vector<Group> groups;
  for (std::size_t i = 1; i < lines_.size(); i += GroupSize) {
    groups.push_back(
        {i, std::min(GroupSize, lines_.size() - i), NameOf(lines_[i])});
  }
  return groups;
}

bool ImportBatch::Holds(const std::vector<std::string>& group) const {
  for (std::size_t i = 1; i < lines_.size(); i += GroupSize) {
    if (std::min(GroupSize, lines_.size() - i) != group.size()) continue;
    bool same = true;
    for (std::size_t j = 0; j < group.size() && same; ++j) {
      same = support::TrimmedSpaces(lines_[i + j]) ==
             support::TrimmedSpaces(group[j]);
    }
    if (same) return true;
  }
  return false;
}

Removal ImportBatch::Remove(std::string_view name) const {
  Removal result;
  if (lines_.empty()) return result;
  KeepTrimmed(result.kept, lines_[0]);
  // Each group stays or goes whole on its first line alone. The name must
  // be all of what follows that line's last backslash, so that a delete of
  // NET leaves the group of FIDONET alone.
  for (std::size_t i = 1; i < lines_.size(); i += GroupSize) {
    const std::size_t end = std::min(i + GroupSize, lines_.size());
    const bool takes = !name.empty() && NameOf(lines_[i]) == name;
    for (std::size_t j = i; j < end; ++j) {
      if (takes) {
        result.removed.push_back(lines_[j]);
      } else {
        KeepTrimmed(result.kept, lines_[j]);
      }
    }
  }
  return result;
}

}  // namespace tosser
