// The command line's and the picker's account of a subscription or an
// unsubscription.
#include <algorithm>

#include "app/zylocon.h"
#include "conferences/plan.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace zylocon {

using conferences::Operation;
using conferences::Step;
using conferences::StepKind;
using conferences::StepOutcome;
using conferences::StepResult;

void SubscriptionLines::Begin(const conferences::Plan& plan) { plan_ = &plan; }

void SubscriptionLines::After(const Step& step, const StepOutcome& outcome) {
  if (plan_ == nullptr) return;
  const conferences::Plan& plan = *plan_;
  platform::Console& console = env_.console;
  const bool subscribe = plan.operation == Operation::Subscribe;
  switch (step.kind) {
    case StepKind::CreateSubboard:
    case StepKind::DeleteSubboard:
      if (outcome.failed) {
        console.PutLine("The BBS could not " +
                        std::string(subscribe ? "make" : "delete") +
                        " the subboard " + step.name +
                        "; it was left out, its request with it.");
        if (outcome.orphaned) {
          console.PutLine("Its message base files " + step.name +
                          ".HDR, .MSG and .MBR are there without a subboard;");
          console.PutLine("move them away or run the repair utility first.");
        }
      } else if (outcome.keptElsewhere) {
        console.PutLine("The message base files of " + step.name +
                        " were left in " + outcome.folder +
                        ", outside the conference folder " + step.folder);
      }
      break;
    // The last step of a conference's part: the add's directory, the
    // delete's area line.
    case StepKind::MakeDirectory:
    case StepKind::RemoveAreaLine: {
      // The executor tells of the plan's own steps: where the step stands
      // gives its conference and, for a subscription, its tag.
      const auto index = static_cast<std::size_t>(&step - plan.steps.data());
      if (index >= plan.steps.size()) break;
      const std::vector<std::size_t> starts = ConferenceStarts(plan);
      const auto part = static_cast<std::size_t>(
          std::upper_bound(starts.begin(), starts.end(), index) -
          starts.begin() - 1);
      const std::vector<std::string>& requests = plan.steps.back().lines;
      std::string line =
          (subscribe ? "Made " : "Deleted ") + ConferenceAt(plan, index);
      if (subscribe && part < requests.size()) line += " for " + requests[part];
      if (step.kind == StepKind::MakeDirectory && outcome.failed) {
        line += " (could not make dir " + step.folder + ")";
      }
      console.PutLine(line);
      break;
    }
    case StepKind::Requests:
      if (!outcome.refusal.empty()) {
        console.PutLine(outcome.refusal);
      } else if (outcome.result == StepResult::Sent ||
                 outcome.result == StepResult::Found) {
        console.PutLine("One AreaFix message holds the " +
                        std::to_string(outcome.requests) +
                        (outcome.requests == 1 ? " request." : " requests."));
      }
      break;
    default:
      break;
  }
}
}  // namespace zylocon
