// The AreaFix request: the netmail settings and the one message PELMOX
// writes with them.
#include "netmail/netmail.h"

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
    "       pelmox --help | --version",
    "Run it in the directory that holds pelmox.cfg; the message goes to the",
    "netmail directory pelmox.cfg names. Files and exit codes: man pelmox.",
};

void PutUsage(platform::Console& console) {
  for (std::string_view line : Usage) console.PutLine(line);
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
  const NetmailSettings s = LoadNetmailSettings(env);
  StoredMessage message(env);
  if (!message.BeginStoredMessage(
          s.netmailDir, FidoAddress{s.toZone, s.toNet, s.toNode},
          FidoAddress{s.fromZone, s.fromNet, s.fromNode}, s.toName, s.sysopName,
          s.subject, AttributeLocal | AttributeKillSent)) {
    return;
  }
  message.WriteMessageText(std::string(request) + "\r");
  message.WriteMessageText("---\r");
  // A message the disk could not take whole is removed again, and then it
  // is not said to be made.
  if (!message.FinishStoredMessage()) return;
  env.console.PutLine("Notewright ver 1.5 - AreaFix requests for ZYLOCON");
  env.console.PutLine("Areafix Message made");
}

int PelmoxMain(platform::Env& env, int argc, char** argv) {
  // The request is the first word of the command line, as DOS splits it.
  std::string request = argc > 1 ? argv[1] : "";
  request = request.substr(0, request.find_first_of(" \t"));
  request = platform::HostTextToCp437(request).substr(0, RequestLimit);
  // No echo tag begins with --, so such a word is an option and never a
  // request: AreaFix would read --help as a drop of the echo "-help".
  if (request.starts_with("--")) {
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
