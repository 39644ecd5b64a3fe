// Shared test helpers.
#include "testkit/testkit.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testkit {

#ifdef _WIN32
TempDir::TempDir() {
  // A name of its own in the system's folder for temporary files.
  std::error_code error;
  const std::filesystem::path base =
      std::filesystem::temp_directory_path(error);
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path candidate =
        base / ("zylocon-test-" + std::to_string(std::rand()) + "-" +
                std::to_string(attempt));
    // create_directory returns false for a name already in use as well as on an error, so either
    // one moves on to the next attempt number.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
  ADD_FAILURE() << "cannot make a temporary directory";
}
#else
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr ? base : "/tmp") + "/zylocon-test-XXXXXX";
  // mkdtemp creates the directory and overwrites the six X's in place, so the pattern must be
  // writable and afterwards holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory";
  }
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::HostPath(const std::string& name) const {
  return path_ + "/" + name;
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  // Binary mode keeps CR LF and lone LF bytes as given on every host.
  std::ofstream out(HostPath(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(HostPath(name), std::ios::binary);
  std::ostringstream all;
  // A file that cannot be opened reads as an empty string, just like an empty file.
  all << in.rdbuf();
  return all.str();
}

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(HostPath(name));
}

void TempDir::MakeDirectory(const std::string& name) const {
  std::filesystem::create_directories(HostPath(name));
}

unsigned TempDir::Mode(const std::string& name) const {
#ifdef _WIN32
  std::error_code error;
  return static_cast<unsigned>(
      std::filesystem::status(HostPath(name), error).permissions());
#else
  // Zeroed first, so a failed stat yields mode 0.
  struct stat st {};
  ::stat(HostPath(name).c_str(), &st);
  return st.st_mode & 07777;
#endif
}

PauseSnapshots::PauseSnapshots(ScriptedDir& dir, int milliseconds)
    : clock_(dir.scripted().clock(), milliseconds),
      console_(dir.keys(), clock_),
      env_{console_,
           dir.env().files,
           clock_,
           dir.env().processes,
           dir.env().environment,
           dir.env().exitSteps,
           dir.env().reports} {
  // The console is built on the clock, so the clock can learn of the console only once both exist.
  clock_.console = &console_;
}

void PauseSnapshots::SnapshotClock::Sleep(int ms) {
  // Pauses of another length go straight to the real clock and leave no entry in shots.
  if (ms == milliseconds && console != nullptr) {
    std::vector<std::string> rows;
    for (int row = 1; row <= 25; ++row) {
      rows.push_back(console->screen().TextAt(1, row, 80));
    }
    shots.push_back(std::move(rows));
  }
  real.Sleep(ms);
}

void ExpectProgramExit(int code, const std::function<void()>& body) {
  try {
    body();
    ADD_FAILURE() << "the program did not end; expected exit code " << code;
  } catch (const platform::ProgramExit& end) {
    // Exceptions of other types pass through to the caller.
    EXPECT_EQ(code, end.code);
  } catch (const platform::IoFailure& failure) {
    EXPECT_EQ(code, zylocon::TheDosReports().ExitCode(failure));
  }
}

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "A\r\n\r\nB" moves start from 0 to 3 to 5 and gives "A", "" and "B". After a final CR LF start
  // equals the size, so no empty last line is added; an empty text gives no lines.
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace testkit
