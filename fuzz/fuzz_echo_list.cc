// Fuzzes the echo list screens on a scripted console: a directory of
// fuzzed *.na names for the picker, fuzzed keys for it and for the pages,
// and the list itself with fuzzed contents, paged to its end.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/dos_reports.h"
#include "fuzz_dir.h"
#include "platform/scripted_env.h"
#include "screens/screens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 1 << 17) return 0;
  FuzzedDataProvider input(data, size);
  const std::string& dir = FuzzDirectory();
  std::filesystem::remove_all(dir + "/e");
  std::filesystem::create_directory(dir + "/e");
  const std::string root = dir + "/e/";
  const int lists = input.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < lists; ++i) {
    std::string name = input.ConsumeRandomLengthString(40);
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name == "." || name == "..") {
      continue;
    }
    std::ofstream(root + name + ".na");
  }
  const std::string keys = input.ConsumeRandomLengthString(64);
  const std::string contents = input.ConsumeRemainingBytesAsString();
  std::ofstream(root + "echo.na", std::ios::binary) << contents;

  platform::ScriptedEnv scripted(root, zylocon::TheDosReports());
  platform::ScriptedTerminal& terminal = scripted.terminal();
  terminal.Type(keys);
  terminal.Key(27);
  // Enough keys to page through the whole list and leave it.
  const std::size_t pages = static_cast<std::size_t>(std::count(
                                contents.begin(), contents.end(), '\n')) /
                                19 +
                            2;
  for (std::size_t i = 0; i < pages; ++i) terminal.Type("C");
  terminal.Type("\r\r");
  try {
    std::string selection;
    screens::PickEchoListFile(scripted.env(), selection);
    screens::ShowEchoList(scripted.env(), "echo.na");
  } catch (const platform::ScriptExhausted&) {
    // The fuzzed keys went elsewhere than expected; the screens asked for
    // more and would have waited.
  } catch (const platform::ProgramExit& end) {
    // A line longer than the reader's buffer, or Ctrl-Break.
    if (end.code < 1 || end.code > 255) __builtin_trap();
  } catch (const platform::IoFailure& failure) {
    // A line longer than the reader's buffer, or Ctrl-Break.
    if (zylocon::TheDosReports().ExitCode(failure) < 1 ||
        zylocon::TheDosReports().ExitCode(failure) > 255)
      __builtin_trap();
  }
  return 0;
}
