// The networks screen: the networks and their uplinks in a highlight-bar
// list, where the sysop adds, edits and removes the networks of
// NETWORKS.CFG.
#pragma once

#include "platform/environment.h"

namespace screens {

// "zylocon networks" on a terminal: the first network (of zylocon.cfg and
// pelmox.cfg, kept by their editors) and those of NETWORKS.CFG, one a row;
// Enter on one edits it on a screen of its values, "Add a network" makes
// one, "Remove this network" takes one away unless it still has
// conferences. Quit, or ESC once something changed, asks whether to save,
// and Y writes NETWORKS.CFG whole under the installation lock. A file that
// can't be read is told, line and fault, and nothing is offered. False
// when it was, or when the save was refused; true otherwise. Ends the
// program as the settings files' readers and writers do.
bool EditNetworks(platform::Env& env);

}  // namespace screens
