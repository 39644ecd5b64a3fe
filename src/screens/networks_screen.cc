// The networks screen: a highlight-bar list of the networks and their
// uplinks, an editor of one network's values in the settings editors'
// manner, and the save question.
#include "screens/networks_screen.h"

#include <optional>

#include "conferences/networks.h"
#include "platform/console.h"
#include "settings/networks.h"
#include "support/support.h"
#include "ui/ui.h"

namespace screens {

using platform::Console;
using settings::Network;
using ui::MenuKey;
using ui::Palette;
using ui::SetColours;

namespace {

// The list's rows: a heading, then the networks, "Add a network" and
// "Quit", as many at once as rows 8 to 20 hold; the bar scrolls the rest.
constexpr int ListColumn = 4;
constexpr int ListFirstRow = 8;
constexpr int ListRows = 13;
// From column 4 a row of 74 ends at column 77, clear of the screen's right edge.
constexpr std::size_t ListWidth = 74;
// What the sysop is told stands on two rows under the list.
constexpr int SaidRow = 21;



// Pads a short text and cuts a long one, so a row drawn with it covers whatever stood there before
// and never runs past its width.
std::string Fitted(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Puts one blank between words, the reverse of Words. A value typed as "A  B" is stored as two
// words and shown as "A B".
std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    joined += (joined.empty() ? "" : " ") + word;
  }
  return joined;
}

// Splits at blanks only, and runs of them count as one, so no word is ever empty. In " A  BC" the
// words are found at 1 to 2 and at 4 to 6; an empty or blank text gives an empty list.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string_view::npos) {
    // The last word has no blank after it, so find gives npos; the text's size stands in for it
    // and ends the loop on the next search.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string NetworkRow(const Network& network) {
  return Fitted(settings::NetworkListRow(network), ListWidth);
}

// Says a text on rows `row` and `row` + 1, the rows wiped first; what does
// not fit two rows is cut, so that the screen never scrolls.
void Say(Console& console, int row, std::string_view text) {
  SetColours(console, Palette::Plain);
  for (int r = row; r <= row + 1; ++r) {
    console.MoveCursor(1, r);
    console.PutText(std::string(79, ' '));
  }
  SetColours(console, Palette::Text);
  for (int r = row; r <= row + 1 && !text.empty(); ++r) {
    console.MoveCursor(1, r);
    // Rows break at 79 characters, in the middle of a word if need be. A text of 200 characters
    // fills both rows and loses its last 42.
    const std::string_view part =
        text.substr(0, std::min<std::size_t>(text.size(), 79));
    console.PutText(part);
    text.remove_prefix(part.size());
  }
}

// A highlight bar over more labels than the screen has rows for: `rows` of
// them at a time from `firstRow`, the window following the bar, which wraps
// from the first to the last and back as the highlight menus' bar does.
struct ScrollingMenu {
  std::vector<std::string> labels;
  int column = 1;
  int firstRow = 1;
  int rows = 1;
  std::size_t width = 1;

