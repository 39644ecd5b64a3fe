// Carrying out a plan: the journal written before the first change and
// marked after each step, the steps themselves, taking an add back when the
// BBS won't make its subboard, and finishing a journal a run left behind.
#include "conferences/executor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "bbsdata/bbs_system.h"
#include "bbsdata/change_images.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/recovery.h"
#include "netmail/netmail.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/text_file.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace conferences {

namespace {

void Rewrite(platform::Env& env, std::string_view path,
             const std::vector<std::string>& lines) {
  platform::TextWriter file(env, path, platform::WriteMode::Replace);
  for (const std::string& line : lines) file.WriteLine(line);
  file.Close();
}

// Puts on disk the names a step made or removed in its folder: the message
// base files of a subboard made or deleted (made and erased again, when the
// BBS refused it), a work folder in its parent. Each before the step's mark,
// or the record that says it failed, goes into the journal: a power cut
// after the mark must find them as the step left them, since nothing
// carries the step out again. Best effort, as the folder flush of a file
// replaced: what the step did stands for every reader already.
void FlushNamesOf(platform::Env& env, const Step& step,
                  const StepOutcome& outcome) {
  if (const auto* made = std::get_if<step::CreateSubboard>(&step)) {
    static_cast<void>(env.files.SyncDirectory(made->folder));
  } else if (const auto* deleted = std::get_if<step::DeleteSubboard>(&step)) {
    static_cast<void>(env.files.SyncDirectory(deleted->folder));
  } else if (outcome.result == StepResult::Made ||
             outcome.result == StepResult::Removed ||
             outcome.result == StepResult::NotRemoved) {
    const std::string* folder = nullptr;
    if (const auto* dir = std::get_if<step::MakeDirectory>(&step)) {
      folder = &dir->folder;
    } else if (const auto* gone = std::get_if<step::RemoveDirectory>(&step)) {
      folder = &gone->folder;
    }
    if (folder != nullptr) {
      static_cast<void>(
          env.files.SyncDirectory(platform::DirectoryPart(*folder)));
    }
  }
}

}  // namespace

bool IsBbsStep(StepKind kind) {
  return kind == StepKind::CreateSubboard ||
         kind == StepKind::DeleteSubboard || kind == StepKind::BalanceTree;
}

std::string OperationText(const Plan& plan) {
  switch (plan.operation) {
    case Operation::Add:
      return "add of " + plan.name;
    case Operation::Delete:
      return "delete of " + plan.name;
    case Operation::Subscribe:
      return "subscription to " +
             std::to_string(ConferenceStarts(plan).size()) + " echoes";
    case Operation::Unsubscribe:
      return "unsubscription from " +
             std::to_string(ConferenceStarts(plan).size()) + " echoes";
    case Operation::Balance:
      return "balance of the subboards' tree";
  }
  return {};
}

// --- The steps
// ----------------------------------------------------------------

namespace {

std::uint8_t PostingNameMode(std::string mode) {
  support::UpperCase(mode);
  if (mode == "N_BOTH") return 2;
  if (mode == "N_ALIAS") return 1;
  return 0;
}

}  // namespace

// The observer stays set for exactly one BBS step, however it ends.
struct Executor::ObservedStep {
  ObservedStep(Executor& executor, std::size_t index) : executor_(executor) {
    executor_.Observe(index);
  }
  ~ObservedStep() { executor_.StopObserving(); }
  ObservedStep(const ObservedStep&) = delete;
  ObservedStep& operator=(const ObservedStep&) = delete;
  Executor& executor_;
};

