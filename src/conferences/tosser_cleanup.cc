// Tag bookkeeping and the tosser-file cleanup: the ledger look-up, and the
// removal of a conference's lines from SLEXPORT.BAT, SLIMPORT.BAT, the
// ledger and AREAS.BBS, each file rewritten through its temporary file.
// Which lines go is each file's model's to say (tosser/tosser.h); here are
// the settings, the screen and the files. Lines are read whole: a line that
// stays is written back as it was, however long (the area line of a hub
// lists many links).
#include <optional>

#include "conferences/conferences.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace conferences {

using platform::TextWriter;
using platform::WriteMode;
using support::TrimSpaces;
using support::UpperCased;

namespace {

// Writes the lines that stay back over the file, through a temporary file
// and a rename. The models hand them over as the rewrite writes them.
void Rewrite(platform::Env& env, std::string_view path,
             const std::vector<std::string>& lines) {
  TextWriter file(env, path, WriteMode::Replace);
  for (const std::string& line : lines) file.WriteLine(line);
  file.Close();
}

// In a dry run: the lines that would go.
void Report(platform::Env& env, std::string_view path,
            const std::vector<std::string>& removed) {
  for (const std::string& line : removed) {
    env.console.PutLine("would remove from " + std::string(path) + ": " + line);
  }
}

// The name in a pattern of space, name, space.
std::string_view NameInPattern(std::string_view pattern) {
  if (pattern.starts_with(' ')) pattern.remove_prefix(1);
  if (pattern.ends_with(' ')) pattern.remove_suffix(1);
  return pattern;
}

}  // namespace

std::string LookupLedgerTag(platform::Env& env, std::string_view name) {
  const tosser::TagLedger ledger(
      platform::ReadTextLines(env, shell::LedgerFile));
  const tosser::TagLedger::Match match = ledger.Find(name);
  return match.found ? match.tag : "NO TAG FOUND";
}

void RemoveExportLine(platform::Env& env, std::string_view conference,
                      bool dryRun) {
  const std::string batchDir = shell::ReadSettingsLine(env, 4);
  std::string name = UpperCased(conference);
  TrimSpaces(name);
  const std::string path = batchDir + "slexport.bat";
  const tosser::Removal removal =
      tosser::ExportBatch(platform::ReadTextLines(env, path)).Remove(name);
  if (dryRun) {
    Report(env, path, removal.removed);
    return;
  }
  for (std::size_t i = 0; i < removal.removed.size(); ++i) {
    env.console.PutLine("Removing " + name + " from the rest of the files");
  }
  Rewrite(env, path, removal.kept);
}

void RemoveImportGroup(platform::Env& env, std::string_view conference,
                       bool dryRun) {
  const std::string batchDir = shell::ReadSettingsLine(env, 4);
  const std::string name = UpperCased(conference);
  const std::string path = batchDir + "slimport.bat";
  const tosser::Removal removal =
      tosser::ImportBatch(platform::ReadTextLines(env, path)).Remove(name);
  if (dryRun) {
    Report(env, path, removal.removed);
  } else {
    Rewrite(env, path, removal.kept);
  }
}

bool RemoveLedgerEntry(platform::Env& env, std::string_view pattern,
                       std::string& tag, bool dryRun) {
  platform::Console& console = env.console;
  if (!dryRun) console.ClearScreen();
  const tosser::Removal removal =
      tosser::TagLedger(platform::ReadTextLines(env, shell::LedgerFile))
          .Remove(NameInPattern(pattern));
  if (removal.found()) {
    tag = removal.tag;
    if (dryRun) {
      Report(env, shell::LedgerFile, removal.removed);
    } else {
      Rewrite(env, shell::LedgerFile, removal.kept);
    }
  } else if (dryRun) {
    console.PutLine("no line of tags.dat names" + std::string(pattern));
  } else {
    shell::SetColours(console, 0, 3);
    console.PutLine(" Areatag " + std::string(pattern) + " not found!");
    console.PutLine(" I am sorry you will have to manually remove the");
    console.PutLine(" associated tag.");
    console.Pause(1000);
  }
  return removal.found();
}

void RemoveAreaLine(platform::Env& env, std::string_view conference,
                    bool dryRun) {
  const std::string echoHomeDir = shell::ReadSettingsLine(env, 3);
  const std::string areasDir = shell::ReadSettingsLine(env, 5);
  const std::string name = UpperCased(conference);
  const std::string path = areasDir + "areas.bbs";
  // AREAS.BBS is read before the ledger is touched, so a missing one stops
  // the deletion with the ledger as it was.
  const tosser::AreasFile areas(platform::ReadTextLines(env, path));
  std::string tag;
  const bool inLedger = RemoveLedgerEntry(env, " " + name + " ", tag, dryRun);
  const tosser::Removal removal = areas.Remove(
      echoHomeDir, name,
      inLedger ? std::optional<std::string_view>(tag) : std::nullopt);
  if (dryRun) {
    // The line whose echo AreaFix would be asked to disconnect.
    Report(env, path,
           removal.found() ? std::vector<std::string>{removal.removed.back()}
                           : std::vector<std::string>{});
  } else {
    Rewrite(env, path, removal.kept);
  }
  const std::string& echo = removal.tag;
  if (echo.empty()) return;
  const FoundProgram pelmox = FindPelmox(env);
  if (!pelmox.name.empty() && dryRun) {
    env.console.PutLine("would send AreaFix the request -" + echo);
    return;
  }
  if (pelmox.name.empty()) {
    // Missing, nothing is said; there but not to be run, one line says why.
    if (!pelmox.refusal.empty()) env.console.PutLine(pelmox.refusal);
    return;
  }
  RunPelmox(env, "-" + echo);
  env.console.Pause(1000);
}

void RemoveTempDirectory(platform::Env& env, std::string_view conference,
                         bool dryRun) {
  const std::string echoHomeDir = shell::ReadSettingsLine(env, 3);
  platform::Console& console = env.console;
  if (!dryRun) {
    console.PutLine();
    console.PutLine("***** Note you may see \"file not found\" ****");
    console.Pause(1000);
  }
  const std::string name = UpperCased(conference);
  // The directory is emptied and removed with calls on that one directory
  // only; an empty or odd name could point elsewhere and removes nothing.
  if (!PathSafeName(name) || echoHomeDir.empty()) return;
  const std::string directory = echoHomeDir + name;
  if (!env.files.DirectoryExists(directory)) {
    console.PutLine("File not found");
    return;
  }
  if (dryRun) {
    const std::string prefix = directory + "\\";
    for (const std::string& file : env.files.FindFiles(directory, "*")) {
      console.PutLine("would remove file " + prefix + file);
    }
    console.PutLine("would remove directory " + directory);
    return;
  }
  // Emptied and removed through the opened directory itself: a link in its
  // place, or among its files, goes without what it points to.
  if (env.files.RemoveWorkDirectory(directory) != platform::IoOk) {
    console.PutLine("Could not remove directory " + directory);
  }
}

}  // namespace conferences
