// Fuzzes the tosser-file cleanup of a delete on fuzzed file contents:
// SLEXPORT.BAT, SLIMPORT.BAT, the ledger and AREAS.BBS, each from its own
// part of the input, cleaned of one conference whose name the input also
// chooses. Each file must afterwards hold only lines it held before (the
// import batch's trimmed), so a cleanup never makes up a line.
//
// The files' models are fuzzed on the same lines: a removal taken again
// takes nothing more, every conference a file names for the audit and the
// listing is one whose delete takes its line or group, what an add
// appends is held by the file and taken out by the delete of its name, and
// a tag the add finds in no file is the new conference's alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/dos_reports.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "fuzz_dir.h"
#include "platform/scripted_env.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace {

const char* const Names[] = {"GENERAL", "NET", "FIDONET", "A",       "general",
                             "SYSOP",   "",    " ",       "GEN ERAL"};
const char* const Tags[] = {"FIDO.GENERAL", "*", "BBS", "1:2320/100", "NET"};

// The settings' values the fuzzed zylocon.cfg holds.
constexpr std::string_view EchoHomeDir = "C:\\ECHOMAIL\\";
constexpr std::string_view CdPrefix = "CD \\ECHO\\";
const std::string ImportCommand = "IF EXIST 1.MSG SLMAIL IMPORT";
const std::string ImportCleanup = "IF EXIST 1.MSG DEL *.MSG";

// Enough of each file's names to check, however many it holds.
constexpr std::size_t Checked = 16;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// Whether a name is one an add could write: the delete's rules then find
// its lines again.
bool Plain(std::string_view name) {
  return !name.empty() && name.find_first_of(" \\") == std::string_view::npos;
}

void CheckExport(const std::vector<std::string>& lines, std::string_view name) {
  using tosser::ExportBatch;
  const ExportBatch batch(lines);
  const tosser::Removal once = batch.Remove(name);
  const tosser::Removal twice = ExportBatch(once.kept).Remove(name);
  Check(!twice.found() && twice.kept == once.kept);
  for (std::size_t i = 0; i < lines.size() && i < Checked; ++i) {
    Check(ExportBatch::Takes(lines[i], ExportBatch::NameOf(lines[i])));
  }
  const std::vector<std::string> names = batch.Names();
  for (std::size_t i = 0; i < names.size() && i < Checked; ++i) {
    Check(batch.Remove(names[i]).found());
  }
  if (!Plain(name)) return;
  std::vector<std::string> added = lines;
  added.push_back(ExportBatch::Line(name, "SLMAIL EXPORT", EchoHomeDir));
  const ExportBatch grown(added);
  Check(grown.Holds(added.back()));
  Check(!ExportBatch(grown.Remove(name).kept).Holds(added.back()));
}

void CheckImport(const std::vector<std::string>& lines, std::string_view name) {
  using tosser::ImportBatch;
  const tosser::ImportRule rule = {std::string(CdPrefix), ImportCommand,
                                   ImportCleanup};
  const ImportBatch batch(lines, rule);
  const tosser::Removal once = batch.Remove(name);
  const tosser::Removal twice = ImportBatch(once.kept, rule).Remove(name);
  Check(!twice.found() && twice.kept == once.kept);
  const std::vector<ImportBatch::Group> groups = batch.Groups();
  for (std::size_t i = 0; i < groups.size() && i < Checked; ++i) {
    Check(!groups[i].lines.empty() && groups[i].lines.size() <= 3 &&
          batch.IsCdLine(lines[groups[i].lines[0]]));
    if (groups[i].name.empty()) continue;
    Check(batch.Remove(groups[i].name).removed.size() >=
          groups[i].lines.size());
  }
  if (!Plain(name)) return;
  const std::vector<std::string> group = ImportBatch::Lines(
      name, CdPrefix, ImportCommand, "C:\\SLBBS\\", ImportCleanup);
  std::vector<std::string> added = lines;
  added.insert(added.end(), group.begin(), group.end());
  const ImportBatch grown(added, rule);
  Check(grown.Holds(group));
  const tosser::Removal removal = grown.Remove(name);
  Check(removal.removed.size() >= group.size() &&
        !ImportBatch(removal.kept, rule).Holds(group));
}

void CheckAreas(const std::vector<std::string>& lines, std::string_view name,
                std::string_view tag) {
  using tosser::AreasFile;
  const AreasFile areas(lines);
  for (std::optional<std::string_view> ledgerTag :
       {std::optional<std::string_view>(), std::optional(tag)}) {
    const tosser::Removal once = areas.Remove(EchoHomeDir, name, ledgerTag);
    const tosser::Removal twice =
        AreasFile(once.kept).Remove(EchoHomeDir, name, ledgerTag);
    Check(!twice.found() && twice.kept == once.kept);
  }
  const std::vector<AreasFile::Entry> entries = areas.Entries(EchoHomeDir);
  for (std::size_t i = 0; i < entries.size() && i < Checked; ++i) {
    const AreasFile::Entry& e = entries[i];
    Check(areas.Remove(EchoHomeDir, e.name, e.tag).found());
    Check(areas.Remove(EchoHomeDir, e.name, std::nullopt).found());
  }
  if (!Plain(name) || lines.empty()) return;
  std::vector<std::string> added = lines;
  added.push_back(AreasFile::Line(name, tag, EchoHomeDir, "1:2320/100"));
  const AreasFile grown(added);
  Check(grown.Holds(added.back()));
  for (std::optional<std::string_view> ledgerTag :
       {std::optional<std::string_view>(), std::optional(tag)}) {
    const tosser::Removal removal = grown.Remove(EchoHomeDir, name, ledgerTag);
    Check(removal.tag == tag && !AreasFile(removal.kept).Holds(added.back()));
  }
  // The tosser's flags before the same line: found, and taken whole.
  std::vector<std::string> flagged = lines;
  flagged.push_back("-$ -0 " + added.back());
  const AreasFile withFlags(flagged);
  for (std::optional<std::string_view> ledgerTag :
       {std::optional<std::string_view>(), std::optional(tag)}) {
    const tosser::Removal removal =
        withFlags.Remove(EchoHomeDir, name, ledgerTag);
    Check(removal.found() && removal.removed.back() == flagged.back() &&
          removal.tag == tag);
  }
  // A tag that no area holds yet, as an add asks, is the new line's alone:
  // the delete by it takes that line only.
  if (!areas.OwnerOf(tag)) {
    Check(grown.Remove(EchoHomeDir, name, tag).removed.size() == 1);
  }
}

