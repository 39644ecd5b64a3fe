// The AreaFix request: the netmail settings and the one message PELMOX
// writes with them.
#include "netmail/netmail.h"

namespace netmail {

namespace {
constexpr std::size_t TextLineCapacity = 255;
// The number reader takes at most this many bytes of a number's text.
constexpr std::size_t NumberTextLimit = 32;
constexpr std::size_t RequestLimit = 255;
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
  if (!env.files.Exists("pelmox.cfg")) {
    env.console.PutLine("Notewright halted because pelmox.cfg missing.");
    return 0;
  }
  // The request is the first word of the command line, as DOS splits it.
  std::string request = argc > 1 ? argv[1] : "";
  request = request.substr(0, request.find_first_of(" \t"));
  request = platform::HostTextToCp437(request).substr(0, RequestLimit);
  if (request.empty() || request == "HELP") return 0;
  MakeAreafixMessage(env, request);
  return 0;
}

}  // namespace netmail
