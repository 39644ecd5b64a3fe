// The command loop of ZYLOCON: the main menu, the dispatch of its commands,
// the repair confirmation and the way out.
#include <cstdlib>

#include "app/zylocon.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "conferences/recovery.h"
#include "screens/screens.h"
#include "support/support.h"
#include "ui/ui.h"

namespace zylocon {

using ui::Palette;
using ui::SetColours;

namespace {

// Runs the interactive program as an endless round: startup checks, the menu, then the command
// picked there. The menu leaves its choice as a command word in the session, and the dispatcher
// reads it from there. One session serves all rounds, so what a command leaves in it is still
// there in the next. Before the first round the BBS must open and any journal left by a cut-short
// operation must be settled, in that order. The loop has no exit of its own: a choice to leave
// goes through platform::EndProgram.
struct MenuItem {
  std::string_view label;  // 22 characters
  std::string_view command;
};

// The order here is the order on the screen, and RunMainMenu turns a row number straight into an
// index. A new row needs its own test in DispatchCommand, or its word falls through to adding a
// conference.
constexpr MenuItem MainMenuItems[] = {
    {" See Available Echo's ", CommandEchoLists},
    {" Add a Conference     ", CommandAdd},
    {" Delete a Conference  ", CommandDelete},
    {" List BBS Conferences ", CommandList},
    {" Edit Zylocon.cfg     ", CommandMainSettings},
    {" Edit Pelmox.cfg      ", CommandNetmailSettings},
    {" Program Information  ", CommandInformation},
    {" Repair Conferences   ", CommandRepair},
    {" Quit Program         ", CommandQuit},
};

constexpr int MenuColumn = 25;
constexpr int MenuFirstRow = 7;

// Leaves the screen cleared in cyan on black with the cursor on row 18, and
// ends the program in good order.
[[noreturn]] void QuitProgram(platform::Console& console) {
  // The colour is set before the clear so that the emptied screen takes it.
  SetColours(console, Palette::Text);
  console.ClearScreen();
  console.MoveCursor(1, 18);
  platform::EndProgram(0);
}

// Returns to the command loop whether or not the repair ran; the next menu draws its screen
// afresh.
void ConfirmRepair(Session& session) {
  platform::Console& console = session.env.console;
  console.ClearScreen();
  SetColours(console, Palette::Text);
  console.MoveCursor(15, 8);
  console.PutText("Do you wish to repair the echo conferences ");
  console.MoveCursor(15, 9);
  console.PutText("using Searchlight's Repair Utility ?");
  console.MoveCursor(53, 9);
  // One key decides, without Enter. It becomes a one-character string so that UpperCase can fold
  // it, and both y and Y go on; another key, such as Enter or ESC, returns before anything is run.
  std::string answer(1, static_cast<char>(console.ReadKeyCode()));
  support::UpperCase(answer);
  if (answer != "Y") return;
  SetColours(console, Palette::Bar);
  console.MoveCursor(15, 10);
  console.PutLine(" Using Searchlight's Repair Utility ");
  console.MoveCursor(15, 11);
  screens::RunRepair(session.env);
  SetColours(console, Palette::Text);
}

}  // namespace

void RunMainMenu(Session& session) {
  platform::Console& console = session.env.console;
  console.ClearScreen();
  SetColours(console, Palette::Heading);
  console.MoveCursor(19, 3);
  console.PutText("Z Y L O C O N  V E R S I O N # " +
                  std::string(ProgramVersion) + " ");
  SetColours(console, Palette::Hint);
  console.MoveCursor(19, 5);
  console.PutText("Echomail conferences for the FidoNet sysop");
  console.MoveCursor(23, 17);
  SetColours(console, Palette::Hint);
  console.PutText("ESC will also end program");

  ui::HighlightMenu menu;
  for (const MenuItem& item : MainMenuItems) {
    menu.labels.emplace_back(item.label);
  }
  menu.column = MenuColumn;
  menu.firstRow = MenuFirstRow;
  // Rows count from 1, and each call starts on the first one, whatever command ran last. The menu
  // moves this variable to the row chosen.
  int current = 1;
  const ui::MenuKey key = menu.Run(console, current);
  // QuitProgram does not return, so the lines below run only for a chosen row.
  if (key == ui::MenuKey::Cancel) QuitProgram(console);
  SetColours(console, Palette::Plain);
  // Row 3 gives index 2, the word CommandDelete.
  session.menuCommand =
      std::string(MainMenuItems[static_cast<std::size_t>(current - 1)].command);
}

// Compares the word with the commands one by one; each match but Quit returns to the loop when its
// screen is done. CommandAdd has no test of its own: it is what remains at the end.
void DispatchCommand(Session& session) {
  const std::string& word = session.menuCommand;
  platform::Env& env = session.env;
  auto bbs = [&session] {
    return conferences::BbsModules{
        session.modules->bbs, session.modules->directories,
        session.modules->bases, session.modules->recordFiles};
  };
  if (word == CommandDelete) {
    conferences::BbsModules bbsModules = bbs();
    screens::DeleteConference(env, bbsModules);
    return;
  }
  if (word == CommandList) {
    env.console.ClearScreen();
    conferences::BbsModules bbsModules = bbs();
    screens::ListBbsConferences(env, bbsModules);
    return;
  }
  if (word == CommandInformation) {
    screens::ShowInformation(env);
    return;
  }
  if (word == CommandMainSettings) {
    screens::EditMainSettings(env);
    return;
  }
  if (word == CommandEchoLists) {
    SetColours(env.console, Palette::Text);
    env.console.ClearScreen();
    // Both calls share the session's selection, so the pick has to come before the list is shown.
    screens::PickEchoListFile(env, session.echoListSelection);
    screens::ShowEchoList(env, session.echoListSelection);
    return;
  }
  if (word == CommandNetmailSettings) {
    screens::EditNetmailSettings(env);
    return;
  }
  if (word == CommandRepair) {
    ConfirmRepair(session);
    return;
  }
  if (word == CommandQuit) QuitProgram(session.env.console);
  conferences::BbsModules bbsModules = bbs();
  // Only EndOfProgram stops the program here; another end of the dialogue leads back to the menu.
  if (screens::AddConference(env, bbsModules) ==
      screens::DialogueEnd::EndOfProgram) {
    platform::EndProgram(0);
  }
}

int ExpandedMemoryPages(const platform::Env& env) {
  int pages = DefaultEmsPages;
  if (const auto setting = env.environment.Get("ZYLOCON_EMS_PAGES")) {
    // A variable that is set replaces the default even when it holds no number: atoi gives 0 for
    // an empty value, and 12 for "12 pages".
    pages = std::atoi(setting->c_str());
  }
  return pages;
}

namespace {

// The drive letter a DOS path begins with, or 0.
char DriveOf(std::string_view path) {
  const bool letter = !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                        (path[0] >= 'a' && path[0] <= 'z'));
  // The letter comes back in the case it was typed: "c:\SLBBS" gives 'c', while "\SLBBS" gives 0.
  // The size is tested before the second character is read.
  return letter && path.size() >= 2 && path[1] == ':' ? path[0] : '\0';
}

// A line naming the BBS file that could not be opened and the variable to
// set, when the drive map is the likely cause: ZYLOCON_DRIVES unset, or
// mapping no drive of SLBBS. "" otherwise.
std::string DriveMapHint(const platform::Env& env, const std::string& file) {
  const platform::Environment& environment = env.environment;
  const std::string slbbs = environment.Get("SLBBS").value_or("");
  char drive = DriveOf(slbbs);
  // The drive in SLBBS comes first; the path of the unopened file counts only when SLBBS names
  // none.
  if (drive == '\0') drive = DriveOf(file);
  if (environment.Get("ZYLOCON_DRIVES") &&
      (drive == '\0' || platform::DriveMapped(environment, drive))) {
    return {};
  }
  // With no drive known, this point is reached only when ZYLOCON_DRIVES is unset, so the line asks
  // for both variables.
  if (drive == '\0') {
    return file +
           " can't be opened; set SLBBS, and ZYLOCON_DRIVES for its drive";
  }
  // Lower-case ASCII letters lie 32 above the capitals: 'c' is 99 and becomes 67, 'C', so the hint
  // reads ZYLOCON_DRIVES=C=<folder of C:>.
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
  const std::string letter(1, drive);
  return file + " can't be opened; set ZYLOCON_DRIVES=" + letter +
         "=<folder of " + letter + ":>";
}

}  // namespace

