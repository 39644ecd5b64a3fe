// The BBS system configuration: finding the BBS, CONFIG.SL2 with its size
// and version checks, NODES.SL2 padded for every node, and the user files.
#include <algorithm>

#include "bbsdata/bbs_system.h"
#include "bbsdata/record_file.h"
#include "platform/bytes.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/text_file.h"

namespace bbsdata {

namespace {
constexpr std::int16_t MinimumConfigVersion = 200;
// The capacities of the two strings this system reads, to the next field.
constexpr std::size_t NameCapacity = 56;
constexpr std::size_t DataPathCapacity = 45;
// The longest BBS directory kept from SLBBS.
constexpr std::size_t BbsDirectoryLimit = 60;
}  // namespace

std::string BbsConfig::bbsName() const {
  return platform::GetPString(bytes, 0, NameCapacity);
}
std::int16_t BbsConfig::nodeNumber() const {
  return platform::GetI16(bytes, 57);
}
std::int16_t BbsConfig::totalNodes() const {
  return platform::GetI16(bytes, 59);
}
std::int16_t BbsConfig::configVersion() const {
  return platform::GetI16(bytes, 61);
}
std::string BbsConfig::dataPath() const {
  return platform::GetPString(bytes, 155, DataPathCapacity);
}
std::uint8_t BbsConfig::waitMethod() const { return bytes[816]; }

std::string EnsureBackslash(std::string text) {
  if (!text.empty() && text.back() != ':' && text.back() != '\\' &&
      text.back() != '/') {
    text += '\\';
  }
  return text;
}

BbsSystem::BbsSystem(RecordFiles& files, support::Multitasking& tasks)
    : files_(files), tasks_(tasks) {
  files_.env().exitSteps.Register([this] {
    if (userFile.isOpen) CloseUserFiles();
  });
}

void BbsSystem::VersionMismatch(const std::string& configName) {
  platform::IoFailure failure{platform::FailureKind::VersionMismatch, 0,
                              configName};
  // Told first, so that whatever closing the files tells follows it.
  platform::Tell(files_.env(), failure);
  CloseBbsConfig();
  throw failure;
}

bool BbsSystem::LoadBbsConfig() {
  platform::Env& env = files_.env();
  bool ok = true;
  BbsDirectory = EnsureBackslash(BbsDirectory);
  std::string configName = BbsDirectory + "CONFIG.SL2";
  bool found = env.files.Exists(configName);
  if (!found && BbsDirectory.empty()) {
    BbsDirectory = env.environment.Get("SLBBS").value_or("");
    BbsDirectory = EnsureBackslash(BbsDirectory.substr(0, BbsDirectoryLimit));
    configName = BbsDirectory + "CONFIG.SL2";
    found = env.files.Exists(configName);
  }
  unopened_.clear();
  if (!found) {
    ok = false;
    unopened_ = configName;
  } else {
    // A length that can't be had stays 0, which is no configuration's.
    std::int64_t length = 0;
    static_cast<void>(env.files.FileLength(configName, length));
    if (length != static_cast<std::int64_t>(BbsConfigSize))
      VersionMismatch(configName);
    configFile_.name = configName;
    if (env.files.Open(configName, platform::OpenMode::ReadWrite,
                       configFile_.handle) != platform::IoOk) {
      ok = false;
      unopened_ = configName;
    } else {
      configOpen_ = true;
      config.bytes.fill(0);
      const platform::Transfer got =
          env.files.ReadAt(configFile_.handle, 0, config.bytes);
      if (got.code != platform::IoOk) {
        platform::RunTimeIoError(env, got.code, configName);
      }
      files_.MultinodeLocking = config.totalNodes() > 1;
      tasks_.waitMethod = config.waitMethod();
      if (config.configVersion() < MinimumConfigVersion)
        VersionMismatch(configName);
    }
  }
  if (ok) {
    // NODES.SL2 is looked for in the data directory, then in the BBS's own;
    // it is never created here.
    nodesFile_.name = config.dataPath() + "NODES.SL2";
    if (env.files.Open(nodesFile_.name, platform::OpenMode::ReadWrite,
                       nodesFile_.handle) != platform::IoOk) {
      nodesFile_.name = BbsDirectory + "NODES.SL2";
      if (env.files.Open(nodesFile_.name, platform::OpenMode::ReadWrite,
                         nodesFile_.handle) != platform::IoOk) {
        ok = false;
        unopened_ = config.dataPath() + "NODES.SL2";
      }
    }
    if (ok) {
      nodesOpen_ = true;
      nodesFile_.isOpen = true;
      // A length that can't be had is no length of 0: taken for one, every
      // node's record would be written over with zeros.
      std::int64_t length = 0;
      if (const int code = env.files.Size(nodesFile_.handle, length)) {
        files_.FailTransfer(platform::FileOperation::Read, code, nodesFile_);
      }
      const std::int64_t recordsThere =
          length / static_cast<std::int64_t>(NodeRecordSize);
      const std::array<std::uint8_t, NodeRecordSize> zero{};
      // At most 32768 records, as the node count is a 16-bit number.
      for (std::int64_t k = recordsThere; k <= config.totalNodes(); ++k) {
        platform::StopIfTerminated();
        WriteNodeRecord(zero, static_cast<std::int32_t>(k));
      }
      ReadNodeRecord(nodeBuffer, config.nodeNumber());
    }
  }
  if (!ok) CloseBbsConfig();
  return ok;
}

void BbsSystem::CloseBbsConfig() {
  platform::Env& env = files_.env();
  // Every write went out through WriteAt at once: a close that fails loses
  // nothing, and the end of the program does not wait on it.
  if (configOpen_) static_cast<void>(env.files.Close(configFile_.handle));
  if (nodesOpen_) static_cast<void>(env.files.Close(nodesFile_.handle));
  configOpen_ = false;
  nodesOpen_ = false;
  nodesFile_.isOpen = false;
}

void BbsSystem::ReadNodeRecord(std::span<std::uint8_t> buffer, std::int32_t k) {
  files_.ReadBlock(nodesFile_, buffer.first(NodeRecordSize),
                   static_cast<std::int64_t>(k) * NodeRecordSize);
}

void BbsSystem::WriteNodeRecord(std::span<const std::uint8_t> buffer,
                                std::int32_t k) {
  files_.WriteBlock(nodesFile_, buffer.first(NodeRecordSize),
                    static_cast<std::int64_t>(k) * NodeRecordSize);
}

bool BbsSystem::OpenUserFiles() {
  userFile.name = config.dataPath() + "USER.SL2";
  const bool opened = files_.OpenRecordFile(userFile).ok();
  if (opened) {
    aliasFile.name = config.dataPath() + "ALIAS.SL2";
    if (files_.OpenRecordFile(aliasFile).ok()) {
      files_.ReadBlock(aliasFile, aliasBuffer, RecordFileHeader::EncodedSize);
    }
  }
  return opened;
}

void BbsSystem::CloseUserFiles() {
  files_.CloseRecordFile(userFile);
  if (aliasFile.isOpen) files_.CloseRecordFile(aliasFile);
}

}  // namespace bbsdata
