// The Windows side of the real Env: its environment, clock, end handlers and
// child programs.
// First, with windows.h: the names it turns into macros (RemoveDirectory)
// then read the same in the seam's headers as in this file.
#include "platform/win32_internal.h"
// The rest of the seam.
#include <memory>

#include "platform/console.h"
#include "platform/processes.h"

namespace platform {

std::unique_ptr<Environment> MakeHostEnvironment() {
  return std::make_unique<Win32Environment>();
}

std::unique_ptr<Clock> MakeHostClock() {
  return std::make_unique<Win32Clock>();
}

void InstallEndHandlers(bool fullScreen) { InstallControlHandler(fullScreen); }

std::unique_ptr<Processes> MakeHostProcesses(const Environment& environment,
                                             Console& console,
                                             bool fullScreen) {
  return std::make_unique<Win32Processes>(environment, console, fullScreen);
}

}  // namespace platform
