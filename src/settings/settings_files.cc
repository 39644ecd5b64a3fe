// The two settings files and the ledger in the current directory: their
// fixed line order, the explanatory trailers, and their readers and writers.
#include <algorithm>
#include <optional>
#include <string>

#include "platform/files.h"
#include "settings/settings.h"
#include "support/support.h"

namespace settings {

using platform::TextReader;
using platform::TextWriter;
using platform::WriteMode;

namespace {
// Reads and writes "zylocon.cfg", "pelmox.cfg" and the ledger, where a value is known by its
// line's position and not by a keyword. ValueReading takes the value lines of a settings file once
// and offers them in two ways: by fixed position, as text, and as a running sequence of texts and
// numbers in which an empty number line shifts what follows. EchoConfig and NetmailConfig keep
// both results, and a bad number is reported only when the numeric one is asked for. The writers
// put the value lines first and the explanatory trailer after them, and the ledger functions
// handle one conference per line.
constexpr std::size_t EchoSettingsLineCapacity = 80;
constexpr std::size_t TextLineCapacity = 255;
}  // namespace

const std::vector<std::string>& EchoSettingsTrailer() {
  // Built at the first call and kept for the program's life, so the reference returned stays
  // valid.
  static const std::vector<std::string> trailer = {
      std::string(72, '-') + " ",
      "Line 1)  :The directory where your SL conference files are located.",
      "         :No trailing backslash. Example >> C:\\SLBBS\\ECHOS",
      "Line 2)  :Is N_Both for user choice N_Alais for alais only or",
      "         :N_Real for real names only when posting messages.",
      "Line 3)  :The \"Home\" directory ZYLOCON will create the sub-dirctories",
      "         :for the temporary *.msg files for each conference.",
      "         :This directoy MUST contain a trailing backslash.",
      "         :Example >>    C:\\TOSS\\",
      "Line 4)  :Where SLIMPORT.BAT AND SLEXPORT.BAT are located.",
      "         :*They must be named SLIMPORT.BAT and SLEXPORT.BAT*",
      "         :Must have trailing backslash!  Example >> C:\\RUNMAIL\\",
      "Line 5)  :Is where your AREAS.BBS file is located.",
      "         :Use trailing backslash. Example >> C:\\TOSS\\",
      "Line 6)  :This should be the same as line 3 except it has the CD\\ in "
      "it.",
      "         :Note: Use another trailing backslash. Example >> CD\\TOSS\\",
      "Line 7)  :DO NOT CHANGE THIS LINE",
      "Line 8)  :This is your BBS home directory (NO TRAILING BACKSLASH)",
      "         :Example >> C:\\BBS",
      "Line 9)  :DO NOT CHANGE THIS LINE",
      "Line 10) :DO NOT CHANGE THIS LINE",
      "Line 11) :Your zone number",
      "Line 12) :Your net number",
      "Line 13) :Your node number",
      "Line 14) :Complete address of your uplink. (WHO SENDS YOUR ECHOMAIL?)",
      "         :Example >> 1:2320/100",
      "ALL LINES MUST BE PRESENT!!!!!!!!!!!!!!!!!",
      std::string(71, '-'),
  };
  return trailer;
}

const std::vector<std::string>& NetmailSettingsTrailer() {
  static const std::vector<std::string> trailer = {
      std::string(72, '-') + " ",
      "Line 1)  :Your name.",
      "Line 2)  :Your netmail directory.",
      "Line 3)  :Who the message is addressed to.",
      "Line 4)  :The subject line usually your areafix password.",
      "Line 5)  :The ZONE of who the message goes to.",
      "Line 6)  :The NET of who the message goes to.",
      "Line 7)  :The NODE of who the message goes to.",
      "Line 8)  :Your zone Number.",
      "Line 9)  :Your NET  Number.",
      "Line 10) :the tenth is your NODE Number.",
      "ALL LINES MUST BE PRESENT!!!!!!!!!!!!!!!!!",
      std::string(71, '-'),
  };
  return trailer;
}

namespace {

// The number TextReader::ReadNumber takes from `text`, a run of bytes above
// 20h, or nullopt when that is no number.
std::optional<std::int16_t> NumberOf(std::string_view text) {
  // The text must not be empty, since its first character is looked at below; ValueReading::Number
  // calls this with a run of at least one byte.
  if (!platform::ReadsAsNumber(text)) return std::nullopt;
  long value = 0;
  for (char c : text) {
    // A sign is passed over here and applied at the end, so "-32768" counts up to 32768 in a long
    // and fits once negated. Digits are ignored as soon as the value exceeds 32768, which keeps
    // the product small however long the text is.
    if (c >= '0' && c <= '9' && value <= 32768) value = value * 10 + (c - '0');
  }
  return static_cast<std::int16_t>(text.front() == '-' ? -value : value);
}

// The cast matters where char is signed: without it, bytes from 80h up would be negative and count
// as blanks.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Must agree with the number of entries in byPosition in EchoConfig::Read, as the next constant
// must with NetmailConfig::Read.
constexpr std::size_t EchoValueLines = 14;
constexpr std::size_t NetmailValueLines = 10;

// One reading of a settings file: its value lines whole, which the readers
// by position take, and a reader of texts and numbers that goes through the
// same lines as the file's reader would, reading on past them from the file
// when an empty number line makes it (each further line read only when the
// reading gets to it, and not kept).
class ValueReading {
 public:
  // The file stays open afterwards, because Number may have to read on past these lines; Close
  // ends that.
  ValueReading(Env& env, std::string_view name, std::size_t count)
      : file_(env, name) {
    for (std::size_t i = 0; i < count; ++i) {
      // Kept at full length, since the two ways of reading cut at different places: Whole and Text
      // by their capacity, Number by the length of the number.
      whole_.push_back(file_.ReadLine(std::string::npos));
    }
  }
  std::string Whole(std::size_t at, std::size_t capacity) const {
    // Does not move the running position, so it can be mixed freely with Text and Number. `at`
    // must be below the count given to the constructor.
    return whole_[at].substr(0, capacity);
  }
  // The next line into `capacity` characters.
  std::string Text(std::size_t capacity) {
    // Takes the line after the one last used by Text or Number, wherever that is; past the end of
    // the file the text is empty.
    const std::string* read = Line();
    return read ? read->substr(0, capacity) : std::string();
  }
  // Every byte up to 20h is skipped, line ends included; at most
  // `maximumLength` bytes of the run after it are the number, and the rest
  // of its line is dropped. 0 at the end; nullopt when it is no number.
  std::optional<std::int16_t> Number(std::size_t maximumLength) {
    // With zone empty, net 2320 and node 100, the first call skips the empty line and returns
    // 2320, the second returns 100, and the third goes on to the uplink's line.
    for (const std::string* read = Line(); read; read = Line()) {
      const auto begin = std::find_if_not(read->begin(), read->end(), Blank);
      if (begin == read->end()) continue;
      const auto end = std::find_if(begin, read->end(), Blank);
      // The run is cut before it is judged, so bytes beyond the maximum neither add to the number
      // nor spoil it. Whatever follows the run on its line is lost, as the next call begins with a
      // new line.
      return NumberOf(
          std::string_view(&*begin, static_cast<std::size_t>(end - begin))
              .substr(0, maximumLength));
    }
    return 0;
  }
  void Close() { file_.Close(); }

