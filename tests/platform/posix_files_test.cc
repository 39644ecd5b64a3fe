#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "platform/platform_internal.h"
#include "testkit/testkit.h"

namespace platform {
namespace {

using testkit::TempDir;

// Needs a host file system that tells case apart, since SLBBS and slbbs stand side by side.
TEST(ResolvePath, MapsDrivesAndMatchesNamesWithoutRegardToCase) {
  TempDir dir;
  dir.MakeDirectory("c/SLBBS/Sigs");
  dir.MakeDirectory("c/slbbs");
  dir.Write("c/SLBBS/CONFIG.SL2", "x");
  dir.Write("c/slbbs/config.sl2", "y");  // another directory: "slbbs"
  dir.Write("tags.dat", "");
  TableEnvironment environment(dir.path());
  // Mappings are parted by semicolons. Neither the case of the variable's name nor that of the
  // drive letter matters, and a slash at the end of the host path does no harm.
  environment.Set("zylocon_drives", "D=/nowhere;c=" + dir.path() + "/c/");
  struct Case {
    std::string path;
    bool forCreate;
    int code;
    std::string host;  // relative to the directory
  };
  // Each part of a path is matched exactly first, and only then without regard to case. SlBbS fits
  // both folders exactly in neither, so the first in byte order, SLBBS, is taken. A missing last
  // part still gives a host path, with the name as it was asked for. ".." stops at the drive's
  // root: the path with two of them ends at c/tags.dat, although a tags.dat stands one folder
  // higher.
  const Case cases[] = {
      {"C:\\SLBBS\\CONFIG.SL2", false, IoOk, "c/SLBBS/CONFIG.SL2"},  // exact
      {"c:\\slbbs\\config.sl2", false, IoOk, "c/slbbs/config.sl2"},  // exact
      {"C:\\SlBbS\\SIGS\\", false, IoOk, "c/SLBBS/Sigs"},  // first by bytes
      {"C:/SLBBS//sigs", false, IoOk, "c/SLBBS/Sigs"},
      {"C:\\SLBBS\\NEW.SL2", false, IoFileNotFound, "c/SLBBS/NEW.SL2"},
      {"C:\\SLBBS\\NEW.SL2", true, IoOk, "c/SLBBS/NEW.SL2"},
      {"C:\\NONE\\NEW.SL2", true, IoPathNotFound, ""},
      {"E:\\SLBBS", false, IoPathNotFound, ""},  // no mapping
      {"C:\\..\\..\\tags.dat", false, IoFileNotFound, "c/tags.dat"},
      {"TAGS.DAT", false, IoOk, "tags.dat"},
      {"tags.dat", false, IoOk, "tags.dat"},
      {".\\c\\slbbs\\..\\SLBBS\\config.sl2", false, IoOk, "c/SLBBS/CONFIG.SL2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string host;
    EXPECT_EQ(c.code, ResolvePath(environment, c.path, c.forCreate, host));
    // An empty host in a case means the result is not looked at, not that it must be empty.
    if (!c.host.empty()) {
      EXPECT_EQ(dir.HostPath(c.host), host);
    }
  }
}

TEST(ResolvePath, HostPathsWorkAsTheyAre) {
  TempDir dir;
  dir.Write("Areas.BBS", "x");
  TableEnvironment environment("/");
  std::string host;
  EXPECT_EQ(IoOk,
            ResolvePath(environment, dir.path() + "/areas.bbs", false, host));
  EXPECT_EQ(dir.HostPath("Areas.BBS"), host);
  // Without a drive map a drive letter names nothing: this host has no
  // drives of its own.
  EXPECT_EQ(IoPathNotFound, ResolvePath(environment, "C:\\", false, host));
  EXPECT_EQ(IoPathNotFound,
            ResolvePath(environment, "c:" + dir.path(), false, host));
}

TEST(MatchesWildcard, MatchesTheDosWay) {
  struct Case {
    std::string name, pattern;
    bool match;
  };
  // A star may stand for nothing and may run across dots, "?" takes one character, and "*.*" also
  // takes README, which has no dot.
  const Case cases[] = {
      {"BACKBONE.NA", "*.na", true},
      {"elist.Na", "*.NA", true},
      {"elist.nab", "*.NA", false},
      {"12.msg", "*.MSG", true},
      {"1.msg", "?.MSG", true},
      {"12.msg", "?.MSG", false},
      {"README", "*.*", true},
      {"a.b.c", "*.c", true},
      {"", "*", true},
      {"abc", "a*c*", true},
      {"abd", "a*c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, MatchesWildcard(c.name, c.pattern))
        << c.name << " ~ " << c.pattern;
  }
}

TEST(PosixFiles, FindsFilesByPatternAndLeavesDirectoriesOut) {
  TempDir dir;
  dir.Write("backbone.na", "");
  dir.Write("ELIST.NA", "");
  dir.Write("notes.txt", "");
  dir.MakeDirectory("dir.na");
  TableEnvironment environment(dir.path());
  auto files = MakeHostFiles(environment);
  EXPECT_EQ((std::vector<std::string>{"ELIST.NA", "backbone.na"}),
            files->FindFiles("", "*.NA"));
  EXPECT_TRUE(files->FindFiles("missing", "*.NA").empty());
}

TEST(PosixFiles, VisitFilesGivesWhatFindFilesGivesInOnePass) {
  TempDir dir;
  for (const char* name : {"2.msg", "10.MSG", "1.Msg", "notes.txt"}) {
    dir.Write(name, "");
  }
  dir.MakeDirectory("3.msg");
  TableEnvironment environment(dir.path());
  auto files = MakeHostFiles(environment);
  std::vector<std::string> visited;
  files->VisitFiles("", "*.MSG",
                    [&](std::string_view name) { visited.emplace_back(name); });
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(files->FindFiles("", "*.MSG"), visited);
  EXPECT_EQ(3u, visited.size());
}

TEST(PosixFiles, KeptListingsSeeThisProgramsOwnChanges) {
  // Names looked for in another case, with the folder read once and kept:
  // what the program makes, renames and deletes meanwhile is seen as it
  // would be without the listing.
  TempDir dir;
  dir.Write("Old.hdr", "");
  TableEnvironment environment(dir.path());
  auto files = MakeHostFiles(environment);
  ListingScope scope(*files);
  EXPECT_TRUE(files->Exists("OLD.HDR"));
  EXPECT_FALSE(files->Exists("NEW.HDR"));
  File file;
  ASSERT_EQ(IoOk, files->Open("New.Hdr", OpenMode::CreateNew, file));
  ASSERT_EQ(IoOk, files->Close(file));
  EXPECT_TRUE(files->Exists("NEW.HDR"));
  EXPECT_EQ(IoFileExists, files->Open("new.hdr", OpenMode::CreateNew, file));
  ASSERT_EQ(IoOk, files->Rename("OLD.HDR", "Moved.hdr"));
  EXPECT_FALSE(files->Exists("OLD.HDR"));
  EXPECT_TRUE(files->Exists("MOVED.HDR"));
  ASSERT_EQ(IoOk, files->Delete("NEW.HDR"));
  EXPECT_FALSE(files->Exists("new.hdr"));
}

// A rename that never replaces: a name taken, by a file, a folder or a
// link, stays as it was and so does the file; the name is the one given,
// as CreateNewExact makes it, and a kept listing sees the change.
TEST(PosixFiles, RenameNewNeverReplacesWhatHasTheName) {
  TempDir dir;
  dir.Write("~zyl0001.002", "message");
  dir.Write("5.msg", "the tosser's");
  dir.MakeDirectory("6.msg");
  ASSERT_EQ(0, ::symlink("nowhere", dir.HostPath("7.msg").c_str()));
  dir.MakeDirectory("FOLDER");
  TableEnvironment environment(dir.path());
  auto files = MakeHostFiles(environment);
  ListingScope scope(*files);
  EXPECT_TRUE(files->Exists("~ZYL0001.002"));
  for (const char* taken : {"5.msg", "6.msg", "7.msg"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(IoFileExists, files->RenameNew("~zyl0001.002", taken));
    EXPECT_EQ("message", dir.Read("~zyl0001.002"));
  }
  EXPECT_EQ("the tosser's", dir.Read("5.msg"));
  EXPECT_EQ(IoFileNotFound, files->RenameNew("~zyl0009.002", "9.msg"));
  EXPECT_EQ(IoAccessDenied, files->RenameNew("FOLDER", "9.msg"));
  ASSERT_EQ(IoOk, files->RenameNew("~ZYL0001.002", "8.msg"));
  EXPECT_EQ("message", dir.Read("8.msg"));
  EXPECT_FALSE(files->Exists("~zyl0001.002"));
  EXPECT_TRUE(files->Exists("8.MSG"));
  EXPECT_EQ((std::vector<std::string>{"5.msg", "8.msg"}),
            files->FindFiles("", "*.MSG"));
}

TEST(PosixFiles, AKeptListingIsReadOncePerFolderAndServesThatFolderAlone) {
  // Reached by two spellings of its path, the folder is read once; put
  // another folder under its name meanwhile, and that one is read for its
  // own names, not answered from the first one's.
  TempDir dir;
  dir.MakeDirectory("SIGS");
  dir.Write("SIGS/Old.hdr", "");
  TableEnvironment environment(dir.path());
  auto files = MakeHostFiles(environment);
  const ListingScope scope(*files);
  const std::size_t reads = FoldersReadForLookUps();
  EXPECT_TRUE(files->Exists("SIGS\\OLD.HDR"));
  EXPECT_FALSE(files->Exists("SIGS\\..\\SIGS\\new.HDR"));
  EXPECT_EQ(reads + 1, FoldersReadForLookUps());
  ASSERT_EQ(0, ::rename(dir.HostPath("SIGS").c_str(),
                        dir.HostPath("SIGS.OLD").c_str()));
  dir.MakeDirectory("SIGS");
  dir.Write("SIGS/new.hdr", "");
  EXPECT_TRUE(files->Exists("SIGS\\NEW.HDR"));
  EXPECT_FALSE(files->Exists("SIGS\\OLD.HDR"));
  EXPECT_EQ(reads + 2, FoldersReadForLookUps());
}

TEST(PosixFiles, FindFilesUnderKeptListingsGivesWhatAFreshReadGives) {
  // The folder read once for the look-ups and the listing alike; a
  // directory still left out, a link to a file of the folder still listed,
  // and a file this program makes meanwhile found by the next listing.
  TempDir dir;
  dir.MakeDirectory("SIGS");
  dir.Write("SIGS/Chat.hdr", "");
  dir.Write("SIGS/CHAT.MSG", "");
  dir.MakeDirectory("SIGS/chat.mbr");
  ASSERT_EQ(0, ::symlink("Chat.hdr", dir.HostPath("SIGS/chat.lnk").c_str()));
  TableEnvironment environment(dir.path());
  auto files = MakeHostFiles(environment);
  const std::vector<std::string> fresh = files->FindFiles("SIGS", "CHAT.*");
  EXPECT_EQ((std::vector<std::string>{"CHAT.MSG", "Chat.hdr", "chat.lnk"}),
            fresh);
  const ListingScope scope(*files);
  const std::size_t reads = FoldersReadForLookUps();
  EXPECT_EQ(fresh, files->FindFiles("SIGS", "CHAT.*"));
  EXPECT_FALSE(files->Exists("SIGS\\NEWS.HDR"));
  File file;
  ASSERT_EQ(IoOk, files->Open("SIGS\\News.hdr", OpenMode::CreateNew, file));
  ASSERT_EQ(IoOk, files->Close(file));
  EXPECT_EQ((std::vector<std::string>{"News.hdr"}),
            files->FindFiles("SIGS", "NEWS.HDR"));
  EXPECT_EQ(reads + 1, FoldersReadForLookUps());
}

TEST(PosixFiles, ALockWaitQueuesBehindTheHolderAndEndsWhenItsTimeIsUp) {
  TempDir dir;
  dir.Write("ZYLOCON.LCK", "");
  TableEnvironment environment(dir.path());
  auto files = MakeHostFiles(environment);
  File holder, waiter;
  ASSERT_EQ(IoOk, files->Open("ZYLOCON.LCK", OpenMode::ReadWrite, holder));
  ASSERT_EQ(IoOk, files->Open("ZYLOCON.LCK", OpenMode::ReadWrite, waiter));
  ASSERT_EQ(IoOk, files->LockRegion(holder, 0, 1, true));
  // Held throughout: the wait ends with 33 once its time has passed, and
  // at once when it is given none.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(IoLockViolation, files->WaitLockRegion(waiter, 0, 1, 200, false));
  EXPECT_GE(std::chrono::steady_clock::now() - before,
            std::chrono::milliseconds(200));
  EXPECT_EQ(IoLockViolation, files->WaitLockRegion(waiter, 0, 1, 0, false));
  // Let go while the other waits, with no time limit: the lock passes to it.
  for (const int limit : {-1, 60000}) {
    SCOPED_TRACE(limit);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(IoOk, files->LockRegion(holder, 0, 1, false));
    });
    EXPECT_EQ(IoOk, files->WaitLockRegion(waiter, 0, 1, limit, false));
    release.join();
    EXPECT_EQ(IoLockViolation, files->LockRegion(holder, 0, 1, true));
    ASSERT_EQ(IoOk, files->LockRegion(waiter, 0, 1, false));
    ASSERT_EQ(IoOk, files->LockRegion(holder, 0, 1, true));
  }
}

TEST(PosixFiles, OpenGivesDosCodes) {
  TempDir dir;
  dir.MakeDirectory("sub");
  dir.Write("exists", "abc");
  TableEnvironment environment(dir.path());
  auto files = MakeHostFiles(environment);
  File file;
  EXPECT_EQ(IoFileNotFound, files->Open("missing", OpenMode::Read, file));
  EXPECT_EQ(IoPathNotFound, files->Open("nodir\\x", OpenMode::Read, file));
  EXPECT_EQ(IoAccessDenied, files->Open("sub", OpenMode::Read, file));
  EXPECT_EQ(IoFileExists, files->Open("EXISTS", OpenMode::CreateNew, file));
  ASSERT_EQ(IoOk, files->Open("EXISTS", OpenMode::Read, file));
  std::uint8_t bytes[8];
  const Transfer got = files->Read(file, bytes);
  EXPECT_EQ(IoOk, got.code);
  EXPECT_EQ(3u, got.count);
  EXPECT_EQ(IoOk, files->Close(file));
  EXPECT_EQ(IoInvalidHandle, files->Close(file));
}

// --- Files that others can plant things among ------------------------------

class PlantedFiles : public testing::Test {
 protected:
  PlantedFiles()
      : environment_(dir_.path()), files_(MakeHostFiles(environment_)) {
    dir_.MakeDirectory("elsewhere");
    dir_.Write("elsewhere/victim", "precious\r\n");
  }
  // A link in the directory to a path.
  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(0, ::symlink(target.c_str(), dir_.HostPath(name).c_str()));
  }
  bool IsLink(const std::string& name) {
    struct stat st;
    return ::lstat(dir_.HostPath(name).c_str(), &st) == 0 &&
           S_ISLNK(st.st_mode);
  }
  int OpenAndClose(const std::string& name, OpenMode mode, Links links) {
    File file;
    const int code = files_->Open(name, mode, file, Access::Everyone, links);
    if (file.IsOpen()) {
      EXPECT_EQ(IoOk, files_->Close(file));
    }
    return code;
  }
  // Every name in the directory (or a folder in it), links and all.
  std::vector<std::string> Names(const std::string& folder = ".") {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(dir_.path()) / folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters: the environment is built from the directory, and the files
  // from the environment.
  TempDir dir_;
  TableEnvironment environment_;
  std::unique_ptr<Files> files_;
};

TEST_F(PlantedFiles, OpensRefuseLinksWhereNoneMayBeAndAnythingButAFile) {
  Link("GENERAL.MSG", dir_.HostPath("elsewhere/victim"));
  Link("general.hdr", dir_.HostPath("elsewhere/missing"));  // dangling
  Link("zero", "/dev/zero");
  // Opening a FIFO normally waits for the other end, so a plain open of this one would hang the
  // test.
  ASSERT_EQ(0, ::mkfifo(dir_.HostPath("tags.dat").c_str(), 0600));
  struct Case {
    std::string name;
    OpenMode mode;
    Links links;
    int code;
  };
  // None of them may block: the FIFO has no writer and no reader.
  const Case cases[] = {
      {"GENERAL.MSG", OpenMode::ReadWrite, Links::Refuse, IoAccessDenied},
      {"GENERAL.MSG", OpenMode::Read, Links::Refuse, IoAccessDenied},
      {"GENERAL.MSG", OpenMode::Create, Links::Refuse, IoAccessDenied},
      {"GENERAL.MSG", OpenMode::CreateNew, Links::Refuse, IoFileExists},
      {"general.msg", OpenMode::CreateNew, Links::Refuse, IoFileExists},
      {"GENERAL.HDR", OpenMode::CreateNew, Links::Refuse, IoFileExists},
      {"general.hdr", OpenMode::CreateNewExact, Links::Refuse, IoFileExists},
      {"general.hdr", OpenMode::Create, Links::Refuse, IoAccessDenied},
      {"GENERAL.MSG", OpenMode::Read, Links::Follow, IoOk},
      {"GENERAL.MSG", OpenMode::Append, Links::Follow, IoOk},
      {"zero", OpenMode::Read, Links::Follow, IoAccessDenied},
      {"tags.dat", OpenMode::Read, Links::Follow, IoAccessDenied},
      {"tags.dat", OpenMode::ReadWrite, Links::Refuse, IoAccessDenied},
      {"tags.dat", OpenMode::Append, Links::Follow, IoAccessDenied},
  };
  // Making a new file fails with IoFileExists on any link, even a dangling one, because the name
  // is taken. Other opens are denied when links are refused, and following a link to a device is
  // denied too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " mode " + std::to_string(static_cast<int>(c.mode)));
    EXPECT_EQ(c.code, OpenAndClose(c.name, c.mode, c.links));
  }
  EXPECT_EQ("precious\r\n", dir_.Read("elsewhere/victim"));
  // A create that went through the dangling link would have made this file.
  EXPECT_FALSE(std::filesystem::exists(dir_.HostPath("elsewhere/missing")));
}

TEST_F(PlantedFiles, AReplacementFollowsASysopsLinkAndKeepsIt) {
  dir_.Write("elsewhere/AREAS.BBS", "old\r\n");
  ::chmod(dir_.HostPath("elsewhere/AREAS.BBS").c_str(), 0664);
  Link("AREAS.BBS", "elsewhere/AREAS.BBS");
  Replacement r;
  // The link is followed first, so the temporary stands in elsewhere and the commit replaces the
  // file there, not the link.
  ASSERT_EQ(IoOk, files_->BeginReplace("areas.bbs", Links::Follow,
                                       Access::Everyone, r));
  // Made beside the file it replaces, for its owner only until it is done.
  EXPECT_EQ(dir_.HostPath("elsewhere"),
            r.temporary.substr(0, r.temporary.rfind('/')));
  struct stat st;
  ASSERT_EQ(0, ::stat(r.temporary.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  const std::string text = "new\r\n";
  const Transfer put = files_->Write(
      r.file,
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  ASSERT_EQ(IoOk, put.code);
  ASSERT_EQ(IoOk, files_->CommitReplace(r));
  EXPECT_TRUE(IsLink("AREAS.BBS"));
  EXPECT_EQ("new\r\n", dir_.Read("elsewhere/AREAS.BBS"));
  // The temporary had mode 0600; the commit gives the new file the mode of the old one.
  EXPECT_EQ(0664u, dir_.Mode("elsewhere/AREAS.BBS"));
  EXPECT_EQ((std::vector<std::string>{"AREAS.BBS", "victim"}),
            files_->FindFiles("elsewhere", "*"));
}

TEST_F(PlantedFiles, AReplacementOfABbsFileReplacesTheLinkNotItsFile) {
  Link("SUBBOARD.SQX", dir_.HostPath("elsewhere/victim"));
  Replacement r;
  // Refuse does not make the call fail here, as it does for an open. The link's own name is
  // replaced, and as nothing is written the new file is empty.
  ASSERT_EQ(IoOk, files_->BeginReplace("subboard.sqx", Links::Refuse,
                                       Access::Everyone, r));
  ASSERT_EQ(IoOk, files_->CommitReplace(r));
  EXPECT_FALSE(IsLink("SUBBOARD.SQX"));
  EXPECT_EQ("", dir_.Read("SUBBOARD.SQX"));
  EXPECT_EQ("precious\r\n", dir_.Read("elsewhere/victim"));
}

TEST_F(PlantedFiles, TemporaryNamesAreTheirOwnAndAnAbandonedOneGoes) {
  // What stands under the fixed names older versions used, or under a name
  // like ours, is someone else's.
  for (const char* name : {"temp", "area", "zylocon.$$$", "AREAS.$$$"}) {
    dir_.Write(name, "someone's");
  }
  dir_.Write("AREAS.BBS", "old\r\n");
  std::vector<std::string> temporaries;
  // Each temporary is gone before the next is made, so a name used again would not clash on disk;
  // the test asks for twenty different names all the same.
  for (int i = 0; i < 20; ++i) {
    Replacement r;
    ASSERT_EQ(IoOk, files_->BeginReplace("AREAS.BBS", Links::Follow,
                                         Access::Everyone, r));
    const std::string name = r.temporary.substr(r.temporary.rfind('/') + 1);
    EXPECT_EQ(0u, name.find(TemporaryPrefix));
    // Eight characters, a dot and three more make 12.
    EXPECT_EQ(12u, name.size());  // eight-three
    temporaries.push_back(name);
    files_->AbandonReplace(r);
  }
  std::sort(temporaries.begin(), temporaries.end());
  // Equal names stand side by side after sorting, so finding no such pair means all are different.
  EXPECT_EQ(temporaries.end(),
            std::adjacent_find(temporaries.begin(), temporaries.end()));
  // '$' sorts before 'B', and capitals before small letters. No temporary is left among the names.
  EXPECT_EQ((std::vector<std::string>{"AREAS.$$$", "AREAS.BBS", "area",
                                      "elsewhere", "temp", "zylocon.$$$"}),
            Names());
  EXPECT_EQ("someone's", dir_.Read("temp"));
}

TEST_F(PlantedFiles, AReplacementRefusesWhatIsNoFile) {
  ASSERT_EQ(0, ::mkfifo(dir_.HostPath("SLIMPORT.BAT").c_str(), 0600));
  dir_.MakeDirectory("AREA");
  Link("tags.dat", "/dev/zero");
  Link("zylocon.cfg", dir_.HostPath("elsewhere/missing"));
  for (const char* name : {"SLIMPORT.BAT", "AREA", "tags.dat"}) {
    SCOPED_TRACE(name);
    Replacement r;
    EXPECT_EQ(IoAccessDenied,
              files_->BeginReplace(name, Links::Follow, Access::Everyone, r));
  }
  Replacement r;
  // A dangling link that may be followed gives "not found"; the missing target is not created.
  EXPECT_EQ(IoFileNotFound, files_->BeginReplace("zylocon.cfg", Links::Follow,
                                                 Access::Everyone, r));
}

TEST_F(PlantedFiles, OnlyTheSysopsLinksAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links away";
  // Each name a link, or a sysop's link to a link, that another user made
  // in a folder that user writes: root would write wherever it points.
  Link("AREAS.BBS", "elsewhere/victim");
  // lchown gives away the link itself; chown would change the file it points to.
  ASSERT_EQ(0, ::lchown(dir_.HostPath("AREAS.BBS").c_str(), 1234, 1234));
  Link("elsewhere/planted", "victim");
  ASSERT_EQ(0,
            ::lchown(dir_.HostPath("elsewhere/planted").c_str(), 1234, 1234));
  // Root's own link, but it leads to one that user 1234 owns, so every link on the way has to be
  // checked and not just the first.
  Link("tags.dat", "elsewhere/planted");
  Link("zylocon.cfg", dir_.HostPath("elsewhere/victim"));  // root's own
  for (const char* name : {"areas.bbs", "TAGS.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(IoAccessDenied,
              OpenAndClose(name, OpenMode::Read, Links::Follow));
    EXPECT_EQ(IoAccessDenied,
              OpenAndClose(name, OpenMode::Append, Links::Follow));
    Replacement r;
    EXPECT_EQ(IoAccessDenied,
              files_->BeginReplace(name, Links::Follow, Access::Everyone, r));
  }
  // Shows that the refusals above come from who owns the links, as root's own link to the same
  // file is followed.
  EXPECT_EQ(IoOk, OpenAndClose("zylocon.cfg", OpenMode::Append, Links::Follow));
  EXPECT_EQ("precious\r\n", dir_.Read("elsewhere/victim"));
}

// A made-up user, none of the system's, for a child that runs as one.
constexpr uid_t OrdinaryUser = 4321;
// The exit code of a child that could not become an ordinary user.
constexpr int CouldNotBecome = 126;

// Runs `body` in a child process that is an ordinary user, and gives the
// child's exit code; -1, with `why` told, where this system has no way to
// be one. Run as root, the child takes OrdinaryUser (what it reaches must
// be open to that user). Run as an ordinary user, it goes into a user
// namespace of its own in which only its own user is mapped: there root's
// files and links, like any other user's, are someone else's.
int AsOrdinaryUser(const std::function<int()>& body, std::string& why) {
  const bool root = ::geteuid() == 0;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                     static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    const bool became =
        root ? ::setgroups(0, nullptr) == 0 && ::setgid(OrdinaryUser) == 0 &&
                   ::setuid(OrdinaryUser) == 0
             : ::unshare(CLONE_NEWUSER) == 0 &&
                   put("/proc/self/setgroups", "deny") &&
                   put("/proc/self/uid_map", std::to_string(uid) + " " +
                                                 std::to_string(uid) + " 1") &&
                   put("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1");
    ::_exit(became ? body() : CouldNotBecome);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    ADD_FAILURE() << "the child did not end by itself";
    return -2;
  }
  if (WEXITSTATUS(status) == CouldNotBecome) {
    why = root ? "root could not take another user in a child"
               : "no user namespace may be made here, so an ordinary user "
                 "meets no file of another user's";
    return -1;
  }
  return WEXITSTATUS(status);
}

// Whether every folder above `path` lets other users through.
bool OpenToOthers(std::filesystem::path path) {
  for (path = path.parent_path(); !path.empty() && path != path.root_path();
       path = path.parent_path()) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return false;
    }
  }
  return true;
}

// A link of root's that stands beside others of the system, made by the
// system before the test, whose target is there; "" when none is.
std::string SystemLinkOfRoots() {
  for (const char* path : {"/etc/mtab", "/etc/os-release", "/etc/localtime"}) {
    struct stat link, target;
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode) &&
        link.st_uid == 0 && ::stat(path, &target) == 0 &&
        S_ISREG(target.st_mode)) {
      return path;
    }
  }
  return {};
}

