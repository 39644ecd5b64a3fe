// The environment and everything the programs ask of the machine, bundled
// in an Env, with the real machine's side of it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Clock;
class Console;
class ExitSteps;
class Files;
class Processes;
class Reports;
class Terminal;

// Whether two names are the same when the letters a to z are taken as
// capitals.
bool SameNameNoCase(std::string_view a, std::string_view b);
class Environment {
 public:
  virtual ~Environment() = default;
  // A variable's value; the name is matched without regard to case, an exact
  // spelling winning.
  virtual std::optional<std::string> Get(std::string_view name) const = 0;
  // The directory that bare file names are found in (a host directory).
  virtual std::string CurrentDirectory() const = 0;
};

// Whether the drive map (ZYLOCON_DRIVES, `C=/srv/bbs/c;D=...`) gives the
// drive letter a folder.
bool DriveMapped(const Environment& environment, char letter);

// Everything the programs ask of the machine; tests hand in a scripted one.
struct Env {
  Console& console;
  Files& files;
  Clock& clock;
  Processes& processes;
  Environment& environment;
  ExitSteps& exitSteps;
  // The program's policy on failures: their lines and exit codes.
  const Reports& reports;
};

// The real machine, whichever host it is: the POSIX side (posix_*.cc) or
// the Windows side (win32_*.cc) behind the same names.

// The files of this machine, with the drive map taken from ZYLOCON_DRIVES
// (`C=/srv/bbs/c;D=/srv/bbs/d`) and bare names found in the environment's
// current directory.
// With `waitClock`, a lock's wait (WaitLockRegion) is one attempt, that
// clock's Sleep and another attempt, for tests whose clock moves only when
// the program waits.
std::unique_ptr<Files> MakeHostFiles(const Environment& environment,
                                     Clock* waitClock = nullptr);

// Whether standard input and standard output are both a terminal.
bool HaveTerminal();

// Makes the full-screen terminal (MakeFullScreenTerminal), or nullptr when
// there is none to take over.
using ScreenMaker = std::unique_ptr<Terminal> (*)(const Environment&);

// The real Env. With a `fullScreen` maker it takes over the terminal for the
// 80 x 25 console and gives it back, restored, when destroyed or when the
// process is told to terminate or hang up; without one the console's text
// goes to standard output line by line. Failures are told and ended as
// `reports` says.
class HostEnv {
 public:
  explicit HostEnv(const Reports& reports, ScreenMaker fullScreen = nullptr);
  ~HostEnv();
  HostEnv(const HostEnv&) = delete;
  HostEnv& operator=(const HostEnv&) = delete;
  Env& Get();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace platform
