// ZYLOCON's command words, read with CLI11: one parser a command, made for
// the command named by the first word, so that no later word (a tag called
// audit, say) can be taken for another command.
#include "app/command_words.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <memory>

#include "support/support.h"

namespace zylocon {

namespace {

// Each command's usage, as its help begins and as a usage error shows it.
// Every line fits 79 columns.
const std::map<std::string, std::string, std::less<>>& Usages() {
  // These keys are also the list of commands: ReadCommandWords refuses a first word that has no
  // entry here. A new command needs an entry in this map and one in Summaries, and its options in
  // Parser's constructor. The map is built on the first call and then kept, so references into it
  // stay good.
  static const std::map<std::string, std::string, std::less<>> usages = {
      {"add",
       "usage: zylocon add NAME TAG DESCRIPTION... [--dry-run] [--wait "
       "SECONDS]"},
      {"delete",
       "usage: zylocon delete NAME [--force] [--dry-run] [--wait SECONDS]"},
      {"subscribe",
       "usage: zylocon subscribe [TAG...] [--list FILE]... [--description "
       "TEXT]\n"
       "                         [--name TAG=NAME]... [--rescan N] [--dry-run]\n"
       "                         [--wait SECONDS]"},
      {"unsubscribe",
       "usage: zylocon unsubscribe TAG... [--dry-run] [--wait SECONDS]"},
      {"audit", "usage: zylocon audit [--days N]"},
      {"balance", "usage: zylocon balance [--dry-run] [--wait SECONDS]"},
      {"requests",
       "usage: zylocon requests [--days N] [--json]\n"
       "       zylocon requests --resend REQUEST [--wait SECONDS]"},
      {"recover", "usage: zylocon recover [--discard]"},
      {"areafix",
       "usage: zylocon areafix list|linked|unlinked [--wait SECONDS]"},
      {"networks",
       "usage: zylocon networks [--json]\n"
       "       zylocon networks add|set NAME [--address A] [--uplink U] "
       "[--robot R]\n"
       "                        [--password P] [--netmail DIR] [--list "
       "FILE]...\n"
       "                        [--tags PATTERN]... [--wait SECONDS]\n"
       "       zylocon networks remove NAME [--wait SECONDS]"},
  };
  return usages;
}

// What each command does, under its usage in its help.
const std::map<std::string, std::string, std::less<>>& Summaries() {
  // The keys must match those of Usages. Parser dereferences the result of find in both maps
  // without a test, and ReadCommandWords has looked only in Usages by then.
  static const std::map<std::string, std::string, std::less<>> summaries = {
      {"add",
       "Makes the conference NAME for the echo TAG: its subboard, message\n"
       "base and work folder, its lines in the tosser's files and tags.dat,\n"
       "and the AreaFix request that connects the echo."},
      {"delete",
       "Removes the conference NAME with its messages, its lines and its\n"
       "work folder, and asks the uplink to drop its echo."},
      {"subscribe",
       "Makes a conference for each echo TAG, named after its tag and\n"
       "described as the echo lists describe it. Without a TAG, on a\n"
       "terminal: the picker, full screen."},
      {"unsubscribe",
       "Removes the conference of each echo TAG, as the delete does."},
      {"audit",
       "Reads the BBS's files, the tosser's files and tags.dat and says\n"
       "where they disagree. Changes nothing."},
      {"balance",
       "Links SUBBOARD.SL2's records anew into a balanced tree of the same\n"
       "subboards, so that names added in sorted order cost no more to\n"
       "find than any others. No record moves."},
      {"requests",
       "Lists each AreaFix request PELMOX made and what became of it, or\n"
       "makes one again."},
      {"recover",
       "Finishes, or takes back, the operation a run cut short left in\n"
       "ZYLOCON.JNL."},
      {"areafix",
       "Asks the uplink's AreaFix for the echoes it carries (list), those\n"
       "linked to this system (linked) or those not linked (unlinked).\n"
       "zylocon requests shows the answer and keeps its echoes in\n"
       "UPLINK.NA, an echo list like any other."},
      {"networks",
       "Lists the networks and their uplinks: the first, DEFAULT, of\n"
       "zylocon.cfg and pelmox.cfg, and those of NETWORKS.CFG, which add,\n"
       "set and remove change (add needs --address, --uplink, --robot and\n"
       "--password). On a terminal, without words: the networks screen."},
  };
  return summaries;
}

// The help as this program shows it: the usage and what the command does,
// then CLI11's table of arguments and options, without its type names.
class HelpFormatter final : public CLI::Formatter {
 public:
  HelpFormatter(std::string usage, std::string summary)
      : usage_(std::move(usage)), summary_(std::move(summary)) {
    // The width of the left column, where the names of arguments and options stand before their
    // descriptions.
    column_width(22);
  }
  // Both parameters are ignored, since the usage text is written by hand in Usages and not put
  // together from the options CLI11 knows.
  std::string make_usage(const CLI::App*, std::string) const override {
    return usage_ + "\n\n" + summary_ + "\n";
  }
  // Empty because make_usage has already printed the summary; returning it here as well would show
  // it twice.
  std::string make_description(const CLI::App*) const override { return {}; }
  // CLI11 calls this for what follows an option's name in the table. Only the type name set with
  // type_name is kept, so --wait shows as "--wait SECONDS"; a positional or a flag shows its name
  // alone, without CLI11's marks for required or repeated ones.
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string type = option->get_type_name();
    return type.empty() || option->get_positional() ? std::string()
                                                    : " " + type;
  }
  std::string make_footer(const CLI::App* app) const override {
    // True when the command takes at least one positional. The hint about -- is left out for
    // audit, balance, requests and recover, which register options only.
    const bool words =
        !app->get_options([](const CLI::Option* option) {
               return option->get_positional();
             }).empty();
    return std::string(words ? "Put -- before a word that begins with -.\n"
                             : "") +
           "Files, environment and exit codes: man zylocon.";
  }