  // `current` (from 0) is the label under the bar, kept on entry.
  MenuKey Run(Console& console, std::size_t& current) const {
    // Without labels the size() - 1 below would wrap round to a huge index.
    if (labels.empty()) return MenuKey::Cancel;
    // The caller may bring back a `current` from a longer list, so it is held to the last label.
    current = std::min(current, labels.size() - 1);
    const auto visible = static_cast<std::size_t>(rows);
    // The first window ends with the bar if the bar lies beyond the first screenful: with 13 rows
    // and `current` 15, `top` is 3 and labels 3 to 15 show.
    std::size_t top = current >= visible ? current - visible + 1 : 0;
    for (;;) {
      if (current < top) top = current;
      if (current >= top + visible) top = current - visible + 1;
      for (std::size_t i = 0; i < visible; ++i) {
        const std::size_t item = top + i;
        console.MoveCursor(column, firstRow + static_cast<int>(i));
        if (item < labels.size()) {
          SetColours(console, item == current ? Palette::Bar : Palette::Text);
          console.PutText(Fitted(labels[item], width));
        } else {
          // Rows past the last label are blanked, which clears what a longer list may have left
          // there.
          SetColours(console, Palette::Plain);
          console.PutText(std::string(width, ' '));
        }
      }
      console.MoveCursor(column, firstRow + static_cast<int>(current - top));
      const MenuKey key = ui::ReadMenuKey(console);
      if (key == MenuKey::Up) {
        // The index is unsigned, so the wrap is tested before the subtraction and not mended after
        // it.
        current = current == 0 ? labels.size() - 1 : current - 1;
      }
      if (key == MenuKey::Down) {
        current = current + 1 == labels.size() ? 0 : current + 1;
      }
      // `current` is left where the bar stood for Cancel too; callers have to look at the key
      // before they act on it.
      if (key == MenuKey::Select || key == MenuKey::Cancel) return key;
    }
  }
};

// A network as the screen holds it: its values now, and as NETWORKS.CFG
// held them when the screen read it (nullopt for one added here).
struct Held {
  Network network;
  // Never altered while `network` is edited. It is what the conference checks are asked about, and
  // whether it is set tells a network of the file from a new one.
  std::optional<Network> read;
};

// The values of one network, each a row of its editor.
enum class Value {
  Name,
  Address,
  Uplink,
  Robot,
  Password,
  Netmail,
  Lists,
  Tags
};

// One row of the network editor, with what EditValue needs to ask for its value: the prompt lines,
// the box and how the answer is treated.
struct ValueItem {
  Value value;
  std::string label;  // 41 characters and a space
  std::vector<std::string> prompt;
  // The width of the painted box only; it sets no limit on the length of the answer.
  int boxWidth = 28;
  // Off where the case of the answer is to be kept, as in the password and the robot's name.
  bool upper = true;
  // Concerns the typing alone; Shown masks the stored password by itself.
  bool secret = false;
  bool emptyClears = false;  // Enter alone leaves none, else keeps the value
};

// Built once, on the first call. The order here is the order of the editor's rows, and EditNetwork
// uses a row's number as the index into this list; the two rows it adds come after the last item.
const std::vector<ValueItem>& ValueItems() {
  static const std::vector<ValueItem> items = {
      {Value::Name,
       "Network name, 1 to 8 letters and digits . ",
       {"Enter the network's name, 1 to 8 letters and digits  Example FSXNET",
        "Enter alone keeps it"}},
      {Value::Address,
       "Our address in this network ............. ",
       {"Enter our address in this network  Example 21:4/101",
        "Enter alone keeps it"},
       28,
       false},
      {Value::Uplink,
       "Complete address of its uplink .......... ",
       {"Enter the uplink's complete address  Example 21:4/100",
        "Enter alone keeps it"},
       28,
       false},
      {Value::Robot,
       "Who to address requests to .............. ",
       {"Who to send the AreaFix requests to  : Usually AreaFix",
        "Enter alone keeps it"},
       28,
       false},
      {Value::Password,
       "its areafix password .................... ",
       {"Enter the Password that you use on this uplink",
        "Enter alone keeps it"},
       28,
       false,
       true},
      {Value::Netmail,
       "its netmail directory ................... ",
       {"Enter its Netmail directory  Example : C:\\FD\\FSXMAIL",
        "Enter alone: the netmail directory of pelmox.cfg"},
       40,
       true,
       false,
       true},
      {Value::Lists,
       "its echo lists .......................... ",
       {"Enter its echo lists, a space between two  Example : FSXNET.NA",
        "Enter alone: none"},
       76,
       true,
       false,
       true},
      {Value::Tags,
       "its echo tag patterns ................... ",
       {"Enter the patterns of its echo tags, * and ? as in DOS, a space "
        "between two",
        "Example : FSX_*    Enter alone: none"},
       76,
       true,
       false,
       true},
  };
  return items;
}

