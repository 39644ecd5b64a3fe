#include "screens/networks_screen.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "settings/networks.h"
#include "settings/settings.h"
#include "testkit/testkit.h"

namespace screens {
namespace {

using platform::key::Down;
using platform::key::Up;

constexpr int RefusalPause = 2000;

class NetworksScreenTest : public testing::Test {
 protected:
  // From where the bar stands, `downs` items down, Enter, the answers.
  void Edit(int downs, std::initializer_list<const char*> answers) {
    for (int i = 0; i < downs; ++i) dir_.keys().ExtendedKey(Down);
    dir_.keys().Type("\r");
    for (const char* answer : answers) {
      dir_.keys().Type(std::string(answer) + "\r");
    }
  }
  // Rows 1 to 25 of the pauses that showed a text, joined.
  bool Shown(std::string_view text) const {
    for (const auto& shot : shots_.shots()) {
      std::string screen;
      for (const std::string& row : shot) screen += row;
      if (screen.find(text) != std::string::npos) return true;
    }
    return false;
  }

  testkit::ScriptedDir dir_;
  testkit::PauseSnapshots shots_{dir_, RefusalPause};
};

TEST_F(NetworksScreenTest, ANetworkTypedIsCheckedAndSavedAfterY) {
  Edit(1, {});  // Add a network
  Edit(0, {"fsx-net", "fsxnet"});
  Edit(1, {"21:4", "21:4/101"});
  Edit(1, {"21:4/100"});
  Edit(1, {"AreaFix"});
  Edit(1, {"s3cret"});
  Edit(2, {"fsxnet.na  fsx2.na"});
  // A pattern longer than the longest tag, then two that can be.
  Edit(1, {"fsx_* xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "FSX_* ?SX.*"});
  dir_.keys().Type("\x1b");   // back to the networks
  dir_.keys().Type("\x1by");  // ESC after a change asks to save
  EditNetworks(shots_.env());

  EXPECT_TRUE(Shown("A network's name is 1 to 8 letters and digits."));
  EXPECT_TRUE(Shown("Our address in a network is zone:net/node"));
  EXPECT_TRUE(Shown("A tag pattern is up to 40 printable characters"));
  const settings::NetworksRead read = settings::ReadNetworks(dir_.env());
  ASSERT_FALSE(read.fault) << read.fault->Told();
  ASSERT_EQ(1u, read.networks.size());
  const settings::Network& n = read.networks[0];
  EXPECT_EQ("FSXNET", n.name);
  EXPECT_EQ("21:4/101", n.address);
  EXPECT_EQ("21:4/100", n.uplink);
  EXPECT_EQ("AreaFix", n.robot);
  EXPECT_EQ("s3cret", n.password);
  EXPECT_EQ("", n.netmailDir);
  EXPECT_EQ((std::vector<std::string>{"FSXNET.NA", "FSX2.NA"}), n.lists);
  EXPECT_EQ((std::vector<std::string>{"FSX_*", "?SX.*"}), n.tagPatterns);
}

TEST_F(NetworksScreenTest, MoreNetworksThanRowsScrollUnderTheBar) {
  std::vector<settings::Network> networks;
  for (int i = 1; i <= 20; ++i) {
    settings::Network n;
    n.name = "NET" + std::to_string(i);
    n.address = "9:" + std::to_string(i) + "/1";
    n.uplink = "9:" + std::to_string(i) + "/0";
    n.robot = "AreaFix";
    networks.push_back(n);
  }
  settings::WriteNetworks(dir_.env(), networks);
  const std::string before = dir_.Read("NETWORKS.CFG");
  // Up from DEFAULT to Quit, the last of 23 items: the window shows the
  // last 13, Quit on row 20 under the bar, the cursor at its start.
  dir_.keys().ExtendedKey(Up);
  dir_.keys().Type("\x1b");  // nothing changed: no question
  EditNetworks(shots_.env());
  platform::Console& console = shots_.console();
  EXPECT_EQ("Quit", console.screen().TextAt(4, 20, 4));
  EXPECT_EQ("Add a network", console.screen().TextAt(4, 19, 13));
  EXPECT_EQ("NET20    9:20/1", console.screen().TextAt(4, 18, 15));
  EXPECT_EQ("NET10 ", console.screen().TextAt(4, 8, 6));
  EXPECT_EQ(before, dir_.Read("NETWORKS.CFG"));
}

TEST_F(NetworksScreenTest, ADamagedFileIsToldAndLeftAsItIs) {
  dir_.Write("NETWORKS.CFG", "NETWORK FSXNET\r\nUPLINK 21:4\r\n");
  dir_.keys().Type(" ");
  EXPECT_FALSE(EditNetworks(shots_.env()));
  const std::string told =
      "NETWORKS.CFG line 2: " + std::string(settings::UplinkRefusal);
  // Cut at column 79 on to the next row, so that nothing scrolls.
  ASSERT_GT(told.size(), 79u);
  const platform::ScreenBuffer& screen = shots_.console().screen();
  EXPECT_EQ(told.substr(0, 79), screen.TextAt(1, 10, 79));
  EXPECT_EQ(told.substr(79), screen.TextAt(1, 11, told.size() - 79));
  EXPECT_EQ("NETWORK FSXNET\r\nUPLINK 21:4\r\n", dir_.Read("NETWORKS.CFG"));
}

}  // namespace
}  // namespace screens