bool Executor::OpenBbs(StepOutcome& outcome) {
  if (bbsOpen_) return true;
  bbs_.emplace(m_.bbs);
  if (!*bbs_) {
    bbs_.reset();
    outcome.failed = outcome.unreachable = true;
    return false;
  }
  // Without the directory the BBS refuses each subboard step (the message
  // base finds it closed), as it does a subboard it can't make.
  static_cast<void>(
      m_.directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
  // A subscription's BBS steps share one opening: its subboards are made
  // one after another under the same lock, and the index is written once
  // they are (a run cut short before leaves one that does not fit the
  // tree, which the next load rebuilds).
  bbsOpen_ = Many();
  return true;
}

void Executor::ReleaseBbs(bool changed) {
  if (bbsOpen_) return;
  if (changed) SaveIndex();
  bbs_.reset();
}

void Executor::CloseBbs() {
  if (!bbsOpen_) return;
  bbsOpen_ = false;
  SaveIndex();
  bbs_.reset();
}

StepOutcome Executor::CarryOut(std::size_t index) {
  const Step& step = plan_.steps[index];
  StepOutcome outcome;
  switch (KindOf(step)) {
    case StepKind::AppendLines:
    case StepKind::RemoveExportLines:
    case StepKind::RemoveImportGroup:
    case StepKind::RemoveLedgerLine:
    case StepKind::RemoveAreaLine:
      return CarryOutTextStep(env_, step);
    case StepKind::CreateSubboard: {
      const auto& subboard = std::get<step::CreateSubboard>(step);
      if (!OpenBbs(outcome)) break;
      // Made already, by this plan before a run was cut short: its entry is
      // there and points at the plan's folder. (A new operation need not
      // look: the add checked under the lock that no such subboard is.)
      const bbsdata::DirectoryEntry* entry =
          resumed_ ? m_.directories.FindSubboard(subboard.name,
                                                 bbsdata::MessageSubboards)
                   : nullptr;
      if (resumed_ && entry != nullptr && entry->name() == subboard.name &&
          env_.files.SameDirectory(entry->path(), subboard.folder)) {
        ReleaseBbs(/*changed=*/false);
        outcome.result = StepResult::Present;
        break;
      }
      // A file put at the name of one of the new message base files since
      // the operation looked, by someone else: the BBS would take it for
      // the base, and a damaged one would stop this run and every later
      // one. Looked for again, with the folder read anew, just before; the
      // making then meets the same read of the folder, not another.
      std::optional<platform::ListingScope> listings;
      listings.emplace(env_.files);
      if (!resumed_ &&
          !MessageBaseFileThere(env_, subboard.folder, subboard.name).empty()) {
        ReleaseBbs(/*changed=*/false);
        outcome.failed = outcome.orphaned = true;
        outcome.result = StepResult::Made;
        break;
      }
      bbsdata::SubboardRecord record =
          bbsdata::SubboardRecord::ForNewConference();
      record.SetDescription(subboard.text);
      record.SetAddress(subboard.zone, subboard.net, subboard.node);
      record.postingNameMode() = PostingNameMode(subboard.postingMode);
      bool created = false;
      {
        const ObservedStep observed(*this, index);
        created =
            m_.bases.CreateSubboard(subboard.name, record, subboard.folder);
      }
      listings.reset();
      // A message base of that name without its entry (left by a delete that
      // was cut short) is taken over by the create, which then makes no
      // entry and still says yes: only an entry in the directory is a
      // subboard made.
      if (created) {
        entry = m_.directories.FindSubboard(subboard.name,
                                            bbsdata::MessageSubboards);
        // Exactly its name: a twin in another case is another subboard.
        created = entry != nullptr && entry->name() == subboard.name;
        outcome.orphaned = !created;
      }
      m_.bases.CloseMessageBase();
      ReleaseBbs(/*changed=*/true);
      outcome.failed = !created;
      outcome.result = StepResult::Made;
      break;
    }
    case StepKind::DeleteSubboard: {
      const auto& subboard = std::get<step::DeleteSubboard>(step);
      if (!OpenBbs(outcome)) break;
      const bbsdata::DirectoryEntry* entry =
          m_.directories.FindSubboard(subboard.name, bbsdata::MessageSubboards);
      if (entry == nullptr || entry->name() != subboard.name) {
        if (!resumed_) {
          ReleaseBbs(/*changed=*/false);
          outcome.failed = true;
          break;
        }
        // Deleted already, by this plan before a run was cut short; what is
        // left of its message base in the conference folder goes too.
        const std::string base =
            bbsdata::EnsureBackslash(subboard.folder) + subboard.name;
        for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
          if (env_.files.Exists(base + extension)) {
            // Best effort, as the delete's own erase of them.
            static_cast<void>(env_.files.Delete(base + extension));
          }
        }
        ReleaseBbs(/*changed=*/false);
        outcome.result = StepResult::Absent;
        break;
      }
      outcome.folder = entry->path();
      bool deleted = false;
      {
        const ObservedStep observed(*this, index);
        deleted = m_.bases.DeleteSubboard(subboard.name, true, subboard.folder,
                                          &outcome.keptElsewhere);
      }
      ReleaseBbs(/*changed=*/true);
      outcome.failed = !deleted;
      outcome.result = StepResult::Deleted;
      break;
    }
    case StepKind::BalanceTree: {
      if (!OpenBbs(outcome)) break;
      bbsdata::RecordFile& directory =
          m_.directories.DirectoryFile(bbsdata::MessageSubboards);
      bool balanced = false;
      if (directory.isOpen) {
        bbsdata::RecordTree tree(m_.records, directory);
        bbsdata::TreeShape before, after;
        const ObservedStep observed(*this, index);
        balanced = tree.Balance(/*dryRun=*/false, before, after);
        }
      // No record moved: the index stays as it is.
      ReleaseBbs(/*changed=*/false);
      outcome.failed = !balanced;
      outcome.result = StepResult::Balanced;
      break;
    }
    case StepKind::MakeDirectory:
      outcome.failed =
          env_.files.MakeDirectory(
              std::get<step::MakeDirectory>(step).folder) != platform::IoOk;
      outcome.result = outcome.failed ? StepResult::NotMade : StepResult::Made;
      break;
    case StepKind::RemoveDirectory: {
      const auto& directory = std::get<step::RemoveDirectory>(step);
      // With no home directory in the settings the "directory" would be a
      // name in ZYLOCON's own: nothing is removed then.
      const std::string name = ConferenceAt(plan_, index);
      if (directory.folder == name || !PathSafeName(name)) {
        outcome.result = StepResult::Skipped;
        break;
      }
      const int code = env_.files.RemoveWorkDirectory(directory.folder);
      const bool missing = code == platform::IoPathNotFound;
      outcome.failed = code != platform::IoOk && !missing;
      outcome.result = missing          ? StepResult::Absent
                       : outcome.failed ? StepResult::NotRemoved
                                        : StepResult::Removed;
      break;
    }
    case StepKind::Request:
      return SendRequests({std::get<step::Request>(step).text},
                          /*many=*/false);
    case StepKind::Requests: {
      const auto& asked = std::get<step::Requests>(step);
      CloseBbs();
      // The requests of the conferences the BBS made (or deleted); one the
      // BBS refused asks for nothing.
      std::vector<std::string> requests;
      for (std::size_t k = 0; k < asked.lines.size(); ++k) {
        if (!asked.lines[k].empty() && !(k < refused_.size() && refused_[k])) {
          requests.push_back(asked.lines[k]);
        }
      }
      if (requests.empty()) {
        outcome.result = StepResult::NoRequest;
        break;
      }
      outcome = SendRequests(requests, /*many=*/true);
      outcome.requests = requests.size();
      break;
    }
  }
  return outcome;
}

