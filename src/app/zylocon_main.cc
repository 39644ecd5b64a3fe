// The zylocon program.
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/dos_reports.h"
#include "app/networks_command.h"
#include "app/zylocon.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/full_screen.h"
#include "platform/screen.h"

namespace {
// The menu program without a terminal to run in: the usage error's code
// (64), which the command line also ends with, since ZYLOCON was started in a
// way it can't be used.
constexpr int NoTerminalExitCode = 64;

constexpr const char* HelpText =
    "usage: zylocon                  the full-screen conference manager\n"
    "       zylocon add NAME TAG DESCRIPTION... [--dry-run] [--wait SECONDS]\n"
    "       zylocon delete NAME [--force] [--dry-run] [--wait SECONDS]\n"
    "       zylocon subscribe [TAG...] [--list FILE]... [--description TEXT]\n"
    "                         [--name TAG=NAME]... [--rescan N] [--dry-run]\n"
    "                         [--wait SECONDS]\n"
    "       zylocon unsubscribe TAG... [--dry-run] [--wait SECONDS]\n"
    "       zylocon audit [--days N]\n"
    "       zylocon balance [--dry-run] [--wait SECONDS]\n"
    "       zylocon requests [--days N] [--json]\n"
    "       zylocon requests --resend REQUEST [--wait SECONDS]\n"
    "       zylocon areafix list|linked|unlinked [--wait SECONDS]\n"
    "       zylocon networks [--json]\n"
    "       zylocon networks add|set|remove NAME [--address A] [--uplink U]\n"
    "                        [--robot R] [--password P] [--netmail DIR]\n"
    "                        [--list FILE]... [--tags PATTERN]...\n"
    "       zylocon recover [--discard]\n"
    "       zylocon COMMAND --help       that command's options\n"
    "       zylocon --help | --version\n"
    "Run it in the directory that holds zylocon.cfg, pelmox.cfg, tags.dat and\n"
    "pelmox. SLBBS names the BBS's directory, ZYLOCON_DRIVES maps DOS drives.\n"
    "Files, environment and exit codes: man zylocon.\n";

// "--help" and "--version" as the first argument: one text each, and nothing
// else is looked at or touched. False for every other command line.
bool AnswerHelpOrVersion(const std::string& first) {
  if (first == "--help") {
    std::fputs(HelpText, stdout);
    return true;
  }
  if (first == "--version") {
    std::printf("%s\n", zylocon::VersionLine().c_str());
    return true;
  }
  return false;
}

// An internal error, told once the terminal is the shell's again.
void TellFailure(const std::string& failure) {
  if (!failure.empty()) {
    std::fprintf(stderr, "zylocon: internal error: %s\n", failure.c_str());
  }
}

// "zylocon add ...", "zylocon delete ..." and "zylocon audit" run without a
// terminal.
int RunCommandLine(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::string& a : arguments) a = platform::HostTextToCp437(a);
  std::string failure;
  platform::HostEnv host(zylocon::TheDosReports());
  zylocon::Modules modules(host.Get());
  const int code = platform::RunToEnd(
      host.Get(),
      [&] { return zylocon::RunCommand(host.Get(), modules, arguments); },
      failure);
  TellFailure(failure);
  return code;
}

// Runs a full-screen program part to its end, the terminal restored after
// it; its exit code.
int RunFullScreen(
    const std::function<int(platform::Env&, zylocon::Modules&)>& run) {
  int code = 0;
  std::string failure;
  {
    // Restores the terminal when it goes.
    platform::HostEnv host(zylocon::TheDosReports(),
                             platform::MakeFullScreenTerminal);
    zylocon::Modules modules(host.Get());
    code = platform::RunToEnd(
        host.Get(), [&] { return run(host.Get(), modules); }, failure);
  }
  TellFailure(failure);
  return code;
}

// "zylocon subscribe" without tags on a terminal: the picker, full screen.
int RunPicker(const std::vector<std::string>& lists) {
  return RunFullScreen([&](platform::Env& env, zylocon::Modules& modules) {
    return zylocon::RunSubscribePicker(env, modules, lists);
  });
}

// "zylocon networks" alone on a terminal: the networks screen.
int RunNetworksScreen() {
  return RunFullScreen([](platform::Env& env, zylocon::Modules& modules) {
    return zylocon::RunNetworksScreen(env, modules);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments ZYLOCON is the menu program and reads none.
  if (argc > 1 && AnswerHelpOrVersion(argv[1])) return 0;
  if (argc > 1) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (std::string& a : arguments) a = platform::HostTextToCp437(a);
    std::vector<std::string> lists;
    if (zylocon::IsPickerCommand(arguments, lists) &&
        platform::HaveTerminal()) {
      return RunPicker(lists);
    }
    if (zylocon::IsNetworksScreenCommand(arguments) &&
        platform::HaveTerminal()) {
      return RunNetworksScreen();
    }
    return RunCommandLine(argc, argv);
  }
  if (!platform::HaveTerminal()) {
    std::fputs("zylocon: this program needs a terminal (80 x 25 or larger)\n",
               stderr);
    return NoTerminalExitCode;
  }
  return RunFullScreen(
      [](platform::Env& env, zylocon::Modules& modules) -> int {
        zylocon::Main(env, modules);
      });
}
