// The screens' texts of an add and a delete as the steps are carried out,
// with their colours.
#include "screens/progress_lines.h"

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "ui/ui.h"

namespace screens {

using conferences::ActionOf;
using conferences::KindOf;
using conferences::Step;
using conferences::StepKind;
using conferences::StepOutcome;
namespace step = conferences::step;

namespace {

// Tells the sysop, in lines on the console, how the steps of an add or a delete go. Before speaks
// ahead of a step and After once its outcome is known, both choosing by the step's kind; neither
// carries out or changes a step. Begin empties closing_, a subboard's deletion may fill it, and
// Done prints and empties it, so one object can serve several operations in turn.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         platform::SameNameNoCase(text.substr(text.size() - end.size()), end);
}

// Either slash ends a folder; a path with neither comes back whole and one that ends in a slash
// gives "".
std::string LastPart(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

}  // namespace

void ScreenProgress::Before(const Step& step) {
  platform::Console& console = env_.console;
  if (KindOf(step) == StepKind::RemoveDirectory) {
    console.PutLine();
    console.PutLine("***** Note you may see \"file not found\" ****");
    console.Pause(1000);
  } else if (KindOf(step) == StepKind::RemoveLedgerLine) {
    // The texts of the steps before this one are gone after this clear, so whatever must outlast
    // it has to wait for Done.
    console.ClearScreen();
  }
}

void ScreenProgress::After(const Step& step, const StepOutcome& outcome) {
  platform::Console& console = env_.console;
  switch (KindOf(step)) {
    case StepKind::CreateSubboard: {
      // std::get throws std::bad_variant_access when the step holds another alternative, so KindOf
      // and the type named here must agree in each case.
      const auto& subboard = std::get<step::CreateSubboard>(step);
      if (outcome.failed) {
        console.PutLine("The BBS could not make the subboard " + subboard.name +
                        "; nothing was changed.");
        if (outcome.orphaned) {
          console.PutLine("Its message base files " + subboard.name +
                          ".HDR, .MSG and .MBR are there without a subboard;");
          console.PutLine("move them away or run the repair utility first.");
        }
      } else {
        console.PutLine("Conference made....");
      }
      break;
    }
    case StepKind::AppendLines: {
      const auto& append = std::get<step::AppendLines>(step);
      // The two batch files serve as marks of progress, known by the end of their path whatever
      // its case; lines added to other files pass in silence.
      if (EndsWith(append.file, "slexport.bat")) {
        ui::SetColours(console, ui::Palette::Text);
        console.PutLine("Please stand by.........");
      } else if (EndsWith(append.file, "slimport.bat")) {
        console.PutLine("All required files edited");
      }
      break;
    }
    case StepKind::MakeDirectory: {
      const auto& directory = std::get<step::MakeDirectory>(step);
      console.PutLine(outcome.failed
                          ? "Could not make dir " + directory.folder
                          : "Dir " + LastPart(directory.folder) + " made");
      break;
    }
    case StepKind::DeleteSubboard: {
      const auto& subboard = std::get<step::DeleteSubboard>(step);
      if (outcome.failed) {
        console.PutLine("The BBS could not delete the subboard " +
                        subboard.name + "; nothing was changed.");
      } else {
        console.PutText("Subboard " + subboard.name + " Deleted");
        console.Pause(1000);
        if (outcome.keptElsewhere) {
          // Kept for Done rather than printed, since a RemoveLedgerLine step still to come clears
          // the screen.
          closing_ = "Its message base files were left in " + outcome.folder +
                     ", outside the conference folder " + subboard.folder;
        }
      }
      break;
    }
    case StepKind::RemoveExportLines: {
      const auto& lines = std::get<step::RemoveExportLines>(step);
      // One line for each entry removed, all of the same text: three entries print it three times,
      // none prints nothing.
      for (std::size_t i = 0; i < outcome.removed.size(); ++i) {
        console.PutLine("Removing " + lines.name +
                        " from the rest of the files");
      }
      break;
    }
    case StepKind::RemoveDirectory:
      // Absent is asked first, so a directory that was not there is told as not found even where
      // failed is set too.
      if (outcome.result == conferences::StepResult::Absent) {
        console.PutLine("File not found");
      } else if (outcome.failed) {
        console.PutLine("Could not " + ActionOf(step));
      }
      break;
    case StepKind::RemoveLedgerLine: {
      const auto& ledger = std::get<step::RemoveLedgerLine>(step);
      // The text belongs to the step, not to its outcome: an empty one means the plan already had
      // no ledger line for this name.
      if (ledger.text.empty()) {
        ui::SetColours(console, ui::Palette::Text);
        console.PutLine(" Areatag  " + ledger.name + "  not found!");
        console.PutLine(" I am sorry you will have to manually remove the");
        console.PutLine(" associated tag.");
        console.Pause(1000);
      }
      break;
    }
    case StepKind::Request:
    case StepKind::Requests:
      // Two kinds share this case, hence std::get_if below: it gives null for Requests, and that
      // is tested before the text is read.
      if (!outcome.refusal.empty()) console.PutLine(outcome.refusal);
      // The drop request's output stays a moment before the closing lines.
      if (const auto* request = std::get_if<step::Request>(&step);
          outcome.result == conferences::StepResult::Sent &&
          request != nullptr && request->text.starts_with("-")) {
        console.Pause(1000);
      }
      break;
    default:
      break;
  }
}

void ScreenProgress::Begin(const conferences::Plan& /*plan*/) {
  // Drops what an operation that never came to Done may have left.
  closing_.clear();
}

void ScreenProgress::Done() {
  // Said last, on the screen the clean-up leaves, where the sysop sees it.
  if (!closing_.empty()) env_.console.PutLine(closing_);
  closing_.clear();
}

}  // namespace screens
