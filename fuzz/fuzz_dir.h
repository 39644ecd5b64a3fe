// A scratch directory of the fuzzing process's own, made at its first use
// and removed when the process ends normally. It lies in memory where the
// machine has /dev/shm: the programs flush what they write, and on a disk
// every input would wait for it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

inline const std::string& FuzzDirectory() {
  // The name also lives in a plain array, which the removal at exit can
  // still use after the string has been destroyed.
  static char name[] = "/dev/shm/zylocon-fuzz-XXXXXX";
  static const std::string dir = [] {
    if (::mkdtemp(name) == nullptr) {
      std::strcpy(name, "/tmp/zylocon-fuzz-XXXXXX");  // a shorter name
      ::mkdtemp(name);
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(name, ignored);
    });
    return std::string(name);
  }();
  return dir;
}
