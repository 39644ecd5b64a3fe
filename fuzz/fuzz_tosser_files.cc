// Fuzzes the tosser-file cleanup of a delete on fuzzed file contents:
// SLEXPORT.BAT, SLIMPORT.BAT, the ledger and AREAS.BBS, each from its own
// part of the input, cleaned of one conference whose name the input also
// chooses. Each file must afterwards hold only lines it held before (the
// import batch's trimmed), so a cleanup never makes up a line.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "conferences/conferences.h"
#include "fuzz_dir.h"
#include "platform/scripted_env.h"

namespace {

const char* const Names[] = {"GENERAL", "NET", "FIDONET", "A",       "general",
                             "SYSOP",   "",    " ",       "GEN ERAL"};

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a file as the text reader takes them: ended by CR LF, CR
// or LF, nothing after an end-of-file mark.
std::set<std::string> LinesOf(const std::string& bytes, bool trim) {
  std::set<std::string> lines;
  std::string line;
  auto add = [&] {
    if (trim) {
      const std::size_t first = line.find_first_not_of(' ');
      line = first == std::string::npos
                 ? std::string()
                 : line.substr(first, line.find_last_not_of(' ') - first + 1);
    }
    lines.insert(line);
    line.clear();
  };
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
    if (bytes[i] == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      add();
    } else if (bytes[i] == '\n') {
      add();
    } else {
      line.push_back(bytes[i]);
    }
  }
  add();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 1 << 16) return 0;
  FuzzedDataProvider input(data, size);
  const std::string& dir = FuzzDirectory();
  std::filesystem::remove_all(dir + "/t");
  std::filesystem::create_directories(dir + "/t");
  const std::string root = dir + "/t/";
  Put(root + "zylocon.cfg",
      "C:\\SLBBS\\MSGS\\\r\nN_BOTH\r\nC:\\ECHOMAIL\\\r\n\r\n\r\nCD \\ECHO\\\r\n"
      "SLMAIL EXPORT\r\nC:\\SLBBS\\\r\nIF EXIST 1.MSG SLMAIL IMPORT\r\n"
      "IF EXIST 1.MSG DEL *.MSG\r\n1\r\n2320\r\n5\r\n1:2320/100\r\n");
  const std::string name =
      Names[input.ConsumeIntegralInRange<std::size_t>(0, std::size(Names) - 1)];
  const char* const files[] = {"slexport.bat", "slimport.bat", "tags.dat",
                               "areas.bbs"};
  std::string before[4];
  for (int i = 0; i < 4; ++i) {
    before[i] = input.ConsumeRandomLengthString(16384);
    Put(root + files[i], before[i]);
  }
  platform::ScriptedEnv scripted(root);
  platform::Env& env = scripted.env();
  try {
    conferences::LookupLedgerTag(env, name);
    conferences::RemoveExportLine(env, name);
    conferences::RemoveImportGroup(env, name);
    conferences::RemoveAreaLine(env, name);
  } catch (const platform::ProgramExit& end) {
    // A line too long for its buffer or a file that can't be read ends
    // with the run-time error report.
    if (end.code < 1 || end.code > 162) __builtin_trap();
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    const bool trim = i == 1;
    const std::set<std::string> old = LinesOf(before[i], trim);
    for (const std::string& line : LinesOf(Get(root + files[i]), trim)) {
      if (!line.empty() && old.count(line) == 0) __builtin_trap();
    }
  }
  return 0;
}
