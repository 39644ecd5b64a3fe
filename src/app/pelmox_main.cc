// The pelmox program.
#include <cstdio>
#include <string>

#include "app/dos_reports.h"
#include "netmail/netmail.h"
#include "platform/environment.h"
#include "platform/exit.h"

// Runs the netmail program under RunToEnd and returns the resulting exit code; a non-empty failure
// text goes to standard error first, while the host environment still exists.
int main(int argc, char** argv) {
  platform::HostEnv host(zylocon::TheDosReports());
  std::string failure;
  const int code = platform::RunToEnd(
      host.Get(), [&] { return netmail::PelmoxMain(host.Get(), argc, argv); },
      failure);
  if (!failure.empty()) {
    std::fprintf(stderr, "pelmox: internal error: %s\n", failure.c_str());
  }
  return code;
}
