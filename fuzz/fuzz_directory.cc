// Fuzzes the subboard directory as the programs use it, on the small BBS's
// SUBBOARD.SL2 with every header field chosen by the input (record size,
// data start, free head, tree root, spare word, node count), bytes of its
// records laid over by the input, its length cut or made sparse up to far
// past the most records a directory may have, and its index file kept,
// removed or fuzzed. The directory is loaded (from the index or by the
// rebuild), listed by position, searched by name, and a subboard added and
// two deleted, each with its release of the record; it is closed (saving
// the index) and loaded once more from what was saved. The add and the
// deletes are watched by an observer, and the images it kept must give
// SUBBOARD.SL2 back byte for byte, however far they came.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/dos_reports.h"
#include "fuzz_bbs.h"
#include "platform/bytes.h"

namespace {

constexpr const char* Directory = "DATA/SUBBOARD.SL2";
constexpr const char* Index = "DATA/SUBBOARD.SQX";

// A header field: left as made, one of the values that mark the edges, or
// any value at all.
template <typename T>
T Field(FuzzedDataProvider& input, T made,
        std::initializer_list<const T> edges) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return made;
    case 1:
      return input.PickValueInArray(edges);
    case 2:
      return static_cast<T>(made + input.ConsumeIntegralInRange(-3, 3));
    default:
      return input.ConsumeIntegral<T>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 4096) return 0;
  FuzzedDataProvider input(data, size);
  FuzzBbs& bbs = FuzzBbs::Get();
  bbs.Restore();
  FuzzBbs::Bytes file = bbs.Pristine(Directory);
  const std::span<std::uint8_t> header(file.data(), 24);
  const std::uint16_t recordSize =
      Field<std::uint16_t>(input, platform::GetU16(header, 2),
                           {0, 1, 5, 6, 8, 9, 159, 161, 4096, 65535});
  platform::PutU16(header, 2, recordSize);
  platform::PutI32(
      header, 4,
      Field<std::int32_t>(input, platform::GetI32(header, 4),
                          {0, 11, 12, 23, 24, 140, 5144, 5145, INT32_MAX, -1}));
  for (const std::size_t at : {8u, 12u, 16u, 20u}) {
    platform::PutI32(header, at,
                     Field<std::int32_t>(input, platform::GetI32(header, at),
                                         {0, 1, 2, 5, 6, 31, 32, 33, 32767,
                                          32768, INT32_MAX, INT32_MIN, -1}));
  }
  // Bytes of the records: links, names and their length bytes above all.
  const int patches = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < patches; ++i) {
    const std::size_t at =
        input.ConsumeIntegralInRange<std::size_t>(24, file.size() + 160);
    const std::vector<std::uint8_t> bytes =
        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(1, 9));
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + at);
  }
  bbs.Write(Directory, file);
  const std::string path = bbs.root() + "/" + Directory;
  std::error_code ignored;
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 1:
      std::filesystem::resize_file(
          path, input.ConsumeIntegralInRange<std::size_t>(0, file.size()),
          ignored);
      break;
    case 2: {
      // Sparse: only the length changes.
      const std::int64_t records = input.PickValueInArray<std::int64_t>(
          {32735, 32736, 32767, 32768, 40000, std::int64_t{1} << 31});
      std::filesystem::resize_file(
          path, static_cast<std::uintmax_t>(24 + records * 160), ignored);
      break;
    }
    default:
      break;
  }
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 1:
      std::filesystem::remove(bbs.root() + "/" + Index);
      break;
    case 2: {
      FuzzBbs::Bytes index = bbs.Pristine(Index);
      const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(
          input.ConsumeIntegralInRange<std::size_t>(0, 96));
      for (std::size_t i = 0; i < bytes.size() && i < index.size(); ++i) {
        index[i] = bytes[i];
      }
      if (input.ConsumeBool()) index.resize(bytes.size());
      bbs.Write(Index, index);
      break;
    }
    default:
      break;
  }
  // The stamp every file was written with, so that the index stays current
  // after the length changed.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(bbs.root() + "/CONFIG.SL2"),
      ignored);
  const std::uintmax_t before = std::filesystem::file_size(path);
  const std::string name = input.ConsumeRandomLengthString(9);
  // A sparse file far past the most records a directory may hold is
  // refused before any change; smaller ones are kept to compare.
  constexpr std::uintmax_t Compared = 8u << 20;
  std::string given;
  if (before <= Compared) {
    std::ifstream in(path, std::ios::binary);
    given.assign(std::istreambuf_iterator<char>(in), {});
  }
  bbsdata::ImageKeeper keeper;
  {
    FuzzRun run;
    try {
      if (!run.Start()) __builtin_trap();
      zylocon::Modules& m = run.modules;
      auto& directories = m.directories;
      if (!m.bbs.LoadBbsConfig()) __builtin_trap();
      for (int pass = 0; pass < 2; ++pass) {
        if (!directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
          break;
        }
        const std::int32_t count =
            directories.SubboardCount(bbsdata::MessageSubboards);
        for (std::int32_t i = 0; i <= count + 1; ++i) {
          directories.SubboardAt(i, bbsdata::MessageSubboards);
        }
        for (const std::string& n : {name, std::string("GENERAL"),
                                     std::string("GEN"), std::string("L")}) {
          directories.FindSubboard(n, bbsdata::MessageSubboards);
        }
        if (pass == 0) {
          m.recordFiles.observer = &keeper;
          if (m.bases.CreateSubboard("FUZZED", bbsdata::SubboardRecord{},
                                     "MSGS")) {
            m.bases.CloseMessageBase();
          }
          // Whether a fuzzed directory lets them or not, the deletes must
          // end in a defined way.
          static_cast<void>(m.bases.DeleteSubboard("LOCAL", true));
          static_cast<void>(m.bases.DeleteSubboard("FUZZED", true));
          m.recordFiles.observer = nullptr;
        }
        directories.CloseSubboardDirectory(bbsdata::MessageSubboards);
      }
      m.bbs.CloseBbsConfig();
    } catch (const platform::ProgramExit& end) {
      if (!DefinedEnd(end.code)) __builtin_trap();
    } catch (const platform::IoFailure& failure) {
      if (!DefinedEnd(zylocon::TheDosReports().ExitCode(failure)))
        __builtin_trap();
    }
    // The add grows the directory by one batch of free records at the most;
    // nothing is ever written past that.
    const std::uintmax_t after = std::filesystem::file_size(path);
    if (after > before + static_cast<std::uintmax_t>(bbsdata::DefaultGrowth) *
                             recordSize) {
      __builtin_trap();
    }
  }  // the run ends: its handles, and their locks, go
  if (before > Compared) return 0;
  // The next run takes the changes back.
  platform::ScriptedEnv scripted(FuzzBbs::Get().root(),
                                 zylocon::TheDosReports());
  support::Multitasking tasks(scripted.env().clock);
  bbsdata::RecordFiles files(scripted.env(), tasks);
  files.DosVersion = platform::HostDosVersion;
  try {
    if (files.RestoreImages(keeper.images).outcome !=
        bbsdata::RestoreOutcome::Restored) {
      __builtin_trap();
    }
  } catch (const platform::ProgramExit&) {
    __builtin_trap();
  } catch (const platform::IoFailure&) {
    __builtin_trap();
  }
  std::ifstream in(path, std::ios::binary);
  if (std::string(std::istreambuf_iterator<char>(in), {}) != given) {
    __builtin_trap();
  }
  for (const char* made :
       {"MSGS/FUZZED.HDR", "MSGS/FUZZED.MSG", "MSGS/FUZZED.MBR"}) {
    if (std::filesystem::exists(bbs.root() + "/" + made)) __builtin_trap();
  }
  return 0;
}
