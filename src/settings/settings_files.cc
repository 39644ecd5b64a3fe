// The two settings files and the ledger in the current directory: their
// fixed line order, the explanatory trailers, and their readers and writers.
#include <string>

#include "platform/files.h"
#include "settings/settings.h"

namespace shell {

using platform::TextReader;
using platform::TextWriter;
using platform::WriteMode;

namespace {
constexpr std::size_t EchoSettingsLineCapacity = 80;
constexpr std::size_t TextLineCapacity = 255;
}  // namespace

const std::vector<std::string>& EchoSettingsTrailer() {
  static const std::vector<std::string> trailer = {
      std::string(72, '-') + " ",
      "Line 1)  :The directory where your SL conference files are located.",
      "         :No trailing backslash. Example >> C:\\SLBBS\\ECHOS",
      "Line 2)  :Is N_Both for user choice N_Alais for alais only or",
      "         :N_Real for real names only when posting messages.",
      "Line 3)  :The \"Home\" directory ZYLOCON will create the sub-dirctories",
      "         :for the temporary *.msg files for each conference.",
      "         :This directoy MUST contain a trailing backslash.",
      "         :Example >>    C:\\TOSS\\",
      "Line 4)  :Where SLIMPORT.BAT AND SLEXPORT.BAT are located.",
      "         :*They must be named SLIMPORT.BAT and SLEXPORT.BAT*",
      "         :Must have trailing backslash!  Example >> C:\\RUNMAIL\\",
      "Line 5)  :Is where your AREAS.BBS file is located.",
      "         :Use trailing backslash. Example >> C:\\TOSS\\",
      "Line 6)  :This should be the same as line 3 except it has the CD\\ in "
      "it.",
      "         :Note: Use another trailing backslash. Example >> CD\\TOSS\\",
      "Line 7)  :DO NOT CHANGE THIS LINE",
      "Line 8)  :This is your BBS home directory (NO TRAILING BACKSLASH)",
      "         :Example >> C:\\BBS",
      "Line 9)  :DO NOT CHANGE THIS LINE",
      "Line 10) :DO NOT CHANGE THIS LINE",
      "Line 11) :Your zone number",
      "Line 12) :Your net number",
      "Line 13) :Your node number",
      "Line 14) :Complete address of your uplink. (WHO SENDS YOUR ECHOMAIL?)",
      "         :Example >> 1:2320/100",
      "ALL LINES MUST BE PRESENT!!!!!!!!!!!!!!!!!",
      std::string(71, '-'),
  };
  return trailer;
}

const std::vector<std::string>& NetmailSettingsTrailer() {
  static const std::vector<std::string> trailer = {
      std::string(72, '-') + " ",
      "Line 1)  :Your name.",
      "Line 2)  :Your netmail directory.",
      "Line 3)  :Who the message is addressed to.",
      "Line 4)  :The subject line usually your areafix password.",
      "Line 5)  :The ZONE of who the message goes to.",
      "Line 6)  :The NET of who the message goes to.",
      "Line 7)  :The NODE of who the message goes to.",
      "Line 8)  :Your zone Number.",
      "Line 9)  :Your NET  Number.",
      "Line 10) :the tenth is your NODE Number.",
      "ALL LINES MUST BE PRESENT!!!!!!!!!!!!!!!!!",
      std::string(71, '-'),
  };
  return trailer;
}

EchoSettings LoadEchoSettings(Env& env) {
  TextReader file(env, EchoSettingsFile);
  EchoSettings settings;
  auto text = [&](std::string& field) {
    field = file.ReadLine(EchoSettingsLineCapacity);
  };
  auto number = [&](std::int16_t& field) {
    field = file.ReadNumber();
    file.SkipLine();
  };
  text(settings.conferencePath);
  text(settings.postingMode);
  text(settings.echoHomeDir);
  text(settings.batchDir);
  text(settings.areasDir);
  text(settings.importCdPrefix);
  text(settings.exportCommand);
  text(settings.bbsDir);
  text(settings.importCommand);
  text(settings.importCleanup);
  number(settings.zone);
  number(settings.net);
  number(settings.node);
  text(settings.uplink);
  file.Close();
  return settings;
}

std::string EchoSettingsValue(int line, std::string answer) {
  const bool directory = line >= 3 && line <= 6;
  if (directory && !answer.empty() && answer.back() != '\\' &&
      answer.back() != '/') {
    answer += '\\';
  }
  return answer;
}

bool IsZoneNetNode(std::string_view text) {
  const auto number = [](std::string_view part) {
    return !part.empty() && part.size() <= 5 &&
           part.find_first_not_of("0123456789") == std::string_view::npos &&
           std::stoi(std::string(part)) <= 32767;
  };
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos ||
      slash < colon) {
    return false;
  }
  return number(text.substr(0, colon)) &&
         number(text.substr(colon + 1, slash - colon - 1)) &&
         number(text.substr(slash + 1));
}

