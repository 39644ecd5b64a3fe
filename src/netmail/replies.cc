// What became of each logged AreaFix request: the robot's answers matched
// to the requests they answer, line by line, and what they say.
#include <algorithm>
#include <charconv>
#include <span>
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

// A header's name field holds at most 35 characters, so a longer name
// comes back cut.
std::string FieldKey(std::string_view name) {
  constexpr std::size_t NameField = 35;
  return NameKey(name.substr(0, NameField));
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

// A message file's number, for the order of messages written in one
// second; -1 for a name that is no number.
long NumberOf(std::string_view name) {
  name = name.substr(0, name.find('.'));
  long value = 0;
  const auto [end, error] =
      std::from_chars(name.data(), name.data() + name.size(), value);
  return error == std::errc() && end == name.data() + name.size() ? value : -1;
}

// A subject without its " (part N)": the stem the parts of one answer
// share, and N (1 for a subject without it).
std::string SubjectStem(std::string_view subject, long& part) {
  part = 1;
  std::string key = NameKey(subject);
  if (key.empty() || key.back() != ')') return key;
  const std::size_t open = key.rfind(" (PART ");
  if (open == std::string::npos) return key;
  const std::string_view digits =
      std::string_view(key).substr(open + 7, key.size() - open - 8);
  long value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return key;
  }
  part = value;
  key.resize(open);
  return key;
}

// An AreaFix command's word: a request line's or a reply line's first word
// when it begins with % ("%LIST"), upper-cased; "" for any other line.
std::string CommandWord(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.empty() || line.front() != '%') return {};
  return NameKey(line.substr(0, line.find(' ')));
}

// One answer: a message and the parts that go on from it.
struct Answer {
  std::vector<const NamedMessage*> parts;
  std::int64_t date = 0;
  std::string sender;  // NameKey of the sender
  std::string stem;    // the subject's stem
  const NetmailMessage& first() const { return parts.front()->message; }
  // A list of areas, the answer to %LIST, %QUERY or %UNLINKED: "list" in
  // its subject, or a line that begins "This is a list". Its lines name
  // echoes it offers, not requests it answers.
  bool IsListing() const {
    if (stem.find("LIST") != std::string::npos) return true;
    for (const NamedMessage* part : parts) {
      for (const std::string& line : part->message.lines) {
        if (NameKey(line).starts_with("THIS IS A LIST")) return true;
      }
    }
    return false;
  }
};

// Whether a message says it goes on from the one before: its first line
// "(Continued from previous message)", as robots write it.
bool ContinuesPrevious(const NetmailMessage& message) {
  if (message.lines.empty()) return false;
  std::string_view first = message.lines.front();
  while (!first.empty() && (first.front() == ' ' || first.front() == '(')) {
    first.remove_prefix(1);
  }
  return NameKey(first.substr(0, 9)) == "CONTINUED";
}

// The messages as answers: in the order they were written, each part
// ("(part N)" in its subject, or a first line that says it is continued)
// joined to the latest answer before it from the same sender under the
// same subject stem.
std::vector<Answer> Answers(const std::vector<NamedMessage>& messages) {
  // Message 1 is a tosser's high-water mark (or a request of ours from
  // before PELMOX left that number alone), never an answer.
  std::vector<const NamedMessage*> byDate;
  for (const NamedMessage& m : messages) {
    if (!IsHighWaterMessageName(m.name)) byDate.push_back(&m);
  }
  std::stable_sort(byDate.begin(), byDate.end(), [](auto* a, auto* b) {
    const std::int64_t da = Seconds(a->message.date);
    const std::int64_t db = Seconds(b->message.date);
    return da != db ? da < db : NumberOf(a->name) < NumberOf(b->name);
  });
  std::vector<Answer> answers;
  for (const NamedMessage* m : byDate) {
    long part = 1;
    std::string stem = SubjectStem(m->message.subject, part);
    std::string sender = NameKey(m->message.fromName);
    if (part > 1 || ContinuesPrevious(m->message)) {
      auto it = std::find_if(answers.rbegin(), answers.rend(),
                             [&](const Answer& a) {
                               return a.sender == sender && a.stem == stem;
                             });
      if (it != answers.rend()) {
        it->parts.push_back(m);
        continue;
      }
    }
    Answer answer;
    answer.parts.push_back(m);
    answer.date = Seconds(m->message.date);
    answer.sender = std::move(sender);
    answer.stem = std::move(stem);
    answers.push_back(std::move(answer));
  }
  return answers;
}

