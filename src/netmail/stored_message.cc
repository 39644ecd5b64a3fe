// The FidoNet stored message: a numbered *.MSG file in the netmail
// directory with its 190-byte header, its control lines and its text.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "netmail/netmail.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace netmail {

namespace {

constexpr std::size_t DirectoryLimit = 67;
constexpr int HighestMessageNumber = 32767;
// How many serials on a message looks at for a temporary name that is free.
constexpr int TemporaryAttempts = 100;

// A message file's number: the name before ".MSG" read as a signed 16-bit
// decimal; -1 for a name that is no such number.
int MessageNumberOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string_view stem = name.substr(0, dot);
  bool negative = false;
  if (!stem.empty() && (stem[0] == '+' || stem[0] == '-')) {
    negative = stem[0] == '-';
    stem.remove_prefix(1);
  }
  if (stem.empty() || stem.size() > 6) return -1;
  int value = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  if (value > HighestMessageNumber) return -1;
  return negative ? -value : value;
}

// The directory as the message is written into it: at most 67 characters,
// its separator included. (Cutting the separator off instead would put the
// message beside the directory under a made-up name.)
std::string MessageDirectory(std::string_view directory) {
  std::string dir(directory.substr(0, DirectoryLimit));
  if (dir.back() != '\\' && dir.back() != '/') {
    dir = dir.substr(0, DirectoryLimit - 1) + '\\';
  }
  return dir;
}

// The name of the file that holds the highest number there can be, as the
// directory spells it.
std::string HighestNumberedName(platform::Env& env, std::string_view dir) {
  std::string found;
  env.files.VisitFiles(dir, "*.MSG", [&found](std::string_view name) {
    if (found.empty() && MessageNumberOf(name) == HighestMessageNumber) {
      found = std::string(name);
    }
  });
  return found.empty() ? std::to_string(HighestMessageNumber) + ".msg" : found;
}

}  // namespace

std::string FormatAddress(const FidoAddress& a) {
  std::string text;
  if (a.zone > 0) text = std::to_string(a.zone) + ":";
  return text + std::to_string(a.net) + "/" + std::to_string(a.node);
}

std::string FtsDateTime(const platform::LocalDateTime& when) {
  static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr",
                                           "May", "Jun", "Jul", "Aug",
                                           "Sep", "Oct", "Nov", "Dec"};
  const int month = when.month >= 1 && when.month <= 12 ? when.month : 1;
  char text[32];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d",
                when.day % 100, Months[month - 1], when.year % 100,
                when.hour % 100, when.minute % 100, when.second % 100);
  return text;
}

std::uint32_t SecondsSince1970(const platform::LocalDateTime& when) {
  // Days from the civil date (proleptic Gregorian calendar).
  const int year = when.year - (when.month <= 2 ? 1 : 0);
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  const int mp = (when.month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + when.day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  const long long seconds =
      days * 86400 + when.hour * 3600 + when.minute * 60 + when.second;
  return static_cast<std::uint32_t>(seconds);
}

bool IsHighWaterMessageName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext.size() == 3 && (ext[0] | 0x20) == 'm' && (ext[1] | 0x20) == 's' &&
         (ext[2] | 0x20) == 'g' && name[0] != '+' && name[0] != '-' &&
         MessageNumberOf(name) == HighWaterMessageNumber;
}

bool NextMessageNumber(platform::Env& env, std::string_view directory,
                       int& highest) {
  if (!env.files.DirectoryExists(directory)) return false;
  highest = 0;
  // One pass over the directory, keeping only the highest number: the
  // names themselves are neither kept nor sorted.
  env.files.VisitFiles(directory, "*.MSG", [&highest](std::string_view name) {
    const int number = MessageNumberOf(name);
    if (number > highest) highest = number;
  });
  return true;
}

bool MessageFolderThere(platform::Env& env, std::string_view directory) {
  return !directory.empty() &&
         env.files.DirectoryExists(MessageDirectory(directory));
}

MessageFolder CheckMessageFolder(platform::Env& env, std::string_view directory,
                                 std::string& fullAt) {
  fullAt.clear();
  if (!MessageFolderThere(env, directory)) return MessageFolder::Missing;
  const std::string dir = MessageDirectory(directory);
  int highest = 0;
  if (!NextMessageNumber(env, dir, highest)) return MessageFolder::Missing;
  if (highest < HighestMessageNumber) return MessageFolder::Ready;
  fullAt = dir + HighestNumberedName(env, dir);
  return MessageFolder::Full;
}

