// Adding a conference: the three-box dialogue, the summary, and on Yes the
// ledger line, the subboard, the tosser lines, the *.MSG directory and the
// AreaFix request, in that order.
#include <algorithm>
#include <optional>

#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace conferences {

using platform::Console;
using shell::SetColours;

namespace {

// One of the dialogue's 46-character boxes, each line ending the line.
void DrawBox(Console& console, std::string_view first,
             std::string_view second) {
  const std::string bar(44, '\xC4');
  console.PutLine("\xDA" + bar + "\xBF");
  console.PutLine("\xB3" + std::string(first) + "\xB3");
  console.PutLine("\xB3" + std::string(second) + "\xB3");
  console.PutLine("\xC0" + bar + "\xD9");
}

// The input field of a box: `width` spaces in (1,15) at (35,row), the
// answer read from (36,row).
std::string AskInBox(Console& console, int row, int width, int maximum) {
  console.PutLine();
  console.PutLine("<Enter> to return to main menu ->");
  SetColours(console, 1, 15);
  console.MoveCursor(35, row);
  console.PutText(std::string(static_cast<std::size_t>(width), ' '));
  console.MoveCursor(36, row);
  std::string answer;
  shell::InputField(console, answer, maximum);
  SetColours(console, 0, 7);
  return answer;
}

void PutYellow(Console& console, std::string_view text) {
  SetColours(console, 0, 14);
  console.PutText(text);
  SetColours(console, 0, 3);
}

}  // namespace

std::vector<std::string> ChangedFiles(std::string_view batchDir,
                                      std::string_view areasDir) {
  return {std::string(shell::LedgerFile),
          std::string(batchDir) + "slexport.bat",
          std::string(areasDir) + "areas.bbs",
          std::string(batchDir) + "slimport.bat"};
}

namespace {

// Why a file that is there can't be read whole as a text file, or "" when
// it can be (or is not there at all).
std::string Unfit(platform::Env& env, const std::string& path) {
  std::int64_t length = 0;
  if (env.files.FileLength(path, length) != platform::IoOk) return {};
  platform::File file;
  if (!env.files.Exists(path)) return path + " is not a file";
  if (length > platform::MaxTextFileBytes) {
    return path + " is larger than " +
           std::to_string(platform::MaxTextFileBytes >> 20) + " MiB";
  }
  if (const int code =
          env.files.Open(path, platform::OpenMode::Read, file,
                         platform::Access::Everyone, platform::Links::Follow)) {
    // A link that is not the sysop's, or a file this user may not read.
    return path + " can't be opened (error " + std::to_string(code) + ")";
  }
  // Opened only to see that it can be: its close can lose nothing.
  static_cast<void>(env.files.Close(file));
  return {};
}

}  // namespace

bool FilesFit(platform::Env& env, const std::vector<std::string>& paths) {
  bool fit = true;
  for (const std::string& path : paths) {
    if (const std::string why = Unfit(env, path); !why.empty()) {
      env.console.PutLine(why + "; nothing was changed.");
      fit = false;
    }
  }
  return fit;
}

namespace {

// A file that can't be read whole is left to the add's own check of its
// files, which says why and changes nothing.
std::vector<std::string> LinesIfFit(platform::Env& env,
                                    const std::string& path) {
  return Unfit(env, path).empty() && env.files.Exists(path)
             ? platform::ReadTextLines(env, path)
             : std::vector<std::string>();
}

}  // namespace

TagOwners::TagOwners(platform::Env& env, std::string_view areasDir)
    : ledger_(LinesIfFit(env, std::string(shell::LedgerFile))),
      areas_(LinesIfFit(env, std::string(areasDir) + "areas.bbs")) {}

std::optional<std::string> TagOwners::Of(std::string_view tag) const {
  if (std::optional<std::string> owner = ledger_.OwnerOf(tag)) return owner;
  return areas_.OwnerOf(tag);
}

std::string TagOwners::Used(std::string_view tag) const {
  const std::optional<std::string> owner = Of(tag);
  return owner ? std::string(tag) + " is already the tag of " + *owner
               : std::string();
}

std::optional<std::string> TagOwner(platform::Env& env,
                                    std::string_view areasDir,
                                    std::string_view tag) {
  return TagOwners(env, areasDir).Of(tag);
}

std::string TagAlreadyUsed(platform::Env& env, std::string_view areasDir,
                           std::string_view tag) {
  return TagOwners(env, areasDir).Used(tag);
}

bool PathSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 32 || b == 127) return false;
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

