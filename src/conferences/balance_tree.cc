// Balancing the BBS's tree of subboards: SUBBOARD.SL2's records linked
// anew into a balanced tree, as one step of the journal, so that a run cut
// short is taken back whole by the next.
#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "conferences/recovery.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace conferences {

namespace {

// The tree's shape as it is and as balancing makes it, read under the
// directory's lock. False when the BBS or its directory can't be opened
// or the lock can't be had.
bool MeasureTree(platform::Env& env, BbsModules& m, bbsdata::TreeShape& now,
                 bbsdata::TreeShape& balanced) {
  const bbsdata::BbsConfigScope open(m.bbs);
  if (!open) return false;
  bool measured = false;
  if (m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
    bbsdata::RecordTree tree(
        m.records, m.directories.DirectoryFile(bbsdata::MessageSubboards));
    measured = tree.Balance(/*dryRun=*/true, now, balanced);
  }
  if (env.console.screen().column() != 1) env.console.PutLine();
  return measured;
}

std::string ShapeText(const bbsdata::TreeShape& shape) {
  return std::to_string(shape.nodes) + " subboards, " +
         std::to_string(shape.depth) + " deep";
}

}  // namespace

std::optional<Plan> PlanBalance(platform::Env& env, BbsModules& m) {
  platform::Console& console = env.console;
  bbsdata::TreeShape now, balanced;
  if (!MeasureTree(env, m, now, balanced)) {
    console.PutLine("The BBS's subboards could not be read; nothing was "
                    "changed.");
    return std::nullopt;
  }
  console.PutLine("SUBBOARD.SL2's tree: " + ShapeText(now) + "; balanced " +
                  std::to_string(balanced.depth) + " deep.");
  Plan plan;
  plan.operation = Operation::Balance;
  if (now.depth > balanced.depth) {
    plan.steps.push_back(step::BalanceTree{});
  }
  return plan;
}

BalanceResult PerformBalance(platform::Env& env, BbsModules& m,
                             const Plan& plan, int waitSeconds) {
  platform::Console& console = env.console;
  if (plan.steps.empty()) {
    console.PutLine("It is balanced already.");
    return BalanceResult::Done;
  }
  // One run at a time changes the installation.
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) return BalanceResult::Busy;
  if (!NoJournalLeft(env, m)) return BalanceResult::NotDone;
  Progress progress;
  if (Executor(env, m, plan, progress).Run() != RunResult::Done) {
    console.PutLine("The tree could not be balanced; nothing was changed.");
    return BalanceResult::NotDone;
  }
  bbsdata::TreeShape now, balanced;
  if (!MeasureTree(env, m, now, balanced)) return BalanceResult::NotDone;
  console.PutLine("Balanced: " + ShapeText(now) + ".");
  return BalanceResult::Done;
}

}  // namespace conferences
