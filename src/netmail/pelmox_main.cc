// The pelmox program.
#include "netmail/netmail.h"

int main(int argc, char** argv) {
  platform::PosixEnv posix(/*fullScreen=*/false);
  int code = 0;
  try {
    code = netmail::PelmoxMain(posix.Get(), argc, argv);
  } catch (const platform::ProgramExit& end) {
    code = end.code;
  }
  return posix.Get().exitSteps.Run(code);
}
