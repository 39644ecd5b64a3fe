#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "testkit/failing_files.h"
#include "testkit/testkit.h"

namespace platform {
namespace {

using testkit::ExpectProgramExit;
using testkit::ScriptedDir;

TEST(TextReader, ReadsLinesByTheDosRules) {
  ScriptedDir dir;
  dir.Write("t", std::string("one\r\ntwo\nthree\rfour\r\n\r\nNUL\0in\r\n"
                             "after\x1a"
                             "hidden\r\n",
                             45));
  TextReader file(dir.env(), "t");
  EXPECT_EQ("one", file.ReadLine());
  EXPECT_EQ("two", file.ReadLine());    // a lone LF ends a line
  EXPECT_EQ("three", file.ReadLine());  // so does a lone CR
  EXPECT_EQ("four", file.ReadLine());
  EXPECT_EQ("", file.ReadLine());
  EXPECT_EQ(std::string("NUL\0in", 6), file.ReadLine());
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ("after", file.ReadLine());  // 1Ah ends the file
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ("", file.ReadLine());
}

TEST(TextReader, ALongLineGivesItsFirstCharactersAndTheRestIsDropped) {
  ScriptedDir dir;
  dir.Write("t", std::string(300, 'x') + "\r\nnext\r\n");
  TextReader file(dir.env(), "t");
  EXPECT_EQ(std::string(80, 'x'), file.ReadLine(80));
  EXPECT_EQ("next", file.ReadLine(80));
}

TEST(TextReader, LinesLongerThanTheReadChunkStillEndRight) {
  ScriptedDir dir;
  dir.Write("t", std::string(200000, 'y') + "\r\nlast");
  TextReader file(dir.env(), "t");
  EXPECT_EQ(std::string(255, 'y'), file.ReadLine());
  EXPECT_EQ("last", file.ReadLine());
  EXPECT_TRUE(file.AtEnd());
}

TEST(TextReader, ReadsNumbersAfterSkippingBlanksAndLineEnds) {
  ScriptedDir dir;
  dir.Write("t", "  12 remark\r\n\r\n-7\r\n+3\r\n32767\r\n-32768\r\n");
  TextReader file(dir.env(), "t");
  EXPECT_EQ(12, file.ReadNumber());
  EXPECT_EQ(" remark", file.ReadLine());
  EXPECT_EQ(-7, file.ReadNumber());  // the empty line is skipped
  EXPECT_EQ(3, file.ReadNumber());
  EXPECT_EQ(32767, file.ReadNumber());
  EXPECT_EQ(-32768, file.ReadNumber());
  EXPECT_EQ(0, file.ReadNumber());  // at the end of the file
}

TEST(TextReader, ANonNumberEndsTheProgramWith106) {
  for (const std::string text :
       {"abc\r\n", "12x\r\n", "32768\r\n", "-32769\r\n", "-\r\n",
        "99999999999999999999999\r\n", "1.5\r\n"}) {
    SCOPED_TRACE(text);
    ScriptedDir dir;
    dir.Write("t", text);
    TextReader file(dir.env(), "t");
    ExpectProgramExit(106, [&] { file.ReadNumber(); });
    EXPECT_NE(std::string::npos, dir.scripted().TextAt(1, 1, 80).find("106"));
  }
}

TEST(ReadsAsNumber, AgreesWithTheReaderOnALineOfItsOwn) {
  struct Case {
    std::string line;
    std::size_t limit;
    bool number;
  };
  const std::string digits32(32, '0');
  const Case cases[] = {
      {"1", SIZE_MAX, true},
      {"  -32768", SIZE_MAX, true},
      {"+32767 and a remark", SIZE_MAX, true},
      {"0001", SIZE_MAX, true},
      {"", SIZE_MAX, false},
      {"   ", SIZE_MAX, false},  // the reader would take the next line's
      {"abc", SIZE_MAX, false},
      {"1(zone", SIZE_MAX, false},
      {"32768", SIZE_MAX, false},
      {"-32769", SIZE_MAX, false},
      {"99999999999999999999999", SIZE_MAX, false},
      {"-", SIZE_MAX, false},
      {"1.5", SIZE_MAX, false},
      {"\x01"
       "1",
       SIZE_MAX, true},  // control bytes are blanks to the reader
      // With a limit the reader takes that many bytes and skips the rest.
      {digits32 + "x", 32, true},
      {digits32 + "x", SIZE_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(c.number, ReadsAsNumber(c.line, c.limit));
    // The same line in a file, followed by a line that is no number.
    ScriptedDir dir;
    dir.Write("t", c.line + "\r\n-----\r\n");
    TextReader file(dir.env(), "t");
    if (c.number) {
      file.ReadNumber(c.limit);
      file.SkipLine();
      EXPECT_EQ("-----", file.ReadLine());
    } else {
      ExpectProgramExit(106, [&] { file.ReadNumber(c.limit); });
    }
  }
}

TEST(TextReader, AFileThatCannotBeOpenedEndsTheProgramWithItsCode) {
  ScriptedDir dir;
  dir.MakeDirectory("folder");
  ExpectProgramExit(2, [&] { TextReader file(dir.env(), "missing"); });
  ExpectProgramExit(3, [&] { TextReader file(dir.env(), "no\\missing"); });
  ExpectProgramExit(5, [&] { TextReader file(dir.env(), "folder"); });
  EXPECT_EQ("Run-time error 5, file access denied: folder",
            dir.scripted().TextAt(1, 3, 44));
}

TEST(TextWriter, ReplaceWritesCrLfLinesThroughATemporaryFile) {
  ScriptedDir dir;
  dir.Write("Areas.BBS", "old\r\n");
  {
    TextWriter file(dir.env(), "AREAS.BBS", WriteMode::Replace);
    file.WriteLine("first");
    file.Write("sec");
    file.WriteLine("ond");
    // Nothing reaches the file until it is closed.
    EXPECT_EQ("old\r\n", dir.Read("Areas.BBS"));
    file.Close();
  }
  EXPECT_EQ("first\r\nsecond\r\n", dir.Read("Areas.BBS"));  // same spelling
  EXPECT_EQ((std::vector<std::string>{"Areas.BBS"}),
            dir.env().files.FindFiles("", "*"));
}

TEST(TextWriter, AWriterNeverClosedLeavesTheOldFile) {
  ScriptedDir dir;
  dir.Write("zylocon.cfg", "old\r\n");
  {
    TextWriter file(dir.env(), "zylocon.cfg", WriteMode::Replace);
    file.WriteLine("new");
  }
  EXPECT_EQ("old\r\n", dir.Read("zylocon.cfg"));
}

TEST(TextWriter, AReplaceLargerThanItsBufferGoesOutWholeOrNotAtAll) {
  // 200,000 lines pass the buffer many times over: what went out before
  // Close is in the temporary file only.
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed" : "never closed");
    ScriptedDir dir;
    dir.Write("tags.dat", "old\r\n");
    std::string expected;
    {
      TextWriter file(dir.env(), "tags.dat", WriteMode::Replace);
      for (int i = 0; i < 200000; ++i) {
        const std::string line = "C" + std::to_string(i) + " FIDO.C";
        file.WriteLine(line);
        expected += line + "\r\n";
      }
      EXPECT_EQ("old\r\n", dir.Read("tags.dat"));
      if (close) file.Close();
    }
    EXPECT_EQ(close ? expected : "old\r\n", dir.Read("tags.dat"));
    EXPECT_EQ((std::vector<std::string>{"tags.dat"}),
              dir.env().files.FindFiles("", "*"));
  }
}

TEST(ForEachTextLine, GivesEveryLineWholeOnceAndAtLeastOne) {
  ScriptedDir dir;
  const std::string longLine(200000, 'x');
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {""}},
      {"\r\n", {""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"one\ntwo\rthree\r\n" + longLine + "\r\nlast\x1A after the mark",
       {"one", "two", "three", longLine, "last"}},
      {"\x1A", {""}},
  };
  for (const auto& [text, lines] : cases) {
    dir.Write("f.txt", text);
    std::vector<std::string> visited;
    ForEachTextLine(dir.env(), "f.txt",
                    [&](std::string_view line) { visited.emplace_back(line); });
    EXPECT_EQ(lines, visited);
  }
}

TEST(TextWriter, AppendAddsToAnExistingFileOnly) {
  ScriptedDir dir;
  dir.Write("tags.dat", "A B\r\n");
  TextWriter file(dir.env(), "TAGS.DAT", WriteMode::Append);
  file.WriteLine("C D");
  file.Close();
  EXPECT_EQ("A B\r\nC D\r\n", dir.Read("tags.dat"));
  TextWriter missing(dir.env(), "none.dat", WriteMode::Append);
  ExpectProgramExit(2, [&] { missing.Close(); });
}

// The new line must stand on a line of its own for every reader: after a
// last line left without its line end, and before the end-of-file marks a
// DOS reader stops at.
TEST(TextWriter, AppendEndsAnOpenLastLineAndTakesThePlaceOfEndMarks) {
  const std::string marks(5000, '\x1a');  // more than one read of the end
  const struct {
    std::string before, after;
  } cases[] = {
      {"A B", "A B\r\nC D\r\n"},
      {"A B\r\n\x1a", "A B\r\nC D\r\n"},
      {"A B\x1a", "A B\r\nC D\r\n"},
      {"A B\r\n\x1a\x1a\x1a\x1a\x1a\x1a\x1a\x1a\x1a\x1a", "A B\r\nC D\r\n"},
      {"A B" + marks, "A B\r\nC D\r\n"},
      {"A B\n", "A B\nC D\r\n"},  // a lone LF or CR ends a line too
      {"A B\r", "A B\rC D\r\n"},
      {"", "C D\r\n"},
      {"\x1a", "C D\r\n"},
      {marks, "C D\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before.substr(0, 20)));
    ScriptedDir dir;
    dir.Write("areas.bbs", c.before);
    TextWriter file(dir.env(), "areas.bbs", WriteMode::Append);
    file.WriteLine("C D");
    file.Close();
    EXPECT_EQ(c.after, dir.Read("areas.bbs"));
    const std::vector<std::string> lines =
        c.after.starts_with("A B") ? std::vector<std::string>{"A B", "C D"}
                                   : std::vector<std::string>{"C D"};
    EXPECT_EQ(lines, ReadTextLines(dir.env(), "areas.bbs"));
  }
  // Nothing to append: the file stays as it is, marks and all.
  ScriptedDir dir;
  dir.Write("areas.bbs", "A B\x1a");
  TextWriter(dir.env(), "areas.bbs", WriteMode::Append).Close();
  EXPECT_EQ("A B\x1a", dir.Read("areas.bbs"));
}

using testkit::FailingFiles;
using testkit::Fault;
using testkit::FileOp;

// The first write cut part of the way, as a full disk cuts it, or every
// flush failing.
Fault WriteOrSyncFault(bool failSync) {
  return failSync ? Fault{FileOp::Sync, 1, IoDiskWriteError, true, false}
                  : Fault{FileOp::Write, 1, IoDiskWriteError, false, true};
}

TEST(TextWriter, AFailedAppendTakesBackWhatItWrote) {
  const std::string line = "C:\\ECHOMAIL\\CHAT FIDO.CHAT 1:2320/100";
  for (const std::string& before :
       {line + "\r\n", line, line + "\r\n\x1a", line + std::string(40, '\x1a'),
        std::string("\x1a")}) {
    for (const bool failSync : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(before));
      SCOPED_TRACE(failSync ? "the flush fails" : "the write is cut");
      ScriptedDir dir;
      dir.Write("AREAS.BBS", before);
      FailingFiles failing(dir.env().files);
      failing.Fail(WriteOrSyncFault(failSync));
      Env env = testkit::WithFiles(dir.env(), failing);
      TextWriter file(env, "AREAS.BBS", WriteMode::Append);
      file.WriteLine("C:\\ECHOMAIL\\NEWS FIDO.NEWS 1:2320/100");
      ExpectProgramExit(101, [&] { file.Close(); });
      EXPECT_EQ(before, dir.Read("AREAS.BBS"));
      EXPECT_EQ("Run-time error 101, disk write error: AREAS.BBS",
                dir.scripted().TextAt(1, 1, 47));
    }
  }
}

TEST(TextWriter, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  for (const bool failSync : {false, true}) {
    SCOPED_TRACE(failSync ? "the commit's flush fails" : "the write is cut");
    ScriptedDir dir;
    dir.Write("zylocon.cfg", "old\r\n");
    FailingFiles failing(dir.env().files);
    // A new version is flushed by its commit, and by nothing before it.
    failing.Fail(failSync ? Fault{FileOp::CommitReplace, 1, IoDiskWriteError}
                          : WriteOrSyncFault(false));
    Env env = testkit::WithFiles(dir.env(), failing);
    TextWriter file(env, "zylocon.cfg", WriteMode::Replace);
    file.WriteLine("the new settings");
    ExpectProgramExit(101, [&] { file.Close(); });
    EXPECT_EQ("old\r\n", dir.Read("zylocon.cfg"));
    EXPECT_EQ((std::vector<std::string>{"zylocon.cfg"}),
              dir.env().files.FindFiles("", "*"));
  }
}

TEST(TextWriter, OwnerOnlyFilesAreNotReadableByOthers) {
  ScriptedDir dir;
  TextWriter file(dir.env(), "pelmox.cfg", WriteMode::Replace, Access::Owner);
  file.WriteLine("secret");
  file.Close();
#ifndef _WIN32  // Windows keeps access lists in place of modes
  EXPECT_EQ(0600u, dir.Mode("pelmox.cfg"));
#endif
}

// The ends of a run: its exit code when it ended the program.
std::optional<int> EndOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramExit& end) {
    return end.code;
  } catch (const IoFailure& failure) {
    return zylocon::TheDosReports().ExitCode(failure);
  }
  return std::nullopt;
}

