// The journal's file, ZYLOCON.JNL in ZYLOCON's directory: begun with the
// plan, appended to as the steps are carried out, removed at the end.
#include "conferences/journal.h"

#include <algorithm>
#include <cstdio>

#include "conferences/conferences.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace conferences {

namespace {

// A journal is a few kilobytes; more than this is no journal of ours.
constexpr std::int64_t MaximumJournalBytes = std::int64_t{16} << 20;

// Opens the journal's file to append to, when it is this user's own.
int OpenToAppend(platform::Env& env, platform::File& file) {
  int code = env.files.Open(Journal::Name, platform::OpenMode::Append, file,
                            platform::Access::Owner);
  if (code == platform::IoOk && !env.files.OwnFile(file)) {
    // Only opened: its close loses nothing.
    static_cast<void>(env.files.Close(file));
    code = platform::IoAccessDenied;
  }
  return code;
}

}  // namespace

Journal::Journal(platform::Env& env) : env_(env) {}

Journal::~Journal() { CloseHeld(); }

void Journal::CloseHeld() {
  if (held_.IsOpen()) static_cast<void>(env_.files.Close(held_));
}

Journal::Holding::Holding(Journal& journal) : journal_(journal) {
  journal_.holding_ = true;
}

Journal::Holding::~Holding() {
  if (journal_.held_.IsOpen()) {
    static_cast<void>(journal_.env_.files.Sync(journal_.held_));
  }
  journal_.CloseHeld();
  journal_.holding_ = false;
}

Journal::WatchingTemporaries::WatchingTemporaries(
    platform::Env& env, Journal& journal, std::vector<std::string> looked)
    : env_(env) {
  env_.files.WatchTemporaries(
      [&journal, looked = std::move(looked)](std::string_view path,
                                             std::string_view name) {
        if (!journal.open()) return;
        const std::string folder = platform::DirectoryPart(path);
        if (std::find(looked.begin(), looked.end(), folder) != looked.end()) {
          journal.Mark(EncodeTemporary(path, name));
        } else {
          journal.Append(EncodeTemporary(path, name));
        }
      });
}

Journal::WatchingTemporaries::~WatchingTemporaries() {
  env_.files.WatchTemporaries(nullptr);
}

void Journal::Hold() {
  if (!holding_ || held_.IsOpen()) return;
  if (const int code = OpenHeld()) {
    AppendFailed();
    platform::RunTimeIoError(env_, code, Journal::Name);
  }
}

void Journal::Mark(std::string_view record) {
  if (!holding_) {
    Append(record);
    return;
  }
  int code = held_.IsOpen() ? platform::IoOk : OpenHeld();
  if (code == platform::IoOk) {
    code = platform::Appender(env_.files, held_).Append(record);
  }
  if (code != platform::IoOk) {
    CloseHeld();
    AppendFailed();
    platform::RunTimeIoError(env_, code, Journal::Name);
  }
}


namespace {

// The file in which older versions kept their folder listings from one run
// to the next, in ZYLOCON's own folder. Nothing reads it now; the first
// run that changes the installation removes it, when it is a regular file
// there (a link of that name, or anything else, stays as it is).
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
  const std::uint64_t bits = RandomBits();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(bits));
  return text;
}

void Journal::Begin(const Plan& plan, std::string_view records) {
  started_ = platform::DosPackedTime(env_.clock.Now());
  operation_ = NewOperationId();
  // The journal belongs to the installation as it stands now: a lock file
  // without a generation yet (the previous version's) gets its first.
  std::optional<std::uint64_t> generation = InstallationGeneration(env_);
  if (!generation) generation = AdvanceGeneration(env_);
  const std::string text =
      EncodeJournal(plan, started_, operation_, generation) +
      std::string(records);
  // Written whole beside its place and renamed there: the plan is in the
  // journal entire, or there is no journal and nothing has changed yet.
  // The commit flushes it before the rename, and its folder after.
  platform::Replacement file;
  int code = env_.files.BeginReplace(Journal::Name, platform::Links::Refuse,
                                     platform::Access::Owner, file);
  if (code == platform::IoOk) {
    code = platform::Appender(env_.files, file.file).Append(text);
    if (code != platform::IoOk) env_.files.AbandonReplace(file);
  }
  if (code == platform::IoOk) code = env_.files.CommitReplace(file);
  if (code != platform::IoOk) {
    platform::RunTimeIoError(env_, code, Journal::Name);
  }
  open_ = true;
}

void Journal::Continue(const JournalContents& contents) {
  started_ = contents.started;
  operation_ = contents.operation;
  open_ = true;
  // A record a kill cut short is cut off, so that what follows is read.
  platform::File file;
  int code = env_.files.Open(Journal::Name, platform::OpenMode::ReadWrite,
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
    platform::RunTimeIoError(env_, code, Journal::Name);
  }
}

void Journal::Append(std::string_view record) {
  if (const int code = Write(record)) {
    platform::RunTimeIoError(env_, code, Journal::Name);
  }
}

int Journal::OpenHeld() { return OpenToAppend(env_, held_); }

int Journal::Write(std::string_view record) {
  platform::File own;
  platform::File& file = holding_ ? held_ : own;
  int code = platform::IoOk;
  if (!file.IsOpen()) code = OpenToAppend(env_, file);
  if (code == platform::IoOk) {
    code = platform::Appender(env_.files, file).Append(record);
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

void Journal::Finish() {
  if (!open_) return;
  // Marked over, and removed before the generation moves on: a run cut
  // short before the removal leaves a journal whose every step the next run
  // finds done (or, with the mark, that it only removes), never one of a
  // generation gone. Best effort: a mark that can't be written only leaves
  // that chance to the next run.
  if (holding_ && held_.IsOpen()) {
    if (platform::Appender(env_.files, held_).Append(EncodeOver()) !=
        platform::IoOk) {
      failed_ = true;
    }
  } else {
    static_cast<void>(Write(EncodeOver()));
  }
  // Closed before it goes: a host that can't remove an open file would
  // keep it otherwise. What was written to it is in it: the close loses
  // nothing.
  CloseHeld();
  // A journal that can't be removed is found again by the next run, which
  // only removes it: its mark is flushed first. One removed has its folder
  // flushed, so that a crash of the host can't bring it back once the
  // generation has moved on.
  if (env_.files.Delete(Journal::Name) == platform::IoOk) {
    static_cast<void>(env_.files.SyncDirectory(""));
  } else {
    platform::File file;
    if (env_.files.Open(Journal::Name, platform::OpenMode::Append, file,
                        platform::Access::Owner) == platform::IoOk) {
      static_cast<void>(env_.files.Sync(file));
      static_cast<void>(env_.files.Close(file));
    }
  }
  // From now on a copy of the journal belongs to another generation.
  AdvanceGeneration(env_);
  open_ = false;
  RemoveLeftoverListings(env_);
}

Journal::Found Journal::Load(platform::Env& env) {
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

}  // namespace conferences
