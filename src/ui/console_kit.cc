// The console kit: colours, the input field, the highlight-bar menu, the
// yes/no key loop, and the small waits every screen uses.
#include "support/support.h"
#include "ui/ui.h"

namespace ui {

using platform::key::Backspace;
using platform::key::Enter;
using platform::key::Escape;
using platform::key::Extended;

void SetColours(Console& console, int background, int foreground) {
  // The background's low 3 bits go to bits 4 to 6 and the foreground's low 4 to bits 0 to 3, so
  // the pair (1,15) gives 16 + 15 = 31. A foreground of 20 gives colour 4 with the blink bit set.
  const std::uint8_t attr =
      static_cast<std::uint8_t>(((background & 7) << 4) | (foreground & 15) |
                                (foreground > 15 ? platform::BlinkBit : 0));
  console.SetAttribute(attr);
}

void SetColours(Console& console, Colours colours) {
  SetColours(console, colours.background, colours.foreground);
}

void RestoreNormalColours(Console& console) {
  console.SetAttribute(console.NormalAttribute());
}

void InputField(Console& console, std::string& text, int maximumLength) {
  text.clear();
  // A zero or negative maximum becomes 0, so no character is taken; cast directly, a negative one
  // would turn into a huge limit.
  const std::size_t limit =
      maximumLength > 0 ? static_cast<std::size_t>(maximumLength) : 0;
  for (;;) {
    const std::uint8_t code = console.ReadKeyCode();
    if (code == Escape || code == Enter) return;
    if (code == Extended) {
      // An extended key arrives as two codes. The second must be read here, or the next pass would
      // take it for a typed character.
      console.ReadKeyCode();
      continue;
    }
    if (code == Backspace) {
      if (!text.empty()) {
        text.pop_back();
        // Steps back, blanks the character and steps back again. An empty text skips this, so
        // Backspace can't eat into what stands before the field.
        console.PutText("\b \b");
      }
      continue;
    }
    if (text.size() < limit) {
      text.push_back(static_cast<char>(code));
      console.PutText(text.substr(text.size() - 1));
    }
  }
}

MenuKey ReadMenuKey(Console& console) {
  for (;;) {
    const std::uint8_t code = console.ReadKeyCode();
    if (code == Extended) {
      const std::uint8_t scan = console.ReadKeyCode();
      if (scan == platform::key::Up) return MenuKey::Up;
      if (scan == platform::key::Down) return MenuKey::Down;
      continue;
    }
    if (code == Enter) return MenuKey::Select;
    if (code == Escape) return MenuKey::Cancel;
  }
}

MenuKey HighlightMenu::Run(Console& console, int& current) const {
  const int count = static_cast<int>(labels.size());
  auto draw = [&](int item, Colours colours) {
    SetColours(console, colours);
    console.MoveCursor(column, firstRow + item - 1);
    console.PutText(labels[static_cast<std::size_t>(item - 1)]);
  };
  // Set before the empty check, so the caller's old value never counts and an empty menu returns
  // Cancel with `current` at 1, though no such item exists.
  current = 1;
  if (count == 0) return MenuKey::Cancel;
  for (int item = 1; item <= count; ++item) {
    draw(item, item == 1 ? Palette::Bar : Palette::Text);
  }
  console.MoveCursor(column, firstRow);
  for (;;) {
    const MenuKey key = ReadMenuKey(console);
    // The old item loses the bar before `current` changes. On Select or Cancel it doesn't change,
    // so the same item gets its bar back before the return. With three items, Up from 1 goes to 3
    // and Down from 3 to 1.
    draw(current, Palette::Text);
    if (key == MenuKey::Up) current = current == 1 ? count : current - 1;
    if (key == MenuKey::Down) current = current == count ? 1 : current + 1;
    draw(current, Palette::Bar);
    console.MoveCursor(column, firstRow + current - 1);
    if (key == MenuKey::Select || key == MenuKey::Cancel) return key;
  }
}

bool AskYesNo(Console& console) {
  for (;;) {
    const std::uint8_t code = console.ReadKeyCode();
    if (code == Extended) {
      // The scan code of an arrow or function key is no answer, even where
      // it happens to be the code of Y or N.
      console.ReadKeyCode();
      continue;
    }
    if (code == 'Y' || code == 'y') return true;
    if (code == 'N' || code == 'n') return false;
  }
}

void WaitForEnter(Console& console) { console.ReadTextLine(); }

void PromptBox(Console& console, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) console.PutLine(line);
}

void RefuseAnswer(Console& console, std::string_view reason, int column,
                  int row) {
  // Taken before the cursor moves, as every later step is placed by this row.
  const int reasonRow = console.screen().row();
  SetColours(console, Palette::Text);
  console.MoveCursor(1, reasonRow);
  console.PutText(reason);
  console.Pause(2000);
  // An answer longer than its field ran on past it, and its box is drawn
  // again over the field only.
  if (row < reasonRow && column >= 1 && column <= 80) {
    // Blanks run from the answer's start to the end of the row above the reason: from column 20,
    // one row up, 80 - 19 = 61 of them; two rows up, 141. The test for a row above also keeps this
    // count from going negative.
    console.MoveCursor(column, row);
    console.PutText(std::string(
        static_cast<std::size_t>((reasonRow - row) * 80 - (column - 1)), ' '));
  }
  console.MoveCursor(1, reasonRow);
  console.PutText(std::string(reason.size(), ' '));
  console.MoveCursor(1, reasonRow);
}

void WarnAnswer(Console& console, std::string_view warning) {
  SetColours(console, Palette::Text);
  console.MoveCursor(1, console.screen().row());
  console.PutText(warning);
  console.Pause(2000);
}

char PagePrompt(Console& console, bool atRow24) {
  // The line end that follows moves the cursor from row 23 to row 24.
  if (atRow24) console.MoveCursor(2, 23);
  console.PutLine();
  return ContinueQuit(console);
}

char ContinueQuit(Console& console) {
  SetColours(console, Palette::Key);
  console.PutText("C");
  SetColours(console, Palette::Text);
  console.PutText("ontinue/");
  SetColours(console, Palette::Key);
  console.PutText("Q");
  SetColours(console, Palette::Text);
  console.PutText("uit");
  for (;;) {
    // UpperCase works on a string, hence the one-character one. Callers get C or Q for either
    // case; ESC and Enter come back unchanged.
    std::string key(1, static_cast<char>(console.ReadKeyCode()));
    support::UpperCase(key);
    const char answer = key[0];
    if (answer == 'C' || answer == 'Q' || answer == 27 || answer == 13)
      return answer;
  }
}

}  // namespace ui
