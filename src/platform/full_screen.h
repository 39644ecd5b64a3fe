// The full-screen terminal of the real Env: curses on POSIX hosts, the
// console on Windows. It is a library of its own (platform_screen), linked
// only by the program that has a screen, so that a program without one
// neither links nor loads the terminal library (on Windows the console is
// the system's own, and the library adds nothing to the rest).
#pragma once

#include <memory>

namespace platform {

class Environment;
class Terminal;

// Takes over the terminal for the 80 x 25 console: on POSIX hosts the screen
// is painted in the character set that the locale or ZYLOCON_CHARSET names
// and keys are read from standard input. nullptr when there is no terminal
// to take over.
std::unique_ptr<Terminal> MakeFullScreenTerminal(
    const Environment& environment);

}  // namespace platform
