#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/platform_internal.h"

namespace platform {
namespace {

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
    throw std::runtime_error("a failing step");
  });
  steps.Register([&] { order.push_back(4); });
  EXPECT_EQ(2, steps.Run(0));
  EXPECT_EQ((std::vector<int>{4, 3, 2, 1}), order);
  // Each step runs once only.
  EXPECT_EQ(7, steps.Run(7));
  EXPECT_EQ(4u, order.size());
}

TEST(RunToEnd, EveryEndRunsTheExitStepsAndGivesItsCode) {
  struct Case {
    std::function<int()> body;
    int code;
    std::string failure;
  };
  const Case cases[] = {
      {[] { return 3; }, 3, ""},
      {[]() -> int { EndProgram(106); }, 106, ""},
      {[]() -> int { throw std::runtime_error("the ledger vanished"); },
       InternalErrorExitCode, "the ledger vanished"},
  };
  for (const Case& c : cases) {
    ExitSteps steps;
    bool ran = false;
    steps.Register([&] { ran = true; });
    std::string failure;
    EXPECT_EQ(c.code, RunToEnd(steps, c.body, failure));
    EXPECT_TRUE(ran);
    EXPECT_EQ(c.failure, failure);
  }
}

TEST(DosCodeFromErrno, GivesTheDosCodes) {
  EXPECT_EQ(IoFileNotFound, DosCodeFromErrno(ENOENT));
  EXPECT_EQ(IoPathNotFound, DosCodeFromErrno(ENOTDIR));
  EXPECT_EQ(IoAccessDenied, DosCodeFromErrno(EACCES));
  EXPECT_EQ(IoTooManyOpenFiles, DosCodeFromErrno(EMFILE));
  EXPECT_EQ(IoDiskWriteError, DosCodeFromErrno(ENOSPC));
}

}  // namespace
}  // namespace platform
