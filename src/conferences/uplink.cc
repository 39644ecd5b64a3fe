// Asking the uplink what it carries: `zylocon areafix list|linked|unlinked`
// sends its AreaFix %LIST, %QUERY or %UNLINKED through PELMOX, and the list
// of areas it answers with is kept as the echo list UPLINK.NA.
#include <algorithm>
#include <set>

#include "conferences/conferences.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text_file.h"

namespace conferences {

namespace {

// The command of each question.
std::string_view CommandOf(std::string_view question) {
  if (question == "list") return "%LIST";
  if (question == "linked") return "%QUERY";
  if (question == "unlinked") return "%UNLINKED";
  return {};
}

std::string CommandOfRequest(const netmail::TrackedRequest& t) {
  if (t.request.requests.size() != 1) return {};
  return support::UpperCased(t.request.requests[0]);
}

bool IsListCommand(const netmail::TrackedRequest& t) {
  const std::string command = CommandOfRequest(t);
  return command == "%LIST" || command == "%QUERY" || command == "%UNLINKED";
}

// An echo as UPLINK.NA holds it: the tag, and its description from the
// column the robot gave it.
std::string EchoListLine(const netmail::ListedEcho& echo) {
  std::string line = echo.tag;
  if (echo.description.empty()) return line;
  line.resize(std::max<std::size_t>(line.size() + 1, 30), ' ');
  return line + echo.description;
}

}  // namespace

bool IsUplinkQuestion(std::string_view question) {
  return !CommandOf(question).empty();
}

int AskUplink(platform::Env& env, std::string_view question,
              int waitSeconds) {
  platform::Console& console = env.console;
  const std::string command(CommandOf(question));
  if (const int code = MakeRequest(env, command, waitSeconds)) return code;
  console.PutLine("The uplink's AreaFix is asked " + command +
                  "; its answer is kept in " + std::string(UplinkListFile) +
                  " when zylocon requests finds it.");
  return 0;
}

void KeepUplinkList(platform::Env& env,
                    const std::vector<netmail::TrackedRequest>& tracked) {
  // Newest first: the newest answered list counts.
  const auto found = std::find_if(
      tracked.begin(), tracked.end(), [](const netmail::TrackedRequest& t) {
        return IsListCommand(t) && !t.listed.empty();
      });
  if (found == tracked.end()) return;
  std::vector<std::string> lines;
  for (const netmail::ListedEcho& echo : found->listed) {
    lines.push_back(EchoListLine(echo));
  }
  // Replaced whole, and only when it says something new.
  if (env.files.Exists(UplinkListFile) &&
      FilesFit(env, {std::string(UplinkListFile)}) &&
      platform::ReadTextLines(env, UplinkListFile) == lines) {
    return;
  }
  platform::TextWriter file(env, UplinkListFile, platform::WriteMode::Replace);
  for (const std::string& line : lines) file.WriteLine(line);
  file.Close();
}

void UplinkFindings(
    const std::vector<netmail::TrackedRequest>& tracked,
    const std::map<std::string, std::string>& ledger,
    const std::function<void(const std::string&, std::string)>& find) {
  // The newest list that tells what is linked: %QUERY's, or %LIST's with
  // its marks.
  const auto found = std::find_if(
      tracked.begin(), tracked.end(), [](const netmail::TrackedRequest& t) {
        const std::string command = CommandOfRequest(t);
        return (command == "%QUERY" || command == "%LIST") &&
               !t.listed.empty();
      });
  if (found == tracked.end()) return;
  const std::string command = CommandOfRequest(*found);
  std::map<std::string, std::string> linked;  // upper-cased tag -> tag
  for (const netmail::ListedEcho& echo : found->listed) {
    if (command == "%QUERY" || echo.linked) {
      linked.emplace(support::UpperCased(echo.tag), echo.tag);
    }
  }
  // A tag asked for or dropped since (later, or later in the log in the
  // same second) is on its way and not judged by the list.
  const std::uint32_t asked = netmail::SecondsSince1970(found->request.made);
  std::set<std::string> since;
  for (const netmail::TrackedRequest& t : tracked) {
    const std::uint32_t made = netmail::SecondsSince1970(t.request.made);
    if (made < asked ||
        (made == asked && t.request.line <= found->request.line)) {
      continue;
    }
    for (const std::string& line : t.request.requests) {
      since.insert(netmail::TagKey(line));
    }
  }
  const std::string answer = command + " answer " + found->replyFiles.back();
  std::set<std::string> carried;
  for (const auto& [name, tag] : ledger) {
    const std::string key = support::UpperCased(tag);
    carried.insert(key);
    if (!linked.count(key) && !since.count(key)) {
      find(name, "the uplink's " + answer + " does not list " + tag +
                     " as linked");
    }
  }
  for (const auto& [key, tag] : linked) {
    if (!carried.count(key) && !since.count(key)) {
      find("", "the uplink links " + tag + " (its " + answer +
                   "), and no conference here carries it");
    }
  }
}

}  // namespace conferences
