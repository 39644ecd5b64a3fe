// A small BBS tree made with the data layer's own operations.
#include "demo_bbs.h"

#include "bbsdata/bbs_system.h"
#include "bbsdata/message_base.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/text_file.h"

namespace demo {

bbsdata::BbsConfig MakeConfig(const BbsTreeOptions& o) {
  bbsdata::BbsConfig config;
  platform::PutPString(config.bytes, 0, 56, o.bbsName);
  platform::PutI16(config.bytes, 57, o.nodeNumber);
  platform::PutI16(config.bytes, 59, o.totalNodes);
  platform::PutI16(config.bytes, 61, o.configVersion);
  platform::PutPString(config.bytes, 155, 45, o.dataPath);
  config.bytes[816] = o.waitMethod;
  return config;
}

namespace {

// Ends with the run-time I/O error when a step of making a file failed.
void Check(platform::Env& env, int code, std::string_view name) {
  if (code != platform::IoOk) platform::RunTimeIoError(env, code, name);
}

void CheckWrite(platform::Env& env, const platform::Transfer& put,
                std::size_t length, std::string_view name) {
  Check(env, put.code, name);
  if (put.count != length) Check(env, platform::IoDiskWriteError, name);
}

void CheckMade(platform::Env& env, const platform::Status& made,
               std::string_view name) {
  Check(env, made.code(), name);
}

}  // namespace

void MakeBbsTree(platform::Env& outer, const BbsTreeOptions& o) {
  // The modules used here end with this function; their exit steps are
  // this function's own.
  platform::ExitSteps steps;
  platform::Env env{outer.console,   outer.files,       outer.clock,
                    outer.processes, outer.environment, steps,
                    outer.reports};
  const bbsdata::BbsConfig config = MakeConfig(o);
  platform::File file;
  // Each file is made new: a name that is already there, a link among
  // them, is never opened.
  if (int code = env.files.Open(o.bbsDir + "CONFIG.SL2",
                                platform::OpenMode::CreateNew, file)) {
    platform::RunTimeIoError(env, code, "CONFIG.SL2");
  }
  CheckWrite(env, env.files.Write(file, config.bytes), config.bytes.size(),
             "CONFIG.SL2");
  Check(env, env.files.Close(file), "CONFIG.SL2");
  if (int code = env.files.Open(o.dataPath + "NODES.SL2",
                                platform::OpenMode::CreateNew, file)) {
    platform::RunTimeIoError(env, code, "NODES.SL2");
  }
  Check(env, env.files.Close(file), "NODES.SL2");

  support::Multitasking tasks(env.clock);
  bbsdata::RecordFiles files(env, tasks);
  bbsdata::RecordFile user;
  user.name = o.dataPath + "USER.SL2";
  user.recordSize = 256;
  user.dataStart = 0;
  CheckMade(env, files.CreateRecordFile(user, 4), "USER.SL2");
  files.CloseRecordFile(user);
  bbsdata::RecordFile directory;
  directory.name = o.dataPath + "SUBBOARD.SL2";
  directory.recordSize = bbsdata::DirectoryEntry::Size;
  directory.dataStart = bbsdata::TreeHeader::EncodedSize;
  CheckMade(env, files.CreateRecordFile(directory, -1), "SUBBOARD.SL2");
  files.CloseRecordFile(directory);
  // The index of the empty directory, current from the start.
  if (int code = env.files.Open(o.dataPath + "SUBBOARD.SQX",
                                platform::OpenMode::CreateNew, file)) {
    platform::RunTimeIoError(env, code, "SUBBOARD.SQX");
  }
  Check(env, env.files.Close(file), "SUBBOARD.SQX");

  bbsdata::BbsSystem bbs(files, tasks);
  bbs.BbsDirectory = o.bbsDir;
  support::ExpandedMemory ems(16, env.exitSteps);
  support::RecordListStore store(env, ems);
  bbsdata::SubboardDirectories directories(files, store, bbs);
  bbsdata::MessageBase bases(files, directories);
  if (const bbsdata::BbsConfigScope open(bbs);
      open && directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
    for (const auto& [name, description] : o.subboards) {
      bbsdata::SubboardRecord record =
          bbsdata::SubboardRecord::ForNewConference();
      record.SetDescription(description);
      // The tree is new, so each subboard can be made; one that could not
      // is left out of the demo, as the BBS would leave it.
      static_cast<void>(bases.CreateSubboard(name, record, o.subboardPath));
      bases.CloseMessageBase();
    }
    directories.CloseSubboardDirectory(bbsdata::MessageSubboards);
  }
  // The steps close what was made; what they end with is the caller's
  // end, which has not come yet.
  static_cast<void>(steps.Run(0, env.reports));
}

}  // namespace demo
