#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/posix_internal.h"
#include "testkit/testkit.h"

namespace platform {
namespace {

TEST(PosixEnvironment, FindsVariablesWithoutRegardToCase) {
  ::setenv("ZyLoCoN_TEST_VAR", "folded", 1);
  ::setenv("ZYLOCON_TEST_EXACT", "upper", 1);
  ::setenv("zylocon_test_exact", "lower", 1);
  PosixEnvironment environment;
  EXPECT_EQ("folded", environment.Get("ZYLOCON_TEST_VAR").value_or("-"));
  EXPECT_EQ("lower", environment.Get("zylocon_test_exact").value_or("-"));
  EXPECT_EQ("upper", environment.Get("ZYLOCON_TEST_EXACT").value_or("-"));
  EXPECT_FALSE(environment.Get("ZYLOCON_TEST_NONE").has_value());
  EXPECT_FALSE(environment.Get("ZYLOCON_TEST_VA").has_value());
}

TEST(PosixClock, GivesTheLocalDate) {
  PosixClock clock;
  const LocalDateTime now = clock.Now();
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.hundredths >= 0 && now.hundredths <= 99);
  const auto before = clock.MonotonicMilliseconds();
  clock.Sleep(1);
  EXPECT_GE(clock.MonotonicMilliseconds(), before);
}

TEST(PosixProcesses, RunsWithoutAShellAndDrawsTheOutputAtTheCursor) {
  testkit::ScriptedDir dir;
  dir.console().MoveCursor(5, 3);
  TableEnvironment environment(dir.path());
  environment.Set("PATH", "/usr/bin:/bin");
  PosixProcesses processes(environment, dir.console(), -1);
  // The argument reaches the program as one word: no shell splits it or
  // runs what is in it.
  EXPECT_EQ(0, processes.Run("printf", {"%s|", "a b;echo x"}));
  EXPECT_EQ("a b;echo x|", dir.scripted().TextAt(5, 3, 11));
  EXPECT_EQ(3, processes.Run("sh", {"-c", "exit 3"}));
  EXPECT_EQ(-1, processes.Run("no-such-program-here", {}));
}

TEST(PosixProcesses, FindsAProgramInTheCurrentDirectoryFirst) {
  testkit::ScriptedDir dir;
  dir.Write("Pelmox", "#!/bin/sh\necho \"request: $1\"\n");
  ::chmod(dir.HostPath("Pelmox").c_str(), 0755);
  TableEnvironment environment(dir.path());
  environment.Set("PATH", "/usr/bin:/bin");
  PosixProcesses processes(environment, dir.console(), -1);
  EXPECT_EQ(0, processes.Run("pelmox", {"FIDO.GENERAL"}));
  EXPECT_EQ("request: FIDO.GENERAL", dir.scripted().TextAt(1, 1, 21));
  EXPECT_EQ(2, dir.scripted().screen().row());
}

TEST(PosixProcesses, RefusesAProgramOthersCouldChange) {
  testkit::ScriptedDir dir;
  dir.MakeDirectory("bin");
  dir.Write("bin/pelmox", "#!/bin/sh\necho ran\n");
  ::chmod(dir.HostPath("bin/pelmox").c_str(), 0755);
  // The sysop's link to the real program is followed and that file checked.
  ASSERT_EQ(0, ::symlink(dir.HostPath("bin/pelmox").c_str(),
                         dir.HostPath("pelmox").c_str()));
  TableEnvironment environment(dir.path());
  PosixProcesses processes(environment, dir.console(), -1);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    mode_t file, folder;
    bool refused;
  };
  const Case cases[] = {
      {"kept to its owner", 0755, 0755, false},
      {"writable by everyone", 0757, 0755, true},
      {"in a folder everyone writes", 0755, 0777, true},
      {"writable by its group", 0775, 0755, root},
      {"in a folder its group writes", 0755, 0775, root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(dir.HostPath("bin/pelmox").c_str(), c.file);
    ::chmod(dir.HostPath("bin").c_str(), c.folder);
    const std::string refusal = processes.Refusal("./pelmox");
    EXPECT_EQ(c.refused, !refusal.empty()) << refusal;
    EXPECT_EQ(c.refused ? -1 : 0, processes.Run("./pelmox", {}));
    if (c.refused) {
      EXPECT_EQ(0u, refusal.find("pelmox is not run: "));
    }
  }
  EXPECT_EQ("ran", dir.scripted().TextAt(1, 1, 3));
  if (root) {
    // As root, a program someone else owns could be changed by that user.
    ::chmod(dir.HostPath("bin/pelmox").c_str(), 0755);
    ::chmod(dir.HostPath("bin").c_str(), 0755);
    ASSERT_EQ(0, ::chown(dir.HostPath("bin/pelmox").c_str(), 1234, 0));
    EXPECT_NE("", processes.Refusal("./pelmox"));
    ASSERT_EQ(0, ::chown(dir.HostPath("bin/pelmox").c_str(), 0, 0));
    ASSERT_EQ(0, ::chown(dir.HostPath("bin").c_str(), 1234, 0));
    EXPECT_NE("", processes.Refusal("./pelmox"));
  }
  EXPECT_EQ("pelmox.exe is not there", processes.Refusal("./pelmox.exe"));
}

TEST(PosixProcesses, RefusesALinkOthersCouldChange) {
  // Whoever can change a link chooses what runs: a link to a shell in a
  // folder others write would run the shell with the request as its script.
  testkit::ScriptedDir dir;
  dir.MakeDirectory("shared");
  ::chmod(dir.HostPath("shared").c_str(), 0777);
  ASSERT_EQ(0, ::symlink("/bin/sh", dir.HostPath("shared/pelmox").c_str()));
  ASSERT_EQ(0, ::symlink("shared/pelmox", dir.HostPath("pelmox").c_str()));
  ASSERT_EQ(0, ::symlink("/bin/sh", dir.HostPath("direct").c_str()));
  TableEnvironment environment(dir.path());
  PosixProcesses processes(environment, dir.console(), -1);
  // The link in the current directory is safe as long as that is kept.
  EXPECT_EQ("", processes.Refusal("./direct"));
  EXPECT_EQ(0u, processes.Refusal("./pelmox")
                    .find("pelmox is not run: it leads through the link " +
                          dir.HostPath("shared/pelmox")));
  EXPECT_EQ(-1, processes.Run("./pelmox", {"-c", "exit 0"}));
  ::chmod(dir.path().c_str(), 0777);
  EXPECT_EQ(0u, processes.Refusal("./direct")
                    .find("direct is not run: it is a link in " + dir.path()));
  EXPECT_EQ(-1, processes.Run("./direct", {"-c", "exit 0"}));
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(0, processes.Run("./direct", {"-c", "exit 0"}));
}

// Writes 64 bytes under a file-size limit of 16 with the real Env set up,
// and ends the process with 0 when the write failed, as past the limit,
// after 16.
[[noreturn]] void WritePastTheFileSizeLimit(const std::string& path) {
  const struct rlimit limit = {16, 16};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  HostEnv host(zylocon::TheDosReports());
  Files& files = host.Get().files;
  File file;
  if (files.Open(path, OpenMode::Create, file) != IoOk) std::_Exit(1);
  const std::string text(64, 'x');
  const Transfer put = files.Write(
      file, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  std::_Exit(put.code == IoFileSizeLimit && put.count == 16 ? 0 : 1);
}

TEST(PosixEnvDeathTest, AWritePastTheFileSizeLimitFailsAndDoesNotKill) {
  testkit::TempDir dir;
  // In a child of its own: the limit and the signal action stay with the
  // process.
  EXPECT_EXIT(WritePastTheFileSizeLimit(dir.HostPath("slimport.bat")),
              testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
