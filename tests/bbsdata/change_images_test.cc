// A subboard's add and delete cut short before each of their writes to
// SUBBOARD.SL2, as a kill or a power cut would leave them, and taken back
// from the images an observer kept.
#include "bbsdata/change_images.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "bbsdata/bbs_fixture.h"
#include "bbsdata/record_file.h"
#include "bbsdata/record_tree.h"
#include "bbsdata/subboard_directory.h"
#include "platform/exit.h"
#include "platform/files.h"

namespace bbsdata {
namespace {

using platform::GetI32;
using testkit::ExpectProgramExit;

const std::string DirectoryName = "DATA\\SUBBOARD.SL2";
const std::string DirectoryHost = "DATA/SUBBOARD.SL2";

// Every file of a test directory with its bytes.
std::map<std::string, std::string> Snapshot(const testkit::TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name =
        std::filesystem::relative(entry.path(), dir.path()).string();
    files[name] = dir.Read(name);
  }
  return files;
}

// What a walk of SUBBOARD.SL2's tree and free list finds, from its bytes.
struct Walk {
  std::string fault;  // "" when both are sound
  std::vector<std::string> names;
  std::int32_t nodeCount = 0;
};

Walk WalkDirectory(const std::string& text) {
  Walk walk;
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const RecordFileHeader header = RecordFileHeader::Decode(bytes);
  const TreeHeader tree = TreeHeader::Decode(bytes.subspan(12));
  walk.nodeCount = tree.nodeCount;
  const std::int64_t records =
      (static_cast<std::int64_t>(bytes.size()) - header.dataStart) /
      header.recordSize;
  auto record = [&](std::int32_t r) {
    return bytes.subspan(
        header.dataStart + static_cast<std::size_t>(r - 1) * header.recordSize,
        header.recordSize);
  };
  auto inFile = [&](std::int32_t r) { return r >= 1 && r <= records; };
  std::set<std::int32_t> nodes;
  std::vector<std::int32_t> stack;
  std::int32_t current = tree.root;
  while (current != 0 || !stack.empty()) {
    while (current != 0) {
      if (!inFile(current)) {
        walk.fault = "a link out of the file";
        return walk;
      }
      if (!nodes.insert(current).second) {
        walk.fault = "record " + std::to_string(current) + " met twice";
        return walk;
      }
      if (record(current)[0] == FreeMark) {
        walk.fault = "free record " + std::to_string(current) + " in the tree";
        return walk;
      }
      stack.push_back(current);
      current = GetI32(record(current), TreeLeftOffset);
    }
    current = stack.back();
    stack.pop_back();
    DirectoryEntry entry;
    std::copy_n(record(current).begin(), DirectoryEntry::Size,
                entry.bytes.begin());
    if (!walk.names.empty() && !(walk.names.back() < entry.name())) {
      walk.fault = "names out of order";
      return walk;
    }
    walk.names.push_back(entry.name());
    current = GetI32(record(current), TreeRightOffset);
  }
  std::set<std::int32_t> free;
  for (std::int32_t r = header.freeHead; r != 0; r = GetI32(record(r), 2)) {
    if (!inFile(r) || !free.insert(r).second || nodes.count(r) != 0 ||
        record(r)[0] != FreeMark) {
      walk.fault = "free list broken at record " + std::to_string(r);
      return walk;
    }
  }
  return walk;
}

enum class Op { Add, Delete };

struct Case {
  std::string what;
  Subboards built;  // made first, in this order
  Op op;
  std::string name;
  // Free records left on the list before the change; -1: as made.
  int freeLeft = -1;
  // The write order leaves a tree that walks soundly, with no subboard
  // but the one added or deleted missing, wherever the change is cut.
  bool walksSoundly = true;
};

Subboards Named(std::initializer_list<const char*> names) {
  Subboards subboards;
  for (const char* name : names) subboards.push_back({name, name});
  return subboards;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"add to an empty tree", {}, Op::Add, "M"},
      {"add as a left leaf", Named({"M", "F", "T"}), Op::Add, "C"},
      {"add as a right leaf", Named({"M", "F", "T"}), Op::Add, "W"},
      {"add taking the last free record, so that the file grows",
       Named({"M", "F", "T"}), Op::Add, "C", 1},
      {"add to an empty free list, so that the file grows",
       Named({"M", "F", "T"}), Op::Add, "W", 0},
      {"delete a leaf", Named({"M", "F", "T"}), Op::Delete, "T"},
      {"delete a node with only a left child", Named({"M", "F", "T", "C"}),
       Op::Delete, "F"},
      {"delete a node with only a right child", Named({"M", "F", "T", "H"}),
       Op::Delete, "F"},
      {"delete the root with one child", Named({"M", "F"}), Op::Delete, "M"},
      {"delete the root alone", Named({"M"}), Op::Delete, "M"},
      {"delete two children, the predecessor the left child",
       Named({"M", "F", "T", "C", "H"}), Op::Delete, "F", -1, false},
      {"delete two children, the predecessor deeper",
       Named({"M", "F", "T", "C", "H", "E", "D"}), Op::Delete, "F", -1, false},
      {"delete the root, the predecessor the left child",
       Named({"M", "F", "T", "C"}), Op::Delete, "M", -1, false},
      {"delete the root, the predecessor deeper",
       Named({"M", "F", "T", "C", "H", "G"}), Op::Delete, "M", -1, false},
  };
  return cases;
}

