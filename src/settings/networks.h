// The networks ZYLOCON carries besides the first one, kept in "NETWORKS.CFG"
// beside zylocon.cfg: per network its name, our address in it, its uplink,
// its AreaFix robot and password, its netmail folder, its echo lists and the
// patterns of its tags. The first network, the default one, is the one of
// zylocon.cfg and pelmox.cfg, whose files keep their formats; it has no line
// here.
//
// The file's lines, CR LF text in code page 437:
//
//   ; a remark (so is a blank line)
//   NETWORK FSXNET          a network: its lines follow, up to the next one
//   ADDRESS 21:4/101        our address in it, zone:net/node
//   UPLINK 21:4/100         its uplink's address, zone:net/node
//   ROBOT AreaFix           the name its AreaFix requests are sent to
//   PASSWORD secret         the AreaFix password (may be missing)
//   NETMAIL C:\FD\FSXMAIL   its netmail folder (missing: pelmox.cfg's)
//   LIST FSXNET.NA          one line per echo list of its echoes
//   TAGS FSX_*              one line per pattern of its tags (* and ?)
//
// A keyword is read in any case, and the value is the rest of its line, the
// blanks around it dropped. NETWORK, ADDRESS, UPLINK and ROBOT must be there
// for every network, the others at most once except LIST and TAGS.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace settings {

inline constexpr std::string_view NetworksFile = "NETWORKS.CFG";

// The name the first network, the one of zylocon.cfg and pelmox.cfg, goes
// by: `--network DEFAULT` names it, and no network of the file may take it.
inline constexpr std::string_view DefaultNetworkName = "DEFAULT";
// The default network's answered echo list is UPLINK.NA, and a network's
// is its name and .NA: no network may be called UPLINK either.
inline constexpr std::string_view UplinkListName = "UPLINK";

// How much the file may hold.
inline constexpr std::size_t MaximumNetworks = 64;
inline constexpr std::size_t MaximumListsPerNetwork = 32;
inline constexpr std::size_t MaximumTagPatterns = 32;
// A line longer than this is no line of the file's.
inline constexpr std::size_t NetworksLineCapacity = 200;
// The limits of the values: a robot's name and a password fill the
// stored message's 36 and 72 bytes with their closing zero, a folder or a
// list is a DOS path, and a pattern as long as the longest echo tag.
inline constexpr std::size_t MaximumRobotLength = 35;
inline constexpr std::size_t MaximumPasswordLength = 71;
inline constexpr std::size_t MaximumPathLength = 80;
inline constexpr std::size_t MaximumPatternLength = 40;

struct Network {
  std::string name;        // 1 to 8 letters and digits, upper case
  std::string address;     // ours in it, zone:net/node
  std::string uplink;      // zone:net/node
  std::string robot;       // "AreaFix"
  std::string password;    // may be empty
  std::string netmailDir;  // empty: pelmox.cfg's
  std::vector<std::string> lists;
  std::vector<std::string> tagPatterns;

  bool operator==(const Network&) const = default;
};

// What is wrong with the file: the line (from 1) and what is wrong there.
struct NetworksFault {
  int line = 0;
  std::string what;
  // "NETWORKS.CFG line 4: ..." as the sysop is told it.
  std::string Told() const;
  bool operator==(const NetworksFault&) const = default;
};

// The networks a file holds, in its order, or what is wrong with it (and
// then no network).
struct NetworksRead {
  std::vector<Network> networks;
  std::optional<NetworksFault> fault;
};

// A password as every listing shows it: that there is one, never what.
inline constexpr std::string_view MaskedPassword = "********";
// A network's row in a listing (the command line's and the screen's), and
// the heading over such rows.
std::string NetworkListRow(const Network& network);
std::string NetworkListHeading();

// The networks of the file's lines, each line as the reader got it into a
// buffer of NetworksLineCapacity + 1 characters (so that a longer one shows
// as longer). Every network is checked as NetworkRefusal checks it, and the
// names and uplinks for being another network's.
NetworksRead ParseNetworks(const std::vector<std::string>& lines);
// The lines WriteNetworks writes: the remarks that explain the file, then
// each network's lines. ParseNetworks reads them back as they were.
std::vector<std::string> NetworksLines(const std::vector<Network>& networks);

// The networks of "NETWORKS.CFG" in the current directory: none when the
// file is not there. Ends the program with the run-time I/O error when it
// is there but can't be read.
NetworksRead ReadNetworks(platform::Env& env);
// Writes "NETWORKS.CFG" whole, readable by its owner only since it holds
// AreaFix passwords, through a replacement renamed over the old file. Ends
// the program with the run-time I/O error on failure.
void WriteNetworks(platform::Env& env, const std::vector<Network>& networks);

// Why each value can't be a network's, or "" when it can. An address is
// checked as the settings editor checks the uplink (IsZoneNetNode).
std::string_view NetworkNameRefusal(std::string_view name);
std::string_view NetworkAddressRefusal(std::string_view address);
std::string_view NetworkUplinkRefusal(std::string_view uplink);
std::string_view NetworkRobotRefusal(std::string_view robot);
std::string_view NetworkPasswordRefusal(std::string_view password);
std::string_view NetworkNetmailRefusal(std::string_view folder);
std::string_view NetworkListRefusal(std::string_view list);
std::string_view TagPatternRefusal(std::string_view pattern);
// The first refusal of a network's values, in the file's order of its
// lines; "" when every value can be stored.
std::string_view NetworkRefusal(const Network& network);
// Why `network` can't stand beside the others of `networks` (its own entry,
// at `self`, aside; npos for a new one): a name another network has, in
// any case, or an uplink another network has, since an area line names its
// network by its uplink. "" when it can.
std::string NetworkClash(const std::vector<Network>& networks,
                         const Network& network,
                         std::size_t self = std::string::npos);

// Whether two network names are the same, without regard to case.
bool SameNetworkName(std::string_view a, std::string_view b);
// Whether an echo tag matches one of a network's patterns, as DOS matches
// a name against wild cards, without regard to case.
bool MatchesTagPattern(const Network& network, std::string_view tag);

}  // namespace settings
