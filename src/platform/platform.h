// The operating system seam: the console with its 80 x 25 screen and DOS key
// codes, DOS file names and results, text files, the environment, the clock,
// child programs, and the one way the program ends. Above this header the
// world is DOS; host paths, errno and the terminal never show through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Clock;

// ---------------------------------------------------------------------------
// The end of the program.

// Ends the program with an exit code. Deliberately not a std::exception, so
// no general handler can swallow it. Only main catches it.
struct ProgramExit {
  int code;
};

// Throws ProgramExit with the code.
[[noreturn]] void EndProgram(int code);

// The steps the modules register to run at every end of the program, orderly
// or not: the most recently registered first.
class ExitSteps {
 public:
  void Register(std::function<void()> step);

  // Runs every registered step once, newest first, and returns the exit code:
  // a step that itself ends the program replaces the code; a step that fails
  // in any other way is passed over and the others still run.
  int Run(int code);

 private:
  std::vector<std::function<void()>> steps_;
};

// The exit code of an internal error: an exception other than ProgramExit
// that reached main.
inline constexpr int InternalErrorExitCode = 70;

// Runs a program's body and then its exit steps, and returns the exit code:
// the body's result, a ProgramExit's code, or InternalErrorExitCode with the
// exception's text left in `failure`, for main to tell once the terminal is
// its own again.
int RunToEnd(ExitSteps& steps, const std::function<int()>& body,
             std::string& failure);

// Ends the program (128 + the signal) when it has been told to terminate,
// hang up or, without a screen, been interrupted. Every loop over outside
// data calls it, so that no file, however large or damaged, keeps the
// program from ending when it is asked to. While ends are deferred
// (DeferredEnds) the signal waits for the next step boundary.
void StopIfTerminated();

// ---------------------------------------------------------------------------
// DOS result codes, as the file layer and the run-time error report give them.
enum IoCode : int {
  IoOk = 0,
  IoFileNotFound = 2,
  IoPathNotFound = 3,
  IoTooManyOpenFiles = 4,
  IoAccessDenied = 5,
  IoInvalidHandle = 6,
  IoLockViolation = 33,
  IoDiskReadError = 100,
  IoDiskWriteError = 101,
  IoFileNotOpen = 103,
  IoInvalidNumber = 106,
};

// ---------------------------------------------------------------------------
// The screen.

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

// Text attributes as the colour text screen keeps them: background in bits
// 4..6, foreground in bits 0..3, blink in bit 7.
constexpr std::uint8_t BlinkBit = 0x80;
constexpr std::uint8_t MakeAttribute(int background, int foreground,
                                     bool blink = false) {
  return static_cast<std::uint8_t>(((background & 7) << 4) | (foreground & 15) |
                                   (blink ? BlinkBit : 0));
}
constexpr int BackgroundOf(std::uint8_t attr) { return (attr >> 4) & 7; }
constexpr int ForegroundOf(std::uint8_t attr) { return attr & 15; }
constexpr bool BlinkOf(std::uint8_t attr) { return (attr & BlinkBit) != 0; }

// One character cell: a code page 437 byte and its attribute.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The 80 x 25 cells, the cursor and the current attribute, with the text
// screen's own rules for writing, wrapping and scrolling. Both consoles draw
// into one of these, so what the sysop sees and what tests read never differ.
class ScreenBuffer {
 public:
  ScreenBuffer();

  // Fills every cell with a space in the current attribute; cursor to (1,1).
  void Clear();
  // Moves the cursor; a position outside the screen is ignored.
  void MoveCursor(int column, int row);
  // Writes at the cursor in the current attribute. Text that passes column
  // 80 continues on the next row, scrolling at the bottom; 8 moves one column
  // left without erasing, 13 goes to column 1, 10 goes down a row, 7 is
  // silent; every other byte is drawn as its code page 437 character.
  void PutText(std::string_view text);
  // Cursor to column 1 of the next row; at the bottom row the screen scrolls.
  void LineEnd();
  // Output of a child program as a terminal would show it: like PutText, but
  // tabs advance to the next multiple of eight and escape sequences are
  // dropped. The bytes are code page 437 already.
  void PutProgramOutput(std::string_view text);