// A BBS with the case's subboards, the directory loaded and watched for
// writes, its free list cut down as the case says.
struct CaseBbs : BbsFixture {
  explicit CaseBbs(const Case& c) : BbsFixture(c.built) {
    noting_.Watch(DirectoryName);
    Load();
    if (c.freeLeft < 0) return;
    RecordFile& file = Directory();
    EXPECT_TRUE(files_.LockFile(file, 0));
    for (;;) {
      files_.ReadFileHeader(file);
      if (file.header.freeHead == 0) break;
      std::vector<std::uint8_t> record(DirectoryEntry::Size);
      files_.ReadRecord(file, file.header.freeHead, record);
      if (c.freeLeft == 1 && GetI32(record, 2) == 0) break;
      files_.AllocateRecord(file);  // given to nobody: a record in neither
      if (c.freeLeft == 0 && GetI32(record, 2) == 0) {
        file.header.freeHead = 0;
        files_.WriteFileHeader(file);
        break;
      }
    }
    files_.UnlockFile(file);
  }
  RecordFile& Directory() {
    return directories.DirectoryFile(MessageSubboards);
  }
  // The change, as ZYLOCON's add and delete make it.
  bool Change(const Case& c) {
    if (c.op == Op::Add) {
      SubboardRecord record = SubboardRecord::ForNewConference();
      record.SetDescription("made here");
      const bool made = bases.CreateSubboard(c.name, record, "MSGS");
      bases.CloseMessageBase();
      return made;
    }
    return bases.DeleteSubboard(c.name, true);
  }
  // Ends this run as a kill does: the handles go, and their locks with
  // them, with nothing written back.
  void Kill() {
    for (RecordFile* file :
         {&Directory(), &bases.hdr, &bases.msg, &bases.mbr}) {
      if (!file->isOpen) continue;
      static_cast<void>(env_.files.Close(file->handle));
      file->isOpen = false;
      file->lockDepth = 0;
    }
    files_.observer = nullptr;
    noting_.CutAt(0);
  }
  // The next run's taking back.
  RestoreResult Restore(const ChangeImages& images) {
    RecordFiles next(env_, tasks_);
    next.DosVersion = platform::HostDosVersion;
    return next.RestoreImages(images);
  }
};

std::size_t WritesTo(const ChangeImages& images, const std::string& name) {
  return static_cast<std::size_t>(
      std::count_if(images.writes.begin(), images.writes.end(),
                    [&](const WriteImage& w) { return w.file == name; }));
}

std::string Describe(const Walk& walk, const Walk& before, const Walk& after) {
  if (!walk.fault.empty()) return "unsound (" + walk.fault + ")";
  if (walk.names != before.names && walk.names != after.names) {
    return "sound, subboards missing";
  }
  if (walk.nodeCount != static_cast<std::int32_t>(walk.names.size())) {
    return "sound, node count off";
  }
  return "sound";
}

