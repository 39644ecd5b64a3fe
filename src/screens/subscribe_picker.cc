// The subscription picker: every echo of every echo list on one screen, to
// filter, mark and carry in one subscription, and the summary of the marks
// with their names, which the sysop may change before Y.
#include <algorithm>

#include "conferences/conferences.h"
#include "screens/screens.h"
#include "settings/settings.h"
#include "support/support.h"
#include "tosser/tosser.h"
#include "ui/ui.h"

namespace screens {

using platform::Console;
using ui::Palette;
using ui::SetColours;

namespace {

// Takes the sysop from the echo lists to a finished subscription. PickEchoesToSubscribe merges the
// lists, builds an EchoPicker and passes it keys, drawing before each; Enter leads to Summary,
// whose Y starts the subscription and whose N goes back with marks and names kept. An echo is
// known throughout by its index in the merged texts, while current_ and top_ are places in
// visible_, the ascending indexes the filter keeps. The names made depend on all marks together,
// so a change of marks, given names or taken names must go through Rename before NameOf is asked.
constexpr int Width = 80;
constexpr int FirstRow = 4;  // the echoes' rows, below the title, the
// Rows 4 to 22, which leaves row 23 for the status and the two below it for the keys.
constexpr int Rows = 19;     // filter line and the column heads
// The four cells fill the row exactly: 3 columns of margin and flag, then 28, 8, 27 and 11 with a
// blank between them, make 80. Widening one means narrowing another.
constexpr int TagWidth = 28;
constexpr int NameWidth = 8;
constexpr int DescriptionWidth = 27;
constexpr int ListWidth = 11;
// The summary's rows of marks.
constexpr int SummaryFirstRow = 7;
// Rows 7 to 20; what is said about a refused answer begins on row 22 and the keys stand on row 24.
constexpr int SummaryRows = 14;

// Text for a cell run: what could move the cursor shown as a space, cut or
// padded to `width`.
std::string Cell(std::string_view text, int width) {
  // Counts one byte as one column. The result has exactly `width` characters, which the callers
  // need to keep columns in line and to overwrite whatever stood there.
  std::string out(text.substr(0, static_cast<std::size_t>(width)));
  support::ControlBytesAsSpaces(out);
  out.resize(static_cast<std::size_t>(width), ' ');
  return out;
}

// Writes all 80 columns, so a row can be redrawn without clearing it first.
void PutRow(Console& console, int row, ui::Colours colours,
            std::string_view text) {
  SetColours(console, colours);
  console.MoveCursor(1, row);
  console.PutText(Cell(text, Width));
}

// A text in rows of `width`, broken at the last blank that fits (inside a
// word only where the word is longer than a row), in at most `rows` rows,
// the last cut where it ends; the rows after the first begin with a blank,
// as the first does.
std::vector<std::string> Wrapped(std::string_view text, int width, int rows) {
  const auto room = static_cast<std::size_t>(width);
  std::vector<std::string> lines;
  std::string rest(text);
  while (static_cast<int>(lines.size()) + 1 < rows && rest.size() > room) {
    // The search includes the place just past the row, since a blank there means the word before
    // it fits. With a width of 10, " one two three" breaks at the blank at 8 into " one two" and "
    // three".
    std::size_t cut = rest.find_last_of(' ', room);
    // A blank found only at the very start would give an empty row, so the word is cut at the
    // width instead.
    if (cut == std::string::npos || cut == 0) cut = room;
    lines.push_back(rest.substr(0, cut));
    const std::size_t next = rest.find_first_not_of(' ', cut);
    rest = next == std::string::npos ? std::string() : " " + rest.substr(next);
  }
  // There is always at least this one row, even for an empty text, so Draw may take the first
  // without asking.
  lines.push_back(rest);
  return lines;
}

constexpr std::string_view ShortKeys =
    " F1 or ? keys   / filter   Space mark   Enter summary   ESC leave";
constexpr std::string_view AllKeys =
    " Up Down PgUp PgDn Home End move  Space mark  / filter: Enter ends, ESC "
    "clears";

}  // namespace

// Takes the reasons as they are given and asks no rule itself: an echo with neither a refusal nor
// a carrier can be marked. The maps are keyed by the place in `echoes`, so each Put must add one
// echo at the end of texts_.
EchoPicker::EchoPicker(platform::Env& env, std::vector<PickerEcho> echoes)
    : env_(env) {
  for (std::size_t i = 0; i < echoes.size(); ++i) {
    const PickerEcho& echo = echoes[i];
    texts_.Put(echo.tag, echo.description, echo.list);
    if (!echo.refusal.empty()) givenRefusals_.emplace(i, echo.refusal);
    if (!echo.carriedBy.empty()) carriedBy_.emplace(i, echo.carriedBy);
  }
  refusals_.assign(texts_.size(), Refusal::None);
  for (const auto& given : givenRefusals_) {
    refusals_[given.first] = Refusal::Given;
  }
  Prepare();
}

EchoPicker::EchoPicker(platform::Env& env, tosser::EchoListTexts echoes,
                       const std::function<std::string(std::string_view)>& carried)
    : env_(env), texts_(std::move(echoes)) {
  refusals_.assign(texts_.size(), Refusal::None);
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    // Asked once for each echo, so with long lists `carried` has to be quick.
    if (std::string by = carried(texts_.tag(i)); !by.empty()) {
      carriedBy_.emplace(i, std::move(by));
    }
    // A description with a letter or a sign in it is never made empty:
    // the rule is asked only of those of blanks and control bytes alone.
    const std::string_view description = texts_.description(i);
    const bool blank = std::all_of(
        description.begin(), description.end(), [](char c) {
          const auto byte = static_cast<unsigned char>(c);
          return byte <= 0x20 || byte == 0x7F;
        });
    if (!conferences::EchoRefusal(texts_.tag(i)).empty()) {
      // Only the kind is stored; RefusalOf makes the sentence when a row needs it. The tag's rule
      // goes before the description's, as in PickerEchoes.
      refusals_[i] = Refusal::Tag;
    } else if (blank &&
               conferences::DescriptionFromList(description).empty()) {
      refusals_[i] = Refusal::NoDescription;
    }
  }
  Prepare();
}

