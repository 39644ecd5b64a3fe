// The lines that tell the sysop of a failure, in the forms a DOS program of
// the BBS gives them, and the exit code each end of the program has. Both
// programs, ZYLOCON and PELMOX, end through these.
#pragma once

#include "platform/console.h"
#include "platform/failure.h"

namespace zylocon {

class DosReports final : public platform::Reports {
 public:
  void Tell(platform::Console& console,
            const platform::IoFailure& failure) const override;
  int ExitCode(const platform::IoFailure& failure) const override;
  // A full disk or a file size limit, which the report's lines give as the
  // disk write error: "FILE could not be written: disk full." (or "file too
  // large.").
  void Conclude(platform::Console& console,
                const platform::IoFailure& failure) const override;
};

// The one DosReports: it keeps nothing, so every program and test can
// share it.
const DosReports& TheDosReports();

}  // namespace zylocon
