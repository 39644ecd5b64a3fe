// First-run setup: the question screens that create "zylocon.cfg" (and the
// tosser's files it names, when they are missing) and "pelmox.cfg".
#include "app/zylocon.h"
#include "conferences/conferences.h"
#include "netmail/netmail.h"
#include "screens/screens.h"
#include "settings/settings.h"
#include "support/support.h"
#include "ui/ui.h"

namespace zylocon {

using platform::Console;
using ui::Palette;
using ui::SetColours;

namespace {

// An input field: `width` spaces in (1,15) at (column,row), ending the
// line unless `endLine` is false, then the answer read one column to the
// right; the echo and its Enter take the cursor to the next row.
std::string Field(Console& console, int column, int row, int width,
                  bool masked = false, bool endLine = true) {
  // The bar colours make the spaces visible as a field. The width governs this painting alone;
  // ReadTextLine is not told it.
  SetColours(console, Palette::Bar);
  console.MoveCursor(column, row);
  const std::string spaces(static_cast<std::size_t>(width), ' ');
  if (endLine) {
    console.PutLine(spaces);
  } else {
    console.PutText(spaces);
  }
  // Reading starts one cell inside the bar, which leaves its first cell as a margin.
  console.MoveCursor(column + 1, row);
  std::string answer = console.ReadTextLine(masked);
  SetColours(console, Palette::Text);
  return answer;
}

// Writes the prompt lines from (1,row), each ending the line.
void Prompt(Console& console, int row,
            std::initializer_list<std::string> lines) {
  SetColours(console, Palette::Text);
  console.MoveCursor(1, row);
  for (const std::string& line : lines) console.PutLine(line);
}

// Asks at the same place until the answer is not empty.
std::string NotEmpty(Console& console, int column, int row, int width) {
  // Each round paints the field again. Only an answer of no characters at all is turned down here.
  for (;;) {
    std::string answer = Field(console, column, row, width);
    if (!answer.empty()) return answer;
  }
}

// The upper-cased answer for line `line` of "zylocon.cfg" with `prefix` in
// front, asked at the same place until it is not empty and can be stored (a
// refusal says why under it first), then as the file stores it.
std::string SettingsAnswer(Console& console, int column, int row, int width,
                           int line, std::string_view prefix = {}) {
  for (;;) {
    std::string answer = NotEmpty(console, column, row, width);
    support::UpperCase(answer);
    answer = settings::EchoSettingsValue(line, std::string(prefix) + answer);
    const std::string_view reason = settings::EchoSettingsRefusal(line, answer);
    if (reason.empty()) return answer;
    ui::RefuseAnswer(console, reason, column + 1, row);
  }
}

// Warns under the answer just taken for line `line` when it names a folder
// that is not there.
void WarnOfFolder(platform::Env& env, int line, std::string_view value) {
  const std::string warning = settings::EchoSettingsWarning(env, line, value);
  if (!warning.empty()) ui::WarnAnswer(env.console, warning);
}

void MainSettings(platform::Env& env, Modules& modules) {
  Console& console = env.console;
  const bool exists = env.files.Exists(settings::EchoSettingsFile);
  SetColours(console, Palette::Heading);
  if (!exists) screens::ShowInformation(env);
  console.ClearScreen();
  if (exists) return;
  const std::string bar8(8, '\xC4');
  console.PutLine(" \xDA" + bar8 + "---" + std::string(14, '\xC4') + "\xBF ");
  console.PutLine(" \xB3 Zylocon.cfg not found!  \xB3 ");
  console.PutLine(" \xC0" + bar8 + "---" + std::string(14, '\xC4') + "\xD9 ");
  console.PutLine();
  SetColours(console, Palette::Plain);
  console.PutLine(" Shall I create it Y/N ");
  console.MoveCursor(25, 5);
  if (!ui::AskYesNo(console)) platform::EndProgram(0);

  console.ClearScreen();
  SetColours(console, Palette::Text);
  auto upper = [](std::string text) {
    support::UpperCase(text);
    return text;
  };
  Prompt(console, 1,
         {"Enter the BBS conference files path IE: C:\\BBS\\SIGS ",
          "note no trailing backslash ->"});
  const std::string conferencePath = upper(NotEmpty(console, 32, 2, 24));
  WarnOfFolder(env, settings::ConferencePathLine, conferencePath);
  Prompt(console, 4,
         {"How shall posting be done on the conference            ",
          "'BOTH' for user choice 'ALIAS' for Alias only or   ",
          "'REAL' for real names ->"});
  const std::string postingMode =
      SettingsAnswer(console, 32, 6, 24, settings::PostingModeLine, "N_");
  Prompt(console, 8,
         {"Enter path of the \"home\" directory ZYLOCON will use to create",
          "subdirectories for temporary *.MSG files. ",
          "Example IE C:\\ECHOMAIL\\ ", "Note the trailing backslash :"});
  const std::string echoHomeDir =
      SettingsAnswer(console, 32, 11, 24, settings::EchoHomeDirLine);
  WarnOfFolder(env, settings::EchoHomeDirLine, echoHomeDir);
  Prompt(console, 13,
         {"Enter the path of the directory that hold's your slimport and   ",
          "slexport batch files IE C:\\FD\\" + std::string(35, ' '),
          "Note the trailing backslash :"});
  const std::string batchDir =
      SettingsAnswer(console, 32, 15, 24, settings::BatchDirLine);
  WarnOfFolder(env, settings::BatchDirLine, batchDir);
  if (!env.files.Exists(batchDir + "slimport.bat")) {
    CreateImportBatch(env, batchDir + "slimport.bat", echoHomeDir);
  }
  if (!env.files.Exists(batchDir + "slexport.bat")) {
    CreateExportBatch(env, batchDir + "slexport.bat");
  }
  Prompt(console, 17,
         {"Enter the path of the directory that hold's your Areas.bbs file",
          "IE C:\\ECHOMAIL\\SQUISH\\" + std::string(42, ' '),
          "Note the trailing backslash :"});
  const std::string areasDir =
      SettingsAnswer(console, 32, 19, 24, settings::AreasDirLine);
  WarnOfFolder(env, settings::AreasDirLine, areasDir);
  if (!env.files.Exists(areasDir + "areas.bbs")) {
    CreateAreasFile(env, modules, areasDir + "areas.bbs");
  }
  const std::string importCdPrefix = settings::EchoSettingsValue(
      settings::ImportCdPrefixLine,
      "CD" + (echoHomeDir.size() > 2 ? echoHomeDir.substr(2) : std::string()));
  Prompt(console, 21,
         {"Enter The complete path of your Searchlight bbs directory",
          "IE c:\\bbs note \"NO\" trailing backslash -> :"});
  const std::string bbsDir = upper(Field(console, 45, 22, 19));
  Prompt(console, 23, {"Enter Your zone number"});
  const std::string zone =
      SettingsAnswer(console, 25, 23, 7, settings::ZoneLine);
  Prompt(console, 24, {"Enter Your NET number "});
  const std::string net = SettingsAnswer(console, 25, 24, 7, settings::NetLine);
  // Ending the prompt on the bottom row scrolls it up to row 24.
  Prompt(console, 25, {"Enter Your NODE number"});
  const std::string node =
      SettingsAnswer(console, 25, 24, 7, settings::NodeLine);
  // The cursor stands at the start of row 25; the move to row 26 is
  // outside the screen and ignored, and the line scrolls the screen again.
  SetColours(console, Palette::Text);
  console.MoveCursor(1, 26);
  console.PutLine("Enter Your UPLINK'S complete number IE: 1:2320/100");
  const std::string uplink =
      SettingsAnswer(console, 53, 24, 14, settings::UplinkLine);

  conferences::InstallLock lock(env);
  lock.TakeWhenFree();
  settings::WriteEchoSettingsLines(
      env,
      {conferencePath, postingMode, echoHomeDir, batchDir, areasDir,
       importCdPrefix, std::string(settings::DefaultExportCommand), bbsDir,
       std::string(settings::DefaultImportCommand),
       std::string(settings::DefaultImportCleanup), zone, net, node, uplink});
  console.PutLine();
  console.PutLine("All done making Zylocon.CFG .....");
  console.Pause(1000);
}

void NetmailSettings(platform::Env& env) {
  Console& console = env.console;
  if (env.files.Exists(settings::NetmailSettingsFile)) return;
  console.ClearScreen();
  SetColours(console, Palette::Text);
  console.PutLine("pelmox.cfg not found - Shall I create it?");
  console.MoveCursor(43, 1);
  if (!ui::AskYesNo(console)) {
    console.PutLine("Pelmox.cfg not made");
    return;
  }
  console.ClearScreen();
  struct Question {
    int row;
    std::string prompt;
    int width;
    bool upper;
    bool masked = false;
  };
  const Question questions[] = {
      {1, "Enter Your Name  Example : Pemberlyn", 44, false},
      {3, "Enter Your Netmail directory   Example : C:\\FD\\NETMAIL", 43, true},
      {5, "Who to send the message to  : Usually AreaFix         ", 43, false},
      {7, "Enter the Password that you use on your Uplink        ", 44, false,
       true},
      {9, "Enter the Zone number of where the message goes to    ", 6, false},
      {11, "Enter the Net number of who the message goes to       ", 6, false},
      {13, "Enter the node Number of who the message goes to      ", 6, false},
      {15, "Enter Your Fidonet zone number                        ", 6, true},
      {17, "Enter your Fidonet net number" + std::string(55, ' '), 6, true},
      {19, "Enter your Fidonet Node number ", 6, true},
  };
  std::vector<std::string> answers;
  for (const Question& q : questions) {
    const int line = static_cast<int>(answers.size()) + 1;
    std::string answer;
    for (;;) {
      SetColours(console, Palette::Text);
      console.MoveCursor(1, q.row);
      if (q.row == 17) {
        console.PutText(q.prompt);  // runs over into row 18
      } else {
        console.PutLine(q.prompt);
      }
      if (q.row == 9) {
        SetColours(console, Palette::Key);
        console.PutLine(std::string(44, ' '));
      }
      answer = Field(console, 1, q.row + 1, q.width, q.masked,
                     /*endLine=*/q.row != 17);
      if (answer.empty()) continue;
      if (q.upper) support::UpperCase(answer);
      const std::string_view reason =
          netmail::NetmailSettingsRefusal(line, answer);
      if (reason.empty()) {
        // Stored as typed: the folder may be made later.
        if (const std::string said =
                netmail::NetmailSettingsWarning(env, line, answer);
            !said.empty()) {
          ui::RefuseAnswer(console, said, 2, q.row + 1);
        }
        break;
      }
      ui::RefuseAnswer(console, reason, 2, q.row + 1);
    }
    answers.push_back(answer);
  }
  SetColours(console, Palette::Text);
  console.MoveCursor(10, 22);
  console.PutLine(
      " If any information is wrong you can edit it from the main menu.");
  console.PutLine("          saving pelmox.cfg please wait         ");
  console.Pause(800);
  conferences::InstallLock lock(env);
  lock.TakeWhenFree();
  settings::WriteNetmailSettings(
      env, {answers[0], answers[1], answers[2], answers[3], answers[4],
            answers[5], answers[6], answers[7], answers[8], answers[9]});
}

}  // namespace

// The order counts: declining the main settings ends the program inside the first call, so the
// netmail questions are then never reached.
void RunFirstRunSetup(platform::Env& env, Modules& modules) {
  MainSettings(env, modules);
  NetmailSettings(env);
}

}  // namespace zylocon
