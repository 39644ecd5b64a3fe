// Folder listings carried from one run to the next. A look-up without regard
// to case reads the whole folder; a folder of thousands (the conference
// folder, three files a subboard) costs more to read than the rest of an add.
// Its names are kept in this program's own file, with the folder's identity
// and time stamps as they stood when the names were last known to be right:
// a later run that finds the stamps unchanged takes the names instead of
// reading the folder again. The file's bytes are read here; the host side
// decides when a folder's stamps can be trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the host shows of a folder that changes whenever a name is made or
// removed in it: its device and inode, and its modification and change
// times to the nanosecond.
struct FolderStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedSeconds = 0;
  std::uint32_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::uint32_t changedNanoseconds = 0;
  bool operator==(const FolderStamp&) const = default;
};

struct CarriedListing {
  std::string folder;  // its host path
  FolderStamp stamp;
  std::vector<std::string> names;  // in FoldedBefore order, none twice
};

// The order carried names are kept in: by their spelling with the letters
// a-z made capitals, then by their bytes. The spellings of one name without
// regard to case are neighbours, the first in byte order first.
bool FoldedBefore(std::string_view a, std::string_view b);

// At most this many folders are carried, and a file of listings is at most
// this long; a longer one is not read.
inline constexpr std::size_t CarriedFolderLimit = 4;
inline constexpr std::size_t CarriedListingsBytesLimit = 64u << 20;

std::string EncodeCarriedListings(const std::vector<CarriedListing>& listings);
// The listings of a whole, sound file; nothing for any other: one cut short
// or damaged (its check sum), too long, of too many folders, a folder path
// that is not absolute, a name that no folder can hold ("", ".", "..", one
// with a slash or a NUL), or names out of order or twice.
std::optional<std::vector<CarriedListing>> DecodeCarriedListings(
    std::span<const std::uint8_t> bytes);

}  // namespace platform
