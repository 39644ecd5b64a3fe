// "NETWORKS.CFG": the networks besides the first, their lines read and
// checked, written whole, and the checks of their values.
#include <array>
#include <string>

#include "platform/files.h"
#include "platform/text_file.h"
#include "settings/networks.h"
#include "settings/settings.h"

namespace settings {

namespace {

// Turns NETWORKS.CFG into Network values and back, and holds the checks both the reader and other
// callers can use. ReadNetworks gathers the lines and hands them to ParseNetworks, which fills one
// open network at a time, checks each value as it comes, and adds the network to the result once
// it is complete and clashes with no earlier one. A refusal is a text and an empty one means the
// value is accepted; a fault in the file adds the line number and leaves no networks in the
// result. WriteNetworks goes the other way through NetworksLines and checks nothing, so values
// have to pass NetworkRefusal and NetworkClash beforehand.
constexpr std::string_view NameRefusal =
    "A network's name is 1 to 8 letters and digits.";
constexpr std::string_view ReservedRefusal =
    "DEFAULT is the first network's, of zylocon.cfg and pelmox.cfg, and "
    "UPLINK names its echo list UPLINK.NA.";
constexpr std::string_view AddressRefusal =
    "Our address in a network is zone:net/node, for example 21:4/101.";
constexpr std::string_view RobotRefusal =
    "The AreaFix robot's name is 1 to 35 characters, for example AreaFix.";
constexpr std::string_view PasswordRefusal =
    "The AreaFix password is at most 71 characters without control "
    "characters.";
constexpr std::string_view FolderRefusal =
    "A netmail folder is a path of at most 80 characters.";
constexpr std::string_view ListRefusal =
    "An echo list is a file name of at most 80 characters, for example "
    "FSXNET.NA.";
constexpr std::string_view PatternRefusal =
    "A tag pattern is up to 40 printable characters without spaces, * and ? "
    "as in DOS, for example FSX_*.";

// No control bytes: a value stands on one line of the file, and a robot's
// name or a password goes into a message's header as it is.
bool Printable(std::string_view text) {
  // Bytes from 80h up pass, so names in a DOS code page are accepted; the cast keeps them from
  // turning negative and counting as control bytes.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// A value as the file can hold it: printable, without the blanks around it
// that the reader would drop.
bool Storable(std::string_view text, std::size_t maximum) {
  // The emptiness test has to come first, since front() and back() need a character. An outer tab
  // needs no test of its own: Printable refuses it as a control byte. Values that may be left out
  // are tested for empty by their callers.
  return !text.empty() && text.size() <= maximum && Printable(text) &&
         text.front() != ' ' && text.back() != ' ';
}

// Changes a to z and nothing else, whatever the locale.
std::string UpperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The values serve as indexes into Keywords and into Reading::had, so the order here and the order
// of the table must stay the same.
enum class Keyword {
  Network,
  Address,
  Uplink,
  Robot,
  Password,
  Netmail,
  List,
  Tags
};

struct KeywordName {
  Keyword keyword;
  std::string_view name;
};

// Row n must describe the keyword of value n: ParseNetworks looks up the name of a missing line by
// index. The table's size also sets the size of Reading::had.
constexpr std::array<KeywordName, 8> Keywords = {{
    {Keyword::Network, "NETWORK"},
    {Keyword::Address, "ADDRESS"},
    {Keyword::Uplink, "UPLINK"},
    {Keyword::Robot, "ROBOT"},
    {Keyword::Password, "PASSWORD"},
    {Keyword::Netmail, "NETMAIL"},
    {Keyword::List, "LIST"},
    {Keyword::Tags, "TAGS"},
}};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text and is valid no longer than that text.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// One network as its lines are read: which single values it has so far.
struct Reading {
  Network network;
  int line = 0;  // of its NETWORK line
  // One flag per keyword, set when its line is met. It tells a line that is absent from one with
  // an empty value, which the value's own text can't.
  std::array<bool, Keywords.size()> had{};
};

}  // namespace

std::string NetworksFault::Told() const {
  return std::string(NetworksFile) + " line " + std::to_string(line) + ": " +
         what;
}

bool SameNetworkName(std::string_view a, std::string_view b) {
  return platform::SameNameNoCase(a, b);
}

std::string_view NetworkNameRefusal(std::string_view name) {
  // The length is counted in bytes, and the loop below lets through ASCII letters and digits
  // alone, so the name is one word in the file and in the list.
  if (name.empty() || name.size() > 8) return NameRefusal;
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return NameRefusal;
  }
  // Compared without regard to case, so "default" is refused like "DEFAULT".
  if (SameNetworkName(name, DefaultNetworkName) ||
      SameNetworkName(name, UplinkListName)) {
    return ReservedRefusal;
  }
  return {};
}

std::string_view NetworkAddressRefusal(std::string_view address) {
  return IsZoneNetNode(address) ? std::string_view() : AddressRefusal;
}

std::string_view NetworkUplinkRefusal(std::string_view uplink) {
  // 14 is UplinkLine, so a network's uplink obeys the same rule, and gets the same refusal text,
  // as the uplink of "zylocon.cfg".
  return EchoSettingsRefusal(14, uplink);
}

std::string_view NetworkRobotRefusal(std::string_view robot) {
  return Storable(robot, MaximumRobotLength) ? std::string_view()
                                             : RobotRefusal;
}

std::string_view NetworkPasswordRefusal(std::string_view password) {
  // Empty means the network has no password; NetworksLines then leaves the line out.
  return password.empty() || Storable(password, MaximumPasswordLength)
             ? std::string_view()
             : PasswordRefusal;
}

std::string_view NetworkNetmailRefusal(std::string_view folder) {
  return folder.empty() || Storable(folder, MaximumPathLength)
             ? std::string_view()
             : FolderRefusal;
}

std::string_view NetworkListRefusal(std::string_view list) {
  return Storable(list, MaximumPathLength) ? std::string_view() : ListRefusal;
}

std::string_view TagPatternRefusal(std::string_view pattern) {
  if (!Storable(pattern, MaximumPatternLength)) return PatternRefusal;
  for (const char c : pattern) {
    // Storable has already refused control bytes and outer spaces. What is left to catch here is a
    // space inside the pattern and bytes from 80h up.
    if (static_cast<unsigned char>(c) > 0x7E || IsBlank(c)) {
      return PatternRefusal;
    }
  }
  return {};
}

// Gives the first refusal in the order of the fields, then the lists, then the patterns. It looks
// at this network alone; NetworkClash compares it with the others. The views returned point to
// constants or to static strings, so they stay valid after the call.
std::string_view NetworkRefusal(const Network& network) {
  for (std::string_view refusal : {NetworkNameRefusal(network.name),
                                   NetworkAddressRefusal(network.address),
                                   NetworkUplinkRefusal(network.uplink),
                                   NetworkRobotRefusal(network.robot),
                                   NetworkPasswordRefusal(network.password),
                                   NetworkNetmailRefusal(network.netmailDir)}) {
    if (!refusal.empty()) return refusal;
  }
  if (network.lists.size() > MaximumListsPerNetwork) {
    // Static because a view of it is returned: a plain local string would be gone by the time the
    // caller reads the text.
    static const std::string many = "A network has at most " +
                                    std::to_string(MaximumListsPerNetwork) +
                                    " echo lists.";
    return many;
  }
  for (const std::string& list : network.lists) {
    if (const std::string_view refusal = NetworkListRefusal(list);
        !refusal.empty()) {
      return refusal;
    }
  }
  if (network.tagPatterns.size() > MaximumTagPatterns) {
    static const std::string many = "A network has at most " +
                                    std::to_string(MaximumTagPatterns) +
                                    " tag patterns.";
    return many;
  }
  for (const std::string& pattern : network.tagPatterns) {
    if (const std::string_view refusal = TagPatternRefusal(pattern);
        !refusal.empty()) {
      return refusal;
    }
  }
  return {};
}

// `self` is the place of the network being changed, which must not clash with its own old values.
// An index past the end skips nothing, as suits a network that is being added.
std::string NetworkClash(const std::vector<Network>& networks,
                         const Network& network, std::size_t self) {
  for (std::size_t i = 0; i < networks.size(); ++i) {
    if (i == self) continue;
    const Network& other = networks[i];
    if (SameNetworkName(other.name, network.name)) {
      return "There is a network " + other.name + " already.";
    }
    // Two networks can't share an uplink, because an area line would then not tell which of them
    // it belongs to.
    if (other.uplink == network.uplink) {
      return "The uplink " + network.uplink + " is " + other.name +
             "'s already: an area line names its network by its uplink.";
    }
  }
  return {};
}

// One matching pattern is enough; a network without patterns matches no tag.
bool MatchesTagPattern(const Network& network, std::string_view tag) {
  for (const std::string& pattern : network.tagPatterns) {
    if (platform::MatchesWildcard(tag, pattern)) return true;
  }
  return false;
}

// Goes through the lines once. A NETWORK line closes the network before it and opens the next, and
// other keywords fill the open one. The first fault ends the reading.
NetworksRead ParseNetworks(const std::vector<std::string>& lines) {
  NetworksRead read;
  std::optional<Reading> open;
  const auto fail = [&read](int line, std::string what) {
    // Networks already read are dropped, so a faulty file never yields a part of its networks.
    read.networks.clear();
    read.fault = NetworksFault{line, std::move(what)};
    return read;
  };
  // The network read so far is whole: its own values, and a name and an
  // uplink of no network before it.
  const auto finish = [&]() -> std::optional<NetworksFault> {
    // Nothing is open at the first NETWORK line, nor at the end of a file without networks;
    // neither is a fault.
    if (!open) return std::nullopt;
    const Network& network = open->network;
    // These three must be present. PASSWORD, NETMAIL, LIST and TAGS may be left out.
    for (const Keyword needed :
         {Keyword::Address, Keyword::Uplink, Keyword::Robot}) {
      if (!open->had[static_cast<std::size_t>(needed)]) {
        // A missing line has no number of its own, so the fault points to the NETWORK line that
        // began the network.
        return NetworksFault{
            open->line,
            "the network " + network.name + " has no " +
                std::string(Keywords[static_cast<std::size_t>(needed)].name) +
                " line."};
      }
    }
    if (std::string clash = NetworkClash(read.networks, network);
        !clash.empty()) {
      return NetworksFault{open->line, std::move(clash)};
    }
    // The copy has to be made before the reset, since `network` refers into `open`.
    read.networks.push_back(network);
    open.reset();
    return std::nullopt;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const std::string_view line = lines[i];
    // Measured before trimming, so blanks around the text count too. ReadNetworks depends on this
    // test to catch the lines it has cut.
    if (line.size() > NetworksLineCapacity) {
      return fail(number, "the line is longer than " +
                              std::to_string(NetworksLineCapacity) +
                              " characters.");
    }
    const std::string_view text = Trimmed(line);
    // A semicolon begins a remark only as the first character after the blanks: "PASSWORD a;b"
    // gives the password "a;b".
    if (text.empty() || text.front() == ';') continue;
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    // For "  tags   FSX_* " the word is "tags" and the value "FSX_*". Blanks inside a value stay,
    // so "ROBOT Area Fix" names the robot "Area Fix". A keyword standing alone has an empty value.
    const std::string_view value = Trimmed(text.substr(end));
    const KeywordName* keyword = nullptr;
    for (const KeywordName& k : Keywords) {
      if (platform::SameNameNoCase(word, k.name)) keyword = &k;
    }
    if (keyword == nullptr) {
      // A word with control characters is not repeated in the message, which would carry them to
      // wherever it is shown.
      return fail(number, Printable(word)
                              ? std::string(word) + " is no keyword of " +
                                    std::string(NetworksFile) + "."
                              : "a control character stands in the line.");
    }
    const auto slot = static_cast<std::size_t>(keyword->keyword);
    if (keyword->keyword == Keyword::Network) {
      // The network before this line is checked first, so its fault is reported, with its own line
      // number, ahead of any in the new name.
      if (std::optional<NetworksFault> fault = finish()) {
        return fail(fault->line, std::move(fault->what));
      }
      // Tested after finish() has added the network before it, so the count covers every earlier
      // network and this line would begin one too many.
      if (read.networks.size() == MaximumNetworks) {
        return fail(number, "more than " + std::to_string(MaximumNetworks) +
                                " networks.");
      }
      if (const std::string_view refusal = NetworkNameRefusal(value);
          !refusal.empty()) {
        return fail(number, std::string(refusal));
      }
      open = Reading{};
      // Kept in capitals however it was typed, so "fsxnet" becomes "FSXNET" and is written back
      // that way.
      open->network.name = UpperCased(value);
      open->line = number;
      open->had[slot] = true;
      continue;
    }
    if (!open) {
      return fail(number, std::string(keyword->name) +
                              " stands before the first NETWORK line.");
    }
    Network& network = open->network;
    const bool many =
        keyword->keyword == Keyword::List || keyword->keyword == Keyword::Tags;
    // An empty value counts as well: after a bare "PASSWORD" line, which is accepted, a second
    // PASSWORD line is refused.
    if (!many && open->had[slot]) {
      return fail(number, "a second " + std::string(keyword->name) +
                              " line for " + network.name + ".");
    }
    open->had[slot] = true;
    // Each case stores the value first and checks it afterwards. That does no harm, because a
    // refusal ends in fail(), which gives up everything read.
    std::string_view refusal;
    switch (keyword->keyword) {
      // Not reached, since the NETWORK branch above continues with the next line; it is here so
      // that the switch names each keyword.
      case Keyword::Network:
        break;
      case Keyword::Address:
        network.address = value;
        refusal = NetworkAddressRefusal(value);
        break;
      case Keyword::Uplink:
        network.uplink = value;
        refusal = NetworkUplinkRefusal(value);
        break;
      case Keyword::Robot:
        network.robot = value;
        refusal = NetworkRobotRefusal(value);
        break;
      case Keyword::Password:
        network.password = value;
        refusal = NetworkPasswordRefusal(value);
        break;
      case Keyword::Netmail:
        network.netmailDir = value;
        refusal = NetworkNetmailRefusal(value);
        break;
      case Keyword::List:
        // Tested before the value is added, so the list can't grow past its maximum.
        if (network.lists.size() == MaximumListsPerNetwork) {
          return fail(number, "more than " +
                                  std::to_string(MaximumListsPerNetwork) +
                                  " echo lists for " + network.name + ".");
        }
        network.lists.emplace_back(value);
        refusal = NetworkListRefusal(value);
        break;
      case Keyword::Tags:
        if (network.tagPatterns.size() == MaximumTagPatterns) {
          return fail(number, "more than " +
                                  std::to_string(MaximumTagPatterns) +
                                  " tag patterns for " + network.name + ".");
        }
        network.tagPatterns.emplace_back(value);
        refusal = TagPatternRefusal(value);
        break;
    }
    if (!refusal.empty()) return fail(number, std::string(refusal));
  }
  // No NETWORK line follows the last network, so it is completed here; without this call it would
  // be lost.
  if (std::optional<NetworksFault> fault = finish()) {
    return fail(fault->line, std::move(fault->what));
  }
  return read;
}

// The inverse of ParseNetworks for networks that pass the checks. The remarks at the top are made
// anew each time, so remarks a user has added to the file don't survive a rewrite.
std::vector<std::string> NetworksLines(const std::vector<Network>& networks) {
  std::vector<std::string> lines = {
      "; NETWORKS.CFG: the networks ZYLOCON carries besides the first one,",
      "; whose uplink zylocon.cfg and pelmox.cfg name. Each network is a",
      "; NETWORK line and the lines under it, up to the next NETWORK line:",
      ";   NETWORK   its name, 1 to 8 letters and digits",
      ";   ADDRESS   our address in it, zone:net/node",
      ";   UPLINK    its uplink's address, zone:net/node",
      ";   ROBOT     the name of its AreaFix robot",
      ";   PASSWORD  the AreaFix password",
      ";   NETMAIL   its netmail folder (without it, pelmox.cfg's)",
      ";   LIST      an echo list of its echoes, one line each",
      ";   TAGS      a pattern of its echo tags, * and ? as in DOS, one line "
      "each",
      "; \"zylocon networks\" keeps this file.",
  };
  for (const Network& network : networks) {
    // An empty line sets the networks apart; the parser skips it.
    lines.emplace_back();
    lines.push_back("NETWORK " + network.name);
    lines.push_back("ADDRESS " + network.address);
    lines.push_back("UPLINK " + network.uplink);
    lines.push_back("ROBOT " + network.robot);
    // Left out when empty, which reads back as the same empty value.
    if (!network.password.empty()) {
      lines.push_back("PASSWORD " + network.password);
    }
    if (!network.netmailDir.empty()) {
      lines.push_back("NETMAIL " + network.netmailDir);
    }
    for (const std::string& list : network.lists) {
      lines.push_back("LIST " + list);
    }
    for (const std::string& pattern : network.tagPatterns) {
      lines.push_back("TAGS " + pattern);
    }
  }
  return lines;
}

NetworksRead ReadNetworks(platform::Env& env) {
  // A file that is not there gives the same result as an empty one: no networks, and no fault.
  if (!env.files.Exists(NetworksFile)) return {};
  std::vector<std::string> lines;
  platform::TextReader file(env, NetworksFile);
  while (!file.AtEnd()) {
    // One character more than allowed is asked for, so an overlong line still arrives too long and
    // ParseNetworks can refuse it instead of taking a shortened value.
    lines.push_back(file.ReadLine(NetworksLineCapacity + 1));
    // A file of nothing but remarks is as long as the text reader lets it
    // be; one of many more lines than the networks can fill is refused
    // without holding it all.
    constexpr std::size_t MostLines =
        MaximumNetworks * (8 + MaximumListsPerNetwork + MaximumTagPatterns) * 2;
    // NetworksLines gives a network at most 7 lines, the empty one included, besides its lists and
    // patterns. The bound counts 8 and doubles the sum to leave room for remarks. The line
    // reported is the first one beyond it.
    if (lines.size() > MostLines) {
      file.Close();
      NetworksRead read;
      read.fault = NetworksFault{
          static_cast<int>(lines.size()),
          "the file holds more than " + std::to_string(MostLines) + " lines."};
      return read;
    }
  }
  file.Close();
  return ParseNetworks(lines);
}

void WriteNetworks(platform::Env& env, const std::vector<Network>& networks) {
  // Open to the owner alone, because the PASSWORD lines hold the passwords as plain text.
  platform::TextWriter file(env, NetworksFile, platform::WriteMode::Replace,
                            platform::Access::Owner);
  for (const std::string& line : NetworksLines(networks)) file.WriteLine(line);
  file.Close();
}

namespace {
std::string Padded(std::string text, std::size_t width) {
  // The space is added before measuring, so a text too long for its column still stands apart from
  // the next: "FSXNET" in width 9 gets three spaces, a robot's name of 20 characters in width 17
  // gets one. The test also keeps the unsigned subtraction from wrapping.
  text += ' ';
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}
}  // namespace

std::string NetworkListRow(const Network& network) {
  // The widths fit the longest values: a name of 8 characters and a space make 9, an address such
  // as 32767:32767/32767 and a space make 18. A robot's name over 16 characters pushes the
  // password column to the right. The password itself is not shown, just whether there is one.
  return Padded(network.name, 9) + Padded(network.address, 18) +
         Padded(network.uplink, 18) + Padded(network.robot, 17) +
         (network.password.empty() ? std::string("(none)")
                                   : std::string(MaskedPassword));
}

std::string NetworkListHeading() {
  // The widths must be those of NetworkListRow, or the headings leave their columns.
  return Padded("Network", 9) + Padded("Our address", 18) +
         Padded("Uplink", 18) + Padded("Robot", 17) + "Password";
}

}  // namespace settings
