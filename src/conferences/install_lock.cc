// The installation lock: one run at a time changes an installation. Two
// runs that rewrite the same tosser file from what each read would lose
// each other's lines, and two that change the BBS's directory on a BBS of
// one node would lose subboards.
#include "conferences/conferences.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/text_file.h"

namespace conferences {

InstallLock::InstallLock(platform::Env& env) : env_(env) {}

InstallLock::~InstallLock() { Release(); }

void InstallLock::OpenLockFile() {
  // The lock file is ZYLOCON's own: a regular file of this user's (or
  // root's) that nobody else can write, never reached through a link.
  int code = env_.files.Open(LockFile, platform::OpenMode::ReadWrite, file_,
                             platform::Access::Owner);
  if (code == platform::IoFileNotFound) {
    code = env_.files.Open(LockFile, platform::OpenMode::CreateNew, file_,
                           platform::Access::Owner);
    if (code == platform::IoFileExists) {
      code = env_.files.Open(LockFile, platform::OpenMode::ReadWrite, file_,
                             platform::Access::Owner);
    }
  }
  if (code == platform::IoOk && !env_.files.OwnFile(file_)) {
    // Refused unread and unwritten: its close can lose nothing.
    static_cast<void>(env_.files.Close(file_));
    code = platform::IoAccessDenied;
  }
  if (code != platform::IoOk) {
    env_.console.PutNotice(std::string(LockFile) +
                           " must be a file of this user's that nobody else "
                           "can change; nothing was changed.");
    platform::RunTimeIoError(env_, code, LockFile);
  }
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
