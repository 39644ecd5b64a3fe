// What became of each logged AreaFix request: the robot's replies matched
// to the requests they answer, and what they say.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "netmail/netmail.h"

namespace netmail {

namespace {

// A name as the header holds it, for a comparison without regard to case
// or the blanks around it.
std::string NameKey(std::string_view name) {
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// "1:2320/5.0 2d784bb7", as a MSGID or REPLY line gives the address and
// the serial.
bool ParseMessageId(std::string_view text, NetAddress& address,
                    std::uint32_t& serial) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::optional<NetAddress> parsed =
      ParseNetAddress(text.substr(0, blank));
  std::string_view hex = text.substr(blank + 1);
  while (!hex.empty() && hex.front() == ' ') hex.remove_prefix(1);
  hex = hex.substr(0, hex.find(' '));
  if (!parsed || hex.empty() || hex.size() > 8) return false;
  const auto [end, error] =
      std::from_chars(hex.data(), hex.data() + hex.size(), serial, 16);
  if (error != std::errc() || end != hex.data() + hex.size()) return false;
  address = *parsed;
  return true;
}

std::int64_t Seconds(const platform::LocalDateTime& when) {
  return SecondsSince1970(when);
}

// What the reply says of the request: its lines that name one of the
// request's tags, the tags it refuses, and whether it says the password is
// wrong.
void Read(const NamedMessage& reply, TrackedRequest& t) {
  t.state = RequestState::Answered;
  t.replyFile = reply.name;
  for (const std::string& line : reply.message.lines) {
    bool named = false;
    for (const std::string& request : t.request.requests) {
      if (!NamesTag(line, request)) continue;
      named = true;
      if (IsRefusalLine(line) && std::find(t.refused.begin(), t.refused.end(),
                                           request) == t.refused.end()) {
        t.refused.push_back(request);
      }
    }
    const bool password = IsWrongPasswordLine(line);
    if (password) t.wrongPassword = true;
    if (named || password) t.replyLines.push_back(line);
  }
}

}  // namespace

bool MayBeReply(const NetmailMessage& message, const ReplyParties& parties) {
  if (!message.reply.empty()) return true;
  // A header's name field holds at most 35 characters, so a longer name
  // comes back cut.
  constexpr std::size_t NameField = 35;
  return NameKey(message.fromName) ==
             NameKey(
                 std::string_view(parties.robotName).substr(0, NameField)) &&
         NameKey(message.toName) ==
             NameKey(std::string_view(parties.sysopName).substr(0, NameField));
}

std::vector<TrackedRequest> TrackRequests(
    const std::vector<LoggedRequest>& requests,
    const std::vector<NamedMessage>& messages, const ReplyParties& parties,
    std::int64_t now, int days) {
  std::vector<TrackedRequest> tracked;
  tracked.reserve(requests.size());
  std::vector<std::optional<NetAddress>> origins;
  for (const LoggedRequest& r : requests) {
    TrackedRequest entry;
    entry.request = r;
    tracked.push_back(std::move(entry));
    origins.push_back(ParseNetAddress(r.origin));
  }
  // The replies in the order they were written, so that a request is
  // answered by the first reply to it.
  // Message 1 is a tosser's high-water mark (or a request of ours from
  // before PELMOX left that number alone), never an answer.
  std::vector<const NamedMessage*> byDate;
  for (const NamedMessage& m : messages) {
    if (!IsHighWaterMessageName(m.name)) byDate.push_back(&m);
  }
  std::stable_sort(byDate.begin(), byDate.end(), [](auto* a, auto* b) {
    return Seconds(a->message.date) < Seconds(b->message.date);
  });

  std::unordered_multimap<std::uint32_t, std::size_t> bySerial;
  for (std::size_t i = 0; i < tracked.size(); ++i) {
    bySerial.emplace(tracked[i].request.serial, i);
  }
  // A REPLY line names the request's own MSGID: the surest match. One that
  // names no request of this log answers another system's message.
  for (const NamedMessage* named : byDate) {
    NetAddress address;
    std::uint32_t serial = 0;
    if (named->message.reply.empty() ||
        !ParseMessageId(named->message.reply, address, serial)) {
      continue;
    }
    const auto [first, last] = bySerial.equal_range(serial);
    for (auto it = first; it != last; ++it) {
      const std::size_t index = it->second;
      if (tracked[index].state != RequestState::Answered && origins[index] &&
          SameSystem(*origins[index], address)) {
        Read(*named, tracked[index]);
      }
    }
  }

  // A robot that writes no REPLY line: its message to the sysop from the
  // uplink answers the requests before it that it names, or else the
  // newest request before it. The requests are found by the words of the
  // reply, through an index of their tags, and the newest by their times:
  // a reply costs its own length, not the log's.
  if (parties.uplink) {
    std::unordered_map<std::string, std::vector<std::size_t>> byTag;
    std::vector<std::int64_t> made(tracked.size());
    std::vector<std::size_t> byTime(tracked.size());
    for (std::size_t i = 0; i < tracked.size(); ++i) {
      for (const std::string& request : tracked[i].request.requests) {
        std::vector<std::size_t>& list = byTag[TagKey(request)];
        if (list.empty() || list.back() != i) list.push_back(i);
      }
      made[i] = Seconds(tracked[i].request.made);
      byTime[i] = i;
    }
    std::stable_sort(
        byTime.begin(), byTime.end(),
        [&](std::size_t a, std::size_t b) { return made[a] < made[b]; });
    for (const NamedMessage* named : byDate) {
      const NetmailMessage& reply = named->message;
      if (!reply.reply.empty() || !reply.origin ||
          !SameSystem(*reply.origin, *parties.uplink) ||
          !MayBeReply(reply, parties)) {
        continue;
      }
      const std::int64_t dated = Seconds(reply.date);
      bool any = false;
      for (const std::string& line : reply.lines) {
        for (const std::string& word : TagWords(line)) {
          const auto it = byTag.find(word);
          if (it == byTag.end()) continue;
          for (std::size_t i : it->second) {
            TrackedRequest& entry = tracked[i];
            if (entry.state == RequestState::Answered || made[i] > dated) {
              continue;
            }
            Read(*named, entry);
            any = true;
          }
        }
      }
      if (any) continue;
      // The newest request made by the reply's date that has no answer.
      auto at = std::upper_bound(
          byTime.begin(), byTime.end(), dated,
          [&](std::int64_t when, std::size_t i) { return when < made[i]; });
      while (at != byTime.begin()) {
        --at;
        if (tracked[*at].state != RequestState::Answered) {
          Read(*named, tracked[*at]);
          break;
        }
      }
    }
  }

  for (TrackedRequest& t : tracked) {
    t.ageSeconds = now - Seconds(t.request.made);
    if (t.state != RequestState::Answered) {
      t.state = t.ageSeconds > std::int64_t{days} * 86400
                    ? RequestState::Overdue
                    : RequestState::Pending;
    }
  }
  // The log's last line of each request line.
  std::unordered_map<std::string, std::size_t> lastLine;
  for (const TrackedRequest& t : tracked) {
    for (const std::string& line : t.request.requests) {
      std::size_t& last = lastLine[line];
      last = std::max(last, t.request.line);
    }
  }
  for (TrackedRequest& t : tracked) {
    t.sentAgain =
        std::all_of(t.request.requests.begin(), t.request.requests.end(),
                    [&](const std::string& line) {
                      return lastLine[line] > t.request.line;
                    });
  }
  std::stable_sort(tracked.begin(), tracked.end(),
                   [](const TrackedRequest& a, const TrackedRequest& b) {
                     const std::int64_t madeA = Seconds(a.request.made);
                     const std::int64_t madeB = Seconds(b.request.made);
                     return madeA != madeB ? madeA > madeB
                                           : a.request.line > b.request.line;
                   });
  return tracked;
}

}  // namespace netmail