// Both constructors call this last, as it needs the number of echoes. With the filter still empty,
// Refilter shows them all.
void EchoPicker::Prepare() {
  marked_.assign(texts_.size(), false);
  Refilter(/*narrowed=*/false);
}

std::string EchoPicker::RefusalOf(std::size_t index) const {
  switch (refusals_[index]) {
    case Refusal::None:
      break;
    case Refusal::Tag:
      return conferences::EchoRefusal(texts_.tag(index));
    case Refusal::NoDescription:
      // PickerEchoes writes the same sentence for its echoes; change both together.
      return "the lists give it no description; zylocon subscribe " +
             support::UpperCased(texts_.tag(index)) +
             " --description TEXT takes one.";
    case Refusal::Given:
      // Never missing, because Given is set only for the indexes found in this map.
      return givenRefusals_.at(index);
  }
  return {};
}

// Makes new strings on each call, so it suits the rows on the screen rather than a walk over all
// echoes.
PickerEcho EchoPicker::EchoAt(std::size_t index) const {
  const auto carried = carriedBy_.find(index);
  return {std::string(texts_.tag(index)),
          std::string(texts_.description(index)), texts_.list(index),
          RefusalOf(index),
          carried == carriedBy_.end() ? std::string() : carried->second};
}

std::size_t EchoPicker::marks() const {
  return static_cast<std::size_t>(
      std::count(marked_.begin(), marked_.end(), true));
}

void EchoPicker::SetTaken(conferences::TakenNames taken) {
  taken_ = std::move(taken);
  Rename();
}

void EchoPicker::Rename() {
  used_ = taken_;
  // First pass: the sysop's own names are reserved before any is made. If echoes 3 and 7 are
  // marked and 7 was given CHAT, then CHAT is taken before a name is made for 3, although 3 comes
  // first. The map has no order, but reserving needs none.
  for (const auto& [index, name] : given_) {
    if (marked_[index] && !name.empty()) used_.Take(name);
  }
  names_.clear();
  // Second pass, by index, because here the order does decide: each name made is taken at once and
  // so is no longer free for the echoes after it.
  for (std::size_t i = 0; i < marked_.size(); ++i) {
    if (!marked_[i]) continue;
    const auto given = given_.find(i);
    if (given != given_.end() && !given->second.empty()) {
      names_[i] = given->second;
      continue;
    }
    std::string name = conferences::NameFromTag(
        support::UpperCased(texts_.tag(i)), used_);
    used_.Take(name);
    names_[i] = std::move(name);
  }
}

std::string EchoPicker::NameOf(std::size_t index) const {
  // Asked first because a marked echo's own name is already in used_ and would fail the test
  // below. The name is there only if Rename ran since the mark was set; at() throws otherwise.
  if (marked_[index]) return names_.at(index);
  if (!Pickable(index)) return {};
  const auto given = given_.find(index);
  // A name given to an echo that is not marked is not reserved, so it may have gone to another by
  // now; then one is made from the tag.
  if (given != given_.end() && !given->second.empty() &&
      !used_(given->second)) {
    return given->second;
  }
  return conferences::NameFromTag(support::UpperCased(texts_.tag(index)),
                                  used_);
}