  const Cell& At(int column, int row) const;  // both from 1
  // The characters of one row from a column, `length` cells long.
  std::string TextAt(int column, int row, int length) const;
  int column() const { return column_; }
  int row() const { return row_; }
  std::uint8_t attribute() const { return attribute_; }
  void SetAttribute(std::uint8_t attr) { attribute_ = attr; }

 private:
  void Put(std::uint8_t ch);
  void ScrollUp();

  std::array<Cell, ScreenColumns * ScreenRows> cells_;
  int column_ = 1;
  int row_ = 1;
  std::uint8_t attribute_ = 0x07;
  int escapeState_ = 0;  // for PutProgramOutput
};

// The code page 437 character that a byte stands for, as Unicode.
char32_t Cp437ToUnicode(std::uint8_t byte);
// The code page 437 byte of a Unicode character, when it has one.
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);
// Host text (UTF-8) turned into code page 437; characters without a code
// page 437 form become '?'. Bytes that are not valid UTF-8 are kept as they
// are, since they may be code page 437 already.
std::string HostTextToCp437(std::string_view text);
// Code page 437 text as UTF-8 for the host.
std::string Cp437ToHostText(std::string_view text);

// DOS key codes. An extended key gives 0 first and then its scan code.
namespace key {
constexpr int Extended = 0;
constexpr int Backspace = 8;
constexpr int Tab = 9;
constexpr int Enter = 13;
constexpr int Escape = 27;
constexpr int Up = 72;
constexpr int Down = 80;
constexpr int Left = 75;
constexpr int Right = 77;
constexpr int Home = 71;
constexpr int End = 79;
constexpr int PageUp = 73;
constexpr int PageDown = 81;
constexpr int Insert = 82;
constexpr int Delete = 83;
constexpr int F1 = 59;
constexpr int F5 = 63;
constexpr int AltF5 = 108;
}  // namespace key

// Where keys come from and where the screen is shown: the terminal, or a
// script in tests.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Shows the screen as it now stands.
  virtual void Show(const ScreenBuffer& screen) = 0;
  // The next key code, waiting for it; nullopt when Ctrl-Break came first.
  virtual std::optional<std::uint8_t> NextKey() = 0;
  // Looks at waiting input without blocking and tells whether Ctrl-Break
  // was pressed since the last call (clearing the mark).
  virtual bool TakeBreak() = 0;
  // Drops every key waiting in the keyboard buffer.
  virtual void DiscardKeys() = 0;
  // The text the console writes, as it writes it: a terminal that keeps no
  // screen (standard output that is not a terminal) prints it; the others
  // ignore it. Its lines end only by TranscriptLineEnd: a control byte in
  // the text belongs to the text (a file name, a line of a tosser file) and
  // is printed so that it shows, never so that the terminal obeys it.
  virtual void Transcript(std::string_view /*text*/) {}
  // Ends the transcript's current line.
  virtual void TranscriptLineEnd() {}
  // A notice about the run itself rather than its work (that it waits for
  // another run, say): a terminal without a screen writes it to standard
  // error and answers true; the others answer false, and the console draws
  // it as a line.
  virtual bool PutAside(std::string_view /*text*/) { return false; }
  // Whether the sysop reads a screen here: false for standard output that is
  // not a terminal, where the transcript is all there is.
  virtual bool KeepsScreen() const { return true; }
};