TEST(ChangeImages, EveryCutOfAnAddOrADeleteIsTakenBackByteForByte) {
  std::ostringstream report;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // The whole change, to count its writes and see where it ends.
    Walk before;
    Walk after;
    int total = 0;
    {
      CaseBbs whole(c);
      before = WalkDirectory(whole.dir_.Read(DirectoryHost));
      ImageKeeper keeper;
      whole.files_.observer = &keeper;
      whole.noting_.CutAt(0);
      ASSERT_TRUE(whole.Change(c));
      total = whole.noting_.cutWrites;
      EXPECT_EQ(static_cast<std::size_t>(total),
                WritesTo(keeper.images, DirectoryName));
      const std::string base = "MSGS\\" + c.name;
      const std::vector<std::string> files = {base + ".HDR", base + ".MSG",
                                              base + ".MBR"};
      EXPECT_EQ(c.op == Op::Add ? files : std::vector<std::string>{},
                keeper.images.created);
      EXPECT_EQ(c.op == Op::Delete ? files : std::vector<std::string>{},
                keeper.images.erased);
      after = WalkDirectory(whole.dir_.Read(DirectoryHost));
      EXPECT_EQ("", after.fault);
    }
    report << c.what << ":\n";
    for (int cut = 2; cut <= 2 * total + 2; ++cut) {
      // Each write cut short before it is made, and half made.
      const int n = cut / 2;
      const bool torn = cut % 2 == 1;
      if (torn && n > total) continue;
      SCOPED_TRACE(testing::Message()
                   << "cut before write " << n << (torn ? ", half made" : ""));
      CaseBbs run(c);
      const auto files = Snapshot(run.dir_);
      ImageKeeper keeper;
      run.files_.observer = &keeper;
      run.noting_.CutAt(n, torn);
      if (n <= total) {
        ExpectProgramExit(KilledCode, [&] { run.Change(c); });
        // The image of the write cut short was kept before it was made,
        // with those told ahead together with it.
        EXPECT_LE(static_cast<std::size_t>(n),
                  WritesTo(keeper.images, DirectoryName));
      } else {
        ASSERT_TRUE(run.Change(c));
      }
      run.Kill();
      const Walk walk = WalkDirectory(run.dir_.Read(DirectoryHost));
      if (!torn) {
        report << "  cut before write " << n << (n > total ? " (none)" : "")
               << ": " << Describe(walk, before, after) << "\n";
      }
      if (c.walksSoundly && !torn) {
        EXPECT_EQ("", walk.fault);
        EXPECT_TRUE(walk.names == before.names || walk.names == after.names);
      }
      EXPECT_EQ(RestoreOutcome::Restored, run.Restore(keeper.images).outcome);
      const auto restored = Snapshot(run.dir_);
      if (n <= total || c.op == Op::Add) {
        EXPECT_EQ(files, restored);
      } else {
        // The files the delete erased are not brought back.
        EXPECT_EQ(files.at(DirectoryHost), restored.at(DirectoryHost));
      }
      // Taking back what is taken back changes nothing.
      EXPECT_EQ(RestoreOutcome::Restored, run.Restore(keeper.images).outcome);
      EXPECT_EQ(restored, Snapshot(run.dir_));
    }
  }
  if (std::getenv("ZYLOCON_CUT_REPORT") != nullptr) std::cout << report.str();
}

