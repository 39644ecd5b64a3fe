// The mail tosser's files and the ledger that ZYLOCON keeps in step with the
// BBS, one model per file: SLEXPORT.BAT, SLIMPORT.BAT, AREAS.BBS and
// tags.dat. A model works on the file's lines as platform::ReadTextLines
// gives them and hands back lines to write; reading and writing stay with
// the caller. What an add appends, what a delete takes out again and which
// conferences a file names (for the audit and the listing) come from one
// rule per file, so that none of them can see the file differently.
//
// Names and tags are compared exactly, case and all: callers that take a
// typed name upper-case it first, as the add writes it. Only the question
// whose tag a new conference's would be already (OwnerOf) ignores case: to
// the tosser and to AreaFix an echo's tag is the same in any case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "settings/settings.h"

namespace tosser {

// What taking a conference out of a file does to it.
struct Removal {
  // The lines that go, as they stood, in the file's order.
  std::vector<std::string> removed;
  // The file afterwards, as its rewrite writes it: every other line, blank
  // lines dropped (in SLIMPORT.BAT each line trimmed of its outer spaces
  // first). A file that holds nothing of the conference comes back with
  // only that done to it, so taking the conference out again changes
  // nothing more, except where the ledger holds an earlier, different line
  // of the name: then a second removal can find what the first left.
  std::vector<std::string> kept;
  // The ledger: the tag of the line that names the conference. AREAS.BBS:
  // the echo tag of the last line that goes, the echo AreaFix is asked to
  // disconnect. Empty otherwise.
  std::string tag;

  bool found() const { return !removed.empty(); }
};

// A removal taken a line at a time, in the file's order, so that a rewrite
// reads and writes each file through a buffer whatever its size: every
// model's Remove is made of its Remover, so the two can never differ.
class Remover {
 public:
  virtual ~Remover() = default;
  // The file's next line: whether it goes.
  virtual bool Takes(std::string_view line) = 0;
  // What the rewrite writes of a line that stays: the line, or (in
  // SLIMPORT.BAT) the line trimmed; nothing (empty) for a blank one.
  virtual std::string_view Kept(std::string_view line) const { return line; }
};

// Every line through a remover: the lines that go and what the rewrite
// writes of the others.
Removal RemoveLines(Remover& remover, const std::vector<std::string>& lines);

// ---------------------------------------------------------------------------
// SLEXPORT.BAT: one line per conference, the export command, one space, the
// name, " -N -G" and the conference's directory. The command and its space
// fill the first ExportCommandWidth characters of the line; what follows
// them is its name column.

inline constexpr std::string_view ExportCommand =
    settings::DefaultExportCommand;
inline constexpr std::size_t ExportCommandWidth = 14;

class ExportBatch {
 public:
  explicit ExportBatch(std::vector<std::string> lines)
      : lines_(std::move(lines)) {}
  const std::vector<std::string>& lines() const { return lines_; }

  // The line an add appends for a conference.
  static std::string Line(std::string_view name, std::string_view exportCommand,
                          std::string_view echoHomeDir);
  // Whether the file holds exactly that line.
  bool Holds(std::string_view line) const;

  // Whether a delete of `name` takes the line: the name stands in its name
  // column, and the column's first (name length + 1) characters, trimmed,
  // are the name. GAMES takes "SLMAIL EXPORT GAMES -N ..." but not the line
  // of GAMESX.
  static bool Takes(std::string_view line, std::string_view name);
  // The name a delete takes a line for: the word in its name column, past
  // at most one space, up to the next space. Takes(line, NameOf(line))
  // always holds; empty when the column is.
  static std::string NameOf(std::string_view line);
  // Whether a line is one of the conferences' export lines: it begins with
  // the export command and its space, and goes on past them.
  static bool IsExportLine(std::string_view line);
  // The names of the export lines, in the file's order (twice for a name
  // with two lines).
  std::vector<std::string> Names() const;

  // The file without every line a delete of `name` takes; the other lines
  // stay as they were.
  Removal Remove(std::string_view name) const;
  static std::unique_ptr<Remover> RemoverOf(std::string_view name);

