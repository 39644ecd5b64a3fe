// The installation lock: one run at a time changes an installation. Two
// runs that rewrite the same tosser file from what each read would lose
// each other's lines, and two that change the BBS's directory on a BBS of
// one node would lose subboards.
#include <random>

#include "conferences/conferences.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/text_file.h"

namespace conferences {

std::uint64_t RandomBits() {
  std::random_device random;
  return static_cast<std::uint64_t>(random()) << 32 ^ random();
}

InstallLock::InstallLock(platform::Env& env) : env_(env) {}

InstallLock::~InstallLock() { Release(); }

namespace {

// Opens the lock file, made when it is not there. It is ZYLOCON's own: a
// regular file of this user's (or root's) that nobody else can write, never
// reached through a link; any other ends the program, nothing changed.
void OpenOwnLockFile(platform::Env& env, platform::File& file) {
  int code = env.files.Open(LockFile, platform::OpenMode::ReadWrite, file,
                            platform::Access::Owner);
  if (code == platform::IoFileNotFound) {
    code = env.files.Open(LockFile, platform::OpenMode::CreateNew, file,
                          platform::Access::Owner);
    if (code == platform::IoFileExists) {
      code = env.files.Open(LockFile, platform::OpenMode::ReadWrite, file,
                            platform::Access::Owner);
    }
  }
  if (code == platform::IoOk && !env.files.OwnFile(file)) {
    // Refused unread and unwritten: its close can lose nothing.
    static_cast<void>(env.files.Close(file));
    code = platform::IoAccessDenied;
  }
  if (code != platform::IoOk) {
    env.console.PutNotice(std::string(LockFile) +
                          " must be a file of this user's that nobody else "
                          "can change; nothing was changed.");
    platform::RunTimeIoError(env, code, LockFile);
  }
}

// The generation is kept in two slots, away from the byte the lock is on,
// and each new one goes to the slot the one before it is not in (by its
// parity): a write cut short, even by a power cut that tears a sector,
// leaves the other slot, which then is the generation still. Each slot is
// one sealed line.
constexpr std::int64_t SlotOffsets[2] = {512, 1024};
constexpr std::string_view SlotWord = "generation ";
constexpr std::size_t SlotBytes = SlotWord.size() + 16 + 12;

// A slot the file is too short for holds nothing; one that can't be read
// ends the program, since a slot taken for empty could make an older
// generation pass for the one held.
std::optional<std::uint64_t> ReadSlot(platform::Env& env, platform::File& file,
                                      std::int64_t length, int slot) {
  if (length < SlotOffsets[slot] + static_cast<std::int64_t>(SlotBytes)) {
    return std::nullopt;
  }
  std::string bytes(SlotBytes, '\0');
  const platform::Transfer got = env.files.ReadAt(
      file, SlotOffsets[slot],
      {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  if (got.code != platform::IoOk || got.count != bytes.size()) {
    static_cast<void>(env.files.Close(file));
    platform::RunTimeIoError(
        env, got.code ? got.code : platform::IoDiskReadError, LockFile);
  }
  if (!bytes.ends_with("\r\n")) return std::nullopt;
  const auto payload =
      UnsealLine(std::string_view(bytes).substr(0, bytes.size() - 2));
  if (!payload || !payload->starts_with(SlotWord)) return std::nullopt;
  const auto value = GenerationOf(payload->substr(SlotWord.size()));
  if (!value || static_cast<int>(*value % 2) != slot) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ReadGeneration(platform::Env& env,
                                            platform::File& file) {
  std::int64_t length = 0;
  if (const int code = env.files.Size(file, length)) {
    static_cast<void>(env.files.Close(file));
    platform::RunTimeIoError(env, code, LockFile);
  }
  const auto even = ReadSlot(env, file, length, 0);
  const auto odd = ReadSlot(env, file, length, 1);
  if (even && odd) {
    // The newer is the one past the other; two that are not one apart
    // were not written by these rules.
    if (*odd == *even + 1) return odd;
    if (*even == *odd + 1) return even;
    return std::nullopt;
  }
  return even ? even : odd;
}

void WriteSlot(platform::Env& env, platform::File& file,
               std::uint64_t generation) {
  const std::string line =
      SealLine(std::string(SlotWord) + GenerationText(generation));
  const int code =
      platform::Appender(env.files, file, SlotOffsets[generation % 2])
          .Append(line);
  if (code != platform::IoOk) {
    static_cast<void>(env.files.Close(file));
    platform::RunTimeIoError(env, code, LockFile);
  }
}

}  // namespace

void InstallLock::OpenLockFile() { OpenOwnLockFile(env_, file_); }

std::optional<std::uint64_t> InstallationGeneration(platform::Env& env) {
  platform::File file;
  OpenOwnLockFile(env, file);
  const std::optional<std::uint64_t> generation = ReadGeneration(env, file);
  // Only read: its close can lose nothing.
  static_cast<void>(env.files.Close(file));
  return generation;
}

std::uint64_t AdvanceGeneration(platform::Env& env) {
  platform::File file;
  OpenOwnLockFile(env, file);
  const std::optional<std::uint64_t> held = ReadGeneration(env, file);
  std::uint64_t next = 0;
  if (held) {
    next = *held + 1;
  } else {
    next = RandomBits();
    // The slot of the one before is written too, so that what stood there
    // can't be taken for the newer of the two.
    WriteSlot(env, file, next - 1);
  }
  WriteSlot(env, file, next);
  int code = env.files.Sync(file);
  const int closeCode = env.files.Close(file);
  if (code == platform::IoOk) code = closeCode;
  if (code != platform::IoOk) platform::RunTimeIoError(env, code, LockFile);
  return next;
}

bool InstallLock::Take(int waitSeconds) {
  if (held_) return true;
  OpenLockFile();
  if (env_.files.LockRegion(file_, 0, 1, true) == platform::IoOk) {
    held_ = true;
    return true;
  }
  env_.console.PutNotice(
      "Another ZYLOCON is changing this installation; waiting...");
  // Runs that meet queue on the lock itself: the host hands it to the next
  // the moment it is let go, so eight writers on one installation go one
  // after another with no time lost between them. The BBS's record locks
  // are another matter: those of the BBS's nodes keep the retry rule.
  const std::int64_t start = env_.clock.MonotonicMilliseconds();
  const std::int64_t limit = static_cast<std::int64_t>(waitSeconds) * 1000;
  for (;;) {
    int left = -1;
    if (waitSeconds >= 0) {
      const std::int64_t passed = env_.clock.MonotonicMilliseconds() - start;
      if (passed >= limit) {
        // Never written: its close can lose nothing.
        static_cast<void>(env_.files.Close(file_));
        return false;
      }
      left = static_cast<int>(limit - passed);
    }
    if (env_.files.WaitLockRegion(
            file_, 0, 1, left, env_.console.KeepsScreen()) == platform::IoOk) {
      held_ = true;
      return true;
    }
    // Woken before the lock came, by the time, a signal or a key: Ctrl-Break
    // ends the wait in the menu program, and the signals to end it end it
    // anywhere.
    env_.console.Wait(0);
    platform::StopIfTerminated();
  }
}

void InstallLock::Release() {
  if (!file_.IsOpen()) return;
  // The close gives up the lock whatever the unlock answers, and the lock
  // file holds nothing to lose.
  if (held_) static_cast<void>(env_.files.LockRegion(file_, 0, 1, false));
  held_ = false;
  static_cast<void>(env_.files.Close(file_));
}

}  // namespace conferences