// Gives the text behind a label, for display only. A password that is set shows as the same mask
// whatever it is, and one that is not set shows as nothing, so the sysop can tell the two apart.
// The text for an empty netmail directory is never stored.
std::string Shown(const Network& network, Value value) {
  switch (value) {
    case Value::Name:
      return network.name;
    case Value::Address:
      return network.address;
    case Value::Uplink:
      return network.uplink;
    case Value::Robot:
      return network.robot;
    case Value::Password:
      return network.password.empty() ? std::string()
                                      : std::string(settings::MaskedPassword);
    case Value::Netmail:
      return network.netmailDir.empty() ? std::string("(pelmox.cfg's)")
                                        : network.netmailDir;
    case Value::Lists:
      return Joined(network.lists);
    case Value::Tags:
      return Joined(network.tagPatterns);
  }
  return {};
}

// Why an answer can't be the value (of `self` among `held`), or "".
std::string Refusal(platform::Env& env, const std::vector<Held>& held,
                    std::size_t self, Value value, const std::string& answer) {
  switch (value) {
    case Value::Name:
      if (const std::string_view r = settings::NetworkNameRefusal(answer);
          !r.empty()) {
        return std::string(r);
      }
      for (std::size_t i = 0; i < held.size(); ++i) {
        // The network itself is passed over, so its present name can be typed again without being
        // refused as a duplicate.
        if (i != self &&
            settings::SameNetworkName(held[i].network.name, answer)) {
          return "There is a network " + held[i].network.name + " already.";
        }
      }
      return {};
    case Value::Address:
      return std::string(settings::NetworkAddressRefusal(answer));
    case Value::Uplink: {
      if (const std::string_view r = settings::NetworkUplinkRefusal(answer);
          !r.empty()) {
        return std::string(r);
      }
      // Its conferences name the network by the uplink it has in the file.
      const std::optional<Network>& read = held[self].read;
      // The comparison is with the uplink in the file, not the one on the screen. A changed uplink
      // can therefore be set back even while the network has conferences, and a network added here
      // may change its uplink freely.
      if (read && answer != read->uplink) {
        return conferences::NetworkRemovalRefusal(env, *read);
      }
      return {};
    }
    case Value::Robot:
      return std::string(settings::NetworkRobotRefusal(answer));
    case Value::Password:
      return std::string(settings::NetworkPasswordRefusal(answer));
    case Value::Netmail:
      return std::string(settings::NetworkNetmailRefusal(answer));
    case Value::Lists:
    case Value::Tags: {
      // An empty answer gives no words, passes both checks and so clears the list.
      const std::vector<std::string> words = Words(answer);
      const std::size_t most = value == Value::Lists
                                   ? settings::MaximumListsPerNetwork
                                   : settings::MaximumTagPatterns;
      if (words.size() > most) {
        return "At most " + std::to_string(most) + " of them.";
      }
      for (const std::string& word : words) {
        const std::string_view r = value == Value::Lists
                                       ? settings::NetworkListRefusal(word)
                                       : settings::TagPatternRefusal(word);
        // The first word refused refuses the whole answer; nothing is stored in part.
        if (!r.empty()) return std::string(r);
      }
      return {};
    }
  }
  return {};
}

// Checks nothing itself: the answer must have passed Refusal first. The lists are split by Words
// in both places, so the words stored are exactly the words checked.
void Store(Network& network, Value value, const std::string& answer) {
  switch (value) {
    case Value::Name:
      network.name = answer;
      break;
    case Value::Address:
      network.address = answer;
      break;
    case Value::Uplink:
      network.uplink = answer;
      break;
    case Value::Robot:
      network.robot = answer;
      break;
    case Value::Password:
      network.password = answer;
      break;
    case Value::Netmail:
      network.netmailDir = answer;
      break;
    case Value::Lists:
      network.lists = Words(answer);
      break;
    case Value::Tags:
      network.tagPatterns = Words(answer);
      break;
  }
}

