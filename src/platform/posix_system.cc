// The environment, the clock, signals and child programs on the host.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/posix_internal.h"
#include "platform/screen.h"

extern char** environ;

namespace platform {

// --- Signals ---------------------------------------------------------------
//
// Signal handlers can only leave marks; the program looks at them in every
// wait (key input, pauses, child programs) and ends in good order there, so
// that the exit steps run and the terminal is restored.

namespace {
// Lock-free, so both the handler and the other threads (a lock wait's
// waker) may touch it.
std::atomic<int> terminationSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
volatile sig_atomic_t interruptSeen = 0;
volatile sig_atomic_t resizeSeen = 0;
struct termios savedTermios;
volatile sig_atomic_t haveSavedTermios = 0;

void OnTermination(int sig) { terminationSignal.store(sig); }
void OnInterrupt(int) { interruptSeen = 1; }
void OnResize(int) { resizeSeen = 1; }

// A crash still gives the sysop a usable terminal back. Only functions that
// are safe in a signal handler are used.
[[maybe_unused]] void OnCrash(int sig) {
  if (haveSavedTermios) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios);
  static const char reset[] = "\033[0m\033[?25h\r\n";
  [[maybe_unused]] ssize_t written =
      ::write(STDOUT_FILENO, reset, sizeof reset - 1);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;  // no SA_RESTART: waits must wake up and look
  ::sigaction(sig, &sa, nullptr);
}
}  // namespace

void InstallSignalHandlers(bool fullScreen) {
  Install(SIGTERM, OnTermination, 0);
  Install(SIGHUP, OnTermination, 0);
  Install(SIGINT, fullScreen ? OnInterrupt : OnTermination, 0);
  Install(SIGWINCH, OnResize, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit must fail like a write to a full disk,
  // with an error the program reports, instead of killing the program in the
  // middle of a change: a killed run tells the sysop nothing.
  ::signal(SIGXFSZ, SIG_IGN);
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer its own handler reports the crash instead.
  if (fullScreen) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
      Install(sig, OnCrash, SA_RESETHAND);
    }
  }
#endif
}

void RememberTerminalModes() {
  if (::tcgetattr(STDIN_FILENO, &savedTermios) == 0) haveSavedTermios = 1;
}

void EndIfTerminationCame() {
  // A plain look first: the walks ask once a record, and an exchange each
  // time would cost them more than the look at the record itself.
  if (terminationSignal.load(std::memory_order_relaxed) == 0) return;
  if (const int sig = terminationSignal.exchange(0)) {
    EndProgram(128 + sig);
  }
}

bool TerminationCame() {
  return terminationSignal.load(std::memory_order_relaxed) != 0;
}

void EndAtOpenBoundary() { EndIfTerminationCame(); }

bool TakeInterrupt() {
  if (!interruptSeen) return false;
  interruptSeen = 0;
  return true;
}

bool TakeResize() {
  if (!resizeSeen) return false;
  resizeSeen = 0;
  return true;
}

bool HaveTerminal() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

// --- Environment -----------------------------------------------------------

PosixEnvironment::PosixEnvironment() {
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) != nullptr) {
    currentDirectory_ = buffer;
  } else
    currentDirectory_ = ".";
}

std::optional<std::string> PosixEnvironment::Get(std::string_view name) const {
  std::optional<std::string> folded;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq != name.size()) continue;
    const std::string_view key = entry.substr(0, eq);
    if (key == name) return std::string(entry.substr(eq + 1));
    if (!folded && SameNameNoCase(key, name)) {
      folded = std::string(entry.substr(eq + 1));
    }
  }
  return folded;
}

// --- Clock -----------------------------------------------------------------

LocalDateTime PosixClock::Now() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return DateTimeOf(ts.tv_sec, static_cast<int>(ts.tv_nsec / 10000000), false);
}

std::int64_t PosixClock::MonotonicMilliseconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PosixClock::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec left {
    milliseconds / 1000, (milliseconds % 1000) * 1000000L
  };
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    CheckTermination();
  }
  CheckTermination();
}

// A wait polls the clock and gives the processor away between polls; a
// millisecond's sleep does that without spinning when nothing else runs.
void PosixClock::YieldSlice() {
  struct timespec pause {
    0, 1000000L
  };
  ::nanosleep(&pause, nullptr);
  CheckTermination();
}

// --- Child programs --------------------------------------------------------

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Whether others could change a file or folder: anyone but root when this
// program runs as root, everyone otherwise.
bool OthersCanChange(const struct stat& st) {
  if (::geteuid() == 0) return st.st_uid != 0 || (st.st_mode & 022) != 0;
  return (st.st_mode & 002) != 0;
}

std::string ShownName(std::string_view program) {
  if (program.starts_with("./")) program.remove_prefix(2);
  return std::string(program);
}

}  // namespace

