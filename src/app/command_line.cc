// ZYLOCON's command line: adding and deleting a conference without the
// dialogue, for scripts, through the same operations the dialogues use.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "app/command_words.h"
#include "app/networks_command.h"
#include "app/zylocon.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "conferences/recovery.h"
#include "screens/progress_lines.h"
#include "screens/screens.h"
#include "settings/settings.h"
#include "support/support.h"
#include "tosser/tosser.h"
#include "ui/ui.h"

namespace zylocon {

namespace {

constexpr int Refused = 1;
constexpr int UsageError = 64;
// Another run held the installation for longer than --wait allows; nothing
// was changed (the code sysexits.h gives a failure worth trying again).
constexpr int Busy = 75;
// The files the add and the delete append to or rewrite must be there; a
// script gets a report instead of the dialogue's offer to make them.
// zylocon.cfg as read for the check, which the command goes on with.
std::optional<settings::EchoConfig> FilesPresent(platform::Env& env) {
  platform::Console& console = env.console;
  if (!env.files.Exists(settings::LedgerFile)) settings::CreateLedger(env);
  if (!env.files.Exists(settings::EchoSettingsFile)) {
    console.PutLine("Zylocon.cfg not found!");
    return std::nullopt;
  }
  settings::EchoConfig config = settings::EchoConfig::Read(env);
  const settings::EchoSettingsLines& settings = config.lines();
  const std::string& batchDir = settings.batchDir;
  const std::string& areasDir = settings.areasDir;
  const std::pair<std::string, std::string> needed[] = {
      {batchDir + "slimport.bat", "slimport.bat is not found in " + batchDir},
      {batchDir + "slexport.bat", "slexport.bat is not found in " + batchDir},
      {areasDir + "areas.bbs", "Areas.bbs is not found in " + areasDir},
  };
  for (const auto& [path, report] : needed) {
    if (!env.files.Exists(path)) {
      console.PutLine(report);
      return std::nullopt;
    }
  }
  return config;
}

// With `requireFiles`, `settings` is zylocon.cfg as FilesPresent read it.
bool Start(platform::Env& env, Modules& modules, bool requireFiles,
           std::optional<settings::EchoConfig>& settings) {
  if (!StartModules(env, modules, /*interactive=*/false)) return false;
  if (!requireFiles) return true;
  settings = FilesPresent(env);
  return settings.has_value();
}

using Options = CommandOptions;

// The exit code of an add: 0 when it was done, Busy when another run held
// the installation too long, 1 when it was refused.
int AddExit(conferences::AddResult result) {
  switch (result) {
    case conferences::AddResult::Done:
      return 0;
    case conferences::AddResult::Busy:
      return Busy;
    default:
      return Refused;
  }
}

int Add(platform::Env& env, conferences::BbsModules& bbs,
        const settings::EchoConfig& config,
        const std::vector<std::string>& arguments, const Options& options) {
  platform::Console& console = env.console;
  if (arguments.size() < 4) {
    console.PutLine("usage: zylocon add NAME TAG DESCRIPTION...");
    return UsageError;
  }
  std::string description;
  for (std::size_t i = 3; i < arguments.size(); ++i) {
    if (!description.empty()) description += ' ';
    description += arguments[i];
  }
  const conferences::PreparedAdd prepared =
      conferences::PrepareAdd({arguments[1], arguments[2], description});
  if (prepared.fault != conferences::AddFault::None) {
    for (std::string_view line : prepared.said) console.PutLine(line);
    return Refused;
  }
  const conferences::AddRequest& request = prepared.request;
  const settings::EchoSettings settings = config.Settings(env);
  if (conferences::SubboardExists(env, bbs, request.name)) {
    return Refused;
  }
  if (options.dryRun) {
    if (!conferences::AddFilesFit(env, settings)) return Refused;
    // The add itself checks the tag under the installation lock.
    if (const std::string used =
            conferences::TagAlreadyUsed(env, settings.areasDir, request.tag);
        !used.empty()) {
      console.PutLine(used);
      return Refused;
    }
    conferences::Describe(env, bbs, conferences::PlanAdd(settings, request));
    return 0;
  }
  screens::ScreenProgress progress(env);
  return AddExit(conferences::PerformAdd(env, bbs, settings, request, progress,
                                         options.waitSeconds));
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
  if (!conferences::DeletableName(name)) {
    console.PutLine("Invalid subboard. could not delete.");
    return Refused;
  }
  bbsdata::BbsConfigScope open(bbs.bbs);
  if (!open) {
    console.PutLine("could not open Searchlight files");
    return Refused;
  }
  // The directory must be there to tell a subboard gone from one that can't
  // be seen.
  if (!bbs.directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
    console.PutLine("could not open Searchlight files");
    return Refused;
  }
  const bbsdata::DirectoryEntry* entry =
      bbs.directories.FindSubboard(name, bbsdata::MessageSubboards);
  // The ledger is read whole: one that can't be is told as the delete
  // tells it, before anything is changed.
  if (!conferences::FilesFit(env, {std::string(settings::LedgerFile)})) {
    return Refused;
  }
  tosser::TagLedger::Search search(name);
  platform::ForEachTextLine(env, settings::LedgerFile,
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
    return Refused;
  }
  if (entry == nullptr || entry->name() != name) {
    // A conference the ledger still lists after its subboard went (by hand,
    // or by another tool): what is left of it goes.
    if (!listed) {
      console.PutLine("Invalid subboard. could not delete.");
      return Refused;
    }
    console.PutLine("The BBS has no subboard " + name +
                    "; what is left of the conference goes.");
    withSubboard = false;
  }
  if (options.dryRun) {
    const std::optional<conferences::Plan> plan =
        conferences::PlanDeleteNow(env, name, withSubboard);
    if (plan) conferences::Describe(env, bbs, *plan);
    return plan ? 0 : Refused;
  }
  // Closed before the delete waits for the installation lock.
  open.End();
  screens::ScreenProgress progress(env);
  switch (conferences::PerformDelete(env, bbs, name, progress,
                                     options.waitSeconds, withSubboard)) {
    case conferences::DeleteResult::Done:
      break;
    case conferences::DeleteResult::Busy:
      return Busy;
    case conferences::DeleteResult::NotDone:
      return Refused;
  }
  console.PutLine();
  console.PutLine("All Done .. ");
  return 0;
}

// --- subscribe and unsubscribe ----------------------------------------------

// The exit code of a subscription or an unsubscription: 0 when every echo
// was done or needed nothing, 1 when one was refused (the others still
// done), as the add's otherwise.
int ManyExit(const conferences::SubscribeOutcome& outcome) {
  if (outcome.result == conferences::AddResult::Done && outcome.refused != 0) {
    return Refused;
  }
  return AddExit(outcome.result);
}

int Subscribe(platform::Env& env, conferences::BbsModules& bbs,
              const settings::EchoConfig& config,
              const std::vector<std::string>& arguments,
              const Options& options) {
  platform::Console& console = env.console;
  if (arguments.size() < 2) {
    console.PutLine(
        "usage: zylocon subscribe TAG... [--list FILE]... "
        "[--description TEXT] [--name TAG=NAME]...");
    return UsageError;
  }
  if (arguments.size() - 1 > conferences::MaximumEchoes) {
    console.PutLine("A subscription takes at most " +
                    std::to_string(conferences::MaximumEchoes) + " echoes.");
    return UsageError;
  }
  const std::optional<std::vector<tosser::EchoListEntry>> offered =
      conferences::ReadEchoListsOf(
          env, options.lists,
          std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!offered) return Refused;
  std::unordered_map<std::string, const tosser::EchoListEntry*> byTag;
  for (const tosser::EchoListEntry& entry : *offered) {
    byTag.emplace(support::UpperCased(entry.tag), &entry);
  }
  const settings::EchoSettings settings = config.Settings(env);
  conferences::TakenNames taken = conferences::TakenNames::Read(env, bbs);
  const conferences::TagOwners owners(env, settings.areasDir);
  std::vector<conferences::AddRequest> echoes;
  std::vector<std::string> given;  // upper-cased, this run's tags
  std::size_t refused = 0;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string tag = support::UpperCased(arguments[i]);
    if (std::find(given.begin(), given.end(), tag) != given.end()) continue;
    given.push_back(tag);
    auto refuse = [&](std::initializer_list<std::string_view> lines) {
      for (std::string_view line : lines) console.PutLine(line);
      ++refused;
    };
    const auto listed = byTag.find(tag);
    const auto named =
        std::find_if(options.names.begin(), options.names.end(),
                     [&](const auto& n) { return n.first == tag; });
    const std::string used = owners.Used(tag);
    conferences::PreparedEcho prepared = conferences::PrepareSubscription(
        {.tag = tag,
         .listed = listed == byTag.end() ? std::string()
                                         : listed->second->description,
         .carriedBy = used,
         .description = options.description,
         .name = named == options.names.end()
                     ? std::nullopt
                     : std::optional<std::string>(named->second)},
        taken);
    const std::string& name = prepared.request.name;
    switch (prepared.fault) {
      case conferences::EchoFault::None:
        break;
      case conferences::EchoFault::Tag:
        refuse({tag + " can't be subscribed to:", conferences::EchoTagRule[0],
                conferences::EchoTagRule[1]});
        continue;
      case conferences::EchoFault::Carried:
        console.PutLine(used + "; skipped.");
        continue;
      case conferences::EchoFault::NoDescription:
        refuse({tag + " is in no echo list with a description; give "
                      "--description TEXT."});
        continue;
      case conferences::EchoFault::Name:
        refuse({tag + " can't be named " + name + ":",
                conferences::ConferenceNameRule[0],
                conferences::ConferenceNameRule[1]});
        continue;
      case conferences::EchoFault::NameTaken:
        refuse({name + " already Exists cannot create"});
        continue;
      case conferences::EchoFault::NoNameLeft:
        refuse(
            {"No name is left for " + tag + "; give --name " + tag + "=NAME."});
        continue;
    }
    taken.Take(name);
    prepared.request.rescan = options.rescan;
    echoes.push_back(std::move(prepared.request));
  }
  if (echoes.empty()) return refused == 0 ? 0 : Refused;
  if (options.dryRun) {
    if (!conferences::AddFilesFit(env, settings)) return Refused;
    conferences::Describe(env, bbs,
                          conferences::PlanSubscribe(settings, echoes));
    return refused == 0 ? 0 : Refused;
  }
  SubscriptionLines progress(env);
  conferences::SubscribeOutcome outcome = conferences::PerformSubscribe(
      env, bbs, settings, echoes, progress, options.waitSeconds);
  outcome.refused += refused;
  return ManyExit(outcome);
}

int Unsubscribe(platform::Env& env, conferences::BbsModules& bbs,
                const std::vector<std::string>& arguments,
                const Options& options) {
  platform::Console& console = env.console;
  if (arguments.size() < 2) {
    console.PutLine("usage: zylocon unsubscribe TAG...");
    return UsageError;
  }
  if (arguments.size() - 1 > conferences::MaximumEchoes) {
    console.PutLine("An unsubscription takes at most " +
                    std::to_string(conferences::MaximumEchoes) + " echoes.");
    return UsageError;
  }
  if (!conferences::FilesFit(env, {std::string(settings::LedgerFile)})) {
    return Refused;
  }
  const std::vector<tosser::LedgerEntry> ledger =
      tosser::TagLedger(platform::ReadTextLines(env, settings::LedgerFile))
          .Entries();
  bbsdata::BbsConfigScope open(bbs.bbs);
  if (!open ||
      !bbs.directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
    console.PutLine("could not open Searchlight files");
    return Refused;
  }
  std::vector<conferences::DeleteRequest> conferences;
  std::size_t refused = 0;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string tag = support::UpperCased(arguments[i]);
    // The conference the ledger made for the tag, in any case; the last
    // line that names it gives its tag, as the delete reads it.
    const auto entry = std::find_if(ledger.rbegin(), ledger.rend(),
                                    [&](const tosser::LedgerEntry& e) {
                                      return support::UpperCased(e.tag) == tag;
                                    });
    if (entry == ledger.rend()) {
      console.PutLine(tag + " is the tag of no conference in tags.dat; " +
                      "skipped.");
      ++refused;
      continue;
    }
    const std::string name = support::UpperCased(entry->name);
    if (!conferences::DeletableName(name)) {
      console.PutLine("Invalid subboard " + name + ". could not delete.");
      ++refused;
      continue;
    }
    if (std::any_of(conferences.begin(), conferences.end(),
                    [&](const auto& c) { return c.name == name; })) {
      continue;
    }
    const bbsdata::DirectoryEntry* subboard =
        bbs.directories.FindSubboard(name, bbsdata::MessageSubboards);
    conferences.push_back(
        {name, subboard != nullptr && subboard->name() == name});
  }
  if (conferences.empty()) {
    return refused == 0 ? 0 : Refused;
  }
  if (options.dryRun) {
    const conferences::DeleteSettings settings =
        conferences::DeleteSettings::Read(env);
    if (conferences::FilesFit(env, conferences::ChangedFiles(
                                       settings.batchDir, settings.areasDir))) {
      conferences::Describe(
          env, bbs, conferences::PlanUnsubscribe(env, settings, conferences));
    } else {
      ++refused;
    }
    return refused == 0 ? 0 : Refused;
  }
  // Closed before the unsubscription waits for the installation lock.
  open.End();
  SubscriptionLines progress(env);
  conferences::SubscribeOutcome outcome = conferences::PerformUnsubscribe(
      env, bbs, conferences, progress, options.waitSeconds);
  outcome.refused += refused;
  return ManyExit(outcome);
}

