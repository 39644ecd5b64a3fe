// The pelmox program.
#include <cstdio>
#include <exception>
#include <string>

#include "netmail/netmail.h"

namespace {
constexpr int InternalErrorExitCode = 70;
}  // namespace

int main(int argc, char** argv) {
  platform::PosixEnv posix(/*fullScreen=*/false);
  int code = 0;
  std::string failure;
  try {
    code = netmail::PelmoxMain(posix.Get(), argc, argv);
  } catch (const platform::ProgramExit& end) {
    code = end.code;
  } catch (const std::exception& error) {
    // As in ZYLOCON: the exit steps still run, and the error is named.
    failure = error.what();
    code = InternalErrorExitCode;
  }
  code = posix.Get().exitSteps.Run(code);
  if (!failure.empty()) {
    std::fprintf(stderr, "pelmox: internal error: %s\n", failure.c_str());
  }
  return code;
}