// The owner check of a followed link, by a user that is not root: its own
// links are followed and another user's are not. Run as root, that other
// user is a made-up one and root's own links are followed too; run as an
// ordinary user, the other user is root, whose link the system made.
TEST_F(PlantedFiles, AnOrdinaryUserFollowsItsOwnLinksAndNoOneElses) {
  const bool root = ::geteuid() == 0;
  Link("tags.dat", "elsewhere/victim");
  if (root) {
    if (!OpenToOthers(dir_.path())) {
      GTEST_SKIP() << "the folders above " << dir_.path()
                   << " are closed to other users";
    }
    // The folder and all in it the child's, but for one link of another
    // user's and one of root's.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir_.path())) {
      ASSERT_EQ(0, ::lchown(entry.path().c_str(), OrdinaryUser, OrdinaryUser));
    }
    ASSERT_EQ(0, ::chown(dir_.path().c_str(), OrdinaryUser, OrdinaryUser));
    Link("AREAS.BBS", "elsewhere/victim");
    ASSERT_EQ(0, ::lchown(dir_.HostPath("AREAS.BBS").c_str(), 1234, 1234));
    Link("zylocon.cfg", "elsewhere/victim");
  } else {
    const std::string system = SystemLinkOfRoots();
    if (system.empty()) {
      GTEST_SKIP() << "no link of root's the system made was found, so an "
                      "ordinary user meets no link of another user's";
    }
    Link("AREAS.BBS", system);  // the user's own link to root's
    // Outside a namespace of its own, the user meets root's link as root's,
    // and follows it.
    EXPECT_EQ(IoOk, OpenAndClose("AREAS.BBS", OpenMode::Read, Links::Follow));
  }
  std::string why;
  const int refusals = AsOrdinaryUser(
      [&] {
        File file;
        int wrong = 0;
        if (files_->Open("areas.bbs", OpenMode::Read, file, Access::Everyone,
                         Links::Follow) != IoAccessDenied) {
          wrong |= 1;
        }
        if (files_->Open("TAGS.DAT", OpenMode::Read, file, Access::Everyone,
                         Links::Follow) != IoOk) {
          wrong |= 2;
        }
        if (root && files_->Open("zylocon.cfg", OpenMode::Read, file,
                                 Access::Everyone, Links::Follow) != IoOk) {
          wrong |= 4;
        }
        return wrong;
      },
      why);
  if (refusals == -1) GTEST_SKIP() << why;
  EXPECT_EQ(0, refusals & 1) << "another user's link was followed";
  EXPECT_EQ(0, refusals & 2) << "the user's own link was not followed";
  EXPECT_EQ(0, refusals & 4) << "root's link was not followed";
  EXPECT_EQ("precious\r\n", dir_.Read("elsewhere/victim"));
}

