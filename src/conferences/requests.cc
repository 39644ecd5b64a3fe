// What became of each AreaFix request: PELMOX.LOG and the netmail
// directory read side by side, `zylocon requests` and its --resend, and the
// audit's findings about them. Nothing here changes a message or the log;
// only --resend makes a message, through PELMOX as an add does.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "conferences/conferences.h"
#include "conferences/executor.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/screen.h"
#include "platform/text_file.h"

namespace conferences {

namespace {

// Exit status for a command that could not do what was asked. Requests also returns it after a
// complete listing when some request is overdue and not sent again, so a 1 does not mean the
// output was cut short.
constexpr int Refused = 1;
constexpr int Busy = 75;

// A number line of pelmox.cfg read as PELMOX reads it when it holds one;
// nullopt when it does not (PELMOX itself would end with 106).
std::optional<int> NumberLine(const std::string& line) {
  if (!platform::ReadsAsNumber(line, 32)) return std::nullopt;
  std::string_view text = line;
  // Skips leading blanks and control bytes. The cast matters where char is signed: a code page 437
  // byte such as 0x82 would otherwise be negative and be skipped as if it were a blank.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
    text.remove_prefix(1);
  }
  // Keeps the first word only, so "2 main" gives 2. Without a blank, find_first_of returns npos
  // and substr keeps the whole text.
  text = text.substr(0, text.find_first_of(" \t"));
  // std::from_chars takes a minus sign but no plus sign, so a plus is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole word has to be digits that fit an int. "12ab" stops at the a and a value out of
  // range sets the error; both give nullopt, not a partial number.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Gives text such as "2024-03-09 07:05:00". The remainders bound the width of each field: even
// with negative fields the text has at most 25 characters, so the buffer is never too small.
std::string When(const platform::LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                t.year % 10000, t.month % 100, t.day % 100, t.hour % 100,
                t.minute % 100, t.second % 100);
  return text;
}

// A MSGID serial as the MSGID line writes it.
std::string SerialText(std::uint32_t serial) {
  // Eight digits and the closing null: a 32-bit serial never needs more, and a shorter one is
  // padded, so 0x1A2B becomes "00001a2b".
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(serial));
  return hex;
}

std::string_view StateName(netmail::RequestState state) {
  switch (state) {
    case netmail::RequestState::Pending:
      return "pending";
    case netmail::RequestState::Overdue:
      return "overdue";
    case netmail::RequestState::Answered:
      return "answered";
    case netmail::RequestState::NotSent:
      return "not-sent";
    case netmail::RequestState::PartlyAnswered:
      return "partly";
  }
  return "pending";
}

// The separator depends on the text so far, not on the position: an empty first word adds no
// separator after it, while an empty word in the middle leaves two in a row.
std::string Joined(const std::vector<std::string>& words,
                   std::string_view between) {
  std::string text;
  for (const std::string& w : words) {
    if (!text.empty()) text += between;
    text += w;
  }
  return text;
}

// Whole days, rounded down: 172799 seconds are 1 day. A request stamped later than the clock's
// present time has a negative age and counts as 0 days.
std::int64_t Days(std::int64_t seconds) {
  return seconds < 0 ? 0 : seconds / 86400;
}

// Counts for the exit code and the audit: overdue, and not sent again
// since.
bool Overdue(const netmail::TrackedRequest& t) {
  return t.state == netmail::RequestState::Overdue && !t.sentAgain;
}