// The text console. Every operation first looks for a pending Ctrl-Break:
// then the waiting keys are dropped, "^C" and a line end are written and the
// program ends with exit code 255.
class Console {
 public:
  Console(Terminal& terminal, Clock& clock);
  // Shows the screen as it was left, so that it stays on the display.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Fills the screen with spaces in the current attribute; cursor to (1,1).
  void ClearScreen();
  // Moves the cursor; a position outside the 80 x 25 screen is ignored.
  void MoveCursor(int column, int row);
  // Writes at the cursor in the current attribute (see ScreenBuffer).
  void PutText(std::string_view text);
  // PutText, then a line end.
  void PutLine(std::string_view text = {});
  // A notice about the run itself: a line on the screen, or on standard
  // error when there is no screen, so that a script's output stays its own.
  void PutNotice(std::string_view text);
  void SetAttribute(std::uint8_t attr);
  std::uint8_t Attribute() const { return screen_.attribute(); }
  // The attribute found at start-up: light grey on black.
  std::uint8_t NormalAttribute() const { return normalAttribute_; }
  // One key code, not echoed; an extended key gives 0 and then its code.
  std::uint8_t ReadKeyCode();
  // A line typed with echo and Backspace editing, ended by Enter, which ends
  // the line on the screen too. The masked form echoes '*' for each
  // character. At most 255 characters.
  std::string ReadTextLine(bool masked = false);
  // Holds the screen still for the given number of milliseconds, so that
  // the sysop can read it. Without a screen (KeepsScreen false: the command
  // line's standard output) there is nothing to hold: the run goes straight
  // on, and the transcript's line begun, if any, ends here, so that what
  // the screen would have shown stands as a line of its own.
  void Pause(int milliseconds);
  // Waits the given number of milliseconds whatever the terminal: a wait for
  // something outside (another run's lock), not for the sysop's eyes.
  void Wait(int milliseconds);
  // Output of a child program, drawn at the cursor and shown at once. Its
  // CR LF and bare LF end the transcript's lines.
  void PutProgramOutput(std::string_view cp437Text);
  // Shows what has been drawn so far.
  void Show();

  const ScreenBuffer& screen() const { return screen_; }
  // Whether the console holds a screen and reads its keys (the menu
  // program's), not the command line's standard output.
  bool KeepsScreen() const { return terminal_.KeepsScreen(); }

  // While on, a Ctrl-Break seen by an operation is kept instead of ending
  // the program (DeferredEnds uses this).
  void DeferBreak(bool on) { deferBreak_ = on; }
  // Whether a Ctrl-Break was kept, clearing the mark.
  bool TakeDeferredBreak();
  // Ends the program as Ctrl-Break does: "^C", a line end, exit code 255.
  [[noreturn]] void EndOnBreak();

 private:
  void CheckBreak();
  void TranscribeProgramOutput(std::string_view text);
  void Transcribe(std::string_view text);
  void TranscribeLineEnd();

  Terminal& terminal_;
  Clock& clock_;
  ScreenBuffer screen_;
  std::uint8_t normalAttribute_ = 0x07;
  bool programCrHeld_ = false;       // a child's CR, waiting for its LF
  bool transcriptLineOpen_ = false;  // text since the transcript's line end
  bool deferBreak_ = false;
  bool breakKept_ = false;
};

// Holds back the ends that Ctrl-Break and the signals to terminate, hang
// up or (without a screen) interrupt ask for, while an operation that must
// not be cut in half runs: they take effect at its next step boundary, when
// it calls AtStepBoundary. A blocking open that a signal interrupts counts
// as a boundary. What is still held when the object goes is taken by the
// next console operation or StopIfTerminated.
class DeferredEnds {
 public:
  explicit DeferredEnds(Console& console);
  ~DeferredEnds();
  DeferredEnds(const DeferredEnds&) = delete;
  DeferredEnds& operator=(const DeferredEnds&) = delete;
  // Ends the program now when an end was asked for meanwhile: 255 for
  // Ctrl-Break, 128 + the signal for a signal.
  void AtStepBoundary();

 private:
  Console& console_;
};