// What the program keeps for itself must be a regular file of its user's or
// root's that nobody else can write: by mode, and by owner both as root
// (a file given to a made-up user) and as a user that is not root (another
// user's in a child; root's, as the system made it, in a namespace).
TEST_F(PlantedFiles, AnOwnFileIsTheUsersOrRootsAndWritableByNoOneElse) {
  const bool root = ::geteuid() == 0;
  auto own = [this](const std::string& name) {
    File file;
    if (files_->Open(name, OpenMode::Read, file) != IoOk) return false;
    const bool mine = files_->OwnFile(file);
    static_cast<void>(files_->Close(file));
    return mine;
  };
  const std::pair<mode_t, bool> modes[] = {
      {0600, true}, {0644, true}, {0620, false}, {0602, false}, {0666, false}};
  for (const auto& [mode, expected] : modes) {
    SCOPED_TRACE(mode);
    dir_.Write("ZYLOCON.JNL", "x");
    ASSERT_EQ(0, ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), mode));
    EXPECT_EQ(expected, own("ZYLOCON.JNL"));
  }
  File none;
  EXPECT_FALSE(files_->OwnFile(none));
  dir_.Write("ZYLOCON.LCK", "");
  ASSERT_EQ(0, ::chmod(dir_.HostPath("ZYLOCON.LCK").c_str(), 0600));
  // Another user's, and root's.
  std::string theirs = "/etc/passwd";
  if (root) {
    theirs = "theirs";
    dir_.Write(theirs, "");
    ASSERT_EQ(0, ::chmod(dir_.HostPath(theirs).c_str(), 0644));
    ASSERT_EQ(0, ::chown(dir_.HostPath(theirs).c_str(), 1234, 1234));
    EXPECT_FALSE(own(theirs));
    if (!OpenToOthers(dir_.path())) {
      GTEST_SKIP() << "the folders above " << dir_.path()
                   << " are closed to other users";
    }
    // The lock file the child's, the journal root's.
    ASSERT_EQ(0, ::chown(dir_.path().c_str(), OrdinaryUser, OrdinaryUser));
    ASSERT_EQ(0, ::chown(dir_.HostPath("ZYLOCON.LCK").c_str(), OrdinaryUser,
                         OrdinaryUser));
    ASSERT_EQ(0, ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0644));
  } else {
    // Outside a namespace of its own, root's file is root's.
    EXPECT_TRUE(own(theirs));
  }
  std::string why;
  const int wrong = AsOrdinaryUser(
      [&] {
        return (own(theirs) ? 1 : 0) | (own("ZYLOCON.LCK") ? 0 : 2) |
               (root && !own("ZYLOCON.JNL") ? 4 : 0);
      },
      why);
  if (wrong == -1) GTEST_SKIP() << why;
  EXPECT_EQ(0, wrong & 1) << theirs << " was taken for the user's own";
  EXPECT_EQ(0, wrong & 2) << "the user's own file was not";
  EXPECT_EQ(0, wrong & 4) << "root's file was not";
}

