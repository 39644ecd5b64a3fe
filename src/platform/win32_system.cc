// The environment, the clock, the console's control events and child
// programs on Windows.
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cwchar>

// First, with windows.h: the names it turns into macros (RemoveDirectory)
// then read the same in the seam's headers as in this file.
#include "platform/win32_internal.h"
// The rest of the seam.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/screen.h"
// After windows.h, which it needs.
#include <aclapi.h>

namespace platform {

// --- Control events --------------------------------------------------------
//
// The system calls the handler on a thread of its own. It can only leave a
// mark; the program looks at it in every wait and ends in good order there,
// so that the exit steps run and the console is restored. For a close, a
// log-off or a shutdown the system ends the process once the handler
// returns, so the handler waits: the program's own end comes first.

namespace {
std::atomic<int> terminationCode{0};
std::atomic<bool> interruptSeen{false};
bool interruptIsBreak = false;  // on the full screen: Ctrl-C is Ctrl-Break

HANDLE Event() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (interruptIsBreak) {
        interruptSeen = true;
      } else {
        terminationCode = 128 + 2;  // as SIGINT ends a run without a screen
      }
      ::SetEvent(Event());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
      terminationCode = 128 + 1;  // as a hang-up
      break;
    case CTRL_SHUTDOWN_EVENT:
      terminationCode = 128 + 15;  // as a request to terminate
      break;
    default:
      return FALSE;
  }
  ::SetEvent(Event());
  // The system allows a few seconds; the program's end ends this thread.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void EndIfTerminationCame() {
  if (const int code = terminationCode.exchange(0)) {
    ::ResetEvent(Event());
    EndProgram(code);
  }
}

void InstallControlHandler(bool fullScreen) {
  interruptIsBreak = fullScreen;
  Event();
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

HANDLE TerminationEvent() { return Event(); }

int PendingTermination() { return terminationCode; }

bool TakeInterrupt() {
  if (!interruptSeen.exchange(false)) return false;
  if (terminationCode == 0) ::ResetEvent(Event());
  return true;
}

bool HaveTerminal() {
  DWORD mode;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) &&
         ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

// --- Environment -----------------------------------------------------------

Win32Environment::Win32Environment() {
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length > 0 && length < buffer.size()) {
    buffer.resize(length);
    currentDirectory_ = Narrow(buffer);
  } else {
    currentDirectory_ = ".";
  }
}

std::optional<std::string> Win32Environment::Get(std::string_view name) const {
  // Windows matches a variable's name without regard to case itself.
  if (name.empty() || name.find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::wstring wide = Widen(name);
  const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (length == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(length, L'\0');
  const DWORD got =
      ::GetEnvironmentVariableW(wide.c_str(), value.data(), length);
  if (got >= length) return std::nullopt;
  value.resize(got);
  return Narrow(value);
}

// --- Clock -----------------------------------------------------------------

LocalDateTime Win32Clock::Now() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  LocalDateTime now;
  now.year = st.wYear;
  now.month = st.wMonth;
  now.day = st.wDay;
  now.hour = st.wHour;
  now.minute = st.wMinute;
  now.second = st.wSecond;
  now.hundredths = st.wMilliseconds / 10;
  now.dayOfWeek = st.wDayOfWeek;
  return now;
}

std::int64_t Win32Clock::MonotonicMilliseconds() {
  return static_cast<std::int64_t>(::GetTickCount64());
}

void Win32Clock::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  const std::int64_t end = MonotonicMilliseconds() + milliseconds;
  for (;;) {
    CheckTermination();
    const std::int64_t left = end - MonotonicMilliseconds();
    if (left <= 0) break;
    // Woken by a termination; a deferred one is waited out in slices.
    const DWORD slice = PendingTermination() != 0
                            ? std::min<DWORD>(static_cast<DWORD>(left), 50)
                            : static_cast<DWORD>(left);
    if (PendingTermination() != 0) {
      ::Sleep(slice);
    } else {
      ::WaitForSingleObject(TerminationEvent(), slice);
    }
  }
  CheckTermination();
}