// Returns false only when not interactive; an interactive run that can't open the BBS ends here,
// which is why the screen programs ignore the result. First-run setup comes after the BBS has
// opened.
bool StartModules(platform::Env& env, Modules& modules, bool interactive) {
  // Is the BBS there?
  platform::Console& console = env.console;
  if (interactive) {
    // Keeps the background in the high four bits and sets the foreground to 4, so 0x17 becomes
    // 0x14. Both outcomes below put the normal colours back.
    console.SetAttribute(
        static_cast<std::uint8_t>((console.Attribute() & 0xF0) | 4));
  }
  // Found, then closed again at once.
  if (bbsdata::BbsConfigScope(modules.bbs).open()) {
    if (interactive) ui::RestoreNormalColours(console);
  } else {
    if (interactive) {
      console.ClearScreen();
      ui::RestoreNormalColours(console);
      console.PutLine(VersionLine());
      console.PutLine("for FidoNet sysops, FidoNet 1:2320/5");
      console.PutLine("Made for the BBS with the help of its vendor's");
      console.PutLine("programming library for its data files");
    }
    console.PutLine("could not open Searchlight files");
    console.PutLine("check to see if you have set slbbs=c:\\slbbs or");
    console.PutLine("whatever directory your Searchlight BBS is located");
    if (const std::string hint = DriveMapHint(env, modules.bbs.UnopenedFile());
        !hint.empty()) {
      console.PutLine(hint);
    }
    if (interactive) platform::EndProgram(0);
    return false;
  }
  if (interactive) RunFirstRunSetup(env, modules);
  return true;
}

