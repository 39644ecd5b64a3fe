// The command line's and the picker's account of a subscription or an
// unsubscription.
#include <algorithm>

#include "app/zylocon.h"
#include "conferences/plan.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace zylocon {

using conferences::KindOf;
using conferences::Operation;
using conferences::Step;
using conferences::StepKind;
using conferences::StepOutcome;
using conferences::StepResult;
namespace step = conferences::step;

// Turns the steps of a running plan into console lines, one step at a time. Begin keeps the plan's
// address and no copy, so the plan must stay alive and in place while After is called; before
// Begin, After prints nothing. After chooses its wording by the kind of step and the plan's
// operation, and finds the conference from the step's position in the plan. Kinds without a case
// of their own print nothing.
void SubscriptionLines::Begin(const conferences::Plan& plan) { plan_ = &plan; }

void SubscriptionLines::After(const Step& step, const StepOutcome& outcome) {
  if (plan_ == nullptr) return;
  const conferences::Plan& plan = *plan_;
  platform::Console& console = env_.console;
  const bool subscribe = plan.operation == Operation::Subscribe;
  switch (KindOf(step)) {
    case StepKind::CreateSubboard:
    case StepKind::DeleteSubboard: {
      const auto* made = std::get_if<step::CreateSubboard>(&step);
      const auto* gone = std::get_if<step::DeleteSubboard>(&step);
      // The case labels admit just these two kinds, so gone is set whenever made is null.
      const std::string& name = made != nullptr ? made->name : gone->name;
      const std::string& folder = made != nullptr ? made->folder : gone->folder;
      // A failure takes precedence over keptElsewhere; a step with neither prints nothing here.
      if (outcome.failed) {
        console.PutLine("The BBS could not " +
                        std::string(subscribe ? "make" : "delete") +
                        " the subboard " + name +
                        "; it was left out, its request with it.");
        if (outcome.orphaned) {
          console.PutLine("Its message base files " + name +
                          ".HDR, .MSG and .MBR are there without a subboard;");
          console.PutLine("move them away or run the repair utility first.");
        }
      } else if (outcome.keptElsewhere) {
        console.PutLine("The message base files of " + name + " were left in " +
                        outcome.folder + ", outside the conference folder " +
                        folder);
      }
      break;
    }
    // The last step of a conference's part: the add's directory, the
    // delete's area line.
    case StepKind::MakeDirectory:
    case StepKind::RemoveAreaLine: {
      // The executor tells of the plan's own steps: where the step stands
      // gives its conference and, for a subscription, its tag.
      const auto index = static_cast<std::size_t>(&step - plan.steps.data());
      if (index >= plan.steps.size()) break;
      const std::vector<std::size_t> starts = ConferenceStarts(plan);
      // upper_bound finds the first start past index, so the start before it opens this step's
      // part: with starts 0, 3, 6, index 4 gives 2 - 1 = part 1, and so does index 3.
      const auto part = static_cast<std::size_t>(
          std::upper_bound(starts.begin(), starts.end(), index) -
          starts.begin() - 1);
      // back() needs a non-empty list, which the index check above ensures.
      const auto* last = std::get_if<step::Requests>(&plan.steps.back());
      const std::vector<std::string> none;
      const std::vector<std::string>& requests =
          last != nullptr ? last->lines : none;
      std::string line =
          (subscribe ? "Made " : "Deleted ") + ConferenceAt(plan, index);
      // Request lines pair with conferences by position; if the plan does not end in a Requests
      // step, the list is empty and the tag is left off.
      if (subscribe && part < requests.size()) line += " for " + requests[part];
      const auto* directory = std::get_if<step::MakeDirectory>(&step);
      if (directory != nullptr && outcome.failed) {
        line += " (could not make dir " + directory->folder + ")";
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