// Edits a copy of the networks in memory. Run reads them into `held_`, the list leads to
// EditNetwork and from there to EditValue or Remove, and NETWORKS.CFG is written only after the
// sysop's Y at the end. Run adds to `held_` without emptying it, so an object is good for one run.
class NetworksScreen {
 public:
  explicit NetworksScreen(platform::Env& env)
      : env_(env), console_(env.console) {}

  // True if the networks were saved, nothing was changed or the sysop declined to save; false if
  // the file had a fault or the save was not done.
  bool Run() {
    const settings::NetworksRead read = settings::ReadNetworks(env_);
    // A file with a fault is neither edited nor saved: the return comes before anything is put in
    // `held_`.
    if (read.fault) {
      ListHeader();
      SetColours(console_, Palette::Text);
      Say(console_, 10, read.fault->Told());
      console_.MoveCursor(12, 13);
      console_.PutText("Mend that line, then come back.");
      console_.MoveCursor(12, 15);
      console_.PutText("Press any key to Continue");
      console_.ReadKeyCode();
      return false;
    }
    for (const Network& network : read.networks) {
      // The first copy is the one edited, the second stays as read.
      held_.push_back({network, network});
    }
    first_ = conferences::DefaultNetwork(env_);
    std::size_t current = 0;
    for (;;) {
      ListHeader();
      ScrollingMenu menu;
      // The labels are made anew each turn, since an edit may have changed any of them. Row 0 is
      // DEFAULT, which is not in `held_`, so a network's row is its index plus one. With three
      // networks they are rows 1 to 3, "Add a network" is 4 and "Quit" is 5.
      menu.labels.push_back(NetworkRow(first_));
      for (const Held& h : held_) menu.labels.push_back(NetworkRow(h.network));
      menu.labels.emplace_back("Add a network");
      menu.labels.emplace_back("Quit");
      menu.column = ListColumn;
      menu.firstRow = ListFirstRow;
      menu.rows = ListRows;
      menu.width = ListWidth;
      const MenuKey key = menu.Run(console_, current);
      const std::size_t count = menu.labels.size();
      if (key == MenuKey::Cancel || current + 1 == count) break;
      if (current == 0) {
        Say(console_, SaidRow,
            "DEFAULT is the network of zylocon.cfg and pelmox.cfg: Edit "
            "Zylocon.cfg and Edit Pelmox.cfg keep it.");
        console_.Pause(2000);
        continue;
      }
      if (current + 2 == count) {
        if (held_.size() >= settings::MaximumNetworks) {
          Say(console_, SaidRow,
              "NETWORKS.CFG holds " +
                  std::to_string(settings::MaximumNetworks) +
                  " networks, as many as it can.");
          console_.Pause(2000);
          continue;
        }
        held_.push_back({});
        // The new network takes the row where "Add a network" stood. With three networks before,
        // `current` is 4 and the editor below gets index 3.
        current = held_.size();
      }
      EditNetwork(current - 1);
      // The editor may have removed the network. If it was the last, the bar goes to the one
      // before it, or to DEFAULT when none is left, instead of falling on "Add a network".
      current = std::min(current, held_.size());
    }
    if (!changed_) return true;
    SetColours(console_, Palette::Bar);
    console_.MoveCursor(10, 23);
    console_.PutText(" Do you want to save the new information ? Y/N ");
    console_.MoveCursor(58, 23);
    if (!ui::AskYesNo(console_)) return true;
    console_.MoveCursor(10, 23);
    console_.PutText("          saving NETWORKS.CFG please wait         ");
    console_.Pause(800);
    std::vector<Network> networks;
    for (const Held& h : held_) networks.push_back(h.network);
    SetColours(console_, Palette::Text);
    console_.MoveCursor(1, 24);
    // Another run may have changed the installation since the screen read
    // it: a network it removes must still have no conferences.
    const conferences::NetworksSaved saved =
        conferences::ChangeNetworks(env_, -1, [&](std::vector<Network>& now) {
          for (const Network& was : now) {
            // Networks are matched by uplink, not by name. One that was only renamed counts as
            // kept, while one whose uplink was changed from 21:4/100 to 21:4/200 counts as removed
            // under the old address and must have no conferences there.
            const bool kept = std::any_of(
                networks.begin(), networks.end(),
                [&](const Network& n) { return n.uplink == was.uplink; });
            if (kept) continue;
            if (std::string refusal =
                    conferences::NetworkRemovalRefusal(env_, was);
                !refusal.empty()) {
              return refusal.substr(0, 79);
            }
          }
          // Replaced as a whole, and only after each network that would go has passed; a refusal
          // above returns with `now` untouched.
          now = networks;
          return std::string();
        });
    if (saved == conferences::NetworksSaved::Done) return true;
    console_.Pause(3000);
    return false;
  }

