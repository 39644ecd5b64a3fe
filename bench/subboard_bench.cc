// The subboard directory of 10,000 subboards: loading it from SUBBOARD.SQX
// and by walking the tree, creating and deleting a subboard on it, finding
// subboards by exact name and by prefix, and the memory a loaded directory
// takes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/dos_reports.h"
#include "bbsdata/bbs_system.h"
#include "bbsdata/message_base.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "demo_bbs.h"
#include "platform/bytes.h"
#include "platform/exit.h"
#include "platform/scripted_env.h"
#include "screens/screens.h"

namespace {

using namespace bbsdata;

constexpr int Subboards = 10000;

std::string Name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "S%05d", i);
  return text;
}

// A BBS whose SUBBOARD.SL2 holds 10,000 entries in a tree built from a
// random order; the entries are written whole, without message bases.
struct BigBbs {
  std::string directory;
  platform::ScriptedEnv scripted;
  support::Multitasking tasks{scripted.clock()};
  RecordFiles files{scripted.env(), tasks};
  BbsSystem bbs{files, tasks};
  support::ExpandedMemory ems{64, scripted.env().exitSteps};
  support::RecordListStore store{scripted.env(), ems};
  SubboardDirectories directories{files, store, bbs};
  MessageBase bases{files, directories};

  BigBbs()
      : directory(MakeDirectory()),
        scripted(directory, zylocon::TheDosReports()) {
    std::filesystem::create_directories(directory + "/DATA");
    std::filesystem::create_directories(directory + "/MSGS");
    demo::BbsTreeOptions options;
    options.dataPath = "DATA\\";
    demo::MakeBbsTree(scripted.env(), options);
    WriteTree();
  }
  ~BigBbs() {
    scripted.env().exitSteps.Run(0, scripted.env().reports);
    std::filesystem::remove_all(directory);
  }
  static std::string MakeDirectory() {
    std::string pattern = "/tmp/zylocon-bench-XXXXXX";
    return ::mkdtemp(pattern.data());
  }
  void WriteTree() {
    std::vector<int> order(Subboards);
    for (int i = 0; i < Subboards; ++i)
      order[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(45));
    RecordFile file;
    file.name = "DATA\\SUBBOARD.SL2";
    file.recordSize = DirectoryEntry::Size;
    file.dataStart = TreeHeader::EncodedSize;
    // The demo tree's own directory makes way: the file is made anew.
    std::filesystem::remove(directory + "/DATA/SUBBOARD.SL2");
    // A tree that can't be made leaves nothing to measure.
    if (!files.CreateRecordFile(file, Subboards)) std::abort();
    std::vector<std::int32_t> left(Subboards + 1), right(Subboards + 1);
    for (int r = 2; r <= Subboards; ++r) {
      std::int32_t at = 1;
      for (;;) {
        auto& next = order[static_cast<std::size_t>(r - 1)] <
                             order[static_cast<std::size_t>(at - 1)]
                         ? left[static_cast<std::size_t>(at)]
                         : right[static_cast<std::size_t>(at)];
        if (next == 0) {
          next = r;
          break;
        }
        at = next;
      }
    }
    std::vector<std::uint8_t> all(static_cast<std::size_t>(Subboards) *
                                  DirectoryEntry::Size);
    for (int r = 1; r <= Subboards; ++r) {
      DirectoryEntry entry;
      entry.SetName(Name(order[static_cast<std::size_t>(r - 1)]));
      entry.SetPath("MSGS\\");
      platform::PutI32(entry.bytes, TreeLeftOffset,
                       left[static_cast<std::size_t>(r)]);
      platform::PutI32(entry.bytes, TreeRightOffset,
                       right[static_cast<std::size_t>(r)]);
      std::copy(
          entry.bytes.begin(), entry.bytes.end(),
          all.begin() + static_cast<std::ptrdiff_t>(r - 1) *
                            static_cast<std::ptrdiff_t>(DirectoryEntry::Size));
    }
    files.WriteBlock(file, all, files.RecordOffset(file, 1));
    files.ReadFileHeader(file);
    file.header.freeHead = 0;
    files.WriteFileHeader(file);
    RecordTree(files, file).WriteHeader({1, 0, Subboards});
    files.CloseRecordFile(file);
    std::filesystem::remove(directory + "/DATA/SUBBOARD.SQX");
  }
  // The BBS was made for the benchmarks and opens; each measures its
  // operation, not what it came to.
  void Load() {
    static_cast<void>(bbs.LoadBbsConfig());
    static_cast<void>(directories.LoadSubboardDirectory(MessageSubboards));
  }
};

long PeakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_LoadFromIndexFile(benchmark::State& state) {
  BigBbs big;
  big.Load();  // the first load writes SUBBOARD.SQX
  for (auto _ : state) {
    static_cast<void>(big.directories.LoadSubboardDirectory(MessageSubboards));
  }
  state.counters["subboards"] = big.directories.SubboardCount(MessageSubboards);
}

void BM_LoadByRebuild(benchmark::State& state) {
  BigBbs big;
  big.Load();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(big.directory + "/DATA/SUBBOARD.SQX");
    state.ResumeTiming();
    static_cast<void>(big.directories.LoadSubboardDirectory(MessageSubboards));
  }
  state.counters["subboards"] = big.directories.SubboardCount(MessageSubboards);
}

void BM_CreateAndDeleteSubboard(benchmark::State& state) {
  BigBbs big;
  big.Load();
  SubboardRecord record = SubboardRecord::ForNewConference();
  record.SetDescription("benchmark");
  for (auto _ : state) {
    static_cast<void>(big.bases.CreateSubboard("NEWONE", record, "MSGS"));
    big.bases.CloseMessageBase();
    static_cast<void>(big.bases.DeleteSubboard("NEWONE", true));
  }
}

void BM_FindSubboard(benchmark::State& state) {
  BigBbs big;
  big.Load();
  std::mt19937 random(3);
  const bool prefix = state.range(0) != 0;
  for (auto _ : state) {
    // A prefix that is no whole name makes the exact pass fail first.
    const std::string name =
        prefix ? Name(static_cast<int>(random() % 999 + 1)).substr(0, 5) + "X"
               : Name(static_cast<int>(random() % Subboards + 1));
    benchmark::DoNotOptimize(big.directories.FindSubboard(
        prefix ? name.substr(0, 5) : name, MessageSubboards));
    // Forget the shared entry so the same name is not answered from it.
    big.directories.SubboardAt(1, MessageSubboards);
  }
}

void BM_MemoryOfALoadedDirectory(benchmark::State& state) {
  for (auto _ : state) {
    BigBbs big;
    // Building the directory took memory of its own; the peak starts again
    // from what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = PeakKib();
    const std::size_t heapBefore = ::mallinfo2().uordblks;
    big.Load();
    const long after = PeakKib();
    const std::size_t heapAfter = ::mallinfo2().uordblks;
    state.counters["peak_growth_KiB"] = static_cast<double>(after - before);
    // The heap that stays in use while the directory is loaded, the index's
    // pages of expanded memory included.
    state.counters["heap_in_use_KiB"] =
        static_cast<double>(heapAfter - heapBefore) / 1024.0;
  }
}

// LIST of all 10,000 subboards, every page answered with C.
void BM_ListPageByPage(benchmark::State& state) {
  BigBbs big;
  big.Load();
  conferences::BbsModules m{big.bbs, big.directories, big.bases, big.files};
  for (auto _ : state) {
    state.PauseTiming();
    for (int page = 0; page <= Subboards / 20; ++page) {
      big.scripted.terminal().Type("c");
    }
    state.ResumeTiming();
    screens::ListBbsConferences(big.scripted.env(), m);
  }
}

BENCHMARK(BM_LoadFromIndexFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadByRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAndDeleteSubboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindSubboard)->Arg(0)->Arg(1)->ArgNames({"prefix"});
BENCHMARK(BM_ListPageByPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryOfALoadedDirectory)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
