// Pieces of the platform layer shared by its own files and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace platform {

// A letter as DOS compares names: a to z as A to Z, every other byte as it
// is.
inline char FoldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The DOS code that matches an errno value: how the host implementations
// give their failures, since no errno value shows above the seam.
int DosCodeFromErrno(int err);
// The DOS code of a failed write, flush or close: the full disk and the file
// size limit as themselves (IoDiskFull, IoFileSizeLimit), access denied and
// a lock as themselves, anything else the disk write error.
int WriteCodeFromErrno(int err);
// The same of a DOS code the host gave a failed write.
int WriteCode(int code);

// Ends the program when the host was told to end it (a signal, a console
// close), deferred or not: each host's own.
void EndIfTerminationCame();
// The same, unless ends are deferred (DeferredEnds).
void CheckTermination();
// Whether a DeferredEnds holds termination back.
bool TerminationDeferred();

// Each host's side of the real Env (HostEnv, made in host_env.cc).
std::unique_ptr<Environment> MakeHostEnvironment();
std::unique_ptr<Clock> MakeHostClock();
// Has the signals or console events that end the program marked; with the
// screen, an interrupt is Ctrl-Break rather than an end.
void InstallEndHandlers(bool fullScreen);
std::unique_ptr<Processes> MakeHostProcesses(const Environment& environment,
                                             Console& console, bool fullScreen);
// Standard output as a plain stream, for a program without a screen.
std::unique_ptr<Terminal> MakeStreamTerminal();

// How many folders the POSIX files have read for look-ups without regard to
// case while their listings were kept (Files::KeepListings): what the tests
// of the kept listings look at.
std::size_t FoldersReadForLookUps();

// A path's parts between its separators (\ and / alike), empty ones left out.
std::vector<std::string> SplitComponents(std::string_view path);
// The host folder the drive map (ZYLOCON_DRIVES, `C=/srv/bbs/c;D=...`) gives
// a drive letter, as the map spells it, or "" when the letter has none.
std::string DriveMapEntry(const Environment& environment, char letter);

// Where the walk of a DOS path starts.
struct PathStart {
  enum class From {
    Drive,      // the folder the drive map gives the path's drive
    HostDrive,  // the host's own drive of that letter: no drive map is given
    Root,       // the root: the path begins with a separator
    Current,    // the current directory
  };
  From from = From::Current;
  char drive = 0;      // Drive, HostDrive: the letter, upper-cased
  std::string folder;  // Drive: the map's folder as spelt; else the current
                       // directory
};

// A host's side of the walk of a DOS path: the folders it goes through, as
// the host keeps them. Where a walk starts, ".", "..", which name is the
// last and what a missing name means are the same on every host
// (WalkToFolder, WalkToLast); each host keeps only how a name is found in
// a folder and how the walk goes into it.
class FolderWalk {
 public:
  virtual ~FolderWalk() = default;
  // Goes to where the path starts; 3 when it can't.
  virtual int Begin(const PathStart& start) = 0;
  // Goes back to the folder before (or the one above), never above where a
  // drive's path started.
  virtual int Up() = 0;
  // Finds `name` in the folder reached: 0 with its spelling there (the exact
  // spelling when it exists, else one that matches without regard to case),
  // 2 when it is not there, another code when the folder can't be looked
  // in. With `exact` a host may take the name as it is spelt unlooked.
  virtual int Find(const std::string& name, bool exact,
                   std::string& spelling) = 0;
  // Goes on into the folder `spelling` (as Find gave it) of the folder
  // reached: 3 when it is no folder, 5 when it is a link refused.
  virtual int Into(const std::string& spelling) = 0;
};

// One part of a walk: "." stays, ".." goes up, a name is found (as spelt
// with `exact`) and gone into; a name that isn't there is 3.
int WalkPart(FolderWalk& walk, const std::string& part, bool exact);
// Walks a DOS path to the folder that all of its parts name. A drive the
// drive map does not give is 3 when a map is given (the map holds every
// drive a BBS under it has), else the host's own drive of the letter.
int WalkToFolder(const Environment& environment, std::string_view path,
                 FolderWalk& walk);
