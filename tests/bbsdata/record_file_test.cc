#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "bbsdata/record_testkit.h"
#include "platform/posix_internal.h"
#include "testkit/failing_files.h"

namespace bbsdata {
namespace {

using platform::GetI32;
using testkit::ExpectProgramExit;

// Unsigned bytes are needed for the checks: where char is signed, a stored 0xFF would read as -1
// and not equal 0xFF.
std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST_F(RecordFileTest, CreateLaysOutHeaderReservedAreaAndFreeRecords) {
  // The arguments are the record size, the reserved bytes and the count of free records, where -1
  // yields 32. With 8320 bytes reserved the data start is 12 + 8320 = 8332.
  RecordFile file = Create("SUBBOARD.SL2", 256, 8320, -1);
  files_.CloseRecordFile(file);
  const auto bytes = Bytes(dir_.Read("SUBBOARD.SL2"));
  ASSERT_EQ(8332u + 32u * 256u, bytes.size());
  EXPECT_EQ((RecordFileHeader{10, 256, 8332, 1}),
            RecordFileHeader::Decode(bytes));
  EXPECT_TRUE(std::all_of(bytes.begin() + 12, bytes.begin() + 8332,
                          [](auto b) { return b == 0; }));
  for (int r = 1; r <= 32; ++r) {
    // Record r starts at 8332 + (r - 1) * 256, so record 2 is at 8588. A free record begins with
    // 0xFF and 0, then the next free number, and the last one holds 0.
    const std::size_t at = 8332 + static_cast<std::size_t>(r - 1) * 256;
    EXPECT_EQ(0xFF, bytes[at]) << r;
    EXPECT_EQ(0, bytes[at + 1]) << r;
    EXPECT_EQ(r == 32 ? 0 : r + 1, GetI32(bytes, at + 2)) << r;
  }
}

TEST_F(RecordFileTest, AllocateTakesFromTheListAndNeverLeavesItEmpty) {
  // One free record left.
  RecordFile file = Create("ONE.SL2", 16, 0, 1);
  EXPECT_EQ(1, file.header.freeHead);
  // Handing out the last free record would empty the list, so 32 more are appended first: records
  // 2 to 33, with 2 as the new head.
  EXPECT_EQ(1, files_.AllocateRecord(file));
  EXPECT_EQ(2, file.header.freeHead);  // the first of 32 new ones
  EXPECT_EQ(33, files_.RecordCount(file));

  // An empty list: 32 are added, the first given out, the second is next.
  RecordFile empty = Create("EMPTY.SL2", 16, 0, 0);
  EXPECT_EQ(0, empty.header.freeHead);
  EXPECT_EQ(1, files_.AllocateRecord(empty));
  EXPECT_EQ(2, empty.header.freeHead);
  EXPECT_EQ(32, files_.RecordCount(empty));
  EXPECT_EQ(2, files_.AllocateRecord(empty));

  // Released, then allocated again.
  files_.ReleaseRecord(empty, 1);
  std::vector<std::uint8_t> record(16);
  files_.ReadRecord(empty, 1, record);
  EXPECT_EQ(0xFF, record[0]);
  // Release puts the record in front of the list. Record 1 now links to 3, the head before, and
  // the next two allocations return 1 and then 3.
  EXPECT_EQ(3, GetI32(record, 2));
  EXPECT_EQ(1, files_.AllocateRecord(empty));
  EXPECT_EQ(3, files_.AllocateRecord(empty));
}

// Whether another open file of the same file can take the header lock.
bool HeaderLockFree(const std::string& path) {
  // A separate descriptor is opened because a lock tied to an open file conflicts with other open
  // files, even within one process. The request does not wait, and closing the descriptor gives up
  // a lock it won, so the probe leaves nothing held.
  const int fd = ::open(path.c_str(), O_RDWR);
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 12;
  const bool free = ::fcntl(fd, F_OFD_SETLK, &region) == 0;
  ::close(fd);
  return free;
}

// Found with eight adds at once on a BBS of one node, which took no lock
// and kept one of the eight subboards.
TEST_F(RecordFileTest, WithOneNodeTheHeaderLockIsTakenToo) {
  EXPECT_FALSE(files_.MultinodeLocking);
  files_.DosVersion = 320;  // needed only for several nodes
  RecordFile file = Create("F.SL2", 16, 0, 4);
  noting_.notes.clear();
  ASSERT_TRUE(files_.LockFile(file, 0));
  EXPECT_FALSE(HeaderLockFree(dir_.HostPath("F.SL2")));
  files_.AllocateRecord(file);
  files_.UnlockFile(file);
  EXPECT_TRUE(HeaderLockFree(dir_.HostPath("F.SL2")));
  // One request for bytes 0 to 11 covers the whole sequence; the allocation inside the lock does
  // not ask again.
  EXPECT_EQ((std::vector<TransferNote>{{'L', 0, 12}}), noting_.Take('L'));
  EXPECT_EQ("", ScreenText());
}

TEST_F(RecordFileTest, LocksNestAndCloseReleasesEveryLevel) {
  RecordFile file = Create("F.SL2", 16, 0, 4);
  const std::string path = dir_.HostPath("F.SL2");
  ASSERT_TRUE(files_.LockFile(file, 0));
  ASSERT_TRUE(files_.LockFile(file, 0));
  files_.UnlockFile(file);
  // Unlocking undoes one level, and the file's lock is dropped with the last.
  EXPECT_EQ(1, file.lockDepth);
  EXPECT_FALSE(HeaderLockFree(path));
  files_.UnlockFile(file);
  EXPECT_TRUE(HeaderLockFree(path));

  ASSERT_TRUE(files_.LockFile(file, 15));
  ASSERT_TRUE(files_.LockFile(file, 0));
  ASSERT_TRUE(files_.LockFile(file, 0));
  std::vector<std::uint8_t> record(16, 0x41);
  // The outermost lock asked for 15 cache slots, so this write stays in memory. Closing with three
  // levels held must write it out and drop them all. Record 2 lies at 12 + 16 = 28.
  files_.WriteRecord(file, 2, record);  // cached until the unlock
  files_.CloseRecordFile(file);
  EXPECT_TRUE(HeaderLockFree(path));
  EXPECT_EQ(std::string(16, 'A'), dir_.Read("F.SL2").substr(12 + 16, 16));
}

TEST_F(RecordFileTest, TheSizeRefreshKeepsTheHeaderLock) {
  RecordFile file = Create("F.SL2", 16, 0, 1);
  ASSERT_TRUE(files_.LockFile(file, 0));
  // A lock owned by the process would be lost as soon as that second handle was closed. The header
  // lock has to survive it, or another node could enter halfway through a change.
  files_.AddFreeRecords(file, 2);  // opens and closes a second handle
  EXPECT_FALSE(HeaderLockFree(dir_.HostPath("F.SL2")));
  files_.UnlockFile(file);
}

// `mine` was opened when the file had one record, so its idea of the size is out of date. The read
// has to look at the length again before it rejects record 4.
TEST_F(RecordFileTest, ARecordAppendedByAnotherNodeIsRead) {
  RecordFile mine = Create("F.SL2", 16, 0, 1);
  RecordFile theirs = Open("F.SL2");
  files_.AddFreeRecords(theirs, 3);
  std::vector<std::uint8_t> record(16, 0x5A);
  files_.WriteRecord(theirs, 4, record);
  std::vector<std::uint8_t> read(16);
  files_.ReadRecord(mine, 4, read);
  EXPECT_EQ(record, read);
}

TEST_F(RecordFileTest, ALockNeverReleasedEndsInTheLockErrorLine) {
  RecordFile file = Create("F.SL2", 16, 0, 1);
  noting_.lockAnswer = platform::IoLockViolation;
  noting_.notes.clear();
  EXPECT_FALSE(files_.LockFile(file, 15));
  // A failed lock adds no level, so there is nothing for the caller to unlock.
  EXPECT_EQ(0, file.lockDepth);
  EXPECT_EQ(46u, noting_.Take('L').size());
  EXPECT_EQ("LOCK Error 33 on file F.SL2\n", ScreenText());
  // 46 waits of 9 ticks, about 23 seconds of the clock.
  EXPECT_GT(dir_.scripted().clock().MonotonicMilliseconds(), 46 * 490);
}

// Another node: a process of its own that holds the first `length` bytes of
// a file locked until the test lets go, as a node keeps a record file's
// header locked.
class LockingNode {
 public:
  LockingNode(const std::string& path, off_t length) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const int fd = ::open(path.c_str(), O_RDWR);
      struct flock region {};
      region.l_type = F_WRLCK;
      region.l_whence = SEEK_SET;
      region.l_len = length;
      const char held = ::fcntl(fd, F_OFD_SETLK, &region) == 0 ? 'y' : 'n';
      static_cast<void>(::write(ready[1], &held, 1));
      char any;
      static_cast<void>(::read(release_[0], &any, 1));  // until let go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char held = 'n';
    held_ = ::read(ready[0], &held, 1) == 1 && held == 'y';
    ::close(ready[0]);
  }
  ~LockingNode() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

// Once told as "READ Error 33": the read failed for the lock, and the lock's
// line says so.
TEST_F(RecordFileTest, ABlockLockedByAnotherNodeIsWaitedForThenGivenUp) {
  RecordFile file = Create("F.SL2", 16, 0, 1);
  LockingNode other(dir_.HostPath("F.SL2"), 12);  // holds the header
  ASSERT_TRUE(other.held());
  noting_.notes.clear();
  ExpectProgramExit(2, [&] { files_.ReadFileHeader(file); });
  EXPECT_EQ(121u, noting_.Take('R').size());
  EXPECT_EQ("LOCK Error 33 on file F.SL2\n", ScreenText());
}

// What a listener to the waits hears, and when.
struct HeardWaits final : LockWaits {
  explicit HeardWaits(platform::Clock& clock) : clock(clock) {}
  void Waiting(const std::string& file) override {
    heard.push_back(file);
    at.push_back(clock.MonotonicMilliseconds());
  }
  void WaitOver() override {
    heard.push_back("over");
    at.push_back(clock.MonotonicMilliseconds());
  }
  platform::Clock& clock;
  std::vector<std::string> heard;
  std::vector<std::int64_t> at;
};

// Found silent: an add that waited 7.5 s for another node's lock said
// nothing.
TEST_F(RecordFileTest, AWaitForAnotherNodeIsToldOnceASecondIntoIt) {
  RecordFile file = Create("SUBBOARD.SL2", 16, 0, 1);
  file.name = "C:\\SLBBS\\DATA\\SUBBOARD.SL2";
  HeardWaits waits(dir_.scripted().clock());
  files_.lockWaits = &waits;
  {
    LockingNode other(dir_.HostPath("SUBBOARD.SL2"), 12);
    ASSERT_TRUE(other.held());
    // The header lock given up (46 attempts), then a read of the header
    // given up (121): each wait told once, and its end.
    const std::int64_t start = dir_.scripted().clock().MonotonicMilliseconds();
    EXPECT_FALSE(files_.LockFile(file, 0));
    ExpectProgramExit(2, [&] { files_.ReadFileHeader(file); });
    const std::vector<std::string> heard = {"SUBBOARD.SL2", "over",
                                            "SUBBOARD.SL2", "over"};
    ASSERT_EQ(heard, waits.heard);
    // Each told within one pause (about half a second) of its first second.
    const std::int64_t told[] = {waits.at[0] - start,
                                 waits.at[2] - waits.at[1]};
    for (const std::int64_t after : told) {
      EXPECT_GE(after, 1000);
      EXPECT_LT(after, 1600);
    }
  }
  // A lock had at once, or after a short wait, is not told of.
  waits.heard.clear();
  EXPECT_TRUE(files_.LockFile(file, 0));
  files_.UnlockFile(file);
  EXPECT_TRUE(waits.heard.empty());
  files_.lockWaits = nullptr;
}

TEST_F(RecordFileTest, ShareErrorsEndTheProgram) {
  struct Case {
    int code;
    std::string text;
  };
  const Case cases[] = {
      {1, "Share not detected.  Load SHARE.EXE or equivalent.\n"},
      {6, "Invalid file handle\n"},
      {36, "SHARE buffer overflow\n"},
  };
  // Each case gets its own directory and screen, so an earlier message cannot satisfy a later one.
  for (const Case& c : cases) {
    testkit::ScriptedDir dir;
    NotingFiles noting(dir.env().files);
    platform::Env env = testkit::WithFiles(dir.env(), noting);
    support::Multitasking tasks(dir.scripted().clock());
    RecordFiles files(env, tasks);
    files.MultinodeLocking = true;
    RecordFile file;
    file.name = "F.SL2";
    file.recordSize = 16;
    noting.lockAnswer = c.code;
    ExpectProgramExit(
        2, [&] { static_cast<void>(files.CreateRecordFile(file, 1)); });
    EXPECT_EQ(std::string(80, ' '), dir.scripted().TextAt(1, 1, 80));
    // The message stands on row 2 with row 1 blank. The last character of `text` is the line
    // break, which the screen does not hold, so it is cut from both sides of the comparison.
    EXPECT_EQ(c.text.substr(0, c.text.size() - 1),
              dir.scripted().TextAt(1, 2, static_cast<int>(c.text.size()) - 1));
  }
}

TEST_F(RecordFileTest, MultinodeLockingNeedsDos33) {
  files_.MultinodeLocking = true;
  // The version is below the 3.3 that the message asks for. It matters because locking for several
  // nodes is on; the one-node test above uses the same version without harm.
  files_.DosVersion = 320;
  RecordFile file;
  file.name = "F.SL2";
  file.recordSize = 16;
  ExpectProgramExit(
      2, [&] { static_cast<void>(files_.CreateRecordFile(file, 1)); });
  EXPECT_EQ("DOS 3.3 or higher is required for running multinode systems.\n",
            ScreenText());
}

TEST(RecordFileFlushTest, EachFileWrittenIsFlushedOnceBeforeAMark) {
  testkit::ScriptedDir dir;
  testkit::FailingFiles failing(dir.env().files);
  platform::Env env = testkit::WithFiles(dir.env(), failing);
  support::Multitasking tasks(dir.scripted().clock());
  RecordFiles files(env, tasks);
  std::map<std::string, RecordFile> made;
  for (const char* name : {"A.DAT", "B.DAT"}) {
    RecordFile& file = made[name];
    file.name = name;
    file.recordSize = 16;
    ASSERT_TRUE(files.CreateRecordFile(file, 4));
  }
  // References into a std::map stay valid while it is not losing those elements, so `a` and `b`
  // can be used beside it.
  RecordFile& a = made["A.DAT"];
  RecordFile& b = made["B.DAT"];
  const std::vector<std::uint8_t> record(16, 'x');
  const auto syncs = [&](const std::function<void()>& step) {
    // Counted afresh, with a fault that never strikes.
    failing.Fail({testkit::FileOp::Open, 1000});
    step();
    return failing.Calls(testkit::FileOp::Sync);
  };
  // Both made: their headers were written after the free records' flush.
  EXPECT_EQ(2, syncs([&] { files.FlushWritten(); }));
  // Nothing was written since the last flush, so no file is synced again.
  EXPECT_EQ(0, syncs([&] { files.FlushWritten(); }));
  // Two writes to one file need a single sync, and the untouched B.DAT gets none.
  EXPECT_EQ(1, syncs([&] {
              files.WriteRecord(a, 1, record);
              files.WriteRecord(a, 2, record);
              files.FlushWritten();
            }));
  // Flushed on its own already, a file is not flushed again; a flush of its
  // own that failed is not reported, and the file is flushed again.
  EXPECT_EQ(1, syncs([&] {
              files.WriteRecord(a, 1, record);
              files.FlushFile(a);
              files.FlushWritten();
            }));
  failing.Fail({testkit::FileOp::Sync, 1});
  files.WriteRecord(a, 1, record);
  // The sync fails here without being reported, so the file still counts as unflushed and
  // FlushWritten tries again. That makes two calls.
  files.FlushFile(a);
  files.FlushWritten();
  EXPECT_EQ(2, failing.Calls(testkit::FileOp::Sync));

  // A flush that fails before a mark, or as its file closed, is a failed
  // write of the file.
  failing.Fail({testkit::FileOp::Sync, 1});
  files.WriteRecord(b, 1, record);
  ExpectProgramExit(2, [&] { files.FlushWritten(); });
  EXPECT_EQ("WRITE Error 101 on file B.DAT", dir.scripted().TextAt(1, 1, 29));
  failing.Fail({testkit::FileOp::Sync, 1});
  files.WriteRecord(a, 1, record);
  // The close makes the one sync and does not report its failure. The failure is remembered past
  // the close, and the next FlushWritten ends the program for it without another sync.
  files.CloseRecordFile(a);
  EXPECT_EQ(1, failing.Calls(testkit::FileOp::Sync));
  ExpectProgramExit(2, [&] { files.FlushWritten(); });
  EXPECT_EQ(1, failing.Calls(testkit::FileOp::Sync));
  EXPECT_EQ("WRITE Error 101 on file A.DAT", dir.scripted().TextAt(1, 2, 29));
  files.CloseRecordFile(b);
}

TEST_F(RecordFileTest, CorruptHeadersEndThroughTheReadError) {
  struct Case {
    std::string what;
    RecordFileHeader header;
  };
  // The file is 12 + 64 = 76 bytes long. A start of 4 lies inside the header, 100000 lies past the
  // end, and records of size 0 cannot be counted or placed.
  const Case cases[] = {
      {"record size 0", {10, 0, 12, 0}},
      {"data start inside the header", {10, 16, 4, 0}},
      {"data start past the end", {10, 16, 100000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::ScriptedDir dir;
    std::array<std::uint8_t, 12> bytes{};
    c.header.EncodeTo(bytes);
    dir.Write("BAD.SL2",
              std::string(bytes.begin(), bytes.end()) + std::string(64, '\0'));
    support::Multitasking tasks(dir.scripted().clock());
    RecordFiles files(dir.env(), tasks);
    RecordFile file;
    file.name = "BAD.SL2";
    ExpectProgramExit(2,
                      [&] { static_cast<void>(files.OpenRecordFile(file)); });
    EXPECT_EQ("READ Error 100 on file BAD.SL2",
              dir.scripted().TextAt(1, 1, 30));
  }
  // A file shorter than its header.
  dir_.Write("SHORT.SL2", "abc");
  RecordFile file;
  file.name = "SHORT.SL2";
  ExpectProgramExit(2, [&] { static_cast<void>(files_.OpenRecordFile(file)); });
}

TEST_F(RecordFileTest, AFreeListPointingOutsideTheFileEndsThroughTheReadError) {
  // With two records in the file, 1000 is too high and -5 is below the first number. Writing such
  // a header is accepted; the allocation that would follow the link is what ends the program.
  for (std::int32_t head : {1000, -5}) {
    RecordFile file = Create("F" + std::to_string(head) + ".SL2", 16, 0, 2);
    file.header.freeHead = head;
    files_.WriteFileHeader(file);
    ExpectProgramExit(2, [&] { files_.AllocateRecord(file); });
    files_.CloseRecordFile(file);
  }
  EXPECT_NE(std::string::npos,
            ScreenText().find("READ Error 100 on file F1000.SL2"));
}

// The header's bytes, then `body`.
std::string FileOf(const RecordFileHeader& header, const std::string& body) {
  std::array<std::uint8_t, RecordFileHeader::EncodedSize> bytes{};
  header.EncodeTo(bytes);
  return std::string(bytes.begin(), bytes.end()) + body;
}

// Found by the stack overflow of `zylocon audit` on a SUBBOARD.SL2 whose
// header says 4096-byte records: the header's record size was copied into
// a 160-byte entry.
TEST_F(RecordFileTest, ARecordSizeOtherThanTheBuffersEndsThroughTheReadError) {
  for (const std::uint16_t size : {1, 159, 161, 4096, 65535}) {
    SCOPED_TRACE(size);
    testkit::ScriptedDir dir;
    const std::string bytes =
        FileOf({10, size, 12, 0}, std::string(2u * size, 'x'));
    dir.Write("BAD.SL2", bytes);
    support::Multitasking tasks(dir.scripted().clock());
    RecordFiles files(dir.env(), tasks);
    RecordFile file;
    file.name = "BAD.SL2";
    // The sizes are possible ones, so the open succeeds. The mismatch with the 160-byte buffer
    // shows when a record is moved, and a larger size would run past the buffer's end.
    ASSERT_TRUE(files.OpenRecordFile(file));
    std::array<std::uint8_t, 160> entry{};
    // A cache of 0 slots and one of 15 take different paths to the buffer, and both must check its
    // size.
    for (const std::int16_t cache : {0, 15}) {
      ASSERT_TRUE(files.LockFile(file, cache));
      ExpectProgramExit(2, [&] { files.ReadRecord(file, 1, entry); });
      ExpectProgramExit(2, [&] { files.WriteRecord(file, 1, entry); });
      files.UnlockFile(file);
    }
    // A refused read leaves the caller's buffer alone. After the close, the file is compared too,
    // in case a refused write had stayed in the cache.
    EXPECT_EQ((std::array<std::uint8_t, 160>{}), entry);
    EXPECT_EQ("READ Error 100 on file BAD.SL2",
              dir.scripted().TextAt(1, 1, 30));
    files.CloseRecordFile(file);
    EXPECT_EQ(bytes, dir.Read("BAD.SL2"));
  }
}

TEST_F(RecordFileTest, AWriteNeverReachesPastTheLastRecord) {
  RecordFile file = Create("F.SL2", 16, 0, 2);
  std::vector<std::uint8_t> record(16, 'A');
  // 3 is one past the end. For 1 << 30 the offset needs more than 32 bits: (2^30 - 1) * 16 + 12
  // would wrap to -4 there.
  for (const std::int32_t recno : {3, 1 << 30, -1, 0}) {
    ExpectProgramExit(2, [&] { files_.WriteRecord(file, recno, record); });
  }
  EXPECT_EQ(12u + 2u * 16u, dir_.Read("F.SL2").size());
}

TEST_F(RecordFileTest, AFreeListThatIsNoneEndsBeforeAnythingChanges) {
  // Three records; the list starts at record 1.
  struct Case {
    std::string what;
    std::uint16_t size;
    std::int32_t head;
    std::string records;  // 3 records of `size` bytes
    bool release;         // release record 1 rather than allocate
  };
  // A free prefix is 6 bytes: 0xFF, 0 and the next number, low byte first. The explicit lengths
  // keep the zero bytes in the strings.
  const std::string freeAt2("\xff\0\x02\0\0\0", 6);
  const std::string freeToSelf("\xff\0\x01\0\0\0", 6);
  // The bytes 40 42 0f 00 are the number 1000000, far past the three records.
  const std::string freeToFar("\xff\0\x40\x42\x0f\0", 6);
  const std::string freeToNegative("\xff\0\xfe\xff\xff\xff", 6);
  // The first byte is not 0xFF, which marks the record as in use although the list's head points
  // at it.
  const std::string inUse("\0\0\x02\0\0\0", 6);
  const std::string end("\xff\0\0\0\0\0", 6);
  // Size 6 is the smallest that holds a prefix, so the size 5 cases fail on the size alone.
  // Releasing the head again would make record 1 link to itself, and the allocations after it
  // would keep returning it.
  const Case cases[] = {
      {"a first record in use", 6, 1, inUse + end + end, false},
      {"a first record linked to itself", 6, 1, freeToSelf + end + end, false},
      {"a link past the file", 6, 1, freeToFar + end + end, false},
      {"a link below 1", 6, 1, freeToNegative + end + end, false},
      {"the list's first record released again", 6, 1, freeAt2 + end + end,
       true},
      {"records too small for the free prefix", 5, 1, std::string(15, '\xff'),
       false},
      {"records too small, released into", 5, 0, std::string(15, '\0'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::ScriptedDir dir;
    const std::string bytes = FileOf({10, c.size, 12, c.head}, c.records);
    dir.Write("F.SL2", bytes);
    support::Multitasking tasks(dir.scripted().clock());
    RecordFiles files(dir.env(), tasks);
    RecordFile file;
    file.name = "F.SL2";
    ASSERT_TRUE(files.OpenRecordFile(file));
    ExpectProgramExit(2, [&] {
      if (c.release) {
        files.ReleaseRecord(file, 1);
      } else {
        files.AllocateRecord(file);
      }
    });
    EXPECT_EQ("READ Error 100 on file F.SL2", dir.scripted().TextAt(1, 1, 28));
    files.CloseRecordFile(file);
    // Compared after the close, so a change left waiting in memory would show as well.
    EXPECT_EQ(bytes, dir.Read("F.SL2"));
  }
}

TEST_F(RecordFileTest, AFileOfTwoBillionRecordsIsGivenNoMore) {
  // Sparse: as many six-byte records as there are record numbers. The free
  // records that would be numbered past them are never written.
  dir_.Write("HUGE.SL2", FileOf({10, 6, 12, 0}, ""));
  // The length is 12 + 2147483647 * 6 = 12884901894 bytes. The free list is empty, so the
  // allocation has to append records, whose numbers would no longer fit in 32 signed bits.
  const std::int64_t length = 12 + static_cast<std::int64_t>(INT32_MAX) * 6;
  ASSERT_EQ(0, ::truncate(dir_.HostPath("HUGE.SL2").c_str(), length));
  RecordFile file = Open("HUGE.SL2");
  EXPECT_EQ(INT32_MAX, files_.RecordCount(file));
  ExpectProgramExit(2, [&] { files_.AllocateRecord(file); });
  std::int64_t now = 0;
  ASSERT_EQ(platform::IoOk, files_.env().files.FileLength("HUGE.SL2", now));
  EXPECT_EQ(length, now);
}

TEST_F(RecordFileTest, ATolerateFailedOpenIsReportedAtTheEnd) {
  RecordFile file;
  file.name = "ALIAS.SL2";
  // A missing file is not fatal: the open returns false and the code, 2, is kept. The report at
  // the program's end shows it without changing the exit code of 0.
  EXPECT_FALSE(files_.OpenRecordFile(file));
  EXPECT_EQ(2, files_.LastIoError());
  EXPECT_EQ(0, env_.exitSteps.Run(0, env_.reports));
  EXPECT_EQ("I/O Error Code = 2\n", ScreenText());
}

TEST_F(RecordFileTest, TheExitReportAdvisesOnCorruptFiles) {
  // A header of records of no size: the file is corrupt, code 100.
  dir_.Write("BAD.SL2", FileOf({10, 0, 12, 0}, ""));
  RecordFile file;
  file.name = "BAD.SL2";
  ExpectProgramExit(2, [&] { static_cast<void>(files_.OpenRecordFile(file)); });
  // Cleared so that the report starts at the top of the screen, where the check below expects it
  // at position 0.
  dir_.console().ClearScreen();  // the READ error line
  files_.ExitIoReport();
  const std::string text = ScreenText();
  // Code 100 brings the advice about corrupt files after the code line. Code 2 in the test above
  // prints the code line alone.
  EXPECT_EQ(0u, text.find("I/O Error Code = 100\nThis error usually indicates "
                          "that a data file is corrupt."));
  EXPECT_NE(std::string::npos,
            text.find("resolve the problem, try restoring the affected files "
                      "from your last backup."));
}

}  // namespace
}  // namespace bbsdata