namespace {

// The first bytes of a file of the netmail directory, as many as a message
// PELMOX made for a line could hold and one more; none when it can't be
// opened (a link is not) or read.
std::optional<std::string> MessageStart(platform::Env& env,
                                        const std::string& path) {
  platform::File file;
  if (env.files.Open(path, platform::OpenMode::Read, file) != platform::IoOk) {
    return std::nullopt;
  }
  std::string bytes(MessageHeaderSize + 1024, '\0');
  const platform::Transfer got = env.files.Read(
      file, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  // Only read: its close can lose nothing.
  static_cast<void>(env.files.Close(file));
  if (got.code != platform::IoOk || got.count >= bytes.size()) {
    return std::nullopt;
  }
  bytes.resize(got.count);
  return bytes;
}

// Whether bytes, as far as they go, are those PELMOX writes for the line
// `logged`: the names and the subject, zero-padded as the header holds
// them, and the MSGID line with the line's serial.
bool StartsAsMessageOf(std::string_view bytes, const LoggedRequest& logged,
                       std::string_view fromName, std::string_view toName,
                       std::string_view subject) {
  std::array<std::uint8_t, 144> fields{};
  platform::PutZeroPadded(fields, 0, 36, fromName);
  platform::PutZeroPadded(fields, 36, 36, toName);
  platform::PutZeroPadded(fields, 72, 72, subject);
  const std::size_t named = std::min(bytes.size(), fields.size());
  if (!std::equal(fields.begin(), fields.begin() + named, bytes.begin(),
                  [](std::uint8_t a, char b) {
                    return a == static_cast<std::uint8_t>(b);
                  })) {
    return false;
  }
  if (bytes.size() <= MessageHeaderSize) return true;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(logged.serial));
  const std::string msgid = "\x01MSGID: " + logged.origin + " " + hex + "\r";
  const std::string_view text = bytes.substr(MessageHeaderSize);
  return text.substr(0, msgid.size()) ==
         std::string_view(msgid).substr(0, text.size());
}

}  // namespace

std::string MessageTemporaryName(std::uint32_t serial) {
  static constexpr char Digits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char digits[7];
  for (int i = 6; i >= 0; --i) {
    digits[i] = Digits36[serial % 36];
    serial /= 36;
  }
  return std::string(platform::TemporaryPrefix) + std::string(digits + 3, 4) +
         "." + std::string(digits, 3);
}

bool IsCutMessage(platform::Env& env, std::string_view directory,
                  const LoggedRequest& logged, std::string_view fromName,
                  std::string_view toName, std::string_view subject) {
  if (directory.empty() || logged.mark != LogMark::Intended) return false;
  const std::optional<std::string> bytes =
      MessageStart(env, MessageDirectory(directory) + logged.fileName);
  if (!bytes) return false;
  // Whole: its text ends with its zero byte.
  if (bytes->size() > MessageHeaderSize && bytes->back() == '\0') return false;
  // What stands of it must be PELMOX's own.
  return StartsAsMessageOf(*bytes, logged, fromName, toName, subject);
}

bool RemoveLeftTemporary(platform::Env& env, std::string_view directory,
                         const LoggedRequest& logged,
                         std::string_view fromName, std::string_view toName,
                         std::string_view subject) {
  if (directory.empty() || logged.mark != LogMark::Intended) return false;
  const std::string path =
      MessageDirectory(directory) + MessageTemporaryName(logged.serial);
  // Whole or not: a temporary that stands was never given its number, or
  // was given it as a second name (then the message keeps its own).
  const std::optional<std::string> bytes = MessageStart(env, path);
  if (!bytes || !StartsAsMessageOf(*bytes, logged, fromName, toName, subject)) {
    return false;
  }
  return env.files.Delete(path) == platform::IoOk;
}

void RemoveLeftTemporaries(platform::Env& env, RequestLogWriter& log,
                           std::string_view directory,
                           const std::vector<LoggedRequest>& lines,
                           std::string_view fromName, std::string_view toName,
                           std::string_view subject) {
  if (!log.locked() || directory.empty()) return;
  const std::string dir = MessageDirectory(directory);
  for (const LoggedRequest& line : lines) {
    if (!RemoveLeftTemporary(env, directory, line, fromName, toName,
                             subject)) {
      continue;
    }
    // Best effort: a line marked intended whose message is not there is
    // read as not sent all the same.
    if (line.offset >= 0 && !env.files.Exists(dir + line.fileName)) {
      static_cast<void>(log.Mark(line.offset, LogMark::NotSent));
    }
  }
}

