// PELMOX, the netmail maker: the FidoNet stored message (*.MSG) writer and
// the AreaFix request that it makes from the netmail settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace netmail {

// A FidoNet address; this system never uses points or domains.
struct FidoAddress {
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
};

// "zone:net/node", or "net/node" when the zone is 0 or less.
std::string FormatAddress(const FidoAddress& address);

// The header's date and time: "05 Mar 94  09:07:03".
std::string FtsDateTime(const platform::LocalDateTime& now);

// Seconds from 1 January 1970 to a local date and time counted as if it were
// universal time.
std::uint32_t SecondsSince1970(const platform::LocalDateTime& now);

// The message attributes PELMOX gives: Local and Kill/Sent.
inline constexpr std::uint16_t AttributeLocal = 0x0100;
inline constexpr std::uint16_t AttributeKillSent = 0x0080;

// The size of the stored message header.
inline constexpr std::size_t MessageHeaderSize = 190;
// The highest MSGID serial a message is given: past it the count goes on
// from the clock (StoredMessage::serial) rather than wrap round to
// 00000000, which every later message would get too.
inline constexpr std::uint32_t TopSerial = 0xfffffffe;

// The highest message number among the *.MSG files of a directory (0 when
// there are none), in `highest`. False when the directory does not exist.
bool NextMessageNumber(platform::Env& env, std::string_view directory,
                       int& highest);

// FidoNet tossers keep their high-water mark in message 1 of a folder: they
// never send it and write over it on their next export. So no message of
// ours is ever number 1: after a highest number of 0 the next is 2.
inline constexpr int HighWaterMessageNumber = 1;
// Whether a file name of the netmail directory is message 1 ("1.MSG", any
// case, leading zeros allowed), where a tosser keeps its high-water mark.
bool IsHighWaterMessageName(std::string_view name);

// One message being written. Only one is open at a time.
class StoredMessage {
 public:
  explicit StoredMessage(platform::Env& env) : env_(env) {}

  // Creates the next numbered message file in `directory` (at most 67
  // characters of it are used), writes its header and its MSGID, INTL and
  // PID lines. True when the file stands open for the text; false when the
  // directory is missing, no file could be made, or a part of the header
  // could not be written (then the file made is removed again).
  bool Begin(std::string_view directory, const FidoAddress& to,
             const FidoAddress& from, std::string_view toName,
             std::string_view fromName, std::string_view subject,
             std::uint16_t attribute);
  // Appends text as it is; true when the write succeeded.
  bool WriteMessageText(std::string_view text);
  // Appends the closing zero byte, flushes and closes the file, gives it
  // its number (the next free one when another program took it meanwhile:
  // the intent is told again) and flushes the directory; true when every
  // write of the message succeeded and it has its number. Otherwise the
  // message is cut (a full disk) or has no number and is removed, so that
  // no tosser sends half of it; a directory whose numbers ran out
  // meanwhile sets fullAt().
  bool Finish();
  // After a Finish that succeeded: whether the directory's flush put the
  // message's name on disk too.
  bool onDisk() const { return onDisk_; }

  // Called before the message file is made, with its name and the MSGID
  // serial it will carry, and again for the next number when another
  // program took that name meanwhile, or for the next serial when the
  // temporary name of this one is taken: the caller logs the message
  // first. The message is written under MessageTemporaryName(serial) and
  // renamed to its name in Finish. False stops Begin (or Finish) with
  // nothing made.
  using Intent =
      std::function<bool(std::string_view fileName, std::uint32_t serial)>;
  void OnIntent(Intent intent) { intent_ = std::move(intent); }
  // After a Begin that failed because the directory's numbers are used up:
  // the file that holds the highest number there can be; "" otherwise.
  const std::string& fullAt() const { return fullAt_; }

  // The name of the file made, in the given directory ("8.msg").
  const std::string& fileName() const { return fileName_; }
  // The serial of the MSGID line written: the clock's, or one more than the
  // last issued when that is the clock's or later and below TopSerial.
  std::uint32_t serial() const { return lastSerial_; }
  // Makes the next MSGID serial greater than `serial`: the last one another
  // run issued, so that no two messages share one.
  void FollowSerial(std::uint32_t serial) {
    if (serial > lastSerial_) lastSerial_ = serial;
  }