PosixProcesses::Checked PosixProcesses::Check(std::string_view program) const {
  Checked checked;
  const std::string host = FindProgram(program);
  const std::string name = ShownName(program);
  if (host.empty()) {
    checked.refusal = name + " is not there";
    return checked;
  }
  const bool root = ::geteuid() == 0;
  const std::string others = root ? "users other than root" : "every user";
  // Whoever can change the folder of the name, or of a link on the way from
  // it to the file, chooses which file runs, however safe that file is: a
  // link to a shell, planted in a folder others write, would run the shell
  // with the request as its script.
  std::string changeable;
  FollowLinks(host, [&](const std::string& link, const struct stat&) {
    struct stat folderSt;
    if (::stat(FolderOf(link).c_str(), &folderSt) == 0 &&
        !OthersCanChange(folderSt)) {
      return false;
    }
    changeable = link;
    return true;
  });
  if (!changeable.empty()) {
    checked.refusal = changeable == host
                          ? name + " is not run: it is a link in " +
                                FolderOf(changeable) +
                                ", which can be changed by " + others
                          : name + " is not run: it leads through the link " +
                                changeable + " in " + FolderOf(changeable) +
                                ", which can be changed by " + others;
    return checked;
  }
  // The file that runs is the one the name resolves to; that one is opened
  // and checked, and that very file is what runs.
  char* real = ::realpath(host.c_str(), nullptr);
  if (real == nullptr) {
    checked.refusal = name + " is not there";
    return checked;
  }
  const std::string file = real;
  std::free(real);
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 0111) == 0) {
    if (fd >= 0) ::close(fd);
    checked.refusal = name + " is not there";
    return checked;
  }
  const std::string folder =
      file.substr(0, std::max<std::size_t>(file.find_last_of('/'), 1));
  struct stat folderSt;
  if (OthersCanChange(st)) {
    checked.refusal =
        name + " is not run: " + file + " can be changed by " + others;
  } else if (::stat(folder.c_str(), &folderSt) != 0 ||
             OthersCanChange(folderSt)) {
    checked.refusal = name + " is not run: its folder " + folder +
                      " can be changed by " + others;
  }
  if (!checked.refusal.empty()) {
    ::close(fd);
    return checked;
  }
  checked.fd = fd;
  checked.path = file;
  return checked;
}

std::string PosixProcesses::Refusal(std::string_view program) {
  Checked checked = Check(program);
  if (checked.fd >= 0) ::close(checked.fd);
  return checked.refusal;
}

std::string PosixProcesses::FindProgram(std::string_view program) const {
  std::string host;
  const bool bare = program.find_first_of("\\/:") == std::string_view::npos;
  if (ResolvePath(environment_, program, false, host) == IoOk &&
      IsExecutableFile(host)) {
    return host;
  }
  if (!bare) return {};
  const std::optional<std::string> path = environment_.Get("PATH");
  if (!path) return {};
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(program);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

int PosixProcesses::Run(std::string_view program,
                        const std::vector<std::string>& arguments) {
  const Checked checked = Check(program);
  if (checked.fd < 0) return -1;
  File programFile(checked.fd);
  const std::string& host = checked.path;
  // The file checked is run through its descriptor, so nothing can put
  // another file under its name in between. Where /proc is missing, the
  // path it was found at is all there is.
  const std::string exec =
      "/proc/self/fd/" + std::to_string(programFile.handle());
  const bool byDescriptor = ::access(exec.c_str(), X_OK) == 0;
  console_.Show();

  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_row = ScreenRows;
  size.ws_col = ScreenColumns;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return -1;
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const char* slaveName = ::ttyname(slave);
  const std::string slavePath = slaveName != nullptr ? slaveName : "";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!slavePath.empty()) {
    // Opened again after the child's setsid, so that the pseudo-terminal
    // becomes its controlling terminal and Ctrl-C reaches it.
    posix_spawn_file_actions_addopen(&actions, 0, slavePath.c_str(), O_RDWR, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclose(&actions, slave);
  // The descriptor stays open into the child, whose exec needs it; its
  // close-on-exec mark is taken off there only.
  if (byDescriptor) {
    posix_spawn_file_actions_adddup2(&actions, programFile.handle(),
                                     programFile.handle());
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with the default actions, whatever this program
  // chose for itself (an ignored signal would stay ignored across exec).
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE, SIGXFSZ}) {
    sigaddset(&defaults, sig);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID |
                                            POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argvText;
  argvText.push_back(host);
  for (const auto& a : arguments) argvText.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, byDescriptor ? exec.c_str() : host.c_str(), &actions,
                    &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(slave);
  if (spawned != 0) {
    ::close(master);
    return -1;
  }

  int status = 0;
  bool exited = false;
  char buffer[4096];
  while (true) {
    struct pollfd fds[2] = {{master, POLLIN, 0}, {inputFd_, POLLIN, 0}};
    const int count = inputFd_ >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, exited ? 0 : 100);
    if (ready < 0 && errno != EINTR) break;
    // While ends are deferred the program runs to the end of its step, and
    // so does the child it waits for.
    if (terminationSignal.load() != 0 && !TerminationDeferred()) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
      ::close(master);
      CheckTermination();
    }
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t received = ::read(master, buffer, sizeof buffer);
      if (received > 0) {
        console_.PutProgramOutput(HostTextToCp437(
            std::string_view(buffer, static_cast<std::size_t>(received))));
      } else if (received == 0 ||
                 (received < 0 && errno != EINTR && errno != EAGAIN)) {
        if (exited) break;
        // The child closed its terminal; only its end is left to wait for.
        if (!exited) {
          ::waitpid(pid, &status, 0);
          exited = true;
        }
        break;
      }
    }
    if (count == 2 && ready > 0 && (fds[1].revents & POLLIN)) {
      const ssize_t typed = ::read(inputFd_, buffer, sizeof buffer);
      if (typed > 0) {
        [[maybe_unused]] ssize_t written =
            ::write(master, buffer, static_cast<std::size_t>(typed));
      }
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      continue;  // one more look for output still in the pseudo-terminal
    }
    if (exited && ready == 0) break;
  }
  if (!exited) ::waitpid(pid, &status, 0);
  ::close(master);
  TakeInterrupt();  // a Ctrl-C typed for the child was the child's
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform
