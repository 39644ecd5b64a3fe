// The settings editors: one highlight-bar editor over the value lines of a
// settings file, with an edit screen per line and a save question, for
// "zylocon.cfg" and for "pelmox.cfg".
#include <functional>

#include "conferences/conferences.h"
#include "netmail/netmail.h"
#include "screens/screens.h"
#include "settings/settings.h"
#include "support/support.h"
#include "ui/ui.h"

namespace screens {

using platform::Console;
using ui::Palette;
using ui::SetColours;

namespace {

// Edits a settings file as a list of its value lines. SettingsEditor holds the loop that the
// editors share, and what differs between files is put in as functions: EditMainSettings and
// EditNetmailSettings fill one and call Run. Run reads the lines into a vector, Edit changes them
// there, and the file is written only after the Quit row and a Y. Items and lines are matched by
// position alone, so the items must stand in the order of the file's lines, with Quit last.
struct EditorItem {
  std::string label{};  // 42 characters
  // A row that can't be edited still shows its value and holds the place of its line.
  bool editable = true;
  std::vector<std::string> prompt{};
  int boxWidth = 28;
  int boxColumn = 1;
  int boxRow = 2;
  bool upper = true;
  // Joined before the test for an empty answer, so on a line with a prefix that test always passes
  // and the judging is left to refusal.
  std::string prefix{};  // put in front of the answer
  bool secret = false;   // shown and typed as asterisks
};

// The functions read and save must be set, since calling an empty std::function throws; value,
// refusal, warning, saved and available are tested first and may be left out. Lines are numbered
// from 1 in what these functions are given, while the vectors count from 0.
struct SettingsEditor {
  std::string title;
  // The value lines as the file holds them, read once.
  std::function<std::vector<std::string>(platform::Env&)> read;
  std::vector<EditorItem> items;  // the value lines, then Quit
  // Blanks around the text make it longer than the save question, which it is written over.
  std::string savingLine;
  std::function<void(platform::Env&, const std::vector<std::string>&)> save;
  // What the file stores for an answer to a line (from 1), and why it can't
  // store one ("" when it can).
  std::function<std::string(int, std::string)> value;
  // It returns a view, so the text behind it must outlive the call; a string built inside the
  // function would not.
  std::function<std::string_view(int, std::string_view)> refusal;
  // What the sysop is told about an answer taken for a line ("" for
  // nothing), under it before the editor's screen comes back.
  std::function<std::string(int, std::string_view)> warning;
  // Said after a save, given the lines as they were read and as saved.
  std::function<void(Console&, const std::vector<std::string>&,
                     const std::vector<std::string>&)>
      saved;
  // Whether the editor may run; shows its notice when it may not.
  std::function<bool(platform::Env&)> available;

  void Header(Console& console) const {
    console.ClearScreen();
    SetColours(console, Palette::Heading);
    console.MoveCursor(19, 3);
    console.PutText(title);
    SetColours(console, Palette::Hint);
    console.MoveCursor(10, 5);
    console.PutText("Highlight the item you want to change then hit enter");
    console.MoveCursor(23, 23);
    console.PutText("ESC will Quit file edit");
  }

