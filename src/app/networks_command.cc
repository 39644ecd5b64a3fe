// zylocon networks without a terminal: the networks and their uplinks
// listed, and NETWORKS.CFG changed one network at a time.
#include "app/networks_command.h"

#include <nlohmann/json.hpp>

#include "conferences/networks.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/screen.h"
#include "screens/networks_screen.h"
#include "settings/networks.h"
#include "support/support.h"

namespace zylocon {

namespace {

// Serves the networks command in two ways: as a listing or a single change taken from the
// arguments, and as the full-screen editor. A listing starts with the default network, which comes
// from the settings files, and goes on with those of NETWORKS.CFG. A change is a function handed
// to conferences::ChangeNetworks, which edits the list or returns the reason it will not; an empty
// reason means the edit stands. Results come back as exit codes, 0 for success and the two below
// for the rest.
constexpr int Refused = 1;
// Kept apart from Refused so that a script can tell a change that found things busy from one that
// was turned down.
constexpr int Busy = 75;



std::string Joined(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    // The separator goes in front of an item once there is text before it: "A" and "B" give "A,
    // B", and no items give "".
    joined += (joined.empty() ? "" : ", ") + item;
  }
  return joined;
}

void ListLines(platform::Env& env, const settings::Network& network,
               bool isDefault, std::string_view pelmoxFolder) {
  platform::Console& console = env.console;
  console.PutLine(settings::NetworkListRow(network));
  const std::string indent(9, ' ');
  // The default network stops after its netmail line, so its lists and tag patterns are not
  // printed.
  if (isDefault) {
    console.PutLine(indent + "netmail " + network.netmailDir +
                    " (pelmox.cfg); kept by Edit Zylocon.cfg and Edit "
                    "Pelmox.cfg");
    return;
  }
  // An empty folder means the network uses the one in pelmox.cfg, and the line says so.
  console.PutLine(indent + "netmail " +
                  (network.netmailDir.empty()
                       ? std::string(pelmoxFolder) + " (pelmox.cfg's)"
                       : network.netmailDir));
  if (!network.lists.empty()) {
    std::vector<std::string> lists;
    for (const std::string& list : network.lists) {
      lists.push_back(env.files.Exists(list) ? list : list + " (not there)");
    }
    console.PutLine(indent + "lists " + Joined(lists));
  }
  if (!network.tagPatterns.empty()) {
    console.PutLine(indent + "tags " + Joined(network.tagPatterns));
  }
}

// The JSON library keeps strings as UTF-8 and its dump throws on malformed bytes, so values in
// code page 437 have to be converted here first.
nlohmann::json Text(std::string_view cp437) {
  return platform::Cp437ToHostText(cp437);
}

nlohmann::json NetworkJson(platform::Env& env, const settings::Network& network,
                           bool isDefault, std::string_view pelmoxFolder) {
  // Made an array explicitly, since a network without lists would otherwise be written as null
  // instead of [].
  nlohmann::json lists = nlohmann::json::array();
  for (const std::string& list : network.lists) {
    lists.push_back({{"file", Text(list)}, {"there", env.files.Exists(list)}});
  }
  nlohmann::json tags = nlohmann::json::array();
  for (const std::string& pattern : network.tagPatterns) {
    tags.push_back(Text(pattern));
  }
  // The first network's folder is pelmox.cfg's own line 2.
  const bool ownFolder = !isDefault && !network.netmailDir.empty();
  // The folder has three cases: the default network gives its own and marks it as pelmox.cfg's, a
  // network with a folder gives that unmarked, and one without gives pelmoxFolder, marked. The
  // password itself is not written, only whether one is set.
  return {
      {"name", Text(network.name)},
      {"default", isDefault},
      {"address", Text(network.address)},
      {"uplink", Text(network.uplink)},
      {"robot", Text(network.robot)},
      {"password_set", !network.password.empty()},
      {"netmail",
       Text(ownFolder || isDefault ? network.netmailDir : pelmoxFolder)},
      {"netmail_of_pelmox_cfg", !ownFolder},
      {"lists", lists},
      {"tags", tags},
  };
}

int List(platform::Env& env, const NetworkOptions& options) {
  platform::Console& console = env.console;
  const settings::Network first = conferences::DefaultNetwork(env);
  const settings::NetworksRead read = settings::ReadNetworks(env);
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    list.push_back(NetworkJson(env, first, true, first.netmailDir));
    for (const settings::Network& network : read.networks) {
      list.push_back(NetworkJson(env, network, false, first.netmailDir));
    }
    // ASCII only, as every listing's JSON: JSON's escapes pass through the
    // console's code page 437 unchanged.
    const std::string text = list.dump(2, ' ', /*ensure_ascii=*/true);
    // Prints the text line by line. On the last line find gives npos, which min turns into the
    // size, and the next start lies past the end: "[\n]" has size 3 and gives lines at 0 and 2,
    // then stops at 4.
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      console.PutLine(std::string_view(text).substr(at, end - at));
      at = end + 1;
    }
  } else {
    console.PutLine(settings::NetworkListHeading());
    ListLines(env, first, true, first.netmailDir);
    for (const settings::Network& network : read.networks) {
      ListLines(env, network, false, first.netmailDir);
    }
  }
  // A fault in the file does not hide the networks read; they are listed first, then the fault is
  // told as a notice and the exit code is 1.
  if (read.fault) {
    console.PutNotice(read.fault->Told());
    return Refused;
  }
  return 0;
}

