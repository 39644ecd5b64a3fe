// The failure reports' texts and the exit codes of the program's ends.
#include "app/dos_reports.h"

#include <string>
#include <string_view>

#include "platform/files.h"

namespace zylocon {

namespace {

using platform::FailureKind;
using platform::FileOperation;
using platform::IoFailure;

// The run-time library's text for a DOS code.
std::string_view CodeText(int code) {
  // Expects a code that has been through ReportedCode, as Tell passes it. A code without a text of
  // its own gets the general one.
  switch (code) {
    case platform::IoFileNotFound:
      return "file not found";
    case platform::IoPathNotFound:
      return "path not found";
    case platform::IoTooManyOpenFiles:
      return "too many open files";
    case platform::IoAccessDenied:
      return "file access denied";
    case platform::IoInvalidHandle:
      return "invalid file handle";
    case platform::IoDiskReadError:
      return "disk read error";
    case platform::IoDiskWriteError:
      return "disk write error";
    case platform::IoFileNotOpen:
      return "file not open";
    case platform::IoInvalidNumber:
      return "invalid numeric format";
    case platform::IoFileExists:
      return "file exists";
    case platform::IoFileTooLarge:
      return "file too large";
    default:
      return "I/O error";
  }
}

// An operation of None leaves the switch and is told as plain "I/O", so the report still reads as
// a sentence.
std::string_view OperationText(FileOperation operation) {
  switch (operation) {
    case FileOperation::Read:
      return "READ";
    case FileOperation::Write:
      return "WRITE";
    case FileOperation::Lock:
      return "LOCK";
    case FileOperation::Unlock:
      return "UNLOCK";
    case FileOperation::None:
      break;
  }
  return "I/O";
}

// These numbers are compared as the failure carries them, without ReportedCode.
std::string_view ShareText(int code) {
  switch (code) {
    case 1:
      return "Share not detected.  Load SHARE.EXE or equivalent.";
    case 6:
      return "Invalid file handle";
    case 36:
      return "SHARE buffer overflow";
    default:
      return "I/O error";
  }
}

// A report that must be seen starts on a line of its own (an index
// rebuild's "Please wait", say, ends no line).
void StartLine(platform::Console& console) {
  // Columns count from 1, so any other column means that text already stands on the line and it
  // must be ended first.
  if (console.screen().column() != 1) console.PutLine();
}

// Writes the code, then advice for two of the codes: too many open files and a disk read error.
// Others get the one line. The advice is broken by hand into lines, and a blank line closes it.
void TellLastError(platform::Console& console, int code) {
  // Converted before anything else, so that the number shown and the choice of advice below go by
  // the same code.
  code = platform::ReportedCode(code);
  console.PutLine("I/O Error Code = " + std::to_string(code));
  if (code == platform::IoTooManyOpenFiles) {
    console.PutLine(
        "This error may be due to lack of file handles. Increase the FILES= "
        "statement");
    console.PutLine(
        "in your CONFIG.SYS file, reboot your system and try again.");
    console.PutLine();
  } else if (code == platform::IoDiskReadError) {
    console.PutLine(
        "This error usually indicates that a data file is corrupt. If the "
        "error occured");
    console.PutLine(
        "on a message subboard or file area, use the CONFIG program to "
        "repair the area.");
    console.PutLine(
        "If it occured on the User or Alias file, run User/Balance. If you "
        "cannot");
    console.PutLine(
        "resolve the problem, try restoring the affected files from your "
        "last backup.");
    console.PutLine();
  }
}

}  // namespace

// Writes the report for the kind of failure; each case returns by itself. Conclude may add a line
// on the cause, and ExitCode gives the number to end with.
void DosReports::Tell(platform::Console& console,
                      const IoFailure& failure) const {
  switch (failure.kind) {
    case FailureKind::RunTime: {
      // One converted code serves for both the number and the text, so the two agree in the line.
      const int code = platform::ReportedCode(failure.code);
      StartLine(console);
      console.PutLine("Run-time error " + std::to_string(code) + ", " +
                      std::string(CodeText(code)) + ": " + failure.file);
      return;
    }
    case FailureKind::RecordFile:
      // The lock is recognised by the failure's own code, while the number printed is the
      // converted one. A Read refused by a lock is thus told as "LOCK Error", and a Read that
      // failed otherwise as "READ Error".
      StartLine(console);
      // A read or write another node's lock kept refusing past its wait
      // failed for the lock, and is told as the lock's failure.
      console.PutLine(std::string(OperationText(
                          failure.code == platform::IoLockViolation &&
                                  (failure.operation == FileOperation::Read ||
                                   failure.operation == FileOperation::Write)
                              ? FileOperation::Lock
                              : failure.operation)) +
                      " Error " +
                      std::to_string(platform::ReportedCode(failure.code)) +
                      " on file " + failure.file);
      return;
    case FailureKind::Share:
      // Written whatever the column: it ends a line begun before, or leaves a blank line when
      // there is none.
      console.PutLine();
      console.PutLine(ShareText(failure.code));
      return;
    case FailureKind::DosTooOld:
      console.PutLine(
          "DOS 3.3 or higher is required for running multinode systems.");
      return;
    case FailureKind::VersionMismatch:
      console.PutLine("Version mismatch -- Please run CONFIG program");
      return;
    case FailureKind::LastError:
      TellLastError(console, failure.code);
      return;
  }
}

// Only a run-time error ends with its own code, the same number that Tell prints. A version
// mismatch gives 1 and the remaining kinds 2.
int DosReports::ExitCode(const IoFailure& failure) const {
  switch (failure.kind) {
    case FailureKind::RunTime:
      // The run-time error's code is the exit code.
      return platform::ReportedCode(failure.code);
    // The kinds are all listed, without a default, so a new one has to be placed here by hand;
    // until then it would end with 2.
    case FailureKind::VersionMismatch:
      return 1;
    case FailureKind::RecordFile:
    case FailureKind::Share:
    case FailureKind::DosTooOld:
    case FailureKind::LastError:
      break;
  }
  return 2;
}

void DosReports::Conclude(platform::Console& console,
                          const IoFailure& failure) const {
  // Only these two kinds can get the extra line; for the others nothing is written.
  if (failure.kind != FailureKind::RunTime &&
      failure.kind != FailureKind::RecordFile) {
    return;
  }
  // The disk write error of the report's line, as the host told it.
  std::string_view cause;
  // Compares the code as it came, not the one from ReportedCode, since the point is to name a
  // cause that the report's own line does not give. Any other code leaves cause empty and the
  // method silent.
  if (failure.code == platform::IoDiskFull) cause = "disk full";
  if (failure.code == platform::IoFileSizeLimit) cause = "file too large";
  if (cause.empty()) return;
  StartLine(console);
  console.PutLine(failure.file +
                  " could not be written: " + std::string(cause) + ".");
}

const DosReports& TheDosReports() {
  // Made on the first call and kept to the program's end, so callers may hold on to the reference.
  static const DosReports reports;
  return reports;
}

}  // namespace zylocon