 private:
  // Clears the screen, so it has to come before the menu is drawn. Its rows 3, 5, 7 and 23 lie
  // outside the list's rows 8 to 20 and the two message rows below them.
  void ListHeader() {
    console_.ClearScreen();
    SetColours(console_, Palette::Heading);
    console_.MoveCursor(22, 3);
    console_.PutText("N E T W O R K S  A N D  U P L I N K S");
    SetColours(console_, Palette::Hint);
    console_.MoveCursor(10, 5);
    console_.PutText("Highlight the item you want to change then hit enter");
    console_.MoveCursor(23, 23);
    console_.PutText("ESC will Quit file edit");
    SetColours(console_, Palette::Text);
    console_.MoveCursor(ListColumn, ListFirstRow - 1);
    console_.PutText(settings::NetworkListHeading());
  }

  void EditHeader(const Network& network) {
    console_.ClearScreen();
    SetColours(console_, Palette::Heading);
    console_.MoveCursor(25, 3);
    console_.PutText("N E T W O R K  " + (network.name.empty()
                                              ? std::string("(new)")
                                              : network.name));
    SetColours(console_, Palette::Hint);
    console_.MoveCursor(10, 5);
    console_.PutText("Highlight the item you want to change then hit enter");
    console_.MoveCursor(20, 23);
    console_.PutText("ESC will go back to the networks");
  }

  // Asks for one value until the answer can be stored; Enter alone keeps
  // it, or leaves none where the value may be empty.
  void EditValue(std::size_t index, const ValueItem& item) {
    Network& network = held_[index].network;
    console_.ClearScreen();
    for (;;) {
      SetColours(console_, Palette::Text);
      console_.MoveCursor(1, 1);
      for (const std::string& line : item.prompt) console_.PutLine(line);
      // The box stands right under the prompt: two prompt lines put it on row 3.
      const int boxRow = static_cast<int>(item.prompt.size()) + 1;
      SetColours(console_, Palette::Bar);
      console_.MoveCursor(1, boxRow);
      console_.PutText(
          std::string(static_cast<std::size_t>(item.boxWidth), ' '));
      console_.MoveCursor(2, boxRow);
      std::string answer = console_.ReadTextLine(item.secret);
      // The answer is brought to its final form before it is tested, so that what Refusal sees is
      // what Store keeps, and blanks alone count as Enter alone.
      if (item.upper) support::UpperCase(answer);
      support::TrimSpaces(answer);
      // Leaves the value and `changed_` as they were. Where empty clears, the empty answer goes on
      // through Refusal and Store like any other.
      if (answer.empty() && !item.emptyClears) break;
      if (const std::string refusal =
              Refusal(env_, held_, index, item.value, answer);
          !refusal.empty()) {
        // Two rows at most, under the answer's.
        ui::RefuseAnswer(console_, refusal.substr(0, 158), 2, boxRow);
        continue;
      }
      Store(network, item.value, answer);
      // Set even if the same value was typed again; the old and new values are not compared.
      changed_ = true;
      break;
    }
  }

