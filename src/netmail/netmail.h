// PELMOX, the netmail maker: the FidoNet stored message (*.MSG) writer and
// the AreaFix request that it makes from the netmail settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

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

// The highest message number among the *.MSG files of a directory (0 when
// there are none), in `highest`. False when the directory does not exist.
bool NextMessageNumber(platform::Env& env, std::string_view directory,
                       int& highest);

// One message being written. Only one is open at a time.
class StoredMessage {
 public:
  explicit StoredMessage(platform::Env& env) : env_(env) {}

  // Creates the next numbered message file in `directory` (at most 67
  // characters of it are used), writes its header and its MSGID, INTL and
  // PID lines. True when the file stands open for the text; false when the
  // directory is missing, no file could be made, or a part of the header
  // could not be written (then the file made is removed again).
  bool BeginStoredMessage(std::string_view directory, const FidoAddress& to,
                          const FidoAddress& from, std::string_view toName,
                          std::string_view fromName, std::string_view subject,
                          std::uint16_t attribute);
  // Appends text as it is; true when the write succeeded.
  bool WriteMessageText(std::string_view text);
  // Appends the closing zero byte, flushes and closes the file; true when
  // every write of the message succeeded. Otherwise the message is cut (a
  // full disk) and is removed, so that no tosser sends half of it.
  bool FinishStoredMessage();

  // The name of the file made, in the given directory ("8.msg").
  const std::string& fileName() const { return fileName_; }

 private:
  bool Put(std::string_view bytes);
  // Closes and removes the message being written.
  void Discard();

  platform::Env& env_;
  platform::File file_;
  std::string fileName_;
  std::string path_;
  bool failed_ = false;
  std::uint32_t lastSerial_ = 0;
};

// Whether the netmail directory holds a message whose request line is
// `request`, made at or after `since` (a DOS packed date and time, as file
// times are kept): what PELMOX wrote for it.
bool FindRequest(platform::Env& env, std::string_view directory,
                 std::string_view request, std::uint32_t since);

// The names of the messages (*.MSG) in the netmail directory, as PELMOX
// names the directory (at most 67 characters of it); nullopt when there is
// no such directory.
std::optional<std::vector<std::string>> MessageNames(
    platform::Env& env, std::string_view directory);
// Whether a message of the netmail directory that is not among `known`
// holds the request line `request`: the message PELMOX made for it since
// `known` was listed.
bool FindNewRequest(platform::Env& env, std::string_view directory,
                    std::string_view request,
                    const std::vector<std::string>& known);

// The netmail settings as PELMOX reads them from "pelmox.cfg".
struct NetmailSettings {
  std::string sysopName;
  std::string netmailDir;
  std::string toName;
  std::string subject;
  std::int16_t toZone = 0;
  std::int16_t toNet = 0;
  std::int16_t toNode = 0;
  std::int16_t fromZone = 0;
  std::int16_t fromNet = 0;
  std::int16_t fromNode = 0;
};

// Reads the ten value lines of "pelmox.cfg": four text lines of up to 255
// characters, six numbers. Ends the program with the run-time I/O error when
// the file can't be read, and with 106 when a number line holds no number.
NetmailSettings LoadNetmailSettings(platform::Env& env);

// Why a value can't be stored as line `line` of "pelmox.cfg", or "" when it
// can: lines 5 to 10 must be numbers that LoadNetmailSettings's reader takes
// (a run of at most 32 bytes, signed 16-bit), or PELMOX ends with 106 when
// a conference is made.
std::string_view NetmailSettingsRefusal(int line, std::string_view value);

// Writes the AreaFix message whose first text line is `request`, and
// reports it on the console. Writes nothing at all when the message file
// can't be made.
void MakeAreafixMessage(platform::Env& env, std::string_view request);
// The same with one request line for each of `requests`, in their order.
void MakeAreafixMessage(platform::Env& env,
                        const std::vector<std::string>& requests);

// The program: `argc` and `argv` as main has them, the program's name
// first. --help and --version write their text and nothing else; another first
// argument that begins with -- is a usage error (64), since no echo tag
// begins so. Returns the exit code; a settings file that can't be read ends
// the program.
int PelmoxMain(platform::Env& env, int argc, char** argv);

}  // namespace netmail
