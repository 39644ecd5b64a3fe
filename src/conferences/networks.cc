// The rule that finds an echo's network, and the areas a network's uplink
// still feeds.
#include "conferences/networks.h"

#include "conferences/conferences.h"
#include "platform/console.h"
#include "platform/text_file.h"
#include "settings/settings.h"
#include "support/support.h"
#include "tosser/tosser.h"

namespace conferences {

EchoNetworks::EchoNetworks(platform::Env& env,
                           std::vector<settings::Network> networks)
    : networks_(std::move(networks)) {
  listed_.resize(networks_.size());
  for (std::size_t i = 0; i < networks_.size(); ++i) {
    for (const std::string& list : networks_[i].lists) {
      if (!env.files.Exists(list)) continue;
      platform::ForEachTextLine(env, list, [&](std::string_view line) {
        if (const std::optional<tosser::EchoListEntry> entry =
                tosser::ReadEchoListLine(line)) {
          listed_[i].insert(support::UpperCased(entry->tag));
        }
      });
    }
  }
}

EchoNetwork EchoNetworks::Of(std::string_view tag,
                             std::optional<std::string_view> named) const {
  if (named) {
    if (settings::SameNetworkName(*named, settings::DefaultNetworkName)) {
      return {NetworkFound::Named, nullptr};
    }
    for (const settings::Network& network : networks_) {
      if (settings::SameNetworkName(network.name, *named)) {
        return {NetworkFound::Named, &network};
      }
    }
    return {NetworkFound::UnknownName, nullptr};
  }
  const std::string upper = support::UpperCased(tag);
  for (std::size_t i = 0; i < networks_.size(); ++i) {
    if (listed_[i].contains(upper)) return {NetworkFound::List, &networks_[i]};
  }
  for (const settings::Network& network : networks_) {
    if (settings::MatchesTagPattern(network, tag)) {
      return {NetworkFound::Pattern, &network};
    }
  }
  return {NetworkFound::Default, nullptr};
}

std::optional<std::vector<std::string>> AreasOfUplink(platform::Env& env,
                                                      std::string_view uplink) {
  if (!env.files.Exists(settings::EchoSettingsFile)) return std::nullopt;
  const std::string areas =
      settings::LoadEchoSettings(env).areasDir + "areas.bbs";
  std::vector<std::string> tags;
  if (!env.files.Exists(areas)) return tags;
  bool first = true;
  platform::ForEachTextLine(env, areas, [&](std::string_view line) {
    // The first line names the BBS, whatever it holds.
    if (first) {
      first = false;
      return;
    }
    const tosser::AreasFile::Fields fields = tosser::AreasFile::FieldsOf(line);
    std::string_view links = fields.links;
    while (!links.empty()) {
      const std::size_t start = links.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      links.remove_prefix(start);
      const std::size_t end =
          std::min(links.find_first_of(" \t"), links.size());
      if (links.substr(0, end) == uplink) {
        tags.emplace_back(fields.tag);
        break;
      }
      links.remove_prefix(end);
    }
  });
  return tags;
}

settings::Network DefaultNetwork(platform::Env& env) {
  settings::Network network;
  network.name = settings::DefaultNetworkName;
  if (env.files.Exists(settings::EchoSettingsFile)) {
    const settings::EchoSettings settings = settings::LoadEchoSettings(env);
    network.address = std::to_string(settings.zone) + ":" +
                      std::to_string(settings.net) + "/" +
                      std::to_string(settings.node);
    network.uplink = settings.uplink;
  }
  if (env.files.Exists(settings::NetmailSettingsFile)) {
    const settings::NetmailSettings settings =
        settings::ReadNetmailSettings(env);
    network.robot = settings.toName;
    network.password = settings.subject;
    network.netmailDir = settings.netmailDir;
  }
  return network;
}

std::string NetworkStoreRefusal(platform::Env& env,
                                const std::vector<settings::Network>& networks,
                                const settings::Network& network,
                                std::size_t self) {
  if (const std::string_view refusal = settings::NetworkRefusal(network);
      !refusal.empty()) {
    return std::string(refusal);
  }
  if (std::string clash = settings::NetworkClash(networks, network, self);
      !clash.empty()) {
    return clash;
  }
  if (env.files.Exists(settings::EchoSettingsFile) &&
      settings::LoadEchoSettings(env).uplink == network.uplink) {
    return "The uplink " + network.uplink +
           " is the first network's, of zylocon.cfg, already: an area line "
           "names its network by its uplink.";
  }
  return {};
}

std::string NetworkRemovalRefusal(platform::Env& env,
                                  const settings::Network& network) {
  const std::optional<std::vector<std::string>> areas =
      AreasOfUplink(env, network.uplink);
  if (!areas) {
    return network.name +
           " can't be removed: without zylocon.cfg there is no AREAS.BBS "
           "to tell its conferences.";
  }
  if (areas->empty()) return {};
  std::string named;
  for (std::size_t i = 0; i < areas->size() && i < 3; ++i) {
    named += (i == 0 ? "" : ", ") + (*areas)[i];
  }
  if (areas->size() > 3) named += ", ...";
  return network.name + " still has " + std::to_string(areas->size()) +
         (areas->size() == 1 ? " conference" : " conferences") + " (" + named +
         "): the area lines of AREAS.BBS that name its uplink " +
         network.uplink + ". Delete them first.";
}

NetworksSaved ChangeNetworks(
    platform::Env& env, int waitSeconds,
    const std::function<std::string(std::vector<settings::Network>&)>& change) {
  platform::Console& console = env.console;
  InstallLock lock(env);
  if (!lock.Take(waitSeconds)) {
    console.PutLine(
        "Another ZYLOCON held this installation; nothing was "
        "changed.");
    return NetworksSaved::Busy;
  }
  settings::NetworksRead read = settings::ReadNetworks(env);
  if (read.fault) {
    console.PutLine(read.fault->Told());
    console.PutLine("Nothing was changed: mend the line first.");
    return NetworksSaved::Refused;
  }
  if (const std::string refusal = change(read.networks); !refusal.empty()) {
    console.PutLine(refusal);
    return NetworksSaved::Refused;
  }
  settings::WriteNetworks(env, read.networks);
  return NetworksSaved::Done;
}

}  // namespace conferences