// Checks nothing: the caller must have made sure that the name keeps the rules and is not in use,
// as Summary does.
void EchoPicker::GiveName(std::size_t index, std::string name) {
  given_[index] = std::move(name);
  Rename();
}

std::string EchoPicker::DescriptionOf(std::size_t index) const {
  const auto own = descriptions_.find(index);
  return own == descriptions_.end() || own->second.empty()
             ? conferences::DescriptionFromList(texts_.description(index))
             : own->second;
}

// No Rename here, as names don't depend on descriptions. An empty text brings the list's own back.
void EchoPicker::GiveDescription(std::size_t index, std::string description) {
  descriptions_[index] = std::move(description);
}

void EchoPicker::Refilter(bool narrowed) {
  // The echo under the bar, read before visible_ is emptied; npos when nothing is shown.
  const std::size_t was =
      visible_.empty() ? std::string::npos : visible_[current_];
  const std::string needle = support::UpperCased(filter_);
  std::vector<std::size_t> from;
  // A longer filter can only drop echoes, so after "CO" became "COO" only those shown are
  // searched. A shorter or cleared one may bring some back and has to look at them all.
  if (narrowed) {
    from.swap(visible_);
  } else {
    from.resize(texts_.size());
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = i;
  }
  visible_.clear();
  if (!needle.empty() && search_.empty()) {
    // TAG and DESCRIPTION, upper-cased, as the filter looks for its text:
    // made for the first filter, not for a picker that never has one.
    search_ = texts_.text();
    // Where and Length are places in texts_.text(), so the copy must keep every character at its
    // place.
    support::UpperCase(search_);
  }
  for (std::size_t i : from) {
    // Searches the echo's own stretch of the text only, so no match can run from one echo into the
    // next.
    if (needle.empty() ||
        std::string_view(search_)
                .substr(texts_.Where(i), texts_.Length(i))
                .find(needle) != std::string_view::npos) {
      visible_.push_back(i);
    }
  }
  // The bar stays on its echo while the filter keeps it.
  const auto at = std::lower_bound(visible_.begin(), visible_.end(), was);
  // lower_bound needs visible_ ascending, which it is because `from` is in either case. With the
  // bar on echo 12 and echoes 3, 12 and 40 kept, it goes to place 1; when 12 is dropped, or
  // nothing was shown before, it goes to the first row.
  current_ = at != visible_.end() && *at == was
                 ? static_cast<std::size_t>(at - visible_.begin())
                 : 0;
  Scroll();
}

void EchoPicker::Scroll() {
  if (current_ < top_) top_ = current_;
  // With the bar at 25 and the top at 0, the top becomes 25 - 19 + 1 = 7 and the bar stands on the
  // last row. The subtraction can't wrap, as current_ is at least Rows here.
  if (current_ >= top_ + Rows) top_ = current_ - Rows + 1;
  if (top_ > current_) top_ = current_;
}

void EchoPicker::Move(std::ptrdiff_t by) {
  // With nothing shown the upper bound would be -1, below the lower one, which std::clamp does not
  // allow.
  if (visible_.empty()) return;
  const auto last = static_cast<std::ptrdiff_t>(visible_.size()) - 1;
  // Signed, so that a step past the start gives a negative number to clamp instead of wrapping;
  // Home and End simply move by the whole length.
  current_ = static_cast<std::size_t>(std::clamp(
      static_cast<std::ptrdiff_t>(current_) + by, std::ptrdiff_t{0}, last));
  Scroll();
}