TEST_F(PlantedFiles, OwnerGroupAndModeStayAcrossARewrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  dir_.Write("AREAS.BBS", "old\r\n");
  ASSERT_EQ(0, ::chown(dir_.HostPath("AREAS.BBS").c_str(), 1234, 5678));
  ASSERT_EQ(0, ::chmod(dir_.HostPath("AREAS.BBS").c_str(), 0664));
  dir_.Write("pelmox.cfg", "old\r\n");
  ASSERT_EQ(0, ::chown(dir_.HostPath("pelmox.cfg").c_str(), 1234, 5678));
  ASSERT_EQ(0, ::chmod(dir_.HostPath("pelmox.cfg").c_str(), 0644));
  for (const auto& [name, access] : {std::pair{"AREAS.BBS", Access::Everyone},
                                     std::pair{"pelmox.cfg", Access::Owner}}) {
    Replacement r;
    // The replacement is a new file made by root, so the old owner and group have to be put on it.
    // Nothing is written, as only these and the mode matter here.
    ASSERT_EQ(IoOk, files_->BeginReplace(name, Links::Follow, access, r));
    ASSERT_EQ(IoOk, files_->CommitReplace(r));
  }
  struct stat st;
  ASSERT_EQ(0, ::stat(dir_.HostPath("AREAS.BBS").c_str(), &st));
  EXPECT_EQ(1234u, st.st_uid);
  EXPECT_EQ(5678u, st.st_gid);
  // Access::Everyone keeps the old 0664, while Access::Owner below narrows 0644 to 0600.
  EXPECT_EQ(0664u, st.st_mode & 07777);
  ASSERT_EQ(0, ::stat(dir_.HostPath("pelmox.cfg").c_str(), &st));
  EXPECT_EQ(1234u, st.st_uid);
  EXPECT_EQ(0600u, st.st_mode & 07777);  // owner-only, whatever it was
}

