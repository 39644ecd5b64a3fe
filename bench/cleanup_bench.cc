// The delete cleanup on large tosser files (AREAS.BBS, SLEXPORT.BAT and
// tags.dat of 100,000 lines, SLIMPORT.BAT of 33,000 groups), side by side
// with grep -v filtering the same files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "platform/scripted_env.h"

extern char** environ;

namespace {

constexpr int Lines = 100000;
constexpr int Groups = 33000;

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "C%06d", i);
  return text;
}

struct TosserFiles {
  std::string directory;
  platform::ScriptedEnv scripted;

  TosserFiles() : directory(MakeDirectory()), scripted(directory) {
    namespace fs = std::filesystem;
    fs::create_directories(directory + "/FD");
    fs::create_directories(directory + "/AREAS");
    fs::create_directories(directory + "/ECHO");
    shell::EchoSettings s;
    s.echoHomeDir = "ECHO\\";
    s.batchDir = "FD\\";
    s.areasDir = "AREAS\\";
    shell::WriteEchoSettings(scripted.env(), s);
    std::ofstream tags(directory + "/tags.dat", std::ios::binary);
    std::ofstream exports(directory + "/FD/SLEXPORT.BAT", std::ios::binary);
    std::ofstream areas(directory + "/AREAS/AREAS.BBS", std::ios::binary);
    std::ofstream imports(directory + "/FD/SLIMPORT.BAT", std::ios::binary);
    areas << "The BBS * Town !Sysop\r\n";
    imports << "C:\r\n";
    for (int i = 1; i <= Lines; ++i) {
      const std::string n = Name(i);
      tags << n << " FIDO." << n << "\r\n";
      exports << "SLMAIL EXPORT " << n << " -N -GC:\\ECHOMAIL\\" << n << "\r\n";
      areas << "ECHO\\" << n << " FIDO." << n << " 1:2320/100\r\n";
      if (i <= Groups) {
        imports << "CD\\ECHOMAIL\\" << n << "\r\nIF EXIST 1.MSG SLMAIL IMPORT "
                << n << " -N -K -PC:\\BBS\r\nIF EXIST 1.MSG DEL *.MSG\r\n";
      }
    }
  }
  ~TosserFiles() { std::filesystem::remove_all(directory); }
  static std::string MakeDirectory() {
    std::string pattern = "/tmp/zylocon-bench-XXXXXX";
    return ::mkdtemp(pattern.data());
  }
};

// Runs grep -v -F PATTERN FILE with its output into OUT, as a child.
void GrepV(const std::string& pattern, const std::string& file,
           const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {"grep", "-v", "-F", pattern, file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), environ) ==
      0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_DeleteCleanup(benchmark::State& state) {
  TosserFiles files;
  platform::Env& env = files.scripted.env();
  int i = 1;
  for (auto _ : state) {
    const std::string name = Name(i++);
    conferences::RemoveConferenceLines(env, name);
  }
}

void BM_GrepVSameFiles(benchmark::State& state) {
  TosserFiles files;
  const std::string d = files.directory;
  int i = 1;
  for (auto _ : state) {
    const std::string name = Name(i++);
    GrepV("EXPORT " + name + " ", d + "/FD/SLEXPORT.BAT", d + "/out1");
    GrepV("\\" + name, d + "/FD/SLIMPORT.BAT", d + "/out2");
    GrepV(name + " ", d + "/tags.dat", d + "/out3");
    GrepV(" FIDO." + name + " ", d + "/AREAS/AREAS.BBS", d + "/out4");
  }
}

BENCHMARK(BM_DeleteCleanup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepVSameFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
