// Shared test helpers: temporary directories with a scripted Env, reading
// and writing their files, and checking how the program ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/scripted_env.h"

namespace testkit {

// A fresh directory for one test, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Host path of a name inside the directory.
  std::string HostPath(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void MakeDirectory(const std::string& name) const;
  // File mode bits of a file (for permission checks).
  unsigned Mode(const std::string& name) const;

 private:
  std::string path_;
};

// A temporary directory as the current directory of a scripted Env.
class ScriptedDir : public TempDir {
 public:
  ScriptedDir() : scripted_(path()) {}
  platform::ScriptedEnv& scripted() { return scripted_; }
  platform::Env& env() { return scripted_.env(); }
  platform::ScriptedTerminal& keys() { return scripted_.terminal(); }
  platform::Console& console() { return scripted_.console(); }

 private:
  platform::ScriptedEnv scripted_;
};

// Runs `body` and expects it to end the program with `code`.
void ExpectProgramExit(int code, const std::function<void()>& body);

// The lines of a text, split at CR LF (a text that does not end with CR LF
// gives its tail as the last line).
std::vector<std::string> CrLfLines(const std::string& text);

}  // namespace testkit
