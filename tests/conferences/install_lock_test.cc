/*
 * Two InstallLock objects on one scripted directory play two competing runs, with the scripted
 * clock showing how long the loser waited, and a last test plants a foreign lock file.
 */
#include <sys/stat.h>

#include "conferences/conferences.h"
#include "testkit/testkit.h"

namespace conferences {
namespace {

TEST(InstallLock, OneRunAtATimeAndTheOtherWaitsAndSaysSo) {
  testkit::ScriptedDir dir;
  InstallLock first(dir.env());
  InstallLock second(dir.env());
  ASSERT_TRUE(first.Take());
  EXPECT_EQ(0600u, dir.Mode("ZYLOCON.LCK"));
  const std::int64_t before = dir.scripted().clock().MonotonicMilliseconds();
  // The limit is in seconds and the clock in milliseconds, so 3 must use up at least 3000 before
  // false comes back.
  EXPECT_FALSE(second.Take(3));
  EXPECT_GE(dir.scripted().clock().MonotonicMilliseconds() - before, 3000);
  EXPECT_EQ("Another ZYLOCON is changing this installation; waiting...",
            dir.scripted().TextAt(1, 1, 57));
  first.Release();
  // Zero leaves no time to wait, so the release alone must have freed the lock.
  EXPECT_TRUE(second.Take(0));
  EXPECT_TRUE(second.held());
}

TEST(InstallLock, TheCommandLineWaitsForTheLockAsTheMenuProgramDoes) {
  // Its console holds no screen, so its pauses don't wait; the lock's wait
  // is no pause.
  testkit::ScriptedDir dir;
  dir.scripted().terminal().KeepNoScreen();
  InstallLock first(dir.env());
  InstallLock second(dir.env());
  ASSERT_TRUE(first.Take());
  EXPECT_FALSE(second.Take(2));
  EXPECT_GE(dir.scripted().clock().slept(), 2000);
}

TEST(InstallLock, ALockFileThatIsNotZyloconsOwnIsRefused) {
  testkit::ScriptedDir dir;
  // Mode 0666 differs from the 0600 of a lock file made by Take; chmod sets it whatever the umask.
  dir.Write("ZYLOCON.LCK", "");
  ::chmod(dir.HostPath("ZYLOCON.LCK").c_str(), 0666);
  InstallLock lock(dir.env());
  testkit::ExpectProgramExit(5, [&] { lock.TakeWhenFree(); });
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace conferences
