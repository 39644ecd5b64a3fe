// ZYLOCON, the sysop's conference manager: its entry, the command loop and
// the main menu.
#pragma once

#include <string>

#include "bbsdata/bbsdata.h"
#include "platform/platform.h"
#include "support/support.h"

namespace zylocon {

// The modules one run of ZYLOCON owns, the ones the BBS's files need kept
// in one place for the whole run. They outlive the program's end, so that
// the exit steps they register can still use them.
struct Modules {
  explicit Modules(platform::Env& env)
      : tasks(env.clock),
        recordFiles(env, tasks),
        bbs(recordFiles, tasks),
        store(env, ems),
        directories(recordFiles, store, bbs),
        bases(recordFiles, directories) {}
  support::Multitasking tasks;
  bbsdata::RecordFiles recordFiles;
  bbsdata::BbsSystem bbs;
  support::ExpandedMemory ems;
  support::RecordListStore store;
  bbsdata::SubboardDirectories directories;
  bbsdata::MessageBase bases;
};

// Expanded memory pages when ZYLOCON_EMS_PAGES does not say.
inline constexpr int DefaultEmsPages = 64;

// Brings the modules up in their fixed order, the BBS presence check
// among them: ends the program with exit code 0 and a hint when the BBS
// can't be found.
void StartModules(platform::Env& env, Modules& modules);

// The state of one run that passes from one round of the command loop to
// the next.
struct Session {
  platform::Env& env;
  // The command word the main menu chose last; empty until it chooses.
  std::string menuCommand;
  // The modules the run brings up once, in their start-up order.
  Modules* modules = nullptr;
};

// The program: brings the modules up, then runs the command loop until the
// sysop quits. Never returns; every end is a platform::ProgramExit.
[[noreturn]] void Main(platform::Env& env, Modules& modules);

// Draws the banner and the main menu and lets the sysop choose: Enter sets
// the session's command word, ESC ends the program with exit code 0.
void RunMainMenu(Session& session);

// Carries out the session's command word.
void DispatchCommand(Session& session);

// The words of the main menu's commands.
inline constexpr std::string_view CommandEchoLists = "FIDONET";
inline constexpr std::string_view CommandAdd = "ADDSUB";
inline constexpr std::string_view CommandDelete = "DELETESUB";
inline constexpr std::string_view CommandList = "LIST";
inline constexpr std::string_view CommandMainSettings = "CONFIG";
inline constexpr std::string_view CommandNetmailSettings = "MAKCFG";
inline constexpr std::string_view CommandInformation = "HELP";
inline constexpr std::string_view CommandRepair = "CORRUPT";
inline constexpr std::string_view CommandQuit = "QUIT";

}  // namespace zylocon
