// Deleting a conference: the dialogue, the subboard and its files, and the
// clean-up of everything the add left in the tosser's files and the ledger.
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "support/support.h"

namespace conferences {

using platform::Console;
using shell::SetColours;

DeleteResult PerformDelete(platform::Env& env, BbsModules& m,
                           std::string_view conference, bool dryRun,
                           int waitSeconds, bool withSubboard) {
  const std::string name(conference);
  const DeleteSettings settings = DeleteSettings::Read(env);
  if (!FilesFit(env, ChangedFiles(settings.batchDir, settings.areasDir))) {
    m.bbs.CloseBbsConfig();
    return DeleteResult::NotDone;
  }
  if (dryRun) {
    PrintPlan(env, m, PlanDelete(env, settings, name, withSubboard));
    m.bbs.CloseBbsConfig();
    return DeleteResult::Done;
  }
  m.bbs.CloseBbsConfig();
  // One run at a time changes the installation, and what the dialogue
  // found before the lock is found again under it.
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) return DeleteResult::Busy;
  // A journal another run left since this one started is finished first:
  // this delete's own would replace it.
  if (!NoJournalLeft(env, m)) return DeleteResult::NotDone;
  if (withSubboard) {
    if (!m.bbs.LoadBbsConfig()) {
      env.console.PutLine("The BBS could not delete the subboard " + name +
                          "; nothing was changed.");
      return DeleteResult::NotDone;
    }
    m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards);
    const bbsdata::DirectoryEntry* entry =
        m.directories.FindSubboard(name, bbsdata::MessageSubboards);
    m.bbs.CloseBbsConfig();
    if (entry == nullptr || entry->name() != name) {
      env.console.PutLine("Invalid subboard. could not delete.");
      return DeleteResult::NotDone;
    }
  }
  const Plan plan = PlanDelete(env, settings, name, withSubboard);
  ScreenProgress progress(env);
  if (Executor(env, m, plan, progress).Run() != RunResult::Done) {
    return DeleteResult::NotDone;
  }
  // Said last, on the screen the clean-up leaves, where the sysop sees it.
  if (!progress.closing().empty()) env.console.PutLine(progress.closing());
  return DeleteResult::Done;
}

void DeleteConference(platform::Env& env, BbsModules& m) {
  Console& console = env.console;
  SetColours(console, 0, 3);
  console.ClearScreen();
  SetColours(console, 1, 15);
  console.MoveCursor(1, 1);
  console.PutText(
      "                        Delete a Conference Function                   "
      "        ");
  SetColours(console, 0, 3);
  if (!m.bbs.LoadBbsConfig()) {
    // No name has been asked for; nothing may be deleted.
    console.MoveCursor(1, 3);
    console.PutLine("An error has occured");
    console.PutLine(
        "you may not have an slbbs= statement in your autoexec.bat file");
    console.PutLine("Nothing was deleted. Press Enter to continue");
    shell::WaitForEnter(console);
    return;
  }
  m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards);

  std::string name;
  for (;;) {
    console.MoveCursor(1, 17);
    console.PutText(" Enter Conference name or ? to see the list ");
    console.MoveCursor(1, 18);
    console.PutText(" Enter to abort");
    SetColours(console, 1, 15);
    console.MoveCursor(47, 17);
    console.PutText(std::string(10, ' '));
    console.MoveCursor(48, 17);
    shell::InputField(console, name, 8);
    SetColours(console, 0, 3);
    if (name != "?") break;
    ListConferencesMade(env);
  }
  std::string answer;
  if (!name.empty()) {
    console.MoveCursor(1, 18);
    console.PutText("Are you sure you want to delete this Conference  Y/N");
    SetColours(console, 1, 15);
    console.MoveCursor(55, 18);
    console.PutText("   ");
    do {
      console.MoveCursor(56, 18);
      answer = std::string(1, static_cast<char>(console.ReadKeyCode()));
      support::UpperCase(answer);
    } while (answer != "Y" && answer != "N");
    console.MoveCursor(56, 18);
    console.PutText(answer);
    if (answer == "N") name.clear();
    SetColours(console, 0, 3);
  }
  support::UpperCase(name);
  support::TrimSpaces(name);
  // A name that could leave its directory is no conference's, whatever the
  // BBS's directory holds: its message base files would be erased elsewhere.
  const bbsdata::DirectoryEntry* entry =
      !PathSafeName(name)
          ? nullptr
          : m.directories.FindSubboard(name, bbsdata::MessageSubboards);
  if (entry == nullptr || entry->name() != name) {
    if (!name.empty() && answer != "N") {
      console.MoveCursor(1, 19);
      console.PutText("Invalid subboard. could not delete.");
    } else {
      SetColours(console, 1, 15);
      console.MoveCursor(48, 17);
      console.PutText("Aborted ");
    }
    console.Pause(500);
    m.bbs.CloseBbsConfig();
    return;
  }
  console.MoveCursor(1, 19);
  if (PerformDelete(env, m, name) == DeleteResult::Done) {
    console.PutLine("All Done .. ");
  }
  console.PutLine("Press enter to continue");
  shell::WaitForEnter(console);
}

}  // namespace conferences
