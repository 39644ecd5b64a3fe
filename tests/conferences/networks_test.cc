/*
 * Checks how an echo tag is assigned to a network, which area lines tie a conference to a
 * network's uplink, and when storing or removing a network is refused. Each test builds its own
 * scripted directory, writes the settings, lists and area file it needs, and passes that
 * directory's environment to the functions under test. The order of writes matters where a test
 * first checks the answer with a file still absent. Refusals are compared as text, and an empty
 * string means the change may go ahead.
 */
#include "conferences/networks.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "testkit/testkit.h"

namespace conferences {
namespace {

using settings::Network;
using testkit::ScriptedDir;

// Every network made here has the same address, 9:9/9, so the refusal tests also show that sharing
// an address is no ground for refusal; only the uplink differs.
Network Made(std::string name, std::string uplink,
             std::vector<std::string> lists,
             std::vector<std::string> patterns) {
  Network n;
  n.name = std::move(name);
  n.address = "9:9/9";
  n.uplink = std::move(uplink);
  n.robot = "AreaFix";
  n.lists = std::move(lists);
  n.tagPatterns = std::move(patterns);
  return n;
}

// zylocon.cfg with AREAS.BBS in the current directory and the uplink
// 1:2320/100.
void WriteMainSettings(ScriptedDir& dir) {
  settings::EchoSettings s;
  s.conferencePath = "C:\\SLBBS\\SIGS";
  s.postingMode = "N_BOTH";
  s.echoHomeDir = "C:\\ECHOMAIL\\";
  s.zone = 1;
  s.net = 2320;
  s.node = 5;
  s.uplink = "1:2320/100";
  settings::WriteEchoSettings(dir.env(), s);
}

TEST(EchoNetworks, NamedElseListedElseMatchedElseTheDefault) {
  ScriptedDir dir;
  dir.Write("FSXNET.NA",
            "; fsxNet's echoes\r\nFSX_GEN General\r\n"
            "SHARED Listed here and matched by ARAKNET\r\n");
  dir.Write("ARAK.NA", "ARAK_CHAT Chat\r\n");
  // ARAKNET comes first and its SH* matches SHARED, so FSXNET can win that tag only through its
  // list. ARAK_NEW is in no list and matches both AR?K_* and ARAK_*, so file order decides.
  // GONE.NA is never written: a missing list must not stop the lookup.
  const EchoNetworks networks(
      dir.env(),
      {Made("ARAKNET", "10:101/0", {"arak.na", "GONE.NA"}, {"SH*", "AR?K_*"}),
       Made("FSXNET", "21:4/100", {"FSXNET.NA"}, {"FSX_*", "ARAK_*"})});
  struct Case {
    std::string tag;
    std::optional<std::string> named;
    NetworkFound found;
    std::string network;  // "" for none
  };
  const Case cases[] = {
      {"FSX_GEN", std::nullopt, NetworkFound::List, "FSXNET"},
      {"fsx_gen", std::nullopt, NetworkFound::List, "FSXNET"},
      // A list names an echo of its network, before any pattern matches.
      {"SHARED", std::nullopt, NetworkFound::List, "FSXNET"},
      {"ARAK_CHAT", std::nullopt, NetworkFound::List, "ARAKNET"},
      {"FSX_NEW", std::nullopt, NetworkFound::Pattern, "FSXNET"},
      // The first network of the file whose pattern matches.
      {"ARAK_NEW", std::nullopt, NetworkFound::Pattern, "ARAKNET"},
      {"FIDO.CHAT", std::nullopt, NetworkFound::Default, ""},
      {"FSX_GEN", "araknet", NetworkFound::Named, "ARAKNET"},
      {"FSX_GEN", "Default", NetworkFound::Named, ""},
      {"FSX_GEN", "NOSUCH", NetworkFound::UnknownName, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + " " + c.named.value_or("-"));
    // A case without a name takes the one-argument lookup; even an unknown name must not fall back
    // to lists or patterns.
    const EchoNetwork found =
        c.named ? networks.Of(c.tag, *c.named) : networks.Of(c.tag);
    EXPECT_EQ(c.found, found.found);
    EXPECT_EQ(c.network, found.network ? found.network->name : "");
  }
}

TEST(EchoNetworks, WithoutNetworksEveryEchoIsTheDefaultNetworks) {
  ScriptedDir dir;
  const EchoNetworks networks(dir.env(), {});
  EXPECT_EQ(NetworkFound::Default, networks.Of("FSX_GEN").found);
  EXPECT_EQ(NetworkFound::UnknownName, networks.Of("FSX_GEN", "FSXNET").found);
}

TEST(NetworkConferences, AreTheAreaLinesThatNameItsUplink) {
  ScriptedDir dir;
  EXPECT_FALSE(AreasOfUplink(dir.env(), "21:4/100"));  // no zylocon.cfg
  WriteMainSettings(dir);
  // With settings but no area file the answer is an empty list, not the missing value returned
  // without settings.
  EXPECT_EQ(std::vector<std::string>{}, *AreasOfUplink(dir.env(), "21:4/100"));
  // Addresses must match whole: 21:4/1000 and 21:4/1001 only begin with 21:4/100. FSX_BOT counts
  // through its second address, and FSX_PASS counts despite the leading # and the double space.
  dir.Write("areas.bbs",
            "BBS 21:4/100 names the uplink in its first line\r\n"
            "C:\\ECHOMAIL\\FSXGEN FSX_GEN 21:4/100\r\n"
            "C:\\ECHOMAIL\\CHAT FIDO.CHAT 1:2320/100\r\n"
            "-p21:4/101 C:\\ECHOMAIL\\FSXBOT FSX_BOT 21:4/1001 21:4/100\r\n"
            "#C:\\ECHOMAIL\\PASS FSX_PASS  21:4/100\r\n"
            "C:\\ECHOMAIL\\NEAR FSX_NEAR 21:4/1000\r\n");
  EXPECT_EQ((std::vector<std::string>{"FSX_GEN", "FSX_BOT", "FSX_PASS"}),
            *AreasOfUplink(dir.env(), "21:4/100"));
  EXPECT_EQ(std::vector<std::string>{"FIDO.CHAT"},
            *AreasOfUplink(dir.env(), "1:2320/100"));

  const Network fsxnet = Made("FSXNET", "21:4/100", {}, {});
  EXPECT_EQ(
      "FSXNET still has 3 conferences (FSX_GEN, FSX_BOT, FSX_PASS): the area "
      "lines of AREAS.BBS that name its uplink 21:4/100. Delete them first.",
      NetworkRemovalRefusal(dir.env(), fsxnet));
  EXPECT_EQ("", NetworkRemovalRefusal(dir.env(),
                                      Made("ARAKNET", "10:101/0", {}, {})));
}

TEST(NetworkConferences, AnUplinkIsNoOtherNetworksNorTheDefaultOnes) {
  ScriptedDir dir;
  WriteMainSettings(dir);
  const std::vector<Network> networks = {Made("FSXNET", "21:4/100", {}, {})};
  // 10:101/0 is neither FSXNET's uplink nor the one in zylocon.cfg, so it is accepted.
  EXPECT_EQ("", NetworkStoreRefusal(dir.env(), networks,
                                    Made("ARAKNET", "10:101/0", {}, {})));
  EXPECT_NE("", NetworkStoreRefusal(dir.env(), networks,
                                    Made("ARAKNET", "21:4/100", {}, {})));
  EXPECT_EQ(
      "The uplink 1:2320/100 is the first network's, of zylocon.cfg, "
      "already: an area line names its network by its uplink.",
      NetworkStoreRefusal(dir.env(), networks,
                          Made("ARAKNET", "1:2320/100", {}, {})));
  // 10:101 has no node part, so it is refused for its form, though no other network uses it.
  EXPECT_EQ(settings::UplinkRefusal,
            NetworkStoreRefusal(dir.env(), networks,
                                Made("ARAKNET", "10:101", {}, {})));
}

TEST(NetworkConferences, TheDefaultNetworkIsThatOfTheTwoSettingsFiles) {
  ScriptedDir dir;
  EXPECT_EQ("DEFAULT", DefaultNetwork(dir.env()).name);
  EXPECT_EQ("", DefaultNetwork(dir.env()).uplink);
  WriteMainSettings(dir);
  settings::WriteNetmailSettings(
      dir.env(), {"Sysop", "C:\\FD\\NETMAIL", "AreaFix", "pw", "1", "2320",
                  "100", "1", "2320", "5"});
  const Network first = DefaultNetwork(dir.env());
  // Joined from zone 1, net 2320 and node 5. The robot, password and netmail folder below come
  // from the netmail settings alone, as WriteMainSettings sets none of them.
  EXPECT_EQ("1:2320/5", first.address);
  EXPECT_EQ("1:2320/100", first.uplink);
  EXPECT_EQ("AreaFix", first.robot);
  EXPECT_EQ("pw", first.password);
  EXPECT_EQ("C:\\FD\\NETMAIL", first.netmailDir);
}

}  // namespace
}  // namespace conferences