// Changes the state only: drawing, reading keys and the question before leaving with marks are the
// caller's.
EchoPicker::Next EchoPicker::Key(std::uint8_t code, std::uint8_t scan) {
  using namespace platform::key;
  // Comes before the filter's keys, so the bar moves and F1 works while a filter is being typed.
  if (code == Extended) {
    switch (scan) {
      case Up:
        Move(-1);
        break;
      case Down:
        Move(1);
        break;
      case PageUp:
        Move(-Rows);
        break;
      case PageDown:
        Move(Rows);
        break;
      case Home:
        Move(-static_cast<std::ptrdiff_t>(visible_.size()));
        break;
      case End:
        Move(static_cast<std::ptrdiff_t>(visible_.size()));
        break;
      case F1:
        help_ = !help_;
        break;
      default:
        break;
    }
    return Next::Stay;
  }
  // While the filter is typed, '/', '?' and the space are text for it and not commands.
  if (filtering_) {
    if (code == Enter) {
      // Enter keeps the filter and gives the keys back to the list; ESC drops the filter too, and
      // it takes another ESC to leave the picker.
      filtering_ = false;
    } else if (code == Escape) {
      filtering_ = false;
      filter_.clear();
      Refilter(false);
    } else if (code == Backspace) {
      if (!filter_.empty()) {
        filter_.pop_back();
        Refilter(false);
      }
    } else if (code >= 0x20 && code != 0x7F && filter_.size() < 40) {
      filter_ += static_cast<char>(code);
      Refilter(/*narrowed=*/true);
    }
    return Next::Stay;
  }
  switch (code) {
    case '/':
      filtering_ = true;
      break;
    case '?':
      help_ = !help_;
      break;
    case ' ':
      if (!visible_.empty()) {
        const std::size_t index = visible_[current_];
        // Carried and refused echoes can't be marked, but the bar moves on from them all the same.
        // A mark stays when the filter later hides its echo.
        if (Pickable(index)) {
          marked_[index] = !marked_[index];
          Rename();
        }
        Move(1);
      }
      break;
    case Enter:
      // Without a mark Enter does nothing, so Summary is never given an empty list.
      if (marks() > 0) return Next::Summary;
      break;
    case Escape:
      return Next::Leave;
    default:
      break;
  }
  return Next::Stay;
}

void EchoPicker::Draw() {
  Console& console = env_.console;
  const std::string count = "Marked " + std::to_string(marks()) + " of " +
                            std::to_string(texts_.size()) + " ";
  std::string title = " Z Y L O C O N   S U B S C R I B E";
  // Leaves just the room the count needs: "Marked 3 of 1200 " has 17 characters, so the title is
  // padded to 63.
  title.resize(Width - count.size(), ' ');
  PutRow(console, 1, Palette::Bar, title + count);
  PutRow(console, 2, filtering_ ? Palette::Key : Palette::Text,
         " Filter: " + filter_ + (filtering_ ? "_" : "") + "   " +
             std::to_string(visible_.size()) + " shown");
  PutRow(console, 3, Palette::Echoed,
         "   " + Cell("Tag", TagWidth) + " " + Cell("Name", NameWidth) + " " +
             Cell("Description", DescriptionWidth) + " " +
             Cell("List", ListWidth));
  for (int row = 0; row < Rows; ++row) {
    const std::size_t at = top_ + static_cast<std::size_t>(row);
    if (at >= visible_.size()) {
      // Rows past the last echo are blanked, or a filter that keeps fewer would leave old ones
      // standing.
      PutRow(console, FirstRow + row, Palette::Text, "");
      continue;
    }
    const std::size_t index = visible_[at];
    const PickerEcho echo = EchoAt(index);
    // * marked, = carried already, ! not to be subscribed to.
    const char flag = marked_[index]            ? '*'
                      : !echo.carriedBy.empty() ? '='
                      : !echo.refusal.empty()   ? '!'
                                                : ' ';
    ui::Colours colours = Palette::Text;
    // The last test that holds decides the colour, while the flag above takes the first that
    // holds; the bar's colour goes over them all.
    if (marked_[index]) colours = Palette::Echoed;
    if (!echo.carriedBy.empty()) colours = Palette::Carried;
    if (!echo.refusal.empty()) colours = Palette::Refused;
    const bool bar = at == current_;
    PutRow(console, FirstRow + row, bar ? Palette::Bar : colours,
           std::string(" ") + flag + " " + Cell(echo.tag, TagWidth) + " " +
               Cell(NameOf(index), NameWidth) + " " +
               Cell(echo.description, DescriptionWidth) + " " +
               Cell(echo.list, ListWidth));
  }
  std::string status;
  // Must be asked first, since visible_ has no entry at current_ when it is empty.
  if (visible_.empty()) {
    status = " No echo matches the filter.";
  } else {
    const PickerEcho echo = EchoAt(visible_[current_]);
    if (!echo.carriedBy.empty()) {
      status =
          " Carried already: " + echo.tag + " is the tag of " + echo.carriedBy;
    } else if (!echo.refusal.empty()) {
      status = " Not subscribable: " + echo.refusal;
    }
  }
  // A status longer than its row goes on under it, the keys then on the
  // bottom row; that row is written short of its last column, which would
  // scroll the screen.
  const std::vector<std::string> lines = Wrapped(status, Width, 2);
  PutRow(console, 23, Palette::Hint, lines[0]);
  if (lines.size() > 1) {
    PutRow(console, 24, Palette::Hint, lines[1]);
    SetColours(console, Palette::Plain);
    console.MoveCursor(1, 25);
    console.PutText(Cell(help_ ? AllKeys : ShortKeys, Width - 1));
  } else {
    PutRow(console, 24, Palette::Plain, help_ ? AllKeys : ShortKeys);
    SetColours(console, Palette::Text);
    console.MoveCursor(1, 25);
    // Wipes the keys that a longer status may have put on this row in an earlier drawing.
    console.PutText(std::string(Width - 1, ' '));
  }
  // Parks the cursor on the bar's row, or on the first row when nothing is shown, since both
  // places are 0 then.
  console.MoveCursor(1, FirstRow + static_cast<int>(current_ - top_));
}