  // Asks for line `line` again until the answer is not empty and the file
  // can store it; a refused answer is told why under it first.
  void Edit(Console& console, int line, const EditorItem& item,
            std::string& answer) const {
    // Cleared once, not on each round: a further round writes the prompt and the blank box over
    // the same places, which also wipes the refused answer.
    console.ClearScreen();
    for (;;) {
      SetColours(console, Palette::Text);
      console.MoveCursor(1, 1);
      for (const std::string& text : item.prompt) console.PutLine(text);
      SetColours(console, Palette::Bar);
      console.MoveCursor(item.boxColumn, item.boxRow);
      console.PutText(
          std::string(static_cast<std::size_t>(item.boxWidth), ' '));
      console.MoveCursor(item.boxColumn + 1, item.boxRow);
      // Reads into the caller's value line itself, so the old value is gone from the first try on;
      // the loop therefore ends only with an answer that can be stored.
      answer = console.ReadTextLine(item.secret);
      // The order counts: "real" becomes REAL, then N_REAL with its prefix, and only then does
      // value turn it into what the file stores. The refusal and the warning judge that last form,
      // not what was typed.
      if (item.upper) support::UpperCase(answer);
      answer = item.prefix + answer;
      if (answer.empty()) continue;
      if (value) answer = value(line, std::move(answer));
      const std::string_view reason =
          refusal ? refusal(line, answer) : std::string_view();
      if (reason.empty()) {
        // A warning is shown the way a refusal is, but the answer stands and the loop ends.
        if (const std::string said = warning ? warning(line, answer) : "";
            !said.empty()) {
          ui::RefuseAnswer(console, said, item.boxColumn + 1, item.boxRow);
        }
        break;
      }
      ui::RefuseAnswer(console, reason, item.boxColumn + 1, item.boxRow);
    }
    SetColours(console, Palette::Text);
    // Edit cleared the menu's screen, and Run's loop draws only the rows, so the title and hints
    // are put back here.
    Header(console);
  }