 private:
  bool Put(std::string_view bytes);
  // Closes and removes the message being written.
  void Discard();

  platform::Env& env_;
  platform::File file_;
  std::unique_ptr<platform::FolderHold> hold_;
  std::string dir_;
  std::string fileName_;
  std::string temporary_;
  std::string path_;  // the file as it is named now
  int number_ = 0;
  std::uint32_t serial_ = 0;
  bool failed_ = false;
  bool onDisk_ = false;
  std::uint32_t lastSerial_ = 0;
  Intent intent_;
  std::string fullAt_;
};

// The name of the temporary file a message of the MSGID serial `serial` is
// written under in the netmail directory until it is whole: TemporaryPrefix
// and the serial's seven base-36 digits, the low four before the dot and
// the top three after it ("~zyl6pbr.0cm" for 2d784bb7). An eight-three
// name that no other program of this system makes (a 32-bit serial's top
// digit is 0 or 1, so it never ends ".tmp" as BeginReplace's temporaries
// do, nor ".msg"), and one that the message's log line names through its
// serial.
std::string MessageTemporaryName(std::uint32_t serial);

// What a netmail directory offers a new message: no directory, numbers used
// up (the highest number there can be is taken: `fullAt` names its file, in
// the directory as PELMOX names it), or room.
enum class MessageFolder { Missing, Full, Ready };
MessageFolder CheckMessageFolder(platform::Env& env, std::string_view directory,
                                 std::string& fullAt);
// Whether the netmail directory is there, as a message would be written
// into it; its messages are not looked at.
bool MessageFolderThere(platform::Env& env, std::string_view directory);

// A whole message of the netmail directory whose text lines are exactly a
// list of requests and the tear line, as PELMOX makes them.
struct MadeMessage {
  std::string name;
  std::uint32_t serial = 0;  // its MSGID's
  std::string origin;        // its MSGID's address
  std::uint32_t time = 0;    // its file's, DOS packed
};
// The messages of the netmail directory (as PELMOX names it) that hold
// exactly `requests`; none when there is no such directory.
std::vector<MadeMessage> MessagesHolding(
    platform::Env& env, std::string_view directory,
    const std::vector<std::string>& requests);

// The names of the messages (*.MSG) in the netmail directory, as PELMOX
// names the directory (at most 67 characters of it); nullopt when there is
// no such directory.
std::optional<std::vector<std::string>> MessageNames(
    platform::Env& env, std::string_view directory);

// The netmail settings as PELMOX reads them from "pelmox.cfg"
// (settings::NetmailConfig::Read(env).Addressing(env)): four text lines of up
// to 255 characters, six numbers. Ends the program with the run-time I/O
// error when the file can't be read, and with 106 when a number line holds
// no number.
settings::NetmailAddressing LoadNetmailSettings(platform::Env& env);

// Why a value can't be stored as line `line` of "pelmox.cfg", or "" when it
// can: the six address lines (settings::ToZoneLine to settings::FromNodeLine)
// must be numbers that LoadNetmailSettings's reader takes (a run of at most
// 32 bytes, signed 16-bit), or PELMOX ends with 106 when a conference is
// made.
std::string_view NetmailSettingsRefusal(int line, std::string_view value);

// What to tell the sysop, under the answer, about a value stored as line
// `line` of "pelmox.cfg", or "" for nothing: a netmail directory that does
// not exist (yet), in which PELMOX makes no message. The value is stored
// all the same.
std::string NetmailSettingsWarning(platform::Env& env, int line,
                                   std::string_view value);

// Writes the AreaFix message whose first text line is `request`, logged
// first (see the request log below), and reports it on the console. Writes
// nothing at all when the netmail directory is missing or its numbers are
// used up, nor when the log can't take the message's line. Returns the
// exit code: 1 when the numbers are used up or the log can't be written
// (said on the console), otherwise 0, whether or not a message was made.
int MakeAreafixMessage(platform::Env& env, std::string_view request);
// The same with one request line for each of `requests`, in their order,
// and the log line naming the operation `operation` ("" for none).
int MakeAreafixMessage(platform::Env& env,
                       const std::vector<std::string>& requests,
                       std::string_view operation = {});

