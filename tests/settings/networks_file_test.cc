/*
 * Checks how NETWORKS.CFG is written and read, and the rules that single values and pairs of
 * networks must meet. Two sample networks, one with every field filled and one with few, serve as
 * the data written, as the expected result of reading and as candidates for the clash and pattern
 * checks. A read gives a list of networks and an optional fault, and the table of damaged files
 * expects the list to be empty whenever a fault is told. Each case works in a scripted directory
 * of its own, so no file carries over to the next.
 */
#include <gtest/gtest.h>

#include "settings/networks.h"
#include "settings/settings.h"
#include "testkit/testkit.h"

namespace settings {
namespace {

using namespace std::string_literals;
using testkit::CrLfLines;
using testkit::ScriptedDir;

// Fills every field, the lists and patterns twice, so that a field lost in writing or reading
// shows up. The blank inside the password checks that a value runs on to the end of its line.
Network Fsxnet() {
  Network n;
  n.name = "FSXNET";
  n.address = "21:4/101";
  n.uplink = "21:4/100";
  n.robot = "AreaFix";
  n.password = "s3cret word";
  n.netmailDir = "C:\\FD\\FSXMAIL";
  n.lists = {"FSXNET.NA", "FSXFILES.NA"};
  n.tagPatterns = {"FSX_*", "?SX.*"};
  return n;
}

// Leaves password, netmail folder, lists and patterns empty, for the lines that are then not
// written.
Network Araknet() {
  Network n;
  n.name = "ARAKNET";
  n.address = "10:101/5";
  n.uplink = "10:101/0";
  n.robot = "AreaMgr";
  return n;
}

TEST(NetworksFile, WritesItsLinesForItsOwnerOnlyAndReadsThemBack) {
  ScriptedDir dir;
  const std::vector<Network> written = {Fsxnet(), Araknet()};
  WriteNetworks(dir.env(), written);
  const std::string bytes = dir.Read("NETWORKS.CFG");
  EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2));
  std::vector<std::string> lines = CrLfLines(bytes);
  // The two networks take 16 lines with their blank lines, so more than 20 means that remarks
  // stand above them.
  ASSERT_GT(lines.size(), 20u);
  EXPECT_EQ(";", lines[0].substr(0, 1));
  // Past the remarks that explain it, the networks as typed, one value a
  // line; an empty password and the folder of pelmox.cfg stand as no line.
  const std::vector<std::string> expected = {
      "",
      "NETWORK FSXNET",
      "ADDRESS 21:4/101",
      "UPLINK 21:4/100",
      "ROBOT AreaFix",
      "PASSWORD s3cret word",
      "NETMAIL C:\\FD\\FSXMAIL",
      "LIST FSXNET.NA",
      "LIST FSXFILES.NA",
      "TAGS FSX_*",
      "TAGS ?SX.*",
      "",
      "NETWORK ARAKNET",
      "ADDRESS 10:101/5",
      "UPLINK 10:101/0",
      "ROBOT AreaMgr",
  };
  // Must stop the test when it fails, since the subtraction below would otherwise reach before the
  // first line.
  ASSERT_GE(lines.size(), expected.size());
  // Compared from the end, so the remarks can be reworded without touching this test.
  EXPECT_EQ(expected, std::vector<std::string>(lines.end() - expected.size(),
                                               lines.end()));
#ifndef _WIN32  // Windows keeps access lists in place of modes
  // The passwords stand in the file as plain text, hence reading and writing for the owner alone.
  EXPECT_EQ(0600u, dir.Mode("NETWORKS.CFG"));
#endif
  const NetworksRead read = ReadNetworks(dir.env());
  EXPECT_FALSE(read.fault);
  EXPECT_EQ(written, read.networks);
}

TEST(NetworksFile, NoFileIsNoNetwork) {
  ScriptedDir dir;
  const NetworksRead read = ReadNetworks(dir.env());
  EXPECT_FALSE(read.fault);
  EXPECT_TRUE(read.networks.empty());
}

