// The start-up file checks: every file ZYLOCON appends to must exist before
// the main menu is shown; the tosser's files are offered for creation with
// their first contents.
#include "app/zylocon.h"
#include "conferences/conferences.h"
#include "settings/settings.h"
#include "support/support.h"
#include "ui/ui.h"

namespace zylocon {

using ui::Palette;
using ui::SetColours;

namespace {

// The first line of AREAS.BBS stays one line whatever it is made of: a CR
// or LF in the BBS's name from CONFIG.SL2 would start lines of their own
// (an area line to another address, say). The town and name fields keep
// the control keys typed into them (never CR or LF, which end the field,
// but Ctrl-Z, which would end the file for its readers). Each control byte
// becomes a space.
std::string OneLine(std::string text) {
  support::ControlBytesAsSpaces(text);
  return text;
}

}  // namespace

// The tosser's files made at the start are made while no other run changes
// the installation.
void CreateImportBatch(platform::Env& env, std::string_view path,
                       std::string_view echoHomeDir) {
  conferences::InstallLock lock(env);
  lock.TakeWhenFree();
  platform::TextWriter file(env, path, platform::WriteMode::Replace);
  file.WriteLine(echoHomeDir.substr(0, 2));
  file.Close();
}

void CreateExportBatch(platform::Env& env, std::string_view path) {
  conferences::InstallLock lock(env);
  lock.TakeWhenFree();
  platform::TextWriter file(env, path, platform::WriteMode::Replace);
  file.Close();
}

void FetchBbsName(Modules& modules) {
  const bbsdata::BbsConfigScope bbs(modules.bbs);
  if (!bbs || !modules.bbs.OpenUserFiles()) return;
  modules.bbsName = modules.bbs.config.bbsName();
  modules.bbs.CloseUserFiles();
}

void CreateAreasFile(platform::Env& env, Modules& modules,
                     std::string_view path) {
  platform::Console& console = env.console;
  FetchBbsName(modules);
  console.ClearScreen();
  SetColours(console, Palette::Text);
  console.PutLine("Please enter your town and State");
  console.PutLine("Example -> Springfield, USA");
  std::string town;
  ui::InputField(console, town, 20);
  console.PutLine();
  console.PutLine("Please Enter your name");
  std::string name;
  ui::InputField(console, name, 20);
  // The file is written whole once its line is known, so a run stopped in
  // the middle of the questions leaves no empty AREAS.BBS behind.
  const std::string first =
      OneLine(modules.bbsName + " * " + town + " !" + name);
  conferences::InstallLock lock(env);
  lock.TakeWhenFree();
  platform::TextWriter file(env, path, platform::WriteMode::Replace);
  file.WriteLine(first);
  file.Close();
  console.ClearScreen();
  for (const std::string& line :
       {std::string("An Areas.bbs file was created"),
        std::string("and the following is the first line of it"), std::string(),
        first, std::string(),
        std::string("If anything is incorrect delete the areas.bbs"),
        std::string("file then run Zylocon again"), std::string(),
        std::string("press enter to continue")}) {
    console.PutLine(line);
  }
  ui::WaitForEnter(console);
}

void ReportMissingFile(platform::Env& env, std::string_view displayName,
                       std::string_view directory) {
  platform::Console& console = env.console;
  console.ClearScreen();
  console.PutLine("You must correct the missing file '" +
                  std::string(displayName) + "' first to run ZYLOCON");
  console.PutLine("it should be located in directory " +
                  std::string(directory));
  platform::EndProgram(0);
}

void RunStartupChecks(platform::Env& env, Modules& modules) {
  platform::Console& console = env.console;
  SetColours(console, Palette::Text);
  if (!env.files.Exists(settings::LedgerFile)) {
    conferences::InstallLock lock(env);
    lock.TakeWhenFree();
    if (!env.files.Exists(settings::LedgerFile)) settings::CreateLedger(env);
  }
  const bool haveSettings = env.files.Exists(settings::EchoSettingsFile);
  console.ClearScreen();
  if (!haveSettings) {
    const std::string bar8(8, '\xC4');
    console.PutLine(" \xDA" + bar8 + "---" + std::string(14, '\xC4') + "\xBF ");
    console.PutLine(" \xB3 Zylocon.cfg not found!  \xB3 ");
    console.PutLine(" \xC0" + bar8 + "----" + std::string(13, '\xC4') +
                    "\xD9 ");
    platform::EndProgram(0);
  }
  const settings::EchoSettingsLines settings =
      settings::EchoConfig::Read(env).lines();
  const std::string& echoHomeDir = settings.echoHomeDir;
  const std::string& batchDir = settings.batchDir;
  const std::string import = batchDir + "slimport.bat";
  if (!env.files.Exists(import)) {
    console.ClearScreen();
    console.PutLine("slimport.bat is not found in " + batchDir);
    console.PutLine("do you want me to make a new one? Y/N");
    if (!ui::AskYesNo(console)) {
      ReportMissingFile(env, "Slimport.bat", batchDir);
    }
    CreateImportBatch(env, import, echoHomeDir);
    console.PutLine("Slimport batch file created.");
    console.PutLine("press enter to continue");
    ui::WaitForEnter(console);
    console.ClearScreen();
  }
  const std::string exportFile = batchDir + "slexport.bat";
  if (!env.files.Exists(exportFile)) {
    console.PutLine();
    console.PutLine("slexport.bat is not found in " + batchDir);
    console.PutLine("do you want me to make a new one? Y/N");
    if (!ui::AskYesNo(console)) {
      ReportMissingFile(env, "Slexport.bat", batchDir);
    }
    CreateExportBatch(env, exportFile);
    console.PutLine("Slexport batch file created");
    console.PutLine("press enter to continue");
    ui::WaitForEnter(console);
    console.ClearScreen();
  }
  const std::string& areasDir = settings.areasDir;
  const std::string areas = areasDir + "areas.bbs";
  if (!env.files.Exists(areas)) {
    console.PutLine();
    console.PutLine("Areas.bbs is not found in " + areasDir);
    console.PutLine("do you want me to make a new one? Y/N");
    if (!ui::AskYesNo(console)) {
      ReportMissingFile(env, "Areas.bbs", areasDir);
    }
    CreateAreasFile(env, modules, areas);
  }
}

}  // namespace zylocon
