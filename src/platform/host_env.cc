// The real Env: the host's environment, clock, files, terminal and child
// programs, put together in the order they must start and stop. What differs
// from host to host comes from the host's own side (platform_internal.h).
#include <memory>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/platform_internal.h"
#include "platform/processes.h"

namespace platform {

struct HostEnv::Parts {
  std::unique_ptr<Environment> environment;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<Files> files;
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<Console> console;
  std::unique_ptr<Processes> processes;
  ExitSteps exitSteps;
  std::unique_ptr<Env> env;
};

HostEnv::HostEnv(const Reports& reports, ScreenMaker fullScreen)
    : parts_(std::make_unique<Parts>()) {
  const bool screen = fullScreen != nullptr;
  InstallEndHandlers(screen);
  Parts& parts = *parts_;
  parts.environment = MakeHostEnvironment();
  parts.clock = MakeHostClock();
  parts.files = MakeHostFiles(*parts.environment);
  if (screen) parts.terminal = fullScreen(*parts.environment);
  if (!parts.terminal) parts.terminal = MakeStreamTerminal();
  parts.console = std::make_unique<Console>(*parts.terminal, *parts.clock);
  parts.processes =
      MakeHostProcesses(*parts.environment, *parts.console, screen);
  parts.env = std::make_unique<Env>(
      Env{*parts.console, *parts.files, *parts.clock, *parts.processes,
          *parts.environment, parts.exitSteps, reports});
}

HostEnv::~HostEnv() = default;

Env& HostEnv::Get() { return *parts_->env; }

}  // namespace platform