TEST(NetworksFile, ReadsWhatASysopTypes) {
  struct Case {
    std::string text;
    std::vector<Network> expected;
  };
  Network lower = Araknet();
  Network withTabs = Araknet();
  // Belongs to the case with a tab before the password and a blank after it, whose last line has
  // no line end and is still read.
  withTabs.password = "pass";
  withTabs.lists = {"ARAK.NA"};
  const Case cases[] = {
      // Keywords in any case, the name upper-cased, blanks and tabs around
      // values dropped, remarks and blank lines anywhere.
      {"; mine\nnetwork araknet\n  Address   10:101/5  \nuplink 10:101/0\n"
       "\n; robot next\nROBOT\tAreaMgr\t\n",
       {lower}},
      {"NETWORK ARAKNET\r\nADDRESS 10:101/5\r\nUPLINK 10:101/0\r\n"
       "ROBOT AreaMgr\r\nPASSWORD\tpass \r\nLIST ARAK.NA",
       {withTabs}},
      // A DOS end-of-file mark ends the file.
      {"NETWORK ARAKNET\r\nADDRESS 10:101/5\r\nUPLINK 10:101/0\r\n"
       "ROBOT AreaMgr\r\n\x1A"
       "ADDRESS junk\r\n",
       {Araknet()}},
      {"", {}},
      {"; nothing but remarks\r\n\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedDir dir;
    dir.Write("networks.cfg", c.text);  // found in any case
    const NetworksRead read = ReadNetworks(dir.env());
    // The message is built only when the check fails, so the fault is not dereferenced while there
    // is none.
    EXPECT_FALSE(read.fault) << read.fault->Told();
    EXPECT_EQ(c.expected, read.networks);
  }
}

TEST(NetworksFile, TellsTheLineAndWhatIsWrongThere) {
  const std::string head =
      "NETWORK FSXNET\nADDRESS 21:4/101\nUPLINK 21:4/100\nROBOT AreaFix\n";
  std::string manyLists = "NETWORK FSXNET\n";
  for (int i = 0; i < 33; ++i) manyLists += "LIST L" + std::to_string(i) + "\n";
  std::string manyNetworks;
  for (int i = 0; i < 65; ++i) {
    manyNetworks += "NETWORK N" + std::to_string(i) + "\nADDRESS 1:1/" +
                    std::to_string(i) + "\nUPLINK 2:2/" + std::to_string(i) +
                    "\nROBOT AreaFix\n";
  }
  struct Case {
    std::string text;
    int line;
    std::string what;  // the start of what is told
  };
  // Lengths are tried one past their limit: a name of 9, a robot of 36, a password of 72, a folder
  // of 81. The texts with a zero byte need the s suffix, as a plain literal would end at that byte
  // when made a string.
  const Case cases[] = {
      {"ADDRESS 21:4/101\n", 1, "ADDRESS stands before the first NETWORK"},
      {"; x\nFOO bar\n", 2, "FOO is no keyword of NETWORKS.CFG."},
      {"NETWORK\n", 1, "A network's name is 1 to 8"},
      {"NETWORK FSXNET999\n", 1, "A network's name is 1 to 8"},
      {"NETWORK FSX-NET\n", 1, "A network's name is 1 to 8"},
      {"NETWORK default\n", 1, "DEFAULT is the first network's"},
      {"NETWORK Uplink\n", 1, "DEFAULT is the first network's"},
      {"NETWORK FSXNET\nADDRESS 21:4\n", 2, "Our address in a network is"},
      {"NETWORK FSXNET\nADDRESS 21:4/101.1\n", 2, "Our address in a network"},
      {"NETWORK FSXNET\nUPLINK 21:99999/1\n", 2,
       "The uplink's address is zone:net/node"},
      {"NETWORK FSXNET\nADDRESS 21:4/101\nADDRESS 21:4/102\n", 3,
       "a second ADDRESS line for FSXNET."},
      // A network without a line it needs is told at its NETWORK line.
      {"\nNETWORK FSXNET\nADDRESS 21:4/101\nROBOT AreaFix\n", 2,
       "the network FSXNET has no UPLINK line."},
      {head + "NETWORK ARAKNET\n", 5, "the network ARAKNET has no ADDRESS"},
      {head + "NETWORK fsxnet\nADDRESS 1:1/1\nUPLINK 1:1/2\nROBOT A\n", 5,
       "There is a network FSXNET already."},
      {head + "NETWORK OTHER\nADDRESS 1:1/1\nUPLINK 21:4/100\nROBOT A\n", 5,
       "The uplink 21:4/100 is FSXNET's already"},
      {"NETWORK FSXNET\nROBOT " + std::string(36, 'R') + "\n", 2,
       "The AreaFix robot's name is 1 to 35"},
      {"NETWORK FSXNET\nPASSWORD " + std::string(72, 'p') + "\n", 2,
       "The AreaFix password is at most 71"},
      {"NETWORK FSXNET\nPASSWORD a\x1b[2Jb\n", 2,
       "The AreaFix password is at most 71"},
      {"NETWORK FSXNET\nROBOT Area\0Fix\n"s, 2, "The AreaFix robot's name"},
      {"NETWORK FSXNET\nTAGS FSX *\n", 2, "A tag pattern is up to 40"},
      {"NETWORK FSXNET\nLIST\n", 2, "An echo list is a file name"},
      {"NETWORK FSXNET\nNETMAIL " + std::string(81, 'D') + "\n", 2,
       "A netmail folder is a path of at most 80"},
      {manyLists, 34, "more than 32 echo lists for FSXNET."},
      {manyNetworks, 65 * 4 - 3, "more than 64 networks."},
      // Longer than any line of the file can be: told, not cut short and
      // read as another value.
      {"NETWORK FSXNET\nPASSWORD " + std::string(300, 'x') + "\n", 2,
       "the line is longer than 200 characters."},
      {"\x7f\x45LF\x02\x01\x01\0\0\0\n"s, 1,
       "a control character stands in the line."},
  };
  for (const Case& c : cases) {
    // Cut short because the text of 65 networks would flood a failure's output.
    SCOPED_TRACE(c.text.substr(0, 80));
    ScriptedDir dir;
    dir.Write("NETWORKS.CFG", c.text);
    const NetworksRead read = ReadNetworks(dir.env());
    // Stops here without a fault, since the lines below dereference it.
    ASSERT_TRUE(read.fault);
    EXPECT_EQ(c.line, read.fault->line) << read.fault->what;
    EXPECT_EQ(c.what, read.fault->what.substr(0, c.what.size()))
        << read.fault->what;
    // Holds also for the cases that begin with a complete FSXNET: networks read before the fault
    // are not handed out.
    EXPECT_TRUE(read.networks.empty());
    EXPECT_EQ(
        "NETWORKS.CFG line " + std::to_string(c.line) + ": " + read.fault->what,
        read.fault->Told());
  }
}

TEST(NetworksFile, AFileOfFarMoreLinesThanNetworksCanFillIsRefused) {
  ScriptedDir dir;
  std::string remarks;
  // Remarks are no fault in themselves, so only the number of lines can refuse this file.
  for (int i = 0; i < 20000; ++i) remarks += ";\n";
  dir.Write("NETWORKS.CFG", remarks);
  const NetworksRead read = ReadNetworks(dir.env());
  ASSERT_TRUE(read.fault);
  EXPECT_EQ("the file holds more than 9216 lines.", read.fault->what);
}

TEST(NetworkValues, AddressesAreCheckedAsTheUplinkIs) {
  // The ends of the range: each of the three parts may be 0 or 32767, while 32768 and -1 are
  // refused below.
  for (const char* good : {"1:2320/100", "0:0/0", "32767:32767/32767"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ("", NetworkAddressRefusal(good));
    EXPECT_EQ("", NetworkUplinkRefusal(good));
  }
  for (const char* bad : {"", "1:2320", "1/2:3", "1:2320/100.5", " 1:2/3",
                          "1:2/3@fsxnet", "32768:1/1", "-1:1/1"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE("", NetworkAddressRefusal(bad));
    // The uplink's refusal is one fixed text shared with the main settings; our own address has
    // its own wording, so above only a refusal is asked for.
    EXPECT_EQ(UplinkRefusal, NetworkUplinkRefusal(bad));
  }
}

TEST(NetworkValues, TagPatternsMatchAsDosWildCardsInAnyCase) {
  const Network n = Fsxnet();  // FSX_* and ?SX.*
  EXPECT_TRUE(MatchesTagPattern(n, "FSX_GEN"));
  EXPECT_TRUE(MatchesTagPattern(n, "fsx_gen"));
  // The star also matches nothing at all.
  EXPECT_TRUE(MatchesTagPattern(n, "FSX_"));
  // The question mark stands for the M, and the rest of ?SX.* fits.
  EXPECT_TRUE(MatchesTagPattern(n, "MSX.CHAT"));
  EXPECT_FALSE(MatchesTagPattern(n, "FSXGEN"));
  // A pattern must fit from the tag's first character, not somewhere inside it.
  EXPECT_FALSE(MatchesTagPattern(n, "XFSX_GEN"));
  EXPECT_FALSE(MatchesTagPattern(Araknet(), "FSX_GEN"));  // no patterns
}

TEST(NetworkValues, ANetworkClashesWithAnotherOfItsNameOrItsUplink) {
  const std::vector<Network> networks = {Fsxnet(), Araknet()};
  Network renamed = Fsxnet();
  // Names clash in any case, and the message gives the name as the list holds it.
  renamed.name = "araknet";
  // The 0 is the place of the network being changed, which is not compared. Its unchanged uplink
  // is therefore no clash, and only the name of the other one is told.
  EXPECT_EQ("There is a network ARAKNET already.",
            NetworkClash(networks, renamed, 0));
  EXPECT_EQ("", NetworkClash(networks, Fsxnet(), 0));  // itself
  Network sameUplink = Araknet();
  sameUplink.name = "OTHER";
  // Without a place the candidate counts as new and is compared with the whole list, so ARAKNET's
  // uplink 10:101/0 clashes under the name OTHER.
  EXPECT_NE("", NetworkClash(networks, sameUplink));
}

}  // namespace
}  // namespace settings