// One line for a request:
//   DATE TIME STATE FILE REQUEST... | reply FILE[+FILE...][, refused
//   REQUEST...][, wrong password][, waiting REQUEST...]: LINE | LINE
// or, for one without a reply, "| waiting N days" (", sent again" after a
// later message of the same requests).
std::string RequestLine(const netmail::TrackedRequest& tracked) {
  const netmail::LoggedRequest& logged = tracked.request;
  std::string line =
      When(logged.made) + " " + std::string(StateName(tracked.state)) + " " +
      logged.fileName + " " + Joined(logged.requests, " ") + " | ";
  if (tracked.state == netmail::RequestState::NotSent) {
    line += "not sent";
    if (tracked.sentAgain) line += ", sent again";
    return line;
  }
  if (tracked.replyFiles.empty()) {
    const std::int64_t days = Days(tracked.ageSeconds);
    line += "waiting " + std::to_string(days) + (days == 1 ? " day" : " days");
    if (tracked.sentAgain) line += ", sent again";
    return line;
  }
  line += "reply " + Joined(tracked.replyFiles, "+");
  if (!tracked.refused.empty())
    line += ", refused " + Joined(tracked.refused, " ");
  if (tracked.wrongPassword) line += ", wrong password";
  if (!tracked.waiting.empty())
    line += ", waiting " + Joined(tracked.waiting, " ");
  if (!tracked.replyLines.empty())
    line += ": " + Joined(tracked.replyLines, " | ");
  return line;
}

// The JSON library's dump throws on a string that is not valid UTF-8, which raw code page 437
// bytes above 0x7F seldom are, so message and log text is converted before it goes into a value.
nlohmann::json Text(std::string_view cp437) {
  return platform::Cp437ToHostText(cp437);
}

nlohmann::json Texts(const std::vector<std::string>& lines) {
  // Starting from array() makes an empty list come out as []; a default json value would come out
  // as null.
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& line : lines) list.push_back(Text(line));
  return list;
}

nlohmann::json RequestJson(const netmail::TrackedRequest& tracked) {
  const netmail::LoggedRequest& logged = tracked.request;
  nlohmann::json fields = {
      {"made", When(logged.made)},
      {"file", Text(logged.fileName)},
      {"msgid", Text(logged.origin + " " + SerialText(logged.serial))},
      {"uplink", Text(logged.uplink)},
      {"requests", Texts(logged.requests)},
      {"state", std::string(StateName(tracked.state))},
      {"days", Days(tracked.ageSeconds)},
      {"sent_again", tracked.sentAgain},
      {"reply", nullptr},
  };
  if (!tracked.replyFiles.empty()) {
    fields["reply"] = {{"file", Text(tracked.replyFile)},
                       {"files", Texts(tracked.replyFiles)},
                       {"waiting", Texts(tracked.waiting)},
                       {"lines", Texts(tracked.replyLines)},
                       {"refused", Texts(tracked.refused)},
                       {"wrong_password", tracked.wrongPassword}};
  }
  return fields;
}

bool SameRequest(std::string_view a, std::string_view b) {
  return platform::SameNameNoCase(a, b);
}

// The request that undoes `request`: the drop of a connect, the connect of
// a drop.
std::string Opposite(std::string_view request) {
  if (request.starts_with("-")) return std::string(request.substr(1));
  return "-" + std::string(request);
}

// A request as the sysop reads of it: its line and date, and its message.
std::string Described(const netmail::TrackedRequest& t,
                      std::string_view request) {
  return std::string(request) + " of " + When(t.request.made) + " (" +
         (t.state == netmail::RequestState::NotSent ? std::string("not sent")
                                                    : t.request.fileName) +
         ")";
}