// ---------------------------------------------------------------------------
// The environment.

// Whether two names are the same when the letters a to z are taken as
// capitals.
bool SameNameNoCase(std::string_view a, std::string_view b);
class Environment {
 public:
  virtual ~Environment() = default;
  // A variable's value; the name is matched without regard to case, an exact
  // spelling winning.
  virtual std::optional<std::string> Get(std::string_view name) const = 0;
  // The directory that bare file names are found in (a host directory).
  virtual std::string CurrentDirectory() const = 0;
};

// ---------------------------------------------------------------------------
// The clock.
struct LocalDateTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

// The local date and time of a seconds count, as the C library's broken-down
// time gives it (`utc`: the count is taken as universal time).
LocalDateTime DateTimeOf(std::int64_t seconds, int hundredths, bool utc);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() = 0;
  // Milliseconds from an arbitrary start, never going back.
  virtual std::int64_t MonotonicMilliseconds() = 0;
  // Waits; may end the program when the process is told to terminate.
  virtual void Sleep(int milliseconds) = 0;
  // Gives the rest of this time slice to other processes.
  virtual void YieldSlice() = 0;

  // The PC clocks as DOS programs read them, made from Now(): the DOS
  // clock's hundredths of a second; the BIOS time-of-day count of 18.2
  // ticks a second since midnight, whose low word is returned and whose
  // midnight flag is set once after the day changed; and the same count as
  // the 32-bit counter of the BIOS data area.
  virtual int DosHundredths();
  virtual std::uint16_t BiosTicks(bool& midnightPassed);
  virtual std::int32_t BiosTickCounter();
  // The DOS date, and setting it. The real clock leaves the system's date
  // alone: on this host nothing consumes the midnight flag, so the date
  // needs no help.
  virtual void GetDosDate(int& year, int& month, int& day);
  virtual void SetDosDate(int /*year*/, int /*month*/, int /*day*/) {}

 private:
  int lastDay_ = -1;
};

// ---------------------------------------------------------------------------
// Files, by DOS name.