 private:
  std::string usage_;
  std::string summary_;
};

// A count of seconds or of days: digits only, nullopt otherwise.
std::optional<int> Count(std::string_view value) {
  // from_chars leaves count alone when it finds no number, so an empty value is refused by its
  // error code, as is one too large for an int. The test of end refuses a tail, as in "12x", and
  // the last test refuses "-5", which from_chars would read.
  int count = -1;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), count);
  if (error != std::errc() || end != value.data() + value.size() || count < 0) {
    return std::nullopt;
  }
  return count;
}

// The option a word names: what comes before its "=", if any.
std::string_view OptionName(std::string_view word) {
  // Only a word with two dashes is cut: "--list=a.na" gives "--list", while "-x=3" comes back
  // whole. The result is a view into word, so word must outlive it.
  const std::size_t eq = word.find('=');
  return word.starts_with("--") && eq != std::string_view::npos
             ? word.substr(0, eq)
             : word;
}

// Levenshtein distance: the fewest letters to put in, leave out or replace to turn a into b. Two
// swapped neighbours count as 2, so "--wiat" is 2 away from "--wait". The case of letters counts.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the usual table is enough. Before round i, row[j] is the distance from the first i
  // - 1 letters of a to the first j of b; row 0 is j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // diagonal holds the previous round's row[j - 1], which the loop overwrites before it is
    // needed; above saves the next one in time.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three choices are leaving out a letter of a, putting in a letter of b, and matching or
      // replacing one. row[j] is still the old row's value here, while row[j - 1] is already the
      // new one's.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The parser of one command, with what its options fill in.
struct Parser {
  // The options registered below keep references to this object's members and to the CommandWords
  // passed in. Neither may move or go away between the constructor and the end of the parse.
  CLI::App app;
  CommandWords& words;
  std::string name, tag;  // add's first two words
  // The words that may be several: add's description, delete's name, the tags, or the action and
  // name of networks. ReadCommandWords appends them to the arguments in this order.
  std::vector<std::string> positionals;
  // Numbers are taken as text, so that ReadCommandWords checks them with Count and words the
  // refusal itself.
  std::string wait, days, rescan, question;
  std::vector<std::string> names;
  std::string description;
  // networks: its action and NAME, and the values it is given.
  std::string address, uplink, robot, password, netmail;
  std::vector<std::string> networkLists, tagPatterns;

