// The request log, PELMOX.LOG: a line for each message PELMOX made, its
// writer's format and its reader.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "netmail/netmail.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace netmail {

namespace {

// A text field of the line: blanks separate the fields and CR LF ends the
// line, so neither may stand in one.
std::string LogField(std::string_view text) {
  std::string field(text);
  for (char& c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) c = '?';
  }
  return field.empty() ? "?" : field;
}

bool Digits(std::string_view text, std::size_t count, int& value) {
  if (text.size() != count) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "2026-12-25" and "01:52:03".
bool ParseDateTime(std::string_view date, std::string_view time,
                   platform::LocalDateTime& when) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' ||
      time.size() != 8 || time[2] != ':' || time[5] != ':') {
    return false;
  }
  if (!Digits(date.substr(0, 4), 4, when.year) ||
      !Digits(date.substr(5, 2), 2, when.month) ||
      !Digits(date.substr(8, 2), 2, when.day) ||
      !Digits(time.substr(0, 2), 2, when.hour) ||
      !Digits(time.substr(3, 2), 2, when.minute) ||
      !Digits(time.substr(6, 2), 2, when.second)) {
    return false;
  }
  return when.year >= 1980 && when.month >= 1 && when.month <= 12 &&
         when.day >= 1 && when.day <= 31 && when.hour < 24 &&
         when.minute < 60 && when.second < 60;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    const std::size_t end = line.find_first_of(" \t", at);
    fields.push_back(line.substr(at, end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return fields;
}

// A line of the log as read: the end-of-file marks a DOS editor leaves
// are no part of it.
std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\x1a')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && line.front() == '\x1a') line.remove_prefix(1);
  return line;
}

}  // namespace

bool IsOperationId(std::string_view id) {
  return !id.empty() && id.size() <= 32 &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                  (c >= 'A' && c <= 'Z');
         });
}

namespace {

constexpr std::string_view OperationMark = "@op.";

char MarkByte(LogMark mark) {
  switch (mark) {
    case LogMark::Intended:
      return '!';
    case LogMark::NotSent:
      return 'x';
    case LogMark::Made:
      break;
  }
  return ' ';
}

}  // namespace

std::string RequestLogLine(const LoggedRequest& r) {
  char when[40];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d",
                r.made.year % 10000, r.made.month % 100, r.made.day % 100,
                r.made.hour % 100, r.made.minute % 100, r.made.second % 100);
  char serial[9];
  std::snprintf(serial, sizeof serial, "%08x", static_cast<unsigned>(r.serial));
  std::string uplink = LogField(r.uplink);
  if (IsOperationId(r.operation)) {
    uplink += std::string(OperationMark) + r.operation;
  }
  // A request not sent that names no message has no serial either.
  const bool none = r.mark == LogMark::NotSent && r.fileName == "-";
  std::string line = std::string(1, MarkByte(r.mark)) + when + " " +
                     LogField(r.fileName) + " " + LogField(r.origin) + " " +
                     (none ? std::string("-") : std::string(serial)) + " " +
                     uplink;
  for (const std::string& request : r.requests) line += " " + LogField(request);
  return line;
}

std::optional<LoggedRequest> ParseRequestLogLine(std::string_view line) {
  line = Trimmed(line);
  LoggedRequest logged;
  if (!line.empty() && (line[0] == '!' || line[0] == 'x')) {
    logged.mark = line[0] == '!' ? LogMark::Intended : LogMark::NotSent;
    line.remove_prefix(1);
  }
  const bool notSent = logged.mark == LogMark::NotSent;
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.size() < 7) return std::nullopt;
  if (!ParseDateTime(fields[0], fields[1], logged.made)) return std::nullopt;
  // The uplink, and the operation the message was made for.
  std::string_view uplink = fields[5];
  if (const std::size_t at = uplink.find(OperationMark);
      at != std::string_view::npos) {
    logged.operation = std::string(uplink.substr(at + OperationMark.size()));
    if (!IsOperationId(logged.operation)) return std::nullopt;
    uplink = uplink.substr(0, at);
  }
  // A request not sent may name no message: its fields stand as "-".
  auto none = [notSent](std::string_view field) {
    return notSent && field == "-";
  };
  // The message's own name: a number and .MSG, as PELMOX names it.
  const std::string_view file = fields[2];
  const std::size_t dot = file.find('.');
  int number = 0;
  if (!none(file) &&
      (dot == std::string_view::npos || dot == 0 || dot > 5 ||
       !Digits(file.substr(0, dot), dot, number) ||
       !platform::SameNameNoCase(file.substr(dot), ".msg"))) {
    return std::nullopt;
  }
  if ((!none(fields[3]) && !ParseNetAddress(fields[3])) ||
      (!none(uplink) && !ParseNetAddress(uplink))) {
    return std::nullopt;
  }
  if (!none(fields[4])) {
    if (fields[4].size() != 8) return std::nullopt;
    const auto [end, error] =
        std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(),
                        logged.serial, 16);
    if (error != std::errc() || end != fields[4].data() + fields[4].size()) {
      return std::nullopt;
    }
  }
  logged.fileName = std::string(file);
  logged.origin = std::string(fields[3]);
  logged.uplink = std::string(uplink);
  for (std::size_t i = 6; i < fields.size(); ++i)
    logged.requests.emplace_back(fields[i]);
  return logged;
}

