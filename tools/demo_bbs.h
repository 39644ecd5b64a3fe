// Makes a small BBS tree of the layout ZYLOCON works on: CONFIG.SL2,
// NODES.SL2, USER.SL2 and a subboard directory with message bases. The
// demo maker and the tests' fixtures both use it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bbsdata/bbs_system.h"
#include "platform/environment.h"

namespace demo {

struct BbsTreeOptions {
  std::string bbsDir;    // where CONFIG.SL2 goes, with its separator ("" = .)
  std::string dataPath;  // stored in CONFIG.SL2, with its separator
  std::string bbsName = "Lighthouse Demo BBS";
  std::int16_t nodeNumber = 1;
  std::int16_t totalNodes = 1;
  std::int16_t configVersion = 450;
  std::uint8_t waitMethod = 1;
  std::string subboardPath;  // directory of the message bases
  // Subboards to create: name and description.
  std::vector<std::pair<std::string, std::string>> subboards;
};

// The CONFIG.SL2 record for the options.
bbsdata::BbsConfig MakeConfig(const BbsTreeOptions& options);

// Writes the whole tree; the directories must exist. Ends the program as
// the data layer does when a file can't be written.
void MakeBbsTree(platform::Env& env, const BbsTreeOptions& options);

}  // namespace demo
