// Subscribing to echoes from the echo lists: the echoes the lists offer,
// the conference name an echo gets, and the subscription and the
// unsubscription as one plan each.
#include <algorithm>
#include <functional>
#include <optional>

#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "conferences/recovery.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text_file.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace conferences {

namespace {

constexpr std::size_t NameLimit = 8;

// The characters a name made from a tag keeps: letters, digits and the
// marks the name rules allow, but for the tilde, which batch lines do not
// like.
bool Kept(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&'()-@^_`{}").find(c) != std::string_view::npos;
}

}  // namespace

std::string NameFromTag(std::string_view tag,
                        const std::function<bool(std::string_view)>& taken) {
  const std::string upper = support::UpperCased(tag);
  // The last part of a dotted tag names the echo (FIDO.GENERAL is about
  // GENERAL), unless it is too short to mean much (DOS.C).
  const std::size_t dot = upper.find_last_of('.');
  std::string_view source = upper;
  if (dot != std::string::npos && upper.size() - dot - 1 >= 3) {
    source = std::string_view(upper).substr(dot + 1);
  }
  std::string name;
  for (char c : source) {
    if (Kept(c)) name += c;
  }
  while (!name.empty() && name.front() == '-') name.erase(0, 1);
  if (name.empty()) name = "ECHO";
  name.resize(std::min(name.size(), NameLimit));
  auto usable = [&](const std::string& candidate) {
    return ValidConferenceName(candidate) && !taken(candidate);
  };
  if (usable(name)) return name;
  // Taken, or a DOS device: its end becomes a number, GENERAL1, GENERA12.
  for (int n = 1; n < 100000000; ++n) {
    const std::string digits = std::to_string(n);
    const std::string candidate =
        name.substr(0, NameLimit - std::min(NameLimit, digits.size())) + digits;
    if (usable(candidate)) return candidate;
  }
  return {};
}

namespace {

std::optional<std::vector<tosser::EchoListEntry>> MergeLists(
    platform::Env& env, const std::vector<std::string>& lists,
    tosser::EchoListMerge merge) {
  if (!VisitEchoLists(env, lists,
                      [&](std::string_view name, std::string_view line) {
                        merge.Add(name, line);
                      })) {
    return std::nullopt;
  }
  return merge.Take();
}

}  // namespace

bool VisitEchoLists(
    platform::Env& env, const std::vector<std::string>& lists,
    const std::function<void(std::string_view, std::string_view)>& visit,
    std::size_t* bytes) {
  std::vector<std::string> names = lists;
  if (names.empty()) {
    names = env.files.FindFiles("", "*.na");
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) {
                return support::UpperCased(a) < support::UpperCased(b);
              });
  }
  for (const std::string& name : names) {
    if (!env.files.Exists(name)) {
      env.console.PutLine("The echo list " + name + " is not there.");
      return false;
    }
  }
  if (bytes != nullptr) {
    *bytes = 0;
    for (const std::string& name : names) {
      std::int64_t length = 0;
      if (env.files.FileLength(name, length) == platform::IoOk && length > 0) {
        *bytes += static_cast<std::size_t>(
            std::min<std::int64_t>(length, platform::MaxTextFileBytes));
      }
    }
  }
  // A line at a time: a list of millions of echoes is never held whole.
  for (const std::string& name : names) {
    platform::ForEachTextLine(
        env, name, [&](std::string_view line) { visit(name, line); });
  }
  return true;
}

std::optional<std::vector<tosser::EchoListEntry>> ReadEchoLists(
    platform::Env& env, const std::vector<std::string>& lists) {
  return MergeLists(env, lists, tosser::EchoListMerge());
}

std::optional<std::vector<tosser::EchoListEntry>> ReadEchoListsOf(
    platform::Env& env, const std::vector<std::string>& lists,
    const std::vector<std::string>& tags) {
  return MergeLists(env, lists, tosser::EchoListMerge(tags));
}

std::string EchoRefusal(std::string_view tag) {
  // Upper-casing, as the add does, changes no verdict of its rule.
  if (AcceptedEchoTag(tag)) return {};
  return std::string(EchoTagRule[0]) + " " + std::string(EchoTagRule[1]);
}

