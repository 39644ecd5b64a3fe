// A plan described: what --dry-run shows of an operation.
#include "bbsdata/bbs_system.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace conferences {

void Describe(platform::Env& env, BbsModules& m, const Plan& plan) {
  platform::Console& console = env.console;
  auto removing = [&](const std::string& path,
                      const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      console.PutLine("would remove from " + path + ": " + line);
    }
  };
  for (std::size_t index = 0; index < plan.steps.size(); ++index) {
    const Step& step = plan.steps[index];
    switch (step.kind) {
      case StepKind::BalanceTree:
        // The tree's depth now and balanced was said as it was planned.
        break;
      case StepKind::AppendLines:
        for (const std::string& line : step.lines) {
          console.PutLine("would append to " + step.file + ": " + line);
        }
        break;
      case StepKind::CreateSubboard: {
        const std::string base =
            bbsdata::EnsureBackslash(step.folder) + step.name;
        console.PutLine("would create subboard " + step.name + " with " + base +
                        ".HDR, " + base + ".MSG and " + base + ".MBR");
        break;
      }
      case StepKind::MakeDirectory:
        console.PutLine("would make directory " + step.folder);
        break;
      case StepKind::DeleteSubboard: {
        const bbsdata::DirectoryEntry* entry =
            m.directories.FindSubboard(step.name, bbsdata::MessageSubboards);
        const std::string folder = entry ? entry->path() : std::string();
        if (!env.files.SameDirectory(folder.empty() ? "." : folder,
                                     step.folder)) {
          console.PutLine("would delete subboard " + step.name +
                          " and leave its files in " + folder +
                          ", outside the conference folder " + step.folder);
        } else {
          const std::string base = folder + step.name;
          console.PutLine("would delete subboard " + step.name +
                          " and its files " + base + ".HDR, " + base +
                          ".MSG, " + base + ".MBR");
        }
        break;
      }
      case StepKind::RemoveExportLines:
      case StepKind::RemoveImportGroup:
        removing(step.file, StreamRemoval(env, step, nullptr));
        break;
      case StepKind::RemoveLedgerLine:
        if (step.text.empty()) {
          console.PutLine("no line of tags.dat names " + step.name + " ");
        } else {
          removing(step.file, StreamRemoval(env, step, nullptr));
        }
        break;
      case StepKind::RemoveAreaLine: {
        // The line whose echo AreaFix is asked to drop: the last that goes.
        const std::vector<std::string> removed =
            StreamRemoval(env, step, nullptr);
        if (!removed.empty()) removing(step.file, {removed.back()});
        break;
      }
      case StepKind::RemoveDirectory: {
        if (step.folder == ConferenceAt(plan, index)) break;
        if (!env.files.DirectoryExists(step.folder)) {
          console.PutLine("File not found");
          break;
        }
        const std::string prefix = step.folder + "\\";
        for (const std::string& file : env.files.FindFiles(step.folder, "*")) {
          console.PutLine("would remove file " + prefix + file);
        }
        console.PutLine("would remove directory " + step.folder);
        break;
      }
      case StepKind::Request: {
        const FoundProgram pelmox = FindPelmox(env);
        if (!pelmox.name.empty()) {
          console.PutLine("would send AreaFix the request " + step.text);
        } else if (!pelmox.refusal.empty()) {
          console.PutLine(pelmox.refusal);
        }
        break;
      }
      case StepKind::Requests: {
        std::vector<std::string> requests;
        for (const std::string& line : step.lines) {
          if (!line.empty()) requests.push_back(line);
        }
        if (requests.empty()) break;
        const FoundProgram pelmox = FindPelmox(env);
        if (!pelmox.name.empty()) {
          console.PutLine("would send AreaFix one message with the " +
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