// ---------------------------------------------------------------------------
// The request log: one line for every message PELMOX makes, in PELMOX.LOG in
// its current directory, so that a reply can be tied to the request it
// answers. The line, fields one blank apart, CR LF at its end:
//
//   !2026-12-25 01:52:03 8.msg 1:2320/5.0 2d784bb7 1:2320/100@op.5f3a FIDO.GENERAL
//
// its mark (below), the local date and time the message was made, its
// file's name in the netmail directory, the MSGID's address and serial, the
// uplink's address, followed for a message made for an operation of ZYLOCON
// by "@op." and the operation's id, and the request lines of the message in
// their order (a control byte or a blank in one is written as '?').
//
// The mark is the line's first byte. PELMOX writes the line marked '!'
// (intended) and flushes it before it makes the message file, and turns
// the mark into a blank once the message is whole: so every message it
// makes has its line, whenever the run is cut off. 'x' marks a request that
// was not sent: no message was made for it. A line with no mark (a date
// first) is an older PELMOX's, of a message made. Older readers take a
// blank-marked line as ever, the "@op." part as the address's domain, and
// skip the '!' and 'x' lines.
inline constexpr std::string_view RequestLogFile = "PELMOX.LOG";

enum class LogMark { Made, Intended, NotSent };

// Operation ids as ZYLOCON passes them to PELMOX: 1 to 32 letters and
// digits.
bool IsOperationId(std::string_view id);

struct LoggedRequest {
  platform::LocalDateTime made;
  LogMark mark = LogMark::Made;
  std::string fileName;  // "-" in a not-sent line that names no message
  std::string origin;    // the MSGID's address, "1:2320/5.0"; or "-"
  std::uint32_t serial = 0;
  std::string uplink;     // or "-"
  std::string operation;  // the operation's id; "" for none
  std::vector<std::string> requests;
  std::size_t line = 0;      // its line in the log, from 1
  std::int64_t offset = -1;  // where its mark stands in the log; -1: none
};

// The log line of a request, without its line end.
std::string RequestLogLine(const LoggedRequest& request);
// A log line read back; nullopt when it is not one.
std::optional<LoggedRequest> ParseRequestLogLine(std::string_view line);

// What the log holds: its requests in the log's order, and a notice for
// each line that could not be read (cut or garbled) and for a log that
// could not be read at all.
struct RequestLog {
  bool present = false;
  bool unreadable = false;  // there, but not read: nothing is known
  std::vector<LoggedRequest> requests;
  std::vector<std::string> notices;
};
// Reads PELMOX.LOG from the current directory; changes nothing.
RequestLog ReadRequestLog(platform::Env& env);
// The same from the log's bytes.
RequestLog ParseRequestLog(std::string_view bytes);

// The log as a reader of all of it holds it, for a log of many thousand
// lines: its bytes, and of each request line only where it stands, its
// number and its mark; a line is read whole again when it is asked for.
// Its notices are ReadRequestLog's.
class LogLines {
 public:
  bool present = false;
  bool unreadable = false;
  std::vector<std::string> notices;
  std::size_t size() const { return lines_.size(); }
  LogMark mark(std::size_t index) const {
    return static_cast<LogMark>(lines_[index].mark);
  }
  std::size_t number(std::size_t index) const { return lines_[index].number; }
  // The line as ReadRequestLog gives it.
  LoggedRequest Request(std::size_t index) const;
  // Its request lines, as they stand in bytes().
  std::vector<std::string_view> Requests(std::size_t index) const;
  std::string_view bytes() const { return bytes_; }

 private:
  friend LogLines ReadLogLines(platform::Env& env);
  struct Line {
    std::uint32_t at = 0;  // where it begins in bytes_
    std::uint32_t number = 0;
    std::uint32_t size : 30 = 0;  // a log is at most MaxTextFileBytes
    std::uint32_t mark : 2 = 0;   // a LogMark
  };
  std::string bytes_;
  std::vector<Line> lines_;
};
// Reads PELMOX.LOG from the current directory, as ReadRequestLog does;
// changes nothing.
LogLines ReadLogLines(platform::Env& env);