void CheckLedger(const std::vector<std::string>& lines, std::string_view name,
                 std::string_view tag) {
  using tosser::TagLedger;
  const TagLedger ledger(lines);
  const TagLedger::Match match = ledger.Find(name);
  const tosser::Removal once = ledger.Remove(name);
  Check(once.found() == match.found && once.tag == match.tag);
  if (match.found) {
    const tosser::Removal twice = TagLedger(once.kept).RemoveLine(match.line);
    Check(!twice.found() && twice.kept == once.kept);
  }
  const std::vector<tosser::LedgerEntry> entries = ledger.Entries();
  for (std::size_t i = 0; i < entries.size() && i < Checked; ++i) {
    const TagLedger::Match found = ledger.Find(entries[i].name);
    Check(found.found && found.tag == entries[i].tag);
  }
  if (!Plain(name)) return;
  std::vector<std::string> added = lines;
  added.push_back(TagLedger::Line(name, tag));
  const TagLedger grown(added);
  const TagLedger::Match appended = grown.Find(name);
  Check(grown.Holds(added.back()) && appended.line == added.back() &&
        appended.tag == tag);
  Check(grown.TakeBack(added.back()) == lines);
  // A tag that no conference has yet, as an add asks, stays the new one's:
  // no other name's delete would take its area line.
  if (!ledger.OwnerOf(tag)) {
    const std::vector<tosser::LedgerEntry> now = grown.Entries();
    for (std::size_t i = 0; i < now.size() && i < Checked; ++i) {
      Check(now[i].name == name || !platform::SameNameNoCase(now[i].tag, tag));
    }
  }
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a file as the text reader takes them: ended by CR LF, CR
// or LF, nothing after an end-of-file mark.
std::set<std::string> LinesOf(const std::string& bytes, bool trim) {
  std::set<std::string> lines;
  std::string line;
  auto add = [&] {
    if (trim) {
      const std::size_t first = line.find_first_not_of(' ');
      line = first == std::string::npos
                 ? std::string()
                 : line.substr(first, line.find_last_not_of(' ') - first + 1);
    }
    lines.insert(line);
    line.clear();
  };
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
    if (bytes[i] == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      add();
    } else if (bytes[i] == '\n') {
      add();
    } else {
      line.push_back(bytes[i]);
    }
  }
  add();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 1 << 16) return 0;
  FuzzedDataProvider input(data, size);
  const std::string& dir = FuzzDirectory();
  std::filesystem::remove_all(dir + "/t");
  std::filesystem::create_directories(dir + "/t");
  const std::string root = dir + "/t/";
  Put(root + "zylocon.cfg",
      "C:\\SLBBS\\MSGS\\\r\nN_BOTH\r\nC:\\ECHOMAIL\\\r\n\r\n\r\nCD \\ECHO\\\r\n"
      "SLMAIL EXPORT\r\nC:\\SLBBS\\\r\nIF EXIST 1.MSG SLMAIL IMPORT\r\n"
      "IF EXIST 1.MSG DEL *.MSG\r\n1\r\n2320\r\n5\r\n1:2320/100\r\n");
  const std::string name =
      Names[input.ConsumeIntegralInRange<std::size_t>(0, std::size(Names) - 1)];
  const char* const files[] = {"slexport.bat", "slimport.bat", "tags.dat",
                               "areas.bbs"};
  std::string before[4];
  for (int i = 0; i < 4; ++i) {
    before[i] = input.ConsumeRandomLengthString(16384);
    Put(root + files[i], before[i]);
  }
  const std::string tag =
      Tags[input.ConsumeIntegralInRange<std::size_t>(0, std::size(Tags) - 1)];
  platform::ScriptedEnv scripted(root, zylocon::TheDosReports());
  platform::Env& env = scripted.env();
  try {
    // The models see the lines the cleanup reads.
    CheckExport(platform::ReadTextLines(env, files[0]), name);
    CheckImport(platform::ReadTextLines(env, files[1]), name);
    CheckLedger(platform::ReadTextLines(env, files[2]), name, tag);
    CheckAreas(platform::ReadTextLines(env, files[3]), name, tag);
    conferences::LookupLedgerTag(env, name);
    conferences::RemoveConferenceLines(env, name);
  } catch (const platform::ProgramExit& end) {
    // A line too long for its buffer or a file that can't be read ends
    // with the run-time error report.
    if (end.code < 1 || end.code > 162) __builtin_trap();
    return 0;
  } catch (const platform::IoFailure& failure) {
    // A line too long for its buffer or a file that can't be read ends
    // with the run-time error report.
    if (zylocon::TheDosReports().ExitCode(failure) < 1 ||
        zylocon::TheDosReports().ExitCode(failure) > 162)
      __builtin_trap();
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    const bool trim = i == 1;
    const std::set<std::string> old = LinesOf(before[i], trim);
    for (const std::string& line : LinesOf(Get(root + files[i]), trim)) {
      if (!line.empty() && old.count(line) == 0) __builtin_trap();
    }
  }
  return 0;
}