std::string PreparedDescription(std::string_view given, DescriptionFrom from) {
  std::string description(given);
  // A control byte typed into the dialogue's field (Tab, Ctrl-G, Ctrl-J)
  // is no more a description's than one from outside: it would ring or
  // move the callers' terminals, and the journal's check of the plan
  // refuses it, so that an add cut short could not be finished.
  support::ControlBytesAsSpaces(description);
  if (from != DescriptionFrom::Dialogue) support::TrimSpaces(description);
  if (description.size() > 40) {
    if (from != DescriptionFrom::EchoList) return {};
    description.resize(40);
    support::TrimSpaces(description);
  }
  if (!description.empty() && description[0] >= 'a' && description[0] <= 'z') {
    description[0] = static_cast<char>(description[0] - 32);
  }
  return description;
}

std::string DescriptionFromList(std::string_view listed) {
  return PreparedDescription(listed, DescriptionFrom::EchoList);
}

PreparedEcho PrepareSubscription(const EchoGiven& given,
                                 const TakenNames& taken) {
  PreparedEcho echo;
  AddRequest& request = echo.request;
  request.tag = support::UpperCased(given.tag);
  auto fault = [&echo](EchoFault found) {
    echo.fault = found;
    return echo;
  };
  if (!AcceptedEchoTag(request.tag)) return fault(EchoFault::Tag);
  // Carried already: nothing to do, and no second conference of the tag.
  if (!given.carriedBy.empty()) return fault(EchoFault::Carried);
  request.description = DescriptionFromList(given.listed);
  if (request.description.empty() && given.description) {
    request.description = DescriptionFromList(*given.description);
  }
  if (request.description.empty()) return fault(EchoFault::NoDescription);
  if (given.name) {
    request.name = *given.name;
    if (!ValidConferenceName(request.name)) return fault(EchoFault::Name);
    if (taken(request.name)) return fault(EchoFault::NameTaken);
  } else {
    request.name = NameFromTag(request.tag, taken);
    if (request.name.empty()) return fault(EchoFault::NoNameLeft);
  }
  return echo;
}

