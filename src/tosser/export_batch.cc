// SLEXPORT.BAT: the export line an add appends, the lines a delete takes
// out, and the names of the export lines for the audit and the listing.
#include <algorithm>

#include "support/support.h"
#include "tosser/tosser.h"

namespace tosser {

namespace {

static_assert(ExportCommand.size() + 1 == ExportCommandWidth);

// Everything after the command column; nothing for a line no longer than
// it.
std::string_view NameColumn(std::string_view line) {
  return line.size() > ExportCommandWidth ? line.substr(ExportCommandWidth)
                                          : std::string_view();
}

}  // namespace

std::string ExportBatch::Line(std::string_view name,
                              std::string_view exportCommand,
                              std::string_view echoHomeDir) {
  std::string line(exportCommand);
  line += ' ';
  line += name;
  line += " -N -G";
  line += echoHomeDir;
  line += name;
  return line;
}

bool ExportBatch::Holds(std::string_view line) const {
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

bool ExportBatch::Takes(std::string_view line, std::string_view name) {
  const std::string_view rest = NameColumn(line);
  return support::TrimmedSpaces(rest.substr(0, name.size() + 1)) == name &&
         rest.find(name) != std::string_view::npos;
}

std::string ExportBatch::NameOf(std::string_view line) {
  std::string_view rest = NameColumn(line);
  // One space before the name still leaves it within the trimmed first
  // (name length + 1) characters; two do not.
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  return std::string(rest.substr(0, rest.find(' ')));
}

bool ExportBatch::IsExportLine(std::string_view line) {
  return line.size() > ExportCommandWidth &&
         line.substr(0, ExportCommandWidth - 1) == ExportCommand &&
         line[ExportCommandWidth - 1] == ' ';
}

std::vector<std::string> ExportBatch::Names() const {
  std::vector<std::string> names;
  for (const std::string& line : lines_) {
    if (IsExportLine(line)) names.push_back(NameOf(line));
  }
  return names;
}

namespace {

class ExportRemover final : public Remover {
 public:
  explicit ExportRemover(std::string_view name) : name_(name) {}
  bool Takes(std::string_view line) override {
    return ExportBatch::Takes(line, name_);
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Remover> ExportBatch::RemoverOf(std::string_view name) {
  return std::make_unique<ExportRemover>(name);
}

Removal ExportBatch::Remove(std::string_view name) const {
  return RemoveLines(*RemoverOf(name), lines_);
}

}  // namespace tosser
