// The plans of an add and a delete, made from the rules the dialogues
// follow, what --dry-run prints of them, and the check a journal's plan
// must pass before a later run carries it on.
#include "conferences/plan.h"

#include <memory>

#include "conferences/conferences.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace conferences {

namespace {

std::string ExportPath(std::string_view batchDir) {
  return std::string(batchDir) + "slexport.bat";
}
std::string ImportPath(std::string_view batchDir) {
  return std::string(batchDir) + "slimport.bat";
}
std::string AreasPath(std::string_view areasDir) {
  return std::string(areasDir) + "areas.bbs";
}

Step Append(std::string file, std::vector<std::string> lines) {
  Step step;
  step.kind = StepKind::AppendLines;
  step.file = std::move(file);
  step.lines = std::move(lines);
  return step;
}

std::vector<std::string> ImportRuleLines(const DeleteSettings& s) {
  return {s.importCdPrefix, s.importCommand, s.importCleanup};
}

bool HasControlBytes(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace

DeleteSettings DeleteSettings::Read(platform::Env& env) {
  return {shell::ReadSettingsLine(env, 1), shell::ReadSettingsLine(env, 3),
          shell::ReadSettingsLine(env, 4), shell::ReadSettingsLine(env, 5),
          shell::ReadSettingsLine(env, 6), shell::ReadSettingsLine(env, 9),
          shell::ReadSettingsLine(env, 10)};
}

Plan PlanAdd(const shell::EchoSettings& s, const AddRequest& request) {
  const std::string& name = request.name;
  const std::string& tag = request.tag;
  Plan plan;
  plan.operation = Operation::Add;
  plan.name = name;
  plan.tag = tag;
  plan.steps.push_back(Append(std::string(shell::LedgerFile),
                              {tosser::TagLedger::Line(name, tag)}));
  Step subboard;
  subboard.kind = StepKind::CreateSubboard;
  subboard.name = name;
  subboard.folder = s.conferencePath;
  subboard.text = request.description;
  subboard.zone = s.zone;
  subboard.net = s.net;
  subboard.node = s.node;
  subboard.postingMode = s.postingMode;
  plan.steps.push_back(subboard);
  plan.steps.push_back(Append(
      ExportPath(s.batchDir),
      {tosser::ExportBatch::Line(name, s.exportCommand, s.echoHomeDir)}));
  plan.steps.push_back(
      Append(AreasPath(s.areasDir),
             {tosser::AreasFile::Line(name, tag, s.echoHomeDir, s.uplink)}));
  plan.steps.push_back(
      Append(ImportPath(s.batchDir),
             tosser::ImportBatch::Lines(name, s.importCdPrefix, s.importCommand,
                                        s.bbsDir, s.importCleanup)));
  Step directory;
  directory.kind = StepKind::MakeDirectory;
  directory.folder = s.echoHomeDir + name;
  plan.steps.push_back(directory);
  Step areafix;
  areafix.kind = StepKind::Request;
  areafix.text = tag;
  plan.steps.push_back(areafix);
  return plan;
}

Plan PlanDelete(platform::Env& env, const DeleteSettings& s,
                std::string_view conference, bool withSubboard) {
  const std::string name(conference);
  Plan plan;
  plan.operation = Operation::Delete;
  plan.name = name;
  if (withSubboard) {
    Step subboard;
    subboard.kind = StepKind::DeleteSubboard;
    subboard.name = name;
    subboard.folder = s.conferencePath;
    plan.steps.push_back(subboard);
  }
  Step exportLines;
  exportLines.kind = StepKind::RemoveExportLines;
  exportLines.file = ExportPath(s.batchDir);
  exportLines.name = name;
  plan.steps.push_back(exportLines);
  Step importGroup;
  importGroup.kind = StepKind::RemoveImportGroup;
  importGroup.file = ImportPath(s.batchDir);
  importGroup.name = name;
  importGroup.lines = ImportRuleLines(s);
  plan.steps.push_back(importGroup);
  Step directory;
  directory.kind = StepKind::RemoveDirectory;
  directory.folder = s.echoHomeDir + name;
  plan.steps.push_back(directory);
  // The ledger and AREAS.BBS are read now, before either is changed: the
  // ledger's line gives the tag that finds the area line, and that line the
  // echo AreaFix is asked to drop.
  // Both are read a line at a time, whatever their size.
  tosser::TagLedger::Search search(name);
  platform::ForEachTextLine(env, shell::LedgerFile,
                            [&](std::string_view line) { search.Add(line); });
  const tosser::TagLedger::Match match = search.Result();
  plan.tag = match.found ? match.tag : std::string();
  Step ledger;
  ledger.kind = StepKind::RemoveLedgerLine;
  ledger.file = std::string(shell::LedgerFile);
  ledger.name = name;
  ledger.text = match.found ? match.line : std::string();
  plan.steps.push_back(ledger);
  Step area;
  area.kind = StepKind::RemoveAreaLine;
  area.file = AreasPath(s.areasDir);
  area.name = name;
  area.folder = s.echoHomeDir;
  if (match.found) area.lines = {match.tag};
  plan.steps.push_back(area);
  // The echo of the last area line that goes.
  const std::unique_ptr<tosser::Remover> areas =
      tosser::AreasFile::RemoverOf(s.echoHomeDir, name, AreaTagOf(area));
  std::string areaTag;
  platform::ForEachTextLine(env, area.file, [&](std::string_view line) {
    if (areas->Takes(line)) areaTag = tosser::AreasFile::EchoTagOf(line);
  });
  if (!areaTag.empty()) {
    Step request;
    request.kind = StepKind::Request;
    request.text = "-" + areaTag;
    plan.steps.push_back(request);
  }
  return plan;
}

std::optional<std::string_view> AreaTagOf(const Step& step) {
  if (step.lines.empty()) return std::nullopt;
  return std::string_view(step.lines.front());
}

tosser::ImportRule ImportRuleOf(const Step& step) {
  if (step.lines.size() != 3) return {};
  return {step.lines[0], step.lines[1], step.lines[2]};
}

std::string CheckPlan(const Plan& plan, const shell::EchoSettings& add,
                      const DeleteSettings& del) {
  const std::string& name = plan.name;
  if (plan.operation == Operation::Add) {
    if (!ValidConferenceName(name) || !ValidEchoTag(plan.tag)) {
      return "its conference name or echo tag breaks the rules";
    }
    // An add's plan follows from its name, tag and description and the
    // settings: it must be exactly the plan they give now.
    std::string description;
    for (const Step& step : plan.steps) {
      if (step.kind == StepKind::CreateSubboard) description = step.text;
    }
    if (description.empty() || description.size() > 40 ||
        HasControlBytes(description)) {
      return "its description breaks the rules";
    }
    if (plan != PlanAdd(add, {name, description, plan.tag})) {
      return "it does not match the settings in zylocon.cfg";
    }
    return {};
  }
  if (!PathSafeName(name) || name.size() > 8) {
    return "its conference name breaks the rules";
  }
  // A delete's plan depends on what the files held when it was made; each
  // step must still be one a delete of this name makes with these settings.
  for (const Step& step : plan.steps) {
    bool sound = false;
    switch (step.kind) {
      case StepKind::DeleteSubboard:
        sound = step.name == name && step.folder == del.conferencePath;
        break;
      case StepKind::RemoveExportLines:
        sound = step.name == name && step.file == ExportPath(del.batchDir);
        break;
      case StepKind::RemoveImportGroup:
        sound = step.name == name && step.file == ImportPath(del.batchDir) &&
                step.lines == ImportRuleLines(del);
        break;
      case StepKind::RemoveDirectory:
        sound = step.folder == del.echoHomeDir + name;
        break;
      case StepKind::RemoveLedgerLine:
        sound = step.name == name && step.file == shell::LedgerFile &&
                (step.text.empty() ||
                 tosser::TagLedger({step.text}).Find(name).found) &&
                !HasControlBytes(step.text);
        break;
      case StepKind::RemoveAreaLine:
        sound = step.name == name && step.file == AreasPath(del.areasDir) &&
                step.folder == del.echoHomeDir && step.lines.size() <= 1 &&
                (step.lines.empty() || !HasControlBytes(step.lines[0]));
        break;
      case StepKind::Request:
        sound = step.text.size() > 1 && step.text[0] == '-' &&
                step.text.find(' ') == std::string::npos &&
                !HasControlBytes(step.text);
        break;
      default:
        break;
    }
    if (!sound) return "a step of it is not one a delete makes";
  }
  return {};
}

}  // namespace conferences