// An open file. Move-only; the destructor closes it silently.
class File {
 public:
  File() = default;
  explicit File(int handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  int Release() {
    int h = handle_;
    handle_ = -1;
    return h;
  }

 private:
  int handle_ = -1;
};

enum class OpenMode {
  Read,       // an existing file, for reading
  ReadWrite,  // an existing file, read/write, shared with other processes
  Create,     // created or truncated, read/write
  CreateNew,  // created; fails with 80 when it exists in any spelling
  // Created under exactly the name given, other spellings not looked for;
  // fails with 80 when that name exists. For a caller that has just listed
  // the directory itself, where looking again would read it twice.
  CreateNewExact,
  Append,  // an existing file, writes go to its end
};

// Who may use a file this system makes, before the umask takes its share.
enum class Access {
  Everyone,  // 0666: the BBS's files, the tosser's files, the ledger
  Group,     // 0660: a netmail message, which carries the AreaFix password
  Owner,     // 0600: pelmox.cfg, which holds it too
};

// Whether the name of a file may be a link. Folders that BBS nodes, doors
// and a DOS emulator write are no place to trust one: the BBS's files, the
// message bases, the work directories and every new or temporary file are
// never reached through a link. The sysop's own text files (the settings,
// the ledger, the tosser's files) may be linked in from elsewhere; then the
// file the link resolves to is the one read and written, and the link stays.
// Such a link is the sysop's only when it belongs to root or to the user
// this program runs as, and so must every link it leads through: one of
// another user's is refused like a link where none may be.
enum class Links {
  Refuse,
  Follow,
};

constexpr int IoFileExists = 80;
// A text file longer than any the system reads (see MaxTextFileBytes).
constexpr int IoFileTooLarge = 8;

// The longest text file read: a tosser's file, the ledger, a settings file
// or an echo list beyond this is no file of theirs, and reading it would
// only exhaust the memory.
inline constexpr std::int64_t MaxTextFileBytes = std::int64_t{64} << 20;

// Every temporary file this system makes has a name of its own that begins
// with this, so that one a killed run left behind can be told at a glance.
inline constexpr std::string_view TemporaryPrefix = "~zyl";

// A new version of a file on its way: a temporary file beside the file it
// replaces, open for writing. Its paths are the host's own; only the Files
// that began it uses them.
struct Replacement {
  File file;
  std::string target;
  std::string temporary;
  Access access = Access::Everyone;
};

// What a transfer did: a DOS code and the byte count.
struct Transfer {
  int code = IoOk;
  std::size_t count = 0;
};

// Files and directories named the DOS way: a drive letter maps through the
// drive map, other paths are host paths (bare names in the current
// directory); `\` and `/` both separate, and each name is matched without
// regard to case. All results are DOS codes.
class Files {
 public:
  virtual ~Files() = default;
  // Opens a regular file: anything else (a directory, a device, a FIFO,
  // which could otherwise block for ever) is refused with 5, and so is a
  // link unless `links` says to follow it. A file made new takes the group
  // of its folder, and the folder's owner when this program runs as root,
  // so that the BBS's own user can still use it. The defaults are given
  // here once, for every implementation, which overrides OpenFile.
  [[nodiscard]] int Open(std::string_view path, OpenMode mode, File& file,
                         Access access = Access::Everyone,
                         Links links = Links::Refuse) {
    return OpenFile(path, mode, file, access, links);
  }
  [[nodiscard]] virtual Transfer Read(File& file,
                                      std::span<std::uint8_t> into) = 0;
  [[nodiscard]] virtual Transfer Write(File& file,
                                       std::span<const std::uint8_t> from) = 0;
  [[nodiscard]] virtual int Seek(File& file, std::int64_t offset) = 0;
  [[nodiscard]] virtual int Size(File& file, std::int64_t& size) = 0;
  // Cuts an open file, opened for writing, to a length.
  [[nodiscard]] virtual int Truncate(File& file, std::int64_t length) = 0;
  [[nodiscard]] virtual int Sync(File& file) = 0;
  [[nodiscard]] virtual int Close(File& file) = 0;

  // Begins a new version of the file at `path`: a temporary file with a
  // name of its own (TemporaryPrefix, never a name that exists), made for
  // its owner only in the folder of the file it will replace. With
  // Links::Follow a link at `path` stays and the file it resolves to is the
  // one replaced; with Links::Refuse a link there is itself replaced, its
  // file untouched. Anything at `path` other than a regular file or such a
  // link is refused with 5.
  [[nodiscard]] virtual int BeginReplace(std::string_view path, Links links,
                                         Access access,
                                         Replacement& replacement) = 0;
  // Puts the new version in place: the temporary file is flushed, given the
  // owner (when this program runs as root; otherwise the owner can't be
  // kept), group and mode of the file it replaces (a new file's those of a
  // file made new; Access::Owner always 0600), closed and renamed over the
  // file, and the folder is flushed. On failure the temporary file is gone
  // and the file is as it was.
  [[nodiscard]] virtual int CommitReplace(Replacement& replacement) = 0;
  // Gives up a new version: the temporary file is closed and removed.
  virtual void AbandonReplace(Replacement& replacement) = 0;
  // A scratch file in a folder for this run only, for its owner only, with
  // no name in the folder: nothing of it is left when the program ends,
  // however it ends.
  [[nodiscard]] virtual int OpenScratch(std::string_view directory,
                                        File& file) = 0;
  // Empties a work directory of everything but the directories in it and
  // removes it. It works on the opened directory, so nothing outside it is
  // touched: a link in the directory's place, or in it, is removed and never
  // followed. 3 when there is no such directory, 5 when it could not go.
  [[nodiscard]] virtual int RemoveWorkDirectory(std::string_view path) = 0;
  // Whether two paths name one and the same existing directory.
  [[nodiscard]] virtual bool SameDirectory(std::string_view a,
                                           std::string_view b) = 0;
  // Whether an open file is one that only this program's user (or root)
  // could have made and can change: a regular file owned by root or by the
  // user this program runs as, writable by nobody else. What the program
  // keeps for itself (its journal, its lock file) must be.
  [[nodiscard]] virtual bool OwnFile(File& file) = 0;

