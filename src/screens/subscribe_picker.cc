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
using shell::Palette;
using shell::SetColours;

namespace {

constexpr int Width = 80;
constexpr int FirstRow = 4;  // the echoes' rows, below the title, the
constexpr int Rows = 19;     // filter line and the column heads
constexpr int TagWidth = 28;
constexpr int DescriptionWidth = 36;
constexpr int ListWidth = 12;
// The summary's rows of marks.
constexpr int SummaryFirstRow = 7;
constexpr int SummaryRows = 14;

// Text for a cell run: what could move the cursor shown as a space, cut or
// padded to `width`.
std::string Cell(std::string_view text, int width) {
  std::string out(text.substr(0, static_cast<std::size_t>(width)));
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  out.resize(static_cast<std::size_t>(width), ' ');
  return out;
}

void PutRow(Console& console, int row, shell::Colours colours,
            std::string_view text) {
  SetColours(console, colours);
  console.MoveCursor(1, row);
  console.PutText(Cell(text, Width));
}

constexpr std::string_view ShortKeys =
    " F1 or ? keys   / filter   Space mark   Enter summary   ESC leave";
constexpr std::string_view AllKeys =
    " Up Down PgUp PgDn Home End move  Space mark  / filter: Enter ends, ESC "
    "clears";

}  // namespace

EchoPicker::EchoPicker(platform::Env& env, std::vector<PickerEcho> echoes)
    : env_(env), echoes_(std::move(echoes)), marked_(echoes_.size(), false) {
  search_.reserve(echoes_.size());
  for (const PickerEcho& echo : echoes_) {
    search_.push_back(support::UpperCased(echo.tag) + '\n' +
                      support::UpperCased(echo.description));
  }
  Refilter(/*narrowed=*/false);
}

std::size_t EchoPicker::marks() const {
  return static_cast<std::size_t>(
      std::count(marked_.begin(), marked_.end(), true));
}

void EchoPicker::Refilter(bool narrowed) {
  const std::size_t was =
      visible_.empty() ? std::string::npos : visible_[current_];
  const std::string needle = support::UpperCased(filter_);
  std::vector<std::size_t> from;
  if (narrowed) {
    from.swap(visible_);
  } else {
    from.resize(echoes_.size());
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = i;
  }
  visible_.clear();
  for (std::size_t i : from) {
    if (needle.empty() || search_[i].find(needle) != std::string::npos) {
      visible_.push_back(i);
    }
  }
  // The bar stays on its echo while the filter keeps it.
  const auto at = std::lower_bound(visible_.begin(), visible_.end(), was);
  current_ = at != visible_.end() && *at == was
                 ? static_cast<std::size_t>(at - visible_.begin())
                 : 0;
  Scroll();
}

void EchoPicker::Scroll() {
  if (current_ < top_) top_ = current_;
  if (current_ >= top_ + Rows) top_ = current_ - Rows + 1;
  if (top_ > current_) top_ = current_;
}

void EchoPicker::Move(std::ptrdiff_t by) {
  if (visible_.empty()) return;
  const auto last = static_cast<std::ptrdiff_t>(visible_.size()) - 1;
  current_ = static_cast<std::size_t>(std::clamp(
      static_cast<std::ptrdiff_t>(current_) + by, std::ptrdiff_t{0}, last));
  Scroll();
}