std::string_view EchoSettingsRefusal(int line, std::string_view value) {
  if (line == 2) {
    // Anything else would make every new subboard post under real names,
    // whatever the sysop meant.
    if (!platform::SameNameNoCase(value, "N_BOTH") &&
        !platform::SameNameNoCase(value, "N_ALIAS") &&
        !platform::SameNameNoCase(value, "N_REAL")) {
      return PostingModeRefusal;
    }
  }
  if (line >= 11 && line <= 13 && !platform::ReadsAsNumber(value)) {
    return platform::NumberRefusal;
  }
  if (line == 14 && !IsZoneNetNode(value)) return UplinkRefusal;
  return {};
}

std::string EchoSettingsWarning(Env& env, int line, std::string_view value) {
  const bool folder = line == 1 || (line >= 3 && line <= 5);
  if (!folder || value.empty() || env.files.DirectoryExists(value)) return {};
  return "There is no folder " + std::string(value) +
         " yet: make it before the first add.";
}

std::string ReadSettingsLine(Env& env, int number) {
  TextReader file(env, EchoSettingsFile);
  std::string line;
  for (int i = 1; i <= number; ++i) line = file.ReadLine(TextLineCapacity);
  file.Close();
  return line;
}

void WriteEchoSettingsLines(Env& env, const std::vector<std::string>& lines,
                            WriteMode mode) {
  TextWriter file(env, EchoSettingsFile, mode);
  for (const std::string& line : lines) file.WriteLine(line);
  for (const std::string& line : EchoSettingsTrailer()) file.WriteLine(line);
  file.Close();
}

void WriteEchoSettings(Env& env, const EchoSettings& settings, WriteMode mode) {
  WriteEchoSettingsLines(
      env,
      {settings.conferencePath, settings.postingMode, settings.echoHomeDir,
       settings.batchDir, settings.areasDir, settings.importCdPrefix,
       settings.exportCommand, settings.bbsDir, settings.importCommand,
       settings.importCleanup, std::to_string(settings.zone),
       std::to_string(settings.net), std::to_string(settings.node),
       settings.uplink},
      mode);
}

void WriteNetmailSettings(Env& env, const NetmailSettings& settings,
                          WriteMode mode) {
  TextWriter file(env, NetmailSettingsFile, mode, platform::Access::Owner);
  for (const std::string* line :
       {&settings.sysopName, &settings.netmailDir, &settings.toName,
        &settings.subject, &settings.toZone, &settings.toNet, &settings.toNode,
        &settings.fromZone, &settings.fromNet, &settings.fromNode}) {
    file.WriteLine(*line);
  }
  for (const std::string& line : NetmailSettingsTrailer()) file.WriteLine(line);
  file.Close();
}

NetmailSettings ReadNetmailSettings(Env& env) {
  TextReader file(env, NetmailSettingsFile);
  NetmailSettings settings;
  for (std::string* line :
       {&settings.sysopName, &settings.netmailDir, &settings.toName,
        &settings.subject, &settings.toZone, &settings.toNet, &settings.toNode,
        &settings.fromZone, &settings.fromNet, &settings.fromNode}) {
    *line = file.ReadLine(TextLineCapacity);
  }
  file.Close();
  return settings;
}

void CreateLedger(Env& env) {
  TextWriter file(env, LedgerFile, WriteMode::Create);
  file.Close();
}

void AppendLedgerEntry(Env& env, std::string_view name, std::string_view tag) {
  TextWriter file(env, LedgerFile, WriteMode::Append);
  file.WriteLine(tosser::TagLedger::Line(name, tag));
  file.Close();
}

std::vector<LedgerEntry> ReadLedger(Env& env) {
  TextReader file(env, LedgerFile);
  std::vector<LedgerEntry> entries;
  while (!file.AtEnd()) {
    // Whole, as the add and the delete read the ledger before they rewrite
    // it: a line of any length is one entry.
    entries.push_back(
        tosser::TagLedger::Split(file.ReadLine(std::string::npos)));
  }
  file.Close();
  return entries;
}

}  // namespace shell
