// The executor of conference plans: a plan's steps carried out in order
// under the installation lock, each journalled, and taken back when a BBS
// step fails. The recovery of a journal a run left behind is recovery.h's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/bbs_system.h"
#include "conferences/conferences.h"
#include "conferences/journal.h"
#include "conferences/plan.h"
#include "conferences/progress.h"

namespace conferences {

enum class RunResult {
  Done,
  NotDone,         // the BBS would not make or delete the subboard
  BbsUnreachable,  // the BBS could not be opened
  Stuck,           // a journal's BBS step can't be undone: it stays
};

// Whether a step changes the BBS's own files.
bool IsBbsStep(StepKind kind);
// The operation of a plan as the lines about its journal name it.
std::string OperationText(const Plan& plan);
// The lines a removal step takes out of its file, read through a buffer;
// with `rewrite` the lines that stay are written to it as they come.
std::vector<std::string> StreamRemoval(platform::Env& env, const Step& step,
                                       platform::TextWriter* rewrite);
// Where a run of lines stands in a file, consecutively; the last such
// place, or npos.
std::size_t LastRun(const std::vector<std::string>& lines,
                    const std::vector<std::string>& run);
// Whether a file's lines already hold the lines an append would add.
bool Holds(const step::AppendLines& step,
           const std::vector<std::string>& lines);

// Carries out a step of a tosser file or the ledger: an append, unless the
// file holds the lines already, or a removal by its file's rule.
StepOutcome CarryOutTextStep(platform::Env& env, const Step& step);
// The tosser's files and the ledger without a conference's lines, as a
// delete's plan takes them out, with nothing journalled, no BBS, no
// directory and no request: for benchmarks and fuzzing.
void RemoveConferenceLines(platform::Env& env, std::string_view name);

// Carries out one plan under the installation lock the caller holds.
class Executor {
 public:
  Executor(platform::Env& env, BbsModules& m, const Plan& plan,
           Progress& progress);
  // A new operation: the journal begun, every step, the journal removed.
  // Ctrl-Break and the signals to end take effect between steps; an end in
  // the middle (a disk full, say) leaves the journal for the next run and
  // says so.
  RunResult Run();
  // The operation of a journal found: the steps not done, after undoing
  // what a BBS step cut short had begun; or, after a failure, what came
  // before it taken back.
  RunResult Resume(const JournalContents& contents);
  // A subscription's conferences that the BBS would not make (or delete):
  // each was left out whole, its request with it, and the others went on.
  std::size_t refused() const;

 private:
  RunResult Steps(std::vector<StepResult>& results);
  // Whether the plan is a subscription's or an unsubscription's.
  bool Many() const;
  // The conference part that holds a step, or npos for the request.
  std::size_t PartOf(std::size_t index) const;
  // The end of the part that holds a step: the next part's first step.
  std::size_t PartEnd(std::size_t index) const;
  StepOutcome SendRequests(const std::vector<std::string>& requests, bool many);
  // Whether a step is an append that a take-back undoes when a BBS step
  // after it fails.
  bool MayBeTakenBack(std::size_t index) const;
  StepOutcome CarryOut(std::size_t index);
  // Opens the BBS and its subboard directory for a BBS step; false, with
  // the outcome saying so, when the BBS can't be opened.
  bool OpenBbs(StepOutcome& outcome);
  // After a BBS step: the BBS closed (its index written first when the
  // step changed it), unless a subscription keeps it open for the next.
  void ReleaseBbs(bool changed);
  // The BBS a subscription kept open, closed with its index written.
  void CloseBbs();
  // The appends from step `from` to the one that failed, newest first.
  void TakeBack(std::size_t from, std::size_t failed,
                const std::vector<StepResult>& results);
  // Whether a step's lines wait for the other conferences' (see
  // WriteHeldLines).
  bool Held(std::size_t index) const;
  // The lines of the steps held, put into their files with one append each
  // (a step whose lines a file holds already adds none), and the steps
  // marked done.
  void WriteHeldLines(std::vector<StepResult>& results);
  // A subscription's ledger lines, from step `from` on, put into the
  // ledger with one append, each step kept in the journal as one that may be
  // taken back (see Steps) and marked done, all in one go (see
  // AppendLedgerLines).
  void AppendLedgerLines(std::size_t from, std::vector<StepResult>& results);
  // The netmail directory pelmox.cfg names, "" without the file; the file
  // is read once for the operation.
  const std::string& NetmailDirectory();
  bool RequestAlreadyMade(const std::vector<std::string>& requests);
  class JournalObserver;
  struct ObservedStep;
  void Observe(std::size_t index);
  void StopObserving();
  void SaveIndex();
  // At the end of a recovery: the subboard index written again unless it
  // lists exactly the tree, whichever of the plan's BBS steps this run
  // carried out.
  void CheckIndex();

  platform::Env& env_;
  BbsModules& m_;
  const Plan& plan_;
  Progress& progress_;
  Journal journal_;
  std::unique_ptr<bbsdata::ChangeObserver> observer_;
  bool resumed_ = false;
  std::vector<bool> absent_;         // as JournalContents::absent
  std::vector<std::size_t> starts_;  // ConferenceStarts of the plan
  std::vector<bool> refused_;        // per part: the BBS refused it
  std::optional<bbsdata::BbsConfigScope> bbs_;  // the BBS opened for a step
  bool bbsOpen_ = false;             // kept open between BBS steps
  bool indexUnsaved_ = false;        // SUBBOARD.SQX could not be written
  std::vector<std::size_t> held_;    // the steps held, in the plan's order
  std::vector<bool> ahead_;          // per step: carried out ahead of its turn
  std::optional<std::string> netmailDirectory_;  // as NetmailDirectory
};

}  // namespace conferences
