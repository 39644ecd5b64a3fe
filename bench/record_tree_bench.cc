// Search, insert and delete on record trees of 1,000 and 10,000 nodes built
// in random and in sorted order, with and without the record cache. Besides
// the time, each reports the block transfers per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>

#include "app/dos_reports.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "platform/bytes.h"
#include "platform/scripted_env.h"

namespace {

using bbsdata::RecordFile;
using bbsdata::RecordFiles;
using bbsdata::RecordTree;
using platform::GetI32;
using platform::PutI32;

constexpr std::uint16_t NodeSize = 32;
constexpr std::size_t KeyOffset = 9;

const bbsdata::TreeCompare CompareKeys =
    [](std::span<const std::uint8_t> key,
       std::span<const std::uint8_t> record) -> std::uint8_t {
  const std::int32_t a = GetI32(key, KeyOffset);
  const std::int32_t b = GetI32(record, KeyOffset);
  return a < b    ? bbsdata::KeyBefore
         : a == b ? bbsdata::KeyEqual
                  : bbsdata::KeyAfter;
};

// A tree file whose nodes hold the even keys 0, 2, ... inserted in the given
// order; built in memory and written out whole, as inserting 10,000 sorted
// keys one by one would take quadratic time before the benchmark starts.
struct TreeBench {
  std::string directory;
  platform::ScriptedEnv scripted;
  support::Multitasking tasks{scripted.clock()};
  RecordFiles files{scripted.env(), tasks};
  RecordFile file;
  std::vector<std::int32_t> keys;

  TreeBench(int nodes, bool sorted)
      : directory(MakeDirectory()),
        scripted(directory, zylocon::TheDosReports()) {
    keys.resize(static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i) keys[static_cast<std::size_t>(i)] = 2 * i;
    if (!sorted) std::shuffle(keys.begin(), keys.end(), std::mt19937(1994));
    file.name = "TREE.SL2";
    file.recordSize = NodeSize;
    file.dataStart = 12;
    // A tree that can't be made leaves nothing to measure.
    if (!files.CreateRecordFile(file, nodes)) std::abort();
    // Record i + 1 holds keys[i]; links by inserting into a map of the
    // tree's shape.
    std::vector<std::int32_t> left(static_cast<std::size_t>(nodes) + 1);
    std::vector<std::int32_t> right(static_cast<std::size_t>(nodes) + 1);
    for (int i = 1; i < nodes; ++i) {
      std::int32_t at = 1;
      const std::int32_t key = keys[static_cast<std::size_t>(i)];
      for (;;) {
        auto& next = key < keys[static_cast<std::size_t>(at - 1)]
                         ? left[static_cast<std::size_t>(at)]
                         : right[static_cast<std::size_t>(at)];
        if (next == 0) {
          next = i + 1;
          break;
        }
        at = next;
      }
    }
    std::vector<std::uint8_t> all(static_cast<std::size_t>(nodes) * NodeSize);
    for (int r = 1; r <= nodes; ++r) {
      std::span<std::uint8_t> record(
          all.data() + static_cast<std::size_t>(r - 1) * NodeSize, NodeSize);
      PutI32(record, bbsdata::TreeLeftOffset,
             left[static_cast<std::size_t>(r)]);
      PutI32(record, bbsdata::TreeRightOffset,
             right[static_cast<std::size_t>(r)]);
      PutI32(record, KeyOffset, keys[static_cast<std::size_t>(r - 1)]);
    }
    files.WriteBlock(file, all, files.RecordOffset(file, 1));
    files.ReadFileHeader(file);
    file.header.freeHead = 0;
    files.WriteFileHeader(file);
    RecordTree tree(files, file);
    tree.WriteHeader({1, 0, nodes});
  }
  ~TreeBench() {
    files.CloseRecordFile(file);
    std::filesystem::remove_all(directory);
  }
  static std::string MakeDirectory() {
    std::string pattern = "/tmp/zylocon-bench-XXXXXX";
    return ::mkdtemp(pattern.data());
  }
};

void Report(benchmark::State& state, RecordFiles& files,
            const bbsdata::TransferCounts& before) {
  const double n = static_cast<double>(state.iterations());
  state.counters["reads/op"] =
      static_cast<double>(files.transfers.reads - before.reads) / n;
  state.counters["writes/op"] =
      static_cast<double>(files.transfers.writes - before.writes) / n;
  state.counters["transfers/op"] =
      static_cast<double>(files.transfers.reads + files.transfers.writes -
                          before.reads - before.writes) /
      n;
}

// Arguments: nodes, sorted (0/1), cache records (0 or 15).
void BM_Search(benchmark::State& state) {
  TreeBench bench(static_cast<int>(state.range(0)), state.range(1) != 0);
  RecordTree tree(bench.files, bench.file);
  std::mt19937 random(7);
  const auto before = bench.files.transfers;
  for (auto _ : state) {
    std::vector<std::uint8_t> key(NodeSize);
    PutI32(key, KeyOffset, bench.keys[random() % bench.keys.size()]);
    std::int32_t node, parent;
    std::uint8_t result;
    tree.Search(key, CompareKeys, node, parent, result);
    benchmark::DoNotOptimize(node);
  }
  Report(state, bench.files, before);
}

// One insert of a key that is not there and the delete of it again, so the
// tree keeps its shape. Argument 3 says where the new node's record comes
// from: 1, the free list (allocated by the insert, released after the
// delete, as the subboard directory does it); 0, one spare record used
// again and again, so that only the tree's own transfers are counted.
void BM_InsertDelete(benchmark::State& state) {
  TreeBench bench(static_cast<int>(state.range(0)), state.range(1) != 0);
  RecordTree tree(bench.files, bench.file);
  tree.cacheRecords = static_cast<std::int16_t>(state.range(2));
  const bool allocate = state.range(3) != 0;
  const std::int32_t spare = bench.files.AllocateRecord(bench.file);
  std::mt19937 random(11);
  const auto before = bench.files.transfers;
  for (auto _ : state) {
    std::vector<std::uint8_t> record(NodeSize);
    const std::int32_t key =
        2 * static_cast<std::int32_t>(random() % bench.keys.size()) + 1;
    PutI32(record, KeyOffset, key);
    std::int32_t r = allocate ? 0 : spare;
    // The insert is measured, not what it came to.
    static_cast<void>(tree.Insert(record, CompareKeys, r));
    PutI32(record, KeyOffset, key);
    tree.Delete(record, CompareKeys);
    if (allocate) bench.files.ReleaseRecord(bench.file, r);
  }
  Report(state, bench.files, before);
}

void TreeArguments(benchmark::internal::Benchmark* b) {
  for (int nodes : {1000, 10000}) {
    for (int sorted : {0, 1}) {
      for (int cache : {0, 15}) {
        for (int allocate : {0, 1}) b->Args({nodes, sorted, cache, allocate});
      }
    }
  }
  b->ArgNames({"nodes", "sorted", "cache", "allocate"});
}

BENCHMARK(BM_Search)
    ->Args({1000, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({10000, 1, 0})
    ->ArgNames({"nodes", "sorted", "cache"});
BENCHMARK(BM_InsertDelete)->Apply(TreeArguments);

}  // namespace

BENCHMARK_MAIN();
