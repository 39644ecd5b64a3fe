// How an operation reports its progress: the seam between the operations
// and whoever shows them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "conferences/plan.h"

namespace conferences {

// What a step found and did.
struct StepOutcome {
  StepResult result = StepResult::None;  // as the journal records it
  bool failed = false;                   // it could not be carried out
  bool unreachable = false;              // the BBS could not be opened
  bool orphaned = false;       // message base files without their subboard
  bool keptElsewhere = false;  // files outside the conference folder
  // Requests: the requests that went in the one message.
  std::size_t requests = 0;
  std::vector<std::string> removed;  // the lines a removal took out
  // DeleteSubboard: where its entry put the files; Request: the netmail
  // directory.
  std::string folder;
  // Request: why PELMOX was not run, or why it made no message (then the
  // request is marked not sent in PELMOX.LOG).
  std::string refusal;
};

// How the dialogues and the command line follow an operation: told of its
// plan as it begins, of each step before it is carried out and of its
// outcome after, and of the operation's end once it is done. The
// operations know nothing of the screen: the screens' texts
// (screens::ScreenProgress) and the command line's account of a
// subscription (zylocon::SubscriptionLines) are what they are told through.
// This one says nothing.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void Begin(const Plan& /*plan*/) {}
  virtual void Before(const Step& /*step*/) {}
  virtual void After(const Step& /*step*/, const StepOutcome& /*outcome*/) {}
  // The operation is done: what is said last.
  virtual void Done() {}
};

}  // namespace conferences
