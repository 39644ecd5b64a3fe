// The demo maker's host steps on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "demo_host.h"

namespace demo_host {

namespace {

// Whether the current directory holds nothing; false, with errno, when it
// can't be read.
bool CurrentDirectoryEmpty(bool& empty) {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) return false;
  empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return true;
}

// Copies PELMOX to "pelmox" in the current directory, made new (never
// through a link, never over a file) and executable. False, with errno,
// when it fails; a copy cut short is removed.
bool CopyFile(const std::filesystem::path& source) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(
      "pelmox", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    errno = error;
    return false;
  }
  bool copied = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = n == 0;
      break;
    }
    for (ssize_t done = 0; copied && done < n;) {
      const ssize_t put =
          ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = EIO;
        copied = false;
      } else {
        done += put;
      }
    }
    if (!copied) break;
  }
  int error = errno;
  if (::close(out) != 0 && copied) {
    error = errno;
    copied = false;
  }
  ::close(in);
  if (!copied) ::unlink("pelmox");
  errno = error;
  return copied;
}

}  // namespace

bool EnterNewOrEmptyDirectory(const char* directory, std::string& root) {
  // Nothing made here is writable by group or others, whatever the umask
  // allowed, so nobody else can plant a name inside the tree while it is
  // being made.
  ::umask(::umask(0) | 022);
  // The directory given may itself be a link (the user's choice); it is
  // entered first and then looked into, so the directory found empty is
  // the one the demonstration goes in.
  if (::mkdir(directory, 0777) != 0 && errno != EEXIST) {
    std::perror(directory);
    return false;
  }
  bool empty = false;
  if (::chdir(directory) != 0 || !CurrentDirectoryEmpty(empty)) {
    std::perror(directory);
    return false;
  }
  if (!empty) {
    std::fprintf(stderr,
                 "zylocon-demo: %s is not empty; the demonstration is made "
                 "only in a new or empty directory\n",
                 directory);
    return false;
  }
  std::error_code error;
  root = std::filesystem::current_path(error).string();
  if (error) {
    std::fprintf(stderr, "zylocon-demo: %s: %s\n", directory,
                 error.message().c_str());
    return false;
  }
  return true;
}

void MapDriveC(const std::string& root) {
  ::setenv("ZYLOCON_DRIVES", ("C=" + root + "/c").c_str(), 1);
}

namespace {

// A path as the shell takes it back: as it is when it holds nothing the
// shell reads, else in single quotes, each of its own quotes as '\''.
std::string ShellQuoted(const std::string& path) {
  if (!path.empty() &&
      path.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
          "0123456789/._-+,:@%") == std::string::npos) {
    return path;
  }
  std::string quoted = "'";
  for (const char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

void PrintHowToStart(const std::string& root) {
  std::error_code error;
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path beside = self.parent_path() / "zylocon";
  const std::string zylocon = !error && std::filesystem::exists(beside, error)
                                  ? ShellQuoted(beside)
                                  : "zylocon";
  std::printf(
      "The demo is in %s (drive C: is %s/c, the BBS in C:\\SLBBS).\n"
      "To start ZYLOCON on it:\n"
      "  cd %s\n"
      "  export ZYLOCON_DRIVES=\"C=$PWD/c\" SLBBS='C:\\SLBBS'\n"
      "  %s\n",
      root.c_str(), root.c_str(), ShellQuoted(root).c_str(), zylocon.c_str());
}

bool CopyPelmox() {
  std::error_code error;
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path pelmox = self.parent_path() / "pelmox";
  if (!std::filesystem::exists(pelmox, error)) return true;
  if (CopyFile(pelmox)) return true;
  std::fprintf(stderr, "zylocon-demo: pelmox: %s\n", std::strerror(errno));
  return false;
}

}  // namespace demo_host