std::vector<MadeMessage> MessagesHolding(
    platform::Env& env, std::string_view directory,
    const std::vector<std::string>& requests) {
  std::vector<MadeMessage> made;
  const std::optional<std::vector<std::string>> names =
      MessageNames(env, directory);
  if (!names) return made;
  const std::string dir = MessageDirectory(directory);
  // A message PELMOX made is small: its header, three kludge lines, the
  // requests and a tear line.
  std::size_t limit = MessageHeaderSize + 512;
  for (const std::string& r : requests) limit += r.size() + 1;
  std::string bytes;
  for (const std::string& name : *names) {
    platform::StopIfTerminated();
    platform::File file;
    if (env.files.Open(dir + name, platform::OpenMode::Read, file) !=
        platform::IoOk) {
      continue;
    }
    bytes.assign(limit + 1, '\0');
    const platform::Transfer got = env.files.Read(
        file, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    // Only read: its close can lose nothing.
    static_cast<void>(env.files.Close(file));
    if (got.code != platform::IoOk || got.count <= MessageHeaderSize ||
        got.count > limit) {
      continue;
    }
    // Whole: its text ends with the zero byte, and nothing follows it.
    std::string_view text =
        std::string_view(bytes).substr(MessageHeaderSize,
                                       got.count - MessageHeaderSize);
    if (text.find('\0') != text.size() - 1) continue;
    text.remove_suffix(1);
    MadeMessage message;
    message.name = name;
    std::size_t next = 0;
    bool holds = true;
    while (holds && !text.empty()) {
      const std::size_t end = text.find('\r');
      const std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size()
                                                        : end + 1);
      if (line.starts_with("\x01MSGID: ")) {
        // "1:2320/5.0 2d784bb7": the address, then the serial.
        std::string_view id = line.substr(8);
        const std::size_t blank = id.find(' ');
        message.origin = std::string(id.substr(0, blank));
        const std::string_view hex =
            blank == std::string_view::npos ? "" : id.substr(blank + 1);
        if (std::from_chars(hex.data(), hex.data() + hex.size(),
                            message.serial, 16)
                .ec != std::errc()) {
          message.serial = 0;
        }
        continue;
      }
      if (line.starts_with("\x01")) continue;
      const std::string_view want =
          next < requests.size() ? std::string_view(requests[next])
          : next == requests.size() ? std::string_view("---")
                                    : std::string_view();
      holds = next <= requests.size() && line == want;
      ++next;
    }
    if (!holds || next != requests.size() + 1) continue;
    if (env.files.GetFileTime(dir + name, message.time) != platform::IoOk) {
      message.time = 0;
    }
    made.push_back(std::move(message));
  }
  return made;
}

std::optional<std::vector<std::string>> MessageNames(
    platform::Env& env, std::string_view directory) {
  if (directory.empty()) return std::nullopt;
  const std::string dir = MessageDirectory(directory);
  if (!env.files.DirectoryExists(dir)) return std::nullopt;
  return env.files.FindFiles(dir, "*.MSG");
}

bool StoredMessage::Put(std::string_view bytes) {
  const bool ok =
      platform::Appender(env_.files, file_).Append(bytes) == platform::IoOk;
  if (!ok) failed_ = true;
  return ok;
}

void StoredMessage::Discard() {
  // Best effort, after the failure that the caller reports.
  if (file_.IsOpen()) static_cast<void>(env_.files.Close(file_));
  static_cast<void>(env_.files.Delete(path_));
  hold_.reset();
}