  // Whether a regular file of that name exists.
  [[nodiscard]] virtual bool Exists(std::string_view path) = 0;
  [[nodiscard]] virtual bool DirectoryExists(std::string_view path) = 0;
  [[nodiscard]] virtual int Delete(std::string_view path) = 0;
  // Renames, replacing a file of the new name; both in one directory tree.
  [[nodiscard]] virtual int Rename(std::string_view from,
                                   std::string_view to) = 0;
  [[nodiscard]] virtual int MakeDirectory(std::string_view path) = 0;
  [[nodiscard]] virtual int RemoveDirectory(std::string_view path) = 0;
  // Block transfers of the shared record files at an absolute offset. DOS
  // refuses a transfer over a range that another open file holds locked,
  // with 33; so do these. A short read gives 100, a short write 101.
  [[nodiscard]] virtual Transfer ReadAt(File& file, std::int64_t offset,
                                        std::span<std::uint8_t> into) = 0;
  [[nodiscard]] virtual Transfer WriteAt(
      File& file, std::int64_t offset, std::span<const std::uint8_t> from) = 0;
  // Locks or unlocks a byte range for this open file, one attempt: 33 when
  // another open file holds a lock over it.
  [[nodiscard]] virtual int LockRegion(File& file, std::int64_t offset,
                                       std::int64_t length, bool lock) = 0;
  // Locks a byte range, queued behind the lock another open file holds over
  // it: the wait is the host's own, which hands the range over the moment
  // it is let go, with nothing polled. It ends with 33 when `milliseconds`
  // have passed (a negative count waits as long as it takes), when a signal
  // comes, and, with `wakeOnInput`, when keys are typed on the terminal, so
  // that the caller can look at them for Ctrl-Break and wait on.
  [[nodiscard]] virtual int WaitLockRegion(File& file, std::int64_t offset,
                             std::int64_t length, int milliseconds,
                             bool wakeOnInput) = 0;

  // A file's time stamp as DOS packs it: the date ((year - 1980) << 9 |
  // month << 5 | day) in the high word, the time (hour << 11 | minute << 5 |
  // second / 2) in the low word, local time. Read from and written to the
  // modification time.
  [[nodiscard]] virtual int GetFileTime(std::string_view path,
                                        std::uint32_t& packed) = 0;
  [[nodiscard]] virtual int SetFileTime(std::string_view path,
                                        std::uint32_t packed) = 0;
  // A file's length.
  [[nodiscard]] virtual int FileLength(std::string_view path,
                                       std::int64_t& length) = 0;

  // The names of the regular files in a directory that match a DOS wild-card
  // pattern (`*.NA`, `?.MSG`), without regard to case, sorted by name.
  [[nodiscard]] virtual std::vector<std::string> FindFiles(
      std::string_view directory, std::string_view pattern) = 0;
  // The same names handed one at a time to `visit`, in the directory's own
  // order, as one pass over the directory finds them: for a caller that
  // keeps only what it needs of a large directory (PELMOX its highest
  // number), which neither holds nor sorts every name.
  virtual void VisitFiles(std::string_view directory, std::string_view pattern,
                          const std::function<void(std::string_view)>& visit) {
    for (const std::string& name : FindFiles(directory, pattern)) visit(name);
  }
  // Writes the directory entries of a directory to disk.
  [[nodiscard]] virtual int SyncDirectory(std::string_view directory) = 0;
  // While on (calls nest), a folder that a name is looked for in without
  // regard to case is read once and its names kept, this program's own
  // changes put into them: an operation that opens and makes several files
  // in a folder of thousands reads it once, not once a file. Only for a
  // stretch in which nothing else changes the folder's names.
  virtual void KeepListings(bool /*keep*/) {}