StepOutcome Executor::SendRequests(const std::vector<std::string>& requests,
                                   bool many) {
  StepOutcome outcome;
  const FoundProgram pelmox = FindPelmox(env_);
  if (pelmox.name.empty()) {
    outcome.refusal = pelmox.refusal;
    outcome.result =
        pelmox.present() ? StepResult::Refused : StepResult::NoPelmox;
    return outcome;
  }
  // A request made after the journal began, for this very operation, went
  // out once already and does not go again.
  if (RequestAlreadyMade(requests)) {
    outcome.result = StepResult::Found;
    return outcome;
  }
  // PELMOX ends with 0 whether or not its message was written: what the
  // netmail directory holds afterwards tells. PELMOX makes no message for
  // HELP; any other request it did not write (no netmail directory, a full
  // disk, its numbers used up) has not gone out, which the log records and
  // one line says. The operation is over all the same: its request can be
  // sent later with `zylocon requests --resend`.
  const std::string directory = NetmailDirectory();
  const std::optional<std::vector<std::string>> known =
      netmail::MessageNames(env_, directory);
  std::vector<std::string> arguments;
  if (!journal_.operation().empty()) {
    arguments = {"--operation", journal_.operation()};
  }
  if (many) arguments.push_back("--requests");
  arguments.insert(arguments.end(), requests.begin(), requests.end());
  const int code = env_.processes.Run("./" + pelmox.name, arguments);
  if (!many && requests.front() == "HELP") {
    outcome.result = StepResult::Sent;
    return outcome;
  }
  if (!known || !FindSentRequest(env_, directory, requests,
                                 journal_.operation(), 0, &*known)) {
    const std::string why = WhyNoMessage(env_, code);
    outcome.refusal = "No AreaFix message was made: " + why;
    if (!LogNotSent(env_, requests, journal_.operation()) &&
        !why.starts_with(netmail::RequestLogFile)) {
      env_.console.PutNotice(std::string(netmail::RequestLogFile) +
                             " can't be written: the request is not "
                             "recorded as not sent.");
    }
    outcome.folder = directory;
    outcome.result = StepResult::NotSent;
    return outcome;
  }
  outcome.result = StepResult::Sent;
  return outcome;
}

