/*
 * Loads a demo BBS from disk and checks where CONFIG.SL2 and NODES.SL2 are looked for, what a load
 * sets up, and how it fails. LoadBbsConfig returns false when a file is not found, but ends the
 * program when the configuration does not fit or a file can't be read. A successful load leaves
 * files open until CloseBbsConfig, or until a BbsConfigScope ends. Tests that need another
 * configuration write their own CONFIG.SL2 into a second fixture before loading.
 */
#include "bbsdata/bbs_fixture.h"
#include "testkit/failing_files.h"

namespace bbsdata {
namespace {

using testkit::ExpectProgramExit;

class BbsConfigTest : public testing::Test, public BbsFixture {};

TEST_F(BbsConfigTest, FindsTheBbsInTheCurrentDirectoryWithoutSlbbs) {
  // SLBBS points to a place without a BBS, yet the load succeeds: the current directory is tried
  // first, and BbsDirectory then stays empty.
  dir_.scripted().environment().Set("SLBBS", "C:\\ELSEWHERE");
  ASSERT_TRUE(bbs.LoadBbsConfig());
  EXPECT_EQ("", bbs.BbsDirectory);
  EXPECT_EQ("Lighthouse Demo BBS", bbs.config.bbsName());
  EXPECT_EQ("DATA\\", bbs.config.dataPath());
  EXPECT_FALSE(files_.MultinodeLocking);
  bbs.CloseBbsConfig();
}

TEST_F(BbsConfigTest, SlbbsGetsItsBackslashButNotAfterAColon) {
  EXPECT_EQ("C:\\BBS\\", EnsureBackslash("C:\\BBS"));
  EXPECT_EQ("C:\\BBS\\", EnsureBackslash("C:\\BBS\\"));
  EXPECT_EQ("C:", EnsureBackslash("C:"));
  EXPECT_EQ("", EnsureBackslash(""));
  EXPECT_EQ("/srv/bbs/", EnsureBackslash("/srv/bbs/"));

  dir_.Write("NODES.SL2", "");  // found beside CONFIG.SL2
  // A second environment with its own directory holds no BBS, so this load can succeed only
  // through SLBBS. The path ends in two dots, not in a separator, so it gets a backslash.
  RecordEnv run;
  run.dir_.scripted().environment().Set("slbbs", dir_.path() + "/DATA/..");
  BbsSystem other(run.files_, run.tasks_);
  ASSERT_TRUE(other.LoadBbsConfig());
  EXPECT_EQ(dir_.path() + "/DATA/..\\", other.BbsDirectory);
  other.CloseBbsConfig();
}

TEST_F(BbsConfigTest, AScopeClosesWhatItOpenedWhereItEndsOrAtItsEnd) {
  std::array<std::uint8_t, NodeRecordSize> record{};
  // A node record can't be read from NODES.SL2 once it is closed.
  const auto closed = [&] {
    EXPECT_THROW(bbs.ReadNodeRecord(record, 1), platform::IoFailure);
  };
  {
    const BbsConfigScope open(bbs);
    ASSERT_TRUE(open);
    // This read must work while the scope is open; without it, the throw expected afterwards would
    // prove nothing about closing.
    bbs.ReadNodeRecord(record, 1);
  }
  closed();
  {
    BbsConfigScope open(bbs);
    ASSERT_TRUE(open);
    // End closes before the brace. The scope's destructor still runs after it and has to cope with
    // files that are already closed.
    open.End();
    closed();
  }
  RecordEnv run;
  BbsSystem none(run.files_, run.tasks_);
  EXPECT_FALSE(BbsConfigScope(none).open());
}

TEST_F(BbsConfigTest, NoBbsMakesTheLoadFail) {
  RecordEnv run;
  BbsSystem other(run.files_, run.tasks_);
  EXPECT_FALSE(other.LoadBbsConfig());
  // First there is no SLBBS at all, then one that leads nowhere. Both give false, not a program
  // exit.
  run.dir_.scripted().environment().Set("SLBBS", "Q:\\NOWHERE");
  EXPECT_FALSE(other.LoadBbsConfig());
}

TEST_F(BbsConfigTest, AConfigOfTheWrongSizeOrVersionEndsWithCode1) {
  struct Case {
    std::size_t size;
    std::int16_t version;
  };
  // The first three have a good version and a wrong size: one byte short, one over, and empty. The
  // last has the right size, 6858, and fails by its version alone.
  for (const Case c :
       {Case{6857, 450}, Case{6859, 450}, Case{0, 450}, Case{6858, 199}}) {
    SCOPED_TRACE(testing::Message()
                 << c.size << " bytes, version " << c.version);
    BbsFixture f;
    demo::BbsTreeOptions o = f.options;
    o.configVersion = c.version;
    BbsConfig config = demo::MakeConfig(o);
    std::string bytes(config.bytes.begin(), config.bytes.end());
    // resize cuts the bytes or pads them with zeros, so the start of the file stays a valid
    // configuration where there is any.
    bytes.resize(c.size);
    f.dir_.Write("CONFIG.SL2", bytes);
    ExpectProgramExit(1, [&] { static_cast<void>(f.bbs.LoadBbsConfig()); });
    EXPECT_EQ("Version mismatch -- Please run CONFIG program\n",
              f.ScreenText());
  }
}

TEST_F(BbsConfigTest, TotalNodesTurnsLockingOnAndPadsNodes) {
  BbsFixture f;
  demo::BbsTreeOptions o = f.options;
  o.totalNodes = 3;
  o.nodeNumber = 2;
  o.waitMethod = 2;
  const BbsConfig config = demo::MakeConfig(o);
  f.dir_.Write("CONFIG.SL2",
               std::string(config.bytes.begin(), config.bytes.end()));
  ASSERT_TRUE(f.bbs.LoadBbsConfig());
  EXPECT_TRUE(f.files_.MultinodeLocking);
  EXPECT_EQ(2, f.tasks_.waitMethod);
  // With the fixture's own options NODES.SL2 has 256 bytes after a load; with three nodes it has
  // grown to 512, all zero.
  EXPECT_EQ(std::string(512, '\0'), f.dir_.Read("DATA/NODES.SL2"));
  f.bbs.CloseBbsConfig();
}

TEST_F(BbsConfigTest, NodesWhoseLengthCantBeHadAreLeftAsTheyAre) {
  // Taken for an empty file, every node's record would be padded over.
  const std::string nodes(512, 'N');
  dir_.Write("DATA/NODES.SL2", nodes);
  testkit::FailingFiles failing(dir_.env().files);
  // The fault is persistent, so asking again would not help. Struck gives 1 below: the load stops
  // at the first refusal instead of going on to pad.
  failing.Fail({testkit::FileOp::Size, 1, platform::IoInvalidHandle,
                /*persistent=*/true});
  // Only the files are replaced. The screen is still that of dir_, which is why ScreenText can
  // find the message.
  platform::Env env = testkit::WithFiles(dir_.env(), failing);
  support::Multitasking tasks(dir_.scripted().clock());
  RecordFiles files(env, tasks);
  BbsSystem other(files, tasks);
  ExpectProgramExit(2, [&] { static_cast<void>(other.LoadBbsConfig()); });
  EXPECT_EQ(1, failing.Struck());
  EXPECT_EQ(nodes, dir_.Read("DATA/NODES.SL2"));
  EXPECT_NE(std::string::npos,
            ScreenText().find("READ Error 6 on file DATA\\NODES.SL2"));
}

TEST_F(BbsConfigTest, NodesIsLookedForInTheBbsDirectoryToo) {
  ::rename(dir_.HostPath("DATA/NODES.SL2").c_str(),
           dir_.HostPath("NODES.SL2").c_str());
  // NODES.SL2 now lies beside CONFIG.SL2 and no longer under DATA, and the load still finds it.
  ASSERT_TRUE(bbs.LoadBbsConfig());
  bbs.CloseBbsConfig();
  EXPECT_EQ(256u, dir_.Read("NODES.SL2").size());
  ::unlink(dir_.HostPath("NODES.SL2").c_str());
  EXPECT_FALSE(bbs.LoadBbsConfig());  // never created
  EXPECT_FALSE(dir_.Exists("NODES.SL2"));
}

TEST_F(BbsConfigTest, AnEmptyOrUnresolvableDataPathFindsNoData) {
  // The configuration itself is sound in each case; only the path in it leads to no data.
  for (const std::string path : {"", "Z:\\DATA\\", "NOWHERE\\"}) {
    SCOPED_TRACE(path);
    BbsFixture f;
    demo::BbsTreeOptions o = f.options;
    o.dataPath = path;
    const BbsConfig config = demo::MakeConfig(o);
    f.dir_.Write("CONFIG.SL2",
                 std::string(config.bytes.begin(), config.bytes.end()));
    EXPECT_FALSE(f.bbs.LoadBbsConfig());  // no NODES.SL2 in either place
  }
}

TEST_F(BbsConfigTest, UserFilesOpenWithoutAnAliasFile) {
  ASSERT_TRUE(bbs.LoadBbsConfig());
  EXPECT_TRUE(bbs.OpenUserFiles());
  // A missing alias file is no failure: it is left closed and OpenUserFiles still succeeds. A
  // missing USER.SL2 makes it return false, with file not found, 2, as the last error.
  EXPECT_FALSE(bbs.aliasFile.isOpen);
  bbs.CloseUserFiles();
  ::unlink(dir_.HostPath("DATA/USER.SL2").c_str());
  EXPECT_FALSE(bbs.OpenUserFiles());
  EXPECT_EQ(2, files_.LastIoError());
  // The failed OpenUserFiles leaves the configuration loaded, so it still has to be closed.
  bbs.CloseBbsConfig();
}

}  // namespace
}  // namespace bbsdata