  Parser(const std::string& command, CommandWords& into)
      : app("", "zylocon " + command), words(into) {
    // command must be a key of both maps. ReadCommandWords looks it up before it makes a Parser.
    app.formatter(std::make_shared<HelpFormatter>(
        Usages().find(command)->second, Summaries().find(command)->second));
    app.set_help_flag("-h,--help", "this text");
    CommandOptions& options = words.options;
    // The commands that get --dry-run. They also get --wait, which requests, areafix and networks
    // take without --dry-run.
    const bool changes = command == "add" || command == "delete" ||
                         command == "subscribe" || command == "unsubscribe" ||
                         command == "balance";
    if (command == "add") {
      // CLI11 fills positionals in the order they are registered, so NAME and TAG must come before
      // DESCRIPTION, which takes all the words left: "add GAMES X.GAMES Talk of games" puts three
      // words in positionals.
      app.add_option("NAME", name, "the conference's name: 1 to 8 letters and "
                                   "digits")
          ->required();
      app.add_option("TAG", tag, "the echo's tag")->required();
      app.add_option("DESCRIPTION", positionals,
                     "its description, 1 to 40 characters")
          ->required();
    } else if (command == "delete") {
      // A list holding exactly one word, so that the name reaches the arguments the same way the
      // tags do. A second word makes the parse fail.
      app.add_option("NAME", positionals, "the conference's name")
          ->required()
          ->expected(1);
      app.add_flag("--force", options.force,
                   "remove a subboard that tags.dat does not list, with\n"
                   "all its messages");
    } else if (command == "subscribe" || command == "unsubscribe") {
      auto* tags = app.add_option("TAG", positionals, "an echo's tag");
      // subscribe may go without a tag, as the picker then chooses; unsubscribe without one is a
      // usage error.
      if (command == "unsubscribe") tags->required();
    }
    if (command == "subscribe") {
      // CLI11 writes straight into words.options here, whereas the network's own --list goes to
      // networkLists and is moved over by ReadNetworkWords.
      app.add_option("--list", options.lists,
                     "an echo list to read (else every *.na here)")
          ->type_name("FILE");
      app.add_option("--description", description,
                     "the description of a tag that no list describes")
          ->type_name("TEXT");
      app.add_option("--name", names, "the conference name of a tag")
          ->type_name("TAG=NAME");
      app.add_option("--rescan", rescan,
                     "ask the uplink for the last N messages of each echo")
          ->type_name("N");
    }
    if (command == "areafix") {
      app.add_option("QUESTION", question, "list, linked or unlinked")
          ->required();
    }
    if (command == "networks") {
      // None, one or two words pass CLI11. ReadNetworkWords then refuses an action without a name,
      // or a word that is no action.
      app.add_option("ACTION", positionals,
                     "add, set or remove, and the network's NAME")
          ->expected(0, 2);
      app.add_flag("--json", words.networks.json, "the list as JSON");
      app.add_option("--address", address, "our address in the network")
          ->type_name("A");
      app.add_option("--uplink", uplink, "its uplink's address")
          ->type_name("U");
      app.add_option("--robot", robot, "its AreaFix robot's name")
          ->type_name("R");
      app.add_option("--password", password, "its AreaFix password")
          ->type_name("P");
      app.add_option("--netmail", netmail,
                     "its netmail folder (else pelmox.cfg's)")
          ->type_name("DIR");
      app.add_option("--list", networkLists, "an echo list of its echoes")
          ->type_name("FILE");
      app.add_option("--tags", tagPatterns,
                     "a pattern of its echo tags, * and ? as in DOS")
          ->type_name("PATTERN");
    }
    if (changes) {
      app.add_flag("--dry-run", options.dryRun,
                   "show what would be changed; change nothing");
    }
    if (command == "audit" || command == "requests") {
      app.add_option("--days", days,
                     "a request unanswered for longer is overdue (7)")
          ->type_name("N");
    }
    if (command == "requests") {
      app.add_flag("--json", words.requests.json, "the list as JSON");
      app.add_option("--resend", words.requests.resend,
                     "make the request again (its tags or its message)")
          ->type_name("REQUEST");
    }
    if (changes || command == "requests" || command == "areafix" ||
        command == "networks") {
      app.add_option("--wait", wait,
                     "how long to wait for another run (30)")
          ->type_name("SECONDS");
    }
    if (command == "recover") {
      app.add_flag("--discard", options.discard,
                   "show the journal's plan and remove it, finishing\nnothing");
    }
  }