int Resend(platform::Env& env, const RequestsOptions& options,
           const std::vector<netmail::TrackedRequest>& tracked) {
  platform::Console& console = env.console;
  const auto found = std::find_if(
      tracked.begin(), tracked.end(), [&](const netmail::TrackedRequest& t) {
        return std::any_of(t.request.requests.begin(), t.request.requests.end(),
                           [&](const std::string& q) {
                             return SameRequest(q, options.resend);
                           });
      });
  if (found == tracked.end()) {
    console.PutLine("PELMOX.LOG holds no request " + options.resend +
                    "; nothing was sent.");
    return Refused;
  }
  const std::string request = *std::find_if(
      found->request.requests.begin(), found->request.requests.end(),
      [&](const std::string& q) { return SameRequest(q, options.resend); });
  // A later request the other way (the drop after the connect, or the
  // connect after the drop) stands: sending this one again would undo it.
  const std::string opposite = Opposite(request);
  for (auto later = tracked.begin(); later != found; ++later) {
    const auto named = std::find_if(
        later->request.requests.begin(), later->request.requests.end(),
        [&](const std::string& q) { return SameRequest(q, opposite); });
    if (named == later->request.requests.end()) continue;
    console.PutLine("The request " + Described(*found, request) +
                    " is superseded by " + Described(*later, *named) +
                    "; nothing was sent.");
    return Refused;
  }
  if (found->state == netmail::RequestState::Answered) {
    console.PutLine("The request " + request + " of " +
                    When(found->request.made) + " is answered (" +
                    found->replyFile + "); nothing was sent.");
    return Refused;
  }
  if (const int code = MakeRequest(env, request, options.waitSeconds)) {
    return code;
  }
  console.PutLine("The request " + request + " is sent again.");
  return 0;
}

}  // namespace

bool FindSentRequest(platform::Env& env, std::string_view directory,
                     const std::vector<std::string>& requests,
                     std::string_view operation, std::uint32_t since,
                     const std::vector<std::string>* known) {
  const std::vector<netmail::MadeMessage> held =
      netmail::MessagesHolding(env, directory, requests);
  const netmail::RequestLog log = netmail::ReadRequestLog(env);
  auto sameMessage = [](const netmail::LoggedRequest& line,
                        const netmail::MadeMessage& m) {
    return platform::SameNameNoCase(line.fileName, m.name) &&
           line.serial == m.serial;
  };
  // pelmox.cfg, read once, when it is first needed.
  std::optional<settings::NetmailSettings> settings;
  const auto netmailSettings = [&]() -> const settings::NetmailSettings& {
    if (!settings) settings = settings::ReadNetmailSettings(env);
    return *settings;
  };
  bool named = false;  // a line names the operation: PELMOX logged it
  for (auto line = log.requests.rbegin(); line != log.requests.rend();
       ++line) {
    if (operation.empty() || line->operation != operation) continue;
    named = true;
    for (const netmail::MadeMessage& m : held) {
      if (!sameMessage(*line, m)) continue;
      // Cut off between the message and its mark: the message is whole,
      // and so its line is made now.
      if (line->mark != netmail::LogMark::Made) {
        netmail::RequestLogWriter writer(env);
        static_cast<void>(writer.Mark(line->offset, netmail::LogMark::Made));
      }
      return true;
    }
  }
  if (named && !directory.empty() &&
      env.files.Exists(settings::NetmailSettingsFile)) {
    // A message of the operation's cut off in the making goes no further:
    // a tosser would send half of it. Its line says it was not sent.
    const settings::NetmailSettings& cfg = netmailSettings();
    // Nor does one cut off before it had its number: its temporary file
    // goes.
    std::vector<netmail::LoggedRequest> intended;
    for (const netmail::LoggedRequest& line : log.requests) {
      if (line.operation == operation &&
          line.mark == netmail::LogMark::Intended) {
        intended.push_back(line);
      }
    }
    if (!intended.empty()) {
      netmail::RequestLogWriter writer(env);
      netmail::RemoveLeftTemporaries(env, writer, directory, intended,
                                     cfg.sysopName, cfg.toName, cfg.subject);
    }
    for (const netmail::LoggedRequest& line : log.requests) {
      if (line.operation != operation ||
          !netmail::IsCutMessage(env, directory, line, cfg.sysopName,
                                 cfg.toName, cfg.subject)) {
        continue;
      }
      std::string dir(directory.substr(0, 67));
      if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
      if (env.files.Delete(dir + line.fileName) == platform::IoOk) {
        netmail::RequestLogWriter writer(env);
        static_cast<void>(writer.Mark(line.offset, netmail::LogMark::NotSent));
      }
    }
  }
  if (named) return false;
  for (const netmail::MadeMessage& m : held) {
    if (known != nullptr &&
        std::find(known->begin(), known->end(), m.name) != known->end()) {
      continue;
    }
    if (m.time < since) continue;
    // Another request's message, of another run, whatever it holds.
    if (std::any_of(log.requests.begin(), log.requests.end(),
                    [&](const netmail::LoggedRequest& line) {
                      return sameMessage(line, m);
                    })) {
      continue;
    }
    // The message has no line: it gets one now, so that its reply is
    // matched and it is listed.
    netmail::LoggedRequest line;
    line.made = env.clock.Now();
    line.fileName = m.name;
    line.origin = m.origin.empty() ? "0/0" : m.origin;
    line.serial = m.serial;
    const settings::NetmailSettings& cfg = netmailSettings();
    const std::optional<int> zone = NumberLine(cfg.toZone);
    const std::optional<int> net = NumberLine(cfg.toNet);
    const std::optional<int> node = NumberLine(cfg.toNode);
    line.uplink = net && node ? (zone && *zone > 0
                                     ? std::to_string(*zone) + ":"
                                     : std::string()) +
                                    std::to_string(*net) + "/" +
                                    std::to_string(*node)
                              : "0/0";
    line.operation = std::string(operation);
    line.requests = requests;
    netmail::RequestLogWriter writer(env);
    static_cast<void>(writer.Append(line));
    return true;
  }
  return false;
}

