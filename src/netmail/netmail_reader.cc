// The netmail directory read back: each *.MSG file's header and text, the
// addresses of its control lines, and the words AreaFix robots answer in.
#include <algorithm>
#include <charconv>

#include "netmail/netmail.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace netmail {

namespace {

// Only the ASCII letters A to Z change; bytes of 0x80 and above pass through, so the result
// doesn't depend on a locale.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = Lower(c);
  return lowered;
}

// Only the line is lowered by the caller, so the word must be given in lower case or it is never
// found.
bool Contains(std::string_view loweredLine, std::string_view word) {
  return loweredLine.find(word) != std::string_view::npos;
}

// The whole text must be one decimal number: "12a", " 12" and "+12" all fail. An out-of-range
// number is still stored in value before false is returned, so a caller that goes on after a
// failure must reset it.
bool Number(std::string_view text, int low, int high, int& value) {
  if (text.empty()) return false;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() &&
         value >= low && value <= high;
}

// Low byte first: the bytes 10 09 (hex) give 0x0910. The casts to unsigned char keep a byte of
// 0x80 or more from being sign-extended into the other half. The caller must make sure that at + 1
// is inside bytes.
std::uint16_t U16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(
      static_cast<unsigned char>(bytes[at]) |
      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// The same two bytes read as signed: FF FF gives -1.
std::int16_t I16(std::string_view bytes, std::size_t at) {
  return static_cast<std::int16_t>(U16(bytes, at));
}

// A zero-terminated text field of the header; false when the field holds
// no terminating zero or a control byte.
bool HeaderText(std::string_view bytes, std::size_t at, std::size_t size,
                std::string& text) {
  const std::string_view field = bytes.substr(at, size);
  const std::size_t end = field.find('\0');
  if (end == std::string_view::npos) return false;
  // What follows the first zero is ignored, so leftovers in the rest of the field do no harm. The
  // text is set even when the control-byte test below then fails.
  text = std::string(field.substr(0, end));
  return std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20;
  });
}

// Splits at blanks only, with runs of them giving no empty words. The words are views into text,
// so they last only as long as its storage does.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = text.find(' ', at);
    // For the last word end is npos, and the huge length that results is clamped by substr to the
    // rest of the text.
    words.push_back(text.substr(at, end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return words;
}

// The header's date: "05 Mar 94  09:07:03", or the older form with the
// day of the week first and no seconds, "Sat  5 Mar 94 09:07".
bool ParseMessageDate(std::string_view text, platform::LocalDateTime& when) {
  static constexpr std::string_view Months[] = {"jan", "feb", "mar", "apr",
                                                "may", "jun", "jul", "aug",
                                                "sep", "oct", "nov", "dec"};
  std::vector<std::string_view> words = Words(text);
  // A three-character first word that doesn't start with a digit is the day of the week. With it
  // gone, both forms have the same four words: day, month, year, time.
  if (!words.empty() && words[0].size() == 3 &&
      !(words[0][0] >= '0' && words[0][0] <= '9')) {
    words.erase(words.begin());
  }
  if (words.size() != 4) return false;
  if (!Number(words[0], 1, 31, when.day)) return false;
  const std::string month = Lowered(words[1]);
  const auto* found = std::find(std::begin(Months), std::end(Months), month);
  if (found == std::end(Months)) return false;
  when.month = static_cast<int>(found - std::begin(Months)) + 1;
  if (words[2].size() == 2 && Number(words[2], 0, 99, when.year)) {
    // Two-digit years run from 1980 to 2079: 94 becomes 1994, 80 becomes 1980 and 79 becomes 2079.
    when.year += when.year < 80 ? 2000 : 1900;
  } else if (!(words[2].size() == 4 &&
               Number(words[2], 1980, 9999, when.year))) {
    return false;
  }
  const std::string_view time = words[3];
  // Set before the time is read, because the five-character form has no seconds to store.
  when.second = 0;
  // The length is settled first, so the fixed positions read below, time[2] and for the long form
  // time[5], are there.
  if (time.size() != 5 && time.size() != 8) return false;
  if (time[2] != ':' || !Number(time.substr(0, 2), 0, 23, when.hour) ||
      !Number(time.substr(3, 2), 0, 59, when.minute)) {
    return false;
  }
  if (time.size() == 8 &&
      (time[5] != ':' || !Number(time.substr(6, 2), 0, 59, when.second))) {
    return false;
  }
  return true;
}

}  // namespace