  // The options this command takes, for a suggestion.
  std::vector<std::string> OptionNames() const {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
      for (const std::string& name : option->get_lnames()) {
        names.push_back("--" + name);
      }
    }
    return names;
  }

  // The first word before "--" that looks like an option and is none of
  // this command's.
  std::optional<std::string> UnknownOption(
      const std::vector<std::string>& given) const {
    // Starts at 1 because given[0] is the command itself.
    for (std::size_t i = 1; i < given.size(); ++i) {
      const std::string& word = given[i];
      if (word == "--") break;
      // A lone "-" counts as an ordinary word, as does an empty one.
      if (word.size() < 2 || word[0] != '-') continue;
      const std::string name(OptionName(word));
      const CLI::Option* option = app.get_option_no_throw(name);
      if (option == nullptr) return name;
      // A value of an option that takes one is no option of its own.
      if (option->get_type_size() != 0 && word.find('=') == std::string::npos) {
        ++i;
      }
    }
    return std::nullopt;
  }
};

// Declared ahead because the template below calls it with arguments that do not depend on its
// parameter, so the name must be known where the template is defined.
CommandWords UsageError(const std::string& why, const std::string& command);

// The words of zylocon networks checked and its values taken: nullopt when
// they go together, else the usage error.
template <typename Given>
std::optional<CommandWords> ReadNetworkWords(Parser& parser,
                                             const Given& optionGiven) {
  const std::string command = "networks";
  const std::vector<std::string>& words = parser.positionals;
  NetworkOptions& options = parser.words.networks;
  // An empty action stands for the listing, which is the one form that takes --json and takes no
  // values.
  const std::string action = words.empty() ? std::string() : words[0];
  if (!action.empty() && action != "add" && action != "set" &&
      action != "remove") {
    return UsageError(
        "zylocon networks: " + action + " is none of add, set and remove.",
        command);
  }
  if (!action.empty() && words.size() < 2) {
    return UsageError("zylocon networks " + action + " takes a NAME.", command);
  }
  if (!action.empty() && options.json) {
    return UsageError("--json lists networks; it goes with no action.",
                      command);
  }
  // Ties an option's name to the text the parser filled and to the value to set. It holds
  // references, so the table serves only within this call.
  struct Single {
    const char* name;
    const std::string& given;
    std::optional<std::string>& value;
  };
  const Single singles[] = {
      {"--address", parser.address, options.address},
      {"--uplink", parser.uplink, options.uplink},
      {"--robot", parser.robot, options.robot},
      {"--password", parser.password, options.password},
      {"--netmail", parser.netmail, options.netmail},
  };
  bool changes = false;
  for (const Single& single : singles) {
    // The test is whether the option was given, not whether its text is empty. An option left out
    // keeps its nullopt, which is how set knows to leave that value as it is.
    if (!optionGiven(single.name)) continue;
    changes = true;
    single.value = single.given;
  }
  // Does for a repeatable option what the loop above does for single ones. It returns an error to
  // pass on, or nullopt when all is well, including when the option was not given.
  const auto many = [&](const char* name, const std::vector<std::string>& in,
                        std::optional<std::vector<std::string>>& out)
      -> std::optional<CommandWords> {
    if (!optionGiven(name)) return std::nullopt;
    changes = true;
    // One empty value alone leaves the network none.
    if (in.size() == 1 && in[0].empty()) {
      // An engaged but empty list differs from nullopt: the first clears the network's list, the
      // second leaves it untouched.
      out.emplace();
      return std::nullopt;
    }
    // An empty value among others is refused, since it could mean neither a clearing nor an entry:
    // --tags "" --tags "X*" ends here.
    for (const std::string& value : in) {
      if (value.empty()) {
        return UsageError(std::string(name) + " takes a value.", command);
      }
    }
    out = in;
    return std::nullopt;
  };
  if (auto refused = many("--list", parser.networkLists, options.lists)) {
    return refused;
  }
  if (auto refused = many("--tags", parser.tagPatterns, options.tagPatterns)) {
    return refused;
  }
  // Stands after both calls of many, because they too set changes. It refuses values given to the
  // listing or to remove, as in "networks remove NAME --uplink U"; --wait does not count as one.
  if (changes && action != "add" && action != "set") {
    return UsageError("Only add and set take a network's values.", command);
  }
  return std::nullopt;
}

