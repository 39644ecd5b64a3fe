// The real Env on Windows: the process's environment, clock, files, console
// and child programs, put together in the order they must start and stop.
// First, with windows.h: the names it turns into macros (RemoveDirectory)
// then read the same in the seam's headers as in this file.
#include "platform/win32_internal.h"
// The rest of the seam.
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace platform {

struct PosixEnv::Parts {
  Win32Environment environment;
  Win32Clock clock;
  std::unique_ptr<Files> files;
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<Console> console;
  std::unique_ptr<Processes> processes;
  ExitSteps exitSteps;
  std::unique_ptr<Env> env;
};

PosixEnv::PosixEnv(const Reports& reports, ScreenMaker fullScreen)
    : parts_(std::make_unique<Parts>()) {
  const bool screen = fullScreen != nullptr;
  InstallControlHandler(screen);
  parts_->files = MakePosixFiles(parts_->environment);
  if (screen) parts_->terminal = fullScreen(parts_->environment);
  if (!parts_->terminal) parts_->terminal = MakeStreamTerminal();
  parts_->console = std::make_unique<Console>(*parts_->terminal, parts_->clock);
  parts_->processes = std::make_unique<Win32Processes>(
      parts_->environment, *parts_->console, screen);
  parts_->env = std::make_unique<Env>(
      Env{*parts_->console, *parts_->files, parts_->clock, *parts_->processes,
          parts_->environment, parts_->exitSteps, reports});
}

PosixEnv::~PosixEnv() = default;

Env& PosixEnv::Get() { return *parts_->env; }

}  // namespace platform
