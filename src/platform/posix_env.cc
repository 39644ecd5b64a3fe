// The POSIX side of the real Env: its environment, clock, end handlers,
// child programs and plain stream terminal.
#include <memory>

#include "platform/console.h"
#include "platform/posix_internal.h"
#include "platform/processes.h"
#include "platform/stream_terminal.h"

namespace platform {

std::unique_ptr<Environment> MakeHostEnvironment() {
  return std::make_unique<PosixEnvironment>();
}

std::unique_ptr<Clock> MakeHostClock() {
  return std::make_unique<PosixClock>();
}

void InstallEndHandlers(bool fullScreen) { InstallSignalHandlers(fullScreen); }

std::unique_ptr<Processes> MakeHostProcesses(const Environment& environment,
                                             Console& console,
                                             bool fullScreen) {
  // The terminal (standard input) hands its keys to a child program only
  // when this program has the screen.
  return std::make_unique<PosixProcesses>(environment, console,
                                          fullScreen ? 0 : -1);
}

// Standard output as the plain stream every host writes.
std::unique_ptr<Terminal> MakeStreamTerminal() {
  return std::make_unique<StreamTerminal>();
}

}  // namespace platform
