// The add dialogue: the three boxes of name, description and echo tag, the
// summary, and on Yes the add itself.
#include <string>
#include <string_view>

#include "conferences/conferences.h"
#include "screens/progress_lines.h"
#include "screens/screens.h"
#include "settings/settings.h"
#include "support/support.h"
#include "ui/ui.h"

namespace screens {

using platform::Console;
using ui::Palette;
using ui::SetColours;

namespace {

// One of the dialogue's 46-character boxes, each line ending the line.
void DrawBox(Console& console, std::string_view first,
             std::string_view second) {
  // The two texts are neither padded nor cut, so each has to be exactly 44 characters long, as
  // wide as the bar. A shorter or longer one puts the right border out of line with the corners.
  const std::string bar(44, '\xC4');
  console.PutLine("\xDA" + bar + "\xBF");
  console.PutLine("\xB3" + std::string(first) + "\xB3");
  console.PutLine("\xB3" + std::string(second) + "\xB3");
  console.PutLine("\xC0" + bar + "\xD9");
}

// The input field of a box: `width` spaces in (1,15) at (35,row), the
// answer read from (36,row).
std::string AskInBox(Console& console, int row, int width, int maximum) {
  // Expects the cursor on the line just below a box. The blank line and the prompt then put the
  // prompt five rows below the box's top, and `row` has to be that row: a box drawn from row 8
  // ends in row 11, row 12 stays blank and the field is in row 13. The prompt is 33 characters
  // long, which leaves column 34 free before the field.
  console.PutLine();
  console.PutLine("<Enter> to return to main menu ->");
  SetColours(console, Palette::Bar);
  console.MoveCursor(35, row);
  console.PutText(std::string(static_cast<std::size_t>(width), ' '));
  console.MoveCursor(36, row);
  std::string answer;
  ui::InputField(console, answer, maximum);
  SetColours(console, Palette::Plain);
  return answer;
}

// Leaves the colour at Text whatever it was before, so it fits only within text written in that
// colour.
void PutYellow(Console& console, std::string_view text) {
  SetColours(console, Palette::Echoed);
  console.PutText(text);
  SetColours(console, Palette::Text);
}

}  // namespace

// Each pass of the outer loop is one whole dialogue, and a `continue` in it starts again at the
// name with nothing kept. An empty answer in a box returns to the menu, and PerformAdd is reached
// only after a Y.
DialogueEnd AddConference(platform::Env& env,
                          conferences::BbsModules& modules) {
  Console& console = env.console;
  console.ClearScreen();
  const settings::EchoSettings settings = settings::LoadEchoSettings(env);
  // The two parts are joined as they are, so batchDir has to bring its own trailing separator.
  const std::string exportPath = settings.batchDir + "slexport.bat";
  for (;;) {
    // The name.
    SetColours(console, Palette::Text);
    // A restart can come from the summary or from a half-filled screen. The name box is drawn
    // without a cursor move, so it relies on this to start in row 1, which puts its prompt in row
    // 6.
    console.ClearScreen();
    SetColours(console, Palette::Bar);
    DrawBox(console, " Enter the name of the Conference to make   ",
            "  it can only be up to 8 letters long       ");
    SetColours(console, Palette::Text);
    const std::string typedName = AskInBox(console, 6, 11, 8);
    if (typedName.empty()) return DialogueEnd::Menu;
    // Only the name is known yet, so only a fault of the name is looked at below.
    const conferences::PreparedAdd named =
        conferences::PrepareAdd({.name = typedName});
    // From here on the prepared name is used, not the typed one. The reference stays good for the
    // rest of this pass, as `named` lives that long.
    const std::string& name = named.request.name;
    if (named.fault == conferences::AddFault::Name) {
      console.PutLine();
      for (std::string_view line : named.said) console.PutLine(line);
      console.Pause(2000);
      continue;
    }
    console.PutLine();
    console.PutLine("Standby Checking to see if " + name + " exists");
    console.Pause(1000);
    if (conferences::SubboardExists(env, modules, name)) continue;

    // The description.
    SetColours(console, Palette::DescriptionBox);
    console.MoveCursor(1, 8);
    DrawBox(console, " Enter the discription of the Conference    ",
            " This has to be 40 characters or less       ");
    SetColours(console, Palette::Text);
    const std::string typedDescription = AskInBox(console, 13, 44, 40);
    if (typedDescription.empty()) return DialogueEnd::Menu;
    console.PutLine();
    console.PutLine("Standby entering discription " + typedDescription);
    console.Pause(500);
    const std::string description =
        conferences::PrepareAdd(
            {.name = name,
             .description = typedDescription,
             .from = conferences::DescriptionFrom::Dialogue})
            .request.description;

    // The export batch file must be there to take the conference's line.
    if (!env.files.Exists(exportPath)) {
      platform::RunTimeIoError(env, platform::IoFileNotFound, exportPath);
    }

    // The echo tag.
    std::string tag;
    // A refused tag is asked for again by itself; the name and description stay. The loop ends
    // with a usable tag or with an empty one, which the test after it turns into a return to the
    // menu.
    for (;;) {
      SetColours(console, Palette::TagBox);
      console.MoveCursor(1, 15);
      DrawBox(console, " Enter the Echo-Tag you will use to recieve ",
              " echomail associated with the Conference    ");
      SetColours(console, Palette::Text);
      const std::string typedTag = AskInBox(console, 20, 44, 40);
      const conferences::PreparedAdd tagged = conferences::PrepareAdd(
          {.name = name,
           .tag = typedTag,
           .description = description,
           .from = conferences::DescriptionFrom::Dialogue});
      tag = tagged.request.tag;
      if (tag.empty()) break;
      // Copies, so that the lines from either check are shown and later blanked by the same code.
      std::vector<std::string> said;
      if (tagged.fault == conferences::AddFault::Tag) {
        said.assign(tagged.said.begin(), tagged.said.end());
      } else if (std::string used =
                     conferences::TagAlreadyUsed(env, settings.areasDir, tag);
                 !used.empty()) {
        // Another conference's or area's already: a delete of either would
        // take both area lines and ask AreaFix to drop the echo both need.
        said.push_back(std::move(used));
      } else {
        break;
      }
      console.MoveCursor(1, 22);
      SetColours(console, Palette::Text);
      for (const std::string& line : said) console.PutLine(line);
      console.Pause(2000);
      // Overwrites each message with as many spaces instead of clearing the screen, so the boxes
      // already answered stay visible.
      console.MoveCursor(1, 22);
      for (const std::string& line : said) {
        console.PutLine(std::string(line.size(), ' '));
      }
    }
    if (tag.empty()) return DialogueEnd::Menu;

    // The summary.
    SetColours(console, Palette::Text);
    console.ClearScreen();
    console.ClearScreen();
    SetColours(console, Palette::Heading);
    console.PutText("A D D  C O N F E R E N C E   CTL BREAK TO END");
    SetColours(console, Palette::Hidden);
    SetColours(console, Palette::Text);
    console.PutLine();
    console.PutLine();
    console.PutText("A Conference named \" ");
    PutYellow(console, name);
    console.PutLine(" \" will be made.");
    console.PutText("The echo tag \" ");
    PutYellow(console, tag);
    console.PutLine(" \" will be added to the areas.bbs!");
    console.PutLine(
        "Also your slimport and slexport batch files will be edited.");
    console.PutText("I will also make a directory called \" ");
    PutYellow(console, name);
    console.PutText(" \" off \" ");
    PutYellow(console, settings.echoHomeDir);
    console.PutLine(" \"");
    // A PELMOX that is there but would be refused counts as none: the
    // summary promises no request that would not be sent.
    int answerRow = 8;
    // The answer's row has to follow the number of lines printed. Without the request the question
    // falls in row 8; the two lines added here move it to row 10.
    if (!conferences::FindPelmox(env).name.empty()) {
      console.PutLine("An areafix message will be made requesting Echotag");
      PutYellow(console, tag);
      console.PutLine(" to be turned on by your uplink.");
      answerRow = 10;
    }
    console.PutLine();
    console.PutLine("Is all the information correct? Y/N ");
    std::string answer;
    // Any key but Y or N, in either case, blanks the field and reads again. The question takes 36
    // columns, so the field covers columns 38 to 40 with the answer in the middle.
    do {
      SetColours(console, Palette::Bar);
      console.MoveCursor(38, answerRow);
      console.PutLine("   ");
      console.MoveCursor(39, answerRow);
      answer = std::string(1, static_cast<char>(console.ReadKeyCode()));
      support::UpperCase(answer);
    } while (answer != "Y" && answer != "N");
    console.MoveCursor(39, answerRow);
    console.PutLine(answer);
    console.Pause(500);
    if (answer == "N") continue;

    // Yes: the changes, in their fixed order.
    console.PutLine();
    screens::ScreenProgress progress(env);
    // Only an unreachable BBS ends the program, and at once. Every other result, failures
    // included, waits for Enter and goes back to the menu.
    switch (conferences::PerformAdd(env, modules, settings,
                                    {name, description, tag}, progress)) {
      case conferences::AddResult::BbsUnreachable:
        return DialogueEnd::EndOfProgram;
      case conferences::AddResult::NotCreated:
      case conferences::AddResult::FilesUnfit:
      case conferences::AddResult::Exists:
      case conferences::AddResult::TagInUse:
      case conferences::AddResult::Busy:
      case conferences::AddResult::Done:
        break;
    }
    console.PutLine("Press Enter to continue");
    ui::WaitForEnter(console);
    return DialogueEnd::Menu;
  }
}

}  // namespace screens