  // The editor of one network's values. A new network left with nothing
  // given goes again; one that can't be stored as it stands is told why
  // and stays, until mended or removed.
  void EditNetwork(std::size_t index) {
    const std::vector<ValueItem>& items = ValueItems();
    std::size_t current = 0;
    for (;;) {
      // Taken afresh each turn. An erase from `held_` makes this reference invalid, so both ways
      // of erasing below are followed at once by a return.
      Network& network = held_[index].network;
      EditHeader(network);
      ScrollingMenu menu;
      for (const ValueItem& item : items) {
        menu.labels.push_back(item.label + Shown(network, item.value));
      }
      menu.labels.emplace_back("Remove this network");
      menu.labels.emplace_back("Back to the networks");
      menu.column = 10;
      menu.firstRow = 7;
      // All ten labels fit, on rows 7 to 16, so this menu never scrolls and leaves rows 19 to 21
      // free for refusals and the question in Remove.
      menu.rows = static_cast<int>(menu.labels.size());
      menu.width = 70;
      const MenuKey key = menu.Run(console_, current);
      // With eight items, rows 0 to 7 are the values, 8 is "Remove this network" and 9 is "Back to
      // the networks"; ESC does the same as 9.
      const bool back = key == MenuKey::Cancel || current == items.size() + 1;
      if (back) {
        // Only a network added here can vanish like this, and only while it still equals a freshly
        // made one; `changed_` is not touched.
        if (!held_[index].read && network == Network{}) {
          held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
          return;
        }
        std::vector<Network> others;
        for (const Held& h : held_) others.push_back(h.network);
        // EditValue judges one value at a time, so the network as a whole is checked only on
        // leaving, which lets the values of a new one be given in any order. The list passed
        // includes this network, at `index`.
        const std::string refusal =
            conferences::NetworkStoreRefusal(env_, others, network, index);
        if (refusal.empty()) return;
        Say(console_, 19, refusal);
        console_.Pause(3000);
        continue;
      }
      if (current == items.size()) {
        // After a refusal or an N the network is still there, and the editor goes on with it.
        if (Remove(index)) return;
        continue;
      }
      EditValue(index, items[current]);
    }
  }

  // Removes a network after the sysop's Y, unless it still has conferences
  // as NETWORKS.CFG held it. Whether it went.
  bool Remove(std::size_t index) {
    const Held& held = held_[index];
    if (held.read) {
      // Asked about the network as read, since its uplink may have been edited since. A network
      // added here skips the question. The save asks again, as conferences may have been made
      // meanwhile.
      if (const std::string refusal =
              conferences::NetworkRemovalRefusal(env_, *held.read);
          !refusal.empty()) {
        Say(console_, 19, refusal);
        console_.Pause(3000);
        return false;
      }
    }
    SetColours(console_, Palette::Bar);
    console_.MoveCursor(10, 21);
    const std::string name = held.network.name.empty()
                                 ? std::string("the new network")
                                 : held.network.name;
    console_.PutText(" Remove " + name + " ? Y/N ");
    if (!ui::AskYesNo(console_)) return false;
    // Copied out before the erase, after which `held` no longer refers to this network.
    const bool wasRead = held.read.has_value();
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
    // Taking out a network that was never in the file does not by itself give anything to save.
    if (wasRead) changed_ = true;
    return true;
  }

  platform::Env& env_;
  Console& console_;
  // Only for the list's first row; it is never edited or saved.
  Network first_;
  // The order here is the order on the screen and the order handed to the save.
  std::vector<Held> held_;
  // Never set back, so undoing an edit by hand still leads to the save question.
  bool changed_ = false;
};

}  // namespace

// A new screen for each call, so edits the sysop declined to save are gone with it and the next
// call reads the file again.
bool EditNetworks(platform::Env& env) { return NetworksScreen(env).Run(); }

}  // namespace screens
