// ZYLOCON's command line: adding and deleting a conference without the
// dialogue, for scripts, through the same operations the dialogues use.
#include "conferences/conferences.h"
#include "shell/shell.h"
#include "shell/zylocon.h"
#include "support/support.h"

namespace zylocon {

namespace {

constexpr int Refused = 1;
constexpr int UsageError = 64;

// The files the add and the delete append to or rewrite must be there; a
// script gets a report instead of the dialogue's offer to make them.
bool FilesPresent(platform::Env& env) {
  platform::Console& console = env.console;
  if (!env.files.Exists(shell::LedgerFile)) shell::CreateLedger(env);
  if (!env.files.Exists(shell::EchoSettingsFile)) {
    console.PutLine("Zylocon.cfg not found!");
    return false;
  }
  const std::string batchDir = shell::ReadSettingsLine(env, 4);
  const std::string areasDir = shell::ReadSettingsLine(env, 5);
  const std::pair<std::string, std::string> needed[] = {
      {batchDir + "slimport.bat", "slimport.bat is not found in " + batchDir},
      {batchDir + "slexport.bat", "slexport.bat is not found in " + batchDir},
      {areasDir + "areas.bbs", "Areas.bbs is not found in " + areasDir},
  };
  for (const auto& [path, report] : needed) {
    if (!env.files.Exists(path)) {
      console.PutLine(report);
      return false;
    }
  }
  return true;
}

bool Start(platform::Env& env, Modules& modules, bool requireFiles) {
  if (!StartModules(env, modules, /*interactive=*/false)) return false;
  return !requireFiles || FilesPresent(env);
}

int Add(platform::Env& env, conferences::BbsModules& bbs,
        const std::vector<std::string>& arguments, bool dryRun) {
  platform::Console& console = env.console;
  if (arguments.size() < 4) {
    console.PutLine("usage: zylocon add NAME TAG DESCRIPTION...");
    return UsageError;
  }
  conferences::AddRequest request;
  request.name = support::UpperCased(arguments[1]);
  request.tag = support::UpperCased(arguments[2]);
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    if (!request.description.empty()) request.description += ' ';
    request.description += arguments[i];
  }
  if (!conferences::ValidConferenceName(request.name)) {
    for (std::string_view line : conferences::ConferenceNameRule) {
      console.PutLine(line);
    }
    return Refused;
  }
  if (request.tag.size() > 40 || !conferences::ValidEchoTag(request.tag)) {
    for (std::string_view line : conferences::EchoTagRule) {
      console.PutLine(line);
    }
    return Refused;
  }
  // As in the dialogue, where an empty description ends the command.
  if (request.description.empty() || request.description.size() > 40) {
    console.PutLine("A description is 1 to 40 characters.");
    return Refused;
  }
  if (request.description[0] >= 'a' && request.description[0] <= 'z') {
    request.description[0] = static_cast<char>(request.description[0] - 32);
  }
  const shell::EchoSettings settings = shell::LoadEchoSettings(env);
  if (conferences::SubboardExists(env, bbs, request.name) == "QUIT") {
    return Refused;
  }
  if (dryRun) {
    if (!conferences::FilesFit(
            env,
            conferences::ChangedFiles(settings.batchDir, settings.areasDir))) {
      return Refused;
    }
    conferences::DescribeAdd(env, settings, request);
    return 0;
  }
  return conferences::PerformAdd(env, bbs, settings, request) ==
                 conferences::AddResult::Done
             ? 0
             : Refused;
}

int Delete(platform::Env& env, conferences::BbsModules& bbs,
           const std::vector<std::string>& arguments, bool dryRun) {
  platform::Console& console = env.console;
  if (arguments.size() != 2) {
    console.PutLine("usage: zylocon delete NAME");
    return UsageError;
  }
  std::string name = support::UpperCased(arguments[1]);
  support::TrimSpaces(name);
  // A name that could leave its directory is no conference's, whatever the
  // BBS's directory holds.
  if (name.size() > 8 || !conferences::PathSafeName(name)) {
    console.PutLine("Invalid subboard. could not delete.");
    return Refused;
  }
  if (!bbs.bbs.LoadBbsConfig()) {
    console.PutLine("could not open Searchlight files");
    return Refused;
  }
  bbs.directories.LoadSubboardDirectory(bbsdata::MessageSubboards);
  const bbsdata::DirectoryEntry* entry =
      bbs.directories.FindSubboard(name, bbsdata::MessageSubboards);
  if (entry == nullptr || entry->name() != name) {
    console.PutLine("Invalid subboard. could not delete.");
    bbs.bbs.CloseBbsConfig();
    return Refused;
  }
  if (!conferences::PerformDelete(env, bbs, name, dryRun)) return Refused;
  if (!dryRun) {
    console.PutLine();
    console.PutLine("All Done .. ");
  }
  return 0;
}

}  // namespace

int RunCommand(platform::Env& env, Modules& modules,
               const std::vector<std::string>& given) {
  // --dry-run may stand anywhere among the arguments.
  std::vector<std::string> arguments;
  bool dryRun = false;
  for (const std::string& a : given) {
    if (a == "--dry-run") {
      dryRun = true;
    } else {
      arguments.push_back(a);
    }
  }
  const std::string command =
      arguments.empty() ? std::string() : arguments.front();
  if (command != "add" && command != "delete" && command != "audit") {
    env.console.PutLine(
        "usage: zylocon [add NAME TAG DESCRIPTION... | delete NAME] "
        "[--dry-run] | audit");
    return UsageError;
  }
  conferences::BbsModules bbs{modules.bbs, modules.directories, modules.bases};
  if (command == "audit") {
    // Read only: a file that is missing or unreadable ends the run with the
    // run-time I/O error and its code.
    if (!Start(env, modules, /*requireFiles=*/false)) return Refused;
    return conferences::Audit(env, bbs) == 0 ? 0 : Refused;
  }
  if (!Start(env, modules, /*requireFiles=*/true)) return Refused;
  return command == "add" ? Add(env, bbs, arguments, dryRun)
                          : Delete(env, bbs, arguments, dryRun);
}

}  // namespace zylocon
