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
  EXPECT_FALSE(second.Take(3));
  EXPECT_GE(dir.scripted().clock().MonotonicMilliseconds() - before, 3000);
  EXPECT_EQ("Another ZYLOCON is changing this installation; waiting...",
            dir.scripted().TextAt(1, 1, 57));
  first.Release();
  EXPECT_TRUE(second.Take(0));
  EXPECT_TRUE(second.held());
}

// --wait 0: the run that finds the lock held gives up at once, without a
// moment's wait.
TEST(InstallLock, AWaitOfNoSecondsGivesUpAtOnce) {
  testkit::ScriptedDir dir;
  // Files that tell of every wait for a lock, and end it as if the lock
  // came, so that a wait with no end shows rather than hangs.
  struct Waits : testkit::ForwardingFiles {
    using ForwardingFiles::ForwardingFiles;
    int WaitLockRegion(platform::File&, std::int64_t, std::int64_t, int ms,
                       bool) override {
      waits.push_back(ms);
      return platform::IoOk;
    }
    std::vector<int> waits;
  };
  platform::Env& real = dir.env();
  Waits files(real.files);
  platform::Env env{
      real.console,     files,          real.clock,  real.processes,
      real.environment, real.exitSteps, real.reports};
  InstallLock first(real);
  InstallLock second(env);
  ASSERT_TRUE(first.Take());
  const std::int64_t before = dir.scripted().clock().MonotonicMilliseconds();
  EXPECT_FALSE(second.Take(0));
  EXPECT_FALSE(second.held());
  EXPECT_EQ(std::vector<int>{}, files.waits);
  EXPECT_EQ(before, dir.scripted().clock().MonotonicMilliseconds());
  EXPECT_EQ(0, dir.scripted().clock().slept());
  EXPECT_EQ("Another ZYLOCON is changing this installation; waiting...",
            dir.scripted().TextAt(1, 1, 57));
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
  dir.Write("ZYLOCON.LCK", "");
  ::chmod(dir.HostPath("ZYLOCON.LCK").c_str(), 0666);
  InstallLock lock(dir.env());
  testkit::ExpectProgramExit(5, [&] { lock.TakeWhenFree(); });
  EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace conferences
