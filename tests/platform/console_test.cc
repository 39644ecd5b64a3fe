/*
 * Checks what a Console leaves on its 80-column screen and what it sends to the transcript, which
 * follow different rules for line ends, pauses and the bottom row. RecordingTerminal keeps the
 * transcript as lines and FakeClock keeps the sleeps, so both can be compared after a run.
 * TranscriptText, which makes control bytes visible, is tested apart, since the Console hands its
 * text to the terminal unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform_internal.h"
#include "platform/scripted_env.h"

namespace platform {
namespace {

// The caret form is the byte with bit 0x40 flipped: 1Bh gives "[" and 7Fh gives "?". Tab alone is
// passed through, and bytes from 80h up become the characters code page 437 has for them.
TEST(TranscriptText, ShowsControlBytesInCaretNotation) {
  struct Case {
    std::string cp437;
    std::string printed;
  };
  const Case cases[] = {
      {"plain text, 100%", "plain text, 100%"},
      {"\x1b]0;owned\x07", "^[]0;owned^G"},
      {"\x1b[2J\x1b[H", "^[[2J^[[H"},
      {std::string("a\0b", 3), "a^@b"},
      {"\x01\x1a\x1f", "^A^Z^_"},
      {"line\r\nnext\n", "line^M^Jnext^J"},
      {"\x08\x7f", "^H^?"},
      {"col\tumn", "col\tumn"},
      {"caf\x82 \xc4\xff", "caf\u00e9 \u2500\u00a0"},
      {"\x9b[2J", "\u00a2[2J"},  // 9Bh: CSI to some terminals, here a cent
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.cp437));
    EXPECT_EQ(c.printed, TranscriptText(c.cp437));
  }
}

// The transcript as lines: the text of each, split only where the console
// ended a line.
class RecordingTerminal final : public Terminal {
 public:
  void Show(const ScreenBuffer&) override {}
  std::optional<std::uint8_t> NextKey() override { return key::Enter; }
  // Asking clears the flag, so a test can tell from breakPending whether the console has looked
  // for a break.
  bool TakeBreak() override { return std::exchange(breakPending, false); }
  void DiscardKeys() override {}
  void Transcript(std::string_view text) override { lines.back() += text; }
  void TranscriptLineEnd() override { lines.emplace_back(); }
  bool KeepsScreen() const override { return keepsScreen; }

  // Starts with one empty line because Transcript appends to back(), which needs an element. An
  // empty last entry thus means that the line before it was ended.
  std::vector<std::string> lines{""};
  bool keepsScreen = true;
  bool breakPending = false;
};

TEST(ConsoleBottomRow, TakesNoLineAndEndsNothing) {
  RecordingTerminal terminal;
  FakeClock clock;
  Console console(terminal, clock);
  // This text goes to the transcript and is then overwritten on the screen. The cursor and
  // attribute set next differ from those the row uses, so a failure to restore them would show.
  console.MoveCursor(5, 25);
  console.PutText("row");
  console.MoveCursor(3, 7);
  console.SetAttribute(0x1E);
  // A Ctrl-Break waits for the next operation that looks for it.
  terminal.breakPending = true;
  std::vector<Cell> cells(80, Cell{'n', 0x70});
  // A line feed in a cell must show as a blank in column 2, not move the cursor.
  cells[1].ch = '\n';
  console.PutOnBottomRow(cells);
  EXPECT_EQ("n nnnnn", console.screen().TextAt(1, 25, 7));
  EXPECT_EQ(' ', console.screen().At(80, 25).ch);  // never the 80th: no scroll
  EXPECT_EQ(0x70, console.screen().At(79, 25).attr);
  EXPECT_EQ(3, console.screen().column());
  EXPECT_EQ(7, console.screen().row());
  EXPECT_EQ(0x1E, console.Attribute());
  // Nothing of it in the transcript, which has only the test's own text.
  EXPECT_EQ((std::vector<std::string>{"row"}), terminal.lines);
  EXPECT_TRUE(terminal.breakPending);
}

TEST(ConsoleTranscript, OnlyTheConsolesOwnLineEndsEndLines) {
  RecordingTerminal terminal;
  FakeClock clock;
  Console console(terminal, clock);
  // The CR and LF inside the text stay in the line. The first PutLine ends that line and the
  // second ends an empty one, which makes three entries.
  console.PutText("file \x1b[2J\r\n");
  console.PutLine(" found");
  console.PutLine();
  EXPECT_EQ((std::vector<std::string>{"file \x1b[2J\r\n found", "", ""}),
            terminal.lines);
}

TEST(ConsoleTranscript, AChildsLineEndsEndLinesEvenSplitAcrossReads) {
  RecordingTerminal terminal;
  FakeClock clock;
  Console console(terminal, clock);
  // A CR at the end of a read can't be judged until the next read: followed by LF it belongs to
  // the line end and is dropped, otherwise it is text. In "stays\r", "\r", "\n" only the second CR
  // goes with the LF, so the first is kept.
  for (const char* read :
       {"Areafix Message made\r", "\nbare LF\nCR alone\rstays\r", "\r",
        "\n\x1b]0;t\x07", "", "!\r\n"}) {
    console.PutProgramOutput(read);
  }
  EXPECT_EQ(
      (std::vector<std::string>{"Areafix Message made", "bare LF",
                                "CR alone\rstays\r", "\x1b]0;t\x07!", ""}),
      terminal.lines);
}

// Without a screen Pause doesn't sleep but ends a line that has text, so "Deleted" and "Removing"
// come apart. With one it sleeps and leaves the transcript alone, so they run together.
TEST(ConsolePause, HoldsAScreenAndOnlyEndsALineWithoutOne) {
  for (const bool keepsScreen : {true, false}) {
    SCOPED_TRACE(keepsScreen ? "a screen" : "no screen");
    RecordingTerminal terminal;
    terminal.keepsScreen = keepsScreen;
    FakeClock clock;
    Console console(terminal, clock);
    console.PutText("Subboard GENERAL Deleted");
    console.Pause(1000);
    console.PutLine("Removing GENERAL from the rest of the files");
    console.Pause(1000);  // no line begun: nothing to end
    console.PutProgramOutput("Areafix Message made");
    console.Pause(1000);
    console.Wait(100);  // a wait for another run waits without a screen too
    // The screen is the same either way.
    EXPECT_EQ("Subboard GENERAL DeletedRemoving GENERAL from the rest of th",
              console.screen().TextAt(1, 1, 60));
    if (keepsScreen) {
      EXPECT_EQ((std::vector<int>{1000, 1000, 1000, 100}), clock.sleeps());
      EXPECT_EQ((std::vector<std::string>{
                    "Subboard GENERAL DeletedRemoving GENERAL from the rest "
                    "of the files",
                    "Areafix Message made"}),
                terminal.lines);
    } else {
      EXPECT_EQ((std::vector<int>{100}), clock.sleeps());
      EXPECT_EQ((std::vector<std::string>{
                    "Subboard GENERAL Deleted",
                    "Removing GENERAL from the rest of the files",
                    "Areafix Message made", ""}),
                terminal.lines);
    }
  }
}

}  // namespace
}  // namespace platform
