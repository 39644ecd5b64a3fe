// A plan described: what --dry-run shows of an operation.
#include "bbsdata/bbs_system.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace conferences {

// Each phrase is a bare infinitive, so that Describe can put "would " before it and add the
// details after. The visitor has one lambda for each step type and no catch-all: a new alternative
// in Step does not compile until it gets a phrase here.
std::string ActionOf(const Step& step) {
  return std::visit(
      Overloaded{
          [](const step::BalanceTree&) -> std::string {
            // The declared return type is needed: std::visit wants the same type from every
            // lambda, and a bare literal would give a const char*.
            return "link SUBBOARD.SL2's records anew into a balanced tree";
          },
          [](const step::AppendLines& s) { return "append to " + s.file; },
          [](const step::RemoveExportLines& s) {
            return "remove the export line of " + s.name + " from " + s.file;
          },
          [](const step::RemoveImportGroup& s) {
            return "remove the import group of " + s.name + " from " + s.file;
          },
          [](const step::RemoveLedgerLine& s) {
            return "remove from " + s.file;
          },
          [](const step::RemoveAreaLine& s) {
            return "remove the area line of " + s.name + " from " + s.file;
          },
          [](const step::CreateSubboard& s) {
            return "create subboard " + s.name;
          },
          [](const step::DeleteSubboard& s) {
            return "delete subboard " + s.name;
          },
          [](const step::MakeDirectory& s) {
            return "make directory " + s.folder;
          },
          [](const step::RemoveDirectory& s) {
            return "remove directory " + s.folder;
          },
          [](const step::Request& s) {
            return "send AreaFix the request " + s.text;
          },
          [](const step::Requests&) -> std::string {
            // The phrase is left open on purpose; Describe ends it with the number of requests and
            // a colon.
            return "send AreaFix one message with the";
          },
      },
      step);
}

// Tells the plan in step order without carrying any step out, so each step is described against
// the files as they are now, not as the steps before it would leave them. The subboard directory
// is not loaded here: FindSubboard answers from what m.directories already holds.
void Describe(platform::Env& env, BbsModules& m, const Plan& plan) {
  platform::Console& console = env.console;
  // Prints one line for each entry given, so an empty list prints nothing.
  auto removing = [&](const Step& step, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      console.PutLine("would remove from " + FileOf(step) + ": " + line);
    }
  };
  for (std::size_t index = 0; index < plan.steps.size(); ++index) {
    const Step& step = plan.steps[index];
    // There is no default: a new StepKind prints nothing until it gets a case of its own.
    switch (KindOf(step)) {
      case StepKind::BalanceTree:
        // The tree's depth now and balanced was said as it was planned.
        break;
      case StepKind::AppendLines: {
        const auto& append = std::get<step::AppendLines>(step);
        // The action is repeated for each line, so an append of two lines to one file prints two
        // "would append to" lines.
        for (const std::string& line : append.lines) {
          console.PutLine("would " + ActionOf(step) + ": " + line);
        }
        break;
      }
      case StepKind::CreateSubboard: {
        const auto& subboard = std::get<step::CreateSubboard>(step);
        // Folder C:\MAIL and name FOO give the base C:\MAIL\FOO, and so C:\MAIL\FOO.HDR and its
        // two companions.
        const std::string base =
            bbsdata::EnsureBackslash(subboard.folder) + subboard.name;
        console.PutLine("would " + ActionOf(step) + " with " + base + ".HDR, " +
                        base + ".MSG and " + base + ".MBR");
        break;
      }
      case StepKind::MakeDirectory:
        console.PutLine("would " + ActionOf(step));
        break;
      case StepKind::DeleteSubboard: {
        const auto& subboard = std::get<step::DeleteSubboard>(step);
        const bbsdata::DirectoryEntry* entry = m.directories.FindSubboard(
            subboard.name, bbsdata::MessageSubboards);
        // A subboard with no entry is treated like one whose path is empty: both are compared as
        // the current directory.
        const std::string folder = entry ? entry->path() : std::string();
        if (!env.files.SameDirectory(folder.empty() ? "." : folder,
                                     subboard.folder)) {
          console.PutLine("would " + ActionOf(step) +
                          " and leave its files in " + folder +
                          ", outside the conference folder " + subboard.folder);
        } else {
          // The entry's path is joined as it stands, with no separator added; an empty one gives
          // the bare name, such as FOO.HDR.
          const std::string base = folder + subboard.name;
          console.PutLine("would " + ActionOf(step) + " and its files " + base +
                          ".HDR, " + base + ".MSG, " + base + ".MBR");
        }
        break;
      }
      case StepKind::RemoveExportLines:
      case StepKind::RemoveImportGroup:
        removing(step, StreamRemoval(env, step, nullptr));
        break;
      case StepKind::RemoveLedgerLine: {
        const auto& ledger = std::get<step::RemoveLedgerLine>(step);
        // An empty text means the plan holds no ledger line to remove, so the file is not
        // searched.
        if (ledger.text.empty()) {
          console.PutLine("no line of tags.dat names " + ledger.name + " ");
        } else {
          removing(step, StreamRemoval(env, step, nullptr));
        }
        break;
      }
      case StepKind::RemoveAreaLine: {
        // The line whose echo AreaFix is asked to drop: the last that goes.
        const std::vector<std::string> removed =
            StreamRemoval(env, step, nullptr);
        // The check comes first because back() on an empty vector is undefined.
        if (!removed.empty()) removing(step, {removed.back()});
        break;
      }
      case StepKind::RemoveDirectory: {
        const auto& directory = std::get<step::RemoveDirectory>(step);
        // A folder equal to the bare conference name is passed over in silence; Executor::CarryOut
        // skips the same case, which arises when the settings have no home directory.
        if (directory.folder == ConferenceAt(plan, index)) break;
        if (!env.files.DirectoryExists(directory.folder)) {
          console.PutLine("File not found");
          break;
        }
        const std::string prefix = directory.folder + "\\";
        for (const std::string& file :
             env.files.FindFiles(directory.folder, "*")) {
          console.PutLine("would remove file " + prefix + file);
        }
        console.PutLine("would " + ActionOf(step));
        break;
      }
      case StepKind::Request: {
        // Three outcomes: a name means the request would go out, a refusal without a name is
        // printed as the reason, and neither prints nothing.
        const FoundProgram pelmox = FindPelmox(env);
        if (!pelmox.name.empty()) {
          console.PutLine("would " + ActionOf(step));
        } else if (!pelmox.refusal.empty()) {
          console.PutLine(pelmox.refusal);
        }
        break;
      }
      case StepKind::Requests: {
        const auto& asked = std::get<step::Requests>(step);
        // Blank entries ask for nothing and are dropped before counting, as the executor drops
        // them: "+A", "" and "+B" give "2 requests:". The executor may send fewer, since it also
        // leaves out conferences the BBS refused, which can't be known here.
        std::vector<std::string> requests;
        for (const std::string& line : asked.lines) {
          if (!line.empty()) requests.push_back(line);
        }
        if (requests.empty()) break;
        const FoundProgram pelmox = FindPelmox(env);
        if (!pelmox.name.empty()) {
          console.PutLine("would " + ActionOf(step) + " " +
                          std::to_string(requests.size()) +
                          (requests.size() == 1 ? " request:" : " requests:"));
          for (const std::string& request : requests) {
            console.PutLine("  " + request);
          }
        } else if (!pelmox.refusal.empty()) {
          console.PutLine(pelmox.refusal);
        }
        break;
      }
    }
  }
}


}  // namespace conferences