 private:
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------
// SLIMPORT.BAT: a first line (the drive change), then a group of three lines
// per conference: the change into its directory (importCdPrefix and the
// name), the import command and the clean-up line. The sysop may put lines
// of his own anywhere after the first, so a group is known by what its
// lines say, not by where they stand: a CD line, then the lines right after
// it that are that conference's import line and clean-up line (each at most
// once, in either order; blank lines among them aside, which a rewrite
// drops anyway). A group may lack either of them.

// The settings that tell a conference's lines in SLIMPORT.BAT, as the add
// writes them: zylocon.cfg's importCdPrefix, importCommand and
// importCleanup. Their texts are compared
// without regard to case, as DOS reads a batch file; the name in them
// exactly.
struct ImportRule {
  std::string cdPrefix;  // importCdPrefix
  std::string command;   // importCommand
  std::string cleanup;   // importCleanup
  bool operator==(const ImportRule&) const = default;
};

class ImportBatch {
 public:
  struct Group {
    // The indexes of its lines in the file's order, its CD line first.
    std::vector<std::size_t> lines;
    std::string name;  // NameOf its CD line
    bool operator==(const Group&) const = default;
  };

  ImportBatch(std::vector<std::string> lines, ImportRule rule)
      : lines_(std::move(lines)), rule_(std::move(rule)) {}
  const std::vector<std::string>& lines() const { return lines_; }

  // The three lines an add appends for a conference.
  static std::vector<std::string> Lines(std::string_view name,
                                        std::string_view importCdPrefix,
                                        std::string_view importCommand,
                                        std::string_view bbsDir,
                                        std::string_view importCleanup);
  // Whether the file holds those lines as a group: the first of them after
  // the file's first line, wherever it stands, and the others right after
  // it (blank lines aside), each line's outer spaces aside (a rewrite trims
  // every line). The add's lines are a group of the rule that made them, so
  // this needs no rule.
  bool Holds(const std::vector<std::string>& group) const;

  // The name of the group a CD line opens: what follows the line's last
  // backslash or slash (host paths have slashes), the line trimmed first.
  // A delete of that name takes the group; no delete takes a group whose
  // name is empty. NET is not the name of the group of CD\ECHO\FIDONET.
  static std::string NameOf(std::string_view cdLine);
  // Whether a line changes into a conference's directory: trimmed, it
  // begins with importCdPrefix (its leading spaces aside, and never when it
  // is blank).
  bool IsCdLine(std::string_view line) const;
  // Whether a line is the import line the add writes for `name`: trimmed,
  // importCommand (its leading spaces aside), one space and the name, then
  // a space or the end.
  bool IsImportLine(std::string_view line, std::string_view name) const;
  // Whether a line is the clean-up line: trimmed, it is importCleanup
  // trimmed, and not blank.
  bool IsCleanupLine(std::string_view line) const;
  // Every group after the first line, in the file's order.
  std::vector<Group> Groups() const;

  // The file without every group of `name`; the first line and every other
  // line stay where they stand, each line trimmed, blank ones dropped.
  Removal Remove(std::string_view name) const;
  static std::unique_ptr<Remover> RemoverOf(ImportRule rule,
                                            std::string_view name);

 private:
  std::vector<std::string> lines_;
  ImportRule rule_;
};

// ---------------------------------------------------------------------------
// AREAS.BBS: a first line that names the BBS, then one line per area. A
// conference's area line has three space-separated fields: its directory
// (echoHomeDir and the name), its echo tag and the uplink. The first line is
// never an area line, whatever it holds. The tosser's own lines may begin
// with flags, words that begin with - ("-$ C:\ECHOMAIL\ATARI ATARI
// 1:2320/100", "-0" for a pass-through area), and a pass-through area's
// directory with #: every reader finds the fields after them. Lines are
// taken out whole and never rewritten, and the add's line has neither.

class AreasFile {
 public:
  struct Entry {
    std::string name;
    std::string tag;
    bool operator==(const Entry&) const = default;
  };

  explicit AreasFile(std::vector<std::string> lines)
      : lines_(std::move(lines)) {}
  const std::vector<std::string>& lines() const { return lines_; }

  // The line an add appends for a conference.
  static std::string Line(std::string_view name, std::string_view tag,
                          std::string_view echoHomeDir,
                          std::string_view uplink);
  // Whether a line after the first is exactly that line.
  bool Holds(std::string_view line) const;

