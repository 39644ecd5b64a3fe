// The lines an operation's progress shows: the screens' texts of an add and
// a delete, and the command line's account of a subscription.
#include <algorithm>

#include "conferences/executor.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "ui/ui.h"

namespace conferences {
// --- The screens' texts
// -------------------------------------------------------

namespace {

// Compares without regard to case, so "C:\BBS\SLEXPORT.BAT" ends with "slexport.bat". The length
// test must come first: with a text shorter than the end, the unsigned subtraction would wrap and
// substr would throw. Only the tail is compared, so a longer file name with the same ending
// matches too.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         platform::SameNameNoCase(text.substr(text.size() - end.size()), end);
}

// Cuts at the last slash of either kind, so "C:\BBS/ECHO" gives "ECHO". A path without a slash
// comes back whole, and one that ends in a slash gives an empty string.
std::string LastPart(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

}  // namespace

void ScreenProgress::Before(const Step& step) {
  platform::Console& console = env_.console;
  if (step.kind == StepKind::RemoveDirectory) {
    // Said ahead of the removal, because After may answer this same step with "File not found".
    console.PutLine();
    console.PutLine("***** Note you may see \"file not found\" ****");
    console.Pause(1000);
  } else if (step.kind == StepKind::RemoveLedgerLine) {
    console.ClearScreen();
  }
}

void ScreenProgress::After(const Step& step, const StepOutcome& outcome) {
  platform::Console& console = env_.console;
  // A kind without a case here falls to the default and shows nothing.
  switch (step.kind) {
    case StepKind::CreateSubboard:
      if (outcome.failed) {
        console.PutLine("The BBS could not make the subboard " + step.name +
                        "; nothing was changed.");
        if (outcome.orphaned) {
          console.PutLine("Its message base files " + step.name +
                          ".HDR, .MSG and .MBR are there without a subboard;");
          console.PutLine("move them away or run the repair utility first.");
        }
      } else {
        console.PutLine("Conference made....");
      }
      break;
    case StepKind::AppendLines:
      // The batch file's name picks the text, whatever folder it is in; lines appended to other
      // files pass without a word.
      if (EndsWith(step.file, "slexport.bat")) {
        shell::SetColours(console, shell::Palette::Text);
        console.PutLine("Please stand by.........");
      } else if (EndsWith(step.file, "slimport.bat")) {
        console.PutLine("All required files edited");
      }
      break;
    case StepKind::MakeDirectory:
      console.PutLine(outcome.failed
                          ? "Could not make dir " + step.folder
                          : "Dir " + LastPart(step.folder) + " made");
      break;
    case StepKind::DeleteSubboard:
      if (outcome.failed) {
        console.PutLine("The BBS could not delete the subboard " + step.name +
                        "; nothing was changed.");
      } else {
        console.PutText("Subboard " + step.name + " Deleted");
        console.Pause(1000);
        if (outcome.keptElsewhere) {
          // Kept in closing_ instead of printed here, among the lines of the steps. It is set only
          // when the deletion succeeded.
          closing_ = "Its message base files were left in " + outcome.folder +
                     ", outside the conference folder " + step.folder;
        }
      }
      break;
    case StepKind::RemoveExportLines:
      // The index only counts: three lines taken out give the same text three times, and none
      // taken out gives no text.
      for (std::size_t i = 0; i < outcome.removed.size(); ++i) {
        console.PutLine("Removing " + step.name +
                        " from the rest of the files");
      }
      break;
    case StepKind::RemoveDirectory:
      if (outcome.missing) {
        console.PutLine("File not found");
      } else if (outcome.failed) {
        console.PutLine("Could not remove directory " + step.folder);
      }
      break;
    case StepKind::RemoveLedgerLine:
      // An empty text means the plan found no ledger line to remove, so the sysop is told to do it
      // by hand.
      if (step.text.empty()) {
        shell::SetColours(console, shell::Palette::Text);
        console.PutLine(" Areatag  " + step.name + "  not found!");
        console.PutLine(" I am sorry you will have to manually remove the");
        console.PutLine(" associated tag.");
        console.Pause(1000);
      }
      break;
    case StepKind::Request:
    case StepKind::Requests:
      if (!outcome.refusal.empty()) console.PutLine(outcome.refusal);
      // The drop request's output stays a moment before the closing lines.
      if (outcome.result == "sent" && step.text.starts_with("-")) {
        console.Pause(1000);
      }
      break;
    default:
      break;
  }
}

// After works out a step's place from its address within plan_.steps. The steps reported must
// therefore be the elements of that very vector, not equal copies, and it must not be reallocated
// while the operation runs.
LineProgress::LineProgress(platform::Env& env, const Plan& plan)
    : env_(env), plan_(plan) {}

void LineProgress::After(const Step& step, const StepOutcome& outcome) {
  platform::Console& console = env_.console;
  const bool subscribe = plan_.operation == Operation::Subscribe;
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
      const auto index = static_cast<std::size_t>(&step - plan_.steps.data());
      // Without a place in the plan there is no conference to name, so no line is printed. Past
      // this test the plan has at least one step, which the call of back() below relies on.
      if (index >= plan_.steps.size()) break;
      const std::vector<std::size_t> starts = ConferenceStarts(plan_);
      // Finds the first start beyond the index and goes one back; starts must be in ascending
      // order. With starts 0, 4 and 8, index 5 stops at the 8, position 2, and gives part 1. Index
      // 4 gives part 1 as well, since upper_bound passes over an equal start.
      const auto part = static_cast<std::size_t>(
          std::upper_bound(starts.begin(), starts.end(), index) -
          starts.begin() - 1);
      // For a subscription the plan's last step holds the request lines, one for each conference
      // in the order of the parts. For other operations these lines are not used.
      const std::vector<std::string>& requests = plan_.steps.back().lines;
      std::string line =
          (subscribe ? "Made " : "Deleted ") + ConferenceAt(plan_, index);
      // The bound leaves the tag off when the last step has fewer lines than there are
      // conferences.
      if (subscribe && part < requests.size()) line += " for " + requests[part];
      // A directory that could not be made is added to the line as a remark; the conference is
      // still reported as made.
      if (step.kind == StepKind::MakeDirectory && outcome.failed) {
        line += " (could not make dir " + step.folder + ")";
      }
      console.PutLine(line);
      break;
    }
    case StepKind::Requests:
      // A refusal takes the place of the count, so the two are not shown together.
      if (!outcome.refusal.empty()) {
        console.PutLine(outcome.refusal);
      } else if (outcome.result == "sent" || outcome.result == "found") {
        console.PutLine("One AreaFix message holds the " +
                        std::to_string(outcome.requests) +
                        (outcome.requests == 1 ? " request." : " requests."));
      }
      break;
    default:
      break;
  }
}
}  // namespace conferences