// In ascending order, the same in which Rename makes the names.
std::vector<std::size_t> EchoPicker::Marked() const {
  std::vector<std::size_t> marked;
  for (std::size_t i = 0; i < marked_.size(); ++i) {
    if (marked_[i]) marked.push_back(i);
  }
  return marked;
}

namespace {

// Reads a field of `width` at (column,row), starting from `text` (shown in
// it), until Enter, Tab or ESC, which it returns. Backspace erases the last
// character; arrow and function keys are ignored, and so are characters
// past `maximum`.
std::uint8_t EditText(Console& console, int column, int row, int width,
                      std::size_t maximum, std::string& text) {
  using namespace platform::key;
  for (;;) {
    SetColours(console, Palette::Bar);
    console.MoveCursor(column, row);
    // The whole field is drawn again for each key; the padding is what removes a character just
    // erased.
    console.PutText(Cell(text, width));
    // Once the text fills the field, the cursor stays on its last cell and does not go past it.
    console.MoveCursor(
        column + static_cast<int>(std::min<std::size_t>(
                     text.size(), static_cast<std::size_t>(width - 1))),
        row);
    const std::uint8_t code = console.ReadKeyCode();
    if (code == Extended) {
      // The second code of an extended key has to be read away here, or the next round would take
      // it for a typed character.
      static_cast<void>(console.ReadKeyCode());
    } else if (code == Enter || code == Tab || code == Escape) {
      // The text comes back changed after ESC too, so a caller that means to cancel has to drop
      // it.
      return code;
    } else if (code == Backspace) {
      if (!text.empty()) text.pop_back();
    } else if (code >= 0x20 && code != 0x7F && text.size() < maximum) {
      text.push_back(static_cast<char>(code));
    }
  }
}

// Asks "Leave without subscribing to the N marked echoes? Y/N" on the
// bottom rows; true for Y.
bool LeaveMarked(Console& console, std::size_t marks) {
  const std::string question =
      " Leave without subscribing to the " + std::to_string(marks) +
      (marks == 1 ? " marked echo? Y/N" : " marked echoes? Y/N");
  PutRow(console, 24, Palette::Bar, question);
  console.MoveCursor(static_cast<int>(question.size()) + 1, 24);
  return ui::AskYesNo(console);
}

// The columns of the summary's rows: the name, the tag, the description.
constexpr int NameColumn = 2;
// Follows from the row's layout: a blank, 9 columns of name and 30 of tag fill columns 1 to 40.
// The field edited lies over the text shown only while this and the cells agree, and its 40
// columns end at 80.
constexpr int SummaryDescriptionColumn = 41;

// The summary of the marks, each with its name and description, which
// Enter lets the sysop change (Tab going from one to the other). Returns
// Y, N or ESC.
char Summary(platform::Env& env, EchoPicker& picker,
             const std::vector<std::size_t>& marked,
             const conferences::TakenNames& taken) {
  Console& console = env.console;
  // Decides only which sentence the sysop reads about AreaFix.
  const bool pelmox = !conferences::FindPelmox(env).name.empty();
  std::size_t current = 0;
  std::size_t top = 0;
  // What the last answer was refused for: shown by the next drawing and emptied right after it, so
  // it goes away with the next key.
  std::vector<std::string> said;
  for (;;) {
    SetColours(console, Palette::Text);
    console.ClearScreen();
    PutRow(console, 1, Palette::Bar, " S U B S C R I B E   S U M M A R Y");
    const bool one = marked.size() == 1;
    PutRow(console, 3, Palette::Text,
           one ? std::string(" This echo becomes a conference, as Add a "
                             "Conference makes it,")
               : " These " + std::to_string(marked.size()) +
                     " echoes become conferences, each as Add a Conference "
                     "makes it,");
    PutRow(console, 4, Palette::Text,
           !pelmox ? " with no AreaFix request: PELMOX is not here."
           : one   ? " and AreaFix gets one message with its request."
                   : " and AreaFix gets one message with all their requests.");
    PutRow(console, 6, Palette::Echoed,
           " " + Cell("Name", 9) + Cell("Tag", 30) + "Description");
    if (current < top) top = current;
    if (current >= top + SummaryRows) top = current - SummaryRows + 1;
    for (int row = 0; row < SummaryRows; ++row) {
      const std::size_t at = top + static_cast<std::size_t>(row);
      if (at >= marked.size()) break;
      // operator[] returns a new PickerEcho; bound to this reference, it lives to the end of the
      // round.
      const PickerEcho& echo = picker.echoes()[marked[at]];
      const bool bar = at == current;
      PutRow(console, SummaryFirstRow + row, bar ? Palette::Bar : Palette::Text,
             " " + Cell(picker.NameOf(marked[at]), 9) + Cell(echo.tag, 30) +
                 picker.DescriptionOf(marked[at]));
    }
    for (std::size_t i = 0; i < said.size(); ++i) {
      PutRow(console, 22 + static_cast<int>(i), Palette::Said, " " + said[i]);
    }
    PutRow(console, 24, Palette::Plain,
           " Up Down choose  Enter edit, Tab name/description  Y make  N back  "
           "ESC leave");
    console.MoveCursor(NameColumn,
                       SummaryFirstRow + static_cast<int>(current - top));
    said.clear();
    const std::uint8_t code = console.ReadKeyCode();
    if (code == platform::key::Extended) {
      const std::uint8_t scan = console.ReadKeyCode();
      if (scan == platform::key::Up && current > 0) --current;
      if (scan == platform::key::Down && current + 1 < marked.size()) {
        ++current;
      }
      continue;
    }
    const char key = static_cast<char>(code);
    if (key == 'y' || key == 'Y') return 'Y';
    if (key == 'n' || key == 'N') return 'N';
    if (code == platform::key::Escape) {
      // 27 is the code of ESC, which the caller tests for; N at this question goes back to the
      // summary.
      if (LeaveMarked(console, marked.size())) return 27;
      continue;
    }
    if (code != platform::key::Enter) continue;
    // The mark under the bar: its name typed over it, or with Tab its
    // description edited, and back.
    const std::size_t index = marked[current];
    const int row = SummaryFirstRow + static_cast<int>(current - top);
    bool onName = true;
    for (;;) {
      if (onName) {
        // Starts empty, so the old name is typed over and Enter alone keeps it. The field is 9
        // wide for at most 8 characters, which leaves a cell for the cursor.
        std::string name;
        const std::uint8_t end = EditText(console, NameColumn, row, 9, 8, name);
        // Drops only what is in this field; a name or description accepted before a Tab stays.
        if (end == platform::key::Escape) break;
        support::UpperCase(name);
        support::TrimSpaces(name);
        if (!name.empty() && name != picker.NameOf(index)) {
          bool another = false;
          for (const std::size_t other : marked) {
            // `taken` holds the names of the BBS and the ledger, not those of the other marks, so
            // a clash between two echoes of this summary has to be looked for here.
            another =
                another || (other != index && picker.NameOf(other) == name);
          }
          // A marked echo's tag and description are ones the rules take:
          // only the name can be refused.
          const conferences::EchoFault fault =
              conferences::PrepareSubscription(
                  {.tag = picker.echoes()[index].tag,
                   .description = picker.DescriptionOf(index),
                   .name = name},
                  taken)
                  .fault;
          if (fault == conferences::EchoFault::Name) {
            said.assign(std::begin(conferences::ConferenceNameRule),
                        std::end(conferences::ConferenceNameRule));
          } else if (fault == conferences::EchoFault::NameTaken) {
            said = {name + " already Exists cannot create"};
          } else if (another) {
            said = {name + " is the name of another echo here."};
          } else {
            // Runs Rename, so the names made for other marks may change too; they show with the
            // next drawing.
            picker.GiveName(index, name);
          }
        }
        SetColours(console, Palette::Bar);
        console.MoveCursor(NameColumn, row);
        // Shows the name now in force, which is the old one when the new one was refused.
        console.PutText(Cell(picker.NameOf(index), 9));
        if (end != platform::key::Tab) break;
        onName = false;
      } else {
        std::string description = picker.DescriptionOf(index);
        const std::uint8_t end = EditText(console, SummaryDescriptionColumn,
                                          row, 40, 40, description);
        if (end == platform::key::Escape) break;
        // The typed text goes through the same function as a list's description; if nothing is
        // left of it, the old one stays and the rule is shown.
        description = conferences::DescriptionFromList(description);
        if (description.empty()) {
          said = {std::string(conferences::DescriptionRule)};
        } else {
          picker.GiveDescription(index, description);
        }
        if (end != platform::key::Tab) break;
        onName = true;
      }
    }
  }
}

}  // namespace

