// Several nodes changing one tree file at the same time, each a process of
// its own with its own handles and locks, as BBS nodes are.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "bbsdata/bbs_fixture.h"
#include "bbsdata/bbs_system.h"
#include "bbsdata/message_base.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_testkit.h"
#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/posix_internal.h"

namespace bbsdata {
namespace {

// The screen of a node that ended, for the test's log.
void ShowScreen(const platform::ScriptedEnv& scripted) {
  // The scripted screen lives in the memory of the node's process, so it has to be copied to
  // stderr before that process ends.
  for (int row = 1; row <= 25; ++row) {
    std::fprintf(stderr, "%s\n", scripted.TextAt(1, row, 80).c_str());
  }
}

using platform::GetI32;
using platform::PutI32;

constexpr std::uint16_t NodeSize = 32;
// The key is a 32-bit number in bytes 9 to 12 of a 32-byte record.
constexpr std::size_t KeyOffset = 9;

// Says where the key falls relative to the record. Both are read at the same offset, so a search
// key has to be laid out like a record, with its number in place.
const TreeCompare CompareKeys = [](std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> record) {
  const std::int32_t a = GetI32(key, KeyOffset);
  const std::int32_t b = GetI32(record, KeyOffset);
  return a < b ? KeyBefore : a == b ? KeyEqual : KeyAfter;
};

// The DOS reports, noting whether the failure told last was a lock that
// could not be had: every attempt met another node's lock. Eight nodes that
// take the lock back to back leave a ninth few moments to get in, and on a
// busy machine a node can miss them all; it then tries the change again, as
// a sysop would, until the node's time is up.
class NodeReports final : public platform::Reports {
 public:
  void Tell(platform::Console& console,
            const platform::IoFailure& failure) const override {
    lockRefused = failure.kind == platform::FailureKind::RecordFile &&
                  failure.operation == platform::FileOperation::Lock &&
                  failure.code == platform::IoLockViolation;
    zylocon::TheDosReports().Tell(console, failure);
  }
  int ExitCode(const platform::IoFailure& failure) const override {
    return zylocon::TheDosReports().ExitCode(failure);
  }
  void Conclude(platform::Console& console,
                const platform::IoFailure& failure) const override {
    zylocon::TheDosReports().Conclude(console, failure);
  }

  // Runs `change` until it succeeds, tried again only while every failure
  // is a lock refused and the node's minute is not over.
  bool Retried(const std::function<bool()>& change) const {
    while (true) {
      lockRefused = false;
      if (change()) return true;
      if (!lockRefused || std::chrono::steady_clock::now() > deadline_) {
        return false;
      }
    }
  }