// Walks a DOS path to the folder of its last name and finds the name there
// (`name`; "." when the path ends at a folder by ".", ".." or none): 2 for
// a last name that isn't there, `name` then as given, unless `forCreate`,
// which keeps the spelling given, as `exactLast` always does.
int WalkToLast(const Environment& environment, std::string_view path,
               bool forCreate, bool exactLast, FolderWalk& walk,
               std::string& name);
// The last name of a walk found in the folder reached, as WalkToLast does.
int FindLast(FolderWalk& walk, const std::string& last, bool forCreate,
             bool exactLast, std::string& name);

// Turns the bytes a terminal sends into DOS key codes: UTF-8 into code page
// 437, escape sequences of arrows and function keys into 0 and a scan code,
// 127 into Backspace, LF into Enter, Ctrl-C into Ctrl-Break. Sequences it
// does not know, Alt chords and invalid UTF-8 are dropped whole. An ESC that
// no sequence follows within the escape delay is the ESC key (Flush).
class KeyDecoder {
 public:
  // The code page 437 character of each byte from 80h up (0: none, the
  // byte is dropped), for a terminal that sends one byte per character.
  using HighBytes = std::array<std::uint8_t, 128>;
  KeyDecoder() = default;
  // A decoder that takes the bytes of 80h and up one by one through the
  // table instead of as UTF-8.
  explicit KeyDecoder(const HighBytes& highBytes) : highBytes_(highBytes) {}

  // Takes one byte.
  void Feed(std::uint8_t byte);
  // Called when the escape delay has passed with no further byte.
  void Flush();
  // Whether a sequence has begun and waits for more bytes.
  bool Pending() const { return state_ != State::Ground; }
  // Whether Ctrl-Break was seen since the last call (clearing the mark).
  bool TakeBreak() {
    bool seen = break_;
    break_ = false;
    return seen;
  }
  std::deque<std::uint8_t>& keys() { return keys_; }

 private:
  enum class State { Ground, Escape, Csi, SkipCsi, Ss3, Utf8 };
  void Ground(std::uint8_t byte);
  void FinishCsi(std::uint8_t final);
  void Extended(int scanCode);

  State state_ = State::Ground;
  std::string sequence_;
  char32_t codePoint_ = 0;
  int utf8Left_ = 0;
  char32_t utf8Minimum_ = 0;
  bool break_ = false;
  std::deque<std::uint8_t> keys_;
  std::optional<HighBytes> highBytes_;
};

// The printable ASCII character nearest to the glyph of a code page 437
// byte, for a terminal that shows ASCII and nothing more: a letter without
// its accent, '+' for a corner or a joint of lines, '#' for a shade or a
// block, a blank for 0 and FFh.
char Cp437ToAscii(std::uint8_t byte);

// The shape that a code page 437 box or line character (B3h to DAh) takes
// in a terminal's own line-drawing set, which has single lines only: a
// double or a mixed line takes the shape of its single twin. None for
// every other byte.
enum class LineShape {
  None,
  Horizontal,
  Vertical,
  UpperLeft,  // corners
  UpperRight,
  LowerLeft,
  LowerRight,
  LeftTee,  // joints, named by the side of the box they stand on
  RightTee,
  TopTee,
  BottomTee,
  Cross
};
LineShape Cp437LineShape(std::uint8_t byte);

// Code page 437 text as the command line prints it, in UTF-8: the bytes
// below 20h and 7Fh in caret notation (^[ for ESC, ^G for BEL, ^@ for NUL,
// ^? for 7Fh), since the text may come from outside (a line of a tosser
// file, a file name) and a terminal would obey them; a tab stays a tab.
// Bytes of 80h and up are their code page 437 characters.
std::string TranscriptText(std::string_view cp437Text);

// Resolves a stored path to a host path: the drive map, the current
// directory, `\` and `/` as separators, each existing name matched without
// regard to case (an exact spelling wins). With `forCreate` a missing last
// name keeps the spelling given. Returns a DOS code (2 when the last name is
// missing, 3 when a directory on the way is, 5 when a link or a junction on
// the way is refused, as Files refuses it) and the host path. With
// `exactLast` the last name is taken as it is spelled.
int ResolvePath(const Environment& environment, std::string_view path,
                bool forCreate, std::string& hostPath, bool exactLast = false);

}  // namespace platform
