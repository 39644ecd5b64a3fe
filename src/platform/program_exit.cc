// The one way the program ends, and the exit steps that run at every end.
#include <cerrno>
#include <exception>
#include <utility>

#include "platform/exit.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/platform_internal.h"

namespace platform {

void EndProgram(int code) { throw ProgramExit{code}; }

void Tell(Env& env, const IoFailure& failure) {
  env.reports.Tell(env.console, failure);
}

void Fail(Env& env, IoFailure failure) {
  Tell(env, failure);
  env.exitSteps.NoteFailure(failure);
  throw std::move(failure);
}

void ExitSteps::Register(std::function<void()> step) {
  steps_.push_back(std::move(step));
}

int ExitSteps::Run(int code, const Reports& reports) {
  // Taken out first, so a step that registers another or ends the program
  // while the steps run cannot run any step twice.
  std::vector<std::function<void()>> steps;
  steps.swap(steps_);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    try {
      (*it)();
    } catch (const ProgramExit& end) {
      code = end.code;
    } catch (const IoFailure& failure) {
      code = reports.ExitCode(failure);
    } catch (const std::exception&) {
      // An exit step that fails must not keep the others from running.
    }
  }
  return code;
}

int RunToEnd(Env& env, const std::function<int()>& body, std::string& failure) {
  int code = 0;
  try {
    code = body();
  } catch (const ProgramExit& end) {
    code = end.code;
  } catch (const IoFailure& end) {
    code = env.reports.ExitCode(end);
  } catch (const std::exception& error) {
    failure = error.what();
    code = InternalErrorExitCode;
  }
  code = env.exitSteps.Run(code, env.reports);
  // Last, after whatever the unwinding and the exit steps told (the code of
  // the record file operation that failed last, the rest of an operation
  // kept for the next run): the line that says what happened first.
  if (code != 0 && env.exitSteps.firstFailure()) {
    env.reports.Conclude(env.console, *env.exitSteps.firstFailure());
  }
  return code;
}

int DosCodeFromErrno(int err) {
  switch (err) {
    case 0:
      return IoOk;
    case ENOENT:
      return IoFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return IoPathNotFound;
    case EMFILE:
    case ENFILE:
      return IoTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
    case ENXIO:  // a FIFO nobody reads, a device that is not there
    case ENODEV:
      return IoAccessDenied;
    case EBADF:
      return IoInvalidHandle;
    case EAGAIN:
    case EDEADLK:
      return IoLockViolation;
    case ENOSPC:
#ifdef EDQUOT  // no quotas on Windows
    case EDQUOT:
#endif
      return IoDiskFull;
    case EFBIG:
      return IoFileSizeLimit;
    default:
      return IoDiskReadError;
  }
}

int WriteCodeFromErrno(int err) { return WriteCode(DosCodeFromErrno(err)); }

int WriteCode(int code) {
  switch (code) {
    case IoDiskFull:
    case IoFileSizeLimit:
    case IoAccessDenied:
    case IoLockViolation:
      return code;
    default:
      return IoDiskWriteError;
  }
}

}  // namespace platform