const std::string& Executor::NetmailDirectory() {
  if (!netmailDirectory_) {
    netmailDirectory_ = env_.files.Exists(settings::NetmailSettingsFile)
                            ? settings::ReadNetmailSettings(env_).netmailDir
                            : std::string();
  }
  return *netmailDirectory_;
}

bool Executor::RequestAlreadyMade(const std::vector<std::string>& requests) {
  // Only a run that goes on with a journal can find the request made: the
  // journal of a new operation has only just begun. The message is looked
  // for among those whose log line names this journal's operation, or
  // with no line, made since the journal began: an older message that
  // holds the same request is another operation's.
  if (!resumed_) return false;
  // A PELMOX of the run cut short may still be writing its message: it
  // holds the log until the message is whole, and is waited for.
  if (env_.files.Exists(netmail::RequestLogFile)) {
    const netmail::RequestLogWriter waited(env_);
  }
  return FindSentRequest(env_, NetmailDirectory(), requests,
                         journal_.operation(), journal_.started(), nullptr);
}

void Executor::TakeBack(std::size_t from, std::size_t failed,
                        const std::vector<StepResult>& results) {
  // The steps before the one that failed, newest first: only appends come
  // before an add's subboard, and an append takes back exactly what it
  // added.
  for (std::size_t i = failed; i-- > from;) {
    const auto* step = std::get_if<step::AppendLines>(&plan_.steps[i]);
    if (step == nullptr || results[i] != StepResult::Appended) continue;
    std::vector<std::string> lines = platform::ReadTextLines(env_, step->file);
    const std::size_t at = LastRun(lines, step->lines);
    if (at == std::string::npos) continue;
    lines.erase(
        lines.begin() + static_cast<std::ptrdiff_t>(at),
        lines.begin() + static_cast<std::ptrdiff_t>(at + step->lines.size()));
    Rewrite(env_, step->file, lines);
  }
}

