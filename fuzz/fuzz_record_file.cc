// Fuzzes the record file layer and the tree: a fuzzed SUBBOARD.SL2 is
// opened, its tree searched and walked, and a node inserted and deleted.
// The READ error's end (exit code 2) is a defined result.
#include <fstream>
#include <string>

#include "bbsdata/bbsdata.h"
#include "fuzz_dir.h"
#include "platform/bytes.h"
#include "platform/scripted_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string& dir = FuzzDirectory();
  std::ofstream(dir + "/SUBBOARD.SL2", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data),
             static_cast<std::streamsize>(size));
  platform::ScriptedEnv scripted(dir);
  support::Multitasking tasks(scripted.clock());
  bbsdata::RecordFiles files(scripted.env(), tasks);
  files.StartRecordFiles();
  bbsdata::RecordFile file;
  file.name = "SUBBOARD.SL2";
  try {
    if (!files.OpenRecordFile(file)) return 0;
    if (file.recordSize < bbsdata::DirectoryEntry::Size ||
        file.recordSize > 4096) {
      files.CloseRecordFile(file);
      return 0;
    }
    bbsdata::RecordTree tree(files, file);
    bbsdata::DirectoryEntry key;
    key.SetName("FUZZ");
    std::vector<std::uint8_t> record(file.recordSize);
    std::copy(key.bytes.begin(), key.bytes.end(), record.begin());
    std::int32_t node = 0, parent = 0;
    std::uint8_t result = 0;
    tree.TreeSearch(record, bbsdata::SubboardNameCompare, node, parent, result);
    tree.TreeInsert(record, bbsdata::SubboardNameCompare, 0);
    std::copy(key.bytes.begin(), key.bytes.end(), record.begin());
    tree.TreeDelete(record, bbsdata::SubboardNameCompare);
    files.CloseRecordFile(file);
  } catch (const platform::ProgramExit& end) {
    if (end.code != 2) __builtin_trap();
  }
  return 0;
}