// A request's tag as TagKey gives it, its letters compared as upper case:
// without a leading - or + and its ",R=N".
std::string_view KeyOf(std::string_view request) {
  while (!request.empty() && (request[0] == '-' || request[0] == '+')) {
    request.remove_prefix(1);
  }
  return request.substr(0, request.find(','));
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The order of two keys as their upper-cased texts sort.
int CompareKeys(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(Upper(a[i]));
    const auto cb = static_cast<unsigned char>(Upper(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

// The requests' units matched to the answers' lines. A unit is a request
// line of the log, to be answered by one line of an answer.
class RequestMatcher {
 public:
  using Unit = RequestTracking::Unit;

  explicit RequestMatcher(RequestTracking& t) : t_(t), later_(LastLines(t)) {
    const std::size_t count = t.size();
    byTime_.resize(count);
    answeredUnits_.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) byTime_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(byTime_.begin(), byTime_.end(),
                     [&](std::uint32_t a, std::uint32_t b) {
                       return t.made_[a] < t.made_[b];
                     });
    // The units by tag, oldest request first: each request's units stand
    // together, in its lines' order.
    t.units_.clear();
    t.units_.reserve(t.texts_.size());
    t.firstUnit_.assign(count, 0);
    for (std::uint32_t i : byTime_) {
      t.firstUnit_[i] = static_cast<std::uint32_t>(t.units_.size());
      for (std::size_t j = 0; j < t.Lines(i); ++j) {
        const std::string_view line = t.Text(i, j);
        Unit unit;
        unit.request = i;
        unit.line = static_cast<std::uint32_t>(j);
        unit.drop = line.starts_with("-");
        unit.superseded = superseded(i, j);
        t.units_.push_back(unit);
        const std::size_t u = t.units_.size() - 1;
        if (std::string word = CommandWord(line); !word.empty()) {
          byCommand_[word].push_back(u);
        } else {
          byTag_.push_back(static_cast<std::uint32_t>(u));
        }
      }
    }
    std::stable_sort(byTag_.begin(), byTag_.end(),
                     [&](std::uint32_t a, std::uint32_t b) {
                       return CompareKeys(KeyOfUnit(a), KeyOfUnit(b)) < 0;
                     });
  }

  // Whether each request line (by its place among all of them) was logged
  // again later.
  static std::vector<bool> LastLines(const RequestTracking& t) {
    // The request lines in the order of their texts, each text's in the
    // order of their log lines: the last of a text is the one that counts.
    std::vector<std::uint32_t> order(t.texts_.size());
    std::vector<std::uint32_t> owner(t.texts_.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      for (std::size_t k = t.first_[i]; k < t.first_[i + 1]; ++k) {
        owner[k] = static_cast<std::uint32_t>(i);
      }
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
      order[k] = static_cast<std::uint32_t>(k);
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int by = t.Text(a).compare(t.Text(b));
      return by != 0 ? by < 0 : t.line_[owner[a]] < t.line_[owner[b]];
    });
    std::vector<bool> later(t.texts_.size(), false);
    for (std::size_t at = 0; at < order.size();) {
      std::size_t end = at + 1;
      while (end < order.size() && t.Text(order[end]) == t.Text(order[at])) {
        ++end;
      }
      const std::uint32_t last = t.line_[owner[order[end - 1]]];
      for (std::size_t k = at; k < end; ++k) {
        later[order[k]] = last > t.line_[owner[order[k]]];
      }
      at = end;
    }
    return later;
  }

  const std::vector<bool>& later() const { return later_; }

  bool NamesAnyTag(const Answer& answer) const {
    if (answer.IsListing()) return false;
    for (const NamedMessage* part : answer.parts) {
      for (const std::string& line : part->message.lines) {
        for (const std::string& word : TagWords(line)) {
          if (!Tagged(word).empty()) return true;
        }
      }
    }
    return false;
  }

  // Reads an answer: `only` is the request its REPLY line names, or none
  // for an answer matched by its lines.
  void Read(const Answer& answer, std::optional<std::size_t> only) {
    std::vector<std::size_t> touched;
    std::vector<std::string> passwordLines;
    bool namedAny = false;
    if (answer.IsListing()) {
      // The list a command asked for goes with that command's request: the
      // one whose answer just came ("Sending list of all areas"), else the
      // oldest one waiting, else the newest before it.
      std::optional<std::size_t> target = lastCommand_;
      lastCommand_.reset();
      if (!target || (only && *target != *only)) {
        target = ListedBy(answer.date, only);
      }
      if (target) {
        Touch(touched, *target);
        AnswerAll(*target);
        AddFiles(*target, answer);
        std::vector<std::string> lines;
        for (const NamedMessage* part : answer.parts) {
          lines.insert(lines.end(), part->message.lines.begin(),
                       part->message.lines.end());
        }
        t_.replies_[*target].listed = ListedEchoes(lines);
      }
      return;
    }
    for (const NamedMessage* part : answer.parts) {
      for (const std::string& line : part->message.lines) {
        const LineSays says = WhatLineSays(line);
        if (says.wrongPassword) passwordLines.push_back(line);
        std::vector<std::size_t> answeredHere;
        if (const std::string word = CommandWord(line); !word.empty()) {
          // "%LIST   Sending list of all areas": the command's answer.
          namedAny = true;
          const auto it = byCommand_.find(word);
          const std::optional<std::size_t> chosen =
              it == byCommand_.end()
                  ? std::nullopt
                  : Choose(it->second, answer.date, only,
                           [](const Unit&) { return true; });
          if (chosen) {
            Unit& unit = t_.units_[*chosen];
            lastCommand_ = unit.request;
            unit.answered = true;
            ++answeredUnits_[unit.request];
            t_.replies_[unit.request].lines.push_back(line);
            Touch(touched, unit.request);
          }
          continue;
        }
        for (const SignedTag& tag : SignedTagWords(line)) {
          const std::span<const std::uint32_t> candidates = Tagged(tag.key);
          if (candidates.empty()) continue;
          namedAny = true;
          enum class Wants { Connect, Drop, Any };
          const Wants wants = tag.sign == '-' || says.dropped ? Wants::Drop
                              : says.connected || tag.sign == '+'
                                  ? Wants::Connect
                                  : Wants::Any;
          const std::optional<std::size_t> chosen =
              Choose(candidates, answer.date, only, [&](const Unit& u) {
                return wants == Wants::Any || u.drop == (wants == Wants::Drop);
              });
          if (!chosen) continue;
          Unit& unit = t_.units_[*chosen];
          unit.answered = true;
          ++answeredUnits_[unit.request];
          RequestReply& reply = t_.replies_[unit.request];
          const std::string_view request = t_.Text(unit.request, unit.line);
          if ((says.refused || (says.refusedConnect && !unit.drop)) &&
              std::find(reply.refused.begin(), reply.refused.end(), request) ==
                  reply.refused.end()) {
            reply.refused.emplace_back(request);
          }
          if (std::find(answeredHere.begin(), answeredHere.end(),
                        unit.request) == answeredHere.end()) {
            answeredHere.push_back(unit.request);
            reply.lines.push_back(line);
          }
        }
        for (std::size_t i : answeredHere) Touch(touched, i);
      }
    }
    if (touched.empty()) {
      // An answer that names none of the tags: the request its REPLY line
      // names, or else the newest request before it without an answer. One
      // that names only tags answered already answers nothing more.
      std::optional<std::size_t> target = only;
      if (!target && !namedAny) target = NewestUnanswered(answer.date);
      if (!target) return;
      AnswerAll(*target);
      Touch(touched, *target);
    }
    for (std::size_t i : touched) {
      AddFiles(i, answer);
      if (!passwordLines.empty()) {
        // A robot that refuses the password does nothing of the request.
        RequestReply& reply = t_.replies_[i];
        reply.wrongPassword = true;
        for (const std::string& line : passwordLines) {
          reply.lines.push_back(line);
        }
        AnswerAll(i);
      }
    }
  }

  std::size_t AnsweredUnits(std::size_t request) const {
    return answeredUnits_[request];
  }

 private:
  bool superseded(std::size_t request, std::size_t line) const {
    return later_[t_.first_[request] + line];
  }

  std::string_view KeyOfUnit(std::uint32_t u) const {
    const Unit& unit = t_.units_[u];
    return KeyOf(t_.Text(unit.request, unit.line));
  }

  // The units of a tag (as TagKey gives it), oldest request first.
  std::span<const std::uint32_t> Tagged(std::string_view key) const {
    const auto first = std::lower_bound(
        byTag_.begin(), byTag_.end(), key,
        [&](std::uint32_t u, std::string_view k) {
          return CompareKeys(KeyOfUnit(u), k) < 0;
        });
    auto last = first;
    while (last != byTag_.end() && CompareKeys(KeyOfUnit(*last), key) == 0) {
      ++last;
    }
    return {first, last};
  }

  void AddFiles(std::size_t request, const Answer& answer) {
    std::vector<std::string>& files = t_.replies_[request].files;
    for (const NamedMessage* part : answer.parts) {
      if (std::find(files.begin(), files.end(), part->name) == files.end()) {
        files.push_back(part->name);
      }
    }
  }

  // The request of a command that a list answers.
  std::optional<std::size_t> ListedBy(std::int64_t date,
                                      std::optional<std::size_t> only) const {
    std::optional<std::size_t> waiting;
    std::optional<std::size_t> newest;
    const std::vector<std::uint32_t>& made = t_.made_;
    for (const auto& [word, units] : byCommand_) {
      for (std::size_t u : units) {
        const Unit& unit = t_.units_[u];
        if (made[unit.request] > date) continue;
        if (only && unit.request != *only) continue;
        if (!unit.answered &&
            (!waiting || made[unit.request] < made[*waiting])) {
          waiting = unit.request;
        }
        if (!newest || made[unit.request] >= made[*newest]) {
          newest = unit.request;
        }
      }
    }
    return waiting ? waiting : newest;
  }

  static void Touch(std::vector<std::size_t>& touched, std::size_t i) {
    if (std::find(touched.begin(), touched.end(), i) == touched.end()) {
      touched.push_back(i);
    }
  }

  // The oldest waiting unit of a tag made by `date` that `fits`, else the
  // oldest waiting one of the tag at all. A request line sent again later
  // counts only when no other waits: the later message is the one that
  // counts.
  template <typename Units, typename Fits>
  std::optional<std::size_t> Choose(const Units& candidates, std::int64_t date,
                                    std::optional<std::size_t> only,
                                    Fits fits) const {
    // Best first: fitting and current, fitting, current, any.
    std::optional<std::size_t> found[4];
    for (std::size_t u : candidates) {
      const Unit& unit = t_.units_[u];
      if (unit.answered || t_.made_[unit.request] > date) continue;
      if (only && unit.request != *only) continue;
      const int rank = (fits(unit) ? 0 : 2) + (unit.superseded ? 1 : 0);
      if (!found[rank]) found[rank] = u;
      if (rank == 0) break;
    }
    for (const std::optional<std::size_t>& u : found) {
      if (u) return u;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> NewestUnanswered(std::int64_t date) const {
    auto at = std::upper_bound(
        byTime_.begin(), byTime_.end(), date,
        [&](std::int64_t when, std::uint32_t i) { return when < t_.made_[i]; });
    while (at != byTime_.begin()) {
      --at;
      if (answeredUnits_[*at] == 0) return *at;
    }
    return std::nullopt;
  }

  void AnswerAll(std::size_t request) {
    const std::size_t first = t_.firstUnit_[request];
    for (std::size_t u = first; u < first + t_.Lines(request); ++u) {
      if (!t_.units_[u].answered) {
        t_.units_[u].answered = true;
        ++answeredUnits_[request];
      }
    }
  }

  RequestTracking& t_;
  std::vector<bool> later_;
  std::vector<std::uint32_t> byTime_;
  std::vector<std::uint32_t> byTag_;  // in the order of their keys
  std::unordered_map<std::string, std::vector<std::size_t>> byCommand_;
  std::vector<std::uint32_t> answeredUnits_;
  // The request of the command the last answer read answered.
  std::optional<std::size_t> lastCommand_;
};

namespace {

}  // namespace

std::vector<ListedEcho> ListedEchoes(const std::vector<std::string>& lines) {
  std::vector<ListedEcho> echoes;
  // The columns the last line of dashes gives: where each run of dashes
  // begins (the tag's, the description's, the traffic's).
  std::vector<std::size_t> columns;
  for (const std::string& text : lines) {
    const std::string_view line = text;
    if (line.find_first_not_of("- ") == std::string_view::npos) {
      columns.clear();
      for (std::size_t at = line.find('-'); at != std::string_view::npos;
           at = line.find('-', line.find(' ', at))) {
        columns.push_back(at);
        if (line.find(' ', at) == std::string_view::npos) break;
      }
      continue;
    }
    if (columns.size() < 2) continue;
    // The mark before the tag: * linked, % our feed.
    std::size_t at = line.find_first_not_of(" *%");
    if (at == std::string_view::npos || at > columns[1]) continue;
    const bool linked = line.substr(0, at).find('*') != std::string_view::npos;
    const std::size_t tagEnd = std::min(line.find(' ', at), line.size());
    const std::string_view tag = line.substr(at, tagEnd - at);
    const std::vector<std::string> words = TagWords(tag);
    // A row is the tag, blanks up to the description's column, and the
    // description there; a sentence after the table is no row.
    if (words.size() != 1 || words[0].size() != tag.size() ||
        tagEnd > columns[1] ||
        line.substr(tagEnd, columns[1] - std::min(tagEnd, columns[1]))
                .find_first_not_of(' ') != std::string_view::npos) {
      continue;
    }
    std::string_view description;
    if (line.size() > columns[1]) {
      description = line.substr(columns[1]);
      if (columns.size() > 2 && columns[2] > columns[1]) {
        description = description.substr(0, columns[2] - columns[1]);
      }
    }
    while (!description.empty() && description.back() == ' ') {
      description.remove_suffix(1);
    }
    echoes.push_back({std::string(tag), std::string(description), linked});
  }
  return echoes;
}

bool MayBeReply(const NetmailMessage& message, const ReplyParties& parties) {
  if (!message.reply.empty()) return true;
  if (parties.ours && message.destination &&
      SameSystem(*message.destination, *parties.ours)) {
    return true;
  }
  return NameKey(message.toName) == FieldKey(parties.sysopName);
}

bool IsAreafixAnswer(const NetmailMessage& message,
                     const ReplyParties& parties) {
  const std::string robot = FieldKey(parties.robotName);
  if (!robot.empty() && NameKey(message.fromName) == robot) return true;
  const std::string subject = NameKey(message.subject);
  return subject.find("AREAFIX") != std::string::npos ||
         subject.find("AREAMGR") != std::string::npos ||
         (!robot.empty() && subject.find(robot) != std::string::npos);
}

void RequestTracking::Reserve(std::size_t requests, std::size_t lines,
                              std::string_view text) {
  inText_ = !text.empty();
  text_ = text;
  made_.reserve(requests);
  line_.reserve(requests);
  serial_.reserve(requests);
  origin_.reserve(requests);
  first_.reserve(requests + 1);
  texts_.reserve(lines);
}

void RequestTracking::Add(const platform::LocalDateTime& made,
                          std::size_t line, std::uint32_t serial,
                          std::string_view origin,
                          const std::vector<std::string_view>& requests) {
  made_.push_back(SecondsSince1970(made));
  line_.push_back(static_cast<std::uint32_t>(line));
  serial_.push_back(serial);
  // The first few addresses are looked for again; a log of many more
  // has each of the others kept for its request.
  constexpr std::size_t LookedFor = 64;
  std::uint32_t known = 0;
  for (std::size_t k = 1; k < std::min(origins_.size(), LookedFor); ++k) {
    if (origins_[k].first == origin) {
      known = static_cast<std::uint32_t>(k);
      break;
    }
  }
  if (known == 0) {
    if (const std::optional<NetAddress> address = ParseNetAddress(origin)) {
      origins_.emplace_back(
          origins_.size() < LookedFor ? std::string(origin) : std::string(),
          *address);
      known = static_cast<std::uint32_t>(origins_.size() - 1);
    }
  }
  origin_.push_back(known);
  for (const std::string_view request : requests) {
    Span span;
    span.size = static_cast<std::uint32_t>(request.size());
    if (inText_) {
      span.at = static_cast<std::uint32_t>(request.data() - text_.data());
    } else {
      span.at = static_cast<std::uint32_t>(copies_.size());
      copies_ += request;
    }
    texts_.push_back(span);
  }
  first_.push_back(static_cast<std::uint32_t>(texts_.size()));
}

const RequestReply* RequestTracking::reply(std::size_t request) const {
  const auto it = replies_.find(request);
  return it == replies_.end() ? nullptr : &it->second;
}

void RequestTracking::Match(const std::vector<NamedMessage>& messages,
                            const ReplyParties& parties, std::int64_t now,
                            int days) {
  now_ = now;
  replies_.clear();
  const std::vector<Answer> answers = Answers(messages);
  RequestMatcher matcher(*this);

  std::vector<std::uint32_t> bySerial(size());
  for (std::size_t i = 0; i < size(); ++i) {
    bySerial[i] = static_cast<std::uint32_t>(i);
  }
  std::stable_sort(bySerial.begin(), bySerial.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return serial_[a] < serial_[b];
                   });
  // A REPLY line names the request's own MSGID: the surest match, read
  // first. One that names no request of this log answers another system's
  // message.
  std::vector<bool> done(answers.size());
  for (std::size_t a = 0; a < answers.size(); ++a) {
    const Answer& answer = answers[a];
    std::string_view reply;
    for (const NamedMessage* part : answer.parts) {
      if (!part->message.reply.empty()) {
        reply = part->message.reply;
        break;
      }
    }
    if (reply.empty()) continue;
    done[a] = true;
    NetAddress address;
    std::uint32_t serial = 0;
    if (!ParseMessageId(reply, address, serial)) continue;
    for (auto it = std::lower_bound(
             bySerial.begin(), bySerial.end(), serial,
             [&](std::uint32_t i, std::uint32_t s) { return serial_[i] < s; });
         it != bySerial.end() && serial_[*it] == serial; ++it) {
      const std::size_t index = *it;
      if (origin_[index] != 0 &&
          SameSystem(origins_[origin_[index]].second, address) &&
          matcher.AnsweredUnits(index) < Lines(index)) {
        matcher.Read(answer, index);
      }
    }
  }

  // A robot that writes no REPLY line: its answer from the uplink to us.
  if (parties.uplink) {
    for (std::size_t a = 0; a < answers.size(); ++a) {
      const Answer& answer = answers[a];
      const NetmailMessage& first = answer.first();
      if (done[a] || !first.origin ||
          !SameSystem(*first.origin, *parties.uplink) ||
          !MayBeReply(first, parties)) {
        continue;
      }
      if (!IsAreafixAnswer(first, parties) && !matcher.NamesAnyTag(answer)) {
        continue;
      }
      matcher.Read(answer, std::nullopt);
    }
  }

  state_.assign(size(), RequestState::Pending);
  sentAgain_.assign(size(), false);
  const std::vector<bool>& later = matcher.later();
  for (std::size_t i = 0; i < size(); ++i) {
    const std::size_t answered = matcher.AnsweredUnits(i);
    if (answered > 0 && answered >= Lines(i)) {
      state_[i] = RequestState::Answered;
    } else if (answered > 0) {
      state_[i] = RequestState::PartlyAnswered;
    } else {
      state_[i] = now - std::int64_t{made_[i]} > std::int64_t{days} * 86400
                      ? RequestState::Overdue
                      : RequestState::Pending;
    }
    // Every request line of it was logged again later.
    bool again = true;
    for (std::size_t k = first_[i]; k < first_[i + 1]; ++k) {
      again = again && later[k];
    }
    sentAgain_[i] = again;
  }
}

void RequestTracking::Fill(std::size_t i, TrackedRequest& t) const {
  t.state = state_[i];
  t.sentAgain = sentAgain_[i];
  t.ageSeconds = now_ - std::int64_t{made_[i]};
  if (const RequestReply* said = reply(i)) {
    t.replyFiles = said->files;
    t.replyLines = said->lines;
    t.refused = said->refused;
    t.listed = said->listed;
    t.wrongPassword = said->wrongPassword;
  }
  if (!t.replyFiles.empty()) t.replyFile = t.replyFiles.front();
  if (t.state == RequestState::PartlyAnswered) {
    for (std::size_t j = 0; j < Lines(i); ++j) {
      if (!units_[firstUnit_[i] + j].answered) {
        t.waiting.emplace_back(Text(i, j));
      }
    }
  }
}

std::vector<TrackedRequest> TrackRequests(
    const std::vector<LoggedRequest>& requests,
    const std::vector<NamedMessage>& messages, const ReplyParties& parties,
    std::int64_t now, int days) {
  RequestTracking tracking;
  std::size_t lines = 0;
  for (const LoggedRequest& r : requests) lines += r.requests.size();
  tracking.Reserve(requests.size(), lines);
  std::vector<std::string_view> texts;
  for (const LoggedRequest& r : requests) {
    texts.assign(r.requests.begin(), r.requests.end());
    tracking.Add(r.made, r.line, r.serial, r.origin, texts);
  }
  tracking.Match(messages, parties, now, days);
  std::vector<TrackedRequest> tracked(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    tracked[i].request = requests[i];
    tracking.Fill(i, tracked[i]);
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