namespace {

// The tags carried already, upper-cased, each with whose it is: the
// ledger's conferences, then the area lines after AREAS.BBS's first; in
// the order of the tags, the first of a tag first.
std::vector<std::pair<std::string, std::string>> CarriedTags(
    platform::Env& env, std::string_view areasDir) {
  std::vector<std::pair<std::string, std::string>> carried;
  auto lines = [&](const std::string& path) {
    // A file that is missing or does not fit counts as one without lines, so its tags are simply
    // not marked as carried.
    return env.files.Exists(path) && conferences::FilesFit(env, {path})
               ? platform::ReadTextLines(env, path)
               : std::vector<std::string>();
  };
  for (const tosser::LedgerEntry& entry :
       tosser::TagLedger(lines(std::string(settings::LedgerFile))).Entries()) {
    carried.emplace_back(support::UpperCased(entry.tag), entry.name);
  }
  const std::vector<std::string> areas =
      lines(std::string(areasDir) + "areas.bbs");
  for (std::size_t i = 1; i < areas.size(); ++i) {
    const std::string tag = tosser::AreasFile::EchoTagOf(areas[i]);
    if (tag.empty()) continue;
    // Named as TagOwner names an area: the last part of its directory.
    carried.emplace_back(support::UpperCased(tag),
                         tosser::AreasFile::AreaNameOf(areas[i]));
  }
  // The first of a tag stays, as TagOwner finds the ledger's first.
  std::stable_sort(
      carried.begin(), carried.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  // Sorted stably, so a tag in both files keeps the ledger's entry before the area's; CarrierOf
  // relies on that and on the order by tag.
  return carried;
}

// Whose a tag (upper-cased) is among CarriedTags, "" for nobody's.
std::string CarrierOf(
    const std::vector<std::pair<std::string, std::string>>& carried,
    std::string_view upper) {
  // Finds the first entry of the tag, which needs `upper` in upper case, as the list has it; an
  // entry merely after it in order is no match.
  const auto at = std::lower_bound(
      carried.begin(), carried.end(), upper,
      [](const auto& entry, std::string_view tag) { return entry.first < tag; });
  return at != carried.end() && at->first == upper ? at->second
                                                   : std::string();
}

// Every echo of the lists, merged; nullopt when a list named is not there
// (said in a line).
std::optional<tosser::EchoListTexts> ReadEchoTexts(
    platform::Env& env, const std::vector<std::string>& lists) {
  tosser::EchoListTexts texts;
  std::size_t bytes = 0;
  bool reserved = false;
  const bool read = conferences::VisitEchoLists(
      env, lists,
      [&](std::string_view list, std::string_view line) {
        // Room is made once, at the first line, from the count that VisitEchoLists gives through
        // its last argument, so the texts need not grow line by line.
        if (!reserved) texts.Reserve(bytes);
        reserved = true;
        texts.Add(list, line);
      },
      &bytes);
  // Whatever was read before the missing list is dropped with it.
  if (!read) return std::nullopt;
  return texts;
}

std::unique_ptr<EchoPicker> PickerOf(platform::Env& env,
                                     std::string_view areasDir,
                                     tosser::EchoListTexts texts) {
  const std::vector<std::pair<std::string, std::string>> carried =
      CarriedTags(env, areasDir);
  // One buffer for all the calls, so that not every echo needs a new string. Captured by
  // reference, which holds because the picker's constructor calls the function and does not keep
  // it.
  std::string upper;
  return std::make_unique<EchoPicker>(
      env, std::move(texts), [&](std::string_view tag) {
        upper = tag;
        support::UpperCase(upper);
        return CarrierOf(carried, upper);
      });
}

}  // namespace

int PickEchoesToSubscribe(platform::Env& env, conferences::BbsModules& bbs,
                          const std::vector<std::string>& lists,
                          conferences::Progress& progress) {
  Console& console = env.console;
  SetColours(console, Palette::Text);
  console.ClearScreen();
  std::optional<tosser::EchoListTexts> offered = ReadEchoTexts(env, lists);
  // Two cases share this end: for a list not found the line has been said already, so only lists
  // without an echo get one here.
  if (!offered || offered->size() == 0) {
    if (offered) console.PutLine("No *.na echo list offers an echo here.");
    console.PutLine("Press Enter to continue");
    ui::WaitForEnter(console);
    return 1;
  }
  const settings::EchoSettings settings = settings::LoadEchoSettings(env);
  const std::unique_ptr<EchoPicker> opened =
      PickerOf(env, settings.areasDir, std::move(*offered));
  EchoPicker& picker = *opened;
  // Before the first drawing, so that the names shown already keep clear of those in use.
  picker.SetTaken(conferences::TakenNames::Read(env, bbs));
  // Leaving leaves a clear screen behind, not the picker's.
  auto leave = [&console] {
    SetColours(console, Palette::Text);
    console.ClearScreen();
    return 0;
  };
  for (;;) {
    SetColours(console, Palette::Text);
    console.ClearScreen();
    for (;;) {
      picker.Draw();
      const std::uint8_t code = console.ReadKeyCode();
      // The second code is read only for an extended key; reading it otherwise would wait for the
      // next key and swallow it.
      const std::uint8_t scan =
          code == platform::key::Extended ? console.ReadKeyCode() : 0;
      const EchoPicker::Next next = picker.Key(code, scan);
      // With marks set, N at the question falls through and the picker is drawn again.
      if (next == EchoPicker::Next::Leave &&
          (picker.marks() == 0 || LeaveMarked(console, picker.marks()))) {
        return leave();
      }
      if (next == EchoPicker::Next::Summary) break;
    }
    // The names as the picker shows them, against the BBS and the ledger
    // as they are now.
    const conferences::TakenNames taken =
        conferences::TakenNames::Read(env, bbs);
    // Names may have been taken while the sysop was picking. Those made are made again before the
    // summary shows them, and the same set goes to Summary for its checks.
    picker.SetTaken(taken);
    const std::vector<std::size_t> marked = picker.Marked();
    const char answer = Summary(env, picker, marked, taken);
    if (answer == 27) return leave();
    // Back to the list, with marks, filter, names and descriptions as they were.
    if (answer == 'N') continue;
    SetColours(console, Palette::Text);
    console.ClearScreen();
    std::vector<conferences::AddRequest> echoes;
    for (const std::size_t index : marked) {
      // In the order of the lists, with the very names and descriptions the summary showed.
      echoes.push_back({picker.NameOf(index), picker.DescriptionOf(index),
                        support::UpperCased(picker.echoes()[index].tag)});
    }
    const conferences::SubscribeOutcome outcome =
        conferences::PerformSubscribe(env, bbs, settings, echoes, progress);
    console.PutLine("Press Enter to continue");
    ui::WaitForEnter(console);
    // Done is not enough: with four echoes made and one refused the exit code is still 1.
    return outcome.result == conferences::AddResult::Done &&
                   outcome.refused == 0
               ? 0
               : 1;
  }
}


std::unique_ptr<EchoPicker> OpenEchoPicker(
    platform::Env& env, std::string_view areasDir,
    const std::vector<std::string>& lists) {
  std::optional<tosser::EchoListTexts> texts = ReadEchoTexts(env, lists);
  if (!texts) return nullptr;
  // No names in use are set here: until the caller calls SetTaken, names are kept apart only from
  // each other. Lists without an echo give an empty picker, not nullptr.
  return PickerOf(env, areasDir, std::move(*texts));
}

std::vector<PickerEcho> PickerEchoes(
    platform::Env& env, std::string_view areasDir,
    std::vector<tosser::EchoListEntry> offered) {
  const std::vector<std::pair<std::string, std::string>> carried =
      CarriedTags(env, areasDir);
  std::vector<PickerEcho> echoes;
  echoes.reserve(offered.size());
  for (tosser::EchoListEntry& entry : offered) {
    // Made before the tag is moved out of the entry below.
    const std::string upper = support::UpperCased(entry.tag);
    PickerEcho echo{std::move(entry.tag),
                    std::move(entry.description),
                    std::move(entry.list),
                    {},
                    {}};
    echo.carriedBy = CarrierOf(carried, upper);
    echo.refusal = conferences::EchoRefusal(echo.tag);
    // The description is judged only when the tag passed, so an echo has one reason, and the tag's
    // comes first.
    if (echo.refusal.empty() &&
        conferences::DescriptionFromList(echo.description).empty()) {
      echo.refusal = "the lists give it no description; zylocon subscribe " +
                     upper + " --description TEXT takes one.";
    }
    echoes.push_back(std::move(echo));
  }
  return echoes;
}

}  // namespace screens
