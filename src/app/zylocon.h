// ZYLOCON, the sysop's conference manager: its entry, the command loop and
// the main menu.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bbs_system.h"
#include "bbsdata/message_base.h"
#include "bbsdata/record_file.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/plan.h"
#include "conferences/progress.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/screen.h"
#include "support/support.h"

namespace zylocon {

// The program's version, as the banner, the credit lines and --version
// show it.
inline constexpr std::string_view ProgramVersion = ZYLOCON_VERSION;

// The program's name and version in one line: the first credit line, and
// what --version prints.
inline std::string VersionLine() {
  return "ZYLOCON " + std::string(ProgramVersion) +
         ", the echomail conference manager";
}

// The command line's and the picker's account of a subscription or an
// unsubscription: a line for each conference once its part is done, and
// one for the request.
class SubscriptionLines final : public conferences::Progress {
 public:
  explicit SubscriptionLines(platform::Env& env) : env_(env) {}
  void Begin(const conferences::Plan& plan) override;
  void After(const conferences::Step& step,
             const conferences::StepOutcome& outcome) override;

 private:
  platform::Env& env_;
  const conferences::Plan* plan_ = nullptr;
};

// Says that a BBS file is waited for, once a wait for another node's lock
// has lasted a second (bbsdata::LockWaits): the command line once, on
// standard error; the full-screen program on the screen's bottom row, which
// gets back what it showed when the wait is over. Listens to `files` for as
// long as it lives.
class LockWaitNotice final : public bbsdata::LockWaits {
 public:
  explicit LockWaitNotice(bbsdata::RecordFiles& files);
  ~LockWaitNotice() override;
  LockWaitNotice(const LockWaitNotice&) = delete;
  LockWaitNotice& operator=(const LockWaitNotice&) = delete;

  void Waiting(const std::string& file) override;
  void WaitOver() override;

 private:
  bbsdata::RecordFiles& files_;
  bool said_ = false;  // on the command line
  // The bottom row as the notice found it, while the notice stands there.
  std::vector<platform::Cell> row_;
};

// Expanded memory pages when ZYLOCON_EMS_PAGES does not say.
inline constexpr int DefaultEmsPages = 64;
// The pages ZYLOCON_EMS_PAGES gives, else DefaultEmsPages.
int ExpandedMemoryPages(const platform::Env& env);

// The modules one run of ZYLOCON owns, the ones the BBS's files need kept
// in one place for the whole run. They outlive the program's end, so that
// the exit steps they register can still use them. Each module registers
// its exit step as it is made, and the steps run newest first: the members
// stay in this order so that the message base, the store and the user
// files are closed before the I/O error report, which tells what closing
// them met.
struct Modules {
  explicit Modules(platform::Env& env)
      : tasks(env.clock),
        recordFiles(env, tasks),
        bbs(recordFiles, tasks),
        ems(ExpandedMemoryPages(env), env.exitSteps),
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
  // The BBS's name for the first line of a new AREAS.BBS, once fetched.
  std::string bbsName;
  LockWaitNotice lockWaitNotice{recordFiles};
};

// The start-up file checks at the top of every pass of the command loop:
// the ledger made when missing, the settings file required, the tosser's
// batch files and AREAS.BBS offered when missing. Refusals end the program
// with exit code 0.
void RunStartupChecks(platform::Env& env, Modules& modules);
void CreateImportBatch(platform::Env& env, std::string_view path,
                       std::string_view echoHomeDir);
void CreateExportBatch(platform::Env& env, std::string_view path);
// The AREAS.BBS dialogue: the town and the sysop's name for its first line.
void CreateAreasFile(platform::Env& env, Modules& modules,
                     std::string_view path);
// The BBS's name from CONFIG.SL2, when the BBS and USER.SL2 can be opened.
void FetchBbsName(Modules& modules);
[[noreturn]] void ReportMissingFile(platform::Env& env,
                                    std::string_view displayName,
                                    std::string_view directory);

// The command line, for scripts: "add NAME TAG DESCRIPTION..." and
// "delete NAME" do what the dialogues do after Yes, without a terminal and
// without questions (a missing file is reported, not made); "audit" says
// where the BBS, the tosser's files and the ledger disagree. Returns the
// exit code: 0 done (or all agree), 1 refused, failed or disagreements
// found, 64 for a command it does not know.
int RunCommand(platform::Env& env, Modules& modules,
               const std::vector<std::string>& arguments);

// "zylocon subscribe" on a terminal without tags: the picker over the echo
// lists (`lists`, from --list, or the *.na of the current directory), after
// the start-up the menu program makes and the journal of a run cut short
// finished. Returns the exit code.
int RunSubscribePicker(platform::Env& env, Modules& modules,
                       const std::vector<std::string>& lists);
// Whether a command line is "subscribe" with no tags, only --list FILE
// options, and which lists they name.
bool IsPickerCommand(const std::vector<std::string>& arguments,
                     std::vector<std::string>& lists);

// First run: creates "zylocon.cfg" and "pelmox.cfg" by asking the sysop,
// when they are missing. Ends the program (exit code 0) when the sysop
// declines the main settings file.
void RunFirstRunSetup(platform::Env& env, Modules& modules);

// The start-up that reads the BBS's files and talks to the sysop, after
// the modules are made and in this order: the BBS presence check (its
// configuration read and closed), then, for the menu program, first-run
// setup. Interactive: ends the program with exit code 0 and the hint when
// the BBS can't be found; otherwise (the command line) writes the hint and
// returns false.
bool StartModules(platform::Env& env, Modules& modules, bool interactive);

// Before the first screen of a full-screen run: finishes an operation a run
// cut short (saying so, then waiting for Enter). False when the journal is
// refused or another run holds the installation: nothing may change it
// until that is dealt with, and the lines shown said how.
bool FinishJournalBeforeScreen(platform::Env& env, Modules& modules);

// The state of one run that passes from one round of the command loop to
// the next.
struct Session {
  platform::Env& env;
  // The command word the main menu chose last; empty until it chooses.
  std::string menuCommand;
  // The modules the run brings up once, in their start-up order.
  Modules* modules = nullptr;
  // The echo list chosen last in the FIDONET picker; kept for the run.
  std::string echoListSelection{};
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
