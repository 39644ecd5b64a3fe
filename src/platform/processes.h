// Child programs, started without a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Processes {
 public:
  virtual ~Processes() = default;
  // Why a program would not be run, or "" when it would. The file checked
  // is the one a link resolves to; when this program runs as root it is
  // refused when it or its folder can be changed by anyone but root,
  // otherwise when by everyone, and so is a link on the way to it that lies
  // in such a folder, since whoever changes the link chooses the file. Run
  // checks again and runs the very file it checked, so the name can't be
  // swapped in between.
  virtual std::string Refusal(std::string_view program) = 0;
  // Starts a program without a shell with its arguments, draws what it
  // writes on the console, and waits for it. The program is a stored path;
  // a bare name is looked for in the current directory, then on the search
  // path. Returns its exit status, or -1 when it could not be started or
  // was refused.
  virtual int Run(std::string_view program,
                  const std::vector<std::string>& arguments) = 0;
};

}  // namespace platform