  // An area line's fields past its flags, taken at single spaces as the
  // add writes them: the directory (without a leading #), the echo tag and
  // the links after it. Views into the line.
  struct Fields {
    bool flagged = false;        // leading words that begin with -
    bool passThrough = false;    // the directory began with #
    std::string_view directory;  // to the first space after the flags
    std::string_view tag;        // from there to the next space or the end
    std::string_view links;      // the rest after that space
    bool hasLinksField = false;  // a space follows the tag
  };
  static Fields FieldsOf(std::string_view line);
  // A line's echo tag, the one AreaFix is asked to disconnect when the line
  // goes: its second field past the flags, from its first space to the
  // next, or to its end.
  static std::string EchoTagOf(std::string_view line);
  // An area's name as OwnerOf gives it: the last part of its directory.
  static std::string AreaNameOf(std::string_view line);
  // The area lines under echoHomeDir, in the file's order: every line after
  // the first with three fields, the first of them echoHomeDir and a name,
  // the second not empty. A delete of that name takes the line, whether the
  // ledger gives the name that tag or none.
  std::vector<Entry> Entries(std::string_view echoHomeDir) const;
  // The area that holds `tag` already, in any case: a line after the first
  // whose second field is the tag, its fields taken at single spaces as a
  // delete reads them or at runs of blanks as the tosser does. Its name is
  // the last part of its directory (its first field, up to the last \ or /
  // that has a name after it); nullopt when no line holds the tag.
  std::optional<std::string> OwnerOf(std::string_view tag) const;

  // The file without the lines a delete of `name` takes. With the ledger's
  // tag for it, those are the lines whose second field is that tag and
  // that have a third: a tag such as * or BBS that also stands in the first
  // line, or an address in another area's list of links, takes nothing
  // else. Without a ledger line, a name alone would find other lines where
  // it stands as a word, so then they are the lines whose first field is
  // the conference's own directory, echoHomeDir and the name.
  Removal Remove(std::string_view echoHomeDir, std::string_view name,
                 std::optional<std::string_view> ledgerTag) const;
  static std::unique_ptr<Remover> RemoverOf(
      std::string_view echoHomeDir, std::string_view name,
      std::optional<std::string_view> ledgerTag);

 private:
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------
// tags.dat, the ledger of the conferences ZYLOCON made: one line each, the
// name, one space and the echo tag. A line names a conference when the name
// stands in it as a word followed by a space (" NAME " is found in the line
// with a space put in front); when several lines do, the last one counts.

using settings::LedgerEntry;

class TagLedger {
 public:
  // The line that names a conference, and its tag: what follows the line's
  // first space past its first character, trimmed.
  struct Match {
    bool found = false;
    std::string line;
    std::string tag;
  };

  explicit TagLedger(std::vector<std::string> lines)
      : lines_(std::move(lines)) {}
  const std::vector<std::string>& lines() const { return lines_; }

  // The line an add appends for a conference.
  static std::string Line(std::string_view name, std::string_view tag);
  // A line split at its first space: the name before it, and what follows
  // it, trimmed, as the tag (both empty where the line has nothing there).
  static LedgerEntry Split(std::string_view line);
  // Whether the ledger holds exactly that line.
  bool Holds(std::string_view line) const;

  // The last line that names `name`, and its tag.
  Match Find(std::string_view name) const;
  // The same look-up fed a line at a time, in the file's order.
  class Search {
   public:
    explicit Search(std::string_view name);
    void Add(std::string_view line);
    Match Result() const;

   private:
    std::string pattern_;
    std::string last_;
    bool found_ = false;
  };
  // The conferences the ledger lists, one for each line whose first field
  // is a name followed by a space, in the file's order, each with the tag
  // Find gives that name.
  std::vector<LedgerEntry> Entries() const;
  // The conference whose tag `tag` is already, in any case: one the ledger
  // lists with that tag as Entries gives it, else the name of a line whose
  // tag (as Split gives it, spaces before the name dropped) it is; nullopt
  // when none is.
  std::optional<std::string> OwnerOf(std::string_view tag) const;

  // The ledger without the line Find gives for `name`, and without every
  // line identical to it; an earlier, different line of the same name
  // stays. The tag is that line's. (A delete rewrites the ledger only when
  // it found the line.)
  Removal Remove(std::string_view name) const;
  // The ledger without every line identical to `line`.
  Removal RemoveLine(std::string_view line) const;
  static std::unique_ptr<Remover> LineRemoverOf(std::string_view line);
  // The ledger as it was before `line` was appended: without the last line
  // identical to it, every other line as it stands (blank ones too).
  std::vector<std::string> TakeBack(std::string_view line) const;

