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
};

// The one DosReports: it keeps nothing, so every program and test can
// share it.
const DosReports& TheDosReports();

}  // namespace zylocon