void Win32Clock::YieldSlice() {
  ::Sleep(1);
  CheckTermination();
}

// --- Child programs --------------------------------------------------------

std::wstring QuotedCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() &&
        argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      if (c == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
      } else
        line.append(backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    // Those before the closing quote are doubled, so that it closes.
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

namespace {

bool IsProgramFile(const std::string& host) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(host).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ShownName(std::string_view program) {
  if (program.starts_with("./") || program.starts_with(".\\")) {
    program.remove_prefix(2);
  }
  return std::string(program);
}

// A handle the child gets, and this program keeps no copy of.
HANDLE InheritableCopy(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy,
                         0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// The environment as a child program's path is read in: a program is a
// Windows program, named by a path of this machine (COMSPEC's cmd.exe, say),
// never by a drive of a DOS box's map.
class WithoutDriveMap final : public Environment {
 public:
  explicit WithoutDriveMap(const Environment& inner) : inner_(inner) {}
  std::optional<std::string> Get(std::string_view name) const override {
    if (SameNameNoCase(name, "ZYLOCON_DRIVES")) return std::nullopt;
    return inner_.Get(name);
  }
  std::string CurrentDirectory() const override {
    return inner_.CurrentDirectory();
  }

 private:
  const Environment& inner_;
};

}  // namespace

std::string Win32Processes::FindProgram(std::string_view program) const {
  std::string host;
  const bool bare = program.find_first_of("\\/:") == std::string_view::npos;
  if (ResolvePath(WithoutDriveMap(environment_), program, false, host) ==
          IoOk &&
      IsProgramFile(host)) {
    return host;
  }
  if (!bare) return {};
  const std::optional<std::string> path = environment_.Get("PATH");
  if (!path) return {};
  std::string_view rest = *path;
  while (true) {
    const std::size_t semicolon = rest.find(';');
    std::string dir(rest.substr(0, semicolon));
    if (!dir.empty()) {
      const std::string candidate =
          dir + (dir.back() == '\\' ? "" : "\\") + std::string(program);
      if (IsProgramFile(candidate)) return candidate;
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return {};
}

namespace {

// Whether every user of the machine may change a file or folder (write
// it, put a name in it or take one out, change its access list): then
// whoever wants chooses what runs.
bool EveryoneCanChange(HANDLE h) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got =
      ::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &dacl, nullptr, &descriptor);
  // A file system that keeps no security has the one user, as DOS had.
  if (got != ERROR_SUCCESS) return false;
  bool everyone = dacl == nullptr;  // no list: anybody may do anything
  constexpr DWORD Changing = FILE_WRITE_DATA | FILE_APPEND_DATA |
                             FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                             GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; !everyone && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = &ace->SidStart;
    if ((ace->Mask & Changing) != 0 &&
        (::IsWellKnownSid(sid, WinWorldSid) ||
         ::IsWellKnownSid(sid, WinBuiltinUsersSid) ||
         ::IsWellKnownSid(sid, WinAuthenticatedUserSid) ||
         ::IsWellKnownSid(sid, WinInteractiveSid) ||
         ::IsWellKnownSid(sid, WinAnonymousSid))) {
      everyone = true;
    }
  }
  ::LocalFree(descriptor);
  return everyone;
}

// The program file opened so that nobody can write, rename or remove it
// while it is checked and run: the file checked is the file that runs.
HANDLE HoldProgram(const std::string& host) {
  return ::CreateFileW(WidePath(host).c_str(), GENERIC_READ | READ_CONTROL,
                       FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

namespace {
// Why the program held open would not be run, or "".
std::string RefusalOf(const std::string& name, const std::string& host,
                      HANDLE file) {
  if (EveryoneCanChange(file)) {
    return name + " is not run: " + host + " can be changed by every user";
  }
  const std::string folder = FolderOf(host);
  HANDLE dir = ::CreateFileW(
      WidePath(folder).c_str(), READ_CONTROL,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return {};
  std::string refusal;
  if (EveryoneCanChange(dir)) {
    refusal = name + " is not run: its folder " + folder +
              " can be changed by every user";
  }
  ::CloseHandle(dir);
  return refusal;
}
}  // namespace

std::string Win32Processes::Refusal(std::string_view program) {
  const std::string host = FindProgram(program);
  const std::string name = ShownName(program);
  HANDLE file = host.empty() ? INVALID_HANDLE_VALUE : HoldProgram(host);
  if (file == INVALID_HANDLE_VALUE) return name + " is not there";
  const std::string refusal = RefusalOf(name, host, file);
  ::CloseHandle(file);
  return refusal;
}

int Win32Processes::Run(std::string_view program,
                        const std::vector<std::string>& arguments) {
  const std::string host = FindProgram(program);
  // Held from its check until it has started, so that the file checked is
  // the one that runs.
  HANDLE held = host.empty() ? INVALID_HANDLE_VALUE : HoldProgram(host);
  if (held == INVALID_HANDLE_VALUE) return -1;
  if (!RefusalOf(ShownName(program), host, held).empty()) {
    ::CloseHandle(held);
    return -1;
  }
  console_.Show();

  // The child's output comes through a pipe and is drawn in the screen; its
  // keys come from the console, when the sysop has one.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    ::CloseHandle(held);
    return -1;
  }
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE input =
      passKeys_ ? InheritableCopy(::GetStdHandle(STD_INPUT_HANDLE)) : nullptr;
  if (input == nullptr) {
    input =
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;

  std::vector<std::wstring> words;
  words.push_back(Widen(host));
  for (const std::string& a : arguments) words.push_back(Widen(a));
  std::wstring commandLine = QuotedCommandLine(words);
  // The program is named by its full path, so no search of the system's
  // picks another file; no command interpreter sees the arguments unless
  // the program is one.
  const std::wstring application = WidePath(host);
  PROCESS_INFORMATION child{};
  const BOOL started = ::CreateProcessW(
      application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &child);
  ::CloseHandle(held);
  ::CloseHandle(writeEnd);
  if (input != nullptr && input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (!started) {
    ::CloseHandle(readEnd);
    return -1;
  }
  ::CloseHandle(child.hThread);

  char buffer[4096];
  bool exited = false;
  // A pipe passes a bare LF as it is, where the pseudo-terminal of the
  // other side makes it CR LF: the screen is given the same.
  bool afterCr = false;
  auto asOnATerminal = [&afterCr](std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
      if (c == '\n' && !afterCr) out.push_back('\r');
      out.push_back(c);
      afterCr = c == '\r';
    }
    return out;
  };
  for (;;) {
    DWORD available = 0;
    const bool open =
        ::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) != 0;
    if (open && available > 0) {
      DWORD got = 0;
      if (::ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer),
                     &got, nullptr) &&
          got > 0) {
        console_.PutProgramOutput(
            HostTextToCp437(asOnATerminal(std::string_view(buffer, got))));
      }
      continue;
    }
    // The child's output is all read once its pipe is closed and it ended.
    if (!open && exited) break;
    if (!open) {
      ::WaitForSingleObject(child.hProcess, INFINITE);
      exited = true;
      continue;
    }
    // While ends are deferred the program runs to the end of its step, and
    // so does the child it waits for.
    if (PendingTermination() != 0 && !TerminationDeferred()) {
      ::TerminateProcess(child.hProcess, 128 + 15);
      ::WaitForSingleObject(child.hProcess, INFINITE);
      ::CloseHandle(child.hProcess);
      ::CloseHandle(readEnd);
      CheckTermination();
    }
    if (!exited && ::WaitForSingleObject(child.hProcess, 20) == WAIT_OBJECT_0) {
      exited = true;  // one more look for output still in the pipe
    } else if (exited) {
      break;
    }
  }
  DWORD status = static_cast<DWORD>(-1);
  ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hProcess);
  ::CloseHandle(readEnd);
  TakeInterrupt();  // a Ctrl-C typed for the child was the child's
  return static_cast<int>(status);
}

}  // namespace platform
