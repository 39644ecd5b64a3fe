// The consistency audit: whether the BBS's subboards, the tosser's files,
// the *.MSG directories and the ledger still agree about the conferences
// ZYLOCON made. It reads and changes nothing.
#include <map>
#include <set>

#include "conferences/conferences.h"
#include "support/support.h"

namespace conferences {

namespace {

std::string LastComponent(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

}  // namespace

int Audit(platform::Env& env, BbsModules& m) {
  std::map<std::string, std::vector<std::string>> findings;
  auto find = [&](const std::string& name, std::string text) {
    findings[name].push_back(std::move(text));
  };
  const std::string echoHomeDir = shell::ReadSettingsLine(env, 3);
  const std::string batchDir = shell::ReadSettingsLine(env, 4);
  const std::string areasDir = shell::ReadSettingsLine(env, 5);
  const std::string importCdPrefix = shell::ReadSettingsLine(env, 6);

  // The ledger.
  std::map<std::string, std::string> ledger;
  std::map<std::string, std::string> tagOwner;
  for (const shell::LedgerEntry& e : shell::ReadLedger(env)) {
    if (e.name.empty()) continue;
    if (ledger.count(e.name)) find(e.name, "listed more than once in tags.dat");
    if (auto it = tagOwner.find(e.tag);
        it != tagOwner.end() && it->second != e.name) {
      find(e.name, "tag " + e.tag + " is also the tag of " + it->second);
    }
    ledger[e.name] = e.tag;
    tagOwner.emplace(e.tag, e.name);
  }

  // SLEXPORT.BAT: "SLMAIL EXPORT NAME -N -G...".
  std::set<std::string> exported;
  for (const std::string& line :
       platform::ReadTextLines(env, batchDir + "slexport.bat")) {
    if (line.size() <= 14 || line.compare(0, 14, "SLMAIL EXPORT ") != 0)
      continue;
    exported.insert(line.substr(14, line.find(' ', 14) - 14));
  }

  // SLIMPORT.BAT: groups of three lines, each opened by the change into
  // the conference's directory.
  std::set<std::string> imported;
  const std::vector<std::string> imports =
      platform::ReadTextLines(env, batchDir + "slimport.bat");
  for (std::size_t i = 1; i < imports.size(); ++i) {
    std::string first = imports[i];
    support::TrimSpaces(first);
    if (importCdPrefix.empty() || first.rfind(importCdPrefix, 0) != 0) continue;
    const std::string name = LastComponent(first);
    std::size_t length = 1;
    while (i + length < imports.size() &&
           imports[i + length].rfind(importCdPrefix, 0) != 0) {
      ++length;
    }
    if (length != 3) {
      find(name, "its group in SLIMPORT.BAT has " + std::to_string(length) +
                     " lines, not 3");
    }
    imported.insert(name);
  }

  // AREAS.BBS: "ECHOHOME\NAME TAG UPLINK".
  std::map<std::string, std::string> areas;
  for (const std::string& line :
       platform::ReadTextLines(env, areasDir + "areas.bbs")) {
    const std::size_t space = line.find(' ');
    const std::string first = line.substr(0, space);
    if (echoHomeDir.empty() || first.rfind(echoHomeDir, 0) != 0 ||
        first.size() == echoHomeDir.size()) {
      continue;
    }
    std::string tag = space == std::string::npos ? "" : line.substr(space + 1);
    tag = tag.substr(0, tag.find(' '));
    areas[first.substr(echoHomeDir.size())] = tag;
  }

  // The BBS.
  std::map<std::string, std::string> subboards;  // name -> path
  if (m.bbs.LoadBbsConfig()) {
    m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards);
    const std::int32_t n =
        m.directories.SubboardCount(bbsdata::MessageSubboards);
    for (std::int32_t i = 1; i <= n; ++i) {
      if (const auto* e =
              m.directories.SubboardAt(i, bbsdata::MessageSubboards)) {
        subboards[e->name()] = e->path();
      }
    }
    m.bbs.CloseBbsConfig();
    // A name index found stale (after a run that was cut short, say) is
    // rebuilt behind a "Please wait" that ends no line; every finding must
    // stand on a line of its own for the scripts that read them.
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
    if (!exported.count(name)) find(name, "no line in SLEXPORT.BAT");
    if (!imported.count(name)) find(name, "no group in SLIMPORT.BAT");
    if (auto it = areas.find(name); it == areas.end()) {
      find(name, "no line in AREAS.BBS");
    } else if (it->second != tag) {
      find(name, "AREAS.BBS has the tag " + it->second + ", tags.dat " + tag);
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
