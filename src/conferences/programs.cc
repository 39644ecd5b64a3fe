// The programs ZYLOCON starts from the current directory, PELMOX and the
// BBS's repair utility: found by their names without regard to case, as a
// DOS tree spells them, but run only when exactly one spelling is there and
// that file can't be changed by others.
#include "conferences/conferences.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace conferences {

FoundProgram FindProgram(platform::Env& env, std::string_view label,
                         std::initializer_list<std::string_view> names,
                         bool checkFile) {
  FoundProgram found;
  for (std::string_view name : names) {
    for (std::string& file : env.files.FindFiles("", name)) {
      found.spellings.push_back(std::move(file));
    }
  }
  if (found.spellings.empty()) return found;
  if (found.spellings.size() > 1) {
    // Which one a DOS machine would run is anyone's guess, and a second
    // spelling is just what a planted program would use.
    std::string list;
    for (std::size_t i = 0; i < found.spellings.size(); ++i) {
      if (i > 0) list += i + 1 == found.spellings.size() ? " and " : ", ";
      list += found.spellings[i];
    }
    found.refusal = std::string(label) + " is not run: " + list +
                    " are all here; keep one of them.";
    return found;
  }
  if (checkFile) {
    found.refusal = env.processes.Refusal("./" + found.spellings.front());
    if (!found.refusal.empty()) return found;
  }
  found.name = found.spellings.front();
  return found;
}

FoundProgram FindPelmox(platform::Env& env) {
  return FindProgram(env, "PELMOX", {"pelmox", "pelmox.exe"});
}

void RunPelmox(platform::Env& env, std::string_view request) {
  const FoundProgram pelmox = FindPelmox(env);
  if (pelmox.name.empty()) {
    if (!pelmox.refusal.empty()) env.console.PutLine(pelmox.refusal);
    return;
  }
  // The request is PELMOX's one argument; no command interpreter sees it,
  // so no echo tag can run a command.
  env.processes.Run("./" + pelmox.name, {std::string(request)});
}

}  // namespace conferences
