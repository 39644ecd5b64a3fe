// The information screen and the repair run.
#include "conferences/conferences.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/processes.h"
#include "screens/screens.h"
#include "support/support.h"
#include "ui/ui.h"

namespace screens {

using ui::Palette;
using ui::SetColours;

namespace {
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}
}  // namespace

void ShowInformation(platform::Env& env) {
  platform::Console& console = env.console;
  console.ClearScreen();
  SetColours(console, Palette::Text);
  console.PutLine(
      Padded(" Thanks to the sysops who tried the early versions", 60));
  console.PutLine(
      Padded(" on their own boards and echoes, FidoNet 1:2320/5,", 60));
  console.PutLine(
      " for all the help in beta testing this program.             ");
  console.PutLine();
  console.PutLine(Padded(" ZYLOCON works on the BBS's own data files and", 59));
  console.PutLine(
      Padded(" keeps to their formats, with thanks to their makers.", 60));
  console.PutLine();
  ui::ContinueQuit(console);
}

void RunRepair(platform::Env& env) {
  platform::Console& console = env.console;
  // The utility answers to any spelling, as on DOS; two spellings, or a
  // file others could change, and none is run.
  const conferences::FoundProgram repair = conferences::FindProgram(
      env, "REPAIR.EXE", {"repair.exe"}, /*checkFile=*/false);
  if (repair.present()) {
    // The utility gets its fixed arguments and nothing else; a DOS program
    // runs through the wrapper COMSPEC names, and then that is the program
    // checked.
    const auto comspec = env.environment.Get("COMSPEC");
    const bool viaComspec = comspec && !comspec->empty();
    std::string refusal = repair.refusal;
    const std::string program =
        viaComspec ? *comspec : "./" + repair.spellings.front();
    if (refusal.empty()) refusal = env.processes.Refusal(program);
    if (!refusal.empty()) {
      console.PutLine(refusal);
      console.PutText(" Press any key to Continue ");
      console.ReadKeyCode();
      return;
    }
    if (viaComspec) {
      env.processes.Run(program, {"/C", repair.name, "*", "/F"});
    } else {
      env.processes.Run(program, {"*", "/F"});
    }
    return;
  }
  SetColours(console, Palette::Text);
  console.ClearScreen();
  const std::pair<int, const char*> lines[] = {
      {8, " You must have Searchlight's Repair.exe in "},
      {9, " the same directory that Zylocon is run. "},
      {10, " Repair.exe and Repair.doc may be obtained from"},
      {11, " Searchlight Support BBS (number from your supplier) as part"},
      {12, " Of SL45ATOB.ZIP patch file. "},
      {15, " Press any key to Continue "},
  };
  for (const auto& [row, text] : lines) {
    console.MoveCursor(15, row);
    console.PutText(text);
  }
  console.ReadKeyCode();
}

}  // namespace screens
