// Fuzzes the record file layer and the tree on a fuzzed file: every header
// field (record size, data start, free head) and the tree header (root,
// spare word, node count) are bytes of the input, with nothing skipped. A
// 160-byte directory entry is read from it as the directory reads one; the
// tree is searched, inserted into and deleted from with record-sized keys;
// records are allocated and released. Each part runs on its own: the READ
// error's end (exit code 2) of one does not keep the next from running.
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "app/dos_reports.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "fuzz_dir.h"
#include "platform/bytes.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/scripted_env.h"

namespace {

// The key of a generic tree: the bytes after the links, as far as the
// record goes, compared as unsigned bytes.
std::uint8_t CompareBytes(std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> record) {
  constexpr std::size_t From = 9;
  constexpr std::size_t Length = 8;
  const std::size_t end = std::min({key.size(), record.size(), From + Length});
  for (std::size_t i = From; i < end; ++i) {
    if (key[i] != record[i]) {
      return key[i] < record[i] ? bbsdata::KeyBefore : bbsdata::KeyAfter;
    }
  }
  return bbsdata::KeyEqual;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string& dir = FuzzDirectory();
  std::ofstream(dir + "/SUBBOARD.SL2", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data),
             static_cast<std::streamsize>(size));
  platform::ScriptedEnv scripted(dir, zylocon::TheDosReports());
  support::Multitasking tasks(scripted.clock());
  bbsdata::RecordFiles files(scripted.env(), tasks);
  bbsdata::RecordFile file;
  file.name = "SUBBOARD.SL2";
  // One part of the run; the file is closed after it (which writes back
  // what a lock's cache holds) whatever its end.
  auto part = [&](const std::function<void()>& body) {
    try {
      if (!files.OpenRecordFile(file)) return;
      body();
    } catch (const platform::ProgramExit& end) {
      if (end.code != 2) __builtin_trap();
    } catch (const platform::IoFailure& failure) {
      if (zylocon::TheDosReports().ExitCode(failure) != 2) __builtin_trap();
    }
    try {
      files.CloseRecordFile(file);
    } catch (const platform::ProgramExit& end) {
      if (end.code != 2) __builtin_trap();
    } catch (const platform::IoFailure& failure) {
      if (zylocon::TheDosReports().ExitCode(failure) != 2) __builtin_trap();
    }
  };
  const std::int64_t before =
      static_cast<std::int64_t>(std::max<std::size_t>(size, 12));

  // As the directory reads an entry: only a 160-byte record fits.
  part([&] {
    bbsdata::DirectoryEntry entry;
    const std::int32_t root =
        size >= 16 ? platform::GetI32({data, size}, 12) : 1;
    files.ReadRecord(file, root, entry.bytes);
    if (file.recordSize != bbsdata::DirectoryEntry::Size) __builtin_trap();
  });

  part([&] {
    bbsdata::RecordTree tree(files, file);
    std::vector<std::uint8_t> key(file.recordSize);
    for (std::size_t i = 9; i < key.size() && i < 17; ++i) {
      key[i] = static_cast<std::uint8_t>('F' + i);
    }
    std::vector<std::uint8_t> record = key;
    std::int32_t node = 0, parent = 0;
    std::uint8_t result = 0;
    tree.Search(record, CompareBytes, node, parent, result);
    record = key;
    // Whatever the insert came to, the delete and the checks below follow.
    std::int32_t recno = 0;
    static_cast<void>(tree.Insert(record, CompareBytes, recno));
    record = key;
    tree.Delete(record, CompareBytes);
    // A key of another size is refused, never copied over.
    std::vector<std::uint8_t> other(file.recordSize + 1u);
    tree.Search(other, CompareBytes, node, parent, result);
    __builtin_trap();
  });

  part([&] {
    if (!files.LockFile(file, 15)) return;
    const std::int32_t r = files.AllocateRecord(file);
    files.ReleaseRecord(file, r);
    files.ReleaseRecord(file, files.RecordCount(file));
    files.UnlockFile(file);
  });

  // Two allocations at the most added records; nothing runs away.
  // The file written above is still there: nothing here removes it.
  std::int64_t after = 0;
  if (scripted.env().files.FileLength("SUBBOARD.SL2", after) !=
      platform::IoOk) {
    __builtin_trap();
  }
  const std::int64_t recordSize = size >= 4 ? data[2] | (data[3] << 8) : 0;
  if (after > before + 2 * bbsdata::DefaultGrowth * recordSize) {
    __builtin_trap();
  }
  return 0;
}
