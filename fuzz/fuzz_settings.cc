// Fuzzes the readers of the settings files: zylocon.cfg through
// LoadEchoSettings and pelmox.cfg through PELMOX's LoadNetmailSettings,
// both on the same fuzzed bytes. A run-time error report is a defined
// result; anything else that escapes is not.
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/dos_reports.h"
#include "fuzz_dir.h"
#include "netmail/netmail.h"
#include "platform/scripted_env.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string& dir = FuzzDirectory();
  for (const char* name : {"/zylocon.cfg", "/pelmox.cfg"}) {
    std::ofstream(dir + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data),
               static_cast<std::streamsize>(size));
  }
  platform::ScriptedEnv scripted(dir, zylocon::TheDosReports());
  try {
    settings::LoadEchoSettings(scripted.env());
  } catch (const platform::ProgramExit& end) {
    if (end.code != 106) __builtin_trap();
  } catch (const platform::IoFailure& failure) {
    if (zylocon::TheDosReports().ExitCode(failure) != 106) __builtin_trap();
  }
  try {
    netmail::LoadNetmailSettings(scripted.env());
  } catch (const platform::ProgramExit& end) {
    if (end.code != 106) __builtin_trap();
  } catch (const platform::IoFailure& failure) {
    if (zylocon::TheDosReports().ExitCode(failure) != 106) __builtin_trap();
  }
  return 0;
}
