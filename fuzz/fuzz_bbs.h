// A small BBS made once in the fuzzing process's scratch directory. Before
// every input its files are written back as they were made, with one fixed
// time stamp, and every file the last input made is removed; the data
// layer's modules then start on it as ZYLOCON starts them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/dos_reports.h"
#include "app/zylocon.h"
#include "demo_bbs.h"
#include "fuzz_dir.h"
#include "platform/scripted_env.h"

class FuzzBbs {
 public:
  using Bytes = std::vector<std::uint8_t>;

  static FuzzBbs& Get() {
    static FuzzBbs bbs;
    return bbs;
  }

  const std::string& root() const { return root_; }
  const Bytes& Pristine(const std::string& relative) const {
    return files_.at(relative);
  }

  // Everything as made, then `relative` with the given bytes.
  void Restore() {
    namespace fs = std::filesystem;
    std::vector<fs::path> strays;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_directory() &&
          files_.count(fs::relative(entry.path(), root_).string()) == 0) {
        strays.push_back(entry.path());
      }
    }
    for (const fs::path& path : strays) fs::remove(path);
    for (const auto& [relative, bytes] : files_) Write(relative, bytes);
  }
  void Write(const std::string& relative, const std::uint8_t* data,
             std::size_t size) {
    const std::string path = root_ + "/" + relative;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data),
               static_cast<std::streamsize>(size));
    std::filesystem::last_write_time(path, stamp_);
  }
  void Write(const std::string& relative, const Bytes& bytes) {
    Write(relative, bytes.data(), bytes.size());
  }

 private:
  FuzzBbs()
      : root_(FuzzDirectory() + "/bbs"),
        stamp_(std::filesystem::file_time_type::clock::now()) {
    namespace fs = std::filesystem;
    fs::create_directories(root_ + "/DATA");
    fs::create_directories(root_ + "/MSGS");
    platform::ScriptedEnv scripted(root_, zylocon::TheDosReports());
    demo::BbsTreeOptions options;
    options.dataPath = "DATA\\";
    options.subboardPath = "MSGS";
    options.totalNodes = 2;
    options.subboards = {{"SYSOP", "Messages to the sysop"},
                         {"GENERAL", "General chatter"},
                         {"LOCAL", "Local talk"},
                         {"NEWUSER", "New users"},
                         {"CHATTER", "Chatter"}};
    demo::MakeBbsTree(scripted.env(), options);
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files_[fs::relative(entry.path(), root_).string()] =
          Bytes(std::istreambuf_iterator<char>(in), {});
    }
  }

  std::string root_;
  std::filesystem::file_time_type stamp_;
  std::map<std::string, Bytes> files_;
};

// The modules of one run on the fuzzed BBS, started as the command line
// starts them.
struct FuzzRun {
  FuzzRun()
      : scripted(FuzzBbs::Get().root(), zylocon::TheDosReports()),
        modules(scripted.env()) {}
  bool Start() {
    return zylocon::StartModules(scripted.env(), modules,
                                 /*interactive=*/false);
  }
  platform::ScriptedEnv scripted;
  zylocon::Modules modules;
};

// The ends a run on damaged BBS files may come to: the wrong CONFIG.SL2
// (1), a record file's I/O error report (2) or a run-time I/O error with
// its DOS code.
inline bool DefinedEnd(int code) { return code >= 1 && code <= 162; }
