// Fuzzes the read of a message base's header: a fuzzed GENERAL.HDR is
// opened through the directory, its subboard record read, written back and
// refreshed into the index; then an add over the same base and the delete
// of the subboard with its files.
#include "app/dos_reports.h"
#include "fuzz_bbs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 65536) return 0;
  FuzzBbs& bbs = FuzzBbs::Get();
  bbs.Restore();
  bbs.Write("MSGS/GENERAL.HDR", data, size);
  FuzzRun run;
  try {
    if (!run.Start()) __builtin_trap();
    zylocon::Modules& m = run.modules;
    if (!m.bbs.LoadBbsConfig()) __builtin_trap();
    if (!m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
      __builtin_trap();
    }
    if (m.bases.OpenMessageBase("GENERAL")) {
      m.bases.WriteBaseHeader();
      m.bases.CloseMessageBase();
    }
    // The entry goes, the fuzzed base stays: the add finds it and loads
    // its record instead of making a new one.
    static_cast<void>(m.bases.DeleteSubboard("GENERAL", false));
    if (m.bases.CreateSubboard("GENERAL", bbsdata::SubboardRecord{}, "MSGS")) {
      m.bases.CloseMessageBase();
    }
    // Whether the fuzzed base lets it or not, the delete must end in a
    // defined way.
    static_cast<void>(m.bases.DeleteSubboard("GENERAL", true));
    m.directories.CloseSubboardDirectory(bbsdata::MessageSubboards);
    m.bbs.CloseBbsConfig();
  } catch (const platform::ProgramExit& end) {
    if (!DefinedEnd(end.code)) __builtin_trap();
  } catch (const platform::IoFailure& failure) {
    if (!DefinedEnd(zylocon::TheDosReports().ExitCode(failure)))
      __builtin_trap();
  }
  return 0;
}