// A network's values as add or set gives them over `network`.
void Apply(const NetworkOptions& options, settings::Network& network) {
  // Blanks around a value are none of it, as the file's reader drops them.
  const auto take = [](const std::optional<std::string>& given,
                       std::string& value, bool upper) {
    // An option not given leaves the value as it was, which lets set change one value alone. One
    // given as an empty text does clear it.
    if (!given) return;
    value = upper ? support::UpperCased(*given) : *given;
    support::TrimSpaces(value);
  };
  take(options.address, network.address, false);
  take(options.uplink, network.uplink, false);
  take(options.robot, network.robot, false);
  take(options.password, network.password, false);
  // A DOS folder, upper-cased as the settings editor stores pelmox.cfg's.
  take(options.netmail, network.netmailDir, true);
  // DOS names and tags, upper-cased as the networks screen takes them.
  const auto takeAll = [](const std::optional<std::vector<std::string>>& given,
                          std::vector<std::string>& values) {
    if (!given) return;
    // The given values replace the old list as a whole; they are not added to it.
    values.clear();
    for (const std::string& value : *given) {
      values.push_back(support::UpperCased(value));
      support::TrimSpaces(values.back());
    }
  };
  takeAll(options.lists, network.lists);
  takeAll(options.tagPatterns, network.tagPatterns);
}

// Gives the end of the list when no network has the name. The iterator points into the caller's
// vector, so it must not be used after an insertion or removal there.
std::vector<settings::Network>::iterator Named(
    std::vector<settings::Network>& networks, std::string_view name) {
  return std::find_if(networks.begin(), networks.end(),
                      [&](const settings::Network& network) {
                        return settings::SameNetworkName(network.name, name);
                      });
}