void RemoveLeftRequestTemporaries(platform::Env& env) {
  if (!env.files.Exists(netmail::RequestLogFile) ||
      !env.files.Exists(settings::NetmailSettingsFile)) {
    return;
  }
  const netmail::RequestLog log = netmail::ReadRequestLog(env);
  std::vector<netmail::LoggedRequest> intended;
  for (const netmail::LoggedRequest& line : log.requests) {
    if (line.mark == netmail::LogMark::Intended) intended.push_back(line);
  }
  if (intended.empty()) return;
  const settings::NetmailSettings cfg = settings::ReadNetmailSettings(env);
  netmail::RequestLogWriter writer(env);
  netmail::RemoveLeftTemporaries(env, writer, cfg.netmailDir, intended,
                                 cfg.sysopName, cfg.toName, cfg.subject);
}

int MakeRequest(platform::Env& env, const std::string& request,
                int waitSeconds) {
  platform::Console& console = env.console;
  // A message made is a change to the installation like any other: one
  // run at a time.
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) {
    console.PutLine(
        "Another ZYLOCON held this installation; nothing was sent.");
    return Busy;
  }
  const FoundProgram pelmox = FindPelmox(env);
  if (pelmox.name.empty()) {
    console.PutLine(pelmox.refusal.empty()
                        ? "PELMOX is not here; nothing was sent."
                        : pelmox.refusal);
    return Refused;
  }
  const std::string directory = settings::ReadNetmailSettings(env).netmailDir;
  const std::optional<std::vector<std::string>> known =
      netmail::MessageNames(env, directory);
  // The request is PELMOX's argument; no command interpreter sees it. The
  // id lets its message be told by its log line.
  const std::string operation = NewOperationId();
  const int code = env.processes.Run("./" + pelmox.name,
                                     {"--operation", operation, request});
  if (!known ||
      !FindSentRequest(env, directory, {request}, operation, 0, &*known)) {
    console.PutLine("No AreaFix message was made: " + WhyNoMessage(env, code));
    return Refused;
  }
  return 0;
}

