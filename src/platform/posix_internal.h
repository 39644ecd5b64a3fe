// The host implementations behind the platform seam, shared by the platform
// layer's own files.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/platform_internal.h"
#include "platform/processes.h"

namespace platform {

// The folder of a host path ("." for a bare name, "/" for one at the root).
std::string FolderOf(const std::string& host);

// Follows the links from a host path, the path itself first, calling `stop`
// with each link and its own status. Returns the path the chain ends at (a
// name that is no link, or that is not there), or "" when `stop` said so or
// the chain is longer than the host would follow.
std::string FollowLinks(std::string path,
                        const std::function<bool(const std::string& link,
                                                 const struct stat& st)>& stop);

// Signal marks, looked at in every wait.
void InstallSignalHandlers(bool fullScreen);
void RememberTerminalModes();
// Whether SIGTERM or SIGHUP has come at all; safe to ask from any thread.
bool TerminationCame();
// Ends the program when a termination came, deferred or not: a blocking
// open that a signal interrupts is a step boundary.
void EndAtOpenBoundary();
// Whether SIGINT came since the last call: Ctrl-Break.
bool TakeInterrupt();
// Whether the terminal changed its size since the last call.
bool TakeResize();

class PosixEnvironment final : public Environment {
 public:
  PosixEnvironment();
  std::optional<std::string> Get(std::string_view name) const override;
  std::string CurrentDirectory() const override { return currentDirectory_; }

 private:
  std::string currentDirectory_;
};

class PosixClock final : public Clock {
 public:
  LocalDateTime Now() override;
  std::int64_t MonotonicMilliseconds() override;
  void Sleep(int milliseconds) override;
  void YieldSlice() override;
};

class PosixProcesses final : public Processes {
 public:
  // `inputFd` is the terminal whose keys go to the child, or -1.
  PosixProcesses(const Environment& environment, Console& console, int inputFd)
      : environment_(environment), console_(console), inputFd_(inputFd) {}
  std::string Refusal(std::string_view program) override;
  int Run(std::string_view program,
          const std::vector<std::string>& arguments) override;

 private:
  // A program found and checked: its descriptor (-1 when refused, with the
  // reason) and the path it resolved to.
  struct Checked {
    int fd = -1;
    std::string path;
    std::string refusal;
  };
  Checked Check(std::string_view program) const;
  std::string FindProgram(std::string_view program) const;

  const Environment& environment_;
  Console& console_;
  int inputFd_;
};

// Turns off the terminal's alternate screen for the curses session that has
// just started.
void KeepMainScreen();

}  // namespace platform