// Reads zone:net/node.point@domain, where only net/node is required: "2:5020/1042.7@fidonet" gives
// zone 2, net 5020, node 1042, point 7. Each part found is cut off the front before the next
// separator is looked for. A zone or point left out keeps the value a new NetAddress has.
std::optional<NetAddress> ParseNetAddress(std::string_view text) {
  text = text.substr(0, text.find('@'));
  NetAddress address;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    if (!Number(text.substr(0, colon), 1, 65535, address.zone)) {
      return std::nullopt;
    }
    text.remove_prefix(colon + 1);
  }
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Negative numbers are let in because the header's net and node fields are read as signed 16-bit
  // values too.
  if (!Number(text.substr(0, slash), -32768, 65535, address.net)) {
    return std::nullopt;
  }
  text.remove_prefix(slash + 1);
  const std::size_t dot = text.find('.');
  if (!Number(text.substr(0, dot), -32768, 65535, address.node)) {
    return std::nullopt;
  }
  if (dot != std::string_view::npos &&
      !Number(text.substr(dot + 1), 0, 65535, address.point)) {
    return std::nullopt;
  }
  return address;
}

// A zone of 0 means unknown and matches any zone. So this is no true equality: 0:5020/1 matches
// both 1:5020/1 and 2:5020/1, which don't match each other. Don't use it to sort or group
// addresses.
bool SameSystem(const NetAddress& a, const NetAddress& b) {
  return a.net == b.net && a.node == b.node && a.point == b.point &&
         (a.zone == 0 || b.zone == 0 || a.zone == b.zone);
}

// Returns an empty string on success, else a phrase that reads on after the file's name. On
// failure m may be partly filled. Lines are appended to m, so the caller must pass a fresh
// message.
std::string ReadNetmailMessage(std::string_view bytes, NetmailMessage& m) {
  // Must come before the reads at fixed offsets and before the substr that skips the header, which
  // throws when the start lies past the end.
  if (bytes.size() < MessageHeaderSize) return "is cut: shorter than a header";
  if (bytes.size() > NetmailReadLimit) return "is too large for a reply";
  std::string date;
  if (!HeaderText(bytes, 0, 36, m.fromName) ||
      !HeaderText(bytes, 36, 36, m.toName) ||
      !HeaderText(bytes, 72, 72, m.subject) ||
      !HeaderText(bytes, 144, 20, date) || !ParseMessageDate(date, m.date)) {
    return "has a damaged header";
  }
  std::string_view text = bytes.substr(MessageHeaderSize);
  const std::size_t end = text.find('\0');
  if (end == std::string_view::npos) return "is cut: its text has no end";
  text = text.substr(0, end);

  std::optional<NetAddress> intl;
  std::optional<NetAddress> intlTo;
  int point = 0;
  int toPoint = 0;
  // With CR LF endings the LF is left at the front of the next piece: "a\r\nb" is cut into "a" and
  // "\nb". The inner loop splits the second at its LF, drops the empty part and keeps "b". Blank
  // lines are dropped the same way, so m.lines holds none.
  while (!text.empty()) {
    const std::size_t cr = text.find('\r');
    std::string_view line = text.substr(0, cr);
    text.remove_prefix(cr == std::string_view::npos ? text.size() : cr + 1);
    // Lines may end CR LF, or LF alone in a message written on Unix.
    while (!line.empty()) {
      const std::size_t lf = line.find('\n');
      std::string_view part = line.substr(0, lf);
      line.remove_prefix(lf == std::string_view::npos ? line.size() : lf + 1);
      while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
      if (part.empty()) continue;
      // Byte 1 marks a control line. Those not recognised below are dropped, and none reaches
      // m.lines.
      if (part[0] != '\x01') {
        if (!part.starts_with("SEEN-BY:")) m.lines.emplace_back(part);
        continue;
      }
      part.remove_prefix(1);
      auto value = [&](std::string_view key) {
        // The key was matched with starts_with before each call, so its length never passes the
        // end of part.
        std::string_view rest = part.substr(key.size());
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return rest;
      };
      if (part.starts_with("MSGID:")) {
        m.msgid = std::string(value("MSGID:"));
      } else if (part.starts_with("REPLY:")) {
        m.reply = std::string(value("REPLY:"));
      } else if (part.starts_with("INTL ")) {
        // The destination stands first and the origin second: "INTL 2:5020/1 1:2320/5" is a
        // message from 1:2320/5 to 2:5020/1.
        const std::vector<std::string_view> words = Words(value("INTL"));
        if (words.size() == 2) {
          intl = ParseNetAddress(words[1]);
          intlTo = ParseNetAddress(words[0]);
        }
      } else if (part.starts_with("FMPT ")) {
        // The reset is needed because Number leaves an out-of-range value such as 70000 in point.
        if (!Number(value("FMPT"), 0, 65535, point)) point = 0;
      } else if (part.starts_with("TOPT ")) {
        if (!Number(value("TOPT"), 0, 65535, toPoint)) toPoint = 0;
      }
    }
  }
  // An end's address from the header's fields, where no INTL line gives it.
  const auto header = [&bytes](std::size_t zone, std::size_t net,
                               std::size_t node) {
    NetAddress address;
    // A negative zone field becomes 0, which SameSystem takes as unknown.
    address.zone = std::max<int>(0, I16(bytes, zone));
    address.net = I16(bytes, net);
    address.node = I16(bytes, node);
    return address;
  };
  m.origin = intl ? *intl : header(178, 172, 168);
  // The point comes from FMPT alone, or is 0 without it; a point written in the INTL address is
  // overwritten.
  m.origin->point = point;
  // The INTL destination is used only when both of the line's addresses could be read. The origin
  // above needs only its own.
  m.destination = intl && intlTo ? *intlTo : header(176, 174, 166);
  m.destination->point = toPoint;
  return {};
}

