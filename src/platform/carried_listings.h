// Folder listings carried from one run to the next. A look-up without regard
// to case reads the whole folder; a folder of thousands (the conference
// folder, three files a subboard) costs more to read than the rest of an add.
// Its names are kept in this program's own file, with the folder's identity
// and time stamps as they stood when the names were last known to be right:
// a later run that finds the stamps unchanged takes the names instead of
// reading the folder again. The file's bytes are read and written here; the
// host side decides when a folder's stamps can be trusted.
//
// A folder's names are kept as one run of bytes, each name followed by a
// NUL (which no name holds), in FoldedBefore order: a look-up halves the run
// in place, and a run can be taken from the file without a string a name.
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
  FolderStamp stamp;   // as of its last change told
  // The names' run (see above), and the names made and gone since it was
  // written whole, as the changes told after it came to. Decoded ones point
  // into the bytes they were decoded from.
  std::string_view names;
  std::vector<std::string_view> made, gone;
};

// A file of carried listings: the listings as written whole, each followed
// by the changes told since, one record a run that changed a folder, so
// that a change costs a few bytes at the file's end rather than the file.
struct CarriedListings {
  std::vector<CarriedListing> listings;
  // The bytes that are sound (a change cut short at the end is not), how
  // many changes they hold, and the sum the next change goes on from.
  std::size_t soundBytes = 0;
  std::size_t changes = 0;
  std::uint64_t lastSum = 0;
};

// The order carried names are kept in: by their spelling with the letters
// a-z made capitals, then by their bytes. The spellings of one name without
// regard to case are neighbours, the first in byte order first.
bool FoldedBefore(std::string_view a, std::string_view b);

// At most this many folders are carried, and a file of listings is at most
// this long; a longer one is not read.
inline constexpr std::size_t CarriedFolderLimit = 4;
inline constexpr std::size_t CarriedListingsBytesLimit = 64u << 20;

// The listings written whole (their runs; made and gone must be empty).
std::string EncodeCarriedListings(const std::vector<CarriedListing>& listings);
// The record of a run's changes to the folder at `folder` (its place in
// the file). It goes on from `sum`, the sum of what is before it, and
// leaves its own there for the record after it.
std::string EncodeCarriedChange(std::uint64_t& sum, std::size_t folder,
                                const FolderStamp& stamp,
                                const std::vector<std::string_view>& made,
                                const std::vector<std::string_view>& gone);
// The listings of a sound file, their names pointing into `bytes`, with the
// changes told after them up to the first that is cut short or damaged;
// nothing for a file whose listings are not whole and sound: cut short or
// damaged (their check sum), too long, of too many folders, a folder path
// that is not absolute, or names whose run does not end with a NUL. The
// names themselves are not looked at: a run out of order only misleads a
// look-up in it (which ends all the same), and a name that no folder can
// hold is refused where it is found.
std::optional<CarriedListings> DecodeCarriedListings(
    std::span<const std::uint8_t> bytes);

// In a run of names: where the first name that is not FoldedBefore `key`
// begins (the run's length when there is none), and the name that begins at
// `at` (none at the run's end).
std::size_t FoldedLowerBound(std::string_view names, std::string_view key);
std::string_view NameAt(std::string_view names, std::size_t at);

// A run of names made of the names of a NUL-separated run's bytes (as a
// change record holds them), or none when they do not end with a NUL.
std::optional<std::vector<std::string_view>> NamesOfRun(std::string_view run);

// The run of names in FoldedBefore order, each once.
std::string RunOfNames(std::vector<std::string_view> names);
// A run with names put in and taken out: `made` are names not in it, `gone`
// names in it, each in any order.
std::string RunWithChanges(std::string_view names,
                           std::vector<std::string_view> made,
                           std::vector<std::string_view> gone);

// Whether a folder can hold a name: not "", "." or "..", and without a
// slash or a NUL.
bool NameAFolderCanHold(std::string_view name);

}  // namespace platform