std::string WhyNoMessage(platform::Env& env, int exitCode) {
  if (!env.files.Exists(settings::NetmailSettingsFile)) {
    return "pelmox.cfg is not there.";
  }
  const std::string directory = settings::ReadNetmailSettings(env).netmailDir;
  if (directory.empty()) return "pelmox.cfg names no netmail folder.";
  std::string fullAt;
  switch (netmail::CheckMessageFolder(env, directory, fullAt)) {
    case netmail::MessageFolder::Missing:
      return directory + " does not exist.";
    case netmail::MessageFolder::Full:
      return fullAt + " has the highest number a message can have.";
    case netmail::MessageFolder::Ready:
      break;
  }
  if (exitCode < 0) return "PELMOX could not be started.";
  if (netmail::ReadRequestLog(env).unreadable) {
    return std::string(netmail::RequestLogFile) + " can't be written.";
  }
  if (exitCode != 0) {
    return "PELMOX ended with exit code " + std::to_string(exitCode) + ".";
  }
  return "PELMOX could not write it in " + directory + ".";
}

bool LogNotSent(platform::Env& env, const std::vector<std::string>& requests,
                std::string_view operation) {
  const netmail::RequestLog log = netmail::ReadRequestLog(env);
  netmail::RequestLogWriter writer(env);
  bool done = false;
  const auto line = std::find_if(
      log.requests.rbegin(), log.requests.rend(),
      [&](const netmail::LoggedRequest& r) {
        return !operation.empty() && r.operation == operation;
      });
  if (line != log.requests.rend() && line->mark != netmail::LogMark::Made &&
      line->offset >= 0) {
    // PELMOX's own line, of a message it did not make.
    done = line->mark == netmail::LogMark::NotSent ||
           writer.Mark(line->offset, netmail::LogMark::NotSent);
  }
  if (!done) {
    netmail::LoggedRequest notSent;
    notSent.made = env.clock.Now();
    notSent.mark = netmail::LogMark::NotSent;
    notSent.fileName = notSent.origin = notSent.uplink = "-";
    notSent.operation = std::string(operation);
    notSent.requests = requests;
    done = writer.Append(notSent);
  }
  return done;
}

namespace {

// The log and the answers matched to it, as `zylocon requests` reads them
// for a log of many thousand lines: each request made into a
// TrackedRequest only when it is looked at, newest first.
class LogTracking {
 public:
  netmail::LogLines log;
  netmail::RequestTracking tracking;  // of the requests sent
  // Each log line's place among those sent (tracking's), or among those not
  // sent, and which.
  std::vector<std::uint32_t> place;
  std::vector<bool> sent;
  std::vector<bool> notSentAgain;  // by place among those not sent
  std::vector<std::uint32_t> newestFirst;  // the log lines, newest first
  std::int64_t now = 0;