// The log's last bytes that PELMOX reads for the last serial: the newest
// lines, where the last message's serial stands.
inline constexpr std::size_t RequestLogTail = 64 * 1024;
// The highest MSGID serial among the complete lines of the log's tail, of
// those after the last at TopSerial or above when there are any; without
// `fromStart` its first line may be the end of a longer one and is not
// read.
std::uint32_t LastLoggedSerial(std::string_view tail, bool fromStart);

// A hold on the log while a message is made or a line is marked: the log
// opened (made when it is not there) and locked, so that two runs at once
// neither issue one serial twice nor mix their lines, and its last serial
// read. A log that can't be opened is not `open()`, and no message is made
// without it; why stays in `failure` for the line that reports it.
class RequestLogWriter {
 public:
  explicit RequestLogWriter(platform::Env& env);
  ~RequestLogWriter();
  RequestLogWriter(const RequestLogWriter&) = delete;
  RequestLogWriter& operator=(const RequestLogWriter&) = delete;
  bool open() const { return file_.IsOpen(); }
  // Whether the lock was taken (a run that holds it too long is not waited
  // for: then the log is written all the same, unlocked).
  bool locked() const { return locked_; }
  std::uint32_t lastSerial() const { return lastSerial_; }
  // The lines of the log's tail that were marked intended when the hold
  // began, with where their marks stand: where a run was cut short.
  const std::vector<LoggedRequest>& intended() const { return intended_; }
  // Appends the request's line in one write, on a line of its own, and
  // flushes it; a write that fails is taken back. False when the line is
  // not in the log; then failure() tells why. `offset` is where its mark
  // stands, for Mark.
  bool Append(const LoggedRequest& request, std::int64_t* offset = nullptr);
  // Sets the mark of the line whose mark stands at `offset`, flushed; a
  // byte there that is no mark is left alone (false).
  bool Mark(std::int64_t offset, LogMark mark);
  // Removes the log again when this hold made it and nothing was written:
  // a run that makes no message leaves no log.
  void DropIfUnused();
  const std::string& failure() const { return failure_; }

 private:
  platform::Env& env_;
  platform::File file_;
  bool locked_ = false;
  bool made_ = false;     // the log was made by this hold
  bool written_ = false;  // and a line was written to it
  std::uint32_t lastSerial_ = 0;
  std::vector<LoggedRequest> intended_;
  std::string failure_;
};

// Whether the file of the netmail directory that `logged` (a line marked
// intended) names is that message cut off in the making: not whole, and
// its bytes, as far as they go, those PELMOX writes for it from the names
// and subject of pelmox.cfg. A message read as whole is never cut.
bool IsCutMessage(platform::Env& env, std::string_view directory,
                  const LoggedRequest& logged, std::string_view fromName,
                  std::string_view toName, std::string_view subject);
// Removes the temporary file that a PELMOX run cut short left of the
// message `logged` (a line marked intended) was to be: the file of the
// netmail directory named MessageTemporaryName(logged.serial), when it is a
// regular file (never a link) whose bytes, as far as they go, are those
// PELMOX writes for that line from the names and subject of pelmox.cfg.
// Nothing else in the directory, which the tosser shares, is touched. True
// when it was removed.
bool RemoveLeftTemporary(platform::Env& env, std::string_view directory,
                         const LoggedRequest& logged,
                         std::string_view fromName, std::string_view toName,
                         std::string_view subject);
// Removes, by RemoveLeftTemporary, what runs cut short left of the
// messages of `lines` marked intended, and marks each line not sent whose
// message was not made; only while `log` holds the log locked, so that no
// run that is making its message now has its file taken away.
void RemoveLeftTemporaries(platform::Env& env, RequestLogWriter& log,
                           std::string_view directory,
                           const std::vector<LoggedRequest>& lines,
                           std::string_view fromName, std::string_view toName,
                           std::string_view subject);

