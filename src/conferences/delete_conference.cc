// Deleting a conference: the subboard and its files, and the clean-up of
// everything the add left in the tosser's files and the ledger.
#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "conferences/recovery.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/text_file.h"
#include "settings/settings.h"
#include "support/support.h"

namespace conferences {

std::string LookupLedgerTag(platform::Env& env, std::string_view name) {
  const tosser::TagLedger ledger(
      platform::ReadTextLines(env, settings::LedgerFile));
  const tosser::TagLedger::Match match = ledger.Find(name);
  return match.found ? match.tag : "NO TAG FOUND";
}

std::optional<Plan> PlanDeleteNow(platform::Env& env, std::string_view name,
                                  bool withSubboard) {
  const DeleteSettings settings = DeleteSettings::Read(env);
  if (!FilesFit(env, ChangedFiles(settings.batchDir, settings.areasDir))) {
    return std::nullopt;
  }
  return PlanDelete(env, settings, name, withSubboard);
}

DeleteResult PerformDelete(platform::Env& env, BbsModules& m,
                           std::string_view conference, Progress& progress,
                           int waitSeconds, bool withSubboard) {
  const std::string name(conference);
  const DeleteSettings settings = DeleteSettings::Read(env);
  if (!FilesFit(env, ChangedFiles(settings.batchDir, settings.areasDir))) {
    return DeleteResult::NotDone;
  }
  // One run at a time changes the installation, and what the dialogue
  // found before the lock is found again under it.
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) return DeleteResult::Busy;
  // A journal another run left since this one started is finished first:
  // this delete's own would replace it.
  if (!NoJournalLeft(env, m)) return DeleteResult::NotDone;
  if (withSubboard) {
    bbsdata::BbsConfigScope open(m.bbs);
    if (!open) {
      env.console.PutLine("The BBS could not delete the subboard " + name +
                          "; nothing was changed.");
      return DeleteResult::NotDone;
    }
    // A directory that can't be opened finds no subboard, which is then
    // the invalid one.
    static_cast<void>(
        m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
    const bbsdata::DirectoryEntry* entry =
        m.directories.FindSubboard(name, bbsdata::MessageSubboards);
    if (entry == nullptr || entry->name() != name) {
      env.console.PutLine("Invalid subboard. could not delete.");
      return DeleteResult::NotDone;
    }
  }
  const Plan plan = PlanDelete(env, settings, name, withSubboard);
  if (Executor(env, m, plan, progress).Run() != RunResult::Done) {
    return DeleteResult::NotDone;
  }
  progress.Done();
  return DeleteResult::Done;
}

}  // namespace conferences