 protected:
  // Open, with every argument given.
  [[nodiscard]] virtual int OpenFile(std::string_view path, OpenMode mode,
                                     File& file, Access access,
                                     Links links) = 0;
};

// Keeps the listings (Files::KeepListings) while it lives.
class ListingScope {
 public:
  explicit ListingScope(Files& files) : files_(files) {
    files_.KeepListings(true);
  }
  ~ListingScope() { files_.KeepListings(false); }
  ListingScope(const ListingScope&) = delete;
  ListingScope& operator=(const ListingScope&) = delete;

 private:
  Files& files_;
};

// The DOS version this host answers as, major * 100 + minor.
inline constexpr int HostDosVersion = 700;

// Whether a name matches a DOS wild-card pattern, without regard to case.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// The directory part of a stored path, with its separator ("C:\BBS\" of
// "C:\BBS\CONFIG.SL2", "" of a bare name).
std::string DirectoryPart(std::string_view path);

// ---------------------------------------------------------------------------
// Child programs.
class Processes {
 public:
  virtual ~Processes() = default;
  // Why a program would not be run, or "" when it would. The file checked
  // is the one a link resolves to; when this program runs as root it is
  // refused when it or its folder can be changed by anyone but root,
  // otherwise when by everyone, and so is a link on the way to it that lies
  // in such a folder, since whoever changes the link chooses the file. Run
  // checks again and runs the very file it checked, so the name can't be
  // swapped in between.
  virtual std::string Refusal(std::string_view program) = 0;
  // Starts a program without a shell with its arguments, draws what it
  // writes on the console, and waits for it. The program is a stored path;
  // a bare name is looked for in the current directory, then on the search
  // path. Returns its exit status, or -1 when it could not be started or
  // was refused.
  virtual int Run(std::string_view program,
                  const std::vector<std::string>& arguments) = 0;
};

// ---------------------------------------------------------------------------
// Everything the programs ask of the machine; tests hand in a scripted one.
struct Env {
  Console& console;
  Files& files;
  Clock& clock;
  Processes& processes;
  Environment& environment;
  ExitSteps& exitSteps;
};

// ---------------------------------------------------------------------------
// Text files: code page 437 lines, CR LF written, CR LF or a lone LF read,
// 1Ah ends the file. Any failure ends the program with the run-time I/O error
// report: a line with the code, and the code as the exit code.

// Writes the run-time I/O error line for a file and ends the program with
// the code.
[[noreturn]] void RunTimeIoError(Env& env, int code, std::string_view name);

class TextReader {
 public:
  // Opens an existing text file for reading; ends the program when it can't,
  // and with 8 when it is longer than MaxTextFileBytes. A link at the name
  // is followed: the file it names must be a regular file.
  TextReader(Env& env, std::string_view path);
  ~TextReader();
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Reads one line into a buffer of `capacity` characters: the rest of a
  // longer line is dropped. At the end of the file the line is empty.
  std::string ReadLine(std::size_t capacity = 255);
  // The same into `line`, whose storage is used again.
  void ReadLineInto(std::string& line, std::size_t capacity = 255);
  // Reads a signed 16-bit decimal number: every byte up to 20h (line ends
  // included) is skipped, then the following run of other bytes is the
  // number's text, at most `maximumLength` bytes of it. 0 at the end of the
  // file; ends the program with 106 when the text is not a number. The rest
  // of its line stays to be read.
  std::int16_t ReadNumber(std::size_t maximumLength = SIZE_MAX);
  // Drops the rest of the current line.
  void SkipLine();
  // Whether the end of the file has been reached (or a 1Ah is next).
  bool AtEnd();
  void Close();