// Reads the listed messages in the listing's order and returns those that keep accepts. A file
// that fails is skipped, with a notice in most cases, and doesn't stop the others. If names is
// given, every listed name is added to it in upper case, skipped files included.
std::vector<NamedMessage> ReadNetmailDirectory(
    platform::Env& env, std::string_view directory,
    const std::function<bool(const NetmailMessage&)>& keep,
    std::vector<std::string>& notices, std::vector<std::string>* names) {
  std::vector<NamedMessage> kept;
  const std::optional<std::vector<std::string>> listed =
      MessageNames(env, directory);
  if (!listed) {
    notices.push_back("The netmail directory " + std::string(directory) +
                      " is not there; no reply is known.");
    return kept;
  }
  std::string dir(directory.substr(0, 67));
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  // The folder is opened once, and each message read through it: its name
  // was looked at in the listing, its header and text are read with it.
  platform::ReadFolder folder;
  const int opened = env.files.OpenFolderToRead(dir, folder);
  // One buffer serves all files. The message stores its texts as strings of its own, so the next
  // read can overwrite bytes.
  std::string bytes;
  for (const std::string& name : *listed) {
    platform::StopIfTerminated();
    if (names != nullptr) {
      std::string upper = name;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      names->push_back(std::move(upper));
    }
    // A folder that couldn't be opened doesn't end the loop: its error code stands in for each
    // file's, so the names are still collected and every file gets its notice.
    const int code =
        opened == platform::IoOk
            ? env.files.ReadFileIn(folder, name, NetmailReadLimit, bytes)
            : opened;
    // A file too large is not read at all: what it holds can be no reply.
    if (code == platform::IoFileTooLarge) {
      notices.push_back(name + " is too large for a reply; skipped.");
      continue;
    }
    if (code != platform::IoOk) {
      notices.push_back(name + " can't be read; skipped.");
      continue;
    }
    // Made anew for each file, since ReadNetmailMessage appends lines and leaves unset what the
    // file doesn't give.
    NetmailMessage message;
    const std::string why = ReadNetmailMessage(bytes, message);
    if (!why.empty()) {
      // Message 1 is where a tosser keeps its high-water mark, in whatever
      // form it likes: it is passed over without a word.
      if (!IsHighWaterMessageName(name)) {
        // The reason is worded to follow the name, as in "12.MSG has a damaged header; skipped."
        notices.push_back(name + " " + why + "; skipped.");
      }
      continue;
    }
    // keep must see the message before it is moved from. The name is stored as listed, not in
    // upper case.
    if (keep(message)) kept.push_back({name, std::move(message)});
  }
  return kept;
}

// Tries every phrase, without stopping at the first found, so one line can set several flags. The
// phrases must be in lower case, as the line is lowered before the search.
LineSays WhatLineSays(std::string_view line) {
  const std::string lowered = Lowered(line);
  LineSays says;
  // These two are only noted in the loop and settled after it, so the result doesn't depend on the
  // order of the phrases.
  bool connect = false;
  bool wrong = false;
  for (const RobotPhrase& p : RobotPhrases) {
    if (!Contains(lowered, p.phrase)) continue;
    switch (p.says) {
      case RobotSays::Connected:
        connect = true;
        break;
      case RobotSays::Dropped:
        says.dropped = true;
        break;
      case RobotSays::Refused:
        says.refused = true;
        break;
      case RobotSays::RefusedConnect:
        says.refusedConnect = true;
        break;
      case RobotSays::WrongPassword:
        wrong = true;
        break;
    }
  }
  // A drop outweighs a connection: the text "disconnected" also contains "connected".
  says.connected = connect && !says.dropped;
  // The phrase alone is not enough, as it might speak of something else; the same line must also
  // contain "password".
  says.wrongPassword = wrong && Contains(lowered, "password");
  return says;
}

