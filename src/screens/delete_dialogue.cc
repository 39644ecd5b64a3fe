// The delete dialogue: the conference asked for (or the list of those
// made shown), the question Y/N, and on Yes the delete itself.
#include "conferences/conferences.h"
#include "screens/progress_lines.h"
#include "screens/screens.h"
#include "support/support.h"
#include "ui/ui.h"

namespace screens {

using platform::Console;
using ui::Palette;
using ui::SetColours;

void DeleteConference(platform::Env& env, conferences::BbsModules& modules) {
  Console& console = env.console;
  SetColours(console, Palette::Text);
  console.ClearScreen();
  SetColours(console, Palette::Bar);
  console.MoveCursor(1, 1);
  console.PutText(
      "                        Delete a Conference Function                   "
      "        ");
  SetColours(console, Palette::Text);
  bbsdata::BbsConfigScope open(modules.bbs);
  if (!open) {
    // No name has been asked for; nothing may be deleted.
    console.MoveCursor(1, 3);
    console.PutLine("An error has occured");
    console.PutLine(
        "you may not have an slbbs= statement in your autoexec.bat file");
    console.PutLine("Nothing was deleted. Press Enter to continue");
    ui::WaitForEnter(console);
    return;
  }
  // A directory that can't be opened lists no subboard and finds none, so
  // nothing can be deleted.
  static_cast<void>(
      modules.directories.LoadSubboardDirectory(bbsdata::MessageSubboards));

  std::string name;
  for (;;) {
    console.MoveCursor(1, 17);
    console.PutText(" Enter Conference name or ? to see the list ");
    console.MoveCursor(1, 18);
    console.PutText(" Enter to abort");
    SetColours(console, Palette::Bar);
    console.MoveCursor(47, 17);
    console.PutText(std::string(10, ' '));
    console.MoveCursor(48, 17);
    ui::InputField(console, name, 8);
    SetColours(console, Palette::Text);
    if (name != "?") break;
    ListConferencesMade(env);
  }
  std::string answer;
  if (!name.empty()) {
    console.MoveCursor(1, 18);
    console.PutText("Are you sure you want to delete this Conference  Y/N");
    SetColours(console, Palette::Bar);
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
    SetColours(console, Palette::Text);
  }
  support::UpperCase(name);
  support::TrimSpaces(name);
  // A name that could leave its directory is no conference's, whatever the
  // BBS's directory holds: its message base files would be erased elsewhere.
  const bbsdata::DirectoryEntry* entry =
      !conferences::DeletableName(name)
          ? nullptr
          : modules.directories.FindSubboard(name, bbsdata::MessageSubboards);
  if (entry == nullptr || entry->name() != name) {
    if (!name.empty() && answer != "N") {
      console.MoveCursor(1, 19);
      console.PutText("Invalid subboard. could not delete.");
    } else {
      SetColours(console, Palette::Bar);
      console.MoveCursor(48, 17);
      console.PutText("Aborted ");
    }
    console.Pause(500);
    return;
  }
  console.MoveCursor(1, 19);
  // Closed before the delete waits for the installation lock.
  open.End();
  screens::ScreenProgress progress(env);
  if (conferences::PerformDelete(env, modules, name, progress) ==
      conferences::DeleteResult::Done) {
    console.PutLine("All Done .. ");
  }
  console.PutLine("Press enter to continue");
  ui::WaitForEnter(console);
}

}  // namespace screens
