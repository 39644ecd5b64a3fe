// Tag bookkeeping and the tosser-file cleanup: the ledger look-up, and the
// removal of a conference's lines from SLEXPORT.BAT, SLIMPORT.BAT, the
// ledger and AREAS.BBS, each file rewritten through its temporary file.
// Lines are read whole: a line that stays is written back as it was,
// however long (the area line of a hub lists many links).
#include "conferences/conferences.h"
#include "support/support.h"

namespace conferences {

using platform::TextWriter;
using platform::WriteMode;
using support::TrimSpaces;
using support::UpperCased;

namespace {

constexpr std::size_t ExportCommandWidth = 14;

// Writes the lines that stay back over the file, through a temporary file
// and a rename; empty lines are dropped, and trimmed first when `trim`.
void Rewrite(platform::Env& env, std::string_view path,
             const std::vector<std::string>& lines, bool trim = false) {
  TextWriter file(env, path, WriteMode::Replace);
  for (const std::string& line : lines) {
    const std::string_view text = trim ? support::TrimmedSpaces(line) : line;
    if (!text.empty()) file.WriteLine(text);
  }
  file.Close();
}

// In a dry run: the lines that would go.
void Report(platform::Env& env, std::string_view path,
            const std::vector<std::string>& removed) {
  for (const std::string& line : removed) {
    env.console.PutLine("would remove from " + std::string(path) + ": " + line);
  }
}

// The tag in a ledger line: what follows its first space, trimmed.
std::string TagOf(const std::string& line) {
  std::string rest = line.substr(1);
  const std::size_t space = rest.find(' ');
  rest = space == std::string::npos ? std::string() : rest.substr(space + 1);
  TrimSpaces(rest);
  return rest;
}

// Whether the pattern (space, word, space) stands in the line with a space
// put in front of it.
bool LedgerLineMatches(std::string_view line, std::string_view pattern) {
  return line.starts_with(pattern.substr(1)) ||
         line.find(pattern) != std::string_view::npos;
}

}  // namespace

std::string LookupLedgerTag(platform::Env& env, std::string_view name) {
  const std::string pattern = " " + std::string(name) + " ";
  std::string result = "NO TAG FOUND";
  for (const std::string& line :
       platform::ReadTextLines(env, shell::LedgerFile)) {
    if (LedgerLineMatches(line, pattern)) result = TagOf(line);
  }
  return result;
}

void RemoveExportLine(platform::Env& env, std::string_view conference,
                      bool dryRun) {
  const std::string batchDir = shell::ReadSettingsLine(env, 4);
  std::string name = UpperCased(conference);
  TrimSpaces(name);
  const std::string path = batchDir + "slexport.bat";
  std::vector<std::string> kept;
  std::vector<std::string> removed;
  for (std::string& line : platform::ReadTextLines(env, path)) {
    const std::string_view rest =
        line.size() > ExportCommandWidth
            ? std::string_view(line).substr(ExportCommandWidth)
            : std::string_view();
    const std::string_view word =
        support::TrimmedSpaces(rest.substr(0, name.size() + 1));
    if (word == name && rest.find(name) != std::string_view::npos) {
      if (!dryRun) {
        env.console.PutLine("Removing " + name + " from the rest of the files");
      }
      removed.push_back(std::move(line));
      continue;
    }
    kept.push_back(std::move(line));
  }
  if (dryRun) {
    Report(env, path, removed);
  } else {
    Rewrite(env, path, kept);
  }
}

void RemoveImportGroup(platform::Env& env, std::string_view conference,
                       bool dryRun) {
  const std::string batchDir = shell::ReadSettingsLine(env, 4);
  const std::string name = UpperCased(conference);
  const std::string path = batchDir + "slimport.bat";
  const std::vector<std::string> lines = platform::ReadTextLines(env, path);
  std::vector<std::string> kept;
  kept.push_back(lines[0]);
  // A group goes when its first line changes into the conference's own
  // directory: the name is what follows the line's last backslash, so that
  // deleting NET leaves the group of FIDONET alone.
  auto groupOf = [&](std::string_view first) {
    const std::string_view trimmed = support::TrimmedSpaces(first);
    const std::size_t slash = trimmed.find_last_of('\\');
    const std::string_view last =
        slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // The name then also stands in the line followed by a space, as the
    // line test asks.
    return !name.empty() && last == name;
  };
  std::vector<std::string> removed;
  for (std::size_t i = 1; i < lines.size(); i += 3) {
    if (groupOf(lines[i])) {
      for (std::size_t j = i; j < i + 3 && j < lines.size(); ++j) {
        removed.push_back(lines[j]);
      }
      continue;
    }
    kept.push_back(lines[i]);
    for (std::size_t j = i + 1; j < i + 3 && j < lines.size(); ++j) {
      kept.push_back(lines[j]);
    }
  }
  if (dryRun) {
    Report(env, path, removed);
  } else {
    Rewrite(env, path, kept, /*trim=*/true);
  }
}

bool RemoveLedgerEntry(platform::Env& env, std::string_view pattern,
                       std::string& tag, bool dryRun) {
  platform::Console& console = env.console;
  if (!dryRun) console.ClearScreen();
  const std::vector<std::string> lines =
      platform::ReadTextLines(env, shell::LedgerFile);
  bool found = false;
  std::string remembered;
  for (const std::string& line : lines) {
    if (LedgerLineMatches(line, pattern)) {
      found = true;
      remembered = line;
      tag = TagOf(line);
    }
  }
  if (found) {
    std::vector<std::string> kept;
    std::vector<std::string> removed;
    for (const std::string& line : lines) {
      (line != remembered ? kept : removed).push_back(line);
    }
    if (dryRun) {
      Report(env, shell::LedgerFile, removed);
    } else {
      Rewrite(env, shell::LedgerFile, kept);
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
  return found;
}

void RemoveAreaLine(platform::Env& env, std::string_view conference,
                    bool dryRun) {
  const std::string echoHomeDir = shell::ReadSettingsLine(env, 3);
  const std::string areasDir = shell::ReadSettingsLine(env, 5);
  const std::string name = UpperCased(conference);
  const std::string path = areasDir + "areas.bbs";
  // AREAS.BBS is read before the ledger is touched, so a missing one stops
  // the deletion with the ledger as it was.
  const std::vector<std::string> lines = platform::ReadTextLines(env, path);
  std::string tag;
  const bool inLedger = RemoveLedgerEntry(env, " " + name + " ", tag, dryRun);
  // The line that goes is the conference's own area line. The first line
  // names the BBS and is never an area line. With the ledger's tag, the tag
  // must be the line's second field: anywhere else (a word of the first
  // line, an address in another area's node list) it would take another
  // line with it, a tag such as * or BBS the BBS's name line. Without a
  // ledger line the name alone would find other lines in which it stands
  // as a word, so then the line is the one whose first field is the
  // conference's message directory.
  const std::string ownDirectory = echoHomeDir + name;
  auto matches = [&](const std::string& line) {
    const std::size_t space = line.find(' ');
    if (!inLedger) return line.substr(0, space) == ownDirectory;
    if (space == std::string::npos || tag.empty()) return false;
    const std::size_t end = line.find(' ', space + 1);
    return end != std::string::npos &&
           line.compare(space + 1, end - space - 1, tag) == 0;
  };
  std::vector<std::string> kept;
  std::string dropped;
  bool any = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i > 0 && matches(line)) {
      dropped = line;
      any = true;
    } else {
      kept.push_back(line);
    }
  }
  if (dryRun) {
    Report(
        env, path,
        any ? std::vector<std::string>{dropped} : std::vector<std::string>{});
  } else {
    Rewrite(env, path, kept);
  }
  if (!any) return;
  std::string echo = dropped;
  const std::size_t first = echo.find(' ');
  echo = first == std::string::npos ? std::string() : echo.substr(first + 1);
  const std::size_t next = echo.find(' ');
  if (next != std::string::npos) echo.erase(next);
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
