// The conference listings: the conferences made, from SLEXPORT.BAT and the
// ledger, and every subboard of the BBS, page by page.
#include "conferences/conferences.h"
#include "screens/screens.h"
#include "settings/settings.h"
#include "tosser/tosser.h"
#include "ui/ui.h"

namespace screens {

using platform::Console;
using ui::PagePrompt;
using ui::Palette;
using ui::SetColours;

void ListConferencesMade(platform::Env& env) {
  Console& console = env.console;
  console.ClearScreen();
  const std::string batchDir = settings::EchoConfig::Read(env).lines().batchDir;
  SetColours(console, Palette::Bar);
  console.PutLine(
      " These are the Conferences listing made by      Z Y L O C O N  Ver "
      "4.1         ");
  SetColours(console, Palette::Text);
  // The export lines' names as a delete reads them, each with the tag a
  // delete of it would find; the ledger is read for every row shown. A file
  // without export lines still gives one row, with an empty name.
  std::vector<std::string> names =
      tosser::ExportBatch(
          platform::ReadTextLines(env, batchDir + "slexport.bat"))
          .Names();
  if (names.empty()) names.emplace_back();
  int counter = 0;
  for (const std::string& name : names) {
    ++counter;
    const std::string tag = conferences::LookupLedgerTag(env, name);
    console.MoveCursor(1, counter + 1);
    console.PutText("Conference name -> " + name);
    console.MoveCursor(30, counter + 1);
    console.PutLine("Echotag -> " + tag);
    if (counter == 15) {
      const char answer = PagePrompt(console, false);
      if (answer == 'Q' || answer == 27) return;
      console.ClearScreen();
      counter = 0;
    }
  }
}

void ListBbsConferences(platform::Env& env, conferences::BbsModules& modules) {
  Console& console = env.console;
  const std::string title =
      " Conferences       Description          Z Y L O C O N  Ver 4.1          "
      "      ";
  auto drawTitle = [&] {
    SetColours(console, Palette::Bar);
    console.MoveCursor(1, 1);
    console.PutLine(title);
    SetColours(console, Palette::Text);
  };
  drawTitle();
  bool quit = false;
  if (const bbsdata::BbsConfigScope open(modules.bbs); open) {
    // A directory that can't be opened lists no subboard.
    static_cast<void>(
        modules.directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
    const std::int32_t count =
        modules.directories.SubboardCount(bbsdata::MessageSubboards);
    int counter = 0;
    for (std::int32_t i = 1; i <= count; ++i) {
      const bbsdata::DirectoryEntry* entry =
          modules.directories.SubboardAt(i, bbsdata::MessageSubboards);
      const std::string name = entry ? entry->name() : std::string();
      const std::string description =
          entry ? entry->description() : std::string();
      drawTitle();
      ++counter;
      console.MoveCursor(1, counter + 2);
      console.PutText(name);
      console.MoveCursor(20, counter + 2);
      console.PutText(description);
      if (counter == 20) {
        const char answer = PagePrompt(console, true);
        if (answer == 'Q' || answer == 27) {
          quit = true;
          break;
        }
        console.ClearScreen();
        SetColours(console, Palette::Bar);
        console.PutLine(
            " Conferences       Description                                    "
            "     ");
        SetColours(console, Palette::Text);
        counter = 0;
      }
    }
  }
  if (!quit) PagePrompt(console, true);
}

}  // namespace screens
