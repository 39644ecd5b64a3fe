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
constexpr std::size_t RequestLimit = 255;
constexpr int UsageError = 64;

constexpr std::string_view Usage[] = {
    "usage: pelmox TAG     asks the uplink's AreaFix to connect the echo TAG",
    "       pelmox -TAG    asks it to drop the echo",
    "       pelmox --requests REQUEST...",
    "                      one message with a line for each TAG or -TAG",
    "       pelmox --operation ID TAG | -TAG | --requests REQUEST...",
    "                      the same, the log line naming ZYLOCON's operation ID",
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
  if (line >= settings::ToZoneLine && line <= settings::FromNodeLine &&
      !platform::ReadsAsNumber(value, settings::NetmailNumberLimit)) {
    return platform::NumberRefusal;
  }
  return {};
}

std::string NetmailSettingsWarning(platform::Env& env, int line,
                                   std::string_view value) {
  std::string fullAt;
  if (line != settings::NetmailDirLine ||
      CheckMessageFolder(env, value, fullAt) != MessageFolder::Missing) {
    return {};
  }
  return std::string(value) +
         " does not exist: no AreaFix message is made until it does.";
}

settings::NetmailAddressing LoadNetmailSettings(platform::Env& env) {
  return settings::NetmailConfig::Read(env).Addressing(env);
}

int MakeAreafixMessage(platform::Env& env, std::string_view request) {
  return MakeAreafixMessage(env, std::vector<std::string>{std::string(request)});
}

int MakeAreafixMessage(platform::Env& env,
                       const std::vector<std::string>& requests,
                       std::string_view operation) {
  const settings::NetmailAddressing settings = LoadNetmailSettings(env);
  // Nothing is written, the log included, when no message can be made: no
  // directory (quietly, as PELMOX always has), or its numbers used up.
  // What ends a run that makes nothing, said in one line.
  const auto usedUp = [&env](const std::string& path) {
    env.console.PutNotice("pelmox: " + path +
                          " has the highest number a message can have; "
                          "no message was made.");
    return 1;
  };
  const auto logRefused = [&env](const RequestLogWriter& log) {
    env.console.PutNotice("pelmox: " + std::string(RequestLogFile) + " " +
                          log.failure() + "; no message was made.");
    return 1;
  };
  // The folder is listed once, under the log: numbers used up end the run
  // there, with the log left as it was.
  if (!MessageFolderThere(env, settings.netmailDir)) return 0;
  // The log is held while the message is made: its last serial is where
  // this message's begins, and a reply tells two messages apart by it.
  RequestLogWriter log(env);
  if (!log.open()) return logRefused(log);
  // What a run cut short left on its way to its number goes first.
  RemoveLeftTemporaries(env, log, settings.netmailDir, log.intended(),
                        settings.sysopName, settings.toName, settings.subject);
  StoredMessage message(env);
  message.FollowSerial(log.lastSerial());
  const FidoAddress to{settings.toZone, settings.toNet, settings.toNode};
  const FidoAddress from{settings.fromZone, settings.fromNet,
                         settings.fromNode};
  LoggedRequest logged;
  logged.mark = LogMark::Intended;
  logged.origin = FormatAddress(from) + ".0";
  logged.uplink = FormatAddress(to);
  logged.operation = std::string(operation);
  logged.requests = requests;
  // The line goes in, flushed, before the message file is made: whenever
  // the run is cut off, a message of PELMOX's has its line, and so has its
  // temporary file (by the serial). A name that another program took
  // meanwhile leaves its line marked not sent.
  std::int64_t at = -1;
  bool logFailed = false;
  message.OnIntent([&](std::string_view fileName, std::uint32_t serial) {
    if (at >= 0) static_cast<void>(log.Mark(at, LogMark::NotSent));
    logged.made = env.clock.Now();
    logged.fileName = std::string(fileName);
    logged.serial = serial;
    at = -1;
    logFailed = !log.Append(logged, &at);
    return !logFailed;
  });
  const bool begun =
      message.Begin(settings.netmailDir, to, from, settings.toName,
                    settings.sysopName, settings.subject,
                    AttributeLocal | AttributeKillSent);
  if (begun) {
    // AreaFix robots take the request lines from the top down.
    for (const std::string& request : requests) {
      message.WriteMessageText(request + "\r");
    }
    message.WriteMessageText("---\r");
  }
  // A message the disk could not take whole is removed again, and then it
  // is not said to be made.
  if (!begun || !message.Finish()) {
    if (at >= 0) static_cast<void>(log.Mark(at, LogMark::NotSent));
    log.DropIfUnused();
    if (logFailed) return logRefused(log);
    if (!message.fullAt().empty()) return usedUp(message.fullAt());
    return 0;
  }
  // The message is whole and goes out; its line stays marked intended when
  // the mark can't be set, or the message's name could not be put on disk
  // (its directory's flush failed), which readers take for made while the
  // message is there.
  if (message.onDisk() && !log.Mark(at, LogMark::Made)) {
    env.console.PutNotice("pelmox: " + std::string(RequestLogFile) + " " +
                          log.failure() + "; the message " +
                          message.fileName() +
                          " is made, its line left marked intended.");
  }
  env.console.PutLine("Notewright ver 1.5 - AreaFix requests for ZYLOCON");
  env.console.PutLine("Areafix Message made");
  return 0;
}

int PelmoxMain(platform::Env& env, int argc, char** argv) {
  // The operation of ZYLOCON's that asks for the message, named in its log
  // line: what the request is looked up by when that operation is cut off.
  std::string operation;
  if (argc > 1 && std::string_view(argv[1]) == "--operation") {
    operation = argc > 2 ? argv[2] : "";
    if (!IsOperationId(operation)) {
      env.console.PutLine(
          "pelmox: --operation needs an id of 1 to 32 letters and digits");
      PutUsage(env.console);
      return UsageError;
    }
    argc -= 2;
    argv += 2;
  }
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
      return MakeAreafixMessage(env, requests, operation);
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
  return MakeAreafixMessage(env, {request}, operation);
}

}  // namespace netmail