// The value of an option that takes one: the next argument, or what
// follows its = in the same one. nullopt when there is none.
std::optional<std::string> OptionValue(const std::vector<std::string>& given,
                                       std::size_t& at, std::string_view name) {
  const std::string& argument = given[at];
  if (argument == name) {
    if (at + 1 == given.size()) return std::nullopt;
    return given[++at];
  }
  return argument.substr(name.size() + 1);
}

bool IsOption(std::string_view argument, std::string_view name) {
  return argument == name ||
         (argument.size() > name.size() && argument.starts_with(name) &&
          argument[name.size()] == '=');
}

// --- end of subscribe and unsubscribe ---------------------------------------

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

}  // namespace

int RunCommand(platform::Env& env, Modules& modules,
               const std::vector<std::string>& given) {
  // The words are read before anything else is looked at: a --help or a
  // mistyped option touches nothing.
  const CommandWords words = ReadCommandWords(given);
  if (words.kind != CommandWords::Kind::Run) {
    const bool help = words.kind == CommandWords::Kind::Help;
    for (std::string_view text = words.text; !text.empty();) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      // The help on standard output, a usage error on standard error.
      if (help) {
        env.console.PutLine(text.substr(0, end));
      } else {
        env.console.PutNotice(text.substr(0, end));
      }
      text.remove_prefix(std::min(end + 1, text.size()));
    }
    return help ? 0 : UsageError;
  }
  const std::vector<std::string>& arguments = words.arguments;
  const Options& options = words.options;
  conferences::RequestsOptions requests = words.requests;
  const std::string& command = arguments.front();
  const bool many = command == "subscribe" || command == "unsubscribe";
  conferences::BbsModules bbs{modules.bbs, modules.directories, modules.bases,
                              modules.recordFiles};
  const bool changes = command == "add" || command == "delete" || many;
  std::optional<settings::EchoConfig> settings;
  if (!Start(env, modules, /*requireFiles=*/changes, settings)) {
    return Refused;
  }
  // An operation a run cut short is finished first, by every command.
  if (command == "recover") {
    // With --discard too: there is nothing to show or remove.
    if (!conferences::Journal::Load(env).present) {
      // A temporary file of a run cut short before its journal was there
      // goes all the same.
      if (conferences::OwnTemporariesLeft(env)) {
        static_cast<void>(
            conferences::RecoverJournal(env, bbs, options.waitSeconds));
      }
      // And so does what a PELMOX run cut short left of its message.
      conferences::RemoveLeftRequestTemporaries(env);
      env.console.PutLine("No operation was left unfinished.");
      return 0;
    }
    const std::optional<int> stop =
        Recover(env, bbs, options, options.discard);
    if (!stop) conferences::RemoveLeftRequestTemporaries(env);
    return stop.value_or(0);
  }
  if (const std::optional<int> stop =
          Recover(env, bbs, options, /*discard=*/false)) {
    return *stop;
  }
  if (command == "audit") {
    // Read only: a file that is missing or unreadable ends the run with the
    // run-time I/O error and its code.
    return conferences::Audit(env, bbs, requests.days) == 0 ? 0 : Refused;
  }
  if (command == "requests") return conferences::Requests(env, requests);
  if (command == "networks") {
    return RunNetworksCommand(env, arguments, words.networks,
                              options.waitSeconds);
  }
  if (command == "areafix") {
    return conferences::AskUplink(env, arguments[1], options.waitSeconds);
  }
  if (command == "balance") {
    const std::optional<conferences::Plan> plan =
        conferences::PlanBalance(env, bbs);
    if (!plan) return Refused;
    if (options.dryRun) {
      conferences::Describe(env, bbs, *plan);
      return 0;
    }
    switch (conferences::PerformBalance(env, bbs, *plan,
                                        options.waitSeconds)) {
      case conferences::BalanceResult::Done:
        return 0;
      case conferences::BalanceResult::Busy:
        return Busy;
      case conferences::BalanceResult::NotDone:
        return Refused;
    }
    return Refused;
  }
  if (command == "subscribe") {
    return Subscribe(env, bbs, *settings, arguments, options);
  }
  if (command == "unsubscribe") {
    return Unsubscribe(env, bbs, arguments, options);
  }
  return command == "add" ? Add(env, bbs, *settings, arguments, options)
                          : Delete(env, bbs, arguments, options);
}

// --- the subscription picker -------------------------------------------------

bool IsPickerCommand(const std::vector<std::string>& arguments,
                     std::vector<std::string>& lists) {
  if (arguments.empty() || arguments[0] != "subscribe") return false;
  lists.clear();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (!IsOption(arguments[i], "--list")) return false;
    const std::optional<std::string> value =
        OptionValue(arguments, i, "--list");
    if (!value || value->empty()) return false;
    lists.push_back(*value);
  }
  return true;
}

int RunSubscribePicker(platform::Env& env, Modules& modules,
                       const std::vector<std::string>& lists) {
  StartModules(env, modules, /*interactive=*/true);
  conferences::BbsModules bbs{modules.bbs, modules.directories, modules.bases,
                              modules.recordFiles};
  // As the menu program: a run cut short is finished before the screen.
  if (!FinishJournalBeforeScreen(env, modules)) return Refused;
  RunStartupChecks(env, modules);
  SubscriptionLines progress(env);
  return screens::PickEchoesToSubscribe(env, bbs, lists, progress);
}

}  // namespace zylocon