namespace {
// Printable ASCII only: a byte above 7Fh is a letter of code page 437 to
// the BBS and the tosser but no character at all in a host file name, and
// upper-casing (a to z only) leaves it as typed.
bool PrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 32 && b < 127;
  });
}
}  // namespace

bool ValidConferenceName(std::string_view name) {
  if (!PathSafeName(name) || !PrintableAscii(name) || name.size() > 8) {
    return false;
  }
  // Beyond what DOS refuses in a file name: % would be taken for a variable
  // in the batch files, and SLMAIL would read a leading - as one of its
  // switches.
  if (name.find_first_of("+,;=[]%") != std::string_view::npos) return false;
  if (name.front() == '-') return false;
  // Eight-three: one dot at most, with one to three characters after it and
  // at least one before it.
  const std::size_t dot = name.find('.');
  const std::string_view stem = name.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    if (stem.empty() || extension.empty() || extension.size() > 3 ||
        extension.find('.') != std::string_view::npos) {
      return false;
    }
  }
  // DOS takes these for its devices whatever the extension: C:\ECHOMAIL\NUL
  // is no directory, and NUL.HDR no message base.
  static constexpr std::string_view Devices[] = {
      "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3",
      "COM4", "COM5", "COM6", "COM7", "COM8",   "COM9", "LPT1", "LPT2",
      "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8", "LPT9"};
  return std::find(std::begin(Devices), std::end(Devices),
                   support::UpperCased(stem)) == std::end(Devices);
}

bool ValidEchoTag(std::string_view tag) {
  if (tag.empty()) return false;
  // AreaFix reads a request line that starts with - as a drop, with + as a
  // connect and with % as one of its commands; the add's request is the tag
  // itself.
  if (tag.front() == '-' || tag.front() == '+' || tag.front() == '%') {
    return false;
  }
  return PrintableAscii(tag);
}

bool AcceptedEchoTag(std::string_view tag) {
  return tag.size() <= 40 && ValidEchoTag(tag);
}

AddResult PerformAdd(platform::Env& env, BbsModules& m,
                     const shell::EchoSettings& settings,
                     const AddRequest& request, int waitSeconds) {
  Console& console = env.console;
  if (!FilesFit(env, ChangedFiles(settings.batchDir, settings.areasDir))) {
    return AddResult::FilesUnfit;
  }
  // One run at a time changes the installation. The lock is taken after
  // the sysop's Y, never held through the dialogue's questions, and what the
  // dialogue checked before it is checked again under it.
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) return AddResult::Busy;
  // A run cut short since this one started (another session's, say) left
  // its journal, which this add's own would replace: it is finished first.
  if (!NoJournalLeft(env, m)) return AddResult::NotCreated;
  if (!m.bbs.LoadBbsConfig()) {
    console.PutLine("An error has occured");
    console.PutLine(
        "you may not have an slbbs= statement in your autoexec.bat file");
    console.PutLine("please read the doc on this program.");
    console.PutLine(
        "To check this just type set from the dos prompt and hit enter");
    return AddResult::BbsUnreachable;
  }
  m.bbs.CloseBbsConfig();
  if (SubboardExists(env, m, request.name) == "QUIT") return AddResult::Exists;
  if (const std::string used =
          TagAlreadyUsed(env, settings.areasDir, request.tag);
      !used.empty()) {
    console.PutLine(used);
    console.Pause(2000);
    return AddResult::TagInUse;
  }
  const Plan plan = PlanAdd(settings, request);
  ScreenProgress progress(env);
  switch (Executor(env, m, plan, progress).Run()) {
    case RunResult::Done:
      return AddResult::Done;
    case RunResult::BbsUnreachable:
      return AddResult::BbsUnreachable;
    case RunResult::NotDone:
    case RunResult::Stuck:
      break;
  }
  return AddResult::NotCreated;
}

void DescribeAdd(platform::Env& env, BbsModules& m,
                 const shell::EchoSettings& settings,
                 const AddRequest& request) {
  PrintPlan(env, m, PlanAdd(settings, request));
}

std::string SubboardExists(platform::Env& env, BbsModules& m,
                           std::string_view name) {
  std::string flag = " ";
  if (!m.bbs.LoadBbsConfig()) return flag;
  m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards);
  // Only the subboards the index names so, in any case, are looked at: the
  // test costs the same on a BBS of four subboards and of ten thousand.
  for (const std::int32_t i :
       m.directories.PositionsNamedNoCase(name, bbsdata::MessageSubboards)) {
    const bbsdata::DirectoryEntry* entry =
        m.directories.SubboardAt(i, bbsdata::MessageSubboards);
    if (entry == nullptr) continue;
    const std::string entryName = entry->name();
    // A subboard made by hand in another case counts too: its message base
    // files are the new name's to DOS and to the host's case-blind look-up
    // alike, and the BBS would make no subboard beside it.
    if (m.bases.OpenMessageBase(entryName) &&
        platform::SameNameNoCase(entryName, name)) {
      env.console.PutLine(entryName + " already Exists cannot create");
      env.console.Pause(2000);
      flag = "QUIT";
    }
    m.bases.CloseMessageBase();
  }
  m.bbs.CloseBbsConfig();
  return flag;
}

