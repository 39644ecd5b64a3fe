// The steps of the tosser's files and the ledger: an append, unless the
// file holds the lines already, or a removal by its file's rule, each line
// read and written through buffers.
#include <algorithm>
#include <memory>

#include "conferences/executor.h"
#include "platform/environment.h"
#include "platform/text_file.h"
#include "tosser/tosser.h"

namespace conferences {

namespace {

// The rule of a removal step, a line at a time.
std::unique_ptr<tosser::Remover> RemoverOf(const Step& step) {
  if (const auto* s = std::get_if<step::RemoveExportLines>(&step)) {
    return tosser::ExportBatch::RemoverOf(s->name);
  }
  if (const auto* s = std::get_if<step::RemoveImportGroup>(&step)) {
    return tosser::ImportBatch::RemoverOf(ImportRuleOf(*s), s->name);
  }
  if (const auto* s = std::get_if<step::RemoveLedgerLine>(&step)) {
    return tosser::TagLedger::LineRemoverOf(s->text);
  }
  if (const auto* s = std::get_if<step::RemoveAreaLine>(&step)) {
    return tosser::AreasFile::RemoverOf(s->folder, s->name, AreaTagOf(*s));
  }
  return nullptr;
}

}  // namespace

// Where a run of lines stands in a file, consecutively; the last such
// place, or npos.
std::size_t LastRun(const std::vector<std::string>& lines,
                    const std::vector<std::string>& run) {
  if (run.empty() || run.size() > lines.size()) return std::string::npos;
  for (std::size_t at = lines.size() - run.size() + 1; at-- > 0;) {
    if (std::equal(run.begin(), run.end(), lines.begin() + at)) return at;
  }
  return std::string::npos;
}

std::vector<std::string> StreamRemoval(platform::Env& env, const Step& step,
                                       platform::TextWriter* rewrite) {
  const std::unique_ptr<tosser::Remover> remover = RemoverOf(step);
  std::vector<std::string> removed;
  platform::ForEachTextLine(env, FileOf(step), [&](std::string_view line) {
    if (remover->Takes(line)) {
      removed.emplace_back(line);
    } else if (rewrite != nullptr) {
      if (const std::string_view kept = remover->Kept(line); !kept.empty()) {
        rewrite->WriteLine(kept);
      }
    }
  });
  return removed;
}

// Whether a file already holds the lines an append would add.
bool Holds(const step::AppendLines& step,
           const std::vector<std::string>& lines) {
  if (step.lines.size() == 3) {
    return tosser::ImportBatch(lines, {}).Holds(step.lines);
  }
  return LastRun(lines, step.lines) != std::string::npos;
}

StepOutcome CarryOutTextStep(platform::Env& env, const Step& step) {
  StepOutcome outcome;
  if (const auto* append = std::get_if<step::AppendLines>(&step)) {
    if (Holds(*append, platform::ReadTextLines(env, append->file))) {
      outcome.result = StepResult::Present;
      return outcome;
    }
    platform::TextWriter file(env, append->file, platform::WriteMode::Append);
    for (const std::string& line : append->lines) file.WriteLine(line);
    file.Close();
    outcome.result = StepResult::Appended;
    return outcome;
  }
  // A ledger without the conference's line is not rewritten, as the delete
  // has always done.
  if (const auto* ledger = std::get_if<step::RemoveLedgerLine>(&step);
      ledger != nullptr && ledger->text.empty()) {
    outcome.result = StepResult::Absent;
    return outcome;
  }
  // Read, filtered and written through buffers, so that a file of any size
  // costs the same memory.
  platform::TextWriter rewrite(env, FileOf(step), platform::WriteMode::Replace);
  outcome.removed = StreamRemoval(env, step, &rewrite);
  rewrite.Close();
  outcome.result =
      outcome.removed.empty() ? StepResult::Absent : StepResult::Removed;
  return outcome;
}

void RemoveConferenceLines(platform::Env& env, std::string_view name) {
  for (const Step& step :
       PlanDelete(env, DeleteSettings::Read(env), name, false).steps) {
    if (KindOf(step) != StepKind::RemoveDirectory &&
        KindOf(step) != StepKind::Request) {
      CarryOutTextStep(env, step);
    }
  }
}

}  // namespace conferences
