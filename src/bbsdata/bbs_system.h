// The BBS system configuration: CONFIG.SL2, NODES.SL2 and the user files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "bbsdata/record_file.h"
#include "support/support.h"

namespace bbsdata {

inline constexpr std::size_t BbsConfigSize = 6858;
inline constexpr std::size_t NodeRecordSize = 128;

// The one record of CONFIG.SL2, kept as read; the fields this system uses.
struct BbsConfig {
  std::array<std::uint8_t, BbsConfigSize> bytes{};

  std::string bbsName() const;         // 0, the first field
  std::int16_t nodeNumber() const;     // 57
  std::int16_t totalNodes() const;     // 59
  std::int16_t configVersion() const;  // 61
  std::string dataPath() const;        // 155
  std::uint8_t waitMethod() const;     // 816
};

// Appends "\" unless the text is empty or ends in ":" or "\". A trailing
// "/" counts as a separator too.
std::string EnsureBackslash(std::string text);

class BbsSystem {
 public:
  // No BBS found yet, the user files closed; registers the exit step that
  // closes them.
  BbsSystem(RecordFiles& files, support::Multitasking& tasks);

  // Finds the BBS (CONFIG.SL2 in the current directory, else in SLBBS),
  // reads CONFIG.SL2 and prepares NODES.SL2. True when both are open. Ends
  // the program with code 1 on a CONFIG.SL2 of the wrong size or version.
  [[nodiscard]] bool LoadBbsConfig();
  // The BBS file that the last LoadBbsConfig could not open: CONFIG.SL2
  // where it was looked for last, or NODES.SL2 in the data directory; ""
  // when it opened both.
  const std::string& UnopenedFile() const { return unopened_; }
  void CloseBbsConfig();
  void ReadNodeRecord(std::span<std::uint8_t> buffer, std::int32_t k);
  void WriteNodeRecord(std::span<const std::uint8_t> buffer, std::int32_t k);
  // Opens USER.SL2 and, when there is one, ALIAS.SL2; the result is
  // USER.SL2's.
  [[nodiscard]] bool OpenUserFiles();
  void CloseUserFiles();

  // The BBS directory as found ("" = the current directory).
  std::string BbsDirectory;
  BbsConfig config;
  RecordFile userFile;
  RecordFile aliasFile;
  std::array<std::uint8_t, 256> aliasBuffer{};
  std::array<std::uint8_t, NodeRecordSize> nodeBuffer{};

 private:
  [[noreturn]] void VersionMismatch(const std::string& configName);

  RecordFiles& files_;
  support::Multitasking& tasks_;
  RecordFile configFile_;
  RecordFile nodesFile_;
  bool configOpen_ = false;
  bool nodesOpen_ = false;
  std::string unopened_;
};

// The BBS configuration held open for a scope: loaded when the scope begins
// (BbsSystem::LoadBbsConfig), closed when it ends, on every way out. Where
// the files must be closed before the scope ends (before a run waits for the
// installation lock, starts the BBS's repair utility or leaves the BBS to
// another node), End closes them there; the scope's end then does nothing.
class BbsConfigScope {
 public:
  explicit BbsConfigScope(BbsSystem& bbs)
      : bbs_(bbs), open_(bbs.LoadBbsConfig()) {}
  ~BbsConfigScope() { End(); }
  BbsConfigScope(const BbsConfigScope&) = delete;
  BbsConfigScope& operator=(const BbsConfigScope&) = delete;

  // Whether the load found and opened the BBS's files.
  bool open() const { return open_; }
  explicit operator bool() const { return open_; }
  void End() {
    if (open_) bbs_.CloseBbsConfig();
    open_ = false;
  }

 private:
  BbsSystem& bbs_;
  bool open_;
};

}  // namespace bbsdata