 private:
  std::vector<std::string> lines_;
};

// ---------------------------------------------------------------------------
// FidoNet echo lists (*.na): one echo a line, its tag and then its
// description; the file-echo lists' form "Area TAG level flags description"
// too. Lines that begin with ; % or # are remarks; blank lines, and words
// apart from blanks and tabs, mean nothing more.

struct EchoListEntry {
  std::string tag;          // as the list spells it
  std::string description;  // "" when the line gives none
  std::string list;         // the list it was found in
  bool operator==(const EchoListEntry&) const = default;
};

// The echo a line offers, or nullopt for a remark or a blank line.
std::optional<EchoListEntry> ReadEchoListLine(std::string_view line);
// The echoes of lists (each its name and lines), in the lists' order: an
// echo found again, in the same list or a later one, in any case, keeps its
// first entry, and its first description that is not empty.
std::vector<EchoListEntry> MergeEchoLists(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& lists);

// The same merge made as the lists are read, a line at a time, so that no
// list need be held whole; given tags, it keeps only the echoes of those,
// and what it holds does not grow with the lists.
class EchoListMerge {
 public:
  // Every echo.
  EchoListMerge() = default;
  // Only the echoes of these tags, in any case.
  explicit EchoListMerge(const std::vector<std::string>& tags);

  // The next line of the list named `list`.
  void Add(std::string_view list, std::string_view line);
  // The echoes merged so far, in the order first found.
  std::vector<EchoListEntry> Take() { return std::move(echoes_); }

 private:
  friend std::vector<EchoListEntry> MergeEchoLists(
      const std::vector<std::pair<std::string, std::vector<std::string>>>&);
  bool every_ = true;
  std::unordered_set<std::string> wanted_;  // upper-cased
  // Each upper-cased tag with where its entry stands: a list of many
  // thousand echoes, each found again in a later list, is merged in one
  // pass.
  std::unordered_map<std::string, std::size_t> seen_;
  std::vector<EchoListEntry> echoes_;
};

// The same merge of every echo, held for a picker over a hundred thousand
// echoes: the texts of all echoes in one buffer, each echo a few numbers
// into it, and a tag found again through a table of those numbers, with no
// string of its own. Its echoes are EchoListMerge's, in its order.
class EchoListTexts {
 public:
  // Room for the echoes of lists of `bytes` bytes in all.
  void Reserve(std::size_t bytes);
  // The next line of the list named `list`, as EchoListMerge::Add.
  void Add(std::string_view list, std::string_view line);
  // An echo as it is, found again or not; false when it is too long to
  // be held.
  bool Put(std::string_view tag, std::string_view description,
           std::string_view list);
  std::size_t size() const { return echoes_.size(); }
  std::string_view tag(std::size_t echo) const;
  std::string_view description(std::size_t echo) const;
  const std::string& list(std::size_t echo) const;
  // Every echo's tag, a line end and its description stand together in
  // text(), from Where(echo) on for Length(echo) bytes.
  const std::string& text() const { return text_; }
  std::size_t Where(std::size_t echo) const { return echoes_[echo].at; }
  std::size_t Length(std::size_t echo) const {
    return std::size_t{echoes_[echo].tagSize} + 1 +
           echoes_[echo].descriptionSize;
  }

 private:
  struct Echo {
    std::size_t at = 0;
    std::uint32_t tagSize = 0;
    std::uint32_t descriptionSize = 0;
    std::uint32_t list = 0;
  };
  // Appends the echo's text; false when the sizes can't be held.
  bool Append(Echo& echo, std::string_view tag, std::string_view description);
  // The slot of a tag's echo in slots_, or of the empty one where it goes.
  std::size_t Slot(std::string_view tag, std::uint32_t hash) const;
  void Grow();

  std::string text_;
  std::vector<Echo> echoes_;
  std::vector<std::string> lists_;
  // Open addressing: an echo's index + 1 and its tag's hash in each used
  // slot, 0 in a free one; at most four in five of them used, so that the
  // table of a hundred thousand echoes stays small enough to be quick.
  struct Used {
    std::uint32_t echo = 0;
    std::uint32_t hash = 0;
  };
  std::vector<Used> slots_;
};

}  // namespace tosser
