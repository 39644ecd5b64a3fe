// The settings and ledger files in the current directory: "zylocon.cfg",
// "pelmox.cfg" and "tags.dat", read and written whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/text_file.h"
#include "tosser/tosser.h"

namespace shell {

using platform::Env;

// ---------------------------------------------------------------------------
// The settings files.

inline constexpr std::string_view EchoSettingsFile = "zylocon.cfg";
inline constexpr std::string_view NetmailSettingsFile = "pelmox.cfg";
inline constexpr std::string_view LedgerFile = "tags.dat";

// The main settings, "zylocon.cfg": fourteen value lines by position.
struct EchoSettings {
  std::string conferencePath;  // 1
  std::string postingMode;     // 2  N_BOTH, N_ALIAS or N_REAL
  std::string echoHomeDir;     // 3
  std::string batchDir;        // 4
  std::string areasDir;        // 5
  std::string importCdPrefix;  // 6
  std::string exportCommand;   // 7  "SLMAIL EXPORT"
  std::string bbsDir;          // 8
  std::string importCommand;   // 9  "IF EXIST 1.MSG SLMAIL IMPORT"
  std::string importCleanup;   // 10 "IF EXIST 1.MSG DEL *.MSG"
  std::int16_t zone = 0;       // 11
  std::int16_t net = 0;        // 12
  std::int16_t node = 0;       // 13
  std::string uplink;          // 14 zone:net/node

  bool operator==(const EchoSettings&) const = default;
};

inline constexpr std::string_view DefaultExportCommand = tosser::ExportCommand;
inline constexpr std::string_view DefaultImportCommand =
    "IF EXIST 1.MSG SLMAIL IMPORT";
inline constexpr std::string_view DefaultImportCleanup =
    "IF EXIST 1.MSG DEL *.MSG";

// Reads the fourteen value lines of "zylocon.cfg": text lines into 80
// characters (the rest of a longer line dropped), lines 11 to 13 as numbers.
// Ends the program with the run-time I/O error when the file can't be read,
// and with 106 when a number line holds no number.
EchoSettings LoadEchoSettings(Env& env);

// Writes "zylocon.cfg" whole: the fourteen value lines and the explanatory
// trailer. Ends the program with the run-time I/O error on failure. With
// WriteMode::Create the file is made new instead of replaced, and an
// existing one is that failure (80).
void WriteEchoSettings(Env& env, const EchoSettings& settings,
                       platform::WriteMode mode = platform::WriteMode::Replace);

// The explanatory trailer written after the fourteen value lines.
const std::vector<std::string>& EchoSettingsTrailer();

// What the first run and the editor store for an upper-cased answer to line
// `line` of "zylocon.cfg". The directories of lines 3 to 6 have the names of
// the tosser's files and the conferences' directories appended to them, so
// they get the trailing backslash their prompts ask for when it is missing
// (C:\FD would give C:\FDslimport.bat); a trailing / counts as one, as the
// path rules count it. Every other answer is kept as it is: lines 1 and 8
// are asked for without a trailing backslash.
std::string EchoSettingsValue(int line, std::string answer);
// Why a value can't be stored as line `line` of "zylocon.cfg", or "" when it
// can: line 2 must be N_BOTH, N_ALIAS or N_REAL in any case (the answer to
// its question with N_ put in front), lines 11 to 13 numbers that
// LoadEchoSettings's reader takes, and line 14 the uplink's address,
// zone:net/node.
std::string_view EchoSettingsRefusal(int line, std::string_view value);
// What the sysop is told about a value stored as line `line` of
// "zylocon.cfg", or "" when nothing: a folder of line 1, 3, 4 or 5 that is
// not there. It is stored all the same, since the folder may be made later,
// but an add needs it.
std::string EchoSettingsWarning(Env& env, int line, std::string_view value);
// Whether a text is a FidoNet address zone:net/node, each a decimal number
// from 0 to 32767 and nothing else around it.
bool IsZoneNetNode(std::string_view text);
// What an uplink address that is not zone:net/node is told (a number is
// told platform::NumberRefusal).
inline constexpr std::string_view UplinkRefusal =
    "The uplink's address is zone:net/node, for example 1:2320/100.";
// What a posting mode other than the three is told.
inline constexpr std::string_view PostingModeRefusal =
    "The posting mode is BOTH, ALIAS or REAL.";

// Line `number` (from 1) of "zylocon.cfg" as text of up to 255 characters,
// the lines before it read and dropped. Ends the program with the run-time
// I/O error when the file can't be read.
std::string ReadSettingsLine(Env& env, int number);

// Writes "zylocon.cfg" whole from the fourteen value lines as texts (the
// numbers as typed); the trailer follows.
void WriteEchoSettingsLines(
    Env& env, const std::vector<std::string>& lines,
    platform::WriteMode mode = platform::WriteMode::Replace);

// The netmail settings, "pelmox.cfg": ten value lines, kept as typed.
struct NetmailSettings {
  std::string sysopName;   // 1
  std::string netmailDir;  // 2
  std::string toName;      // 3
  std::string subject;     // 4 the AreaFix password
  std::string toZone;      // 5
  std::string toNet;       // 6
  std::string toNode;      // 7
  std::string fromZone;    // 8
  std::string fromNet;     // 9
  std::string fromNode;    // 10

  bool operator==(const NetmailSettings&) const = default;
};

// Writes "pelmox.cfg" whole, readable by its owner only since it holds the
// AreaFix password: the ten value lines and the explanatory trailer. Ends
// the program with the run-time I/O error on failure. WriteMode::Create as
// for WriteEchoSettings.
void WriteNetmailSettings(
    Env& env, const NetmailSettings& settings,
    platform::WriteMode mode = platform::WriteMode::Replace);

// Reads the ten value lines of "pelmox.cfg" as texts of up to 255
// characters. Ends the program with the run-time I/O error when the file
// can't be read.
NetmailSettings ReadNetmailSettings(Env& env);

// The explanatory trailer written after the ten value lines.
const std::vector<std::string>& NetmailSettingsTrailer();

// ---------------------------------------------------------------------------
// The ledger, "tags.dat": one line per conference made, the name, one space
// and the echo tag.

using tosser::LedgerEntry;

// Creates the ledger empty.
void CreateLedger(Env& env);
// Adds a conference's line at the end of the ledger, which must exist.
void AppendLedgerEntry(Env& env, std::string_view name, std::string_view tag);
// The ledger's lines, each split at its first space (the tag trimmed), as
// tosser::TagLedger::Split splits them; each line is read whole.
std::vector<LedgerEntry> ReadLedger(Env& env);

}  // namespace shell
