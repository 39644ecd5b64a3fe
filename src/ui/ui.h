// The console kit that every screen uses: the palette, the input field, the
// highlight-bar menu, the yes/no key loop, the Continue/Quit prompt and the
// small waits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace ui {

using platform::Console;

// A background and foreground pair of the DOS screen's sixteen colours.
struct Colours {
  int background = 0;
  int foreground = 0;
};

// The pairs the screens use, named by what they show.
struct Palette {
  // Cyan on black: ordinary text, prompts and the reports of an operation.
  static constexpr Colours Text{0, 3};
  // Bright white on blue: a title bar, an input field, the highlight bar.
  static constexpr Colours Bar{1, 15};
  // Bright white on black: the letter of a key (the C of Continue), a field
  // wiped clean.
  static constexpr Colours Key{0, 15};
  // Red on black: a screen's heading.
  static constexpr Colours Heading{0, 4};
  // Light magenta on black: the line under a heading that says what to do.
  static constexpr Colours Hint{0, 13};
  // Light grey on black, the DOS screen's own: a question, and what follows
  // a choice made.
  static constexpr Colours Plain{0, 7};
  // Yellow on black: the names and tags a summary repeats.
  static constexpr Colours Echoed{0, 14};
  // Bright white on red: the box that asks for a conference's description.
  static constexpr Colours DescriptionBox{4, 15};
  // Bright white on magenta: the box that asks for the echo tag.
  static constexpr Colours TagBox{5, 15};
  // Dark grey on black: an echo of a list that a conference carries
  // already.
  static constexpr Colours Carried{0, 8};
  // Red on black: an echo of a list that can't be subscribed to.
  static constexpr Colours Refused{0, 4};
  // Light red on black: what a subscription's summary was told.
  static constexpr Colours Said{0, 12};
  // Black on black: nothing shows.
  static constexpr Colours Hidden{0, 0};
};

// Sets the background (its low 3 bits) and then the foreground: 0 to 15 is
// used as it is; a larger value keeps its low 4 bits and turns blinking on.
void SetColours(Console& console, int background, int foreground);
// The same for a pair of the palette.
void SetColours(Console& console, Colours colours);
// Makes the attribute found at start-up current again.
void RestoreNormalColours(Console& console);

// Reads one line at the cursor into `text` (emptied first), echoing it,
// until Enter or ESC; ESC keeps what was typed. Backspace erases the last
// character; arrow and function keys are ignored; characters past
// `maximumLength` are ignored silently.
void InputField(Console& console, std::string& text, int maximumLength);

// The class of a key in a highlight-bar menu.
enum class MenuKey { Up, Down, Select, Cancel };

// Reads keys until one has a class: Up and Down arrows, Enter (Select) and
// ESC (Cancel). Every other key, extended or not, is ignored.
MenuKey ReadMenuKey(Console& console);

// A column of fixed-width labels with a highlight bar, item i on row
// firstRow + i - 1; the bar wraps from the first item to the last and back.
struct HighlightMenu {
  std::vector<std::string> labels;
  int column = 1;
  int firstRow = 1;

  // Draws item 1 in (1,15) and the others in (0,3), then moves the bar with
  // the keys until Select or Cancel, which it returns; `current` is the item
  // under the bar (from 1), and the cursor stands at the start of its label.
  MenuKey Run(Console& console, int& current) const;
};

// Reads keys until one is Y or N in either case; true for Y. Echoes
// nothing.
[[nodiscard]] bool AskYesNo(Console& console);
// Reads one whole line (echoed, ended by Enter) and drops it.
void WaitForEnter(Console& console);
// Writes each line from column 1, ending each, in the current colours.
void PromptBox(Console& console, const std::vector<std::string>& lines);
// Refuses an answer just read, typed from (column,row): the reason in (0,3)
// on the line under it, where the answer's Enter left the cursor, without
// ending that line (so that the bottom row does not scroll); Pause 2000 ms;
// then the answer's echo (from where it began) and the reason are wiped, so
// that the question can be asked again as it was, and the cursor stands at
// the start of the reason's line.
void RefuseAnswer(Console& console, std::string_view reason, int column,
                  int row);
// Warns about an answer just read and taken: the warning in (0,3) on the
// line under it, where the answer's Enter left the cursor, without ending
// that line; Pause 2000 ms. The warning stays.
void WarnAnswer(Console& console, std::string_view warning);

// Writes "Continue/Quit" at the cursor, its C and Q in white, without a
// line end, then reads keys until C, Q, ESC (27) or Enter (13), which it
// returns.
char ContinueQuit(Console& console);

// The Continue/Quit prompt between pages: after a line end at the cursor,
// or (`atRow24`) at the start of row 24. Returns C, Q, ESC (27) or Enter
// (13).
char PagePrompt(Console& console, bool atRow24);

}  // namespace ui