// ---------------------------------------------------------------------------
// The messages of the netmail directory, read back to find the AreaFix
// robot's replies.

// An address as the control lines and the log write it: zone (optional),
// net, node, point (optional), a domain after '@' ignored.
struct NetAddress {
  int zone = 0;  // 0: none given
  int net = 0;
  int node = 0;
  int point = 0;
};
std::optional<NetAddress> ParseNetAddress(std::string_view text);
// Whether two addresses are one system's: a missing point is point 0, and a
// missing zone (0) matches any zone.
bool SameSystem(const NetAddress& a, const NetAddress& b);

// The largest message file read; an AreaFix reply is far smaller, and a
// larger file is no reply (or a damaged one).
inline constexpr std::size_t NetmailReadLimit = 256 * 1024;

struct NetmailMessage {
  std::string fromName;
  std::string toName;
  std::string subject;
  platform::LocalDateTime date;
  std::optional<NetAddress> origin;  // INTL's sender, else the header's
  std::optional<NetAddress> destination;  // INTL's recipient, else the
                                          // header's
  std::string msgid;                 // the MSGID line's value, "" without
  std::string reply;                 // the REPLY line's value, "" without
  std::vector<std::string> lines;    // the visible text lines
};
// Reads a message file's bytes. Why it is no message ("is cut", "has a
// damaged header", ...), or "" when it is one.
std::string ReadNetmailMessage(std::string_view bytes, NetmailMessage& message);

// A message of the directory, by its file name.
struct NamedMessage {
  std::string name;
  NetmailMessage message;
};
// The messages of the netmail directory (as PELMOX names it) that may be
// replies: each *.MSG file read once; a file that is no message is skipped
// and noted. `keep` chooses what is kept of what was read. `names`, when
// given, gets the name of every *.MSG file there, upper-cased. Changes
// nothing.
std::vector<NamedMessage> ReadNetmailDirectory(
    platform::Env& env, std::string_view directory,
    const std::function<bool(const NetmailMessage&)>& keep,
    std::vector<std::string>& notices,
    std::vector<std::string>* names = nullptr);

// How AreaFix robots word their answers, in one table: what a line that
// names a tag says of it. Phrases are found anywhere in the line, in any
// case. A drop word wins over the connect word it holds ("disconnected",
// "unlinked", "unsubscribed"); "not linked" refuses a connect only; a
// wrong password is one of its words in a line that says "password".
enum class RobotSays { Connected, Dropped, Refused, RefusedConnect,
                       WrongPassword };
struct RobotPhrase {
  std::string_view phrase;
  RobotSays says;
};
inline constexpr RobotPhrase RobotPhrases[] = {
    {"attached", RobotSays::Connected},
    {"connected", RobotSays::Connected},
    {"added", RobotSays::Connected},
    {"linked", RobotSays::Connected},
    {"subscribed", RobotSays::Connected},
    {"detached", RobotSays::Dropped},
    {"disconnected", RobotSays::Dropped},
    {"removed", RobotSays::Dropped},
    {"unlinked", RobotSays::Dropped},
    {"unsubscribed", RobotSays::Dropped},
    {"dropped", RobotSays::Dropped},
    {"not found", RobotSays::Refused},
    {"unknown", RobotSays::Refused},
    {"no such", RobotSays::Refused},
    {"not available", RobotSays::Refused},
    {"refused", RobotSays::Refused},
    {"denied", RobotSays::Refused},
    {"not allowed", RobotSays::Refused},
    {"no access", RobotSays::Refused},
    {"don't have access", RobotSays::Refused},
    {"banned", RobotSays::Refused},
    {"not linked", RobotSays::RefusedConnect},
    {"wrong", RobotSays::WrongPassword},
    {"invalid", RobotSays::WrongPassword},
    {"bad", RobotSays::WrongPassword},
    {"incorrect", RobotSays::WrongPassword},
};
// What one line says by the table.
struct LineSays {
  bool connected = false;  // a connect word and no drop word
  bool dropped = false;
  bool refused = false;         // a refusal of a connect or a drop
  bool refusedConnect = false;  // a refusal of a connect only
  bool wrongPassword = false;
};
LineSays WhatLineSays(std::string_view line);
// A line that refuses a connect of the tag it names.
bool IsRefusalLine(std::string_view line);
bool IsWrongPasswordLine(std::string_view line);
// Whether a line names the echo tag as a word of its own, in any case; a
// request's leading - or + is not part of the tag, nor its ",R=N" (the
// messages asked for again).
bool NamesTag(std::string_view line, std::string_view request);
// A request's tag as the words of a reply are looked up by: without its
// leading - or + and its ",R=N", upper-cased.
std::string TagKey(std::string_view request);
// The words of a reply's line that may be tags, each as TagKey gives it:
// the runs of a tag's characters, a full stop after them and a - or +
// before them left out. NamesTag(line, request) is true just when
// TagKey(request) is among them.
std::vector<std::string> TagWords(std::string_view line);
// The same words with the - or + that stood before each ('\0' for none).
struct SignedTag {
  std::string key;
  char sign = '\0';
};
std::vector<SignedTag> SignedTagWords(std::string_view line);

