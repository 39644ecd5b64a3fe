// Fuzzes PELMOX's message-number scan with directories of odd names.
#include <filesystem>
#include <fstream>
#include <string>

#include "app/dos_reports.h"
#include "fuzz_dir.h"
#include "netmail/netmail.h"
#include "platform/scripted_env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string& dir = FuzzDirectory();
  std::filesystem::remove_all(dir + "/n");
  std::filesystem::create_directory(dir + "/n");
  // Each line of the input is a file name; names holding a slash or NUL
  // can't exist and are skipped.
  std::string name;
  auto make = [&] {
    if (!name.empty() && name != "." && name != ".." &&
        name.find('/') == std::string::npos &&
        name.find('\0') == std::string::npos && name.size() < 200) {
      std::ofstream(dir + "/n/" + name);
    }
    name.clear();
  };
  for (std::size_t i = 0; i < size && i < 4096; ++i) {
    if (data[i] == '\n') {
      make();
    } else {
      name.push_back(static_cast<char>(data[i]));
    }
  }
  make();
  platform::ScriptedEnv scripted(dir, zylocon::TheDosReports());
  int highest = -1;
  if (!netmail::NextMessageNumber(scripted.env(), "n", highest))
    __builtin_trap();
  if (highest < 0 || highest > 32767) __builtin_trap();
  return 0;
}
