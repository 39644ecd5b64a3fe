/*
 * Feeds word lists to ReadCommandWords and checks what comes back: a kind, a text to show for
 * Usage and Help, and the sorted arguments and options for Run. One table covers refusals, help
 * and the effect of --, the next test covers how words are divided between arguments and option
 * values, and the last holds the help texts to a width. No command is carried out, so the cases
 * share no state and need no order.
 */
#include "app/command_words.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zylocon {
namespace {

using Kind = CommandWords::Kind;

// The list begins with the command itself, with no program name before it.
CommandWords Read(std::vector<std::string> words) {
  return ReadCommandWords(words);
}

TEST(CommandWords, AWordThatLooksLikeAnOptionIsOneOrRefused) {
  struct Case {
    std::vector<std::string> words;
    Kind kind;
    std::string said;  // in the text, when there is one
  };
  const Case cases[] = {
      // The mistyped option that once did the real add.
      {{"add", "typo", "typo.echo", "testing", "--dryrun"}, Kind::Usage,
       "did you mean --dry-run?"},
      // Once it went into the description.
      {{"add", "typo", "typo.echo", "testing", "--frob"}, Kind::Usage,
       "--frob is no option of add."},
      {{"delete", "x", "--forse"}, Kind::Usage, "did you mean --force?"},
      {{"requests", "--jsno"}, Kind::Usage, "did you mean --json?"},
      {{"subscribe", "--lst=a.na", "T"}, Kind::Usage, "did you mean --list?"},
      // An option of another command is none of this one's.
      {{"audit", "--force"}, Kind::Usage, "--force is no option of audit"},
      {{"add", "-n", "tag", "text"}, Kind::Usage, "-n is no option of add"},
      {{"add", "n", "tag"}, Kind::Usage, "usage: zylocon add NAME TAG"},
      {{"delete", "a", "b"}, Kind::Usage, "usage: zylocon delete NAME"},
      {{"audit", "extra"}, Kind::Usage, "usage: zylocon audit"},
      {{"frobnicate"}, Kind::Usage, "frobnicate is no command."},
      {{"add", "--wait", "soon", "n", "t", "d"}, Kind::Usage,
       "--wait takes a number of seconds."},
      {{"requests", "--json", "--resend", "X"}, Kind::Usage,
       "does not go with --resend"},
      {{"subscribe", "--name", "TAG", "T"}, Kind::Usage,
       "--name takes TAG=NAME."},
      // Help, wherever it stands before --.
      {{"delete", "--help"}, Kind::Help, "usage: zylocon delete NAME"},
      {{"unsubscribe", "-h"}, Kind::Help, "usage: zylocon unsubscribe TAG..."},
      {{"add", "n", "t", "--help", "d"}, Kind::Help, "usage: zylocon add"},
      // After --, every word is an argument.
      {{"add", "--dry-run", "--", "n", "t", "--frob"}, Kind::Run, ""},
      {{"delete", "--", "--help"}, Kind::Run, ""},
  };
  // The words are joined only to name the failing case. EXPECT, not ASSERT, lets the rest of the
  // table run after a failure.
  for (const Case& c : cases) {
    const CommandWords words = Read(c.words);
    std::string joined;
    for (const std::string& w : c.words) joined += w + " ";
    EXPECT_EQ(c.kind, words.kind) << joined << "\n" << words.text;
    // A Run case gives no text to look for, and find matches that at position 0, so for those
    // cases only the kind is tested.
    EXPECT_NE(std::string::npos, words.text.find(c.said)) << joined << "\n"
                                                          << words.text;
  }
}

TEST(CommandWords, ArgumentsAndOptionsStandInAnyOrder) {
  CommandWords words = Read({"add", "--wait", "5", "News", "fido.news",
                             "--dry-run", "Fresh", "news"});
  ASSERT_EQ(Kind::Run, words.kind) << words.text;
  // The command word stays first among the arguments, and the 5 is missing because --wait took it
  // as its value. The rest keep their order and their case.
  EXPECT_EQ((std::vector<std::string>{"add", "News", "fido.news", "Fresh",
                                      "news"}),
            words.arguments);
  EXPECT_TRUE(words.options.dryRun);
  EXPECT_EQ(5, words.options.waitSeconds);

  // The -- itself is dropped, and the words after it are kept even when they begin with a dash.
  words = Read({"add", "--dry-run", "--", "n", "t", "--frob", "-x"});
  ASSERT_EQ(Kind::Run, words.kind) << words.text;
  EXPECT_EQ((std::vector<std::string>{"add", "n", "t", "--frob", "-x"}),
            words.arguments);

  // --list is given once with = and once with its value as the next word; both forms add to the
  // same list, in the order typed.
  words = Read({"subscribe", "a.b", "--list=one.na", "--list", "two.na",
                "--name", "a.b=ab", "--description", "Text", "c.d"});
  ASSERT_EQ(Kind::Run, words.kind) << words.text;
  EXPECT_EQ((std::vector<std::string>{"subscribe", "a.b", "c.d"}),
            words.arguments);
  EXPECT_EQ((std::vector<std::string>{"one.na", "two.na"}),
            words.options.lists);
  // An ASSERT, because names[0] below must not be read from an empty list. The pair a.b=ab is
  // split at the = and both halves come back in capitals.
  ASSERT_EQ(1u, words.options.names.size());
  EXPECT_EQ("A.B", words.options.names[0].first);
  EXPECT_EQ("AB", words.options.names[0].second);
  EXPECT_EQ("Text", words.options.description.value_or(""));

  // --resend takes the next word as its value even though -FIDO.X begins with a dash. The values
  // of this command land in words.requests, so its --wait is read there and not from
  // words.options.
  words = Read({"requests", "--days=3", "--resend", "-FIDO.X", "--wait", "2"});
  ASSERT_EQ(Kind::Run, words.kind) << words.text;
  EXPECT_EQ(3, words.requests.days);
  EXPECT_EQ("-FIDO.X", words.requests.resend);
  EXPECT_EQ(2, words.requests.waitSeconds);
}

TEST(CommandWords, EveryHelpFitsSeventyNineColumns) {
  for (const char* command : {"add", "delete", "subscribe", "unsubscribe",
                              "audit", "requests", "recover", "areafix",
                              "networks"}) {
    const CommandWords words = Read({command, "--help"});
    ASSERT_EQ(Kind::Help, words.kind) << command;
    // Position 0 means that the text begins with the usage line, not merely that it holds one.
    EXPECT_EQ(0u, words.text.find(std::string("usage: zylocon ") + command));
    std::istringstream lines(words.text);
    for (std::string line; std::getline(lines, line);) {
      // getline takes the line end off, so the size is the number of columns: 79 passes and 80
      // fails.
      EXPECT_LE(line.size(), 79u) << command << ": " << line;
    }
  }
}

}  // namespace
}  // namespace zylocon
