// The subscription picker over an echo list of 20,000 echoes (and of
// 100,000, the backbone's and more) on a scripted console: opening it (the
// list read and merged, what the ledger and AREAS.BBS carry looked up, the
// first screen drawn) with the memory that takes, and one filtering
// keystroke with the screen drawn again, both a letter that narrows the
// echoes shown and a Backspace that looks at all of them again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/dos_reports.h"
#include "conferences/conferences.h"
#include "platform/scripted_env.h"
#include "screens/screens.h"

namespace {

constexpr int Echoes = 20000;

struct Lists {
  std::string directory;
  platform::ScriptedEnv scripted;

  explicit Lists(int echoes = Echoes)
      : directory(MakeDirectory()),
        scripted(directory, zylocon::TheDosReports()) {
    namespace fs = std::filesystem;
    fs::create_directories(directory + "/AREAS");
    std::ofstream list(directory + "/backbone.na", std::ios::binary);
    list << "; The backbone list\r\n";
    for (int i = 0; i < echoes; ++i) {
      char line[96];
      std::snprintf(line, sizeof line,
                    "FIDO.AREA%05d\tThe echo number %d, about topic %d\r\n", i,
                    i, i % 97);
      list << line;
    }
    std::ofstream(directory + "/tags.dat", std::ios::binary)
        << "AREA00007 FIDO.AREA00007\r\n";
    std::ofstream(directory + "/AREAS/AREAS.BBS", std::ios::binary)
        << "The BBS * Town !Sysop\r\nECHO\\AREA00007 FIDO.AREA00007 "
           "1:2320/100\r\n";
  }
  ~Lists() { std::filesystem::remove_all(directory); }

  static std::string MakeDirectory() {
    char name[] = "/tmp/zylocon-picker-bench-XXXXXX";
    return mkdtemp(name);
  }
};

std::unique_ptr<screens::EchoPicker> Open(platform::Env& env) {
  return screens::OpenEchoPicker(env, "AREAS\\", {});
}

// The peak resident set so far, in KiB.
long PeakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_PickerOpen(benchmark::State& state) {
  Lists lists(static_cast<int>(state.range(0)));
  platform::Env& env = lists.scripted.env();
  for (auto _ : state) {
    const std::unique_ptr<screens::EchoPicker> picker = Open(env);
    picker->Draw();
    benchmark::DoNotOptimize(picker->shown());
  }
}
BENCHMARK(BM_PickerOpen)
    ->ArgName("echoes")
    ->Arg(Echoes)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// What the open of 100,000 echoes adds to the peak resident set: the peak
// starts again from what the process holds with the list written.
void BM_PickerOpenMemory(benchmark::State& state) {
  Lists lists(static_cast<int>(state.range(0)));
  platform::Env& env = lists.scripted.env();
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = PeakKib();
    {
      const std::unique_ptr<screens::EchoPicker> picker = Open(env);
      picker->Draw();
      benchmark::DoNotOptimize(picker->shown());
    }
    state.counters["peak_growth_KiB"] =
        static_cast<double>(PeakKib() - before);
  }
}
BENCHMARK(BM_PickerOpenMemory)
    ->ArgName("echoes")
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Letters typed one after another into the filter, each narrowing what the
// one before it kept, then as many Backspaces; each keystroke is one
// iteration, with the screen drawn after it.
void BM_FilterKeystroke(benchmark::State& state) {
  Lists lists;
  platform::Env& env = lists.scripted.env();
  const std::unique_ptr<screens::EchoPicker> opened = Open(env);
  screens::EchoPicker& picker = *opened;
  picker.Key('/');
  const std::string typed = "topic 9";
  std::size_t at = 0;
  bool back = false;
  for (auto _ : state) {
    if (!back) {
      picker.Key(static_cast<std::uint8_t>(typed[at]));
      if (++at == typed.size()) back = true;
    } else {
      picker.Key(platform::key::Backspace);
      if (--at == 0) back = false;
    }
    picker.Draw();
    benchmark::DoNotOptimize(picker.shown());
  }
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

// The worst keystroke: the filter's first letter over all 20,000, and the
// Backspace that shows them all again.
void BM_FirstLetterAndBack(benchmark::State& state) {
  Lists lists;
  platform::Env& env = lists.scripted.env();
  const std::unique_ptr<screens::EchoPicker> opened = Open(env);
  screens::EchoPicker& picker = *opened;
  picker.Key('/');
  bool typed = false;
  for (auto _ : state) {
    picker.Key(typed ? platform::key::Backspace : 'e');
    typed = !typed;
    picker.Draw();
    benchmark::DoNotOptimize(picker.shown());
  }
}
BENCHMARK(BM_FirstLetterAndBack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