// --- Running a plan
// -----------------------------------------------------------

Executor::Executor(platform::Env& env, BbsModules& m, const Plan& plan,
                   Progress& progress)
    : env_(env),
      m_(m),
      plan_(plan),
      progress_(progress),
      journal_(env),
      starts_(ConferenceStarts(plan)),
      refused_(starts_.size(), false) {}

bool Executor::Many() const {
  return plan_.operation == Operation::Subscribe ||
         plan_.operation == Operation::Unsubscribe;
}

std::size_t Executor::PartOf(std::size_t index) const {
  if (KindOf(plan_.steps[index]) == StepKind::Requests) {
    return std::string::npos;
  }
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
  if (after == starts_.begin()) return std::string::npos;
  return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

std::size_t Executor::PartEnd(std::size_t index) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
  if (after != starts_.end()) return *after;
  // The last part ends at the request.
  std::size_t end = plan_.steps.size();
  while (end > index + 1 &&
         KindOf(plan_.steps[end - 1]) == StepKind::Requests) {
    --end;
  }
  return end;
}

std::size_t Executor::refused() const {
  return static_cast<std::size_t>(
      std::count(refused_.begin(), refused_.end(), true));
}

RunResult Executor::Run() {
  progress_.Begin(plan_);
  const Journal::Holding held(journal_);
  absent_.assign(plan_.steps.size(), false);
  // What an add's first step, an append that may be taken back, finds goes
  // into the journal with the plan, in its one flush.
  std::string absent;
  if (plan_.operation != Operation::Subscribe && !plan_.steps.empty() &&
      MayBeTakenBack(0) &&
      !Holds(std::get<step::AppendLines>(plan_.steps[0]),
             platform::ReadTextLines(env_, FileOf(plan_.steps[0])))) {
    absent = EncodeStepAbsent(0);
    absent_[0] = true;
  }
  journal_.Begin(plan_, absent);
  const Journal::WatchingTemporaries watched(env_, journal_,
                                             TemporaryFolders(plan_));
  std::vector<StepResult> results(plan_.steps.size());
  return Steps(results);
}