TEST_F(PlantedFiles, NewFilesAndFoldersBelongWithTheirFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  dir_.MakeDirectory("NETMAIL");
  // Root makes what follows, but it should belong to the folder's owner and group, so that they
  // can use it.
  ASSERT_EQ(0, ::chown(dir_.HostPath("NETMAIL").c_str(), 1234, 5678));
  File file;
  ASSERT_EQ(IoOk, files_->Open("NETMAIL\\1.msg", OpenMode::CreateNewExact, file,
                               Access::Group));
  EXPECT_EQ(IoOk, files_->Close(file));
  ASSERT_EQ(IoOk, files_->MakeDirectory("NETMAIL\\GENERAL"));
  Replacement r;
  // No new.cfg exists yet, and the replacement simply creates it.
  ASSERT_EQ(IoOk, files_->BeginReplace("NETMAIL\\new.cfg", Links::Follow,
                                       Access::Everyone, r));
  ASSERT_EQ(IoOk, files_->CommitReplace(r));
  for (const char* name :
       {"NETMAIL/1.msg", "NETMAIL/GENERAL", "NETMAIL/new.cfg"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(0, ::stat(dir_.HostPath(name).c_str(), &st));
    EXPECT_EQ(1234u, st.st_uid);
    EXPECT_EQ(5678u, st.st_gid);
  }
  // The mask can only be read by setting another, so it is put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // Access::Group asks for 0660, and the mask still applies: with 022 the file gets 0640.
  EXPECT_EQ(0660u & ~mask, dir_.Mode("NETMAIL/1.msg"));
}

TEST_F(PlantedFiles, AWorkDirectoryGoesWithoutFollowingALink) {
  dir_.MakeDirectory("elsewhere/folder");
  dir_.Write("elsewhere/folder/keep.txt", "kept");
  // A work directory that is a link to another folder: only the link goes.
  Link("LINKED", dir_.HostPath("elsewhere/folder"));
  EXPECT_EQ(IoOk, files_->RemoveWorkDirectory("linked"));
  EXPECT_FALSE(IsLink("LINKED"));
  EXPECT_EQ("kept", dir_.Read("elsewhere/folder/keep.txt"));
  // A real one with files, a link among them and a folder inside: the files
  // and the link go, what the link names stays, the inner folder keeps the
  // directory from going.
  dir_.MakeDirectory("GENERAL/inner");
  dir_.Write("GENERAL/1.MSG", "x");
  Link("GENERAL/2.MSG", dir_.HostPath("elsewhere/victim"));
  // The call fails, but the files in the directory are already gone by then; a failure does not
  // mean that nothing was removed.
  EXPECT_EQ(IoAccessDenied, files_->RemoveWorkDirectory("GENERAL"));
  EXPECT_FALSE(dir_.Exists("GENERAL/1.MSG"));
  EXPECT_FALSE(IsLink("GENERAL/2.MSG"));
  EXPECT_EQ("precious\r\n", dir_.Read("elsewhere/victim"));
  std::filesystem::remove(dir_.HostPath("GENERAL/inner"));
  // With the inner folder out of the way a second call finishes the work, and a third finds
  // nothing to remove.
  EXPECT_EQ(IoOk, files_->RemoveWorkDirectory("GENERAL"));
  EXPECT_FALSE(dir_.Exists("GENERAL"));
  EXPECT_EQ(IoPathNotFound, files_->RemoveWorkDirectory("GENERAL"));
}

TEST_F(PlantedFiles, SameDirectoryKnowsAFolderByWhatItIs) {
  dir_.MakeDirectory("c/SLBBS/SIGS");
  environment_.Set("ZYLOCON_DRIVES", "C=" + dir_.path() + "/c");
  Link("sigs-link", dir_.HostPath("c/SLBBS/SIGS"));
  EXPECT_TRUE(files_->SameDirectory("C:\\SLBBS\\SIGS", "c:\\slbbs\\sigs\\"));
  // Both names lead to one folder, one by way of ".." and the other through a link, so comparing
  // the paths as text would not do.
  EXPECT_TRUE(files_->SameDirectory("C:\\SLBBS\\SIGS\\..\\SIGS", "sigs-link"));
  EXPECT_FALSE(files_->SameDirectory("C:\\SLBBS\\SIGS\\..", "C:\\SLBBS\\SIGS"));
  EXPECT_FALSE(files_->SameDirectory("elsewhere", "C:\\SLBBS\\SIGS"));
  // A folder that does not exist is not the same as any other, not even under the same name.
  EXPECT_FALSE(files_->SameDirectory("C:\\NONE", "C:\\NONE"));
}

TEST_F(PlantedFiles, AScratchFileLeavesNoName) {
  const std::vector<std::string> before = Names();
  File file;
  ASSERT_EQ(IoOk, files_->OpenScratch("", file));
  const std::string text = "scratch";
  EXPECT_EQ(IoOk,
            files_
                ->WriteAt(file, 0,
                          {reinterpret_cast<const std::uint8_t*>(text.data()),
                           text.size()})
                .code);
  // Compared while the file is still open and written to, so it has no name even while in use.
  EXPECT_EQ(before, Names());
  EXPECT_EQ(IoOk, files_->Close(file));
}


// --- Every part of a path ---------------------------------------------------

// What each operation on a file or folder of a conference folder answers;
// `folder` is the conference folder's DOS path.
std::vector<std::pair<std::string, int>> EveryOperation(Files& files,
                                                        const std::string& folder) {
  const std::string base = folder + "\\GENERAL.HDR";
  File file;
  const int open = files.Open(base, OpenMode::ReadWrite, file);
  if (file.IsOpen()) static_cast<void>(files.Close(file));
  const int made = files.Open(folder + "\\NEW.HDR", OpenMode::CreateNew, file);
  if (file.IsOpen()) static_cast<void>(files.Close(file));
  Replacement replacement;
  const int replace = files.BeginReplace(base, Links::Follow, Access::Everyone,
                                         replacement);
  if (replace == IoOk) files.AbandonReplace(replacement);
  std::uint32_t stamp = 0;
  std::int64_t length = 0;
  File scratch;
  return {
      {"open", open},
      {"create", made},
      {"replace", replace},
      {"time", files.GetFileTime(base, stamp)},
      {"set time", files.SetFileTime(folder + "\\GENERAL.MSG", 0x4A210000)},
      {"length", files.FileLength(base, length)},
      {"exists", files.Exists(base) ? IoOk : IoFileNotFound},
      {"folder exists",
       files.DirectoryExists(folder + "\\WORK") ? IoOk : IoPathNotFound},
      {"find", files.FindFiles(folder, "*.HDR").empty() ? IoFileNotFound
                                                        : IoOk},
      {"scratch", files.OpenScratch(folder, scratch)},
      {"sync", files.SyncDirectory(folder)},
      {"rename", files.Rename(folder + "\\GENERAL.MBR",
                              folder + "\\RENAMED.MBR")},
      {"rename new", files.RenameNew(folder + "\\GENERAL.MSG",
                                     folder + "\\NUMBERED.MSG")},
      {"delete", files.Delete(base)},
      {"make folder", files.MakeDirectory(folder + "\\MADE")},
      {"remove folder", files.RemoveDirectory(folder + "\\EMPTY")},
      {"remove work", files.RemoveWorkDirectory(folder + "\\WORK")},
  };
}

// A conference folder's files, its work folder with a file in it and an
// empty folder, at a folder's host path under the test directory.
void MakeConferenceFolder(const TempDir& dir, const std::string& at) {
  dir.MakeDirectory(at);
  for (const char* ext : {"HDR", "MSG", "MBR"}) {
    dir.Write(at + "/GENERAL." + ext, "precious\r\n");
  }
  dir.MakeDirectory(at + "/WORK");
  dir.Write(at + "/WORK/1.MSG", "precious\r\n");
  dir.MakeDirectory(at + "/EMPTY");
}

// Every path under a folder with what it holds (a link by its target).
std::map<std::string, std::string> Contents(const std::string& top) {
  std::map<std::string, std::string> contents;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(top)) {
    const std::string rel = entry.path().string().substr(top.size());
    if (entry.is_symlink()) {
      contents[rel] = "-> " + std::filesystem::read_symlink(entry).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      contents[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      contents[rel] = "<folder>";
    }
  }
  return contents;
}

TEST_F(PlantedFiles, ALinkOnTheWayIsGoneThroughOnlyWhenItIsTheSysops) {
  // Drive C's folders, each holding SIGS: one of them a link to a folder
  // outside the drive that holds a conference folder of the same name. Only
  // the link of the sysop's own, in a folder nobody else can change, is
  // gone through; every other refuses every operation with 5 and leaves
  // what it points at as it was.
  environment_.Set("ZYLOCON_DRIVES", "C=" + dir_.HostPath("c"));
  MakeConferenceFolder(dir_, "elsewhere/SIGS");
  dir_.MakeDirectory("c/OWN");
  dir_.MakeDirectory("c/SHARED");
  ASSERT_EQ(0, ::chmod(dir_.HostPath("c/SHARED").c_str(), 0777));
  Link("c/OWN/SIGS", dir_.HostPath("elsewhere/SIGS"));
  Link("c/SHARED/SIGS", dir_.HostPath("elsewhere/SIGS"));
  struct Case {
    std::string folder;
    bool followed;
    bool asRoot = false;
  };
  std::vector<Case> cases = {
      {"C:\\OWN\\SIGS", true},
      {"c:\\own\\sigs", true},
      {"C:\\SHARED\\SIGS", false},
      // A ".." after a link goes back to the link's folder, and none climbs
      // above the drive's.
      {"C:\\OWN\\SIGS\\..\\..\\..\\OWN\\SIGS", true},
      {"C:\\SHARED\\SIGS\\..\\..\\OWN\\SIGS", false},
  };
  if (::geteuid() == 0) {
    // Another user's link in a folder only root can change.
    dir_.MakeDirectory("c/THEIRS");
    Link("c/THEIRS/SIGS", dir_.HostPath("elsewhere/SIGS"));
    ASSERT_EQ(0, ::lchown(dir_.HostPath("c/THEIRS/SIGS").c_str(), 1234, 1234));
    // And a link of root's that leads through one of theirs.
    Link("elsewhere/theirs", dir_.HostPath("elsewhere/SIGS"));
    ASSERT_EQ(0,
              ::lchown(dir_.HostPath("elsewhere/theirs").c_str(), 1234, 1234));
    Link("c/OWN/VIA", dir_.HostPath("elsewhere/theirs"));
    cases.push_back({"C:\\THEIRS\\SIGS", false, true});
    cases.push_back({"C:\\OWN\\VIA", false, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::map<std::string, std::string> before =
        Contents(dir_.HostPath("elsewhere"));
    for (const auto& [what, code] : EveryOperation(*files_, c.folder)) {
      SCOPED_TRACE(what);
      if (c.followed) {
        EXPECT_EQ(IoOk, code);
      } else {
        EXPECT_EQ(what == "exists"          ? IoFileNotFound
                  : what == "folder exists" ? IoPathNotFound
                  : what == "find"          ? IoFileNotFound
                                            : IoAccessDenied,
                  code);
      }
    }
    if (c.followed) {
      // What the operations did, done in the folder the link leads to.
      EXPECT_FALSE(dir_.Exists("elsewhere/SIGS/WORK"));
      EXPECT_TRUE(dir_.Exists("elsewhere/SIGS/RENAMED.MBR"));
      EXPECT_TRUE(IsLink("c/OWN/SIGS"));
      MakeConferenceFolder(dir_, "elsewhere/SIGS");
      for (const char* made :
           {"NEW.HDR", "RENAMED.MBR", "NUMBERED.MSG", "MADE"}) {
        std::filesystem::remove(dir_.HostPath("elsewhere/SIGS/") + made);
      }
    } else {
      EXPECT_EQ(before, Contents(dir_.HostPath("elsewhere")));
    }
  }
}

TEST_F(PlantedFiles, AFolderSwappedForALinkAfterItWasOpenedIsNotGoneInto) {
  // A new version begun in SUB is put in place in that folder, even when
  // SUB is renamed and a link to elsewhere put under its name before the
  // new version is done.
  dir_.MakeDirectory("SUB");
  dir_.Write("SUB/AREAS.BBS", "old\r\n");
  dir_.Write("elsewhere/AREAS.BBS", "precious\r\n");
  Replacement r;
  ASSERT_EQ(IoOk, files_->BeginReplace("SUB\\AREAS.BBS", Links::Refuse,
                                       Access::Everyone, r));
  ASSERT_EQ(0, ::rename(dir_.HostPath("SUB").c_str(),
                        dir_.HostPath("SUB.OLD").c_str()));
  Link("SUB", dir_.HostPath("elsewhere"));
  const std::string text = "new\r\n";
  ASSERT_EQ(IoOk, files_
                      ->Write(r.file, {reinterpret_cast<const std::uint8_t*>(
                                           text.data()),
                                       text.size()})
                      .code);
  EXPECT_EQ(IoOk, files_->CommitReplace(r));
  EXPECT_EQ("new\r\n", dir_.Read("SUB.OLD/AREAS.BBS"));
  EXPECT_EQ("precious\r\n", dir_.Read("elsewhere/AREAS.BBS"));
  EXPECT_EQ((std::vector<std::string>{"AREAS.BBS", "victim"}),
            files_->FindFiles("elsewhere", "*"));
}

TEST_F(PlantedFiles, AFolderOpenedToReadRefusesWhatOpenRefusesAndStaysPut) {
  // What the folder's files read as, through the folder opened once and,
  // by the default every other Files has, by each file's path: the same
  // codes and bytes, the link, the FIFO, the folder and the device refused,
  // none of them blocking, a file past the limit not read.
  dir_.MakeDirectory("NETMAIL/9.msg");
  dir_.Write("NETMAIL/1.msg", "one");
  dir_.Write("NETMAIL/Two.MSG", "second");
  dir_.Write("NETMAIL/3.msg", std::string(11, 'x'));
  dir_.Write("NETMAIL/empty.msg", "");
  Link("NETMAIL/4.msg", dir_.HostPath("elsewhere/victim"));
  Link("NETMAIL/5.msg", "/dev/zero");
  ASSERT_EQ(0, ::mkfifo(dir_.HostPath("NETMAIL/6.msg").c_str(), 0600));
  struct Case {
    std::string name;
    int code;
    std::string bytes;
  };
  const Case cases[] = {
      {"1.msg", IoOk, "one"},
      {"two.msg", IoOk, "second"},  // another spelling, found as Open does
      {"3.msg", IoFileTooLarge, ""},
      {"empty.msg", IoOk, ""},
      {"4.msg", IoAccessDenied, ""},
      {"5.msg", IoAccessDenied, ""},
      {"6.msg", IoAccessDenied, ""},
      {"9.msg", IoAccessDenied, ""},
      {"7.msg", IoFileNotFound, ""},
  };
  testkit::ForwardingFiles byPath(*files_);
  for (Files* files : {files_.get(), static_cast<Files*>(&byPath)}) {
    ReadFolder folder;
    ASSERT_EQ(IoOk, files->OpenFolderToRead("netmail", folder));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (files == &byPath ? " by path" : ""));
      std::string bytes = "before";
      EXPECT_EQ(c.code, files->ReadFileIn(folder, c.name, 10, bytes));
      EXPECT_EQ(c.bytes, bytes);
    }
  }
  ReadFolder none;
  EXPECT_EQ(IoPathNotFound, files_->OpenFolderToRead("NOWHERE", none));

  // The folder opened stays the one read from when its path is swapped for
  // a link to elsewhere.
  ReadFolder folder;
  ASSERT_EQ(IoOk, files_->OpenFolderToRead("NETMAIL\\", folder));
  ASSERT_EQ(0, ::rename(dir_.HostPath("NETMAIL").c_str(),
                        dir_.HostPath("NETMAIL.OLD").c_str()));
  Link("NETMAIL", dir_.HostPath("elsewhere"));
  std::string bytes;
  EXPECT_EQ(IoOk, files_->ReadFileIn(folder, "1.msg", 10, bytes));
  EXPECT_EQ("one", bytes);
  EXPECT_EQ(IoFileNotFound, files_->ReadFileIn(folder, "victim", 10, bytes));
  EXPECT_EQ(IoFileNotFound,
            files_->ReadFileIn(folder, "../elsewhere/victim", 10, bytes));
}

TEST_F(PlantedFiles, AHeldFolderStaysTheOneItWasWhenItsPathIsSwapped) {
  // Files made and erased while SIGS is held stay in the folder SIGS was
  // when the hold began, in any spelling of its path, after it is renamed
  // and a link to elsewhere put under its name; let go, the path is walked
  // anew and the link refused.
  dir_.MakeDirectory("SIGS");
  dir_.Write("SIGS/OLD.MBR", "old\r\n");
  dir_.Write("elsewhere/OLD.MBR", "precious\r\n");
  {
    const FolderHold held(*files_, "SIGS\\");
    ASSERT_EQ(IoOk, OpenAndClose("SIGS\\NEW.HDR", OpenMode::CreateNew,
                                 Links::Refuse));
    ASSERT_EQ(0, ::rename(dir_.HostPath("SIGS").c_str(),
                          dir_.HostPath("SIGS.OLD").c_str()));
    Link("SIGS", dir_.HostPath("elsewhere"));
    // Another user's link, where root runs: refused once the hold is gone.
    if (::geteuid() == 0) {
      ASSERT_EQ(0, ::lchown(dir_.HostPath("SIGS").c_str(), 1234, 1234));
    }
    EXPECT_EQ(IoOk, OpenAndClose("sigs/NEW.MBR", OpenMode::CreateNew,
                                 Links::Refuse));
    EXPECT_TRUE(files_->Exists("SIGS\\NEW.HDR"));
    EXPECT_EQ(IoOk, files_->Delete("Sigs\\new.hdr"));
    EXPECT_EQ(IoOk, files_->Delete("SIGS\\OLD.MBR"));
    EXPECT_TRUE(files_->DirectoryExists("SIGS"));
    EXPECT_EQ((std::vector<std::string>{"NEW.MBR"}),
              files_->FindFiles("SIGS\\", "*"));
  }
  EXPECT_EQ((std::vector<std::string>{"NEW.MBR"}), Names("SIGS.OLD"));
  EXPECT_EQ("precious\r\n", dir_.Read("elsewhere/OLD.MBR"));
  if (::geteuid() != 0) return;
  EXPECT_EQ(IoAccessDenied, files_->Delete("SIGS\\OLD.MBR"));
  EXPECT_EQ(IoAccessDenied, OpenAndClose("SIGS\\NEW.MSG",
                                         OpenMode::CreateNew, Links::Refuse));
  EXPECT_EQ("precious\r\n", dir_.Read("elsewhere/OLD.MBR"));
}

}  // namespace
}  // namespace platform