  std::size_t size() const { return newestFirst.size(); }
  // The request `at` in newest-first order.
  netmail::TrackedRequest At(std::size_t at) const {
    const std::size_t i = newestFirst[at];
    netmail::TrackedRequest t;
    t.request = log.Request(i);
    if (sent[i]) {
      tracking.Fill(place[i], t);
    } else {
      t.state = netmail::RequestState::NotSent;
      t.ageSeconds = now - netmail::SecondsSince1970(t.request.made);
      t.sentAgain = notSentAgain[place[i]];
    }
    return t;
  }
  // Whether the request `at` has a list of areas.
  bool Listed(std::size_t at) const {
    const std::size_t i = newestFirst[at];
    if (!sent[i]) return false;
    const netmail::RequestReply* reply = tracking.reply(place[i]);
    return reply != nullptr && !reply->listed.empty();
  }
};

// The tracking stays where it was made: its requests are views of the
// log's bytes.
std::unique_ptr<LogTracking> TrackLog(platform::Env& env, int days,
                                      bool* logged) {
  auto found = std::make_unique<LogTracking>();
  LogTracking& t = *found;
  t.log = netmail::ReadLogLines(env);
  const netmail::LogLines& log = t.log;
  for (const std::string& notice : log.notices) env.console.PutNotice(notice);
  if (logged != nullptr) *logged = log.present;
  if (!log.present || log.unreadable) return nullptr;
  if (!env.files.Exists(settings::NetmailSettingsFile)) {
    env.console.PutNotice(
        "pelmox.cfg not found: the netmail directory is not known.");
    return nullptr;
  }
  const settings::NetmailSettings cfg = settings::ReadNetmailSettings(env);
  netmail::ReplyParties parties{cfg.toName, cfg.sysopName, std::nullopt,
                                std::nullopt};
  const std::optional<int> zone = NumberLine(cfg.toZone);
  const std::optional<int> net = NumberLine(cfg.toNet);
  const std::optional<int> node = NumberLine(cfg.toNode);
  if (zone && net && node) {
    parties.uplink = netmail::NetAddress{std::max(0, *zone), *net, *node, 0};
  } else {
    env.console.PutNotice(
        "pelmox.cfg lines 5 to 7 are no address: only replies with a REPLY "
        "line are matched.");
  }
  // Our own address, fromZone to fromNode: an answer may be to it rather
  // than to the sysop's name.
  const std::optional<int> ourZone = NumberLine(cfg.fromZone);
  const std::optional<int> ourNet = NumberLine(cfg.fromNet);
  const std::optional<int> ourNode = NumberLine(cfg.fromNode);
  if (ourZone && ourNet && ourNode) {
    parties.ours =
        netmail::NetAddress{std::max(0, *ourZone), *ourNet, *ourNode, 0};
  }
  // A request was sent when its message was made: its line says so, or
  // says it was intended and the message is there (the run was cut off
  // before the mark). The others wait for no reply.
  std::vector<std::string> notices;
  std::vector<std::string> present;  // the messages' names, upper-cased
  const std::vector<netmail::NamedMessage> messages =
      netmail::ReadNetmailDirectory(
          env, cfg.netmailDir,
          [&](const netmail::NetmailMessage& m) {
            return netmail::MayBeReply(m, parties);
          },
          notices, &present);
  std::sort(present.begin(), present.end());
  const bool folder = !cfg.netmailDir.substr(0, 67).empty();
  t.place.resize(log.size());
  t.sent.resize(log.size());
  std::vector<std::int64_t> made(log.size());
  std::size_t sentCount = 0;
  std::size_t notSentCount = 0;
  t.tracking.Reserve(log.size(), log.size(), log.bytes());
  for (std::size_t i = 0; i < log.size(); ++i) {
    const netmail::LoggedRequest r = log.Request(i);
    made[i] = netmail::SecondsSince1970(r.made);
    bool sent = r.mark == netmail::LogMark::Made;
    if (!sent && r.mark == netmail::LogMark::Intended && folder) {
      sent = std::binary_search(present.begin(), present.end(),
                                support::UpperCased(r.fileName));
    }
    t.sent[i] = sent;
    t.place[i] =
        static_cast<std::uint32_t>(sent ? sentCount++ : notSentCount++);
    if (sent) {
      t.tracking.Add(r.made, r.line, r.serial, r.origin, log.Requests(i));
    }
  }
  // Newest first, as TrackRequests gives them.
  t.newestFirst.resize(log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    t.newestFirst[i] = static_cast<std::uint32_t>(i);
  }
  std::stable_sort(t.newestFirst.begin(), t.newestFirst.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return made[a] != made[b]
                                ? made[a] > made[b]
                                : log.number(a) > log.number(b);
                   });
  made.clear();
  made.shrink_to_fit();
  for (const std::string& notice : notices) env.console.PutNotice(notice);
  t.now = netmail::SecondsSince1970(env.clock.Now());
  t.tracking.Match(messages, parties, t.now, days);
  // A request not sent went out again when every request line of it did,
  // in a later message made: the last log line each request line was sent
  // in.
  std::vector<std::pair<std::string_view, std::size_t>> lastSent;
  for (std::size_t i = 0; i < log.size() && notSentCount > 0; ++i) {
    if (!t.sent[i]) continue;
    for (const std::string_view q : log.Requests(i)) {
      lastSent.emplace_back(q, log.number(i));
    }
  }
  std::sort(lastSent.begin(), lastSent.end());
  t.notSentAgain.resize(notSentCount);
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (t.sent[i]) continue;
    bool again = true;
    for (const std::string_view q : log.Requests(i)) {
      // The last of q's lines sorts just before the first past them all.
      const auto past = std::lower_bound(
          lastSent.begin(), lastSent.end(),
          std::pair<std::string_view, std::size_t>(q, SIZE_MAX));
      again = again && past != lastSent.begin() &&
              std::prev(past)->first == q &&
              std::prev(past)->second > log.number(i);
    }
    t.notSentAgain[t.place[i]] = again;
  }
  lastSent.clear();
  lastSent.shrink_to_fit();
  return found;
}

}  // namespace