// Counts both kinds of refusal. RequestMatcher keeps them apart, since a refused connection is no
// refusal of a request to drop.
bool IsRefusalLine(std::string_view line) {
  const LineSays says = WhatLineSays(line);
  return says.refused || says.refusedConnect;
}

bool IsWrongPasswordLine(std::string_view line) {
  return WhatLineSays(line).wrongPassword;
}

namespace {
// A tag's own characters: a neighbour of these would make it part of a
// longer tag (FIDO.GENERAL in FIDO.GENERAL.X).
bool TagChar(char c) {
  // Bytes of 0x80 and above count, so tags with national letters stay whole. The cast is needed
  // where char is signed, as such bytes would be negative there.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}
}  // namespace

// "-fido.general,R=10" gives "FIDO.GENERAL". RequestMatcher finds units by this key, so the rules
// here must agree with its KeyOf and CompareKeys.
std::string TagKey(std::string_view request) {
  while (!request.empty() && (request[0] == '-' || request[0] == '+')) {
    request.remove_prefix(1);
  }
  request = request.substr(0, request.find(','));
  std::string key(request);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

std::vector<std::string> TagWords(std::string_view line) {
  std::vector<std::string> words;
  // The reference isn't const so that each key can be moved out of the temporary list, which lives
  // until the loop ends.
  for (SignedTag& tag : SignedTagWords(line)) words.push_back(std::move(tag.key));
  return words;
}

// Returns every word that could be a tag, ordinary ones too: "Area FIDO.GENERAL: linked." gives
// AREA, FIDO.GENERAL and LINKED. Telling real tags from the rest is left to the caller, who looks
// the keys up.
std::vector<SignedTag> SignedTagWords(std::string_view line) {
  std::vector<SignedTag> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (!TagChar(line[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && TagChar(line[end])) ++end;
    std::string_view word = line.substr(at, end - at);
    // Moves past the whole word before it is trimmed, so that what is cut off isn't scanned again.
    at = end;
    // A sentence's full stop after the tag is no part of it.
    if (word.size() > 1 && word.back() == '.') word.remove_suffix(1);
    // A zero character stands for a word without a sign.
    char sign = '\0';
    if (word.starts_with("-") || word.starts_with("+")) {
      sign = word[0];
      word.remove_prefix(1);
    }
    // No tag begins with - or +: "--" and "---" are no tags.
    if (word.empty() || word[0] == '-' || word[0] == '+') continue;
    words.push_back({TagKey(word), sign});
  }
  return words;
}

// Whether the line holds the request's tag as a whole word, in any case of letters. The request
// may still have its sign and its part after a comma.
bool NamesTag(std::string_view line, std::string_view request) {
  while (!request.empty() && (request[0] == '-' || request[0] == '+')) {
    request.remove_prefix(1);
  }
  request = request.substr(0, request.find(','));
  // An empty text is found in any string, so without this a request of "-" alone could match
  // unrelated lines.
  if (request.empty()) return false;
  const std::string lowered = Lowered(line);
  const std::string tag = Lowered(request);
  // A tag's own characters: a neighbour of these would make it part of a
  // longer tag (FIDO.GENERAL in FIDO.GENERAL.X).
  auto tagChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
  };
  for (std::size_t at = lowered.find(tag); at != std::string::npos;
       at = lowered.find(tag, at + 1)) {
    // For FIDO.GENERAL, a line ending in "FIDO.GENERAL." passes, since nothing follows the stop.
    // "FIDO.GENERAL.X" fails, since the stop is followed by another tag character.
    const std::size_t after = at + tag.size();
    // A sentence's full stop after the tag is no part of it.
    const bool endOk =
        after == lowered.size() || !tagChar(lowered[after]) ||
        (lowered[after] == '.' &&
         (after + 1 == lowered.size() || !tagChar(lowered[after + 1])));
    // A leading - or + (the drop or the add the robot repeats) starts the
    // word as well.
    const bool startOk = at == 0 || !tagChar(lowered[at - 1]) ||
                         ((lowered[at - 1] == '-' || lowered[at - 1] == '+') &&
                          (at == 1 || !tagChar(lowered[at - 2])));
    // A failed place doesn't settle the line; the search goes on one character further. In
    // "FIDO.GENERAL.X, FIDO.GENERAL" the first is rejected and the second matches.
    // "--FIDO.GENERAL" is rejected, because the sign itself follows a tag character.
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace netmail
