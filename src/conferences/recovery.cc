// The recovery of a journal a run left behind: its plan checked against the
// installation as it is now, and its operation finished, taken back or
// refused.
#include "conferences/recovery.h"

#include <algorithm>

#include "bbsdata/bbs_system.h"
#include "bbsdata/change_images.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace conferences {

RunResult Executor::Resume(const JournalContents& contents) {
  resumed_ = true;
  progress_.Begin(plan_);
  const Journal::Holding held(journal_);
  journal_.Continue(contents);
  const Journal::WatchingTemporaries watched(env_, journal_,
                                             TemporaryFolders(plan_));
  std::vector<StepResult> results = contents.results;
  absent_ = contents.absent;
  if (contents.failed) {
    TakeBack(0, *contents.failed, results);
    CheckIndex();
    journal_.Finish();
    return RunResult::NotDone;
  }
  // A subscription's conference the BBS refused stays left out: what its
  // part appended before is taken back (again, when the run was cut short
  // while it was).
  for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
    if (Many() && results[i] == StepResult::Refused &&
        IsBbsStep(KindOf(plan_.steps[i]))) {
      const std::size_t part = PartOf(i);
      refused_[part] = true;
      TakeBack(starts_[part], i, results);
    }
  }
  // A BBS step cut short is undone first, from its images, and then carried
  // out again whole.
  for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
    const bbsdata::ChangeImages& change = contents.changes[i];
    if (results[i] != StepResult::None || !IsBbsStep(KindOf(plan_.steps[i])) ||
        (change.writes.empty() && change.created.empty())) {
      continue;
    }
    const bbsdata::RestoreResult undone = m_.records.RestoreImages(change);
    if (undone.outcome != bbsdata::RestoreOutcome::Restored) {
      env_.console.PutLine(
          undone.outcome == bbsdata::RestoreOutcome::ChangedSince
              ? undone.file +
                    " was changed since the run was cut short, so "
                    "the " +
                    OperationText(plan_) +
                    " can't be finished safely; run the BBS's repair "
                    "utility, then \"zylocon recover --discard\"."
              : "What the " + OperationText(plan_) + " began in " +
                    undone.file +
                    " can't be undone now; the journal keeps "
                    "it for the next run.");
      return RunResult::Stuck;
    }
  }
  return Steps(results);
}

// --- A journal found
// ----------------------------------------------------------

namespace {

// What a step does, in one line, for a journal's plan shown to the sysop.
std::string Brief(const Step& step) {
  std::string text = ActionOf(step);
  if (const auto* append = std::get_if<step::AppendLines>(&step)) {
    text += ":";
    for (const std::string& line : append->lines) text += " " + line + ";";
  } else if (const auto* ledger = std::get_if<step::RemoveLedgerLine>(&step)) {
    text = ledger->text.empty() ? "leave " + ledger->file + " as it is"
                                : text + ": " + ledger->text;
  } else if (const auto* subboard = std::get_if<step::CreateSubboard>(&step)) {
    text += " in " + subboard->folder;
  } else if (const auto* requests = std::get_if<step::Requests>(&step)) {
    text += " requests";
    for (const std::string& line : requests->lines) {
      if (!line.empty()) text += " " + line;
    }
  }
  return text;
}

}  // namespace

// Why a journal's images are not to be written back, or "": each must be
// of the BBS's subboard directory or, for the subboard an add made, of its
// message base files in the conference folder.
std::string CheckChanges(BbsModules& m, const JournalContents& contents) {
  std::string directory;
  for (std::size_t i = 0; i < contents.plan.steps.size(); ++i) {
    const bbsdata::ChangeImages& change = contents.changes[i];
    if (change.writes.empty() && change.created.empty()) continue;
    const Step& step = contents.plan.steps[i];
    if (!IsBbsStep(KindOf(step)))
      return "it holds images of a step of no BBS file";
    if (directory.empty()) {
      const bbsdata::BbsConfigScope bbs(m.bbs);
      if (!bbs) return "the BBS could not be opened";
      directory = m.bbs.config.dataPath() + "SUBBOARD.SL2";
    }
    const auto* subboard = std::get_if<step::CreateSubboard>(&step);
    const std::string base =
        subboard ? bbsdata::EnsureBackslash(subboard->folder) + subboard->name
                 : std::string();
    auto known = [&](std::string_view file) {
      if (file == directory) return true;
      if (subboard == nullptr) return false;
      for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
        if (platform::SameNameNoCase(file, base + extension)) return true;
      }
      return false;
    };
    for (const bbsdata::WriteImage& image : change.writes) {
      if (!known(image.file)) return "it holds an image of " + image.file;
    }
    for (const std::string& file : change.created) {
      if (!known(file)) return "it names a file " + file;
    }
  }
  return {};
}

