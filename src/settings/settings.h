// The settings and ledger files in the current directory: "zylocon.cfg",
// "pelmox.cfg" and "tags.dat", read and written whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/text_file.h"

namespace settings {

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

// What the export batch file's lines begin with.
inline constexpr std::string_view DefaultExportCommand = "SLMAIL EXPORT";
// The value lines of "zylocon.cfg" by their place in the file, from 1: what
// the first run's questions and the editor's rows store into.
enum EchoLine : int {
  ConferencePathLine = 1,
  PostingModeLine,
  EchoHomeDirLine,
  BatchDirLine,
  AreasDirLine,
  ImportCdPrefixLine,
  ExportCommandLine,
  BbsDirLine,
  ImportCommandLine,
  ImportCleanupLine,
  ZoneLine,
  NetLine,
  NodeLine,
  UplinkLine,
};

inline constexpr std::string_view DefaultImportCommand =
    "IF EXIST 1.MSG SLMAIL IMPORT";
inline constexpr std::string_view DefaultImportCleanup =
    "IF EXIST 1.MSG DEL *.MSG";

// The fourteen value lines of "zylocon.cfg" by name, as the file holds them:
// each a text of up to 255 characters (the rest of a longer line dropped), a
// line the file lacks empty, the numbers as typed. What the start-up checks,
// the listings, the delete, the audit and the editor read.
struct EchoSettingsLines {
  std::string conferencePath;  // 1
  std::string postingMode;     // 2
  std::string echoHomeDir;     // 3
  std::string batchDir;        // 4
  std::string areasDir;        // 5
  std::string importCdPrefix;  // 6
  std::string exportCommand;   // 7
  std::string bbsDir;          // 8
  std::string importCommand;   // 9
  std::string importCleanup;   // 10
  std::string zone;            // 11
  std::string net;             // 12
  std::string node;            // 13
  std::string uplink;          // 14

  // The fourteen in their order in the file.
  std::vector<std::string> InOrder() const;
  bool operator==(const EchoSettingsLines&) const = default;
};

// "zylocon.cfg" as one operation reads it: opened, read and closed once, at
// the moment the operation first needs it, and every value it uses taken
// from that one reading.
class EchoConfig {
 public:
  // Ends the program with the run-time I/O error when the file can't be
  // read.
  static EchoConfig Read(Env& env);

  const EchoSettingsLines& lines() const { return lines_; }
  // The same text as the add holds it (LoadEchoSettings's rules): text lines
  // into 80 characters, lines 11 to 13 as numbers, an empty number line
  // making the reader take its number from the next line. Ends the program
  // with 106 when a number line holds no number.
  EchoSettings Settings(Env& env) const;

 private:
  EchoSettingsLines lines_;
  EchoSettings settings_;
  bool numbersRead_ = true;
};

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

// The value lines of "pelmox.cfg" by their place in the file, from 1.
enum NetmailLine : int {
  SysopNameLine = 1,
  NetmailDirLine,
  ToNameLine,
  SubjectLine,
  ToZoneLine,
  ToNetLine,
  ToNodeLine,
  FromZoneLine,
  FromNetLine,
  FromNodeLine,
};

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

  // The ten in their order in the file.
  std::vector<std::string> InOrder() const;
  bool operator==(const NetmailSettings&) const = default;
};

// Writes "pelmox.cfg" whole, readable by its owner only since it holds the
// AreaFix password: the ten value lines and the explanatory trailer. Ends
// the program with the run-time I/O error on failure. WriteMode::Create as
// for WriteEchoSettings.
void WriteNetmailSettings(
    Env& env, const NetmailSettings& settings,
    platform::WriteMode mode = platform::WriteMode::Replace);

// PELMOX's number reader takes at most this many bytes of a number's text.
inline constexpr std::size_t NetmailNumberLimit = 32;

// "pelmox.cfg" as PELMOX reads it to address its message: the four text
// lines of up to 255 characters, then six numbers by its number reader, which
// takes at most 32 bytes of a number's text.
struct NetmailAddressing {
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

// "pelmox.cfg" as one reader reads it: opened, read and closed once.
class NetmailConfig {
 public:
  // Ends the program with the run-time I/O error when the file can't be
  // read.
  static NetmailConfig Read(Env& env);

  // The ten value lines as texts of up to 255 characters (a line the file
  // lacks empty): what ZYLOCON, its editor and the requests read.
  const NetmailSettings& lines() const { return lines_; }
  // PELMOX's reading of the same text: an empty number line makes it take
  // its number from the next line. Ends the program with 106 when a number
  // line holds no number.
  NetmailAddressing Addressing(Env& env) const;

 private:
  NetmailSettings lines_;
  NetmailAddressing addressing_;
  bool numbersRead_ = true;
};

// The ten value lines of "pelmox.cfg" (NetmailConfig::Read(env).lines()).
NetmailSettings ReadNetmailSettings(Env& env);

// The explanatory trailer written after the ten value lines.
const std::vector<std::string>& NetmailSettingsTrailer();

// ---------------------------------------------------------------------------
// The ledger, "tags.dat": one line per conference made, the name, one space
// and the echo tag.

struct LedgerEntry {
  std::string name;
  std::string tag;
  bool operator==(const LedgerEntry&) const = default;
};

// The line an add appends for a conference.
std::string LedgerLine(std::string_view name, std::string_view tag);
// A line split at its first space: the name before it, and what follows it,
// trimmed, as the tag (both empty where the line has nothing there).
LedgerEntry SplitLedgerLine(std::string_view line);

// Creates the ledger empty.
void CreateLedger(Env& env);
// Adds a conference's line at the end of the ledger, which must exist.
void AppendLedgerEntry(Env& env, std::string_view name, std::string_view tag);
// The ledger's lines, each split at its first space (the tag trimmed) by
// SplitLedgerLine; each line is read whole.
std::vector<LedgerEntry> ReadLedger(Env& env);

}  // namespace settings
