// A BBS and a working directory for the conference jobs: the settings
// (host paths relative to the test's directory), the ledger and the
// tosser's files.
#pragma once

#include <map>

#include "app/zylocon.h"
#include "bbsdata/bbs_fixture.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "platform/scripted_env.h"
#include "screens/progress_lines.h"

namespace conferences {

// How the dialogues and the command line follow an operation.
using screens::ScreenProgress;
using zylocon::SubscriptionLines;

// PELMOX's arguments without the "--operation ID" that an operation's
// request begins with.
inline std::vector<std::string> RequestArguments(
    const platform::RecordingProcesses::Call& call) {
  std::vector<std::string> arguments = call.arguments;
  if (arguments.size() >= 2 && arguments[0] == "--operation") {
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  return arguments;
}

struct ConferenceFixture : bbsdata::BbsFixture {
  explicit ConferenceFixture(bbsdata::Subboards subboards = {})
      : BbsFixture(std::move(subboards)) {
    dir_.MakeDirectory("FD");
    dir_.MakeDirectory("AREAS");
    dir_.MakeDirectory("ECHO");
    settings.conferencePath = "MSGS";
    settings.postingMode = "N_BOTH";
    settings.echoHomeDir = "ECHO\\";
    settings.batchDir = "FD\\";
    settings.areasDir = "AREAS\\";
    settings.importCdPrefix = "CD\\ECHO\\";
    settings.exportCommand = std::string(settings::DefaultExportCommand);
    settings.bbsDir = "C:\\BBS";
    settings.importCommand = std::string(settings::DefaultImportCommand);
    settings.importCleanup = std::string(settings::DefaultImportCleanup);
    settings.zone = 1;
    settings.net = 2320;
    settings.node = 5;
    settings.uplink = "1:2320/100";
    settings::WriteEchoSettings(env_, settings);
    dir_.Write("tags.dat", "");
    dir_.Write("FD/SLEXPORT.BAT", "");
    dir_.Write("FD/SLIMPORT.BAT", "C:\r\n");
    dir_.Write("AREAS/AREAS.BBS", "The BBS * Town !Sysop\r\n");
  }
  BbsModules modules() { return {bbs, directories, bases, files_}; }
  // The screens' texts of an add or a delete, and the command line's lines
  // of a subscription.
  ScreenProgress screenLines{env_};
  SubscriptionLines subscriptionLines{env_};
  // The ledger and the tosser's files, as they stand.
  std::map<std::string, std::string> TosserFiles() {
    return {{"tags", dir_.Read("tags.dat")},
            {"export", dir_.Read("FD/SLEXPORT.BAT")},
            {"import", dir_.Read("FD/SLIMPORT.BAT")},
            {"areas", dir_.Read("AREAS/AREAS.BBS")}};
  }
  // The names the subboard directory's index lists, freshly loaded.
  std::vector<std::string> Tree() {
    EXPECT_TRUE(bbs.LoadBbsConfig());
    static_cast<void>(
        directories.LoadSubboardDirectory(bbsdata::MessageSubboards));
    std::vector<std::string> names = IndexNames();
    bbs.CloseBbsConfig();
    return names;
  }
  platform::RecordingProcesses& processes() {
    return dir_.scripted().processes();
  }

  settings::EchoSettings settings;
};

}  // namespace conferences
