// ZYLOCON's command line: adding and deleting a conference without the
// dialogue, for scripts, through the same operations the dialogues use.
#include <charconv>
#include <optional>

#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "shell/shell.h"
#include "shell/zylocon.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace zylocon {

namespace {

constexpr int Refused = 1;
constexpr int UsageError = 64;
// Another run held the installation for longer than --wait allows; nothing
// was changed (the code sysexits.h gives a failure worth trying again).
constexpr int Busy = 75;
// How long the command line waits for another run, unless --wait says.
constexpr int DefaultWaitSeconds = 30;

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

// What the commands share besides their words.
struct Options {
  bool dryRun = false;
  bool discard = false;
  bool force = false;  // a delete of a subboard that the ledger doesn't list
  int waitSeconds = DefaultWaitSeconds;
};

int Add(platform::Env& env, conferences::BbsModules& bbs,
        const std::vector<std::string>& arguments, const Options& options) {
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
  if (options.dryRun) {
    if (!conferences::FilesFit(
            env,
            conferences::ChangedFiles(settings.batchDir, settings.areasDir))) {
      return Refused;
    }
    // The add itself checks the tag under the installation lock.
    if (const std::string used =
            conferences::TagAlreadyUsed(env, settings.areasDir, request.tag);
        !used.empty()) {
      console.PutLine(used);
      return Refused;
    }
    conferences::DescribeAdd(env, bbs, settings, request);
    return 0;
  }
  switch (conferences::PerformAdd(env, bbs, settings, request,
                                  options.waitSeconds)) {
    case conferences::AddResult::Done:
      return 0;
    case conferences::AddResult::Busy:
      return Busy;
    default:
      return Refused;
  }
}

int Delete(platform::Env& env, conferences::BbsModules& bbs,
           const std::vector<std::string>& arguments, const Options& options) {
  platform::Console& console = env.console;
  if (arguments.size() != 2) {
    console.PutLine("usage: zylocon delete NAME [--force]");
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
  // The directory must be there to tell a subboard gone from one that can't
  // be seen.
  if (!bbs.directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
    console.PutLine("could not open Searchlight files");
    bbs.bbs.CloseBbsConfig();
    return Refused;
  }
  const bbsdata::DirectoryEntry* entry =
      bbs.directories.FindSubboard(name, bbsdata::MessageSubboards);
  // The ledger is read whole: one that can't be is told as the delete
  // tells it, before anything is changed.
  if (!conferences::FilesFit(env, {std::string(shell::LedgerFile)})) {
    bbs.bbs.CloseBbsConfig();
    return Refused;
  }
  tosser::TagLedger::Search search(name);
  platform::ForEachTextLine(env, shell::LedgerFile,
                            [&](std::string_view line) { search.Add(line); });
  const bool listed = search.Result().found;
  bool withSubboard = true;
  if (entry != nullptr && entry->name() == name && !listed && !options.force) {
    // No conference of ZYLOCON's: a board of the BBS's own (SYSOP, say),
    // whose messages a mistyped name must not take with it.
    console.PutLine("tags.dat does not list " + name +
                    "; nothing was changed.");
    console.PutLine(
        "Give --force to delete its subboard anyway, with all its messages.");
    bbs.bbs.CloseBbsConfig();
    return Refused;
  }
  if (entry == nullptr || entry->name() != name) {
    // A conference the ledger still lists after its subboard went (by hand,
    // or by another tool): what is left of it goes.
    if (!listed) {
      console.PutLine("Invalid subboard. could not delete.");
      bbs.bbs.CloseBbsConfig();
      return Refused;
    }
    console.PutLine("The BBS has no subboard " + name +
                    "; what is left of the conference goes.");
    withSubboard = false;
  }
  switch (conferences::PerformDelete(env, bbs, name, options.dryRun,
                                     options.waitSeconds, withSubboard)) {
    case conferences::DeleteResult::Done:
      break;
    case conferences::DeleteResult::Busy:
      return Busy;
    case conferences::DeleteResult::NotDone:
      return Refused;
  }
  if (!options.dryRun) {
    console.PutLine();
    console.PutLine("All Done .. ");
  }
  return 0;
}

// Finishes the operation a journal holds before a command goes on; the
// command's exit code when it is not to go on.
std::optional<int> Recover(platform::Env& env, conferences::BbsModules& bbs,
                           const Options& options, bool discard) {
  switch (conferences::RecoverJournal(env, bbs, options.waitSeconds, discard)) {
    case conferences::Recovery::None:
    case conferences::Recovery::Finished:
    case conferences::Recovery::TakenBack:
    case conferences::Recovery::Discarded:
      return std::nullopt;
    case conferences::Recovery::Busy:
      return Busy;
    case conferences::Recovery::Refused:
      return Refused;
  }
  return Refused;
}

constexpr std::string_view Usage =
    "usage: zylocon [add NAME TAG DESCRIPTION... | delete NAME [--force]] "
    "[--dry-run] [--wait SECONDS] | audit | recover [--discard]";

}  // namespace

int RunCommand(platform::Env& env, Modules& modules,
               const std::vector<std::string>& given) {
  // The options may stand anywhere among the arguments.
  std::vector<std::string> arguments;
  Options options;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string& a = given[i];
    if (a == "--dry-run") {
      options.dryRun = true;
    } else if (a == "--discard") {
      options.discard = true;
    } else if (a == "--force") {
      options.force = true;
    } else if (a == "--wait" || a.starts_with("--wait=")) {
      std::string value;
      if (a == "--wait") {
        if (i + 1 == given.size()) {
          env.console.PutLine(Usage);
          return UsageError;
        }
        value = given[++i];
      } else {
        value = a.substr(7);
      }
      int seconds = -1;
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error != std::errc() || end != value.data() + value.size() ||
          seconds < 0) {
        env.console.PutLine("--wait takes a number of seconds.");
        return UsageError;
      }
      options.waitSeconds = seconds;
    } else {
      arguments.push_back(a);
    }
  }
  const std::string command =
      arguments.empty() ? std::string() : arguments.front();
  const bool known = command == "add" || command == "delete" ||
                     command == "audit" || command == "recover";
  if (!known || (options.discard && command != "recover") ||
      (options.force && command != "delete") ||
      ((command == "recover" || command == "audit") && arguments.size() != 1)) {
    env.console.PutLine(Usage);
    return UsageError;
  }
  conferences::BbsModules bbs{modules.bbs, modules.directories, modules.bases,
                              modules.recordFiles};
  const bool changes = command == "add" || command == "delete";
  if (!Start(env, modules, /*requireFiles=*/changes)) return Refused;
  // An operation a run cut short is finished first, by every command.
  if (command == "recover") {
    // With --discard too: there is nothing to show or remove.
    if (!conferences::JournalFile::Load(env).present) {
      env.console.PutLine("No operation was left unfinished.");
      return 0;
    }
    return Recover(env, bbs, options, options.discard).value_or(0);
  }
  if (const std::optional<int> stop =
          Recover(env, bbs, options, /*discard=*/false)) {
    return *stop;
  }
  if (command == "audit") {
    // Read only: a file that is missing or unreadable ends the run with the
    // run-time I/O error and its code.
    return conferences::Audit(env, bbs) == 0 ? 0 : Refused;
  }
  return command == "add" ? Add(env, bbs, arguments, options)
                          : Delete(env, bbs, arguments, options);
}

}  // namespace zylocon
