// Fuzzes the reader of NETWORKS.CFG: whatever the bytes, a list of networks
// or the line and what is wrong there, and the networks it gives are
// written back as lines that read as the same networks.
#include <fstream>
#include <string>

#include "app/dos_reports.h"
#include "fuzz_dir.h"
#include "platform/scripted_env.h"
#include "settings/networks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string& dir = FuzzDirectory();
  std::ofstream(dir + "/NETWORKS.CFG", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data),
             static_cast<std::streamsize>(size));
  platform::ScriptedEnv scripted(dir, zylocon::TheDosReports());
  const settings::NetworksRead read = settings::ReadNetworks(scripted.env());
  if (read.fault) {
    if (read.fault->line < 1 || read.fault->what.empty() ||
        !read.networks.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  const settings::NetworksRead again =
      settings::ParseNetworks(settings::NetworksLines(read.networks));
  if (again.fault || again.networks != read.networks) __builtin_trap();
  return 0;
}
