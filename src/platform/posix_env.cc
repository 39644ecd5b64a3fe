// The real Env: the host's environment, clock, files, terminal and child
// programs, put together in the order they must start and stop.
#include <cstdio>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/posix_internal.h"
#include "platform/processes.h"
#include "platform/stream_terminal.h"

namespace platform {

// Standard output as the plain stream every host writes.
std::unique_ptr<Terminal> MakeStreamTerminal() {
  return std::make_unique<StreamTerminal>();
}

struct PosixEnv::Parts {
  PosixEnvironment environment;
  PosixClock clock;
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
  InstallSignalHandlers(screen);
  parts_->files = MakePosixFiles(parts_->environment);
  if (screen) parts_->terminal = fullScreen(parts_->environment);
  if (!parts_->terminal) parts_->terminal = MakeStreamTerminal();
  parts_->console = std::make_unique<Console>(*parts_->terminal, parts_->clock);
  parts_->processes = std::make_unique<PosixProcesses>(
      parts_->environment, *parts_->console, screen ? 0 : -1);
  parts_->env = std::make_unique<Env>(
      Env{*parts_->console, *parts_->files, parts_->clock, *parts_->processes,
          parts_->environment, parts_->exitSteps, reports});
}

PosixEnv::~PosixEnv() = default;

Env& PosixEnv::Get() { return *parts_->env; }

}  // namespace platform
