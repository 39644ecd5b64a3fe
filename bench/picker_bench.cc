// The subscription picker over an echo list of 20,000 echoes on a scripted
// console: opening it (the list read and merged, what the ledger and
// AREAS.BBS carry looked up, the first screen drawn), and one filtering
// keystroke with the screen drawn again, both a letter that narrows the
// echoes shown and a Backspace that looks at all of them again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/dos_reports.h"
#include "conferences/conferences.h"
#include "platform/scripted_env.h"
#include "screens/screens.h"

namespace {

constexpr int Echoes = 20000;

struct Lists {
  std::string directory;
  platform::ScriptedEnv scripted;

  Lists()
      : directory(MakeDirectory()),
        scripted(directory, zylocon::TheDosReports()) {
    namespace fs = std::filesystem;
    fs::create_directories(directory + "/AREAS");
    std::ofstream list(directory + "/backbone.na", std::ios::binary);
    list << "; The backbone list\r\n";
    for (int i = 0; i < Echoes; ++i) {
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

std::vector<screens::PickerEcho> Open(platform::Env& env) {
  return screens::PickerEchoes(env, "AREAS\\",
                               std::move(*conferences::ReadEchoLists(env, {})));
}

void BM_PickerOpen(benchmark::State& state) {
  Lists lists;
  platform::Env& env = lists.scripted.env();
  for (auto _ : state) {
    screens::EchoPicker picker(env, Open(env));
    picker.Draw();
    benchmark::DoNotOptimize(picker.shown());
  }
}
BENCHMARK(BM_PickerOpen)->Unit(benchmark::kMillisecond);

// Letters typed one after another into the filter, each narrowing what the
// one before it kept, then as many Backspaces; each keystroke is one
// iteration, with the screen drawn after it.
void BM_FilterKeystroke(benchmark::State& state) {
  Lists lists;
  platform::Env& env = lists.scripted.env();
  screens::EchoPicker picker(env, Open(env));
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
  screens::EchoPicker picker(env, Open(env));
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
