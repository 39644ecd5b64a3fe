// The words of ZYLOCON's command line: which command, its arguments and its
// options, or the help or the usage error to give instead. Read before
// anything else is looked at, so that a mistyped option or a --help never
// reaches the BBS.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conferences/conferences.h"

namespace zylocon {

// How long the command line waits for another run, unless --wait says.
constexpr int DefaultWaitSeconds = 30;

// What the commands share besides their words.
struct CommandOptions {
  bool dryRun = false;
  bool discard = false;
  bool force = false;  // a delete of a subboard that the ledger doesn't list
  int waitSeconds = DefaultWaitSeconds;
  // subscribe: the echo lists to read (--list), the description of a tag
  // in none (--description), the names given (--name TAG=NAME).
  std::vector<std::string> lists;
  std::optional<std::string> description;
  std::vector<std::pair<std::string, std::string>> names;
  int rescan = 0;  // subscribe --rescan N: the last N messages of each echo
};

// zylocon networks: the listing as JSON, and the values add and set give
// (nullopt for one not given; set changes only those given, and an empty
// --list or --tags there leaves the network none).
struct NetworkOptions {
  bool json = false;
  std::optional<std::string> address, uplink, robot, password, netmail;
  std::optional<std::vector<std::string>> lists, tagPatterns;
};

struct CommandWords {
  enum class Kind {
    Run,    // carry out `arguments` (the command first)
    Help,   // print `text` on standard output and end with 0
    Usage,  // print `text` on standard error and end with 64
  };
  Kind kind = Kind::Usage;
  std::string text;
  std::vector<std::string> arguments;
  CommandOptions options;
  conferences::RequestsOptions requests;
  NetworkOptions networks;
};

// Reads the words after the program's name. A word that begins with "-"
// is an option of its command, or refused with the nearest option the
// command takes; after "--" every word is an argument.
CommandWords ReadCommandWords(const std::vector<std::string>& given);

// The nearest of `options` to a mistyped `word`, or "" when none is near.
std::string NearestOption(std::string_view word,
                          const std::vector<std::string>& options);

}  // namespace zylocon
