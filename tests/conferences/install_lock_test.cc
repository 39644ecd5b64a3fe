#include <sys/stat.h>

#include <fstream>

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
  // Mode 0666 differs from the 0600 of a lock file made by Take; chmod sets it whatever the umask.
  dir.Write("ZYLOCON.LCK", "");
  ::chmod(dir.HostPath("ZYLOCON.LCK").c_str(), 0666);
  InstallLock lock(dir.env());
  testkit::ExpectProgramExit(5, [&] { lock.TakeWhenFree(); });
  EXPECT_FALSE(lock.held());
}

// A lock file as the previous version left it, and its copy in another
// installation: what the generation is kept in is the file itself.
TEST(InstallGeneration, IsKeptInTheLockFileAndMovesOnByOne) {
  testkit::ScriptedDir dir;
  dir.Write("ZYLOCON.LCK", "");
  ::chmod(dir.HostPath("ZYLOCON.LCK").c_str(), 0600);
  EXPECT_EQ(std::nullopt, InstallationGeneration(dir.env()));
  const std::uint64_t first = AdvanceGeneration(dir.env());
  EXPECT_EQ(first, InstallationGeneration(dir.env()));
  for (std::uint64_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(first + n, AdvanceGeneration(dir.env()));
  }
  // Held while the lock is: the generation is read beside the lock.
  InstallLock lock(dir.env());
  ASSERT_TRUE(lock.Take());
  EXPECT_EQ(first + 4, AdvanceGeneration(dir.env()));
  lock.Release();

  testkit::ScriptedDir copy;
  copy.Write("ZYLOCON.LCK", dir.Read("ZYLOCON.LCK"));
  ::chmod(copy.HostPath("ZYLOCON.LCK").c_str(), 0600);
  EXPECT_EQ(first + 4, InstallationGeneration(copy.env()));
  // A lock file made anew starts elsewhere, so that no old generation
  // comes back with it.
  testkit::ScriptedDir fresh;
  EXPECT_NE(first, AdvanceGeneration(fresh.env()));
}

TEST(InstallGeneration, AWriteCutShortLeavesTheOneBefore) {
  testkit::ScriptedDir dir;
  const std::uint64_t first = AdvanceGeneration(dir.env());
  const std::uint64_t second = AdvanceGeneration(dir.env());
  // The newer slot damaged, as a write cut short in the middle leaves it.
  const std::string path = dir.HostPath("ZYLOCON.LCK");
  const std::streamoff newer = second % 2 == 0 ? 512 : 1024;
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(newer + 20);
    file.put('#');
  }
  EXPECT_EQ(first, InstallationGeneration(dir.env()));
  EXPECT_EQ(first + 1, AdvanceGeneration(dir.env()));
  // Both damaged: none is trusted, and the next is one of its own.
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const std::streamoff at : {512, 1024}) {
      file.seekp(at + 20);
      file.put('#');
    }
  }
  EXPECT_EQ(std::nullopt, InstallationGeneration(dir.env()));
  EXPECT_NE(first + 2, AdvanceGeneration(dir.env()));
}

#ifndef _WIN32
TEST(InstallGeneration, ALockFileThatIsNotZyloconsOwnIsNeitherReadNorWritten) {
  testkit::ScriptedDir dir;
  AdvanceGeneration(dir.env());
  const std::string before = dir.Read("ZYLOCON.LCK");
  ::chmod(dir.HostPath("ZYLOCON.LCK").c_str(), 0622);
  testkit::ExpectProgramExit(5, [&] { InstallationGeneration(dir.env()); });
  testkit::ExpectProgramExit(5, [&] { AdvanceGeneration(dir.env()); });
  EXPECT_EQ(before, dir.Read("ZYLOCON.LCK"));
}
#endif

}  // namespace
}  // namespace conferences