  // Changes live in values alone until save is called; ESC, N at the question and an editor no
  // longer available all return before that and leave the file as it was.
  void Run(platform::Env& env) const {
    Console& console = env.console;
    if (available && !available(env)) return;
    std::vector<std::string> values = read(env);
    // From here on "read" is this copy and hides the function called one line above. It keeps the
    // lines as they were, for saved to compare with.
    const std::vector<std::string> read = values;
    // Gives the Quit row a value of its own, as each row below takes the value at its index: the
    // fourteen lines of zylocon.cfg and this one match fifteen items. It is taken off again before
    // the save.
    values.emplace_back();  // the Quit row
    Header(console);
    const int count = static_cast<int>(items.size());
    // Declared outside the loop because ESC and Quit both leave it and are told apart only
    // afterwards.
    ui::MenuKey key = ui::MenuKey::Cancel;
    for (;;) {
      // Asked again before each showing of the menu, as what the editor depends on may have gone
      // since the last one; edits not yet saved are dropped then.
      if (available && !available(env)) return;
      // Built anew each time, since the labels contain the values and one may just have changed.
      ui::HighlightMenu menu;
      for (int i = 0; i < count; ++i) {
        const EditorItem& item = items[static_cast<std::size_t>(i)];
        const std::string& value = values[static_cast<std::size_t>(i)];
        menu.labels.push_back(item.label + (item.secret
                                                ? std::string(value.size(), '*')
                                                : value));
      }
      menu.column = 10;
      // With one label a row, the fifteen items of zylocon.cfg end on row 21, clear of the hint on
      // row 23.
      menu.firstRow = 7;
      // The bar starts on the first row again after each edit.
      int current = 1;
      key = menu.Run(console, current);
      if (key == ui::MenuKey::Cancel) break;
      SetColours(console, Palette::Plain);
      if (current == count) break;
      const EditorItem& item = items[static_cast<std::size_t>(current - 1)];
      // Enter on a row that can't be edited just shows the menu again.
      if (item.editable) {
        Edit(console, current, item,
             values[static_cast<std::size_t>(current - 1)]);
      }
    }
    console.MoveCursor(10, 23);
    SetColours(console, Palette::Bar);
    if (key == ui::MenuKey::Cancel) return;
    console.PutLine(" Do you want to save the new information ? Y/N ");
    // PutLine has moved the cursor to the next row, so it is set back behind the question, whose
    // 47 characters from column 10 end at column 56.
    console.MoveCursor(58, 23);
    if (!ui::AskYesNo(console)) return;
    console.MoveCursor(10, 23);
    console.PutLine(savingLine);
    console.Pause(800);
    values.pop_back();
    // Saved while no other run changes the installation.
    conferences::InstallLock lock(env);
    lock.TakeWhenFree();
    save(env, values);
    if (saved) saved(console, read, values);
  }
};

// A label: the text, a space, dots (or spaces) up to the 41st character, and
// one closing space.
std::string Label(std::string text, char fill = '.') {
  // "Areas.bbs holding directory" has 27 characters, 28 with the space; 13 dots bring it to 41 and
  // the closing space to 42. A text too long is cut, so the values start in one column whatever
  // the label.
  text += ' ';
  if (text.size() < 41) text.append(41 - text.size(), fill);
  return text.substr(0, 41) + " ";
}

}  // namespace

void EditMainSettings(platform::Env& env) {
  SettingsEditor editor;
  editor.title = "Z Y L O C O N  C O N F I G  E D I T O R";
  editor.read = [](platform::Env& e) {
    return settings::EchoConfig::Read(e).lines().InOrder();
  };
  editor.savingLine = "          saving zylocon.cfg please wait         ";
  EditorItem fixed;
  fixed.label = Label("NOT CHANGEABLE");
  fixed.editable = false;
  editor.items = {
      {Label("Searchlight BBS Conference directory"),
       true,
       {"Enter BBS Conference directory",
        "Note DO NOT ENTER A TRAILING BACKSLASH Example c:\\bbs\\sigs"},
       28,
       1,
       3},
      {Label("Posting name N_REAL N_ALIAS or N_BOTH"),
       true,
       {"Enter the name to post with REAL ALIAS or BOTH"},
       28,
       1,
       2,
       true,
       "N_"},
      {Label("Directory of echomail sub directories"),
       true,
       {"Enter the name of the main echomail directory",
        "example  c:\\echomail\\ Make sure you include the",
        "trailing backslash"},
       28,
       1,
       4},
      {Label("Slimport ,Slexport batch files directory", ' '),
       true,
       {"Enter the directory that contains your Slimport",
        "and Slexport batch files example c:\\fd\\ note ",
        "the trailing backslash"},
       28,
       1,
       4},
      {Label("Areas.bbs holding directory"),
       true,
       {"Enter the name of the directory that holds your Areas.bbs file",
        "example c:\\echomail\\squish\\ note the trailing backslash"},
       28,
       1,
       3},
      {Label("Same as line 3 with a cd\\ instead"),
       true,
       {"Enter the path of your main echomail directory",
        "but use a cd\\ in front of the line",
        "instead of the drive and \":\"  example cd\\anno\\ ",
        "Note the trailing backslash ->"},
       28,
       32,
       4},
      fixed,
      {Label("Searchlight's BBS directory"),
       true,
       {"Enter your main Searchlight BBS directory Example C:\\BBS",
        "note no trailing backslash"},
       28,
       1,
       3},
      fixed,
      fixed,
      {Label("Your Fidonet Zone number example  1"),
       true,
       {"Enter your Fidonet Zone number Do not include the ':'"},
       8,
       1,
       2},
      {Label("Your Fidonet Net number example   234"),
       true,
       {"Enter your Fidonet Net number "},
       8,
       1,
       2},
      {Label("Your Fidonet Node number example  567"),
       true,
       {"Enter your Fidonet Node number "},
       8,
       1,
       2},
      {Label("Complete Fidonet number of your uplink"),
       true,
       {"Enter your Uplinks complete Fidonet number ", "example 1:2320/100"},
       28,
       1,
       3},
      {Label("Quit to prevous menu", ' '), false, {}, 0},
  };
  editor.save = [](platform::Env& e, const std::vector<std::string>& values) {
    settings::WriteEchoSettingsLines(e, values);
  };
  editor.value = settings::EchoSettingsValue;
  editor.refusal = settings::EchoSettingsRefusal;
  editor.warning = [&env](int line, std::string_view value) {
    return settings::EchoSettingsWarning(env, line, value);
  };
  // The lines of the conferences made so far name the home folder and the
  // CD prefix as they were then: a delete still finds them by those, but the
  // sysop should know that nothing moved.
  editor.saved = [](Console& console, const std::vector<std::string>& read,
                    const std::vector<std::string>& saved) {
    if (read[2] == saved[2] && read[5] == saved[5]) return;
    SetColours(console, Palette::Text);
    console.MoveCursor(5, 24);
    console.PutText(
        "Existing conferences keep their old folders: \"zylocon audit\" "
        "names them.");
    console.Pause(3000);
  };
  editor.Run(env);
}

// Sets neither value nor saved, so an answer is kept as typed, apart from upper case where the
// item asks for it, and nothing is said after a save.
void EditNetmailSettings(platform::Env& env) {
  SettingsEditor editor;
  editor.title = "P E L M O X  C O N F I G  E D I T O R";
  editor.read = [](platform::Env& e) {
    return settings::NetmailConfig::Read(e).lines().InOrder();
  };
  editor.savingLine = "          saving pelmox.cfg please wait         ";
  // The box keeps its default place on row 2, so a prompt has to fit in one row of the screen; the
  // longest, for the node the message goes to, takes 79 columns. The labels are written out at
  // full width rather than made by Label.
  auto item = [](std::string label, std::string prompt, int width, bool upper,
                 bool secret = false) {
    EditorItem made;
    made.label = std::move(label);
    made.prompt = {std::move(prompt)};
    made.boxWidth = width;
    made.upper = upper;
    made.secret = secret;
    return made;
  };
  editor.items = {
      item("Your name ............................... ",
           "Enter Your Name  Example : Pemberlyn", 28, false),
      item("your netmail directory .................. ",
           "Enter Your Netmail directory   Example : C:\\FD\\NETMAIL", 28,
           true),
      item("who to address the message to ........... ",
           "Who to send the message to  : Usually AreaFix", 28, false),
      item("your areafix password ................... ",
           "Enter the Password that you use on your Uplink", 28, false, true),
      item("the ZONE of who the message goes to ..... ",
           "Enter the Zone number of where the message goes to", 8, false),
      item("the NET of who the message goes to ...... ",
           "Enter the Net number of who the message goes to", 8, false),
      item("the NODE of who the message goes to ..... ",
           "Enter the Fidonet Node number Of who the message goes to Do not "
           "include the ':'",
           8, true),
      item("your zone Number ........................ ",
           "Enter your Zone Number ", 8, false),
      item("your NET  Number ........................ ",
           "Enter your Fidonet Net number ", 8, true),
      item("your NODE Number ........................ ",
           "Enter your Fidonet Node number ", 8, true),
      {"Quit to prevous menu                      ", false, {}, 0},
  };
  editor.save = [](platform::Env& e, const std::vector<std::string>& v) {
    // The values go over by position, so a change to the order or number of the items must be made
    // here too.
    settings::WriteNetmailSettings(
        e, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]});
  };
  editor.refusal = netmail::NetmailSettingsRefusal;
  editor.warning = [&env](int line, std::string_view value) {
    return netmail::NetmailSettingsWarning(env, line, value);
  };
  // Captures the editor it is stored in, for its Header; a copy of the editor would still call the
  // first one's, so it is used in place.
  editor.available = [&editor](platform::Env& env) {
    // Both PELMOX and its settings file must be there. Run asks this before it reads, so a missing
    // pelmox.cfg ends in the notice below and not in a read.
    if (conferences::FindPelmox(env).present() &&
        env.files.Exists(settings::NetmailSettingsFile)) {
      return true;
    }
    Console& console = env.console;
    editor.Header(console);
    SetColours(console, Palette::Text);
    console.MoveCursor(12, 10);
    console.PutLine("This function has been disabled since Pelmox.exe");
    console.MoveCursor(12, 11);
    console.PutLine("has either been deleted or renamed to Pelmox.hld");
    console.MoveCursor(12, 12);
    console.PutLine("as per Zylocon.doc.");
    console.MoveCursor(12, 14);
    console.PutText("Press any key to Continue");
    console.ReadKeyCode();
    return false;
  };
  editor.Run(env);
}

}  // namespace screens
