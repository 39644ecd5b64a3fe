#include <gtest/gtest.h>

#include "platform/platform_internal.h"
#include "testkit/testkit.h"

namespace platform {
namespace {

using testkit::TempDir;

TEST(ResolvePath, MapsDrivesAndMatchesNamesWithoutRegardToCase) {
  TempDir dir;
  dir.MakeDirectory("c/SLBBS/Sigs");
  dir.MakeDirectory("c/slbbs");
  dir.Write("c/SLBBS/CONFIG.SL2", "x");
  dir.Write("c/slbbs/config.sl2", "y");  // another directory: "slbbs"
  dir.Write("tags.dat", "");
  TableEnvironment environment(dir.path());
  environment.Set("zylocon_drives", "D=/nowhere;c=" + dir.path() + "/c/");
  struct Case {
    std::string path;
    bool forCreate;
    int code;
    std::string host;  // relative to the directory
  };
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
}

TEST(MatchesWildcard, MatchesTheDosWay) {
  struct Case {
    std::string name, pattern;
    bool match;
  };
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
  auto files = MakePosixFiles(environment);
  EXPECT_EQ((std::vector<std::string>{"ELIST.NA", "backbone.na"}),
            files->FindFiles("", "*.NA"));
  EXPECT_TRUE(files->FindFiles("missing", "*.NA").empty());
}

TEST(PosixFiles, OpenGivesDosCodes) {
  TempDir dir;
  dir.MakeDirectory("sub");
  dir.Write("exists", "abc");
  TableEnvironment environment(dir.path());
  auto files = MakePosixFiles(environment);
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

}  // namespace
}  // namespace platform
