// The delete's rewrite of the tosser files and the ledger (AREAS.BBS,
// SLEXPORT.BAT and tags.dat of 10,000, 100,000 and 1,000,000 lines,
// SLIMPORT.BAT of a third as many groups), each file read, filtered,
// written, flushed and renamed in this process, side by side with grep -v
// writing and flushing the same copies. Peak memory is the process's
// resident size after the largest run (KiB), for a rewrite that must not
// grow with the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/dos_reports.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "platform/scripted_env.h"

extern char** environ;

namespace {

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "C%07d", i);
  return text;
}

struct TosserFiles {
  std::string directory;
  platform::ScriptedEnv scripted;

  explicit TosserFiles(int lines)
      : directory(MakeDirectory()),
        scripted(directory, zylocon::TheDosReports()) {
    namespace fs = std::filesystem;
    fs::create_directories(directory + "/FD");
    fs::create_directories(directory + "/AREAS");
    fs::create_directories(directory + "/ECHO");
    settings::EchoSettings s;
    s.echoHomeDir = "ECHO\\";
    s.batchDir = "FD\\";
    s.areasDir = "AREAS\\";
    s.importCdPrefix = "CD\\ECHOMAIL\\";
    s.importCommand = "IF EXIST 1.MSG SLMAIL IMPORT";
    s.importCleanup = "IF EXIST 1.MSG DEL *.MSG";
    settings::WriteEchoSettings(scripted.env(), s);
    std::ofstream tags(directory + "/tags.dat", std::ios::binary);
    std::ofstream exports(directory + "/FD/SLEXPORT.BAT", std::ios::binary);
    std::ofstream areas(directory + "/AREAS/AREAS.BBS", std::ios::binary);
    std::ofstream imports(directory + "/FD/SLIMPORT.BAT", std::ios::binary);
    areas << "The BBS * Town !Sysop\r\n";
    imports << "C:\r\n";
    for (int i = 1; i <= lines; ++i) {
      const std::string n = Name(i);
      tags << n << " FIDO." << n << "\r\n";
      exports << "SLMAIL EXPORT " << n << " -N -GC:\\ECHOMAIL\\" << n << "\r\n";
      areas << "ECHO\\" << n << " FIDO." << n << " 1:2320/100\r\n";
      if (i <= lines / 3) {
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

// Runs grep -v -F PATTERN FILE with its output into OUT, as a child, and
// flushes OUT to disk, as the rewrite flushes its file.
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
  const int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }
}

void ReportPeak(benchmark::State& state) {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_KiB"] = static_cast<double>(usage.ru_maxrss);
}

// The delete's four rewrites, each as the executor carries out its step;
// the plan, which reads the ledger and AREAS.BBS once more, is made outside
// the time.
void BM_Rewrite(benchmark::State& state) {
  TosserFiles files(static_cast<int>(state.range(0)));
  platform::Env& env = files.scripted.env();
  const conferences::DeleteSettings settings =
      conferences::DeleteSettings::Read(env);
  int i = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const conferences::Plan plan =
        conferences::PlanDelete(env, settings, Name(i++), false);
    state.ResumeTiming();
    for (const conferences::Step& step : plan.steps) {
      if (conferences::KindOf(step) != conferences::StepKind::RemoveDirectory &&
          conferences::KindOf(step) != conferences::StepKind::Request) {
        conferences::CarryOutTextStep(env, step);
      }
    }
  }
  ReportPeak(state);
}

void BM_GrepV(benchmark::State& state) {
  TosserFiles files(static_cast<int>(state.range(0)));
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

BENCHMARK(BM_Rewrite)
    ->ArgName("lines")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepV)
    ->ArgName("lines")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