 private:
  // Hands out the kept lines first and then reads further ones from the file. A further line lies
  // in `beyond_`, which the next call overwrites, so the pointer must be used before then.
  const std::string* Line() {
    const std::size_t at = next_++;
    if (at < whole_.size()) return &whole_[at];
    if (file_.AtEnd()) return nullptr;
    beyond_ = file_.ReadLine(std::string::npos);
    return &beyond_;
  }

  TextReader file_;
  std::vector<std::string> whole_;
  std::size_t next_ = 0;
  std::string beyond_;
};

}  // namespace

std::vector<std::string> EchoSettingsLines::InOrder() const {
  // This order is the file's order, and must match byPosition in EchoConfig::Read.
  return {conferencePath, postingMode,    echoHomeDir,   batchDir,
          areasDir,       importCdPrefix, exportCommand, bbsDir,
          importCommand,  importCleanup,  zone,          net,
          node,           uplink};
}

std::vector<std::string> NetmailSettings::InOrder() const {
  return {sysopName, netmailDir, toName,   subject, toZone,
          toNet,     toNode,     fromZone, fromNet, fromNode};
}

EchoConfig EchoConfig::Read(Env& env) {
  ValueReading file(env, EchoSettingsFile, EchoValueLines);
  EchoConfig config;
  EchoSettingsLines& l = config.lines_;
  // The place in this array is the line in the file; swapping two entries would swap their values.
  std::string* byPosition[] = {
      &l.conferencePath, &l.postingMode,    &l.echoHomeDir,   &l.batchDir,
      &l.areasDir,       &l.importCdPrefix, &l.exportCommand, &l.bbsDir,
      &l.importCommand,  &l.importCleanup,  &l.zone,          &l.net,
      &l.node,           &l.uplink};
  for (std::size_t i = 0; i < EchoValueLines; ++i) {
    *byPosition[i] = file.Whole(i, TextLineCapacity);
  }
  // The add's reading of the same text.
  EchoSettings& s = config.settings_;
  // These ten must be read before the numbers, since each call moves the running position on by
  // one line.
  for (std::string* field :
       {&s.conferencePath, &s.postingMode, &s.echoHomeDir, &s.batchDir,
        &s.areasDir, &s.importCdPrefix, &s.exportCommand, &s.bbsDir,
        &s.importCommand, &s.importCleanup}) {
    *field = file.Text(EchoSettingsLineCapacity);
  }
  for (std::int16_t* field : {&s.zone, &s.net, &s.node}) {
    // No limit on the length of a number here, unlike in NetmailConfig::Read.
    const std::optional<std::int16_t> number = file.Number(SIZE_MAX);
    if (!number) {
      // Noted and not reported yet, so that lines() can still show the file's text, the bad number
      // included. The numbers after it are not tried.
      config.numbersRead_ = false;
      break;
    }
    *field = *number;
  }
  if (config.numbersRead_) s.uplink = file.Text(EchoSettingsLineCapacity);
  file.Close();
  return config;
}

EchoSettings EchoConfig::Settings(Env& env) const {
  // The error of a bad number line, held back by Read, is raised here, where the numbers are
  // really needed.
  if (!numbersRead_) {
    platform::RunTimeIoError(env, platform::IoInvalidNumber, EchoSettingsFile);
  }
  return settings_;
}

EchoSettings LoadEchoSettings(Env& env) {
  return EchoConfig::Read(env).Settings(env);
}

std::string EchoSettingsValue(int line, std::string answer) {
  const bool directory = line >= EchoHomeDirLine && line <= ImportCdPrefixLine;
  if (directory && !answer.empty() && answer.back() != '\\' &&
      answer.back() != '/') {
    answer += '\\';
  }
  return answer;
}

bool IsZoneNetNode(std::string_view text) {
  const auto number = [](std::string_view part) {
    // The tests depend on their order: a part of one to five digits is at most 99999, so stoi can
    // neither throw nor overflow before the value is compared.
    return !part.empty() && part.size() <= 5 &&
           part.find_first_not_of("0123456789") == std::string_view::npos &&
           std::stoi(std::string(part)) <= 32767;
  };
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  // With the slash ahead of the colon, the length of the middle part below would wrap around.
  // Further colons or slashes need no test, as they fall into a part and fail as non-digits:
  // "1:2/3/4" has the last part "3/4".
  if (colon == std::string_view::npos || slash == std::string_view::npos ||
      slash < colon) {
    return false;
  }
  // For "1:2320/100" the colon is at 1 and the slash at 6, so the middle part is the 4 characters
  // from 2 on, "2320".
  return number(text.substr(0, colon)) &&
         number(text.substr(colon + 1, slash - colon - 1)) &&
         number(text.substr(slash + 1));
}

// Lines without a rule of their own, such as the folders and commands, are accepted whatever they
// hold.
std::string_view EchoSettingsRefusal(int line, std::string_view value) {
  if (line == PostingModeLine) {
    // Anything else would make every new subboard post under real names,
    // whatever the sysop meant.
    if (!platform::SameNameNoCase(value, "N_BOTH") &&
        !platform::SameNameNoCase(value, "N_ALIAS") &&
        !platform::SameNameNoCase(value, "N_REAL")) {
      return PostingModeRefusal;
    }
  }
  if (line >= ZoneLine && line <= NodeLine && !platform::ReadsAsNumber(value)) {
    return platform::NumberRefusal;
  }
  if (line == UplinkLine && !IsZoneNetNode(value)) return UplinkRefusal;
  return {};
}

std::string EchoSettingsWarning(Env& env, int line, std::string_view value) {
  const bool folder = line == ConferencePathLine ||
                      (line >= EchoHomeDirLine && line <= AreasDirLine);
  if (!folder || value.empty() || env.files.DirectoryExists(value)) return {};
  return "There is no folder " + std::string(value) +
         " yet: make it before the first add.";
}

// The lines are written as given and not counted. There must be fourteen: with fewer, the
// trailer's first lines would be read as values.
void WriteEchoSettingsLines(Env& env, const std::vector<std::string>& lines,
                            WriteMode mode) {
  TextWriter file(env, EchoSettingsFile, mode);
  for (const std::string& line : lines) file.WriteLine(line);
  for (const std::string& line : EchoSettingsTrailer()) file.WriteLine(line);
  file.Close();
}

void WriteEchoSettings(Env& env, const EchoSettings& settings, WriteMode mode) {
  // The list must follow the file's order, as the values have no names there.
  WriteEchoSettingsLines(
      env,
      {settings.conferencePath, settings.postingMode, settings.echoHomeDir,
       settings.batchDir, settings.areasDir, settings.importCdPrefix,
       settings.exportCommand, settings.bbsDir, settings.importCommand,
       settings.importCleanup, std::to_string(settings.zone),
       std::to_string(settings.net), std::to_string(settings.node),
       settings.uplink},
      mode);
}

void WriteNetmailSettings(Env& env, const NetmailSettings& settings,
                          WriteMode mode) {
  TextWriter file(env, NetmailSettingsFile, mode, platform::Access::Owner);
  // The ten values have to come before the trailer, for they are found again by their position.
  for (const std::string& line : settings.InOrder()) file.WriteLine(line);
  for (const std::string& line : NetmailSettingsTrailer()) file.WriteLine(line);
  file.Close();
}

NetmailConfig NetmailConfig::Read(Env& env) {
  // Goes the same way as EchoConfig::Read, with four texts and six numbers. The texts are cut at
  // 255 characters in both views.
  ValueReading file(env, NetmailSettingsFile, NetmailValueLines);
  NetmailConfig config;
  NetmailSettings& l = config.lines_;
  std::string* byPosition[] = {
      &l.sysopName, &l.netmailDir, &l.toName,   &l.subject, &l.toZone,
      &l.toNet,     &l.toNode,     &l.fromZone, &l.fromNet, &l.fromNode};
  for (std::size_t i = 0; i < NetmailValueLines; ++i) {
    *byPosition[i] = file.Whole(i, TextLineCapacity);
  }
  // PELMOX's reading of the same text.
  NetmailAddressing& a = config.addressing_;
  for (std::string* field :
       {&a.sysopName, &a.netmailDir, &a.toName, &a.subject}) {
    *field = file.Text(TextLineCapacity);
  }
  // The message's destination comes before its origin, as in the file. An empty line makes each
  // later number move up by one.
  for (std::int16_t* field :
       {&a.toZone, &a.toNet, &a.toNode, &a.fromZone, &a.fromNet, &a.fromNode}) {
    const std::optional<std::int16_t> number = file.Number(NetmailNumberLimit);
    if (!number) {
      // Kept for Addressing to report, so the texts can be read and edited even when a number is
      // bad.
      config.numbersRead_ = false;
      break;
    }
    *field = *number;
  }
  file.Close();
  return config;
}

NetmailAddressing NetmailConfig::Addressing(Env& env) const {
  if (!numbersRead_) {
    platform::RunTimeIoError(env, platform::IoInvalidNumber,
                             NetmailSettingsFile);
  }
  return addressing_;
}

NetmailSettings ReadNetmailSettings(Env& env) {
  // Doesn't fail on a bad number, since lines() holds the numbers as text.
  return NetmailConfig::Read(env).lines();
}

// The name must hold no space, because SplitLedgerLine ends it at the first one: the name "MY
// CONF" would come back as "MY", with "CONF" at the front of the tag.
std::string LedgerLine(std::string_view name, std::string_view tag) {
  std::string line(name);
  line += ' ';
  line += tag;
  return line;
}

LedgerEntry SplitLedgerLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  // A line without a space is all name, and its tag is empty.
  if (space == std::string_view::npos) return {std::string(line), {}};
  // "GEN  FSX_GEN " gives the name "GEN" and the tag "FSX_GEN". A line that begins with a space
  // has an empty name.
  return {std::string(line.substr(0, space)),
          std::string(support::TrimmedSpaces(line.substr(space + 1)))};
}

void CreateLedger(Env& env) {
  // Create refuses a ledger that is there already, so its entries can't be wiped by mistake.
  TextWriter file(env, LedgerFile, WriteMode::Create);
  file.Close();
}

void AppendLedgerEntry(Env& env, std::string_view name, std::string_view tag) {
  TextWriter file(env, LedgerFile, WriteMode::Append);
  file.WriteLine(LedgerLine(name, tag));
  file.Close();
}

std::vector<LedgerEntry> ReadLedger(Env& env) {
  TextReader file(env, LedgerFile);
  std::vector<LedgerEntry> entries;
  // An empty line gives an entry with both parts empty and is not skipped, so the entries match
  // the file's lines one to one.
  while (!file.AtEnd()) {
    // Whole, as the add and the delete read the ledger before they rewrite
    // it: a line of any length is one entry.
    entries.push_back(SplitLedgerLine(file.ReadLine(std::string::npos)));
  }
  file.Close();
  return entries;
}

}  // namespace settings
