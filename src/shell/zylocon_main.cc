// The zylocon program.
#include <cstdio>
#include <exception>
#include <string>

#include "platform/platform.h"
#include "shell/zylocon.h"

namespace {
// Exit codes of our own that no other end of the program gives.
constexpr int NoTerminalExitCode = 64;
constexpr int InternalErrorExitCode = 70;
}  // namespace

int main(int argc, char**) {
  (void)argc;  // ZYLOCON takes no command-line arguments and reads none.
  if (!platform::HaveTerminal()) {
    std::fputs("zylocon: this program needs a terminal (80 x 25 or larger)\n",
               stderr);
    return NoTerminalExitCode;
  }
  int code = 0;
  std::string failure;
  {
    platform::PosixEnv posix(/*fullScreen=*/true);  // restores the terminal
    zylocon::Modules modules(posix.Get());
    try {
      zylocon::Main(posix.Get(), modules);
    } catch (const platform::ProgramExit& end) {
      code = end.code;
    } catch (const std::exception& error) {
      failure = error.what();
      code = InternalErrorExitCode;
    }
    code = posix.Get().exitSteps.Run(code);
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "zylocon: internal error: %s\n", failure.c_str());
  }
  return code;
}
