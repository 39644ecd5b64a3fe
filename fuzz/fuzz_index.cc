// Fuzzes the load of the subboard name index, SUBBOARD.SQX: an index whose
// length fits the tree and whose time stamp is current is taken as it is,
// so its record numbers and names reach the look-ups, the listing by
// position and an add and a delete. The input's first byte chooses between
// the input as the whole file and the input cut or padded to the tree's
// length, the form that is loaded without a rebuild.
#include "app/dos_reports.h"
#include "fuzz_bbs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  FuzzBbs& bbs = FuzzBbs::Get();
  bbs.Restore();
  FuzzBbs::Bytes index(data + 1, data + size);
  if ((data[0] & 1) == 0) {
    index.resize(bbs.Pristine("DATA/SUBBOARD.SQX").size());
  }
  bbs.Write("DATA/SUBBOARD.SQX", index);
  FuzzRun run;
  try {
    if (!run.Start()) __builtin_trap();
    zylocon::Modules& m = run.modules;
    if (!m.bbs.LoadBbsConfig()) __builtin_trap();
    auto& directories = m.directories;
    if (!directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
      __builtin_trap();
    }
    const std::int32_t count =
        directories.SubboardCount(bbsdata::MessageSubboards);
    for (std::int32_t i = 1; i <= count; ++i) {
      directories.SubboardAt(i, bbsdata::MessageSubboards);
    }
    for (const char* name : {"GENERAL", "GEN", "NEW", "ZZZ", ""}) {
      directories.FindSubboard(name, bbsdata::MessageSubboards);
    }
    if (m.bases.CreateSubboard("FUZZED", bbsdata::SubboardRecord{}, "MSGS")) {
      m.bases.CloseMessageBase();
    }
    // Whether a fuzzed index lets it or not, the delete must end in a
    // defined way.
    static_cast<void>(m.bases.DeleteSubboard("LOCAL", true));
    directories.CloseSubboardDirectory(bbsdata::MessageSubboards);
    m.bbs.CloseBbsConfig();
  } catch (const platform::ProgramExit& end) {
    if (!DefinedEnd(end.code)) __builtin_trap();
  } catch (const platform::IoFailure& failure) {
    if (!DefinedEnd(zylocon::TheDosReports().ExitCode(failure)))
      __builtin_trap();
  }
  return 0;
}