std::optional<std::vector<netmail::TrackedRequest>> TrackLoggedRequests(
    platform::Env& env, int days, bool* logged) {
  const std::unique_ptr<LogTracking> t = TrackLog(env, days, logged);
  if (!t) return std::nullopt;
  std::vector<netmail::TrackedRequest> tracked;
  tracked.reserve(t->size());
  for (std::size_t at = 0; at < t->size(); ++at) tracked.push_back(t->At(at));
  return tracked;
}

namespace {

// Whether a request not sent is the last word on one of its tags: no later
// line asks for its echo again, or for the opposite. Such a request is one
// the sysop still waits to go out. Told of every log line at once, by the
// last log line that names each tag of those not sent.
std::vector<bool> UnsettledOnes(const LogTracking& t) {
  const netmail::LogLines& log = t.log;
  std::map<std::string, std::size_t> lastNaming;  // TagKey -> log line
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (t.sent[i]) continue;
    for (const std::string_view q : log.Requests(i)) {
      lastNaming.emplace(netmail::TagKey(q), 0);
    }
  }
  if (!lastNaming.empty()) {
    for (std::size_t i = 0; i < log.size(); ++i) {
      for (const std::string_view q : log.Requests(i)) {
        const auto it = lastNaming.find(netmail::TagKey(q));
        if (it != lastNaming.end()) {
          it->second = std::max(it->second, log.number(i));
        }
      }
    }
  }
  std::vector<bool> unsettled(log.size(), false);
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (t.sent[i]) continue;
    for (const std::string_view q : log.Requests(i)) {
      if (lastNaming[netmail::TagKey(q)] <= log.number(i)) unsettled[i] = true;
    }
  }
  return unsettled;
}

}  // namespace