namespace {

// Each line of the log's bytes that is a request line, with its line
// number, where it begins in the bytes and where its mark stands (-1:
// none), handed to `visit`; a notice for each line that is not one.
template <typename Visit>
void ForEachLogLine(std::string_view bytes, std::vector<std::string>& notices,
                    Visit visit) {
  std::size_t number = 0;
  std::int64_t offset = 0;
  while (!bytes.empty()) {
    platform::StopIfTerminated();
    ++number;
    const std::size_t end = bytes.find('\n');
    const std::string_view line = bytes.substr(0, end);
    const bool ended = end != std::string_view::npos;
    const std::int64_t at = offset;
    bytes.remove_prefix(ended ? end + 1 : bytes.size());
    offset += static_cast<std::int64_t>(ended ? end + 1 : line.size());
    if (Trimmed(line).empty()) continue;
    const auto where = [number] {
      return std::string(RequestLogFile) + " line " + std::to_string(number);
    };
    // PELMOX writes a line in one piece: one without its line end was cut
    // off as it was written (a full disk, a killed run).
    if (!ended) {
      notices.push_back(where() + " is cut; skipped.");
      continue;
    }
    std::optional<LoggedRequest> request = ParseRequestLogLine(line);
    if (!request) {
      notices.push_back(where() + " is no request line; skipped.");
      continue;
    }
    request->line = number;
    // The mark is the line's first byte, after the end-of-file marks a DOS
    // editor may have left before it.
    const std::size_t mark = line.find_first_not_of('\x1a');
    if (mark != std::string_view::npos &&
        (line[mark] == '!' || line[mark] == 'x' || line[mark] == ' ')) {
      request->offset = at + static_cast<std::int64_t>(mark);
    }
    visit(std::move(*request), line, at);
  }
}

// The request lines of a log line as they stand in it.
std::vector<std::string_view> RequestFields(std::string_view line) {
  line = Trimmed(line);
  if (!line.empty() && (line[0] == '!' || line[0] == 'x')) line.remove_prefix(1);
  std::vector<std::string_view> fields = Fields(line);
  fields.erase(fields.begin(),
               fields.begin() + std::min<std::size_t>(6, fields.size()));
  return fields;
}

// The log's bytes, read whole; false, with the notice in `log`, when the
// log is not there or can't be read.
bool ReadLogBytes(platform::Env& env, bool& present, bool& unreadable,
                  std::vector<std::string>& notices, std::string& bytes) {
  platform::File file;
  const int code =
      env.files.Open(RequestLogFile, platform::OpenMode::Read, file);
  if (code == platform::IoFileNotFound) return false;
  present = true;
  std::int64_t size = 0;
  if (code != platform::IoOk || env.files.Size(file, size) != platform::IoOk) {
    unreadable = true;
    notices.push_back(std::string(RequestLogFile) + " can't be read (code " +
                      std::to_string(code) + "); no request is known.");
    return false;
  }
  if (size > platform::MaxTextFileBytes) {
    unreadable = true;
    notices.push_back(std::string(RequestLogFile) +
                      " is larger than any log PELMOX writes; not read.");
    return false;
  }
  bytes.assign(static_cast<std::size_t>(size), '\0');
  const platform::Transfer got = env.files.Read(
      file, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  // A close of a file only read changes nothing.
  static_cast<void>(env.files.Close(file));
  if (got.code != platform::IoOk) {
    unreadable = true;
    notices.push_back(std::string(RequestLogFile) + " can't be read (code " +
                      std::to_string(got.code) + "); no request is known.");
    return false;
  }
  bytes.resize(got.count);
  return true;
}

}  // namespace

RequestLog ParseRequestLog(std::string_view bytes) {
  RequestLog log;
  log.present = true;
  ForEachLogLine(bytes, log.notices,
                 [&](LoggedRequest&& request, std::string_view, std::int64_t) {
                   log.requests.push_back(std::move(request));
                 });
  return log;
}

RequestLog ReadRequestLog(platform::Env& env) {
  RequestLog log;
  std::string bytes;
  if (!ReadLogBytes(env, log.present, log.unreadable, log.notices, bytes)) {
    return log;
  }
  return ParseRequestLog(bytes);
}

LogLines ReadLogLines(platform::Env& env) {
  LogLines log;
  if (!ReadLogBytes(env, log.present, log.unreadable, log.notices,
                    log.bytes_)) {
    return log;
  }
  log.bytes_.shrink_to_fit();
  log.lines_.reserve(static_cast<std::size_t>(
      std::count(log.bytes_.begin(), log.bytes_.end(), '\n')));
  ForEachLogLine(log.bytes_, log.notices,
                 [&](LoggedRequest&& request, std::string_view line,
                     std::int64_t at) {
                   LogLines::Line kept;
                   kept.at = static_cast<std::uint32_t>(at);
                   kept.number = static_cast<std::uint32_t>(request.line);
                   kept.size = static_cast<std::uint32_t>(line.size());
                   kept.mark = static_cast<std::uint32_t>(request.mark);
                   log.lines_.push_back(kept);
                 });
  return log;
}

LoggedRequest LogLines::Request(std::size_t index) const {
  const Line& line = lines_[index];
  const std::string_view text =
      std::string_view(bytes_).substr(line.at, line.size);
  // Read as it was read first, and so always a request line.
  LoggedRequest request = ParseRequestLogLine(text).value_or(LoggedRequest{});
  request.line = line.number;
  const std::size_t mark = text.find_first_not_of('\x1a');
  if (mark != std::string_view::npos &&
      (text[mark] == '!' || text[mark] == 'x' || text[mark] == ' ')) {
    request.offset = static_cast<std::int64_t>(line.at + mark);
  }
  return request;
}

std::vector<std::string_view> LogLines::Requests(std::size_t index) const {
  return RequestFields(
      std::string_view(bytes_).substr(lines_[index].at, lines_[index].size));
}

std::uint32_t LastLoggedSerial(std::string_view tail, bool fromStart) {
  std::uint32_t highest = 0;
  if (!fromStart) {
    const std::size_t first = tail.find('\n');
    if (first == std::string_view::npos) return 0;
    tail.remove_prefix(first + 1);
  }
  for (const LoggedRequest& r : ParseRequestLog(tail).requests) {
    // After a serial at the top the count went on from the clock
    // (StoredMessage::serial): the serials since then are the ones to
    // follow, or each later message would get the clock's second again.
    if (r.serial > highest || highest >= TopSerial) highest = r.serial;
  }
  return highest;
}

namespace {
// The lock is taken on a byte far past any log's end, so that it stands in
// the way of no reader: a reader of the log never waits for PELMOX.
constexpr std::int64_t LockOffset = std::int64_t{1} << 40;
constexpr int LockWaitMilliseconds = 5000;
constexpr int LockPollMilliseconds = 50;

std::string CodeText(int code) {
  return " (code " + std::to_string(code) + ")";
}
}  // namespace

RequestLogWriter::RequestLogWriter(platform::Env& env) : env_(env) {
  // The log is made here, before the lock is taken, so that the first runs
  // at the same moment take turns as well.
  int code = env_.files.Open(RequestLogFile, platform::OpenMode::ReadWrite,
                             file_, platform::Access::Group);
  if (code == platform::IoFileNotFound) {
    code = env_.files.Open(RequestLogFile, platform::OpenMode::CreateNew, file_,
                           platform::Access::Group);
    made_ = code == platform::IoOk;
    if (code == platform::IoFileExists) {
      code = env_.files.Open(RequestLogFile, platform::OpenMode::ReadWrite,
                             file_, platform::Access::Group);
    }
  }
  if (code != platform::IoOk) {
    failure_ = "can't be opened" + CodeText(code);
    return;
  }
  // Another PELMOX that holds the log is done in a moment; one that hangs
  // does not stop this message, whose serial then comes from the clock and
  // the log as it stands.
  const std::int64_t start = env_.clock.MonotonicMilliseconds();
  while (!(locked_ = env_.files.LockRegion(file_, LockOffset, 1, true) ==
                     platform::IoOk) &&
         env_.clock.MonotonicMilliseconds() - start < LockWaitMilliseconds) {
    env_.clock.Sleep(LockPollMilliseconds);
  }
  std::int64_t size = 0;
  if (env_.files.Size(file_, size) != platform::IoOk) return;
  const std::int64_t from =
      size > static_cast<std::int64_t>(RequestLogTail)
          ? size - static_cast<std::int64_t>(RequestLogTail)
          : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  if (env_.files.Seek(file_, from) != platform::IoOk) return;
  const platform::Transfer got = env_.files.Read(
      file_, {reinterpret_cast<std::uint8_t*>(tail.data()), tail.size()});
  if (got.code != platform::IoOk) return;
  tail.resize(got.count);
  lastSerial_ = LastLoggedSerial(tail, from == 0);
  if (tail.find('!') == std::string::npos) return;
  // The tail's first line may be the end of a longer one: read from the
  // next.
  std::size_t first = 0;
  if (from != 0) {
    first = tail.find('\n');
    if (first == std::string::npos) return;
    ++first;
  }
  for (LoggedRequest& r :
       ParseRequestLog(std::string_view(tail).substr(first)).requests) {
    if (r.mark != LogMark::Intended || r.offset < 0) continue;
    r.offset += from + static_cast<std::int64_t>(first);
    intended_.push_back(std::move(r));
  }
}

RequestLogWriter::~RequestLogWriter() {
  if (!file_.IsOpen()) return;
  // The close lets go of the lock too, whatever the unlock said; what was
  // written was flushed before.
  if (locked_)
    static_cast<void>(env_.files.LockRegion(file_, LockOffset, 1, false));
  static_cast<void>(env_.files.Close(file_));
}

void RequestLogWriter::DropIfUnused() {
  if (!file_.IsOpen() || !made_ || written_) return;
  std::int64_t size = 0;
  if (env_.files.Size(file_, size) != platform::IoOk || size != 0) return;
  // Best effort: an empty log is read as one without requests.
  if (locked_) {
    static_cast<void>(env_.files.LockRegion(file_, LockOffset, 1, false));
    locked_ = false;
  }
  static_cast<void>(env_.files.Close(file_));
  static_cast<void>(env_.files.Delete(RequestLogFile));
}

bool RequestLogWriter::Mark(std::int64_t offset, LogMark mark) {
  if (!file_.IsOpen() || offset < 0) return false;
  std::uint8_t was = 0;
  int code = env_.files.Seek(file_, offset);
  if (code == platform::IoOk) {
    const platform::Transfer got = env_.files.Read(file_, {&was, 1});
    if (got.code != platform::IoOk || got.count != 1) {
      code = got.code != platform::IoOk ? got.code : platform::IoDiskReadError;
    }
  }
  if (code == platform::IoOk && was != '!' && was != 'x' && was != ' ') {
    failure_ = "holds no mark where its line began";
    return false;
  }
  // One byte over the old mark, in place: the line stays whole whenever
  // the run is cut off.
  const std::uint8_t now = static_cast<std::uint8_t>(MarkByte(mark));
  if (code == platform::IoOk) {
    code = platform::Appender(env_.files, file_, offset).Append({&now, 1});
  }
  if (code == platform::IoOk) code = env_.files.Sync(file_);
  if (code != platform::IoOk) {
    failure_ = "can't be written" + CodeText(code);
    return false;
  }
  written_ = true;
  return true;
}

bool RequestLogWriter::Append(const LoggedRequest& request,
                              std::int64_t* offset) {
  if (!file_.IsOpen()) return false;
  std::int64_t size = 0;
  int code = env_.files.Size(file_, size);
  std::string line = RequestLogLine(request) + "\r\n";
  if (code == platform::IoOk && size > 0) {
    // A line that another run left cut keeps to itself: this one begins on
    // a line of its own.
    std::uint8_t last = 0;
    code = env_.files.Seek(file_, size - 1);
    if (code == platform::IoOk) {
      const platform::Transfer got = env_.files.Read(file_, {&last, 1});
      code = got.code == platform::IoOk && got.count == 1
                 ? platform::IoOk
                 : platform::IoDiskReadError;
    }
    if (code == platform::IoOk && last != '\n') line = "\r\n" + line;
  }
  // Written at the end whatever the end is by then: a run that waited in
  // vain for the lock adds its line after another's, never over it.
  platform::File end;
  if (code == platform::IoOk) {
    code = env_.files.Open(RequestLogFile, platform::OpenMode::Append, end);
  }
  if (code == platform::IoOk) {
    code = platform::Appender(env_.files, end).Append(line);
    if (code == platform::IoOk) code = env_.files.Sync(end);
    // The flush said whether the line is in; the close adds nothing to it.
    static_cast<void>(env_.files.Close(end));
    // Half a line would read as a damaged one: the log goes back to the
    // length it had.
    // (As far as it can: the failure is reported either way.)
    if (code != platform::IoOk) {
      static_cast<void>(env_.files.Truncate(file_, size));
    }
  }
  if (code != platform::IoOk) {
    failure_ = "can't be written" + CodeText(code);
    return false;
  }
  written_ = true;
  if (offset != nullptr) {
    // Past the line end put before it, if one was.
    *offset = size + (line.starts_with("\r\n") ? 2 : 0);
  }
  return true;
}

}  // namespace netmail
