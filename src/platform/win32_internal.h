// The Win32 implementations behind the platform seam, shared by the Win32
// side's own files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/platform_internal.h"
#include "platform/processes.h"

namespace platform {

// Host paths on this side are UTF-8 with `\` between names. Turned into the
// wide form the system calls take: an absolute path gets the \\?\ prefix,
// so that a name such as CON or NUL in a BBS's folder is a file like any
// other and never a device, and no path length limit applies. Bytes that
// are not valid UTF-8 are taken as code page 437, as a DOS name would be.
std::wstring WidePath(std::string_view host);
// Text for and from the system: UTF-8 and the wide form.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The DOS code of a Win32 error.
int DosCodeFromWin32(DWORD error);

// The folder of a host path (up to its last `\`).
std::string FolderOf(const std::string& host);

// A File's handle as the system's HANDLE: a kernel handle fits in 32 bits,
// so File keeps it as its int.
inline HANDLE HandleOf(const File& file) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file.handle()));
}
inline int IntOfHandle(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// The console control handler and the ends it asks for.
void InstallControlHandler(bool fullScreen);
// The exit code a close, log-off, shutdown or (without a screen) Ctrl-C
// asked for, or 0.
int PendingTermination();
// Whether Ctrl-Break (or Ctrl-C, on the full screen) came since the last
// call.
bool TakeInterrupt();
// An event set when an end is asked for, for waits to wake on.
HANDLE TerminationEvent();

class Win32Environment final : public Environment {
 public:
  Win32Environment();
  std::optional<std::string> Get(std::string_view name) const override;
  std::string CurrentDirectory() const override { return currentDirectory_; }

 private:
  std::string currentDirectory_;
};

class Win32Clock final : public Clock {
 public:
  LocalDateTime Now() override;
  std::int64_t MonotonicMilliseconds() override;
  void Sleep(int milliseconds) override;
  void YieldSlice() override;
};

class Win32Processes final : public Processes {
 public:
  // `passKeys`: the console's input goes to the child.
  Win32Processes(const Environment& environment, Console& console,
                 bool passKeys)
      : environment_(environment), console_(console), passKeys_(passKeys) {}
  std::string Refusal(std::string_view program) override;
  int Run(std::string_view program,
          const std::vector<std::string>& arguments) override;

 private:
  std::string FindProgram(std::string_view program) const;

  const Environment& environment_;
  Console& console_;
  bool passKeys_;
};

// A command line for CreateProcessW: each argument quoted as the C
// run-time's parser reads it back, so that each arrives as one argument
// whatever spaces, quotes and backslashes it holds.
std::wstring QuotedCommandLine(const std::vector<std::wstring>& arguments);

// Adds the DOS key codes of a console key event to `keys`: characters as
// their code page 437 bytes, the arrows, editing and function keys as 0 and
// their scan code, with Shift, Ctrl or Alt as DOS gives them. True when the
// key was Ctrl-C, which is Ctrl-Break on the full screen.
bool DecodeKeyEvent(const KEY_EVENT_RECORD& event,
                    std::deque<std::uint8_t>& keys);

}  // namespace platform