RunResult Executor::Steps(std::vector<StepResult>& results) {
  platform::DeferredEnds ends(env_.console);
  // Ended at a step boundary (Ctrl-Break, a signal), the run puts the lines
  // held so far into their files first: the conferences done are whole.
  const auto boundary = [&] {
    try {
      ends.AtStepBoundary();
    } catch (const platform::ProgramExit&) {
      WriteHeldLines(results);
      throw;
    }
  };
  // An end of the program cuts the run short; the line follows whatever the
  // end itself told. Closing the BBS can meet the same failure again (the
  // index written as it closes, on a full disk): the line is said then too.
  const auto keptForTheNextRun = [this] {
    const auto sayKept = [this] {
      env_.console.PutLine("The rest of the " + OperationText(plan_) +
                           " is kept in " + std::string(Journal::Name) +
                           "; the next run of ZYLOCON finishes it.");
    };
    try {
      CloseBbs();
    } catch (const platform::IoFailure&) {
      sayKept();
      throw;
    } catch (const platform::ProgramExit&) {
      sayKept();
      throw;
    }
    sayKept();
  };
  try {
    ahead_.assign(plan_.steps.size(), false);
    for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
      const Step& step = plan_.steps[i];
      if (results[i] == StepResult::None &&
          plan_.operation == Operation::Subscribe &&
          KindOf(step) == StepKind::AppendLines && MayBeTakenBack(i)) {
        AppendLedgerLines(i, results);
      }
      if (ahead_[i]) {
        // Carried out with the ledger's other lines: told of in its turn.
        progress_.Before(step);
        StepOutcome outcome;
        outcome.result = results[i];
        progress_.After(step, outcome);
        boundary();
        continue;
      }
      if (results[i] != StepResult::None)
        continue;  // done before the run was cut short
      // The rest of a subscription's conference that the BBS refused.
      if (const std::size_t part = PartOf(i);
          part != std::string::npos && refused_[part]) {
        continue;
      }
      progress_.Before(step);
      if (Held(i)) {
        held_.push_back(i);
        StepOutcome outcome;
        outcome.result = StepResult::Appended;
        progress_.After(step, outcome);
        boundary();
        continue;
      }
      if (KindOf(step) == StepKind::Requests) WriteHeldLines(results);
      // What an append that may be taken back finds is kept before it
      // appends: cut short after its write and before its mark, it finds
      // its lines there on the next run and must know they are its own.
      if (MayBeTakenBack(i) && !absent_[i] &&
          !Holds(std::get<step::AppendLines>(step),
                 platform::ReadTextLines(env_, FileOf(step)))) {
        journal_.Append(EncodeStepAbsent(i));
        absent_[i] = true;
      }
      journal_.Hold();
      StepOutcome outcome = CarryOut(i);
      if (absent_[i] && outcome.result == StepResult::Present) {
        outcome.result = StepResult::Appended;
      }
      if (outcome.unreachable) {
        CloseBbs();
        // The BBS can't be opened now (a drive not mapped, say): the
        // operation waits in the journal for a run that can reach it.
        env_.console.PutLine("The BBS could not be opened; the rest of the " +
                             OperationText(plan_) + " is kept in " +
                             std::string(Journal::Name) +
                             " for the next run of ZYLOCON.");
        return RunResult::BbsUnreachable;
      }
      FlushNamesOf(env_, step, outcome);
      if (outcome.failed && IsBbsStep(KindOf(step)) && Many()) {
        // One conference of a subscription: it is left out whole, what its
        // part appended taken back, and the others go on.
        m_.records.FlushWritten();
        journal_.Append(EncodeStepDone(i, StepResult::Refused));
        results[i] = StepResult::Refused;
        const std::size_t part = PartOf(i);
        refused_[part] = true;
        TakeBack(starts_[part], i, results);
        progress_.After(step, outcome);
        boundary();
        continue;
      }
      if (outcome.failed && IsBbsStep(KindOf(step))) {
        // The BBS did not make (or delete) the subboard: whatever of the
        // operation came before it is taken back, and nothing is left.
        journal_.Append(EncodeStepFailed(i));
        TakeBack(0, i, results);
        journal_.Finish();
        progress_.After(step, outcome);
        return RunResult::NotDone;
      }
      // What the step wrote to the BBS's files is on disk before its mark
      // is in the journal, whose page may reach the disk at any time.
      m_.records.FlushWritten();
      journal_.Mark(EncodeStepDone(i, outcome.result));
      results[i] = outcome.result;
      progress_.After(step, outcome);
      boundary();
    }
    WriteHeldLines(results);
    CloseBbs();
    if (resumed_) CheckIndex();
    if (indexUnsaved_) {
      // Every step is done but the BBS's index of them: the journal stays
      // for the run that can write it.
      env_.console.PutLine(
          "SUBBOARD.SQX could not be written; the rest of the " +
          OperationText(plan_) + " is kept in " +
          std::string(Journal::Name) + " for the next run of ZYLOCON.");
      return RunResult::BbsUnreachable;
    }
  } catch (const platform::ProgramExit&) {
    keptForTheNextRun();
    throw;
  } catch (const platform::IoFailure&) {
    keptForTheNextRun();
    throw;
  }
  journal_.Finish();
  return RunResult::Done;
}

bool Executor::Held(std::size_t index) const {
  // A subscription's lines in the tosser's files (AREAS.BBS, SLEXPORT.BAT,
  // SLIMPORT.BAT) follow its subboard and are never taken back: they wait
  // for the other conferences', so that each file is appended to, and
  // flushed, once. Until then their steps are not marked done, and a run
  // cut short has the next carry them out (finding there the lines that
  // reached a file).
  return plan_.operation == Operation::Subscribe &&
         KindOf(plan_.steps[index]) == StepKind::AppendLines &&
         !MayBeTakenBack(index);
}

