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
#include "ui/ui.h"

namespace conferences {

namespace {

// A journal is a few kilobytes; more than this is no journal of ours.
constexpr std::int64_t MaximumJournalBytes = std::int64_t{16} << 20;

std::uint32_t PackedTime(const platform::LocalDateTime& t) {
  const int year = std::clamp(t.year, 1980, 2107);
  return static_cast<std::uint32_t>(
      (((year - 1980) << 9 | t.month << 5 | t.day) << 16) |
      (t.hour << 11 | t.minute << 5 | t.second / 2));
}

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

void Rewrite(platform::Env& env, std::string_view path,
             const std::vector<std::string>& lines) {
  platform::TextWriter file(env, path, platform::WriteMode::Replace);
  for (const std::string& line : lines) file.WriteLine(line);
  file.Close();
}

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

}  // namespace

// --- The journal file
// ---------------------------------------------------------

namespace {

// The journal's file of a run in progress, opened (and found to be this
// user's own) at its first record and written through the same descriptor
// for every record after it, each still flushed before the change it
// describes; without a run holding it, each record opens the file anew.
// The descriptor is of the file this run made and checked: a record never
// goes anywhere else.
std::map<const JournalFile*, platform::File> heldJournals;

// Holds the journal's file open from its first record to the end of the
// run, however the run ends.
class HeldJournal {
 public:
  HeldJournal(platform::Env& env, const JournalFile& journal)
      : env_(env), journal_(&journal) {
    heldJournals[journal_];
  }
  ~HeldJournal() {
    const auto held = heldJournals.find(journal_);
    if (held == heldJournals.end()) return;
    // Still open, the journal stays for the next run: the marks that wait
    // for a record to flush them are flushed now (best effort: each mark
    // is in the file once written, and one a crash of the host loses has
    // its step carried out again), and the close loses nothing.
    if (held->second.IsOpen()) {
      static_cast<void>(env_.files.Sync(held->second));
      static_cast<void>(env_.files.Close(held->second));
    }
    heldJournals.erase(held);
  }
  HeldJournal(const HeldJournal&) = delete;
  HeldJournal& operator=(const HeldJournal&) = delete;

 private:
  platform::Env& env_;
  const JournalFile* journal_;
};

// Marks a step done in the journal a run holds. The mark is written at
// once, so that a run killed after it finds it, and is flushed by the
// journal's next record, which every BBS write's image is, or goes with the
// journal: a crash of the host that loses it has the next run carry the
// step out again, which finds it done as after a kill before its mark.
// Without a held journal the mark is an ordinary record, flushed.
void MarkDone(platform::Env& env, JournalFile& journal,
              std::string_view record) {
  const auto held = heldJournals.find(&journal);
  if (held == heldJournals.end() || !held->second.IsOpen()) {
    journal.Append(record);
    return;
  }
  const platform::Transfer put = env.files.Write(
      held->second,
      {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()});
  const int code = put.code == platform::IoOk && put.count != record.size()
                       ? platform::IoDiskWriteError
                       : put.code;
  if (code != platform::IoOk) {
    static_cast<void>(env.files.Close(held->second));
    journal.AppendFailed();
    platform::RunTimeIoError(env, code, JournalFile::Name);
  }
}

}  // namespace

JournalFile::JournalFile(platform::Env& env) : env_(env) {}

namespace {

// The folder listings older versions carried from one run to the next, in
// ZYLOCON's own folder. Nothing reads it now; the first run that changes
// the installation removes it, when it is a regular file there (a link of
// that name, or anything else, stays as it is).
constexpr std::string_view LeftoverListings = "ZYLOCON.LST";

void RemoveLeftoverListings(platform::Env& env) {
  platform::File file;
  if (env.files.Open(LeftoverListings, platform::OpenMode::Read, file) !=
      platform::IoOk) {
    return;
  }
  // Only read: its close loses nothing.
  static_cast<void>(env.files.Close(file));
  static_cast<void>(env.files.Delete(LeftoverListings));
}

}  // namespace

std::string NewOperationId() {
  // 64 random bits: no two operations, of this installation or of a copy
  // of it, share one, and an id is not guessed ahead of its run.
  std::random_device random;
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(random()) << 32) ^ random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(bits));
  return text;
}