namespace {

// Whether a name is one BeginReplace gives a temporary file: the prefix,
// four letters or digits, .tmp.
bool TemporaryFileName(std::string_view name) {
  if (name.size() != platform::TemporaryPrefix.size() + 8 ||
      !name.starts_with(platform::TemporaryPrefix) || !name.ends_with(".tmp")) {
    return false;
  }
  const std::string_view middle =
      name.substr(platform::TemporaryPrefix.size(), 4);
  return std::all_of(middle.begin(), middle.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

// Removes a temporary file when it is still this user's own: a regular file
// (never a link) of this user's or root's that nobody else can change, as
// the file was made. One that another user has put there since under the
// same name stays.
bool RemoveOwnTemporary(platform::Env& env, const std::string& path) {
  platform::File file;
  if (env.files.Open(path, platform::OpenMode::Read, file,
                     platform::Access::Owner,
                     platform::Links::Refuse) != platform::IoOk) {
    return false;
  }
  const bool own = env.files.OwnFile(file);
  // Only looked at: its close can lose nothing.
  static_cast<void>(env.files.Close(file));
  // Best effort: one that can't go is no part of any file the system reads.
  return own && env.files.Delete(path) == platform::IoOk;
}

std::vector<std::string> OwnTemporaries(platform::Env& env,
                                        const std::string& folder = {}) {
  std::vector<std::string> names =
      env.files.FindFiles(folder, "~ZYL????.TMP");
  std::erase_if(
      names, [](const std::string& name) { return !TemporaryFileName(name); });
  return names;
}

// Why a journal sound in itself is not the installation's to carry on, or
// "": it must have been begun at the generation the installation is at. A
// journal of the previous version, without a generation, is carried on
// while the lock file holds none, so that an operation an older run left
// unfinished is not lost.
std::string StaleReason(platform::Env& env, const JournalContents& contents) {
  const std::optional<std::uint64_t> now = InstallationGeneration(env);
  if (contents.generation == now) return {};
  return "it is stale: the installation has changed since its operation "
         "began";
}

}  // namespace

std::vector<std::string> TemporaryFolders(const Plan& plan) {
  std::vector<std::string> folders = {""};
  for (const Step& step : plan.steps) {
    if (FileOf(step).empty()) continue;
    std::string folder = platform::DirectoryPart(FileOf(step));
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  return folders;
}

void RemoveLeftTemporaries(
    platform::Env& env,
    const std::vector<JournalContents::Temporary>& temporaries,
    const Plan* plan) {
  // The folders files went from, each flushed once at the end: a power cut
  // must not bring back what the journal's removal lets nobody find again.
  std::vector<std::string> emptied;
  const auto removed = [&](const std::string& folder) {
    if (std::find(emptied.begin(), emptied.end(), folder) == emptied.end()) {
      emptied.push_back(folder);
    }
  };
  for (const JournalContents::Temporary& temporary : temporaries) {
    const std::string folder = platform::DirectoryPart(temporary.file);
    if (TemporaryFileName(temporary.name) &&
        RemoveOwnTemporary(env, folder + temporary.name)) {
      removed(folder);
    }
  }
  const std::vector<std::string> folders =
      plan != nullptr ? TemporaryFolders(*plan) : std::vector<std::string>{""};
  for (const std::string& folder : folders) {
    for (const std::string& name : OwnTemporaries(env, folder)) {
      if (RemoveOwnTemporary(env, folder + name)) removed(folder);
    }
  }
  for (const std::string& folder : emptied) {
    static_cast<void>(env.files.SyncDirectory(folder));
  }
}

bool OwnTemporariesLeft(platform::Env& env) {
  return !OwnTemporaries(env).empty();
}

Recovery RecoverJournal(platform::Env& env, BbsModules& m, int waitSeconds,
                        bool discard) {
  if (!Journal::Load(env).present && !OwnTemporariesLeft(env)) {
    return Recovery::None;
  }
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) return Recovery::Busy;
  // Read again under the lock: the run that held it may have finished it.
  return FinishJournal(env, m, discard);
}

Recovery FinishJournal(platform::Env& env, BbsModules& m, bool discard) {
  platform::Console& console = env.console;
  const Journal::Found found = Journal::Load(env);
  if (!found.present) {
    RemoveLeftTemporaries(env, {});
    return Recovery::None;
  }
  const std::string name(Journal::Name);
  if (found.contents && found.contents->over && !discard) {
    // Its operation was over and the run cut short before the journal
    // went: there is nothing to carry on, only its temporary files to
    // remove and the journal itself. One of the generation still held has
    // the generation moved on first, as its run was about to.
    const JournalContents& contents = *found.contents;
    RemoveLeftTemporaries(env, contents.temporaries, &contents.plan);
    if (contents.generation == InstallationGeneration(env)) {
      AdvanceGeneration(env);
    }
    static_cast<void>(env.files.Delete(name));
    static_cast<void>(env.files.SyncDirectory(""));
    console.PutLine(
        contents.failed
            ? "ZYLOCON took back the " + OperationText(contents.plan) +
                  " that a run cut short: the BBS did not "
                  "carry it out."
            : "ZYLOCON finished the " + OperationText(contents.plan) +
                  " that a run cut short.");
    return contents.failed ? Recovery::TakenBack : Recovery::Finished;
  }
  std::string why = found.why;
  if (found.contents && why.empty()) why = StaleReason(env, *found.contents);
  if (found.contents && why.empty()) {
    if (env.files.Exists(settings::EchoSettingsFile)) {
      const settings::EchoConfig config = settings::EchoConfig::Read(env);
      why = CheckPlan(found.contents->plan, config.Settings(env),
                      DeleteSettings::Of(config.lines()));
    } else {
      why = "zylocon.cfg is not there";
    }
  }
  if (found.contents && why.empty()) why = CheckChanges(m, *found.contents);
  if (discard) {
    if (found.contents) {
      const JournalContents& contents = *found.contents;
      console.PutLine(name + " holds the " + OperationText(contents.plan) +
                      ":");
      for (std::size_t i = 0; i < contents.plan.steps.size(); ++i) {
        console.PutLine((contents.done[i] ? "  done:     " : "  not done: ") +
                        Brief(contents.plan.steps[i]));
      }
    } else {
      console.PutLine(name + " can't be read: " + why + ".");
    }
    // The installation moves on before the journal goes, so that no copy
    // of it is carried on later.
    if (env.files.Exists(name)) {
      if (found.contents) {
        RemoveLeftTemporaries(env, found.contents->temporaries,
                              &found.contents->plan);
      }
      AdvanceGeneration(env);
    }
    // A directory or a device in its place is not removed: it is said so,
    // and the next run still finds it.
    if (const int code = env.files.Delete(name)) {
      console.PutLine(name + " can't be removed (error " +
                      std::to_string(code) + "); nothing was changed.");
      return Recovery::Refused;
    }
    console.PutLine(name + " removed; \"zylocon audit\" shows what is left.");
    return Recovery::Discarded;
  }
  if (!why.empty()) {
    console.PutLine(name +
                    ", the journal of an operation a run cut short, "
                    "can't be used: " +
                    why + ".");
    console.PutLine(
        "Nothing was changed. \"zylocon recover --discard\" shows "
        "its plan and removes it.");
    return Recovery::Refused;
  }
  // What a rewrite cut short had begun goes before the operation goes on.
  RemoveLeftTemporaries(env, found.contents->temporaries,
                        &found.contents->plan);
  Progress quiet;
  const Plan& plan = found.contents->plan;
  Executor executor(env, m, plan, quiet);
  switch (executor.Resume(*found.contents)) {
    case RunResult::Done:
      console.PutLine("ZYLOCON finished the " + OperationText(plan) +
                      " that a run cut short.");
      return Recovery::Finished;
    case RunResult::NotDone:
      console.PutLine("ZYLOCON took back the " + OperationText(plan) +
                      " that a run cut short: the BBS did not carry it out.");
      return Recovery::TakenBack;
    case RunResult::BbsUnreachable:
    case RunResult::Stuck:
      return Recovery::Refused;
  }
  return Recovery::Refused;
}

bool NoJournalLeft(platform::Env& env, BbsModules& m) {
  switch (FinishJournal(env, m)) {
    case Recovery::None:
    case Recovery::Finished:
    case Recovery::TakenBack:
    case Recovery::Discarded:
      return true;
    case Recovery::Refused:
    case Recovery::Busy:
      break;
  }
  return false;
}

}  // namespace conferences