 private:
  mutable bool lockRefused = false;
  const std::chrono::steady_clock::time_point deadline_ =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
};

// Runs the work of nodes 1 to `nodes`, each in a process of its own, at once,
// and expects each to end with 0.
void RunNodes(int nodes, const std::function<int(int)>& work) {
  // All nodes are forked before the first wait; waiting inside the first loop would run them one
  // after another and no two would ever compete for the file.
  std::vector<pid_t> children;
  for (int node = 1; node <= nodes; ++node) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // `_exit` ends the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test program. Its argument is the node's return value, which the parent
    // reads back below.
    if (pid == 0) ::_exit(work(node));
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // These checks do not stop the loop, so the remaining children are still waited for when one
    // node has failed.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "node process " << pid;
  }
}

// One node's work: insert its keys, then delete every other one and give
// its record back. Returns the exit code for the process.
int NodeWork(const std::string& directory, int node, int keys) {
  const NodeReports reports;
  platform::ScriptedEnv scripted(directory, reports);
  platform::PosixClock clock;
  support::Multitasking tasks(clock);
  RecordFiles files(scripted.env(), tasks);
  files.retryTicks = 1;
  try {
    RecordFile file;
    file.name = "TREE.SL2";
    if (!files.OpenRecordFile(file)) return 10;
    RecordTree tree(files, file);
    std::vector<std::int32_t> recnos;
    for (int j = 0; j < keys; ++j) {
      std::vector<std::uint8_t> record(NodeSize);
      PutI32(record, KeyOffset, node * 1000 + j);
      std::int32_t r = 0;
      if (!reports.Retried([&] {
            return tree.Insert(record, CompareKeys, r) ==
                   InsertResult::Inserted;
          })) {
        ShowScreen(scripted);
        return 11;
      }
      recnos.push_back(r);
    }
    for (int j = 1; j < keys; j += 2) {
      std::vector<std::uint8_t> key(NodeSize);
      PutI32(key, KeyOffset, node * 1000 + j);
      // The delete (whose lock, refused, it would not tell of) and the free
      // list's read-modify-write are one lock period.
      if (!reports.Retried([&] { return files.LockFile(file, 0); })) {
        ShowScreen(scripted);
        return 12;
      }
      tree.Delete(key, CompareKeys);
      files.ReleaseRecord(file, recnos[static_cast<std::size_t>(j)]);
      files.UnlockFile(file);
    }
    files.CloseRecordFile(file);
  } catch (const platform::ProgramExit& end) {
    ShowScreen(scripted);
    return end.code;
  } catch (const platform::IoFailure& failure) {
    ShowScreen(scripted);
    return zylocon::TheDosReports().ExitCode(failure);
  }
  return 0;
}

TEST_F(RecordFileTest, EightNodesChangeOneTreeAtOnce) {
  constexpr int Nodes = 8;
  constexpr int Keys = 40;
  {
    RecordFile file = Create("TREE.SL2", NodeSize, 12, -1);
    // Closed before the fork, so that no child inherits this open file. Locks tied to an open file
    // are shared by the processes that inherit it and would not keep them apart.
    files_.CloseRecordFile(file);
  }
  RunNodes(Nodes, [&](int node) { return NodeWork(dir_.path(), node, Keys); });

  RecordFile file = Open("TREE.SL2");
  RecordTree tree(files_, file);
  std::vector<std::int32_t> walked;
  std::set<std::int32_t> nodeRecords;
  std::function<void(std::int32_t)> walk = [&](std::int32_t r) {
    if (r == 0) return;
    // Noting the record before descending ends the walk when links form a circle or two parents
    // share a child. The lambda returns void because ASSERT_TRUE needs that.
    ASSERT_TRUE(nodeRecords.insert(r).second) << "record " << r << " twice";
    std::vector<std::uint8_t> record(NodeSize);
    files_.ReadRecord(file, r, record);
    walk(GetI32(record, TreeLeftOffset));
    walked.push_back(GetI32(record, KeyOffset));
    walk(GetI32(record, TreeRightOffset));
  };
  walk(tree.Root());
  std::vector<std::int32_t> expected;
  for (int node = 1; node <= Nodes; ++node) {
    // The even keys survive: 160 of the 320 inserted. Built node by node they are already
    // ascending, which is the order of the walk from left child to record to right child.
    for (int j = 0; j < Keys; j += 2) expected.push_back(node * 1000 + j);
  }
  EXPECT_EQ(expected, walked);
  EXPECT_EQ(static_cast<std::int32_t>(walked.size()), tree.Count());
  files_.ReadFileHeader(file);
  std::int32_t free = file.header.freeHead;
  int freeCount = 0;
  // The bound stops a circular list: it gives up after one step more than there are records, with
  // `free` still not 0.
  while (free != 0 && freeCount <= files_.RecordCount(file)) {
    EXPECT_EQ(0u, nodeRecords.count(free)) << "tree node " << free << " free";
    std::vector<std::uint8_t> record(NodeSize);
    files_.ReadRecord(file, free, record);
    // A free record holds the number of the next one at byte 2, and 0 ends the list.
    free = GetI32(record, 2);
    ++freeCount;
  }
  EXPECT_EQ(0, free) << "the free list runs in a circle";
  // Every record is either a node or free.
  EXPECT_EQ(files_.RecordCount(file),
            static_cast<std::int32_t>(nodeRecords.size()) + freeCount);
}

TEST_F(RecordFileTest, ANodeThatMeetsAnothersLockWaitsAndThenSucceeds) {
  RecordFile file = Create("F.SL2", 16, 0, 1);
  platform::PosixClock clock;
  support::Multitasking tasks(clock);
  RecordFiles files(env_, tasks);
  const int other = ::open(dir_.HostPath("F.SL2").c_str(), O_RDWR);
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_len = 12;
  // This lock belongs to the open file and not to the process, so it conflicts with the one
  // `files` asks for although both are in one process. The zeroed start and length 12 cover the
  // header.
  ASSERT_EQ(0, ::fcntl(other, F_OFD_SETLK, &region));
  // Closing the descriptor drops the lock after 200 ms. The usual wait of nine ticks is about half
  // a second, so the first try fails and a later one succeeds.
  std::thread release([other] {
    ::usleep(200 * 1000);
    ::close(other);  // the other node is done
  });
  noting_.notes.clear();
  EXPECT_TRUE(files.LockFile(file, 15));
  release.join();
  EXPECT_GE(noting_.Take('L').size(), 2u);
  files.UnlockFile(file);
  // A wait that ends well leaves no error line on the screen.
  EXPECT_EQ(std::string(80, ' '), Screen(1));
}

// One node of a BBS (or one run of this system): creates its subboards,
// then deletes every other one with its files, each change followed by the
// index written now.
int SubboardNodeWork(const std::string& directory, int node, int count,
                     bool multinode) {
  const NodeReports reports;
  platform::ScriptedEnv scripted(directory, reports);
  platform::Env& env = scripted.env();
  platform::PosixClock clock;
  support::Multitasking tasks(clock);
  RecordFiles files(env, tasks);
  BbsSystem bbs(files, tasks);
  files.retryTicks = 1;
  support::ExpandedMemory ems(4, env.exitSteps);
  support::RecordListStore store(env, ems);
  SubboardDirectories directories(files, store, bbs);
  MessageBase bases(files, directories);
  int code = 0;
  try {
    if (!bbs.LoadBbsConfig() ||
        !directories.LoadSubboardDirectory(MessageSubboards)) {
      return 20;
    }
    if (files.MultinodeLocking != multinode) return 21;
    const auto failed = [&](int failure) {
      ShowScreen(scripted);
      return failure;
    };
    const auto saveIndex = [&] {
      return reports.Retried(
          [&] { return directories.SaveIndexNow(MessageSubboards); });
    };
    for (int j = 0; j < count; ++j) {
      SubboardRecord record = SubboardRecord::ForNewConference();
      record.SetDescription("node " + std::to_string(node));
      const std::string name =
          "N" + std::to_string(node) + "S" + std::to_string(j);
      if (!reports.Retried(
              [&] { return bases.CreateSubboard(name, record, "MSGS"); })) {
        return failed(22);
      }
      bases.CloseMessageBase();
      if (!saveIndex()) return failed(24);
    }
    for (int j = 1; j < count; j += 2) {
      const std::string name =
          "N" + std::to_string(node) + "S" + std::to_string(j);
      if (!reports.Retried([&] { return bases.DeleteSubboard(name, true); })) {
        return failed(23);
      }
      if (!saveIndex()) return failed(24);
    }
    directories.CloseSubboardDirectory(MessageSubboards);
    bbs.CloseBbsConfig();
  } catch (const platform::ProgramExit& end) {
    ShowScreen(scripted);
    code = end.code;
  } catch (const platform::IoFailure& failure) {
    ShowScreen(scripted);
    code = zylocon::TheDosReports().ExitCode(failure);
  }
  return env.exitSteps.Run(code, env.reports);
}

void EightCreateAndDeleteAtOnce(std::int16_t totalNodes) {
  constexpr int Nodes = 8;
  constexpr int Count = 10;
  BbsFixture bbs(Subboards{{"GENERAL", "General chat"}});
  {
    // The fixture's options are kept except for the node count. The file is written before the
    // fork, so all eight read the same mode.
    demo::BbsTreeOptions o = bbs.options;
    o.totalNodes = totalNodes;
    const BbsConfig config = demo::MakeConfig(o);
    bbs.dir_.Write("CONFIG.SL2",
                   std::string(config.bytes.begin(), config.bytes.end()));
  }
  RunNodes(Nodes, [&](int node) {
    return SubboardNodeWork(bbs.dir_.path(), node, Count, totalNodes > 1);
  });

  std::vector<std::string> expected = {"GENERAL"};
  for (int node = 1; node <= Nodes; ++node) {
    for (int j = 0; j < Count; j += 2) {
      expected.push_back("N" + std::to_string(node) + "S" + std::to_string(j));
    }
  }
  std::sort(expected.begin(), expected.end());
  // The index file lists exactly the tree.
  bbs.Load();
  EXPECT_EQ(std::string(80, ' '), bbs.Screen(1)) << "the index was stale";
  EXPECT_EQ(expected, bbs.IndexNames());
  RecordFile& file = bbs.directories.DirectoryFile(MessageSubboards);
  std::vector<std::string> walked;
  std::set<std::int32_t> nodes;
  std::function<void(std::int32_t)> walk = [&](std::int32_t r) {
    if (r == 0) return;
    ASSERT_TRUE(nodes.insert(r).second);
    DirectoryEntry entry;
    bbs.files_.ReadRecord(file, r, entry.bytes);
    walk(GetI32(entry.bytes, TreeLeftOffset));
    walked.push_back(entry.name());
    walk(GetI32(entry.bytes, TreeRightOffset));
  };
  RecordTree tree(bbs.files_, file);
  walk(tree.Root());
  EXPECT_EQ(expected, walked);
  EXPECT_EQ(static_cast<std::int32_t>(expected.size()), tree.Count());
  // A name list can be right while its record numbers are stale, so each number is followed to its
  // record and the names compared.
  for (std::int32_t i = 1; i <= bbs.directories.SubboardCount(MessageSubboards);
       ++i) {
    const IndexEntry e = bbs.directories.IndexAt(i, MessageSubboards);
    DirectoryEntry entry;
    bbs.files_.ReadRecord(file, e.recno, entry.bytes);
    EXPECT_EQ(e.name, entry.name());
  }
  bbs.files_.ReadFileHeader(file);
  std::int32_t free = file.header.freeHead;
  int freeCount = 0;
  while (free != 0 && freeCount <= bbs.files_.RecordCount(file)) {
    EXPECT_EQ(0u, nodes.count(free)) << "tree node " << free << " is free";
    std::vector<std::uint8_t> record(DirectoryEntry::Size);
    bbs.files_.ReadRecord(file, free, record);
    free = GetI32(record, 2);
    ++freeCount;
  }
  EXPECT_EQ(0, free);
  // Nodes and free records must add up to the whole file. A smaller sum would mean a record lost
  // between the two.
  EXPECT_EQ(bbs.files_.RecordCount(file),
            static_cast<std::int32_t>(nodes.size()) + freeCount);
  for (int node = 1; node <= Nodes; ++node) {
    for (int j = 0; j < Count; ++j) {
      const std::string base =
          "MSGS/N" + std::to_string(node) + "S" + std::to_string(j);
      for (const char* ext : {".HDR", ".MSG", ".MBR"}) {
        // Even numbers keep all three files and odd ones have none, so 40 of the 80 subboards
        // remain beside GENERAL.
        EXPECT_EQ(j % 2 == 0, bbs.dir_.Exists(base + ext)) << base << ext;
      }
    }
  }
}

// The eight are nodes of a multinode BBS, or eight runs of this system at
// once on a BBS of one node (found there: they took no lock, and the
// directory kept one of the eight's subboards).
TEST(MultinodeBbs, EightNodesCreateAndDeleteSubboardsAtOnce) {
  // Each pass builds its own fixture, so the second mode starts from a fresh directory.
  for (const std::int16_t totalNodes : {8, 1}) {
    SCOPED_TRACE(testing::Message() << totalNodes << " nodes");
    EightCreateAndDeleteAtOnce(totalNodes);
  }
}

}  // namespace
}  // namespace bbsdata
