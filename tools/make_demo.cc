// zylocon-demo DIRECTORY: makes a small demonstration installation to try
// ZYLOCON on. DIRECTORY is ZYLOCON's working directory: the settings files,
// the ledger, an echo list and PELMOX. DIRECTORY/c is what drive C: maps to:
// the BBS in C:\SLBBS (its data in C:\SLBBS\DATA, a handful of subboards and
// EXTRA-SUBBOARDS more when given, in C:\SLBBS\SIGS), the tosser's batch files
// in C:\FD with the netmail directory C:\FD\NETMAIL, AREAS.BBS in
// C:\ECHOMAIL\SQUISH. Run ZYLOCON there with ZYLOCON_DRIVES=C=DIRECTORY/c and
// SLBBS=C:\SLBBS.
//
// It may run as root, in a folder that other programs (BBS nodes, doors, a
// DOS emulator) can write too, so it makes its tree only in a directory
// that is new or empty and makes each name in it new: directories with
// mkdir and files created exclusively, never opening or replacing anything
// that stands under a name, a link least of all.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dos_reports.h"
#include "demo_bbs.h"
#include "demo_host.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/text_file.h"
#include "settings/settings.h"

namespace {

void Line(platform::Env& env, const char* path, std::string_view text) {
  platform::TextWriter file(env, path, platform::WriteMode::Create);
  if (!text.empty()) file.WriteLine(text);
  file.Close();
}

void MakeDemo(platform::Env& env, int extraSubboards) {
  for (const char* dir :
       {"c", "c/SLBBS", "c/SLBBS/DATA", "c/SLBBS/SIGS", "c/ECHOMAIL",
        "c/ECHOMAIL/SQUISH", "c/FD", "c/FD/NETMAIL"}) {
    // mkdir makes a new directory or fails: an existing name, a link among
    // them, stops the demo here.
    if (int code = env.files.MakeDirectory(dir)) {
      platform::RunTimeIoError(env, code, dir);
    }
  }
  demo::BbsTreeOptions bbs;
  bbs.bbsDir = "C:\\SLBBS\\";
  bbs.dataPath = "C:\\SLBBS\\DATA\\";
  bbs.subboardPath = "C:\\SLBBS\\SIGS";
  bbs.subboards = {{"SYSOP", "Sysops only"},
                   {"NEWUSER", "Questions from new users"},
                   {"LOCAL", "Local happenings"},
                   {"Chatter", "Made by hand, in mixed case"}};
  // The extra areas go into the tree middle name first, then each half
  // the same, as a subscription puts them: a tree of them in sorted order
  // would be a chain, which the audit reports.
  std::vector<std::pair<int, int>> ranges;
  if (extraSubboards > 0) ranges.emplace_back(1, extraSubboards + 1);
  while (!ranges.empty()) {
    const auto [low, high] = ranges.back();
    ranges.pop_back();
    const int i = low + (high - low - 1) / 2;
    char name[16];
    std::snprintf(name, sizeof name, "AREA%04d", i % 10000);
    bbs.subboards.emplace_back(name, "Demonstration area " + std::to_string(i));
    if (i + 1 < high) ranges.emplace_back(i + 1, high);
    if (low < i) ranges.emplace_back(low, i);
  }
  demo::MakeBbsTree(env, bbs);
  settings::EchoSettings echo;
  echo.conferencePath = "C:\\SLBBS\\SIGS";
  echo.postingMode = "N_BOTH";
  echo.echoHomeDir = "C:\\ECHOMAIL\\";
  echo.batchDir = "C:\\FD\\";
  echo.areasDir = "C:\\ECHOMAIL\\SQUISH\\";
  echo.importCdPrefix = "CD\\ECHOMAIL\\";
  echo.exportCommand = std::string(settings::DefaultExportCommand);
  echo.bbsDir = "C:\\SLBBS";
  echo.importCommand = std::string(settings::DefaultImportCommand);
  echo.importCleanup = std::string(settings::DefaultImportCleanup);
  echo.zone = 1;
  echo.net = 2320;
  echo.node = 5;
  echo.uplink = "1:2320/100";
  settings::WriteEchoSettings(env, echo, platform::WriteMode::Create);

  settings::NetmailSettings netmail{"Demo Sysop", "C:\\FD\\NETMAIL",
                                    "AreaFix",    "demopass",
                                    "1",          "2320",
                                    "100",        "1",
                                    "2320",       "5"};
  settings::WriteNetmailSettings(env, netmail, platform::WriteMode::Create);
  settings::CreateLedger(env);

  Line(env, "c/FD/SLIMPORT.BAT", "C:");
  Line(env, "c/FD/SLEXPORT.BAT", "");
  Line(env, "c/ECHOMAIL/SQUISH/AREAS.BBS",
       "Lighthouse Demo BBS * Springfield, USA !Demo Sysop");
  platform::TextWriter list(env, "backbone.na", platform::WriteMode::Create);
  for (const char* line :
       {"DEMO.CHAT        General chatter for the demonstration",
        "DEMO.SYSOP       Sysops talking shop",
        "DEMO.TECH        Technical questions and answers",
        "DEMO.TRADE       Buy, sell and trade",
        "DEMO.WEATHER     Weather reports and forecasts"}) {
    list.WriteLine(line);
  }
  list.Close();
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* Usage =
      "usage: zylocon-demo DIRECTORY [EXTRA-SUBBOARDS]\n"
      "DIRECTORY must be new or empty.\n";
  // --help answers; any other word that looks like an option is no
  // directory to make (a directory named "-x" would be made otherwise).
  if (argc == 2 && (std::string_view(argv[1]) == "--help" ||
                    std::string_view(argv[1]) == "-h")) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if ((argc != 2 && argc != 3) || argv[1][0] == '-') {
    std::fputs(Usage, stderr);
    return 2;
  }
  const int extra = argc == 3 ? std::clamp(std::atoi(argv[2]), 0, 9999) : 0;
  std::string root;
  if (!demo_host::EnterNewOrEmptyDirectory(argv[1], root)) return 1;
  demo_host::MapDriveC(root);
  const platform::Reports& reports = zylocon::TheDosReports();
  platform::HostEnv host(reports);
  int code = 0;
  try {
    MakeDemo(host.Get(), extra);
  } catch (const platform::ProgramExit& end) {
    code = end.code;
  } catch (const platform::IoFailure& failure) {
    code = reports.ExitCode(failure);
  }
  // PELMOX comes from beside this program.
  if (code == 0 && !demo_host::CopyPelmox()) code = 1;
  code = host.Get().exitSteps.Run(code, reports);
  if (code == 0) demo_host::PrintHowToStart(root);
  return code;
}
