// SLIMPORT.BAT: the three lines an add appends, the groups a delete takes
// out, and the groups' names for the audit.
#include "support/support.h"
#include "tosser/tosser.h"

namespace tosser {

namespace {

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

namespace {

// The groups as Groups finds them, a line at a time: a CD line opens one,
// and the conference's import and clean-up lines right after it (blank
// lines aside, each at most once) belong to it; any other line ends it.
class ImportRemover final : public Remover {
 public:
  ImportRemover(ImportRule rule, std::string_view name)
      : batch_({}, std::move(rule)), name_(name) {}
  bool Takes(std::string_view line) override {
    if (first_) {
      first_ = false;
      return false;
    }
    if (open_) {
      if (Blank(line)) return false;
      if (!import_ && batch_.IsImportLine(line, group_)) {
        import_ = true;
        return taking_;
      }
      if (!cleanup_ && batch_.IsCleanupLine(line)) {
        cleanup_ = true;
        return taking_;
      }
      open_ = false;
    }
    if (!batch_.IsCdLine(line)) return false;
    open_ = true;
    import_ = cleanup_ = false;
    group_ = ImportBatch::NameOf(line);
    // The name must be all of what follows the CD line's last backslash or
    // slash, so that a delete of NET leaves the group of FIDONET alone.
    taking_ = !name_.empty() && group_ == name_;
    return taking_;
  }
  // A rewrite of SLIMPORT.BAT writes each line trimmed, and no blank one.
  std::string_view Kept(std::string_view line) const override {
    return support::TrimmedSpaces(line);
  }

 private:
  ImportBatch batch_;
  std::string name_;
  bool first_ = true;
  bool open_ = false;  // within a group
  bool import_ = false;
  bool cleanup_ = false;
  bool taking_ = false;  // the group is the conference's
  std::string group_;
};

}  // namespace

std::unique_ptr<Remover> ImportBatch::RemoverOf(ImportRule rule,
                                                std::string_view name) {
  return std::make_unique<ImportRemover>(std::move(rule), name);
}

Removal ImportBatch::Remove(std::string_view name) const {
  return RemoveLines(*RemoverOf(rule_, name), lines_);
}

}  // namespace tosser
