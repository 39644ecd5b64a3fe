// The auxiliary screens: the information screen and the run of the BBS's
// repair utility.
#pragma once

#include <string>

#include "platform/platform.h"

namespace screens {

// HELP: a page of acknowledgements, ended by C, Q, Enter or ESC.
void ShowInformation(platform::Env& env);

// Runs the BBS's repair utility over all conferences when "repair.exe" is
// in the current directory (through the program COMSPEC names when that is
// set), or explains where to get it.
void RunRepair(platform::Env& env);

// CONFIG: the editor of "zylocon.cfg".
void EditMainSettings(platform::Env& env);
// MAKCFG: the editor of "pelmox.cfg", while PELMOX is installed.
void EditNetmailSettings(platform::Env& env);

// FIDONET, first step: the *.na echo lists of the current directory in a
// highlight-bar list; Enter sets `selection` to the one chosen.
void PickEchoListFile(platform::Env& env, std::string& selection);
// FIDONET, second step: pages through the chosen list (or backbone.na).
void ShowEchoList(platform::Env& env, const std::string& name);

}  // namespace screens