// Starts from new CommandWords, so nothing read before the mistake goes along. An empty why leaves
// out the first line, and a command without an entry in Usages, such as "", gets the general usage
// line.
CommandWords UsageError(const std::string& why, const std::string& command) {
  CommandWords words;
  words.kind = CommandWords::Kind::Usage;
  const auto usage = Usages().find(command);
  words.text = why.empty() ? "" : why + "\n";
  if (usage != Usages().end()) {
    words.text += usage->second + "\nzylocon " + command +
                  " --help shows every option.";
  } else {
    words.text += "usage: zylocon COMMAND ...; zylocon --help lists them.";
  }
  return words;
}

}  // namespace

std::string NearestOption(std::string_view word,
                          const std::vector<std::string>& options) {
  // Drops the value, so that "--wiat=5" is compared as "--wiat" and a long value does not push
  // every option out of reach.
  const std::string_view name = OptionName(word);
  std::string nearest;
  std::size_t best = 0;
  for (const std::string& option : options) {
    const std::size_t distance = EditDistance(name, option);
    // Strictly less, so of two options equally near the earlier in the list is kept. An empty
    // nearest marks the first round, when best holds no distance yet.
    if (nearest.empty() || distance < best) {
      nearest = option;
      best = distance;
    }
  }
  // Near: a letter or two wrong, left out or put in; three in a long word.
  const std::size_t allowed = name.size() >= 9 ? 3 : 2;
  // The length counts the dashes: "--dry-run" has 9 characters and allows 3, "--rescan" has 8 and
  // allows 2. Among the options of requests, "--foo" is nearest to "--json" at distance 3, too far
  // for its 5 characters, so the answer is empty.
  return !nearest.empty() && best <= allowed ? nearest : std::string();
}