// ---------------------------------------------------------------------------
// An echo a robot's list of areas offers, as it wrote it in its columns:
//    Tagname                       Description                     KB/week
//    ----------------------------  ------------------------------  -------
//   *FIDO.LINKED                   Linked already                        ?
// (the mark before the tag: * linked, % we are its feed).
struct ListedEcho {
  std::string tag;
  std::string description;  // without the KB/week column
  bool linked = false;
  bool operator==(const ListedEcho&) const = default;
};
// The echoes of a list's lines: under each line of dashes, the rows whose
// tag stands in the first column and whose description, if any, begins
// where the second run of dashes does (the third run is the traffic's).
std::vector<ListedEcho> ListedEchoes(const std::vector<std::string>& lines);

// What became of each logged request.
// NotSent: no message was made for it (its log line says so, or says it
// was intended and the message is not there). Answered: every request line
// of it is; partly answered: some are, and the others are still waiting.
enum class RequestState { Pending, Overdue, Answered, PartlyAnswered, NotSent };

struct TrackedRequest {
  LoggedRequest request;
  RequestState state = RequestState::Pending;
  std::string replyFile;                // the first answering message's name
  std::vector<std::string> replyFiles;  // every message of the answers, the
                                        // parts of each in their order
  std::vector<std::string> replyLines;  // their lines that answer one of its
                                        // request lines, or the wrong password
  std::vector<std::string> refused;     // the requests they refused
  std::vector<std::string> waiting;     // the requests not answered yet
  std::vector<ListedEcho> listed;       // an AreaFix command's list of areas
  bool wrongPassword = false;
  // Every request line of it was logged again later: it was sent again,
  // and the later message is the one that counts.
  bool sentAgain = false;
  std::int64_t ageSeconds = 0;
};

// The robot, the sysop and the uplink a reply comes from and goes to.
struct ReplyParties {
  std::string robotName;
  std::string sysopName;
  std::optional<NetAddress> uplink;  // nullopt: replies without a REPLY
                                     // line are not matched
  std::optional<NetAddress> ours;    // nullopt: replies are known by the
                                     // sysop's name alone
};

// Whether a message may be a reply at all: it has a REPLY line, or it is to
// the sysop's name or to our address.
bool MayBeReply(const NetmailMessage& message, const ReplyParties& parties);
// Whether a message is an AreaFix answer by its header: from the robot's
// name, or with the robot's name, "areafix" or "areamgr" in its subject
// (any case). A real robot signs with its hub sysop's name.
bool IsAreafixAnswer(const NetmailMessage& message,
                     const ReplyParties& parties);

// What the answers said of one request: TrackedRequest's reply fields.
struct RequestReply {
  std::vector<std::string> files;
  std::vector<std::string> lines;
  std::vector<std::string> refused;
  std::vector<ListedEcho> listed;
  bool wrongPassword = false;
};