TEST(ChangeImages, ATakingBackCutShortIsTakenBackByTheNextRun) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // The taking back writes back each image that found bytes standing.
    int writes = 0;
    {
      CaseBbs whole(c);
      ImageKeeper keeper;
      whole.files_.observer = &keeper;
      ASSERT_TRUE(whole.Change(c));
      for (const WriteImage& w : keeper.images.writes) {
        if (w.file == DirectoryName && !w.before.empty()) ++writes;
      }
    }
    for (int m = 1; m <= writes; ++m) {
      SCOPED_TRACE(testing::Message() << "cut before write " << m);
      CaseBbs run(c);
      const std::string before = run.dir_.Read(DirectoryHost);
      ImageKeeper keeper;
      run.files_.observer = &keeper;
      ASSERT_TRUE(run.Change(c));
      run.Kill();
      run.noting_.CutAt(m);
      ExpectProgramExit(KilledCode, [&] { (void)run.Restore(keeper.images); });
      run.noting_.CutAt(0);
      EXPECT_EQ(RestoreOutcome::Restored, run.Restore(keeper.images).outcome);
      EXPECT_EQ(before, run.dir_.Read(DirectoryHost));
      if (c.op == Op::Add) {
        EXPECT_FALSE(run.dir_.Exists("MSGS/" + c.name + ".HDR"));
      }
    }
  }
}

TEST(ChangeImages, WhatSomeoneElseChangedSinceStopsTheTakingBack) {
  struct Damage {
    std::string what;
    std::string file;        // host name
    std::int64_t offset;     // -1: appended
    std::string refusedFor;  // "" when the taking back goes ahead
  };
  // The add of NEW to M, F, T writes record 4 (NEW), record 3 (T's link),
  // the tree header and the file header; record 1 (M) it leaves alone.
  const Damage damages[] = {
      {"the tree's node count", DirectoryHost, 20, DirectoryName},
      {"the free list's head", DirectoryHost, 8, DirectoryName},
      {"the new subboard's entry", DirectoryHost, 24 + 3 * 160 + 70,
       DirectoryName},
      {"records added past the end", DirectoryHost, -1, DirectoryName},
      {"the new subboard's .HDR", "MSGS/NEW.HDR", 20, "MSGS\\NEW.HDR"},
      {"a subboard the add did not write", DirectoryHost, 24 + 70, ""},
  };
  const Case add{"", Named({"M", "F", "T"}), Op::Add, "NEW"};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    CaseBbs run(add);
    const auto before = Snapshot(run.dir_);
    ImageKeeper keeper;
    run.files_.observer = &keeper;
    ASSERT_TRUE(run.Change(add));
    run.Kill();
    std::string bytes = run.dir_.Read(d.file);
    if (d.offset < 0) {
      bytes += std::string(160, '\xFF');
    } else {
      bytes[static_cast<std::size_t>(d.offset)] ^= 0x5A;
    }
    run.dir_.Write(d.file, bytes);
    const auto damaged = Snapshot(run.dir_);
    const RestoreResult result = run.Restore(keeper.images);
    if (d.refusedFor.empty()) {
      EXPECT_EQ(RestoreOutcome::Restored, result.outcome);
      auto expected = before;
      expected[d.file][static_cast<std::size_t>(d.offset)] ^= 0x5A;
      EXPECT_EQ(expected, Snapshot(run.dir_));
    } else {
      EXPECT_EQ(RestoreOutcome::ChangedSince, result.outcome);
      EXPECT_EQ(d.refusedFor, result.file);
      EXPECT_EQ(damaged, Snapshot(run.dir_));
    }
  }
}

// Keeps what it is told, and in how many goes.
struct GoesKeeper : ImageKeeper {
  void BeforeWrites(const RecordFile& file,
                    std::span<const WriteImage> images) override {
    goes.emplace_back(file.name, images.size());
    ImageKeeper::BeforeWrites(file, images);
  }
  void BeforeMaking(std::span<const std::string> names,
                    std::span<const WriteImage> images) override {
    makings.emplace_back(names.size(), images.size());
    ImageKeeper::BeforeMaking(names, images);
  }
  std::vector<std::pair<std::string, std::size_t>> goes;
  std::vector<std::pair<std::size_t, std::size_t>> makings;
};

