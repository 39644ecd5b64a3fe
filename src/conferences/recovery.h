// The recovery of a journal a run left behind.
#pragma once

#include <vector>

#include "conferences/conferences.h"
#include "conferences/plan.h"
#include "platform/environment.h"

namespace conferences {

// Removes the temporary files a run cut short was about to make, as its
// journal names them, each only when it is still a file of this user's that
// nobody else can change (never a link); and those ZYLOCON's own folder
// holds, where only its runs make them. Under the installation lock.
// With `plan`, the temporary files of this user's in the folders of its
// text files go too (TemporaryFolders): the journal's record of one may be
// lost with the power. Each folder a file went from is flushed.
void RemoveLeftTemporaries(
    platform::Env& env,
    const std::vector<JournalContents::Temporary>& temporaries,
    const Plan* plan = nullptr);
// The folders a recovery of the plan looks through for the temporary files
// a run cut short left: ZYLOCON's own ("") and those of the plan's text
// files. The names of temporary files made there need not be in the
// journal before the files are made.
std::vector<std::string> TemporaryFolders(const Plan& plan);
// Whether ZYLOCON's own folder holds a temporary file a run left.
bool OwnTemporariesLeft(platform::Env& env);

// What became of a journal found at the start of a run.
enum class Recovery {
  None,       // there was none
  Finished,   // its operation was finished
  TakenBack,  // its operation had failed and was taken back
  Refused,    // it can't be used; nothing was changed
  Busy,       // another run held the installation for longer than waited
  Discarded,  // shown and removed, as asked
};

// Finishes the operation of a journal a run left behind, under the
// installation lock (waited for as InstallLock::Take waits), and says so in
// one line. With `discard` it shows the journal's plan and removes it
// instead.
Recovery RecoverJournal(platform::Env& env, BbsModules& m, int waitSeconds,
                        bool discard = false);
// The same with the installation lock already held by the caller: an add
// or a delete finishes a journal it finds under its lock before it begins
// its own, which would replace it.
Recovery FinishJournal(platform::Env& env, BbsModules& m, bool discard = false);
// Whether an operation may begin: no journal is left, or the one found was
// finished or taken back. Under the installation lock.
bool NoJournalLeft(platform::Env& env, BbsModules& m);

}  // namespace conferences