TakenNames TakenNames::Read(platform::Env& env, BbsModules& m) {
  TakenNames taken;
  if (const bbsdata::BbsConfigScope open(m.bbs); open) {
    // A directory that can't be opened takes no name.
    static_cast<void>(
        m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
    const std::int32_t count =
        m.directories.SubboardCount(bbsdata::MessageSubboards);
    for (std::int32_t i = 1; i <= count; ++i) {
      if (const bbsdata::DirectoryEntry* entry =
              m.directories.SubboardAt(i, bbsdata::MessageSubboards)) {
        taken.names_.push_back(support::UpperCased(entry->name()));
      }
    }
  }
  if (env.files.Exists(settings::LedgerFile) &&
      FilesFit(env, {std::string(settings::LedgerFile)})) {
    for (const tosser::LedgerEntry& entry :
         tosser::TagLedger(platform::ReadTextLines(env, settings::LedgerFile))
             .Entries()) {
      taken.names_.push_back(support::UpperCased(entry.name));
    }
  }
  std::sort(taken.names_.begin(), taken.names_.end());
  return taken;
}

bool TakenNames::operator()(std::string_view name) const {
  return std::binary_search(names_.begin(), names_.end(),
                            support::UpperCased(name));
}

void TakenNames::Take(std::string_view name) {
  const std::string upper = support::UpperCased(name);
  names_.insert(std::lower_bound(names_.begin(), names_.end(), upper), upper);
}

namespace {

// The installation taken for a subscription or an unsubscription: the
// files fit, the lock held, no journal left, the BBS reachable.
std::optional<SubscribeOutcome> Prepare(platform::Env& env, BbsModules& m,
                                        std::string_view batchDir,
                                        std::string_view areasDir,
                                        InstallLock& lock, int waitSeconds) {
  if (!FilesFit(env, ChangedFiles(batchDir, areasDir))) {
    return SubscribeOutcome{AddResult::FilesUnfit, 0};
  }
  if (!lock.Take(waitSeconds)) return SubscribeOutcome{AddResult::Busy, 0};
  if (!NoJournalLeft(env, m)) return SubscribeOutcome{AddResult::NotCreated, 0};
  // Found, then closed again at once.
  if (!bbsdata::BbsConfigScope(m.bbs).open()) {
    env.console.PutLine("The BBS could not be opened; nothing was changed.");
    return SubscribeOutcome{AddResult::BbsUnreachable, 0};
  }
  return std::nullopt;
}

SubscribeOutcome Carry(platform::Env& env, BbsModules& m, const Plan& plan,
                       Progress& progress, std::size_t refused) {
  SubscribeOutcome outcome{AddResult::Done, refused};
  Executor executor(env, m, plan, progress);
  switch (executor.Run()) {
    case RunResult::Done:
      break;
    case RunResult::BbsUnreachable:
      outcome.result = AddResult::BbsUnreachable;
      break;
    case RunResult::NotDone:
    case RunResult::Stuck:
      outcome.result = AddResult::NotCreated;
      break;
  }
  outcome.refused += executor.refused();
  return outcome;
}

}  // namespace

SubscribeOutcome PerformSubscribe(platform::Env& env, BbsModules& m,
                                  const settings::EchoSettings& settings,
                                  const std::vector<AddRequest>& echoes,
                                  Progress& progress, int waitSeconds) {
  if (!HomeFolderFits(env, settings.echoHomeDir)) {
    return SubscribeOutcome{AddResult::FilesUnfit, 0};
  }
  InstallLock lock(env);
  if (const std::optional<SubscribeOutcome> stop = Prepare(
          env, m, settings.batchDir, settings.areasDir, lock, waitSeconds)) {
    return *stop;
  }
  // What was checked before the lock is checked again under it: another
  // run may have made a subboard of a name or taken a tag meanwhile.
  const TakenNames taken = TakenNames::Read(env, m);
  const TagOwners owners(env, settings.areasDir);
  std::vector<AddRequest> kept;
  std::size_t refused = 0;
  // Nothing changes during the look: the conference folder is read once for
  // every echo's message base files, however many echoes come.
  std::optional<platform::ListingScope> listings;
  listings.emplace(env.files);
  for (const AddRequest& echo : echoes) {
    std::string why;
    if (taken(echo.name)) {
      why = echo.name + " already Exists cannot create";
    } else if (const std::string there = MessageBaseFileThere(
                   env, settings.conferencePath, echo.name);
               !there.empty()) {
      why = there + " is there already";
    } else {
      why = owners.Used(echo.tag);
    }
    if (!why.empty()) {
      env.console.PutLine(why + "; " + echo.tag + " was left out.");
      ++refused;
      continue;
    }
    kept.push_back(echo);
  }
  listings.reset();
  if (kept.empty()) return {AddResult::Done, refused};
  return Carry(env, m, PlanSubscribe(settings, kept), progress, refused);
}

SubscribeOutcome PerformUnsubscribe(
    platform::Env& env, BbsModules& m,
    const std::vector<DeleteRequest>& conferences, Progress& progress,
    int waitSeconds) {
  const DeleteSettings settings = DeleteSettings::Read(env);
  InstallLock lock(env);
  if (const std::optional<SubscribeOutcome> stop = Prepare(
          env, m, settings.batchDir, settings.areasDir, lock, waitSeconds)) {
    return *stop;
  }
  // Each subboard found again under the lock, as the delete finds it.
  std::vector<DeleteRequest> kept;
  std::size_t refused = 0;
  // A BBS or a directory that can't be opened finds no subboard: each
  // conference that has one is then told of as changed and left out.
  bbsdata::BbsConfigScope open(m.bbs);
  static_cast<void>(
      m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
  for (const DeleteRequest& conference : conferences) {
    const bbsdata::DirectoryEntry* entry =
        m.directories.FindSubboard(conference.name, bbsdata::MessageSubboards);
    const bool there = entry != nullptr && entry->name() == conference.name;
    if (there != conference.withSubboard) {
      env.console.PutLine("The subboard " + conference.name +
                          " changed meanwhile; it was left out.");
      ++refused;
      continue;
    }
    kept.push_back(conference);
  }
  // Closed before the steps are carried out.
  open.End();
  if (kept.empty()) return {AddResult::Done, refused};
  return Carry(env, m, PlanUnsubscribe(env, settings, kept), progress,
               refused);
}

}  // namespace conferences
