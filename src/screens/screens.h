// The auxiliary screens: the information screen and the run of the BBS's
// repair utility.
#pragma once

#include "platform/platform.h"

namespace screens {

// HELP: a page of acknowledgements, ended by C, Q, Enter or ESC.
void ShowInformation(platform::Env& env);

// Runs the BBS's repair utility over all conferences when "repair.exe" is
// in the current directory (through the program COMSPEC names when that is
// set), or explains where to get it.
void RunRepair(platform::Env& env);

}  // namespace screens
