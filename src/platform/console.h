// The console: DOS key codes, the terminal that keys come from and the
// screen is shown on, the text console over it with its Ctrl-Break rule, and
// the ends held back while an operation must not be cut in half.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"

namespace platform {

class Clock;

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
  // Writes cells from column 1 of the bottom row, at most 79 of them (the
  // 80th would scroll the screen), keeps the cursor and the attribute, and
  // shows the screen: a note about the run that takes no line of its own.
  // It looks for no Ctrl-Break, as it may be drawn while a file is being
  // written, which an end must not cut short.
  void PutOnBottomRow(const std::vector<Cell>& cells);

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

}  // namespace platform
