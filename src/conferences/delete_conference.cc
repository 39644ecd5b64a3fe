// Deleting a conference: the dialogue, the subboard and its files, and the
// clean-up of everything the add left in the tosser's files and the ledger.
#include "conferences/conferences.h"
#include "support/support.h"

namespace conferences {

using platform::Console;
using shell::SetColours;

bool PerformDelete(platform::Env& env, BbsModules& m, std::string_view name,
                   bool dryRun) {
  Console& console = env.console;
  if (!FilesFit(env, ChangedFiles(shell::ReadSettingsLine(env, 4),
                                  shell::ReadSettingsLine(env, 5)))) {
    m.bbs.CloseBbsConfig();
    return false;
  }
  // The directory entry says where the message base files are, and others
  // can write the BBS's files: they are erased only in the conference
  // folder the settings name.
  const std::string conferenceFolder = shell::ReadSettingsLine(env, 1);
  const bbsdata::DirectoryEntry* entry =
      m.directories.FindSubboard(name, bbsdata::MessageSubboards);
  const std::string folder = entry ? entry->path() : std::string();
  bool keptElsewhere = false;
  if (dryRun) {
    const std::string base = folder + std::string(name);
    if (!env.files.SameDirectory(folder.empty() ? "." : folder,
                                 conferenceFolder)) {
      console.PutLine("would delete subboard " + std::string(name) +
                      " and leave its files in " + folder +
                      ", outside the conference folder " + conferenceFolder);
    } else {
      console.PutLine("would delete subboard " + std::string(name) +
                      " and its files " + base + ".HDR, " + base + ".MSG, " +
                      base + ".MBR");
    }
  } else if (!m.bases.DeleteSubboard(name, true, conferenceFolder,
                                     &keptElsewhere)) {
    // The BBS kept the subboard (another node held the directory's lock for
    // longer than the retries wait): the conference stays whole, its tosser
    // lines and ledger line with it, so that a later delete can finish.
    m.bbs.CloseBbsConfig();
    console.PutLine("The BBS could not delete the subboard " +
                    std::string(name) + "; nothing was changed.");
    return false;
  } else {
    console.PutText("Subboard " + std::string(name) + " Deleted");
    console.Pause(1000);
  }
  m.bbs.CloseBbsConfig();
  RemoveExportLine(env, name, dryRun);
  RemoveImportGroup(env, name, dryRun);
  RemoveTempDirectory(env, name, dryRun);
  RemoveAreaLine(env, name, dryRun);
  // Said last, on the screen the clean-up leaves, where the sysop sees it.
  if (keptElsewhere) {
    console.PutLine("Its message base files were left in " + folder +
                    ", outside the conference folder " + conferenceFolder);
  }
  return true;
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
  if (PerformDelete(env, m, name)) console.PutLine("All Done .. ");
  console.PutLine("Press enter to continue");
  shell::WaitForEnter(console);
}

}  // namespace conferences
