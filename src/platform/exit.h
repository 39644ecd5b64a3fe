// How the program ends: a ProgramExit that only main catches (a failure
// that ends it is an IoFailure, see failure.h), the steps every end runs,
// and the signals that ask for an end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace platform {

struct Env;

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
  // a step that itself ends the program replaces the code (a failure's
  // through `reports`); a step that fails in any other way is passed over
  // and the others still run.
  int Run(int code, const Reports& reports);

  // The first failure raised to end the program (Fail), kept for the line
  // that closes its report: others raised while the program unwinds (the
  // same full disk met again as files are closed, say) follow from it.
  void NoteFailure(const IoFailure& failure) {
    if (!firstFailure_) firstFailure_ = failure;
  }
  const std::optional<IoFailure>& firstFailure() const { return firstFailure_; }

 private:
  std::vector<std::function<void()>> steps_;
  std::optional<IoFailure> firstFailure_;
};

// The exit code of an internal error: an exception other than ProgramExit
// and IoFailure that reached main.
inline constexpr int InternalErrorExitCode = 70;

// Runs a program's body and then the Env's exit steps, and returns the exit
// code: the body's result, a ProgramExit's code, the code the Env's Reports
// give an IoFailure, or InternalErrorExitCode with the exception's text left
// in `failure`, for main to tell once the terminal is its own again.
int RunToEnd(Env& env, const std::function<int()>& body, std::string& failure);

// Ends the program (128 + the signal) when it has been told to terminate,
// hang up or, without a screen, been interrupted. Every loop over outside
// data calls it, so that no file, however large or damaged, keeps the
// program from ending when it is asked to. While ends are deferred
// (DeferredEnds) the signal waits for the next step boundary.
void StopIfTerminated();

}  // namespace platform