int Requests(platform::Env& env, const RequestsOptions& options) {
  platform::Console& console = env.console;
  bool logged = false;
  if (!options.resend.empty()) {
    const std::optional<std::vector<netmail::TrackedRequest>> tracked =
        TrackLoggedRequests(env, options.days, &logged);
    if (!tracked) {
      // A log that can't be read, or no pelmox.cfg: told already, and
      // nothing is known.
      if (logged) return Refused;
      console.PutLine("PELMOX.LOG holds no request " + options.resend +
                      "; nothing was sent.");
      return Refused;
    }
    return Resend(env, options, *tracked);
  }
  // Each request made whole only to be shown: what is held for the rest
  // is only what the match needs.
  const std::unique_ptr<LogTracking> tracked =
      TrackLog(env, options.days, &logged);
  if (!tracked) {
    // A log that can't be read, or no pelmox.cfg: told already, and
    // nothing is known.
    if (logged) return Refused;
    if (options.json) {
      console.PutLine("[]");
    } else {
      console.PutLine("PELMOX.LOG holds no AreaFix request.");
    }
    return 0;
  }
  const LogTracking& t = *tracked;
  {
    // Only the requests with a list of areas can give the uplink's list.
    std::vector<netmail::TrackedRequest> listed;
    for (std::size_t at = 0; at < t.size(); ++at) {
      if (t.Listed(at)) listed.push_back(t.At(at));
    }
    KeepUplinkList(env, listed);
  }
  if (options.json) {
    // As the whole list dumped with an indent of 2 would stand, one request
    // at a time. ASCII only, whatever the tags hold: the console's text is
    // code page 437, and JSON's escapes pass through it unchanged.
    if (t.size() == 0) {
      console.PutLine("[]");
    } else {
      console.PutLine("[");
      for (std::size_t at = 0; at < t.size(); ++at) {
        const std::string text =
            RequestJson(t.At(at)).dump(2, ' ', /*ensure_ascii=*/true);
        std::size_t from = 0;
        while (from <= text.size()) {
          const std::size_t end = text.find('\n', from);
          std::string line =
              "  " + text.substr(from, end == std::string::npos
                                           ? std::string::npos
                                           : end - from);
          if (end == std::string::npos && at + 1 < t.size()) line += ',';
          console.PutLine(line);
          if (end == std::string::npos) break;
          from = end + 1;
        }
      }
      console.PutLine("]");
    }
  } else {
    if (t.size() == 0) console.PutLine("PELMOX.LOG holds no AreaFix request.");
    for (std::size_t at = 0; at < t.size(); ++at) {
      console.PutLine(RequestLine(t.At(at)));
    }
  }
  const std::vector<bool> unsettled = UnsettledOnes(t);
  for (std::size_t i = 0; i < t.log.size(); ++i) {
    if (unsettled[i]) return Refused;
    if (t.sent[i] &&
        t.tracking.state(t.place[i]) == netmail::RequestState::Overdue &&
        !t.tracking.sentAgain(t.place[i])) {
      return Refused;
    }
  }
  return 0;
}

void RequestFindings(
    platform::Env& env, const std::map<std::string, std::string>& ledger,
    int days,
    const std::function<void(const std::string&, std::string)>& find) {
  const std::optional<std::vector<netmail::TrackedRequest>> tracked =
      TrackLoggedRequests(env, days);
  if (!tracked) return;
  UplinkFindings(*tracked, ledger, find);
  // The conference whose tag a request line names: the add's request is
  // the tag, the delete's the tag with a - before it.
  std::map<std::string, std::string> owner;  // upper-cased tag -> name
  for (const auto& [name, tag] : ledger) owner[support::UpperCased(tag)] = name;
  auto ownerOf = [&](std::string_view request) {
    const auto it = owner.find(netmail::TagKey(request));
    return it == owner.end() ? std::string() : it->second;
  };
  std::map<std::string, bool> lastSeen;  // a conference's newest request seen
  for (const netmail::TrackedRequest& t : *tracked) {  // newest first
    for (const std::string& request : t.request.requests) {
      const std::string name = ownerOf(request);
      const std::string of = request + " of " + When(t.request.made) + " (" +
                             t.request.fileName + ")";
      if (Overdue(t)) {
        const std::int64_t age = Days(t.ageSeconds);
        find(name, "the AreaFix request " + of + " has had no reply for " +
                       std::to_string(age) + (age == 1 ? " day" : " days"));
      }
      if (name.empty() || lastSeen[name]) continue;
      lastSeen[name] = true;
      if (t.state == netmail::RequestState::NotSent) {
        find(name, "its last AreaFix request, " + request + " of " +
                       When(t.request.made) +
                       ", was not sent; zylocon requests --resend " + request +
                       " sends it");
        continue;
      }
      const bool refused = std::find(t.refused.begin(), t.refused.end(),
                                     request) != t.refused.end();
      if (!t.replyFiles.empty() && (refused || t.wrongPassword)) {
        std::string says;
        for (const std::string& line : t.replyLines) {
          if (netmail::NamesTag(line, request) ||
              netmail::IsWrongPasswordLine(line)) {
            says = line;
            break;
          }
        }
        find(name, "AreaFix refused the request " + of + " in " + t.replyFile +
                       (says.empty() ? "" : ": " + says));
      }
    }
  }
}

}  // namespace conferences