 private:
  int Peek();  // next byte, or -1 at the end
  void Advance();

  Env& env_;
  std::string name_;
  File file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t position_ = 0;
  bool endOfData_ = false;
};

// Whether TextReader::ReadNumber, with the same `maximumLength`, takes a
// number from this line and accepts it (the rest of the line, which its
// callers skip, may hold anything): what a settings line that is read as a
// number must be before it is stored. A line of blanks is no number: the
// reader would take the next line's.
bool ReadsAsNumber(std::string_view line, std::size_t maximumLength = SIZE_MAX);
// What an answer that is no such number is told.
inline constexpr std::string_view NumberRefusal =
    "That is not a number from -32768 to 32767.";

// Every line of a text file, each read whole: a file always has at least
// one line, an empty file one empty line. Ends the program with the
// run-time I/O error when the file can't be read.
std::vector<std::string> ReadTextLines(Env& env, std::string_view path);
// The same lines handed one at a time, in the file's order, to `visit`,
// through one buffer: what it costs in memory does not grow with the file.
void ForEachTextLine(Env& env, std::string_view path,
                     const std::function<void(std::string_view)>& visit);

enum class WriteMode {
  Replace,  // the whole file, written beside it and then renamed over it
  Create,   // a new file, made in place; fails with 80 when the name exists,
            // and a file it made but could not write whole is removed again
  Append,   // added at the end of an existing file
};

class TextWriter {
 public:
  // Replace writes the lines to a temporary file of its own beside the file
  // (Files::BeginReplace), through a buffer that goes out whenever it fills,
  // and at Close flushes it and renames it over the file, so an interrupted
  // run leaves the old file or the new one, with the old file's owner and
  // mode; a writer destroyed before its Close leaves the old file. Append
  // writes everything in one transfer at Close: first a CR LF when the file's
  // last line has no line end, and in place of the end-of-file marks (1Ah) the
  // file ends with, which a DOS reader stops at. A failed append is taken back,
  // so the file is as it was, its length and its marks. These are the sysop's
  // own files: a link at the name is followed to the file it names and stays a
  // link.
  TextWriter(Env& env, std::string_view path, WriteMode mode,
             Access access = Access::Everyone);
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  // Puts the text on disk; ends the program with the run-time I/O error when
  // any step fails.
  void Close();

 private:
  Env& env_;
  std::string path_;
  WriteMode mode_;
  Access access_;
  // Puts the buffer into the replacement, begun at the first call.
  void Drain();

  std::string contents_;
  bool closed_ = false;
  Replacement replacement_;
  bool replacing_ = false;
};

// ---------------------------------------------------------------------------
// The real machine. On Windows the same names stand for its side of the
// seam (win32_*.cc): its files, console and child programs.

// The files of this machine, with the drive map taken from ZYLOCON_DRIVES
// (`C=/srv/bbs/c;D=/srv/bbs/d`) and bare names found in the environment's
// current directory.
// With `waitClock`, a lock's wait (WaitLockRegion) is one attempt, that
// clock's Sleep and another attempt, for tests whose clock moves only when
// the program waits.
std::unique_ptr<Files> MakePosixFiles(const Environment& environment,
                                      Clock* waitClock = nullptr);

// Whether standard input and standard output are both a terminal.
bool HaveTerminal();

// The real Env. With `fullScreen` it takes over the terminal for the 80 x 25
// console and gives it back, restored, when destroyed or when the process is
// told to terminate or hang up; without it the console's text goes to
// standard output line by line.
class PosixEnv {
 public:
  explicit PosixEnv(bool fullScreen);
  ~PosixEnv();
  PosixEnv(const PosixEnv&) = delete;
  PosixEnv& operator=(const PosixEnv&) = delete;
  Env& Get();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace platform