EchoPicker::Next EchoPicker::Key(std::uint8_t code, std::uint8_t scan) {
  using namespace platform::key;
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
  if (filtering_) {
    if (code == Enter) {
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
        if (echoes_[index].refusal.empty() &&
            echoes_[index].carriedBy.empty()) {
          marked_[index] = !marked_[index];
        }
        Move(1);
      }
      break;
    case Enter:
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
                            std::to_string(echoes_.size()) + " ";
  std::string title = " Z Y L O C O N   S U B S C R I B E";
  title.resize(Width - count.size(), ' ');
  PutRow(console, 1, Palette::Bar, title + count);
  PutRow(console, 2, filtering_ ? Palette::Key : Palette::Text,
         " Filter: " + filter_ + (filtering_ ? "_" : "") + "   " +
             std::to_string(visible_.size()) + " shown");
  PutRow(console, 3, Palette::Echoed,
         "   " + Cell("Tag", TagWidth) + " " +
             Cell("Description", DescriptionWidth) + " " +
             Cell("List", ListWidth));
  for (int row = 0; row < Rows; ++row) {
    const std::size_t at = top_ + static_cast<std::size_t>(row);
    if (at >= visible_.size()) {
      PutRow(console, FirstRow + row, Palette::Text, "");
      continue;
    }
    const std::size_t index = visible_[at];
    const PickerEcho& echo = echoes_[index];
    // * marked, = carried already, ! not to be subscribed to.
    const char flag = marked_[index]            ? '*'
                      : !echo.carriedBy.empty() ? '='
                      : !echo.refusal.empty()   ? '!'
                                                : ' ';
    shell::Colours colours = Palette::Text;
    if (marked_[index]) colours = Palette::Echoed;
    if (!echo.carriedBy.empty()) colours = Palette::Carried;
    if (!echo.refusal.empty()) colours = Palette::Refused;
    const bool bar = at == current_;
    PutRow(console, FirstRow + row, bar ? Palette::Bar : colours,
           std::string(" ") + flag + " " + Cell(echo.tag, TagWidth) + " " +
               Cell(echo.description, DescriptionWidth) + " " +
               Cell(echo.list, ListWidth));
  }
  std::string status;
  if (visible_.empty()) {
    status = " No echo matches the filter.";
  } else {
    const PickerEcho& echo = echoes_[visible_[current_]];
    if (!echo.carriedBy.empty()) {
      status =
          " Carried already: " + echo.tag + " is the tag of " + echo.carriedBy;
    } else if (!echo.refusal.empty()) {
      status = " Not subscribable: " + echo.refusal;
    }
  }
  PutRow(console, 23, Palette::Hint, status);
  PutRow(console, 24, Palette::Plain, help_ ? AllKeys : ShortKeys);
  console.MoveCursor(1, FirstRow + static_cast<int>(current_ - top_));
}

std::vector<std::size_t> EchoPicker::Marked() const {
  std::vector<std::size_t> marked;
  for (std::size_t i = 0; i < marked_.size(); ++i) {
    if (marked_[i]) marked.push_back(i);
  }
  return marked;
}

namespace {

// The summary of the marks: a name for each, which Enter lets the sysop
// change. Returns Y, N or ESC.
char Summary(platform::Env& env, const EchoPicker& picker,
             const std::vector<std::size_t>& marked,
             const conferences::TakenNames& taken,
             std::vector<std::string>& names) {
  Console& console = env.console;
  const bool pelmox = !conferences::FindPelmox(env).name.empty();
  std::size_t current = 0;
  std::size_t top = 0;
  std::vector<std::string> said;
  for (;;) {
    SetColours(console, Palette::Text);
    console.ClearScreen();
    PutRow(console, 1, Palette::Bar, " S U B S C R I B E   S U M M A R Y");
    PutRow(console, 3, Palette::Text,
           " These " + std::to_string(marked.size()) +
               " echoes become conferences, each as Add a Conference makes "
               "it,");
    PutRow(console, 4, Palette::Text,
           pelmox ? " and AreaFix gets one message with all their requests."
                  : " with no AreaFix request: PELMOX is not here.");
    PutRow(console, 6, Palette::Echoed,
           " " + Cell("Name", 9) + Cell("Tag", 30) + "Description");
    if (current < top) top = current;
    if (current >= top + SummaryRows) top = current - SummaryRows + 1;
    for (int row = 0; row < SummaryRows; ++row) {
      const std::size_t at = top + static_cast<std::size_t>(row);
      if (at >= marked.size()) break;
      const PickerEcho& echo = picker.echoes()[marked[at]];
      const bool bar = at == current;
      PutRow(console, SummaryFirstRow + row, bar ? Palette::Bar : Palette::Text,
             " " + Cell(names[at], 9) + Cell(echo.tag, 30) +
                 conferences::DescriptionFromList(echo.description));
    }
    for (std::size_t i = 0; i < said.size(); ++i) {
      PutRow(console, 22 + static_cast<int>(i), Palette::Said, " " + said[i]);
    }
    PutRow(console, 24, Palette::Plain,
           " Up Down choose   Enter edit the name   Y make them   N back   "
           "ESC leave");
    console.MoveCursor(2, SummaryFirstRow + static_cast<int>(current - top));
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
    if (code == platform::key::Escape) return 27;
    if (code != platform::key::Enter) continue;
    // The name of the mark under the bar, typed over it.
    const int row = SummaryFirstRow + static_cast<int>(current - top);
    SetColours(console, Palette::Bar);
    console.MoveCursor(2, row);
    console.PutText(std::string(9, ' '));
    console.MoveCursor(2, row);
    std::string name;
    shell::InputField(console, name, 8);
    support::UpperCase(name);
    support::TrimSpaces(name);
    if (name.empty() || name == names[current]) continue;
    if (!conferences::ValidConferenceName(name)) {
      said.assign(std::begin(conferences::ConferenceNameRule),
                  std::end(conferences::ConferenceNameRule));
    } else if (taken(name)) {
      said = {name + " already Exists cannot create"};
    } else if (std::find(names.begin(), names.end(), name) != names.end()) {
      said = {name + " is the name of another echo here."};
    } else {
      names[current] = name;
    }
  }
}

}  // namespace

int PickEchoesToSubscribe(platform::Env& env, conferences::BbsModules& bbs,
                          const std::vector<std::string>& lists) {
  Console& console = env.console;
  SetColours(console, Palette::Text);
  console.ClearScreen();
  const std::optional<std::vector<tosser::EchoListEntry>> offered =
      conferences::ReadEchoLists(env, lists);
  if (!offered || offered->empty()) {
    if (offered) console.PutLine("No *.na echo list offers an echo here.");
    console.PutLine("Press Enter to continue");
    shell::WaitForEnter(console);
    return 1;
  }
  const shell::EchoSettings settings = shell::LoadEchoSettings(env);
  EchoPicker picker(env,
                    PickerEchoes(env, settings.areasDir, std::move(*offered)));
  std::vector<std::size_t> named;  // the marks `names` were made for
  std::vector<std::string> names;
  for (;;) {
    SetColours(console, Palette::Text);
    console.ClearScreen();
    for (;;) {
      picker.Draw();
      const std::uint8_t code = console.ReadKeyCode();
      const std::uint8_t scan =
          code == platform::key::Extended ? console.ReadKeyCode() : 0;
      const EchoPicker::Next next = picker.Key(code, scan);
      if (next == EchoPicker::Next::Leave) return 0;
      if (next == EchoPicker::Next::Summary) break;
    }
    // A name for each mark: one the sysop gave before stays, the others
    // are made from the tags, apart from each other.
    const std::vector<std::size_t> marked = picker.Marked();
    const conferences::TakenNames taken =
        conferences::TakenNames::Read(env, bbs);
    std::vector<std::string> kept(marked.size());
    conferences::TakenNames used = taken;
    for (std::size_t k = 0; k < marked.size(); ++k) {
      const auto was = std::find(named.begin(), named.end(), marked[k]);
      if (was != named.end()) {
        kept[k] = names[static_cast<std::size_t>(was - named.begin())];
        used.Take(kept[k]);
      }
    }
    for (std::size_t k = 0; k < marked.size(); ++k) {
      if (!kept[k].empty()) continue;
      kept[k] = conferences::NameFromTag(
          support::UpperCased(picker.echoes()[marked[k]].tag), used);
      used.Take(kept[k]);
    }
    named = marked;
    names = std::move(kept);
    const char answer = Summary(env, picker, marked, taken, names);
    if (answer == 27) return 0;
    if (answer == 'N') continue;
    SetColours(console, Palette::Text);
    console.ClearScreen();
    std::vector<conferences::AddRequest> echoes;
    for (std::size_t k = 0; k < marked.size(); ++k) {
      const PickerEcho& echo = picker.echoes()[marked[k]];
      echoes.push_back({names[k],
                        conferences::DescriptionFromList(echo.description),
                        support::UpperCased(echo.tag)});
    }
    const conferences::SubscribeOutcome outcome =
        conferences::PerformSubscribe(env, bbs, settings, echoes);
    console.PutLine("Press Enter to continue");
    shell::WaitForEnter(console);
    return outcome.result == conferences::AddResult::Done &&
                   outcome.refused == 0
               ? 0
               : 1;
  }
}

std::vector<PickerEcho> PickerEchoes(
    platform::Env& env, std::string_view areasDir,
    std::vector<tosser::EchoListEntry> offered) {
  // The tags carried already, in any case, each with whose it is: the
  // ledger's conferences, then the area lines after AREAS.BBS's first.
  std::vector<std::pair<std::string, std::string>> carried;
  auto lines = [&](const std::string& path) {
    return env.files.Exists(path) && conferences::FilesFit(env, {path})
               ? platform::ReadTextLines(env, path)
               : std::vector<std::string>();
  };
  for (const tosser::LedgerEntry& entry :
       tosser::TagLedger(lines(std::string(shell::LedgerFile))).Entries()) {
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
  std::vector<PickerEcho> echoes;
  echoes.reserve(offered.size());
  for (tosser::EchoListEntry& entry : offered) {
    const std::string upper = support::UpperCased(entry.tag);
    PickerEcho echo{std::move(entry.tag),
                    std::move(entry.description),
                    std::move(entry.list),
                    {},
                    {}};
    const auto at =
        std::lower_bound(carried.begin(), carried.end(), upper,
                         [](const auto& entry, const std::string& tag) {
                           return entry.first < tag;
                         });
    if (at != carried.end() && at->first == upper) echo.carriedBy = at->second;
    echo.refusal = conferences::EchoRefusal(echo.tag);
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
