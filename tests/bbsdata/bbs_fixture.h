// A BBS tree in a test's directory, and the data layer's modules on it.
#pragma once

#include "bbsdata/bbs_system.h"
#include "bbsdata/message_base.h"
#include "bbsdata/record_testkit.h"
#include "bbsdata/subboard_directory.h"
#include "demo_bbs.h"
#include "platform/exit.h"

namespace bbsdata {

using Subboards = std::vector<std::pair<std::string, std::string>>;

// CONFIG.SL2 in the test directory, the data files in DATA\, the message
// bases in MSGS\.
struct BbsFixture : RecordEnv {
  explicit BbsFixture(Subboards subboards = {}, int emsPages = 16)
      : ems(emsPages, env_.exitSteps) {
    dir_.MakeDirectory("DATA");
    dir_.MakeDirectory("MSGS");
    options.dataPath = "DATA\\";
    options.subboardPath = "MSGS";
    options.subboards = std::move(subboards);
    demo::MakeBbsTree(dir_.env(), options);
    dir_.console().ClearScreen();  // what building the tree wrote
    noting_.notes.clear();
  }
  // Loads the configuration and the subboard directory.
  void Load() {
    ASSERT_TRUE(bbs.LoadBbsConfig());
    ASSERT_TRUE(directories.LoadSubboardDirectory(MessageSubboards));
  }
  std::vector<std::string> IndexNames() {
    std::vector<std::string> names;
    for (int i = 1; i <= directories.SubboardCount(MessageSubboards); ++i) {
      names.push_back(directories.IndexAt(i, MessageSubboards).name);
    }
    return names;
  }

  demo::BbsTreeOptions options;
  support::ExpandedMemory ems;
  support::RecordListStore store{env_, ems};
  BbsSystem bbs{files_, tasks_};
  SubboardDirectories directories{files_, store, bbs};
  MessageBase bases{files_, directories};
};

}  // namespace bbsdata