TEST(ChangeImages, EveryWriteOfAnAddIsToldOnceInItsOrder) {
  const Case add{"", Named({"M"}), Op::Add, "NEWS"};
  CaseBbs run(add);
  const auto before = Snapshot(run.dir_);
  GoesKeeper keeper;
  run.files_.observer = &keeper;
  run.noting_.notes.clear();
  ASSERT_TRUE(run.Change(add));
  std::vector<TransferNote> told;
  for (const WriteImage& w : keeper.images.writes) {
    told.push_back({'W', w.offset, static_cast<std::int64_t>(w.after.size())});
  }
  EXPECT_EQ(run.noting_.Take('W'), told);
  // The three files the add made are told as made, with every write of
  // their making (each one's header, reserved area, first free records and
  // header again) and the subboard's record in the .HDR file's reserved
  // area, in one go before the first is made; the subboard's entry
  // goes into the directory's tree with its four writes (the file header,
  // the entry, its parent's link, the tree header) told in one go too.
  EXPECT_EQ((std::vector<std::pair<std::size_t, std::size_t>>{{3, 13}}),
            keeper.makings);
  EXPECT_EQ(
      (std::vector<std::pair<std::string, std::size_t>>{{DirectoryName, 4}}),
      keeper.goes);
  // Taken back from them, the add leaves the files as they were.
  run.Kill();
  EXPECT_EQ(RestoreOutcome::Restored, run.Restore(keeper.images).outcome);
  EXPECT_EQ(before, Snapshot(run.dir_));
}

TEST(ChangeImages, OnlyTheFilesTheChangeMadeAreErased) {
  const Case add{"", Named({"M"}), Op::Add, "CLASH"};
  CaseBbs run(add);
  // Someone's file holds one of the new subboard's names: the add makes
  // and erases its .HDR again, and is never told it made the .MSG.
  run.dir_.Write("MSGS/CLASH.MSG", "someone's");
  const auto before = Snapshot(run.dir_);
  ImageKeeper keeper;
  run.files_.observer = &keeper;
  EXPECT_FALSE(run.Change(add));
  EXPECT_EQ(std::vector<std::string>{"MSGS\\CLASH.HDR"}, keeper.images.created);
  EXPECT_EQ(std::vector<std::string>{"MSGS\\CLASH.HDR"}, keeper.images.erased);
  run.Kill();
  EXPECT_EQ(RestoreOutcome::Restored, run.Restore(keeper.images).outcome);
  EXPECT_EQ(before, Snapshot(run.dir_));

  // A name the change was about to make, but did not write: someone's file
  // there is left alone, an empty one is taken for the change's own.
  ChangeImages told;
  told.created = {"MSGS\\OTHER.HDR", "MSGS\\EMPTY.HDR"};
  run.dir_.Write("MSGS/OTHER.HDR", "someone's");
  run.dir_.Write("MSGS/EMPTY.HDR", "");
  EXPECT_EQ(RestoreOutcome::Restored, run.Restore(told).outcome);
  EXPECT_EQ("someone's", run.dir_.Read("MSGS/OTHER.HDR"));
  EXPECT_FALSE(run.dir_.Exists("MSGS/EMPTY.HDR"));
}

TEST(ChangeImages, ImagesThatContradictThemselvesOrALockHeldChangeNothing) {
  const Case add{"", Named({"M"}), Op::Add, "NEW"};
  CaseBbs run(add);
  const std::string before = run.dir_.Read(DirectoryHost);
  ImageKeeper keeper;
  run.files_.observer = &keeper;
  ASSERT_TRUE(run.Change(add));
  run.Kill();
  const auto changed = Snapshot(run.dir_);

  ChangeImages longBefore = keeper.images;
  longBefore.writes.back().before.resize(longBefore.writes.back().after.size() +
                                         1);
  EXPECT_EQ(RestoreOutcome::Unusable, run.Restore(longBefore).outcome);
  ChangeImages below = keeper.images;
  below.writes.front().offset = -12;
  EXPECT_EQ(RestoreOutcome::Unusable, run.Restore(below).outcome);
  EXPECT_EQ(changed, Snapshot(run.dir_));

  // Another run holds the directory's lock throughout.
  const int other = ::open(run.dir_.HostPath(DirectoryHost).c_str(), O_RDWR);
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_len = 12;
  ASSERT_EQ(0, ::fcntl(other, F_OFD_SETLK, &region));
  const RestoreResult locked = run.Restore(keeper.images);
  EXPECT_EQ(RestoreOutcome::Locked, locked.outcome);
  EXPECT_EQ(DirectoryName, locked.file);
  EXPECT_NE(std::string::npos,
            run.ScreenText().find("LOCK Error 33 on file DATA\\SUBBOARD.SL2"));
  EXPECT_EQ(changed, Snapshot(run.dir_));
  ::close(other);
  EXPECT_EQ(RestoreOutcome::Restored, run.Restore(keeper.images).outcome);
  EXPECT_EQ(before, run.dir_.Read(DirectoryHost));
}