void Executor::WriteHeldLines(std::vector<StepResult>& results) {
  if (held_.empty()) return;
  std::vector<std::string> files;
  for (const std::size_t i : held_) {
    const std::string& file = FileOf(plan_.steps[i]);
    if (std::find(files.begin(), files.end(), file) == files.end()) {
      files.push_back(file);
    }
  }
  for (const std::string& file : files) {
    // The file as each step in turn would find it.
    std::vector<std::string> lines = platform::ReadTextLines(env_, file);
    platform::TextWriter writer(env_, file, platform::WriteMode::Append);
    for (const std::size_t i : held_) {
      const auto& step = std::get<step::AppendLines>(plan_.steps[i]);
      if (step.file != file) continue;
      if (Holds(step, lines)) {
        results[i] = StepResult::Present;
        continue;
      }
      for (const std::string& line : step.lines) {
        writer.WriteLine(line);
        lines.push_back(line);
      }
      results[i] = StepResult::Appended;
    }
    writer.Close();
  }
  // Each file flushed already: the marks go in as one record batch.
  m_.records.FlushWritten();
  std::string marks;
  for (const std::size_t i : held_) marks += EncodeStepDone(i, results[i]);
  held_.clear();
  journal_.Mark(marks);
}

void Executor::AppendLedgerLines(std::size_t from,
                                 std::vector<StepResult>& results) {
  // A subscription's ledger lines go in ahead of their subboards: the
  // subboard of each conference still comes after its line, and a
  // conference the BBS refuses has its line taken back as before. The
  // steps not yet done, of conferences not left out, that have their
  // file as the first has.
  const std::string& file = FileOf(plan_.steps[from]);
  std::vector<std::size_t> steps;
  for (std::size_t i = from; i < plan_.steps.size(); ++i) {
    const Step& step = plan_.steps[i];
    const std::size_t part = PartOf(i);
    if (results[i] == StepResult::None &&
        KindOf(step) == StepKind::AppendLines && FileOf(step) == file &&
        MayBeTakenBack(i) && (part == std::string::npos || !refused_[part])) {
      steps.push_back(i);
    }
  }
  if (steps.empty()) return;
  // The ledger as each step in turn would find it; what an append that
  // may be taken back finds is kept before any of them appends.
  std::vector<std::string> lines = platform::ReadTextLines(env_, file);
  std::vector<bool> holds(steps.size());
  std::string absent;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const std::size_t index = steps[k];
    const auto& append = std::get<step::AppendLines>(plan_.steps[index]);
    holds[k] = Holds(append, lines);
    if (!holds[k]) {
      lines.insert(lines.end(), append.lines.begin(), append.lines.end());
      if (!absent_[index]) {
        absent += EncodeStepAbsent(index);
        absent_[index] = true;
      }
    }
  }
  if (!absent.empty()) journal_.Append(absent);
  platform::TextWriter writer(env_, file, platform::WriteMode::Append);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (holds[k]) continue;
    for (const std::string& line :
         std::get<step::AppendLines>(plan_.steps[steps[k]]).lines) {
      writer.WriteLine(line);
    }
  }
  writer.Close();
  std::string marks;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const std::size_t index = steps[k];
    results[index] =
        absent_[index] ? StepResult::Appended : StepResult::Present;
    marks += EncodeStepDone(index, results[index]);
    ahead_[index] = true;
  }
  m_.records.FlushWritten();
  journal_.Mark(marks);
}

bool Executor::MayBeTakenBack(std::size_t index) const {
  if (KindOf(plan_.steps[index]) != StepKind::AppendLines) return false;
  // A subscription takes back only the part of the conference refused.
  const std::size_t end = Many() ? PartEnd(index) : plan_.steps.size();
  return std::any_of(plan_.steps.begin() + static_cast<std::ptrdiff_t>(index),
                     plan_.steps.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Step& step) { return IsBbsStep(KindOf(step)); });
}

