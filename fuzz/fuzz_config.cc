// Fuzzes the load of CONFIG.SL2: the size and version checks, the node
// records it prepares from the node number and count, the data path it
// names, and then the user files and the subboard directory found there.
// The input's first byte chooses between the input as the whole file and
// the input laid over the demo's CONFIG.SL2 at an offset, so that most
// inputs pass the size check and reach the fields.
#include "app/dos_reports.h"
#include "fuzz_bbs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3 || size > 16384) return 0;
  FuzzBbs& bbs = FuzzBbs::Get();
  bbs.Restore();
  if ((data[0] & 1) != 0) {
    bbs.Write("CONFIG.SL2", data + 1, size - 1);
  } else {
    FuzzBbs::Bytes config = bbs.Pristine("CONFIG.SL2");
    std::size_t at = (data[1] | (data[2] << 8)) % config.size();
    for (std::size_t i = 3; i < size && at < config.size(); ++i, ++at) {
      config[at] = data[i];
    }
    bbs.Write("CONFIG.SL2", config);
  }
  FuzzRun run;
  try {
    if (!run.Start()) return 0;
    bbsdata::BbsSystem& system = run.modules.bbs;
    if (system.LoadBbsConfig()) {
      if (system.OpenUserFiles()) system.CloseUserFiles();
      if (run.modules.directories.LoadSubboardDirectory(
              bbsdata::MessageSubboards)) {
        run.modules.directories.FindSubboard("GENERAL",
                                             bbsdata::MessageSubboards);
        run.modules.directories.CloseSubboardDirectory(
            bbsdata::MessageSubboards);
      }
      system.CloseBbsConfig();
    }
  } catch (const platform::ProgramExit& end) {
    if (!DefinedEnd(end.code)) __builtin_trap();
  } catch (const platform::IoFailure& failure) {
    if (!DefinedEnd(zylocon::TheDosReports().ExitCode(failure)))
      __builtin_trap();
  }
  return 0;
}
