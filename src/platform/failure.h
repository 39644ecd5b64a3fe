// How an operation fails: a result that carries its DOS code and file, and
// the one exception that ends the program when a file the system can't do
// without fails. The libraries raise failures as data; what the sysop reads
// and which exit code the program ends with are chosen by the program's
// Reports, which only app/ implements.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace platform {

class Console;
struct Env;

// The result of a file operation: ok, or the DOS code with the file it was
// met on. Ok costs an int; a failure keeps the name for whoever reports it.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return {}; }
  // A code of 0 is ok, whatever the name.
  static Status Error(int code, std::string_view file) {
    return code == 0 ? Status() : Status(code, std::string(file));
  }
  bool ok() const { return code_ == 0; }
  explicit operator bool() const { return ok(); }
  int code() const { return code_; }
  // The file the code was met on; empty when ok.
  const std::string& file() const { return file_; }

 private:
  Status(int code, std::string file) : code_(code), file_(std::move(file)) {}

  int code_ = 0;
  std::string file_;
};

// The ends and reports the system knows, each with its own line.
enum class FailureKind {
  // An operation on a text file or a file of the system's own: the
  // run-time I/O error report, and the code as the exit code.
  RunTime,
  // A BBS record file that could not be read, written, locked or unlocked
  // after its retries: the READ and WRITE failures end the program, the
  // LOCK and UNLOCK ones are told and the run goes on.
  RecordFile,
  // The file sharing that record locks need is missing or broke down.
  Share,
  // Multinode locking on a DOS too old to have it.
  DosTooOld,
  // A CONFIG.SL2 of another version than the system reads.
  VersionMismatch,
  // Not an end: the code of the record file operation that failed last,
  // told as the program ends.
  LastError,
};

// What was being done to a record file.
enum class FileOperation { None, Read, Write, Lock, Unlock };

// One failure, as data: the kind, the DOS code, the file and the operation.
// Thrown to end the program; deliberately not a std::exception (as
// ProgramExit), so that no general handler can swallow it.
struct IoFailure {
  FailureKind kind = FailureKind::RunTime;
  int code = 0;
  std::string file;
  FileOperation operation = FileOperation::None;
};

// The program's policy on failures. The lines are told at the point of
// failure, before anything is unwound, so that whatever the unwinding and
// the exit steps write comes after them.
class Reports {
 public:
  virtual ~Reports() = default;
  // Writes the lines that tell of a failure.
  virtual void Tell(Console& console, const IoFailure& failure) const = 0;
  // The exit code a failure that ends the program ends it with.
  virtual int ExitCode(const IoFailure& failure) const = 0;
  // Writes, once the exit steps have run, the line that closes the report
  // of the failure the program ended with, when the report's own lines
  // said less than what happened; nothing otherwise.
  virtual void Conclude(Console& /*console*/,
                        const IoFailure& /*failure*/) const {}
};

// Tells a failure through the program's Reports; the run goes on.
void Tell(Env& env, const IoFailure& failure);

// Tells a failure and ends the program with it (throws the IoFailure).
[[noreturn]] void Fail(Env& env, IoFailure failure);

}  // namespace platform
