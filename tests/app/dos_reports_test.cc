/*
 * Checks how TheDosReports turns an IoFailure into screen text and an exit code. Tell writes the
 * message, ExitCode gives the number the program ends with, and Conclude adds a closing line for
 * failures where a file could not be written for want of room. Each case has its own scripted
 * directory and screen, and Rows reads the screen back for comparison. Many cases first leave a
 * line open, since some messages begin on a new line and others run on from the cursor.
 */
#include "app/dos_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/testkit.h"

namespace zylocon {
namespace {

using platform::FailureKind;
using platform::FileOperation;
using platform::IoFailure;

// The rows a report wrote, from row 1, trimmed of the blanks after them.
std::vector<std::string> Rows(testkit::ScriptedDir& dir, int count) {
  std::vector<std::string> rows;
  for (int row = 1; row <= count; ++row) {
    std::string text = dir.scripted().TextAt(1, row, 80);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased and the row becomes an empty string.
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

// A RunTime failure ends with its own code: 106 gives 106, and a full disk, told as 101, gives
// 101. The other kinds end with 2 whatever their code, except VersionMismatch, which ends with 1.
TEST(DosReports, EachFailureHasItsLinesAndItsExitCode) {
  struct Case {
    FailureKind kind;
    int code;
    const char* file;
    FileOperation operation;
    std::vector<std::string> rows;  // from row 1, after "Please wait"
    int exitCode;
  };
  const Case cases[] = {
      {FailureKind::RunTime,
       2,
       "tags.dat",
       FileOperation::None,
       {"Please wait", "Run-time error 2, file not found: tags.dat"},
       2},
      {FailureKind::RunTime,
       106,
       "zylocon.cfg",
       FileOperation::None,
       {"Please wait",
        "Run-time error 106, invalid numeric format: zylocon.cfg"},
       106},
      {FailureKind::RunTime,
       77,
       "x",
       FileOperation::None,
       {"Please wait", "Run-time error 77, I/O error: x"},
       77},
      {FailureKind::RecordFile,
       100,
       "DATA\\SUBBOARD.SL2",
       FileOperation::Read,
       {"Please wait", "READ Error 100 on file DATA\\SUBBOARD.SL2"},
       2},
      {FailureKind::RecordFile,
       5,
       "A.SL2",
       FileOperation::Write,
       {"Please wait", "WRITE Error 5 on file A.SL2"},
       2},
      {FailureKind::RecordFile,
       33,
       "A.SL2",
       FileOperation::Lock,
       {"Please wait", "LOCK Error 33 on file A.SL2"},
       2},
      // A read another node's lock refused past its wait (once told as a
      // READ error).
      {FailureKind::RecordFile,
       33,
       "A.SL2",
       FileOperation::Read,
       {"Please wait", "LOCK Error 33 on file A.SL2"},
       2},
      // A full disk and a file size limit are the disk write error.
      {FailureKind::RunTime,
       platform::IoDiskFull,
       "tags.dat",
       FileOperation::None,
       {"Please wait", "Run-time error 101, disk write error: tags.dat"},
       101},
      {FailureKind::RecordFile,
       platform::IoFileSizeLimit,
       "A.SL2",
       FileOperation::Write,
       {"Please wait", "WRITE Error 101 on file A.SL2"},
       2},
      {FailureKind::LastError,
       platform::IoDiskFull,
       "",
       FileOperation::None,
       {"Please waitI/O Error Code = 101"},
       2},
      {FailureKind::RecordFile,
       33,
       "A.SL2",
       FileOperation::Unlock,
       {"Please wait", "UNLOCK Error 33 on file A.SL2"},
       2},
      // A share error begins with a line end, whatever column it finds.
      {FailureKind::Share,
       1,
       "A.SL2",
       FileOperation::Lock,
       {"Please wait", "Share not detected.  Load SHARE.EXE or equivalent."},
       2},
      {FailureKind::Share,
       6,
       "A.SL2",
       FileOperation::Lock,
       {"Please wait", "Invalid file handle"},
       2},
      {FailureKind::Share,
       36,
       "A.SL2",
       FileOperation::Lock,
       {"Please wait", "SHARE buffer overflow"},
       2},
      {FailureKind::DosTooOld,
       0,
       "A.SL2",
       FileOperation::None,
       {"Please wait"
        "DOS 3.3 or higher is required for running multinode systems."},
       2},
      {FailureKind::VersionMismatch,
       0,
       "CONFIG.SL2",
       FileOperation::None,
       {"Please waitVersion mismatch -- Please run CONFIG program"},
       1},
      {FailureKind::LastError,
       5,
       "",
       FileOperation::None,
       {"Please waitI/O Error Code = 5"},
       2},
  };
  for (const Case& c : cases) {
    // The last expected row holds the message, so it names the failing case in the output.
    SCOPED_TRACE(c.rows.back());
    testkit::ScriptedDir dir;
    // A line left open, as an index rebuild's "Please wait" leaves it.
    dir.console().PutText("Please wait");
    const IoFailure failure{c.kind, c.code, c.file, c.operation};
    TheDosReports().Tell(dir.console(), failure);
    // Only as many rows are read as the case lists. A case with one row shows that the message ran
    // on from the open "Please wait"; a case with two shows that it began a new line.
    EXPECT_EQ(c.rows, Rows(dir, static_cast<int>(c.rows.size())));
    EXPECT_EQ(c.exitCode, TheDosReports().ExitCode(failure));
  }
}

// Conclude speaks only when both kind and code fit. A full disk is told for RunTime but not for
// LastError, and IoDiskWriteError stays silent although Tell words a full disk as that same error
// 101.
TEST(DosReports, AFullDiskAndAFileSizeLimitAreSaidLast) {
  struct Case {
    FailureKind kind;
    int code;
    std::string said;  // "" for nothing
  };
  const Case cases[] = {
      {FailureKind::RunTime, platform::IoDiskFull,
       "C:\\FD\\SLIMPORT.BAT could not be written: disk full."},
      {FailureKind::RecordFile, platform::IoFileSizeLimit,
       "C:\\FD\\SLIMPORT.BAT could not be written: file too large."},
      {FailureKind::RunTime, platform::IoDiskWriteError, ""},
      {FailureKind::RunTime, platform::IoFileNotFound, ""},
      {FailureKind::LastError, platform::IoDiskFull, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    testkit::ScriptedDir dir;
    dir.console().PutText("Please wait");
    TheDosReports().Conclude(
        dir.console(),
        {c.kind, c.code, "C:\\FD\\SLIMPORT.BAT", FileOperation::Write});
    // Two rows are compared in every case, so where nothing is to be said the second must be
    // blank.
    const std::vector<std::string> rows = {"Please wait", c.said};
    EXPECT_EQ(rows, Rows(dir, 2));
  }
}

TEST(DosReports, TheLastErrorGivesAdviceForTheCodesThatHaveIt) {
  testkit::ScriptedDir dir;
  // No line was left open here, so the message starts on row 1 and the advice follows from row 2.
  TheDosReports().Tell(dir.console(),
                       {FailureKind::LastError, 100, "", FileOperation::None});
  EXPECT_EQ("I/O Error Code = 100", Rows(dir, 1)[0]);
  EXPECT_EQ(
      "This error usually indicates that a data file is corrupt. If the error "
      "occured",
      Rows(dir, 2)[1]);
  // A fresh screen, since the rows are counted from the top and the first message still fills the
  // other one.
  testkit::ScriptedDir other;
  TheDosReports().Tell(other.console(),
                       {FailureKind::LastError, 4, "", FileOperation::None});
  // Only the third row is checked: code 4 has advice of its own, which ends by sending the user to
  // CONFIG.SYS.
  EXPECT_EQ("in your CONFIG.SYS file, reboot your system and try again.",
            Rows(other, 3)[2]);
}

}  // namespace
}  // namespace zylocon