// The images of a BBS step go into the journal before each write they
// describe, so that a run cut short in the middle of the step can be
// undone.
class Executor::JournalObserver final : public bbsdata::ChangeObserver {
 public:
  JournalObserver(Journal& journal, std::size_t step)
      : journal_(journal), step_(step) {}
  void BeforeWrite(const bbsdata::RecordFile& file, std::int64_t offset,
                   std::span<const std::uint8_t> before,
                   std::span<const std::uint8_t> after,
                   std::int64_t lengthBefore) override {
    journal_.Append(EncodeImage(step_, {file.name,
                                        offset,
                                        {before.begin(), before.end()},
                                        {after.begin(), after.end()},
                                        lengthBefore}));
  }
  // The images of writes that nothing but reads comes between go in as one
  // append, the same records one after the other, with one flush before the
  // first of the writes.
  void BeforeWrites(const bbsdata::RecordFile& file,
                    std::span<const bbsdata::WriteImage> images) override {
    std::string records;
    for (const bbsdata::WriteImage& image : images) {
      records += EncodeImage(step_, {file.name, image.offset, image.before,
                                     image.after, image.lengthBefore});
    }
    if (!records.empty()) journal_.Append(records);
  }
  void BeforeCreate(std::string_view name) override {
    journal_.Append(EncodeCreated(step_, name));
  }
  // The files a subboard is made with, and the writes of their making, go
  // in as one append, with one flush before the first is made.
  void BeforeMaking(std::span<const std::string> names,
                    std::span<const bbsdata::WriteImage> images) override {
    std::string records;
    for (const std::string& name : names) records += EncodeCreated(step_, name);
    for (const bbsdata::WriteImage& image : images) {
      records += EncodeImage(step_, image);
    }
    if (!records.empty()) journal_.Append(records);
  }
  // A file erased is not brought back: a delete erases its files after
  // every write of its tree, and a delete undone is always carried out
  // again.
  void BeforeErase(std::string_view) override {}

 private:
  Journal& journal_;
  std::size_t step_;
};

void Executor::Observe(std::size_t index) {
  observer_ = std::make_unique<JournalObserver>(journal_, index);
  m_.records.observer = observer_.get();
}

void Executor::StopObserving() {
  m_.records.observer = nullptr;
  observer_.reset();
}

void Executor::CheckIndex() {
  // A run cut short after the last BBS step of a subscription, before the
  // index was written, leaves one that does not list the tree; a recovery
  // that finds every BBS step done opens no BBS, and would leave it so.
  if (std::none_of(plan_.steps.begin(), plan_.steps.end(),
                   [](const Step& step) { return IsBbsStep(KindOf(step)); })) {
    return;
  }
  // A BBS that can't be opened now is not changed either: its next load
  // finds the index out of date by its time and rebuilds it.
  const bbsdata::BbsConfigScope bbs(m_.bbs);
  if (!bbs) return;
  if (m_.directories.LoadSubboardDirectory(bbsdata::MessageSubboards) &&
      !m_.directories.RefreshIndex(bbsdata::MessageSubboards)) {
    indexUnsaved_ = true;
  }
  // The rebuild's "Please wait" ends no line.
  if (env_.console.screen().column() != 1) env_.console.PutLine();
}

void Executor::SaveIndex() {
  // Written now, while the installation is this run's: a run that ends
  // later never writes an index older than another's change. One that
  // could not be written (its folder swapped for a link another user made,
  // say) stays as it was, and the journal with it: the next run's recovery
  // writes it.
  if (!m_.directories.SaveIndexNow(bbsdata::MessageSubboards)) {
    indexUnsaved_ = true;
  }
}

}  // namespace conferences
