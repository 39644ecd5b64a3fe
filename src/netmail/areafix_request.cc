// The AreaFix request: the netmail settings and the one message PELMOX
// writes with them.
#include <algorithm>
#include <vector>

#include "netmail/netmail.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/text_file.h"

namespace netmail {

namespace {
constexpr std::size_t TextLineCapacity = 255;
// The number reader takes at most this many bytes of a number's text.
constexpr std::size_t NumberTextLimit = 32;
constexpr std::size_t RequestLimit = 255;
constexpr int UsageError = 64;

constexpr std::string_view Usage[] = {
    "usage: pelmox TAG     asks the uplink's AreaFix to connect the echo TAG",
    "       pelmox -TAG    asks it to drop the echo",
    "       pelmox --requests REQUEST...",
    "                      one message with a line for each TAG or -TAG",
    "       pelmox --help | --version",
    "Run it in the directory that holds pelmox.cfg; the message goes to the",
    "netmail directory pelmox.cfg names. Files and exit codes: man pelmox.",
};

void PutUsage(platform::Console& console) {
  for (std::string_view line : Usage) console.PutLine(line);
}

// A request as DOS hands it over: the first word, in code page 437, at most
// RequestLimit characters.
std::string RequestOf(std::string_view argument) {
  const std::string word(argument.substr(0, argument.find_first_of(" \t")));
  return platform::HostTextToCp437(word).substr(0, RequestLimit);
}

}  // namespace

std::string_view NetmailSettingsRefusal(int line, std::string_view value) {
  if (line >= 5 && line <= 10 &&
      !platform::ReadsAsNumber(value, NumberTextLimit)) {
    return platform::NumberRefusal;
  }
  return {};
}

NetmailSettings LoadNetmailSettings(platform::Env& env) {
  platform::TextReader file(env, "pelmox.cfg");
  NetmailSettings s;
  for (std::string* line :
       {&s.sysopName, &s.netmailDir, &s.toName, &s.subject}) {
    *line = file.ReadLine(TextLineCapacity);
  }
  for (std::int16_t* number :
       {&s.toZone, &s.toNet, &s.toNode, &s.fromZone, &s.fromNet, &s.fromNode}) {
    *number = file.ReadNumber(NumberTextLimit);
    file.SkipLine();
  }
  file.Close();
  return s;
}

void MakeAreafixMessage(platform::Env& env, std::string_view request) {
  MakeAreafixMessage(env, std::vector<std::string>{std::string(request)});
}

void MakeAreafixMessage(platform::Env& env,
                        const std::vector<std::string>& requests) {
  const NetmailSettings s = LoadNetmailSettings(env);
  // The log is held while the message is made: its last serial is where
  // this message's begins, and a reply tells two messages apart by it.
  RequestLogWriter log(env);
  StoredMessage message(env);
  message.FollowSerial(log.lastSerial());
  const FidoAddress to{s.toZone, s.toNet, s.toNode};
  const FidoAddress from{s.fromZone, s.fromNet, s.fromNode};
  if (!message.BeginStoredMessage(s.netmailDir, to, from, s.toName, s.sysopName,
                                  s.subject,
                                  AttributeLocal | AttributeKillSent)) {
    return;
  }
  // AreaFix robots take the request lines from the top down.
  for (const std::string& request : requests) {
    message.WriteMessageText(request + "\r");
  }
  message.WriteMessageText("---\r");
  // A message the disk could not take whole is removed again, and then it
  // is not said to be made.
  if (!message.FinishStoredMessage()) return;
  env.console.PutLine("Notewright ver 1.5 - AreaFix requests for ZYLOCON");
  env.console.PutLine("Areafix Message made");
  LoggedRequest logged;
  logged.made = env.clock.Now();
  logged.fileName = message.fileName();
  logged.origin = FormatAddress(from) + ".0";
  logged.serial = message.serial();
  logged.uplink = FormatAddress(to);
  logged.requests = requests;
  // The message is made and goes out whatever becomes of its log line.
  if (!log.Append(logged)) {
    env.console.PutNotice("pelmox: " + std::string(RequestLogFile) + " " +
                          log.failure() + "; the message " +
                          message.fileName() + " is made but not logged.");
  }
}

int PelmoxMain(platform::Env& env, int argc, char** argv) {
  // The request is the first word of the command line, as DOS splits it.
  const std::string request = RequestOf(argc > 1 ? argv[1] : "");
  // No echo tag begins with --, so such a word is an option and never a
  // request: AreaFix would read --help as a drop of the echo "-help".
  if (request.starts_with("--")) {
    if (request == "--requests") {
      // Many requests, one message: a line for each, in the order given.
      std::vector<std::string> requests;
      for (int i = 2; i < argc; ++i) requests.push_back(RequestOf(argv[i]));
      const bool usable =
          !requests.empty() && std::none_of(requests.begin(), requests.end(),
                                            [](const std::string& r) {
                                              return r.empty() ||
                                                     r.starts_with("--");
                                            });
      if (!usable) {
        env.console.PutLine("pelmox: --requests needs one or more requests");
        PutUsage(env.console);
        return UsageError;
      }
      if (!env.files.Exists("pelmox.cfg")) {
        env.console.PutLine("Notewright halted because pelmox.cfg missing.");
        return 0;
      }
      MakeAreafixMessage(env, requests);
      return 0;
    }
    if (request == "--help") {
      PutUsage(env.console);
      return 0;
    }
    if (request == "--version") {
      env.console.PutLine("pelmox, the AreaFix netmail maker of ZYLOCON " +
                          std::string(ZYLOCON_VERSION));
      return 0;
    }
    env.console.PutLine("pelmox: unknown option " + request);
    PutUsage(env.console);
    return UsageError;
  }
  if (!env.files.Exists("pelmox.cfg")) {
    env.console.PutLine("Notewright halted because pelmox.cfg missing.");
    return 0;
  }
  if (request.empty() || request == "HELP") return 0;
  MakeAreafixMessage(env, request);
  return 0;
}

}  // namespace netmail
