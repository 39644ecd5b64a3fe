// The consistency audit: whether the BBS's subboards, the tosser's files,
// the *.MSG directories and the ledger still agree about the conferences
// ZYLOCON made. It reads and changes nothing. Each file is read through its
// model (tosser/tosser.h), by the rules a delete goes by: a conference that
// is said to have its line or group in a file is one whose delete takes it.
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text_file.h"
#include "tosser/tosser.h"

namespace conferences {

namespace {

// The folder an area line's directory stands in, up to and with its last
// separator: C:\OLD\ for C:\OLD\GENERAL.
std::string FolderOf(std::string_view line) {
  const std::string_view directory = tosser::AreasFile::FieldsOf(line).directory;
  const std::size_t separator = directory.find_last_of("\\/");
  return std::string(separator == std::string_view::npos
                         ? std::string_view()
                         : directory.substr(0, separator + 1));
}

// Whether two folders are one as DOS spells them: in any case, \ and /
// alike.
bool SameFolder(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) {
      if (c == '/') return '\\';
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A tree of subboards deeper than twice a balanced one of as many (one
// grown from names in sorted order) costs every look-up of the BBS and
// every add a walk down it.
void FindDeepTree(BbsModules& m,
                  const std::function<void(const std::string&, std::string)>&
                      find) {
  bbsdata::RecordFile& file =
      m.directories.DirectoryFile(bbsdata::MessageSubboards);
  if (!file.isOpen) return;
  const bbsdata::TreeShape shape = bbsdata::RecordTree(m.records, file).Shape();
  const std::int32_t balanced = bbsdata::BalancedDepth(shape.nodes);
  if (shape.depth <= 2 * balanced) return;
  find("", "SUBBOARD.SL2's tree is " + std::to_string(shape.depth) +
               " deep, a balanced one " + std::to_string(balanced) +
               "; run zylocon balance");
}

}  // namespace

int Audit(platform::Env& env, BbsModules& m, int requestDays) {
  std::map<std::string, std::vector<std::string>> findings;
  auto find = [&](const std::string& name, std::string text) {
    findings[name].push_back(std::move(text));
  };
  const settings::EchoSettingsLines settings =
      settings::EchoConfig::Read(env).lines();
  const std::string& echoHomeDir = settings.echoHomeDir;
  const std::string& batchDir = settings.batchDir;
  const std::string& areasDir = settings.areasDir;
  const std::string& importCdPrefix = settings.importCdPrefix;

  // The ledger: each listed name with the tag its delete would find.
  std::map<std::string, std::string> ledger;
  std::map<std::string, std::string> tagOwner;
  for (const tosser::LedgerEntry& e :
       tosser::TagLedger(platform::ReadTextLines(env, settings::LedgerFile))
           .Entries()) {
    if (ledger.count(e.name)) find(e.name, "listed more than once in tags.dat");
    if (auto it = tagOwner.find(e.tag);
        it != tagOwner.end() && it->second != e.name) {
      find(e.name, "tag " + e.tag + " is also the tag of " + it->second);
    }
    ledger[e.name] = e.tag;
    tagOwner.emplace(e.tag, e.name);
  }

  // SLEXPORT.BAT: the names its delete would take a line for, and the
  // names of the export lines ("SLMAIL EXPORT NAME -N -G...").
  std::set<std::string> exportTaken;
  std::set<std::string> exported;
  for (const std::string& line :
       platform::ReadTextLines(env, batchDir + "slexport.bat")) {
    std::string name = tosser::ExportBatch::NameOf(line);
    if (tosser::ExportBatch::IsExportLine(line)) exported.insert(name);
    exportTaken.insert(std::move(name));
  }

  // SLIMPORT.BAT: the groups its delete would take, each a CD line with
  // the conference's import and clean-up lines after it, wherever they
  // stand after the first line.
  std::set<std::string> imported;
  const tosser::ImportBatch imports(
      platform::ReadTextLines(env, batchDir + "slimport.bat"),
      {importCdPrefix, settings.importCommand, settings.importCleanup});
  for (const tosser::ImportBatch::Group& group : imports.Groups()) {
    if (group.lines.size() != 3) {
      const std::size_t count = group.lines.size();
      find(group.name, "its group in SLIMPORT.BAT has " +
                           std::to_string(count) +
                           (count == 1 ? " line" : " lines") + ", not 3");
    }
    imported.insert(group.name);
  }

  // AREAS.BBS: "ECHOHOME\NAME TAG UPLINK" after the first line.
  const tosser::AreasFile areasFile(
      platform::ReadTextLines(env, areasDir + "areas.bbs"));
  std::map<std::string, std::string> areas;
  for (const tosser::AreasFile::Entry& e : areasFile.Entries(echoHomeDir)) {
    areas[e.name] = e.tag;
  }
  // A delete finds a conference of the ledger by its tag, wherever the
  // home folder was when the line was written: the lines whose echo tag is
  // a conference's are put before its delete's rule, which has the last
  // word, so that the audit costs one pass however many conferences there
  // are.
  std::map<std::string, std::vector<std::size_t>> linesOfTag;
  for (std::size_t i = 1; i < areasFile.lines().size(); ++i) {
    linesOfTag[tosser::AreasFile::EchoTagOf(areasFile.lines()[i])].push_back(i);
  }
  // The last line of each conference's that its delete takes.
  auto areaLineOf = [&](const std::string& name,
                        const std::string& tag) -> const std::string* {
    const auto candidates = linesOfTag.find(tag);
    if (candidates == linesOfTag.end()) return nullptr;
    const std::unique_ptr<tosser::Remover> remover =
        tosser::AreasFile::RemoverOf(echoHomeDir, name, tag);
    static_cast<void>(remover->Takes(areasFile.lines().front()));
    const std::string* last = nullptr;
    for (const std::size_t i : candidates->second) {
      if (remover->Takes(areasFile.lines()[i])) last = &areasFile.lines()[i];
    }
    return last;
  };

  // The BBS.
  std::map<std::string, std::string> subboards;  // name -> path
  if (const bbsdata::BbsConfigScope open(m.bbs); open) {
    // A directory that can't be opened holds no subboard: each conference
    // of the ledger is then found missing from the BBS. An index found out
    // of date is rebuilt in memory only: the audit writes nothing, and an
    // index that does not list the tree is a finding of its own.
    const bool loaded = m.directories.LoadSubboardDirectory(
        bbsdata::MessageSubboards, /*writeIndex=*/false);
    // The records in blocks: the audit costs little more on ten thousand
    // subboards than on four.
    m.directories.ForEachSubboard(
        bbsdata::MessageSubboards,
        [&](const bbsdata::DirectoryEntry& e) {
          subboards.insert_or_assign(e.name(), e.path());
        },
        // Only the ledger's conferences are read and looked up.
        [&](std::string_view name) {
          return ledger.count(std::string(name)) != 0;
        });
    if (loaded && !m.directories.IndexCurrent(bbsdata::MessageSubboards)) {
      find("", "SUBBOARD.SQX does not match the subboards of SUBBOARD.SL2");
    }
    FindDeepTree(m, find);
    // A name index found stale (after a run that was cut short, say) is
    // rebuilt in memory behind a "Please wait" that ends no line; every finding
    // must stand on a line of its own for the scripts that read them.
    if (env.console.screen().column() != 1) env.console.PutLine();
  } else {
    find("", "the BBS could not be opened");
  }

  for (const auto& [name, tag] : ledger) {
    if (auto it = subboards.find(name); it == subboards.end()) {
      find(name, "no subboard in the BBS");
    } else {
      for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
        if (!env.files.Exists(it->second + name + ext)) {
          find(name,
               "message base file " + it->second + name + ext + " is missing");
        }
      }
    }
    if (!exportTaken.count(name)) find(name, "no line in SLEXPORT.BAT");
    if (!imported.count(name)) find(name, "no group in SLIMPORT.BAT");
    if (const std::string* line = areaLineOf(name, tag)) {
      // The lines an add wrote name the home folder of its day; when line 3
      // has changed since, the delete still finds them, but not their
      // directory.
      if (const std::string folder = FolderOf(*line);
          !SameFolder(folder, echoHomeDir)) {
        find(name, "its lines name " + folder + "..., not the home folder " +
                       echoHomeDir);
      }
    } else if (auto it = areas.find(name);
               it != areas.end() && it->second != tag) {
      find(name, "AREAS.BBS has the tag " + it->second + ", tags.dat " + tag);
    } else {
      find(name, "no line in AREAS.BBS");
    }
    if (!env.files.DirectoryExists(echoHomeDir + name)) {
      find(name, "no directory " + echoHomeDir + name);
    }
  }
  for (const std::string& name : exported) {
    if (!ledger.count(name)) find(name, "in SLEXPORT.BAT but not in tags.dat");
  }
  for (const std::string& name : imported) {
    if (!ledger.count(name)) find(name, "in SLIMPORT.BAT but not in tags.dat");
  }
  for (const auto& [name, tag] : areas) {
    if (!ledger.count(name)) find(name, "in AREAS.BBS but not in tags.dat");
  }

  // The AreaFix requests: each overdue one, and a conference whose last
  // request the robot refused.
  RequestFindings(env, ledger, requestDays, find);

  int count = 0;
  for (const auto& [name, list] : findings) {
    for (const std::string& text : list) {
      env.console.PutLine((name.empty() ? std::string("*") : name) + ": " +
                          text);
      ++count;
    }
  }
  return count;
}

}  // namespace conferences
