// zylocon networks on the command line: the networks listed, as text or
// JSON, and one of NETWORKS.CFG added, changed or removed.
#pragma once

#include <string>
#include <vector>

#include "app/command_words.h"
#include "app/zylocon.h"
#include "platform/environment.h"

namespace zylocon {

// Carries out "networks" (arguments[0]) with its action and NAME after it:
// none lists the networks on standard output, add, set and remove change
// NETWORKS.CFG under the installation lock, waiting at most `waitSeconds`.
// Returns the exit code: 0 done, 1 refused, 75 when the lock was not had.
int RunNetworksCommand(platform::Env& env,
                       const std::vector<std::string>& arguments,
                       const NetworkOptions& options, int waitSeconds);

// "zylocon networks" on a terminal: the networks screen, after the start-up
// the menu program makes and the journal of a run cut short finished.
// Returns the exit code.
int RunNetworksScreen(platform::Env& env, Modules& modules);

// Whether a command line is "networks" alone, the networks screen's on a
// terminal.
bool IsNetworksScreenCommand(const std::vector<std::string>& arguments);

}  // namespace zylocon