bool FinishJournalBeforeScreen(platform::Env& env, Modules& modules) {
  conferences::BbsModules bbs{modules.bbs, modules.directories, modules.bases,
                              modules.recordFiles};
  // True means the screens may start. With no journal there is no pause; after a recovery that did
  // something, Enter is awaited so that its messages can be read before the menu clears them.
  switch (conferences::RecoverJournal(env, bbs, /*waitSeconds=*/-1)) {
    case conferences::Recovery::None:
      return true;
    case conferences::Recovery::Finished:
    case conferences::Recovery::TakenBack:
    case conferences::Recovery::Discarded:
      env.console.PutLine("Press Enter to continue");
      ui::WaitForEnter(env.console);
      return true;
    case conferences::Recovery::Refused:
    case conferences::Recovery::Busy:
      break;
  }
  // Refused and Busy come here: the sysop gets the same pause, but the caller must not go on, and
  // both callers end with exit code 1.
  env.console.PutLine("Press Enter to continue");
  ui::WaitForEnter(env.console);
  return false;
}

void Main(platform::Env& env, Modules& modules) {
  StartModules(env, modules, /*interactive=*/true);
  // An operation a run cut short is finished before the first screen.
  if (!FinishJournalBeforeScreen(env, modules)) platform::EndProgram(1);
  // The session holds a pointer to the modules, which therefore have to outlive the loop.
  Session session{env, {}, &modules};
  for (;;) {
    // Checked again in every round, so the state a command left behind is looked at before the
    // next menu.
    RunStartupChecks(env, modules);
    RunMainMenu(session);
    DispatchCommand(session);
  }
}

}  // namespace zylocon
