// Terminal capabilities that ncurses would otherwise use behind our back.
// Kept apart because <term.h> defines macros with everyday names.
#include <curses.h>
#include <term.h>

#include <cstdio>

#include "platform/posix_internal.h"

namespace platform {

void KeepMainScreen() {
  // The console never switches to the terminal's alternate screen: the last
  // screen stays on the display when the program ends, as a DOS program
  // leaves it, with the "^C" of a Ctrl-Break or a closing report on it.
  // ncurses has queued the switch to the alternate screen while starting;
  // it goes out with the first refresh, and the switch back follows it at
  // once.
  if (cur_term == nullptr) return;
  const char* leave = exit_ca_mode;
  enter_ca_mode = nullptr;
  exit_ca_mode = nullptr;
  refresh();
  if (leave != nullptr && leave != reinterpret_cast<char*>(-1)) {
    tputs(leave, 1, putchar);
    std::fflush(stdout);
  }
  // The main screen still holds whatever was there before: clear it.
  if (clear_screen != nullptr && clear_screen != reinterpret_cast<char*>(-1)) {
    tputs(clear_screen, 1, putchar);
    std::fflush(stdout);
  }
  clearok(stdscr, TRUE);
}

}  // namespace platform
