// Which network an echo belongs to, and which of the BBS's areas a network
// still carries: the rules every part that reads or changes a network's
// echoes goes by.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/environment.h"
#include "settings/networks.h"

namespace conferences {

// How an echo's network was found.
enum class NetworkFound {
  Named,        // --network NAME named it
  List,         // one of its echo lists holds the tag
  Pattern,      // one of its tag patterns matches the tag
  Default,      // none of them: the network of zylocon.cfg and pelmox.cfg
  UnknownName,  // --network named a network there is not
};

struct EchoNetwork {
  NetworkFound found = NetworkFound::Default;
  // The network of NETWORKS.CFG, or nullptr for the default network (and
  // for an unknown name).
  const settings::Network* network = nullptr;
};

// The networks of NETWORKS.CFG with the tags of their echo lists, read once
// so that the network of every echo of a subscription is found without
// reading a list again.
class EchoNetworks {
 public:
  // Reads each network's echo lists that are there (a list that is not is
  // one without echoes). Ends the program with the run-time I/O error when
  // a list is there but can't be read.
  EchoNetworks(platform::Env& env, std::vector<settings::Network> networks);

  // An echo's network: the one `named` names (DEFAULT the default network),
  // when a name is given; else the first, in the file's order, whose echo
  // list holds the tag, in any case; else the first one of whose tag
  // patterns matches it; else the default network. A list names the echoes
  // a network carries, so it goes before any pattern.
  EchoNetwork Of(std::string_view tag,
                 std::optional<std::string_view> named = std::nullopt) const;

  const std::vector<settings::Network>& networks() const { return networks_; }

 private:
  std::vector<settings::Network> networks_;
  // The upper-cased tags of each network's lists, in the same order.
  std::vector<std::unordered_set<std::string>> listed_;
};

// The echo tags of the area lines of AREAS.BBS (zylocon.cfg names its
// folder) whose uplink is `uplink`: the conferences of the network whose
// uplink it is, every line after the first whose links name it. nullopt
// when zylocon.cfg is not there to name the folder; none when AREAS.BBS is
// not there. Ends the program with the run-time I/O error when a file that
// is there can't be read.
std::optional<std::vector<std::string>> AreasOfUplink(platform::Env& env,
                                                      std::string_view uplink);

// The first network as zylocon.cfg and pelmox.cfg describe it, named
// DEFAULT: our address (lines 11 to 13) and the uplink (line 14) of the one,
// the robot (line 3), the password (line 4) and the netmail folder (line 2)
// of the other; what a missing file would give stays empty. Ends the
// program as those files' readers do.
settings::Network DefaultNetwork(platform::Env& env);

// Why `network` can't be stored at `self` of `networks` (npos: as a new
// one): a value the file can't hold (settings::NetworkRefusal), a name or an
// uplink of another network's (settings::NetworkClash), or the uplink of the
// default network, zylocon.cfg's. "" when it can.
std::string NetworkStoreRefusal(platform::Env& env,
                                const std::vector<settings::Network>& networks,
                                const settings::Network& network,
                                std::size_t self = std::string::npos);
// Why a network can't be removed: it still has conferences, the area lines
// that name its uplink (AreasOfUplink). "" when it can.
std::string NetworkRemovalRefusal(platform::Env& env,
                                  const settings::Network& network);

enum class NetworksSaved {
  Done,
  Refused,  // the change was told why; nothing was changed
  Busy,     // another run held the installation for longer than allowed
};
// Changes NETWORKS.CFG while no other run changes the installation: takes
// the installation lock (waiting as InstallLock::Take waits), reads the file
// again, and writes it whole with what `change` made of its networks, unless
// it refused (its text, said on the console, then nothing is written). A
// file that can't be read is refused with what is wrong in it.
NetworksSaved ChangeNetworks(
    platform::Env& env, int waitSeconds,
    const std::function<std::string(std::vector<settings::Network>&)>& change);

}  // namespace conferences
