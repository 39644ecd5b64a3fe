/*
 * Checks how a run ends. Exit steps are registered on an ExitSteps, which RunToEnd reaches through
 * the Env, and they run newest first once the body has returned or thrown. RunToEnd folds a plain
 * return, EndProgram, an IoFailure or another exception into one exit code, while the text for the
 * user goes to the scripted screen or to the failure string. The last test covers the table under
 * all this, from errno values to DOS codes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/exit.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/platform_internal.h"
#include "platform/text_file.h"
#include "testkit/testkit.h"

namespace platform {
namespace {

// Run starts from code 0. Step 4 leaves it, step 3 throws, step 2 ends with 2, and step 1 still
// runs and changes nothing, so 2 comes back.
TEST(ExitSteps, RunNewestFirstAndAStepThatEndsReplacesTheCode) {
  ExitSteps steps;
  std::vector<int> order;
  steps.Register([&] { order.push_back(1); });
  steps.Register([&] {
    order.push_back(2);
    EndProgram(2);
  });
  steps.Register([&] {
    order.push_back(3);
    // An exception out of one step must not keep the older ones from running; steps 2 and 1 come
    // after this throw.
    throw std::runtime_error("a failing step");
  });
  steps.Register([&] { order.push_back(4); });
  const Reports& reports = zylocon::TheDosReports();
  EXPECT_EQ(2, steps.Run(0, reports));
  EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), order);
  // Each step runs once only.
  EXPECT_EQ(7, steps.Run(7, reports));
  // The second Run found no steps left: the order still holds four entries, and the 7 passed in
  // came back unchanged.
  EXPECT_EQ(4u, order.size());
}

TEST(ExitSteps, AStepThatFailsEndsWithTheFailuresCode) {
  ExitSteps steps;
  steps.Register([] { throw IoFailure{FailureKind::RunTime, 5, "a.cfg"}; });
  EXPECT_EQ(5, steps.Run(0, zylocon::TheDosReports()));
}

TEST(RunToEnd, EveryEndRunsTheExitStepsAndGivesItsCode) {
  struct Case {
    std::function<int(Env&)> body;
    int code;
    // Filled for an exception that is no IoFailure. Nothing has put such a text on the screen, so
    // RunToEnd hands it to its caller.
    std::string failure;
    std::string line;  // what the end told on row 1
  };
  const Case cases[] = {
      {[](Env&) { return 3; }, 3, "", ""},
      {[](Env&) -> int { EndProgram(106); }, 106, "", ""},
      {[](Env&) -> int { throw std::runtime_error("the ledger vanished"); },
       InternalErrorExitCode, "the ledger vanished", ""},
      {[](Env& env) -> int { RunTimeIoError(env, 2, "tags.dat"); }, 2, "",
       "Run-time error 2, file not found: tags.dat"},
      {[](Env& env) -> int {
         // The kind decides the exit code, not the DOS code alone: a record file's error 100 ends
         // with 2, though the report shows 100.
         Fail(env, {FailureKind::RecordFile, 100, "SUBBOARD.SL2",
                    FileOperation::Read});
       },
       2, "", "READ Error 100 on file SUBBOARD.SL2"},
      {[](Env& env) -> int {
         Fail(env, {FailureKind::VersionMismatch, 0, "CONFIG.SL2"});
       },
       1, "", "Version mismatch -- Please run CONFIG program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    testkit::ScriptedDir dir;
    bool ran = false;
    // Registered anew for each case, so every kind of end has to prove that it reaches the exit
    // steps.
    dir.env().exitSteps.Register([&] { ran = true; });
    std::string failure;
    EXPECT_EQ(c.code,
              RunToEnd(
                  dir.env(), [&] { return c.body(dir.env()); }, failure));
    EXPECT_TRUE(ran);
    EXPECT_EQ(c.failure, failure);
    EXPECT_EQ(c.line, dir.scripted().TextAt(1, 1, 80).substr(0, c.line.size()));
  }
}

// Once the last line was the exit step's "I/O Error Code = 2", or a second
// report of a file met again while the program unwound.
TEST(RunToEnd, AFullDiskIsSaidLastForTheFirstFileItWasMetOn) {
  testkit::ScriptedDir dir;
  Env& env = dir.env();
  // The step meets the full disk a second time, on another file, after the body has already failed
  // on ZYLOCON.JNL.
  env.exitSteps.Register([&] {
    env.console.PutLine("I/O Error Code = 2");
    RunTimeIoError(env, IoDiskFull, "SUBBOARD.SQX");
  });
  std::string failure;
  EXPECT_EQ(IoDiskWriteError, RunToEnd(
                                  env,
                                  [&]() -> int {
                                    try {
                                      RunTimeIoError(env, IoDiskFull,
                                                     "ZYLOCON.JNL");
                                    } catch (const IoFailure&) {
                                      // Appears below the error's report, which shows that the
                                      // report is written when the failure is raised and not when
                                      // it is finally caught.
                                      env.console.PutLine("kept");
                                      throw;
                                    }
                                  },
                                  failure));
  // In order: the first report, the handler's line, the exit step's line, the report for the
  // second file, and the closing line, which names the first file.
  const std::vector<std::string> rows = {
      "Run-time error 101, disk write error: ZYLOCON.JNL", "kept",
      "I/O Error Code = 2",
      "Run-time error 101, disk write error: SUBBOARD.SQX",
      "ZYLOCON.JNL could not be written: disk full."};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    EXPECT_EQ(rows[i],
              dir.scripted().TextAt(1, row, 80).substr(0, rows[i].size()));
  }
  // A run that ends well says nothing of a failure it came through.
  testkit::ScriptedDir other;
  // Noted without being thrown, like a failure that the program caught and recovered from.
  other.env().exitSteps.NoteFailure({FailureKind::RunTime, IoDiskFull, "x"});
  EXPECT_EQ(0, RunToEnd(
                   other.env(), [] { return 0; }, failure));
  EXPECT_EQ(std::string(80, ' '), other.scripted().TextAt(1, 1, 80));
}

TEST(DosCodeFromErrno, GivesTheDosCodes) {
  EXPECT_EQ(IoFileNotFound, DosCodeFromErrno(ENOENT));
  EXPECT_EQ(IoPathNotFound, DosCodeFromErrno(ENOTDIR));
  EXPECT_EQ(IoAccessDenied, DosCodeFromErrno(EACCES));
  EXPECT_EQ(IoTooManyOpenFiles, DosCodeFromErrno(EMFILE));
  EXPECT_EQ(IoDiskFull, DosCodeFromErrno(ENOSPC));
  EXPECT_EQ(IoFileSizeLimit, DosCodeFromErrno(EFBIG));
  // A full disk keeps a code of its own inside the program, so the closing line can name it, and
  // becomes the disk write error when it is reported.
  EXPECT_EQ(IoDiskWriteError, ReportedCode(DosCodeFromErrno(ENOSPC)));
}

}  // namespace
}  // namespace platform