TEST(TextWriter, AFailureAtAnyCallLeavesTheOldFileOrTheNewOneWhole) {
  // Each mode of writing, on a file that ends in each way an append meets;
  // every kind of call the writer makes fails at each of its calls in turn,
  // once or from then on, a transfer part of the way or not at all.
  struct Case {
    const char* what;
    WriteMode mode;
    std::optional<std::string> before;  // nullopt: no file yet
    std::string after;
  };
  const std::string line = "ECHO\\NEWS FIDO.NEWS 1:2320/100";
  const Case cases[] = {
      {"replace", WriteMode::Replace, "old\r\n", line + "\r\n"},
      {"append", WriteMode::Append, "A B\r\n", "A B\r\n" + line + "\r\n"},
      {"append to an open last line", WriteMode::Append, "A B",
       "A B\r\n" + line + "\r\n"},
      {"append over end-of-file marks", WriteMode::Append,
       "A B\r\n" + std::string(300, '\x1a'), "A B\r\n" + line + "\r\n"},
      {"create", WriteMode::Create, std::nullopt, line + "\r\n"},
  };
  const FileOp ops[] = {
      FileOp::Open,         FileOp::Read,         FileOp::Write, FileOp::Seek,
      FileOp::Size,         FileOp::Truncate,     FileOp::Sync,  FileOp::Close,
      FileOp::BeginReplace, FileOp::CommitReplace};
  for (const Case& c : cases) {
    for (const FileOp op : ops) {
      for (const bool persistent : {false, true}) {
        for (const bool partial : {false, true}) {
          for (int nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message()
                         << c.what << ": " << testkit::FileOpName(op) << " #"
                         << nth << (persistent ? " and on" : "")
                         << (partial ? ", part of the way" : ""));
            ScriptedDir dir;
            if (c.before) dir.Write("AREAS.BBS", *c.before);
            FailingFiles failing(dir.env().files);
            failing.Fail({op, nth, IoDiskWriteError, persistent, partial});
            Env env = testkit::WithFiles(dir.env(), failing);
            const std::optional<int> end = EndOf([&] {
              TextWriter file(env, "AREAS.BBS", c.mode);
              file.WriteLine(line);
              file.Close();
            });
            const std::vector<std::string> files =
                dir.env().files.FindFiles("", "*");
            if (failing.Struck() == 0) {
              // The writer is through before the call comes: done.
              EXPECT_EQ(std::nullopt, end);
              EXPECT_EQ(c.after, dir.Read("AREAS.BBS"));
              break;
            }
            // A failure is never passed over: the report names the file.
            EXPECT_EQ(IoDiskWriteError, end);
            EXPECT_NE(std::string::npos,
                      dir.scripted().TextAt(1, 1, 80).find("AREAS.BBS"));
            // The file is the old one or the new one, whole, and no
            // temporary file is left beside it.
            if (c.before || !files.empty()) {
              EXPECT_EQ(std::vector<std::string>{"AREAS.BBS"}, files);
              const std::string now = dir.Read("AREAS.BBS");
              EXPECT_TRUE(now == c.after || (c.before && now == *c.before))
                  << testing::PrintToString(now);
            }
          }
        }
      }
    }
  }
}