bool StoredMessage::Begin(std::string_view directory, const FidoAddress& to,
                          const FidoAddress& from, std::string_view toName,
                          std::string_view fromName, std::string_view subject,
                          std::uint16_t attribute) {
  // An empty directory would be the root of the drive; no message belongs
  // there, and on this host it would be the root of the whole system.
  if (directory.empty()) return false;
  const std::string dir = MessageDirectory(directory);
  // The message is made, numbered and flushed in the folder listed here,
  // whatever its path comes to name meanwhile.
  hold_ = std::make_unique<platform::FolderHold>(env_.files, dir);
  int highest = 0;
  if (!NextMessageNumber(env_, dir, highest)) return false;

  std::array<std::uint8_t, MessageHeaderSize> header{};
  platform::PutZeroPadded(header, 0, 36, fromName);
  platform::PutZeroPadded(header, 36, 36, toName);
  platform::PutZeroPadded(header, 72, 72, subject);
  platform::PutZeroPadded(header, 144, 20, FtsDateTime(env_.clock.Now()));
  platform::PutU16(header, 164, 0);  // timesRead
  platform::PutI16(header, 166, to.node);
  platform::PutI16(header, 168, from.node);
  platform::PutU16(header, 170, 0);  // cost
  platform::PutI16(header, 172, from.net);
  platform::PutI16(header, 174, to.net);
  platform::PutI16(header, 176, to.zone);
  platform::PutI16(header, 178, from.zone);
  platform::PutU16(header, 180, 0);  // destPoint
  platform::PutU16(header, 182, 0);  // origPoint
  platform::PutU16(header, 184, 0);  // replyTo
  platform::PutU16(header, 186, attribute);
  platform::PutU16(header, 188, 0);  // nextReply

  // The message is written under a temporary name of its own and given
  // its number only once it is whole and on disk: a run cut off before
  // leaves no part of a message for a tosser to send, and the temporary is
  // found again by its log line, which names it through the serial.
  // Another program may write a message under the same number at the same
  // moment: the number is given by a rename that never replaces a file,
  // and a taken name moves on to the next number instead of replacing that
  // message (see Finish). The name is lower case because the FidoNet tools
  // of Linux open only lower-case names; DOS sees no difference. The
  // listing above took in every spelling already, so the directory is not
  // read a second time. Number 1 is the tosser's high-water mark, which it
  // would never send.
  // One more than the last serial issued while that is the clock's or
  // later; from the top the count goes on from the clock, whose serials
  // are past every one it gave before.
  std::uint32_t serial = SecondsSince1970(env_.clock.Now());
  if (serial <= lastSerial_ && lastSerial_ < TopSerial) {
    serial = lastSerial_ + 1;
  }
  fullAt_.clear();
  number_ = std::max(highest, HighWaterMessageNumber) + 1;
  // Message numbers are signed 16-bit: past the highest there is none to
  // give, and wrapping to a free low number would put the request before
  // older mail in a tosser's order.
  if (number_ > HighestMessageNumber) {
    fullAt_ = dir + HighestNumberedName(env_, dir);
    return false;
  }
  fileName_ = std::to_string(number_) + ".msg";
  // A temporary name that is taken (another installation's message of the
  // same serial on its way) moves on to the next serial.
  for (int attempt = 0;; ++attempt) {
    temporary_ = MessageTemporaryName(serial);
    if (intent_ && !intent_(fileName_, serial)) return false;
    // The message carries the AreaFix password: no one outside the
    // netmail directory's group reads it.
    const int code =
        env_.files.Open(dir + temporary_, platform::OpenMode::CreateNewExact,
                        file_, platform::Access::Group);
    if (code == platform::IoOk) break;
    if (code != platform::IoFileExists || attempt >= TemporaryAttempts ||
        serial >= TopSerial) {
      return false;
    }
    ++serial;
  }
  dir_ = dir;
  serial_ = serial;
  path_ = dir + temporary_;
  failed_ = false;

  if (!Put({reinterpret_cast<const char*>(header.data()), header.size()})) {
    Discard();
    return false;
  }

  lastSerial_ = serial;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(serial));

  Put("\x01MSGID: " + FormatAddress(from) + ".0 " + hex + "\r");
  Put("\x01INTL " + FormatAddress(to) + " " + FormatAddress(from) + "\r");
  Put("\x01PID: PELMOX VER 3.5\r");
  if (failed_) {
    Discard();
    return false;
  }
  return true;
}

bool StoredMessage::WriteMessageText(std::string_view text) {
  return Put(text);
}

bool StoredMessage::Finish() {
  Put(std::string_view("\0", 1));
  if (env_.files.Sync(file_) != platform::IoOk) failed_ = true;
  if (env_.files.Close(file_) != platform::IoOk) failed_ = true;
  if (failed_) {
    Discard();
    return false;
  }
  // Whole and on disk: the message takes its number, or the next one free
  // when another program took that meanwhile.
  for (;;) {
    const int code = env_.files.RenameNew(path_, dir_ + fileName_);
    if (code == platform::IoOk) break;
    if (code != platform::IoFileExists || ++number_ > HighestMessageNumber) {
      if (number_ > HighestMessageNumber) {
        fullAt_ = dir_ + HighestNumberedName(env_, dir_);
      }
      Discard();
      return false;
    }
    fileName_ = std::to_string(number_) + ".msg";
    if (intent_ && !intent_(fileName_, serial_)) {
      Discard();
      return false;
    }
  }
  path_ = dir_ + fileName_;
  // The message's name is on disk once its folder is: only then may it be
  // said to be sent.
  onDisk_ = env_.files.SyncDirectory(dir_) == platform::IoOk;
  hold_.reset();
  return true;
}

}  // namespace netmail