// TrackRequests's work, for a log of many thousand requests: of each
// request only what a match reads is held (its time, its log line, its
// MSGID and its request lines, as views of text the caller keeps while
// this lives), and what the answers said only of the requests they answer.
class RequestTracking {
 public:
  // Room for `requests` requests of `lines` request lines in all. Given
  // `text`, every request line added stands in it, and is kept as where it
  // stands there; otherwise each is kept as a copy.
  void Reserve(std::size_t requests, std::size_t lines,
               std::string_view text = {});
  void Add(const platform::LocalDateTime& made, std::size_t line,
           std::uint32_t serial, std::string_view origin,
           const std::vector<std::string_view>& requests);
  // Matches the answers among `messages` to the requests added, as
  // TrackRequests tells.
  void Match(const std::vector<NamedMessage>& messages,
             const ReplyParties& parties, std::int64_t now, int days);
  std::size_t size() const { return made_.size(); }
  RequestState state(std::size_t request) const { return state_[request]; }
  bool sentAgain(std::size_t request) const { return sentAgain_[request]; }
  // What the answers said of a request; nullptr when none answered it.
  const RequestReply* reply(std::size_t request) const;
  // Request `request`'s results into `tracked`, whose `request` is that
  // request's log line.
  void Fill(std::size_t request, TrackedRequest& tracked) const;

 private:
  friend class RequestMatcher;
  struct Unit {
    std::uint32_t request = 0;
    std::uint32_t line = 0;  // in the request's lines
    bool drop = false;
    bool superseded = false;  // the same line was logged again later
    bool answered = false;
  };
  std::string_view Text(std::size_t request, std::size_t line) const {
    return Text(first_[request] + line);
  }
  std::string_view Text(std::size_t k) const {
    return (inText_ ? text_ : std::string_view(copies_))
        .substr(texts_[k].at, texts_[k].size);
  }
  std::size_t Lines(std::size_t request) const {
    return first_[request + 1] - first_[request];
  }

  std::vector<std::uint32_t> made_;  // as SecondsSince1970 counts
  std::vector<std::uint32_t> line_;
  std::vector<std::uint32_t> serial_;
  // Each request's MSGID address as its place in origins_: a log's
  // requests come from one address or a few. 0 for an address that can't
  // be read.
  std::vector<std::uint32_t> origin_;
  std::vector<std::pair<std::string, NetAddress>> origins_{{"", {}}};
  std::vector<std::uint32_t> first_{0};  // of each request's lines in texts_
  // Each request line as where it stands in text_, or among copies_.
  struct Span {
    std::uint32_t at = 0;
    std::uint32_t size = 0;
  };
  std::vector<Span> texts_;
  bool inText_ = false;
  std::string_view text_;
  std::string copies_;
  std::vector<Unit> units_;
  std::vector<std::uint32_t> firstUnit_;  // of each request's units
  std::vector<RequestState> state_;
  std::vector<bool> sentAgain_;
  std::int64_t now_ = 0;
  std::unordered_map<std::size_t, RequestReply> replies_;
};

// Every request with its state, newest first. An answer is a message and
// the parts that go on from it (its subject's stem with "(part N)", or a
// first line "(Continued from previous message)"); it
// answers the request its REPLY line names. One without a REPLY line, from
// the uplink to us, answers the requests made at or before its date: each
// of its lines that names a tag answers one request line, a drop (the tag
// with - before it, or a drop word) the oldest waiting drop of the tag, a
// connect word the oldest waiting connect, and neither the oldest waiting
// request line of the tag. An AreaFix answer (IsAreafixAnswer) that names
// none answers the newest request before it that has no answer. Message 1,
// a tosser's high-water mark, answers nothing. Pending for more than `days`
// days is overdue; `now` is the local time counted as SecondsSince1970
// counts it.
std::vector<TrackedRequest> TrackRequests(
    const std::vector<LoggedRequest>& requests,
    const std::vector<NamedMessage>& messages, const ReplyParties& parties,
    std::int64_t now, int days);

// The program: `argc` and `argv` as main has them, the program's name
// first. --help and --version write their text and nothing else; another first
// argument that begins with -- is a usage error (64), since no echo tag
// begins so. Returns the exit code; a settings file that can't be read ends
// the program.
int PelmoxMain(platform::Env& env, int argc, char** argv);

}  // namespace netmail