TEST(TextWriter, AMissingDirectoryEndsTheProgramWithCode3) {
  ScriptedDir dir;
  TextWriter file(dir.env(), "nodir\\slimport.bat", WriteMode::Create);
  ExpectProgramExit(3, [&] { file.Close(); });
}

// Files whose host takes at most `room` bytes of every write and says no
// more, as a host can at the end of a disk.
class ShortWrites : public testkit::ForwardingFiles {
 public:
  ShortWrites(Files& real, std::size_t room)
      : ForwardingFiles(real), room_(room) {}
  Transfer Write(File& f, std::span<const std::uint8_t> b) override {
    return ForwardingFiles::Write(f, b.first(std::min(room_, b.size())));
  }
  Transfer WriteAt(File& f, std::int64_t o,
                   std::span<const std::uint8_t> b) override {
    return ForwardingFiles::WriteAt(f, o, b.first(std::min(room_, b.size())));
  }

 private:
  std::size_t room_;
};

TEST(Appender, AShortWriteIsTheDiskWriteErrorAtThePositionAndAtAnOffset) {
  for (const bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "at an offset" : "at the position");
    ScriptedDir dir;
    dir.Write("LOG", "0123456789");
    ShortWrites shortWrites(dir.env().files, 4);
    File file;
    ASSERT_EQ(IoOk, shortWrites.Open("LOG", OpenMode::ReadWrite, file));
    Appender out =
        placed ? Appender(shortWrites, file, 2) : Appender(shortWrites, file);
    EXPECT_EQ(IoOk, out.Append("ab"));
    EXPECT_EQ(IoOk, out.Append("cd"));
    EXPECT_EQ(IoDiskWriteError, out.Append("efgh!"));
    ASSERT_EQ(IoOk, shortWrites.Close(file));
    EXPECT_EQ(placed ? "01abcdefgh" : "abcdefgh89", dir.Read("LOG"));
  }
}

}  // namespace
}  // namespace platform