CommandWords ReadCommandWords(const std::vector<std::string>& given) {
  const std::string command = given.empty() ? std::string() : given.front();
  // Must come before the Parser is made, which relies on the command being known. It also refuses
  // an empty line, so the code below can count on given having a first word.
  if (Usages().find(command) == Usages().end()) {
    return UsageError(command.empty() ? "" : command + " is no command.", "");
  }
  CommandWords words;
  // The parser writes into words through references, so words is declared first and outlives it.
  Parser parser(command, words);
  // CLI11 takes the words last first.
  std::vector<std::string> reversed(given.rbegin(), given.rend() - 1);
  // The command itself is left out of reversed: for "add A B" it holds B, then A. CallForHelp is a
  // kind of ParseError in CLI11, so its catch has to stand first or a --help would end as a usage
  // error.
  try {
    parser.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    words.kind = CommandWords::Kind::Help;
    words.text = parser.app.help();
    while (!words.text.empty() && words.text.back() == '\n') {
      words.text.pop_back();
    }
    return words;
  } catch (const CLI::ParseError& error) {
    // An unknown option is looked for first, whatever CLI11 complained of, since a missing
    // argument may be reported in its place. "delete --froce" gives "zylocon delete: --froce is no
    // option of delete; did you mean --force?".
    if (const std::optional<std::string> unknown =
            parser.UnknownOption(given)) {
      std::string why = "zylocon " + command + ": " + *unknown +
                        " is no option of " + command;
      if (const std::string nearest =
              NearestOption(*unknown, parser.OptionNames());
          !nearest.empty()) {
        why += "; did you mean " + nearest + "?";
      } else {
        why += ".";
      }
      return UsageError(why, command);
    }
    return UsageError("zylocon " + command + ": " + error.what(), command);
  }
  CommandOptions& options = words.options;
  // The first test is needed because CLI11's count throws for a name the command did not register.
  // With it, the checks below can run for every command and pass over the options it lacks.
  const auto optionGiven = [&parser](const std::string& name) {
    return parser.app.get_option_no_throw(name) != nullptr &&
           parser.app.count(name) > 0;
  };
  if (optionGiven("--wait")) {
    const std::optional<int> seconds = Count(parser.wait);
    if (!seconds) return UsageError("--wait takes a number of seconds.", command);
    // Without --wait the default from CommandOptions stays. 0 is accepted.
    options.waitSeconds = *seconds;
  }
  if (optionGiven("--days")) {
    const std::optional<int> count = Count(parser.days);
    if (!count) return UsageError("--days takes a number of days.", command);
    words.requests.days = *count;
  }
  if (optionGiven("--description")) {
    if (parser.description.empty()) {
      return UsageError("--description takes a text.", command);
    }
    options.description = parser.description;
  }
  if (optionGiven("--rescan")) {
    const std::optional<int> count = Count(parser.rescan);
    // 0 is refused here, unlike for --wait and --days, because a rescan of 0 is the value the
    // option has when it is not given.
    if (!count || *count < 1) {
      return UsageError("--rescan takes a number of messages.", command);
    }
    options.rescan = *count;
  }
  if (command == "areafix" && !conferences::IsUplinkQuestion(parser.question)) {
    return UsageError("zylocon areafix asks list, linked or unlinked.",
                      command);
  }
  for (const std::string& list : options.lists) {
    if (list.empty()) return UsageError("--list takes a file.", command);
  }
  for (const std::string& named : parser.names) {
    // Split at the first "=", with something needed on both sides: "=AB", "AB" and "AB=" are
    // refused, and "a.b=cd" becomes the pair A.B and CD.
    const std::size_t eq = named.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == named.size()) {
      return UsageError("--name takes TAG=NAME.", command);
    }
    options.names.emplace_back(support::UpperCased(named.substr(0, eq)),
                               support::UpperCased(named.substr(eq + 1)));
  }
  if (command == "requests") {
    // resend is empty both when the option is missing and when its value is empty, so optionGiven
    // has to tell them apart.
    if (optionGiven("--resend") && words.requests.resend.empty()) {
      return UsageError("--resend takes a request.", command);
    }
    if (words.requests.json && !words.requests.resend.empty()) {
      return UsageError("--json lists requests; it does not go with --resend.",
                        command);
    }
    // requests carries its own copy of the wait, so this must come after --wait has been read into
    // options.
    words.requests.waitSeconds = options.waitSeconds;
  }
  if (command == "networks") {
    if (std::optional<CommandWords> refused =
            ReadNetworkWords(parser, optionGiven)) {
      return *refused;
    }
  }
  words.kind = CommandWords::Kind::Run;
  // The order of the arguments is command, then the words held in single strings, then the
  // positionals: add gives add, NAME, TAG and the words of the description, still separate.
  words.arguments.push_back(command);
  if (command == "add") {
    words.arguments.push_back(parser.name);
    words.arguments.push_back(parser.tag);
  }
  if (command == "areafix") words.arguments.push_back(parser.question);
  words.arguments.insert(words.arguments.end(), parser.positionals.begin(),
                         parser.positionals.end());
  return words;
}

}  // namespace zylocon