// Handles add and remove by name and takes another action as set. What can be judged from the
// arguments alone is refused before ChangeNetworks is called.
int Change(platform::Env& env, const std::string& action,
           const std::string& name, const NetworkOptions& options,
           int waitSeconds) {
  platform::Console& console = env.console;
  const std::string upper = support::UpperCased(name);
  if (settings::SameNetworkName(upper, settings::DefaultNetworkName)) {
    console.PutLine(
        "DEFAULT is the network of zylocon.cfg and pelmox.cfg: their "
        "editors keep it.");
    return Refused;
  }
  if (action == "add") {
    // The pairs hold pointers to the options, so the test asks only whether each was given; what
    // the values may be is left to NetworkStoreRefusal. Folder, lists and tags may be left out.
    for (const auto& [given, option] :
         {std::pair{&options.address, "--address"},
          std::pair{&options.uplink, "--uplink"},
          std::pair{&options.robot, "--robot"},
          std::pair{&options.password, "--password"}}) {
      if (!*given) {
        console.PutLine("A new network needs " + std::string(option) +
                        "; nothing was changed.");
        return Refused;
      }
    }
  }
  // Filled in by the edit but printed only after ChangeNetworks reports Done, so success is not
  // announced for a change that was not saved.
  std::string done;
  // The function's return type is deduced, so each return must be a std::string; that is why
  // success returns std::string() and not "".
  const conferences::NetworksSaved saved = conferences::ChangeNetworks(
      env, waitSeconds, [&](std::vector<settings::Network>& networks) {
        const auto found = Named(networks, upper);
        if (action == "add") {
          if (found != networks.end()) {
            return "There is a network " + found->name +
                   " already; nothing was changed.";
          }
          if (networks.size() >= settings::MaximumNetworks) {
            return "NETWORKS.CFG holds " +
                   std::to_string(settings::MaximumNetworks) +
                   " networks, as many as it can; nothing was changed.";
          }
          settings::Network network;
          network.name = upper;
          Apply(options, network);
          // The new network is checked while still outside the list, so a refusal leaves the list
          // untouched.
          if (std::string refusal =
                  conferences::NetworkStoreRefusal(env, networks, network);
              !refusal.empty()) {
            return refusal + " Nothing was changed.";
          }
          networks.push_back(std::move(network));
          done = upper + " is added.";
          return std::string();
        }
        if (found == networks.end()) {
          return upper + " is no network of NETWORKS.CFG; nothing was changed.";
        }
        if (action == "remove") {
          if (std::string refusal =
                  conferences::NetworkRemovalRefusal(env, *found);
              !refusal.empty()) {
            return refusal + " Nothing was changed.";
          }
          // The message is made before the erase, because found no longer points to this network
          // afterwards.
          done = found->name + " is removed.";
          networks.erase(found);
          return std::string();
        }
        // Works on a copy, so that a refusal below leaves the entry as it was and the old uplink
        // can still be compared.
        settings::Network network = *found;
        Apply(options, network);
        // Its conferences name it by its uplink on their area lines.
        if (network.uplink != found->uplink) {
          // A new uplink would cut those conferences off as a removal would, so the same check
          // applies, made on the entry with its old uplink.
          if (std::string refusal =
                  conferences::NetworkRemovalRefusal(env, *found);
              !refusal.empty()) {
            return refusal + " Nothing was changed.";
          }
        }
        // The position tells the check which entry the copy replaces: the third network gives 2.
        if (std::string refusal = conferences::NetworkStoreRefusal(
                env, networks, network,
                static_cast<std::size_t>(found - networks.begin()));
            !refusal.empty()) {
          return refusal + " Nothing was changed.";
        }
        *found = std::move(network);
        done = upper + " is changed.";
        return std::string();
      });
  switch (saved) {
    case conferences::NetworksSaved::Done:
      console.PutLine(done);
      return 0;
    case conferences::NetworksSaved::Busy:
      return Busy;
    case conferences::NetworksSaved::Refused:
      break;
  }
  return Refused;
}

}  // namespace

int RunNetworksCommand(platform::Env& env,
                       const std::vector<std::string>& arguments,
                       const NetworkOptions& options, int waitSeconds) {
  // A change needs both an action and a name after the command word, so fewer than three arguments
  // give the listing.
  if (arguments.size() < 3) return List(env, options);
  return Change(env, arguments[1], arguments[2], options, waitSeconds);
}

int RunNetworksScreen(platform::Env& env, Modules& modules) {
  // The result can be ignored: an interactive start that fails ends the program itself.
  StartModules(env, modules, /*interactive=*/true);
  // As the menu program: a run cut short is finished before the screen.
  if (!FinishJournalBeforeScreen(env, modules)) return Refused;
  return screens::EditNetworks(env) ? 0 : Refused;
}

// Only the bare word opens the screen; with a further argument, the command is not one for the
// screen.
bool IsNetworksScreenCommand(const std::vector<std::string>& arguments) {
  return arguments.size() == 1 && arguments[0] == "networks";
}

}  // namespace zylocon
