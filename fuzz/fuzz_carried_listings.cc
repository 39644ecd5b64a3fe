// Fuzzes the reader of carried folder listings with whole files and the
// changes told after them, and the look-ups in a run of names with runs that
// no writer made: out of order, names twice, empty names, no NUL at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/carried_listings.h"

namespace {

// Every look-up ends within the run and lands where a name begins.
void LookUps(std::string_view run) {
  std::vector<std::string_view> names;
  for (std::size_t at = 0; at < run.size() && names.size() < 64;) {
    const std::string_view name = platform::NameAt(run, at);
    names.push_back(name);
    at += name.size() + 1;
  }
  for (const std::string_view key : names) {
    const std::size_t at = platform::FoldedLowerBound(run, key);
    if (at > run.size() || (at > 0 && at < run.size() && run[at - 1] != '\0')) {
      __builtin_trap();
    }
  }
  if (platform::FoldedLowerBound(run, "ZZZZ") > run.size()) __builtin_trap();
  // A run with names put in grows by those names at most.
  const std::string changed = platform::RunWithChanges(
      run, {"MADE.HDR", "made.hdr"},
      names.empty() ? std::vector<std::string_view>{}
                    : std::vector<std::string_view>{names.front()});
  if (changed.size() > run.size() + 20) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (const auto file = platform::DecodeCarriedListings({data, size})) {
    if (file->soundBytes > size) __builtin_trap();
    for (const platform::CarriedListing& listing : file->listings) {
      LookUps(listing.names);
      // The changes told since are names of runs that ended with a NUL.
      for (const std::string_view name : listing.made) {
        if (name.find('\0') != std::string_view::npos) __builtin_trap();
      }
      const std::string changed =
          platform::RunWithChanges(listing.names, listing.made, listing.gone);
      LookUps(changed);
    }
    // Listings with no changes told are written back as they were read.
    if (file->changes == 0 && file->soundBytes == size &&
        platform::EncodeCarriedListings(file->listings) !=
            std::string_view(reinterpret_cast<const char*>(data), size)) {
      __builtin_trap();
    }
  }
  LookUps({reinterpret_cast<const char*>(data), size});
  return 0;
}
