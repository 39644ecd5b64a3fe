// A scratch directory of the fuzzing process's own, made at its first use
// and removed when the process ends normally.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzDirectory() {
  // The name also lives in a plain array, which the removal at exit can
  // still use after the string has been destroyed.
  static char name[] = "/tmp/zylocon-fuzz-XXXXXX";
  static const std::string dir = [] {
    ::mkdtemp(name);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(name, ignored);
    });
    return std::string(name);
  }();
  return dir;
}
