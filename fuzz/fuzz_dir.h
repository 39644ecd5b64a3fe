// A scratch directory of the fuzzing process's own, made at its first use.
#pragma once

#include <unistd.h>

#include <string>

inline const std::string& FuzzDirectory() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/zylocon-fuzz-XXXXXX";
    return std::string(::mkdtemp(pattern.data()));
  }();
  return dir;
}
