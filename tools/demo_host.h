// What zylocon-demo asks of the host before the platform layer takes over:
// the directory to make the demonstration in, the drive map pointing into
// it, and PELMOX copied from beside the demo maker.
#pragma once

#include <string>

namespace demo_host {

// Makes the directory (or takes it when it is there), enters it and finds
// it empty; its absolute path in `root`. False, with the reason told on
// standard error, when it can't be made or entered or is not empty.
bool EnterNewOrEmptyDirectory(const char* directory, std::string& root);

// Sets ZYLOCON_DRIVES so that drive C: is the folder c in `root`.
void MapDriveC(const std::string& root);

// Copies PELMOX from beside this program into the current directory, made
// new (never through a link, never over a file) and runnable. True when it
// is copied or there is none to copy; false, told on standard error, when
// the copy fails (a copy cut short is removed).
bool CopyPelmox();

// Tells on standard output where the demonstration is and the lines that
// start ZYLOCON on it (the ZYLOCON beside this program, or the one on PATH),
// as the host's shell takes them.
void PrintHowToStart(const std::string& root);

}  // namespace demo_host
