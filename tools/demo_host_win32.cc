// The demo maker's host steps on Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "demo_host.h"

namespace demo_host {

namespace {

// The text of the last Win32 error.
std::string LastError() {
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in this pointer,
  // hence the cast of its address below; it stays null when no message is found.
  wchar_t* text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, ::GetLastError(), 0,
                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = text != nullptr ? text : L"unknown error";
  if (text != nullptr) ::LocalFree(text);
  // System messages end in a line break, and the callers print their own.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r')) {
    message.pop_back();
  }
  return std::filesystem::path(message).string();
}

}  // namespace

bool EnterNewOrEmptyDirectory(const char* directory, std::string& root) {
  const std::filesystem::path given(directory);
  // ERROR_ALREADY_EXISTS comes back for a plain file too; entering it below then fails.
  if (!::CreateDirectoryW(given.c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "%s: %s\n", directory, LastError().c_str());
    return false;
  }
  // Entered first and then looked into, so the directory found empty is
  // the one the demonstration goes in.
  if (!::SetCurrentDirectoryW(given.c_str())) {
    std::fprintf(stderr, "%s: %s\n", directory, LastError().c_str());
    return false;
  }
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  // Looks only when the path was obtained. A failure of either call leaves its reason in error,
  // which is tested before empty because empty is false then too.
  const bool empty = !error && std::filesystem::is_empty(here, error);
  if (error) {
    std::fprintf(stderr, "zylocon-demo: %s: %s\n", directory,
                 error.message().c_str());
    return false;
  }
  if (!empty) {
    std::fprintf(stderr,
                 "zylocon-demo: %s is not empty; the demonstration is made "
                 "only in a new or empty directory\n",
                 directory);
    return false;
  }
  root = here.string();
  return true;
}

// With root D:\demo the value is C=D:\demo\c, so root has to be the absolute path that
// EnterNewOrEmptyDirectory gives.
void MapDriveC(const std::string& root) {
  const std::wstring map =
      L"C=" + std::filesystem::path(root).wstring() + L"\\c";
  ::SetEnvironmentVariableW(L"ZYLOCON_DRIVES", map.c_str());
}

void PrintHowToStart(const std::string& root) {
  std::wstring self(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(),
                                       static_cast<DWORD>(self.size()));
  std::string zylocon = "zylocon.exe";
  // Zero means failure, and a count equal to the buffer size means a name cut short; either way
  // the bare name stays, for the shell to look up.
  if (n != 0 && n < self.size()) {
    self.resize(n);
    const std::filesystem::path beside =
        std::filesystem::path(self).parent_path() / L"zylocon.exe";
    std::error_code error;
    if (std::filesystem::exists(beside, error)) {
      // Quoted so that a path with spaces stays one word in the Command Prompt.
      zylocon = "\"" + beside.string() + "\"";
    }
  }
  std::printf(
      "The demo is in %s (drive C: is %s\\c, the BBS in C:\\SLBBS).\n"
      "To start ZYLOCON on it, in a Command Prompt:\n"
      "  cd /d \"%s\"\n"
      "  set \"ZYLOCON_DRIVES=C=%s\\c\"\n"
      "  set SLBBS=C:\\SLBBS\n"
      "  %s\n",
      root.c_str(), root.c_str(), root.c_str(), root.c_str(), zylocon.c_str());
}

// The copy goes to a relative name, so the demonstration directory must have been entered before.
bool CopyPelmox() {
  std::wstring self(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(),
                                       static_cast<DWORD>(self.size()));
  // When the program's own path can't be had, it counts as no PELMOX to copy.
  if (n == 0 || n >= self.size()) return true;
  self.resize(n);
  const std::filesystem::path pelmox =
      std::filesystem::path(self).parent_path() / L"pelmox.exe";
  std::error_code error;
  if (!std::filesystem::exists(pelmox, error)) return true;
  // Fails when anything, a link too, stands under the name already.
  if (::CopyFileW(pelmox.c_str(), L"pelmox.exe", TRUE)) return true;
  // Kept now, because formatting and printing the message may change the last error.
  const DWORD failure = ::GetLastError();
  std::fprintf(stderr, "zylocon-demo: pelmox.exe: %s\n", LastError().c_str());
  // These two codes mean the name was taken before the copy began, so what stands there is not
  // ours to delete.
  if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
    ::DeleteFileW(L"pelmox.exe");
  }
  return false;
}

}  // namespace demo_host
