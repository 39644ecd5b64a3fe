// Adding a conference: the checks of its name, tag and files, and the add
// itself: the ledger line, the subboard, the tosser lines, the *.MSG
// directory and the AreaFix request, in that order.
#include <algorithm>
#include <optional>

#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "conferences/recovery.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text_file.h"
#include "settings/settings.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace conferences {

using platform::Console;

std::vector<std::string> ChangedFiles(std::string_view batchDir,
                                      std::string_view areasDir) {
  // pelmox.cfg is read too, by the request step after every change: found
  // unfit only then, it would hold the operation's journal at that step on
  // every run.
  return {std::string(settings::LedgerFile),
          std::string(batchDir) + "slexport.bat",
          std::string(areasDir) + "areas.bbs",
          std::string(batchDir) + "slimport.bat",
          std::string(settings::NetmailSettingsFile)};
}

namespace {

// Why a file that is there can't be read whole as a text file, or "" when
// it can be (or is not there at all).
std::string Unfit(platform::Env& env, const std::string& path) {
  std::int64_t length = 0;
  if (const int code = env.files.FileLength(path, length)) {
    // A link that is not the sysop's is refused by the look at its length
    // already.
    if (code == platform::IoFileNotFound || code == platform::IoPathNotFound) {
      return {};
    }
    return path + " can't be opened (error " + std::to_string(code) + ")";
  }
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

bool HomeFolderFits(platform::Env& env, std::string_view homeDir) {
  const std::string home(homeDir);
  if (!env.files.DirectoryExists(home)) {
    env.console.PutLine("The home folder " + home +
                        " does not exist; nothing was changed.");
    return false;
  }
  // A file of no name that vanishes at once tells whether a directory can
  // be made there, and leaves nothing behind.
  platform::File probe;
  if (const int code = env.files.OpenScratch(home, probe)) {
    env.console.PutLine("The home folder " + home +
                        " can't be written (error " + std::to_string(code) +
                        "); nothing was changed.");
    return false;
  }
  static_cast<void>(env.files.Close(probe));
  return true;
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
    : ledger_(LinesIfFit(env, std::string(settings::LedgerFile))),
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

bool DeletableName(std::string_view name) {
  return name.size() <= 8 && PathSafeName(name);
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

PreparedAdd PrepareAdd(const AddGiven& given) {
  PreparedAdd add;
  AddRequest& request = add.request;
  if (given.name) request.name = support::UpperCased(*given.name);
  if (given.tag) request.tag = support::UpperCased(*given.tag);
  if (given.description) {
    request.description = PreparedDescription(*given.description, given.from);
  }
  if (given.name && !ValidConferenceName(request.name)) {
    add.fault = AddFault::Name;
    add.said.assign(std::begin(ConferenceNameRule),
                    std::end(ConferenceNameRule));
  } else if (given.tag && !AcceptedEchoTag(request.tag)) {
    add.fault = AddFault::Tag;
    add.said.assign(std::begin(EchoTagRule), std::end(EchoTagRule));
  } else if (given.description && request.description.empty()) {
    // As in the dialogue, where an empty description ends the command.
    add.fault = AddFault::Description;
    add.said = {DescriptionRule};
  }
  return add;
}

bool AddFilesFit(platform::Env& env, const settings::EchoSettings& settings) {
  return FilesFit(env, ChangedFiles(settings.batchDir, settings.areasDir)) &&
         HomeFolderFits(env, settings.echoHomeDir);
}

AddResult PerformAdd(platform::Env& env, BbsModules& m,
                     const settings::EchoSettings& settings,
                     const AddRequest& request, Progress& progress,
                     int waitSeconds) {
  Console& console = env.console;
  if (!AddFilesFit(env, settings)) return AddResult::FilesUnfit;
  // One run at a time changes the installation. The lock is taken after
  // the sysop's Y, never held through the dialogue's questions, and what the
  // dialogue checked before it is checked again under it.
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) return AddResult::Busy;
  // A run cut short since this one started (another session's, say) left
  // its journal, which this add's own would replace: it is finished first.
  if (!NoJournalLeft(env, m)) return AddResult::NotCreated;
  // Found, then closed again at once.
  if (!bbsdata::BbsConfigScope(m.bbs).open()) {
    console.PutLine("An error has occured");
    console.PutLine(
        "you may not have an slbbs= statement in your autoexec.bat file");
    console.PutLine("please read the doc on this program.");
    console.PutLine(
        "To check this just type set from the dos prompt and hit enter");
    return AddResult::BbsUnreachable;
  }
  if (SubboardExists(env, m, request.name)) return AddResult::Exists;
  if (const std::string there =
          MessageBaseFileThere(env, settings.conferencePath, request.name);
      !there.empty()) {
    console.PutLine(there + " is there already; nothing was changed.");
    console.Pause(2000);
    return AddResult::Exists;
  }
  if (const std::string used =
          TagAlreadyUsed(env, settings.areasDir, request.tag);
      !used.empty()) {
    console.PutLine(used);
    console.Pause(2000);
    return AddResult::TagInUse;
  }
  const Plan plan = PlanAdd(settings, request);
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

std::string MessageBaseFileThere(platform::Env& env, std::string_view folder,
                                 std::string_view name) {
  // A file at the name of one of the new message base files, with no
  // subboard of that name (left behind, or put there by someone else):
  // the BBS would take it for the base, and a damaged one would stop every
  // later run. It is met before anything changes.
  // One read of the folder for the three: each is met as its own pattern
  // would find it, the first in order of the sorted names.
  const std::vector<std::string> there =
      env.files.FindFiles(folder, std::string(name) + ".*");
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    const std::string pattern = std::string(name) + extension;
    for (const std::string& file : there) {
      if (platform::MatchesWildcard(file, pattern)) return file;
    }
  }
  return {};
}

bool SubboardExists(platform::Env& env, BbsModules& m, std::string_view name) {
  bool exists = false;
  const bbsdata::BbsConfigScope open(m.bbs);
  if (!open) return exists;
  // A directory that can't be loaded names no subboard: none is found.
  static_cast<void>(
      m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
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
      exists = true;
    }
    m.bases.CloseMessageBase();
  }
  return exists;
}

}  // namespace conferences
