// Ends held back over a stretch of steps that must not be cut in the middle,
// the same on every host: each host only says whether it was told to end.
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/platform_internal.h"

namespace platform {

namespace {
// How many DeferredEnds are alive; while any is, a termination waits.
int deferredEnds = 0;
}  // namespace

bool TerminationDeferred() { return deferredEnds > 0; }

void CheckTermination() {
  if (!TerminationDeferred()) EndIfTerminationCame();
}

void StopIfTerminated() { CheckTermination(); }

DeferredEnds::DeferredEnds(Console& console) : console_(console) {
  ++deferredEnds;
  console_.DeferBreak(true);
}

DeferredEnds::~DeferredEnds() {
  --deferredEnds;
  console_.DeferBreak(false);
}

void DeferredEnds::AtStepBoundary() {
  if (console_.TakeDeferredBreak()) console_.EndOnBreak();
  EndIfTerminationCame();
}

}  // namespace platform