void JournalFile::Begin(const Plan& plan) {
  started_ = PackedTime(env_.clock.Now());
  operation_ = NewOperationId();
  // The journal belongs to the installation as it stands now: a lock file
  // without a generation yet (the previous version's) gets its first.
  std::optional<std::uint64_t> generation = InstallationGeneration(env_);
  if (!generation) generation = AdvanceGeneration(env_);
  const std::string text =
      EncodeJournal(plan, started_, operation_, generation);
  // Written whole beside its place and renamed there: the plan is in the
  // journal entire, or there is no journal and nothing has changed yet.
  platform::Replacement file;
  int code = env_.files.BeginReplace(JournalFile::Name, platform::Links::Refuse,
                                     platform::Access::Owner, file);
  if (code == platform::IoOk) {
    const platform::Transfer put = env_.files.Write(
        file.file,
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    code = put.code == platform::IoOk && put.count != text.size()
               ? platform::IoDiskWriteError
               : put.code;
    if (code == platform::IoOk) code = env_.files.Sync(file.file);
    if (code != platform::IoOk) env_.files.AbandonReplace(file);
  }
  if (code == platform::IoOk) code = env_.files.CommitReplace(file);
  if (code != platform::IoOk) {
    platform::RunTimeIoError(env_, code, JournalFile::Name);
  }
  open_ = true;
}

void JournalFile::Continue(const JournalContents& contents) {
  started_ = contents.started;
  operation_ = contents.operation;
  open_ = true;
  // A record a kill cut short is cut off, so that what follows is read.
  platform::File file;
  int code = env_.files.Open(JournalFile::Name, platform::OpenMode::ReadWrite,
                             file, platform::Access::Owner);
  std::int64_t length = 0;
  if (code == platform::IoOk) code = env_.files.Size(file, length);
  if (code == platform::IoOk &&
      length != static_cast<std::int64_t>(contents.length)) {
    code =
        env_.files.Truncate(file, static_cast<std::int64_t>(contents.length));
    if (code == platform::IoOk) code = env_.files.Sync(file);
  }
  // Flushed already, or failed in a way that is reported: its close can
  // lose nothing.
  if (file.IsOpen()) static_cast<void>(env_.files.Close(file));
  if (code != platform::IoOk) {
    platform::RunTimeIoError(env_, code, JournalFile::Name);
  }
}

void JournalFile::Append(std::string_view record) {
  if (const int code = Write(record)) {
    platform::RunTimeIoError(env_, code, JournalFile::Name);
  }
}

int JournalFile::Write(std::string_view record) {
  platform::File own;
  const auto held = heldJournals.find(this);
  platform::File& file = held != heldJournals.end() ? held->second : own;
  int code = platform::IoOk;
  if (!file.IsOpen()) {
    code = env_.files.Open(JournalFile::Name, platform::OpenMode::Append, file,
                           platform::Access::Owner);
    if (code == platform::IoOk && !env_.files.OwnFile(file)) {
      code = platform::IoAccessDenied;
    }
  }
  if (code == platform::IoOk) {
    const platform::Transfer put = env_.files.Write(
        file,
        {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()});
    code = put.code == platform::IoOk && put.count != record.size()
               ? platform::IoDiskWriteError
               : put.code;
    if (code == platform::IoOk) code = env_.files.Sync(file);
  }
  // Flushed already, or failed in a way that is reported: its close can
  // lose nothing. A held journal stays open for the next record, unless
  // this one failed.
  if (file.IsOpen() && (&file == &own || code != platform::IoOk)) {
    static_cast<void>(env_.files.Close(file));
  }
  if (code != platform::IoOk) failed_ = true;
  return code;
}

void JournalFile::Finish() {
  if (!open_) return;
  // Marked over before the generation moves on: a run cut short between
  // the two leaves a journal the next run only removes, and one cut short
  // before the mark has the next run find every step done. Best effort: a
  // mark that can't be written only leaves that chance to the next run.
  static_cast<void>(Write(EncodeOver()));
  // From now on a copy of the journal belongs to another generation.
  AdvanceGeneration(env_);
  // Closed before it goes: a host that can't remove an open file would
  // keep it otherwise. What was written to it is in it: the close loses
  // nothing.
  if (const auto held = heldJournals.find(this);
      held != heldJournals.end() && held->second.IsOpen()) {
    static_cast<void>(env_.files.Close(held->second));
  }
  // Best effort: a journal that can't be removed is found again by the next
  // run, which recovers it as after a kill; the flush of the folder guards
  // the removal against a crash of the host only.
  static_cast<void>(env_.files.Delete(JournalFile::Name));
  static_cast<void>(env_.files.SyncDirectory(""));
  open_ = false;
  RemoveLeftoverListings(env_);
}

JournalFile::Found JournalFile::Load(platform::Env& env) {
  Found found;
  platform::File file;
  const int code = env.files.Open(Name, platform::OpenMode::Read, file,
                                  platform::Access::Owner);
  if (code == platform::IoFileNotFound) return found;
  found.present = true;
  std::int64_t length = 0;
  if (code != platform::IoOk || !env.files.OwnFile(file)) {
    found.why = "it is not a file of this user's that nobody else can change";
  } else if (env.files.Size(file, length) != platform::IoOk ||
             length > MaximumJournalBytes) {
    found.why = "it can't be read or is far too long";
  } else {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    const platform::Transfer got = env.files.Read(
        file, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    if (got.code != platform::IoOk || got.count != bytes.size()) {
      found.why = "it can't be read";
    } else {
      found.contents = DecodeJournal(bytes, found.why);
    }
  }
  // Only read: its close can lose nothing.
  if (file.IsOpen()) static_cast<void>(env.files.Close(file));
  return found;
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

// The rule of a removal step, a line at a time.
std::unique_ptr<tosser::Remover> RemoverOf(const Step& step) {
  switch (step.kind) {
    case StepKind::RemoveExportLines:
      return tosser::ExportBatch::RemoverOf(step.name);
    case StepKind::RemoveImportGroup:
      return tosser::ImportBatch::RemoverOf(ImportRuleOf(step), step.name);
    case StepKind::RemoveLedgerLine:
      return tosser::TagLedger::LineRemoverOf(step.text);
    case StepKind::RemoveAreaLine:
      return tosser::AreasFile::RemoverOf(step.folder, step.name,
                                          AreaTagOf(step));
    default:
      return nullptr;
  }
}

// The lines a removal step takes out of its file, read through a buffer;
// with `rewrite` the lines that stay are written to it as they come.
std::vector<std::string> StreamRemoval(platform::Env& env, const Step& step,
                                       platform::TextWriter* rewrite) {
  const std::unique_ptr<tosser::Remover> remover = RemoverOf(step);
  std::vector<std::string> removed;
  platform::ForEachTextLine(env, step.file, [&](std::string_view line) {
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
bool Holds(const Step& step, const std::vector<std::string>& lines) {
  if (step.lines.size() == 3) {
    return tosser::ImportBatch(lines, {}).Holds(step.lines);
  }
  return LastRun(lines, step.lines) != std::string::npos;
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

StepOutcome CarryOutTextStep(platform::Env& env, const Step& step) {
  StepOutcome outcome;
  if (step.kind == StepKind::AppendLines) {
    if (Holds(step, platform::ReadTextLines(env, step.file))) {
      outcome.result = "present";
      return outcome;
    }
    platform::TextWriter file(env, step.file, platform::WriteMode::Append);
    for (const std::string& line : step.lines) file.WriteLine(line);
    file.Close();
    outcome.result = "appended";
    return outcome;
  }
  // A ledger without the conference's line is not rewritten, as the delete
  // has always done.
  if (step.kind == StepKind::RemoveLedgerLine && step.text.empty()) {
    outcome.result = "absent";
    return outcome;
  }
  // Read, filtered and written through buffers, so that a file of any size
  // costs the same memory.
  platform::TextWriter rewrite(env, step.file, platform::WriteMode::Replace);
  outcome.removed = StreamRemoval(env, step, &rewrite);
  rewrite.Close();
  outcome.result = outcome.removed.empty() ? "absent" : "removed";
  return outcome;
}

void RemoveConferenceLines(platform::Env& env, std::string_view name) {
  for (const Step& step :
       PlanDelete(env, DeleteSettings::Read(env), name, false).steps) {
    if (step.kind != StepKind::RemoveDirectory &&
        step.kind != StepKind::Request) {
      CarryOutTextStep(env, step);
    }
  }
}

bool Executor::OpenBbs(StepOutcome& outcome) {
  if (bbsOpen_) return true;
  if (!m_.bbs.LoadBbsConfig()) {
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
  m_.bbs.CloseBbsConfig();
}

void Executor::CloseBbs() {
  if (!bbsOpen_) return;
  bbsOpen_ = false;
  SaveIndex();
  m_.bbs.CloseBbsConfig();
}

StepOutcome Executor::CarryOut(std::size_t index) {
  const Step& step = plan_.steps[index];
  StepOutcome outcome;
  switch (step.kind) {
    case StepKind::AppendLines:
    case StepKind::RemoveExportLines:
    case StepKind::RemoveImportGroup:
    case StepKind::RemoveLedgerLine:
    case StepKind::RemoveAreaLine:
      return CarryOutTextStep(env_, step);
    case StepKind::CreateSubboard: {
      if (!OpenBbs(outcome)) break;
      // Made already, by this plan before a run was cut short: its entry is
      // there and points at the plan's folder. (A new operation need not
      // look: the add checked under the lock that no such subboard is.)
      const bbsdata::DirectoryEntry* entry =
          resumed_ ? m_.directories.FindSubboard(step.name,
                                                 bbsdata::MessageSubboards)
                   : nullptr;
      if (resumed_ && entry != nullptr && entry->name() == step.name &&
          env_.files.SameDirectory(entry->path(), step.folder)) {
        ReleaseBbs(/*changed=*/false);
        outcome.result = "present";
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
          !MessageBaseFileThere(env_, step.folder, step.name).empty()) {
        ReleaseBbs(/*changed=*/false);
        outcome.failed = outcome.orphaned = true;
        outcome.result = "made";
        break;
      }
      bbsdata::SubboardRecord record =
          bbsdata::SubboardRecord::ForNewConference();
      record.SetDescription(step.text);
      record.SetAddress(step.zone, step.net, step.node);
      record.postingNameMode() = PostingNameMode(step.postingMode);
      bool created = false;
      {
        const ObservedStep observed(*this, index);
        created = m_.bases.CreateSubboard(step.name, record, step.folder);
      }
      listings.reset();
      // A message base of that name without its entry (left by a delete that
      // was cut short) is taken over by the create, which then makes no
      // entry and still says yes: only an entry in the directory is a
      // subboard made.
      if (created) {
        entry =
            m_.directories.FindSubboard(step.name, bbsdata::MessageSubboards);
        // Exactly its name: a twin in another case is another subboard.
        created = entry != nullptr && entry->name() == step.name;
        outcome.orphaned = !created;
      }
      m_.bases.CloseMessageBase();
      ReleaseBbs(/*changed=*/true);
      outcome.failed = !created;
      outcome.result = "made";
      break;
    }
    case StepKind::DeleteSubboard: {
      if (!OpenBbs(outcome)) break;
      const bbsdata::DirectoryEntry* entry =
          m_.directories.FindSubboard(step.name, bbsdata::MessageSubboards);
      if (entry == nullptr || entry->name() != step.name) {
        if (!resumed_) {
          ReleaseBbs(/*changed=*/false);
          outcome.failed = true;
          break;
        }
        // Deleted already, by this plan before a run was cut short; what is
        // left of its message base in the conference folder goes too.
        const std::string base =
            bbsdata::EnsureBackslash(step.folder) + step.name;
        for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
          if (env_.files.Exists(base + extension)) {
            // Best effort, as the delete's own erase of them.
            static_cast<void>(env_.files.Delete(base + extension));
          }
        }
        ReleaseBbs(/*changed=*/false);
        outcome.result = "absent";
        break;
      }
      outcome.folder = entry->path();
      bool deleted = false;
      {
        const ObservedStep observed(*this, index);
        deleted = m_.bases.DeleteSubboard(step.name, true, step.folder,
                                          &outcome.keptElsewhere);
      }
      ReleaseBbs(/*changed=*/true);
      outcome.failed = !deleted;
      outcome.result = "deleted";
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
      outcome.result = "balanced";
      break;
    }
    case StepKind::MakeDirectory:
      outcome.failed = env_.files.MakeDirectory(step.folder) != platform::IoOk;
      outcome.result = outcome.failed ? "not made" : "made";
      break;
    case StepKind::RemoveDirectory: {
      // With no home directory in the settings the "directory" would be a
      // name in ZYLOCON's own: nothing is removed then.
      const std::string name = ConferenceAt(plan_, index);
      if (step.folder == name || !PathSafeName(name)) {
        outcome.result = "skipped";
        outcome.skipped = true;
        break;
      }
      const int code = env_.files.RemoveWorkDirectory(step.folder);
      outcome.missing = code == platform::IoPathNotFound;
      outcome.failed = code != platform::IoOk && !outcome.missing;
      outcome.result = outcome.missing  ? "absent"
                       : outcome.failed ? "not removed"
                                        : "removed";
      break;
    }
    case StepKind::Request:
      return SendRequests({step.text}, /*many=*/false);
    case StepKind::Requests: {
      CloseBbs();
      // The requests of the conferences the BBS made (or deleted); one the
      // BBS refused asks for nothing.
      std::vector<std::string> requests;
      for (std::size_t k = 0; k < step.lines.size(); ++k) {
        if (!step.lines[k].empty() && !(k < refused_.size() && refused_[k])) {
          requests.push_back(step.lines[k]);
        }
      }
      if (requests.empty()) {
        outcome.result = "none";
        outcome.skipped = true;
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
    outcome.result = pelmox.present() ? "refused" : "no pelmox";
    return outcome;
  }
  // A request made after the journal began, for this very operation, went
  // out once already and does not go again.
  if (RequestAlreadyMade(requests)) {
    outcome.result = "found";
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
    outcome.result = "sent";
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
    outcome.result = "not sent";
    return outcome;
  }
  outcome.result = "sent";
  return outcome;
}

std::string Executor::NetmailDirectory() {
  if (!env_.files.Exists(shell::NetmailSettingsFile)) return {};
  return shell::ReadNetmailSettings(env_).netmailDir;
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
                        const std::vector<std::string>& results) {
  // The steps before the one that failed, newest first: only appends come
  // before an add's subboard, and an append takes back exactly what it
  // added.
  for (std::size_t i = failed; i-- > from;) {
    const Step& step = plan_.steps[i];
    if (step.kind != StepKind::AppendLines || results[i] != "appended")
      continue;
    std::vector<std::string> lines = platform::ReadTextLines(env_, step.file);
    const std::size_t at = LastRun(lines, step.lines);
    if (at == std::string::npos) continue;
    lines.erase(
        lines.begin() + static_cast<std::ptrdiff_t>(at),
        lines.begin() + static_cast<std::ptrdiff_t>(at + step.lines.size()));
    Rewrite(env_, step.file, lines);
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
  if (plan_.steps[index].kind == StepKind::Requests) return std::string::npos;
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
  if (after == starts_.begin()) return std::string::npos;
  return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

std::size_t Executor::PartEnd(std::size_t index) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
  if (after != starts_.end()) return *after;
  // The last part ends at the request.
  std::size_t end = plan_.steps.size();
  while (end > index + 1 && plan_.steps[end - 1].kind == StepKind::Requests) {
    --end;
  }
  return end;
}

std::size_t Executor::refused() const {
  return static_cast<std::size_t>(
      std::count(refused_.begin(), refused_.end(), true));
}

// The name of every temporary file made while the journal is open goes
// into it, flushed, before the file is made: a run cut short in the middle
// of a rewrite leaves a file the next run knows to remove.
class Executor::WatchedTemporaries {
 public:
  explicit WatchedTemporaries(Executor& executor) : env_(executor.env_) {
    JournalFile& journal = executor.journal_;
    env_.files.WatchTemporaries(
        [&journal](std::string_view path, std::string_view name) {
          if (journal.open()) journal.Append(EncodeTemporary(path, name));
        });
  }
  ~WatchedTemporaries() { env_.files.WatchTemporaries(nullptr); }
  WatchedTemporaries(const WatchedTemporaries&) = delete;
  WatchedTemporaries& operator=(const WatchedTemporaries&) = delete;

 private:
  platform::Env& env_;
};

RunResult Executor::Run() {
  const HeldJournal held(env_, journal_);
  journal_.Begin(plan_);
  const WatchedTemporaries watched(*this);
  std::vector<std::string> results(plan_.steps.size());
  absent_.assign(plan_.steps.size(), false);
  return Steps(results);
}

RunResult Executor::Resume(const JournalContents& contents) {
  resumed_ = true;
  const HeldJournal held(env_, journal_);
  journal_.Continue(contents);
  const WatchedTemporaries watched(*this);
  std::vector<std::string> results = contents.results;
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
    if (Many() && results[i] == "refused" && IsBbsStep(plan_.steps[i].kind)) {
      const std::size_t part = PartOf(i);
      refused_[part] = true;
      TakeBack(starts_[part], i, results);
    }
  }
  // A BBS step cut short is undone first, from its images, and then carried
  // out again whole.
  for (std::size_t i = 0; i < plan_.steps.size(); ++i) {
    const bbsdata::ChangeImages& change = contents.changes[i];
    if (!results[i].empty() || !IsBbsStep(plan_.steps[i].kind) ||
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

RunResult Executor::Steps(std::vector<std::string>& results) {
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
                           " is kept in " + std::string(JournalFile::Name) +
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
      if (results[i].empty() && plan_.operation == Operation::Subscribe &&
          step.kind == StepKind::AppendLines && MayBeTakenBack(i)) {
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
      if (!results[i].empty()) continue;  // done before the run was cut short
      // The rest of a subscription's conference that the BBS refused.
      if (const std::size_t part = PartOf(i);
          part != std::string::npos && refused_[part]) {
        continue;
      }
      progress_.Before(step);
      if (Held(i)) {
        held_.push_back(i);
        StepOutcome outcome;
        outcome.result = "appended";
        progress_.After(step, outcome);
        boundary();
        continue;
      }
      if (step.kind == StepKind::Requests) WriteHeldLines(results);
      // What an append that may be taken back finds is kept before it
      // appends: cut short after its write and before its mark, it finds
      // its lines there on the next run and must know they are its own.
      if (MayBeTakenBack(i) && !absent_[i] &&
          !Holds(step, platform::ReadTextLines(env_, step.file))) {
        journal_.Append(EncodeStepAbsent(i));
        absent_[i] = true;
      }
      StepOutcome outcome = CarryOut(i);
      if (absent_[i] && outcome.result == "present") {
        outcome.result = "appended";
      }
      if (outcome.unreachable) {
        CloseBbs();
        // The BBS can't be opened now (a drive not mapped, say): the
        // operation waits in the journal for a run that can reach it.
        env_.console.PutLine("The BBS could not be opened; the rest of the " +
                             OperationText(plan_) + " is kept in " +
                             std::string(JournalFile::Name) +
                             " for the next run of ZYLOCON.");
        return RunResult::BbsUnreachable;
      }
      if (outcome.failed && IsBbsStep(step.kind) && Many()) {
        // One conference of a subscription: it is left out whole, what its
        // part appended taken back, and the others go on.
        m_.records.FlushWritten();
        journal_.Append(EncodeStepDone(i, "refused"));
        results[i] = "refused";
        const std::size_t part = PartOf(i);
        refused_[part] = true;
        TakeBack(starts_[part], i, results);
        progress_.After(step, outcome);
        boundary();
        continue;
      }
      if (outcome.failed && IsBbsStep(step.kind)) {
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
      MarkDone(env_, journal_, EncodeStepDone(i, outcome.result));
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
          std::string(JournalFile::Name) + " for the next run of ZYLOCON.");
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
         plan_.steps[index].kind == StepKind::AppendLines &&
         !MayBeTakenBack(index);
}

void Executor::WriteHeldLines(std::vector<std::string>& results) {
  if (held_.empty()) return;
  std::vector<std::string> files;
  for (const std::size_t i : held_) {
    const std::string& file = plan_.steps[i].file;
    if (std::find(files.begin(), files.end(), file) == files.end()) {
      files.push_back(file);
    }
  }
  for (const std::string& file : files) {
    // The file as each step in turn would find it.
    std::vector<std::string> lines = platform::ReadTextLines(env_, file);
    platform::TextWriter writer(env_, file, platform::WriteMode::Append);
    for (const std::size_t i : held_) {
      const Step& step = plan_.steps[i];
      if (step.file != file) continue;
      if (Holds(step, lines)) {
        results[i] = "present";
        continue;
      }
      for (const std::string& line : step.lines) {
        writer.WriteLine(line);
        lines.push_back(line);
      }
      results[i] = "appended";
    }
    writer.Close();
  }
  // Each file flushed already: the marks go in as one record batch.
  m_.records.FlushWritten();
  std::string marks;
  for (const std::size_t i : held_) marks += EncodeStepDone(i, results[i]);
  held_.clear();
  MarkDone(env_, journal_, marks);
}

void Executor::AppendLedgerLines(std::size_t from,
                                 std::vector<std::string>& results) {
  // A subscription's ledger lines go in ahead of their subboards: the
  // subboard of each conference still comes after its line, and a
  // conference the BBS refuses has its line taken back as before. The
  // steps not yet done, of conferences not left out, that have their
  // file as the first has.
  const std::string& file = plan_.steps[from].file;
  std::vector<std::size_t> steps;
  for (std::size_t i = from; i < plan_.steps.size(); ++i) {
    const Step& step = plan_.steps[i];
    const std::size_t part = PartOf(i);
    if (results[i].empty() && step.kind == StepKind::AppendLines &&
        step.file == file && MayBeTakenBack(i) &&
        (part == std::string::npos || !refused_[part])) {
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
    holds[k] = Holds(plan_.steps[index], lines);
    if (!holds[k]) {
      lines.insert(lines.end(), plan_.steps[index].lines.begin(),
                   plan_.steps[index].lines.end());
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
    for (const std::string& line : plan_.steps[steps[k]].lines) {
      writer.WriteLine(line);
    }
  }
  writer.Close();
  std::string marks;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const std::size_t index = steps[k];
    results[index] = absent_[index] ? "appended" : "present";
    marks += EncodeStepDone(index, results[index]);
    ahead_[index] = true;
  }
  m_.records.FlushWritten();
  MarkDone(env_, journal_, marks);
}

bool Executor::MayBeTakenBack(std::size_t index) const {
  if (plan_.steps[index].kind != StepKind::AppendLines) return false;
  // A subscription takes back only the part of the conference refused.
  const std::size_t end = Many() ? PartEnd(index) : plan_.steps.size();
  return std::any_of(plan_.steps.begin() + static_cast<std::ptrdiff_t>(index),
                     plan_.steps.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Step& step) { return IsBbsStep(step.kind); });
}

// The images of a BBS step go into the journal before each write they
// describe, so that a run cut short in the middle of the step can be
// undone.
class Executor::JournalObserver final : public bbsdata::ChangeObserver {
 public:
  JournalObserver(JournalFile& journal, std::size_t step)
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
  JournalFile& journal_;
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
                   [](const Step& step) { return IsBbsStep(step.kind); })) {
    return;
  }
  // A BBS that can't be opened now is not changed either: its next load
  // finds the index out of date by its time and rebuilds it.
  if (!m_.bbs.LoadBbsConfig()) return;
  if (m_.directories.LoadSubboardDirectory(bbsdata::MessageSubboards) &&
      !m_.directories.RefreshIndex(bbsdata::MessageSubboards)) {
    indexUnsaved_ = true;
  }
  // The rebuild's "Please wait" ends no line.
  if (env_.console.screen().column() != 1) env_.console.PutLine();
  m_.bbs.CloseBbsConfig();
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

// --- A plan printed
// -----------------------------------------------------------

void PrintPlan(platform::Env& env, BbsModules& m, const Plan& plan) {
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
        console.PutLine("would link SUBBOARD.SL2's records anew into a "
                        "balanced tree");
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

// --- The screens' texts
// -------------------------------------------------------

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         platform::SameNameNoCase(text.substr(text.size() - end.size()), end);
}

std::string LastPart(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

}  // namespace

void ScreenProgress::Before(const Step& step) {
  platform::Console& console = env_.console;
  if (step.kind == StepKind::RemoveDirectory) {
    console.PutLine();
    console.PutLine("***** Note you may see \"file not found\" ****");
    console.Pause(1000);
  } else if (step.kind == StepKind::RemoveLedgerLine) {
    console.ClearScreen();
  }
}

void ScreenProgress::After(const Step& step, const StepOutcome& outcome) {
  platform::Console& console = env_.console;
  switch (step.kind) {
    case StepKind::CreateSubboard:
      if (outcome.failed) {
        console.PutLine("The BBS could not make the subboard " + step.name +
                        "; nothing was changed.");
        if (outcome.orphaned) {
          console.PutLine("Its message base files " + step.name +
                          ".HDR, .MSG and .MBR are there without a subboard;");
          console.PutLine("move them away or run the repair utility first.");
        }
      } else {
        console.PutLine("Conference made....");
      }
      break;
    case StepKind::AppendLines:
      if (EndsWith(step.file, "slexport.bat")) {
        shell::SetColours(console, shell::Palette::Text);
        console.PutLine("Please stand by.........");
      } else if (EndsWith(step.file, "slimport.bat")) {
        console.PutLine("All required files edited");
      }
      break;
    case StepKind::MakeDirectory:
      console.PutLine(outcome.failed
                          ? "Could not make dir " + step.folder
                          : "Dir " + LastPart(step.folder) + " made");
      break;
    case StepKind::DeleteSubboard:
      if (outcome.failed) {
        console.PutLine("The BBS could not delete the subboard " + step.name +
                        "; nothing was changed.");
      } else {
        console.PutText("Subboard " + step.name + " Deleted");
        console.Pause(1000);
        if (outcome.keptElsewhere) {
          closing_ = "Its message base files were left in " + outcome.folder +
                     ", outside the conference folder " + step.folder;
        }
      }
      break;
    case StepKind::RemoveExportLines:
      for (std::size_t i = 0; i < outcome.removed.size(); ++i) {
        console.PutLine("Removing " + step.name +
                        " from the rest of the files");
      }
      break;
    case StepKind::RemoveDirectory:
      if (outcome.missing) {
        console.PutLine("File not found");
      } else if (outcome.failed) {
        console.PutLine("Could not remove directory " + step.folder);
      }
      break;
    case StepKind::RemoveLedgerLine:
      if (step.text.empty()) {
        shell::SetColours(console, shell::Palette::Text);
        console.PutLine(" Areatag  " + step.name + "  not found!");
        console.PutLine(" I am sorry you will have to manually remove the");
        console.PutLine(" associated tag.");
        console.Pause(1000);
      }
      break;
    case StepKind::Request:
    case StepKind::Requests:
      if (!outcome.refusal.empty()) console.PutLine(outcome.refusal);
      // The drop request's output stays a moment before the closing lines.
      if (outcome.result == "sent" && step.text.starts_with("-")) {
        console.Pause(1000);
      }
      break;
    default:
      break;
  }
}

LineProgress::LineProgress(platform::Env& env, const Plan& plan)
    : env_(env), plan_(plan) {}

void LineProgress::After(const Step& step, const StepOutcome& outcome) {
  platform::Console& console = env_.console;
  const bool subscribe = plan_.operation == Operation::Subscribe;
  switch (step.kind) {
    case StepKind::CreateSubboard:
    case StepKind::DeleteSubboard:
      if (outcome.failed) {
        console.PutLine("The BBS could not " +
                        std::string(subscribe ? "make" : "delete") +
                        " the subboard " + step.name +
                        "; it was left out, its request with it.");
        if (outcome.orphaned) {
          console.PutLine("Its message base files " + step.name +
                          ".HDR, .MSG and .MBR are there without a subboard;");
          console.PutLine("move them away or run the repair utility first.");
        }
      } else if (outcome.keptElsewhere) {
        console.PutLine("The message base files of " + step.name +
                        " were left in " + outcome.folder +
                        ", outside the conference folder " + step.folder);
      }
      break;
    // The last step of a conference's part: the add's directory, the
    // delete's area line.
    case StepKind::MakeDirectory:
    case StepKind::RemoveAreaLine: {
      // The executor tells of the plan's own steps: where the step stands
      // gives its conference and, for a subscription, its tag.
      const auto index = static_cast<std::size_t>(&step - plan_.steps.data());
      if (index >= plan_.steps.size()) break;
      const std::vector<std::size_t> starts = ConferenceStarts(plan_);
      const auto part = static_cast<std::size_t>(
          std::upper_bound(starts.begin(), starts.end(), index) -
          starts.begin() - 1);
      const std::vector<std::string>& requests = plan_.steps.back().lines;
      std::string line =
          (subscribe ? "Made " : "Deleted ") + ConferenceAt(plan_, index);
      if (subscribe && part < requests.size()) line += " for " + requests[part];
      if (step.kind == StepKind::MakeDirectory && outcome.failed) {
        line += " (could not make dir " + step.folder + ")";
      }
      console.PutLine(line);
      break;
    }
    case StepKind::Requests:
      if (!outcome.refusal.empty()) {
        console.PutLine(outcome.refusal);
      } else if (outcome.result == "sent" || outcome.result == "found") {
        console.PutLine("One AreaFix message holds the " +
                        std::to_string(outcome.requests) +
                        (outcome.requests == 1 ? " request." : " requests."));
      }
      break;
    default:
      break;
  }
}

// --- A journal found
// ----------------------------------------------------------

namespace {

// What a step does, in one line, for a journal's plan shown to the sysop.
std::string Brief(const Step& step) {
  switch (step.kind) {
    case StepKind::BalanceTree:
      return "link SUBBOARD.SL2's records anew into a balanced tree";
    case StepKind::AppendLines: {
      std::string text = "append to " + step.file + ":";
      for (const std::string& line : step.lines) text += " " + line + ";";
      return text;
    }
    case StepKind::RemoveExportLines:
      return "remove the export line of " + step.name + " from " + step.file;
    case StepKind::RemoveImportGroup:
      return "remove the import group of " + step.name + " from " + step.file;
    case StepKind::RemoveLedgerLine:
      return step.text.empty() ? "leave " + step.file + " as it is"
                               : "remove from " + step.file + ": " + step.text;
    case StepKind::RemoveAreaLine:
      return "remove the area line of " + step.name + " from " + step.file;
    case StepKind::CreateSubboard:
      return "create subboard " + step.name + " in " + step.folder;
    case StepKind::DeleteSubboard:
      return "delete subboard " + step.name;
    case StepKind::MakeDirectory:
      return "make directory " + step.folder;
    case StepKind::RemoveDirectory:
      return "remove directory " + step.folder;
    case StepKind::Request:
      return "send AreaFix the request " + step.text;
    case StepKind::Requests: {
      std::string text = "send AreaFix one message with the requests";
      for (const std::string& line : step.lines) {
        if (!line.empty()) text += " " + line;
      }
      return text;
    }
  }
  return {};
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
    if (!IsBbsStep(step.kind))
      return "it holds images of a step of no BBS file";
    if (directory.empty()) {
      if (!m.bbs.LoadBbsConfig()) return "the BBS could not be opened";
      directory = m.bbs.config.dataPath() + "SUBBOARD.SL2";
      m.bbs.CloseBbsConfig();
    }
    const std::string base = bbsdata::EnsureBackslash(step.folder) + step.name;
    auto known = [&](std::string_view file) {
      if (file == directory) return true;
      if (step.kind != StepKind::CreateSubboard) return false;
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
void RemoveOwnTemporary(platform::Env& env, const std::string& path) {
  platform::File file;
  if (env.files.Open(path, platform::OpenMode::Read, file,
                     platform::Access::Owner,
                     platform::Links::Refuse) != platform::IoOk) {
    return;
  }
  const bool own = env.files.OwnFile(file);
  // Only looked at: its close can lose nothing.
  static_cast<void>(env.files.Close(file));
  // Best effort: one that can't go is no part of any file the system reads.
  if (own) static_cast<void>(env.files.Delete(path));
}

std::vector<std::string> OwnTemporaries(platform::Env& env) {
  std::vector<std::string> names = env.files.FindFiles("", "~ZYL????.TMP");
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

void RemoveLeftTemporaries(
    platform::Env& env,
    const std::vector<JournalContents::Temporary>& temporaries) {
  for (const JournalContents::Temporary& temporary : temporaries) {
    if (TemporaryFileName(temporary.name)) {
      RemoveOwnTemporary(
          env, platform::DirectoryPart(temporary.file) + temporary.name);
    }
  }
  for (const std::string& name : OwnTemporaries(env)) {
    RemoveOwnTemporary(env, name);
  }
}

bool OwnTemporariesLeft(platform::Env& env) {
  return !OwnTemporaries(env).empty();
}

Recovery RecoverJournal(platform::Env& env, BbsModules& m, int waitSeconds,
                        bool discard) {
  if (!JournalFile::Load(env).present && !OwnTemporariesLeft(env)) {
    return Recovery::None;
  }
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) return Recovery::Busy;
  // Read again under the lock: the run that held it may have finished it.
  return FinishJournal(env, m, discard);
}

Recovery FinishJournal(platform::Env& env, BbsModules& m, bool discard) {
  platform::Console& console = env.console;
  const JournalFile::Found found = JournalFile::Load(env);
  if (!found.present) {
    RemoveLeftTemporaries(env, {});
    return Recovery::None;
  }
  const std::string name(JournalFile::Name);
  if (found.contents && found.contents->over && !discard) {
    // Its operation was over and the run cut short before the journal
    // went: there is nothing to carry on, only its temporary files to
    // remove and the journal itself. One of the generation still held has
    // the generation moved on first, as its run was about to.
    const JournalContents& contents = *found.contents;
    RemoveLeftTemporaries(env, contents.temporaries);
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
    why = env.files.Exists(shell::EchoSettingsFile)
              ? CheckPlan(found.contents->plan, shell::LoadEchoSettings(env),
                          DeleteSettings::Read(env))
              : "zylocon.cfg is not there";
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
        RemoveLeftTemporaries(env, found.contents->temporaries);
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
  RemoveLeftTemporaries(env, found.contents->temporaries);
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