// An observer that can't keep the image of the `refuseAt`th write to
// SUBBOARD.SL2 and ends the program.
struct Refusing : ImageKeeper {
  Refusing(const testkit::TempDir& dir, int refuseAt)
      : dir(dir), refuseAt(refuseAt) {}
  void BeforeWrite(const RecordFile& file, std::int64_t offset,
                   std::span<const std::uint8_t> before,
                   std::span<const std::uint8_t> after,
                   std::int64_t lengthBefore) override {
    if (file.name == DirectoryName && ++seen == refuseAt) {
      atRefusal = dir.Read(DirectoryHost);
      platform::EndProgram(3);
    }
    ImageKeeper::BeforeWrite(file, offset, before, after, lengthBefore);
  }
  const testkit::TempDir& dir;
  int refuseAt;
  int seen = 0;
  std::string atRefusal;
};

TEST(ChangeImages, AnObserverThatCannotKeepAnImageStopsEveryLaterWrite) {
  const Case cases[] = {
      {"add, the file growing", Named({"M", "F", "T"}), Op::Add, "C", 1},
      {"delete, two children", Named({"M", "F", "T", "C", "H", "E", "D"}),
       Op::Delete, "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int total = 0;
    {
      CaseBbs whole(c);
      whole.noting_.CutAt(0);
      ASSERT_TRUE(whole.Change(c));
      total = whole.noting_.cutWrites;
    }
    for (int k = 1; k <= total; ++k) {
      SCOPED_TRACE(testing::Message() << "refused at write " << k);
      CaseBbs run(c);
      const std::string before = run.dir_.Read(DirectoryHost);
      Refusing refusing(run.dir_, k);
      run.files_.observer = &refusing;
      ExpectProgramExit(3, [&] { run.Change(c); });
      // The end closes the directory: what the cache still held is not
      // written, as its images were never kept.
      run.env_.exitSteps.Run(3, run.env_.reports);
      EXPECT_EQ(refusing.atRefusal, run.dir_.Read(DirectoryHost));
      run.files_.observer = nullptr;
      EXPECT_EQ(RestoreOutcome::Restored, run.Restore(refusing.images).outcome);
      EXPECT_EQ(before, run.dir_.Read(DirectoryHost));
    }
  }
}

// Ends the program at the first write it is told of.
struct EndsAtFirstWrite : ChangeObserver {
  void BeforeWrite(const RecordFile&, std::int64_t,
                   std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                   std::int64_t) override {
    platform::EndProgram(3);
  }
  void BeforeCreate(std::string_view) override {}
  void BeforeErase(std::string_view) override {}
};

TEST(ChangeImages, WhatTheCacheHoldsWhenTheObserverEndsTheRunIsNeverWritten) {
  RecordEnv env;
  RecordFile file = env.Create("F.SL2", 16, 0, 4);
  const std::string before = env.dir_.Read("F.SL2");
  ASSERT_TRUE(env.files_.LockFile(file, 15));
  const std::vector<std::uint8_t> record(16, 0x41);
  env.files_.WriteRecord(file, 1, record);
  env.files_.WriteRecord(file, 3, record);
  EndsAtFirstWrite ends;
  env.files_.observer = &ends;
  ExpectProgramExit(3, [&] { env.files_.WriteFileHeader(file); });
  env.files_.observer = nullptr;
  env.files_.CloseRecordFile(file);  // as the end of the program does
  EXPECT_EQ(before, env.dir_.Read("F.SL2"));
}

}  // namespace
}  // namespace bbsdata
