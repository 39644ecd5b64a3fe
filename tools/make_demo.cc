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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "demo_bbs.h"
#include "platform/platform.h"
#include "shell/shell.h"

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
  for (int i = 1; i <= extraSubboards; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "AREA%04d", i % 10000);
    bbs.subboards.emplace_back(name, "Demonstration area " + std::to_string(i));
  }
  demo::MakeBbsTree(env, bbs);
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
  shell::WriteEchoSettings(env, echo, platform::WriteMode::Create);

  shell::NetmailSettings netmail{"Demo Sysop", "C:\\FD\\NETMAIL",
                                 "AreaFix",    "demopass",
                                 "1",          "2320",
                                 "100",        "1",
                                 "2320",       "5"};
  shell::WriteNetmailSettings(env, netmail, platform::WriteMode::Create);
  shell::CreateLedger(env);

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

// Whether the current directory holds nothing; false, with errno, when it
// can't be read.
bool CurrentDirectoryEmpty(bool& empty) {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return false;
  empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return true;
}

// Copies PELMOX to "pelmox" in the current directory, made new (never
// through a link, never over a file) and executable. False, with errno,
// when it fails; a copy cut short is removed.
bool CopyPelmox(const std::filesystem::path& source) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(
      "pelmox", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    errno = error;
    return false;
  }
  bool copied = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = n == 0;
      break;
    }
    for (ssize_t done = 0; copied && done < n;) {
      const ssize_t put =
          ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = EIO;
        copied = false;
      } else {
        done += put;
      }
    }
    if (!copied) break;
  }
  int error = errno;
  if (::close(out) != 0 && copied) {
    error = errno;
    copied = false;
  }
  ::close(in);
  if (!copied) ::unlink("pelmox");
  errno = error;
  return copied;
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
  // PELMOX comes from beside this program.
  std::error_code error;
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path pelmox = self.parent_path() / "pelmox";
  // Nothing made here is writable by group or others, whatever the umask
  // allowed, so nobody else can plant a name inside the tree while it is
  // being made.
  ::umask(::umask(0) | 022);
  // The directory given may itself be a link (the user's choice); it is
  // entered first and then looked into, so the directory found empty is
  // the one the demonstration goes in.
  if (::mkdir(argv[1], 0777) != 0 && errno != EEXIST) {
    std::perror(argv[1]);
    return 1;
  }
  bool empty = false;
  if (::chdir(argv[1]) != 0 || !CurrentDirectoryEmpty(empty)) {
    std::perror(argv[1]);
    return 1;
  }
  if (!empty) {
    std::fprintf(stderr,
                 "zylocon-demo: %s is not empty; the demonstration is made "
                 "only in a new or empty directory\n",
                 argv[1]);
    return 1;
  }
  const std::string root = std::filesystem::current_path(error).string();
  if (error) {
    std::fprintf(stderr, "zylocon-demo: %s: %s\n", argv[1],
                 error.message().c_str());
    return 1;
  }
  ::setenv("ZYLOCON_DRIVES", ("C=" + root + "/c").c_str(), 1);
  platform::PosixEnv posix(/*fullScreen=*/false);
  int code = 0;
  try {
    MakeDemo(posix.Get(), extra);
  } catch (const platform::ProgramExit& end) {
    code = end.code;
  }
  if (code == 0 && std::filesystem::exists(pelmox, error) &&
      !CopyPelmox(pelmox)) {
    std::fprintf(stderr, "zylocon-demo: pelmox: %s\n", std::strerror(errno));
    code = 1;
  }
  return posix.Get().exitSteps.Run(code);
}