void AddConference(platform::Env& env, BbsModules& m) {
  Console& console = env.console;
  console.ClearScreen();
  const shell::EchoSettings settings = shell::LoadEchoSettings(env);
  const std::string exportPath = settings.batchDir + "slexport.bat";
  for (;;) {
    // The name.
    SetColours(console, 0, 3);
    console.ClearScreen();
    SetColours(console, 1, 15);
    DrawBox(console, " Enter the name of the Conference to make   ",
            "  it can only be up to 8 letters long       ");
    SetColours(console, 0, 3);
    std::string name = AskInBox(console, 6, 11, 8);
    support::UpperCase(name);
    if (name.empty()) return;
    if (!ValidConferenceName(name)) {
      console.PutLine();
      for (std::string_view line : ConferenceNameRule) console.PutLine(line);
      console.Pause(2000);
      continue;
    }
    console.PutLine();
    console.PutLine("Standby Checking to see if " + name + " exists");
    console.Pause(1000);
    if (SubboardExists(env, m, name) == "QUIT") continue;

    // The description.
    SetColours(console, 4, 15);
    console.MoveCursor(1, 8);
    DrawBox(console, " Enter the discription of the Conference    ",
            " This has to be 40 characters or less       ");
    SetColours(console, 0, 3);
    std::string description = AskInBox(console, 13, 44, 40);
    if (description.empty()) return;
    console.PutLine();
    console.PutLine("Standby entering discription " + description);
    console.Pause(500);
    if (description[0] >= 'a' && description[0] <= 'z') description[0] -= 32;

    // The export batch file must be there to take the conference's line.
    if (!env.files.Exists(exportPath)) {
      platform::RunTimeIoError(env, platform::IoFileNotFound, exportPath);
    }

    // The echo tag.
    std::string tag;
    for (;;) {
      SetColours(console, 5, 15);
      console.MoveCursor(1, 15);
      DrawBox(console, " Enter the Echo-Tag you will use to recieve ",
              " echomail associated with the Conference    ");
      SetColours(console, 0, 3);
      tag = AskInBox(console, 20, 44, 40);
      support::UpperCase(tag);
      if (tag.empty()) break;
      std::vector<std::string> said;
      if (!ValidEchoTag(tag)) {
        said.assign(std::begin(EchoTagRule), std::end(EchoTagRule));
      } else if (std::string used = TagAlreadyUsed(env, settings.areasDir, tag);
                 !used.empty()) {
        // Another conference's or area's already: a delete of either would
        // take both area lines and ask AreaFix to drop the echo both need.
        said.push_back(std::move(used));
      } else {
        break;
      }
      console.MoveCursor(1, 22);
      SetColours(console, 0, 3);
      for (const std::string& line : said) console.PutLine(line);
      console.Pause(2000);
      console.MoveCursor(1, 22);
      for (const std::string& line : said) {
        console.PutLine(std::string(line.size(), ' '));
      }
    }
    if (tag.empty()) return;

    // The summary.
    SetColours(console, 0, 3);
    console.ClearScreen();
    console.ClearScreen();
    SetColours(console, 0, 4);
    console.PutText("A D D  C O N F E R E N C E   CTL BREAK TO END");
    SetColours(console, 0, 0);
    SetColours(console, 0, 3);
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
    if (!FindPelmox(env).name.empty()) {
      console.PutLine("An areafix message will be made requesting Echotag");
      PutYellow(console, tag);
      console.PutLine(" to be turned on by your uplink.");
      answerRow = 10;
    }
    console.PutLine();
    console.PutLine("Is all the information correct? Y/N ");
    std::string answer;
    do {
      SetColours(console, 1, 15);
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
    switch (PerformAdd(env, m, settings, {name, description, tag})) {
      case AddResult::BbsUnreachable:
        platform::EndProgram(0);
      case AddResult::NotCreated:
      case AddResult::FilesUnfit:
      case AddResult::Exists:
      case AddResult::TagInUse:
      case AddResult::Busy:
      case AddResult::Done:
        break;
    }
    console.PutLine("Press Enter to continue");
    shell::WaitForEnter(console);
    return;
  }
}

}  // namespace conferences
