// zylocon-demo DIRECTORY: makes a small demonstration installation to try
// ZYLOCON on: the settings files and the ledger in DIRECTORY, and under
// DIRECTORY/c the tree that drive C: of the demonstration maps to, with the
// tosser's batch files, AREAS.BBS and an echo list. It never touches a
// directory that already holds settings.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "shell/shell.h"

namespace {

void Line(platform::Env& env, const char* path, std::string_view text) {
  platform::TextWriter file(env, path, platform::WriteMode::Replace);
  if (!text.empty()) file.WriteLine(text);
  file.Close();
}

void MakeDemo(platform::Env& env) {
  for (const char* dir : {"c", "c/SLBBS", "c/SLBBS/SIGS", "c/ECHOMAIL",
                          "c/ECHOMAIL/SQUISH", "c/FD", "c/FD/NETMAIL"}) {
    env.files.MakeDirectory(dir);
  }
  shell::EchoSettings echo;
  echo.conferencePath = "C:\\SLBBS\\SIGS";
  echo.postingMode = "N_BOTH";
  echo.echoHomeDir = "C:\\ECHOMAIL\\";
  echo.batchDir = "C:\\FD\\";
  echo.areasDir = "C:\\ECHOMAIL\\SQUISH\\";
  echo.importCdPrefix = "CD\\ECHOMAIL\\";
  echo.exportCommand = std::string(shell::DefaultExportCommand);
  echo.bbsDir = "C:\\SLBBS";
  echo.importCommand = std::string(shell::DefaultImportCommand);
  echo.importCleanup = std::string(shell::DefaultImportCleanup);
  echo.zone = 1;
  echo.net = 2320;
  echo.node = 5;
  echo.uplink = "1:2320/100";
  shell::WriteEchoSettings(env, echo);

  shell::NetmailSettings netmail{"Demo Sysop", "C:\\FD\\NETMAIL",
                                 "AreaFix",    "demopass",
                                 "1",          "2320",
                                 "100",        "1",
                                 "2320",       "5"};
  shell::WriteNetmailSettings(env, netmail);
  shell::CreateLedger(env);

  Line(env, "c/FD/SLIMPORT.BAT", "C:");
  Line(env, "c/FD/SLEXPORT.BAT", "");
  Line(env, "c/ECHOMAIL/SQUISH/AREAS.BBS",
       "Lighthouse Demo BBS * Springfield, USA !Demo Sysop");
  platform::TextWriter list(env, "backbone.na", platform::WriteMode::Replace);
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: zylocon-demo DIRECTORY\n");
    return 2;
  }
  ::mkdir(argv[1], 0777);
  if (::chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  if (::access("zylocon.cfg", F_OK) == 0 || ::access("pelmox.cfg", F_OK) == 0) {
    std::fprintf(stderr,
                 "zylocon-demo: %s already holds settings; not touched\n",
                 argv[1]);
    return 1;
  }
  platform::PosixEnv posix(/*fullScreen=*/false);
  int code = 0;
  try {
    MakeDemo(posix.Get());
  } catch (const platform::ProgramExit& end) {
    code = end.code;
  }
  return posix.Get().exitSteps.Run(code);
}
