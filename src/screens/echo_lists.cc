// The echo list viewer: a picker over the *.na files of the current
// directory, and a pager through the chosen list.
#include <algorithm>

#include "conferences/conferences.h"
#include "screens/screens.h"
#include "ui/ui.h"

namespace screens {

using platform::Console;
using ui::Palette;
using ui::SetColours;

namespace {
constexpr int PickerColumn = 30;
constexpr int PickerFirstRow = 8;
constexpr int PickerRows = 10;
}  // namespace

// `selection` changes only on Select, so after Cancel the caller still has what it passed in. With
// no list in the directory, Select hands back the placeholder text itself.
void PickEchoListFile(platform::Env& env, std::string& selection) {
  Console& console = env.console;
  console.ClearScreen();
  SetColours(console, Palette::Heading);
  console.MoveCursor(19, 3);
  console.PutText("Z Y L O C O N  E C H O T A G  V I E W E R");
  SetColours(console, Palette::Hint);
  console.MoveCursor(20, 5);
  console.PutText("Highlight file to view then hit enter");
  std::vector<std::string> names = env.files.FindFiles("", "*.na");
  // The placeholder keeps `count` at 1 or more, which the modulo steps and the indexing by
  // `current` below depend on.
  if (names.empty()) names.push_back("No Files Available");
  const int count = static_cast<int>(names.size());
  // More lists than the ten rows scroll through them.
  int top = 0;
  int current = 0;
  std::size_t widest = 0;
  for (const auto& name : names) widest = std::max(widest, name.size());
  auto draw = [&] {
    for (int row = 0; row < std::min(count, PickerRows); ++row) {
      const int index = top + row;
      SetColours(console, Palette::Text);
      console.MoveCursor(PickerColumn, PickerFirstRow + row);
      // Each row is wiped before its name is written, or scrolling a short name over a longer one
      // would leave the tail standing. From column 30, 50 blanks end at column 79.
      console.PutText(std::string(std::min<std::size_t>(widest, 50), ' '));
      if (index == current) SetColours(console, Palette::Bar);
      console.MoveCursor(PickerColumn, PickerFirstRow + row);
      console.PutText(names[static_cast<std::size_t>(index)]);
    }
    console.MoveCursor(PickerColumn, PickerFirstRow + current - top);
  };
  draw();
  for (;;) {
    const ui::MenuKey key = ui::ReadMenuKey(console);
    if (key == ui::MenuKey::Cancel) return;
    if (key == ui::MenuKey::Select) {
      SetColours(console, Palette::Plain);
      selection = names[static_cast<std::size_t>(current)];
      return;
    }
    // Adding `count` first keeps Up from going below zero: with 12 names, Up from 0 gives (0 + 12
    // - 1) % 12 = 11, and Down from 11 gives 0.
    current = key == ui::MenuKey::Up ? (current + count - 1) % count
                                     : (current + 1) % count;
    // The window moves just far enough to hold the bar. Wrapping from 0 to 11 makes `top` 11 - 10
    // + 1 = 2, so names 2 to 11 show; wrapping back to 0 makes it 0 again.
    if (current < top) top = current;
    if (current >= top + PickerRows) top = current - PickerRows + 1;
    draw();
  }
}

// A name that is empty or not on disk falls back to backbone.na, and without that one either the
// notice is shown instead of a list.
void ShowEchoList(platform::Env& env, const std::string& name) {
  Console& console = env.console;
  console.ClearScreen();
  std::string found;
  if (!name.empty() && env.files.Exists(name)) {
    found = name;
  } else if (env.files.Exists("backbone.na")) {
    found = "backbone.na";
  }
  if (found.empty()) {
    SetColours(console, Palette::Text);
    for (const char* line :
         {"You must have Fidonet.na or Backbone.na ",
          "in the same directory that you run this program!",
          "Fidonet.na is the old list of echo's available",
          "from the backbone , that file has since been changed",
          "to Backbone.na and this program will use either one."}) {
      console.PutLine(line);
    }
    ui::PagePrompt(console, false);
    return;
  }
  platform::TextReader file(env, found);
  SetColours(console, Palette::Bar);
  console.PutLine(" This is a list of available echo's");
  SetColours(console, Palette::Text);
  console.PutLine();
  int counter = 0;
  char answer = 0;
  do {
    ++counter;
    const std::string line = file.ReadLine();
    if (answer == 27 || answer == 'Q') {
      file.Close();
      return;
    }
    if (counter == 20) {
      answer = ui::PagePrompt(console, false);
      console.ClearScreen();
      SetColours(console, Palette::Bar);
      console.PutLine(" This is a list of Fidonet available echo's");
      SetColours(console, Palette::Text);
      console.PutLine();
      // The line just read is not printed yet and becomes the first of the new page, so the count
      // restarts at 1 and not at 0. Each full page thus holds 19 lines under its title.
      counter = 1;
    }
    SetColours(console, Palette::Text);
    console.PutLine(line);
  } while (!file.AtEnd());
  ui::WaitForEnter(console);
  file.Close();
}

}  // namespace screens
