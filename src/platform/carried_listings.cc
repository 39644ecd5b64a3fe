// The file of carried folder listings: its bytes, written and read.
//
//   "ZYLOCON-LISTINGS" 0x1A, a version byte (3), the count of folders (u8);
//   each folder: its path's length (u16) and bytes, its stamp (below), the
//   length of its run of names (u32) and the run; the FNV-1a sum (u64) of
//   everything before it. Then any number of change records: 'C', the
//   folder's place (u8), its stamp, the length (u32) and the run of the
//   names made, the same of the names gone, and the sum (u64) of the
//   record, begun from the sum before it (so that no record counts out of
//   its place).
//
// A stamp is the device and inode (u64 each), then the modification and
// change times (i64 seconds, u32 nanoseconds each).
//
// Every number is little-endian.
#include "platform/carried_listings.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {

namespace {

constexpr std::string_view Magic = "ZYLOCON-LISTINGS\x1a";
constexpr std::uint8_t Version = 3;
constexpr char ChangeMark = 'C';
constexpr std::uint64_t SumStart = 14695981039346656037ull;
constexpr std::size_t PathLimit = 4096;

char Folded(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// FNV-1a, taken eight bytes (little-endian) at a time and the rest one by
// one: a damaged file is found as surely, at an eighth of the cost.
std::uint64_t Sum(std::span<const std::uint8_t> bytes,
                  std::uint64_t sum = SumStart) {
  constexpr std::uint64_t Prime = 1099511628211ull;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, bytes.data() + at, 8);
    } else {
      for (int i = 7; i >= 0; --i) word = word << 8 | bytes[at + i];
    }
    sum = (sum ^ word) * Prime;
  }
  for (; at < bytes.size(); ++at) sum = (sum ^ bytes[at]) * Prime;
  return sum;
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Writer {
 public:
  void Stamp(const FolderStamp& stamp) {
    Number(stamp.device, 8);
    Number(stamp.inode, 8);
    Number(static_cast<std::uint64_t>(stamp.modifiedSeconds), 8);
    Number(stamp.modifiedNanoseconds, 4);
    Number(static_cast<std::uint64_t>(stamp.changedSeconds), 8);
    Number(stamp.changedNanoseconds, 4);
  }
  void Run(const std::vector<std::string_view>& names) {
    std::size_t size = 0;
    for (const std::string_view name : names) size += name.size() + 1;
    Number(size, 4);
    for (const std::string_view name : names) {
      Bytes(name);
      out_.push_back('\0');
    }
  }
  void Bytes(std::string_view text) { out_.append(text); }
  void Number(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// Reads the file front to back; any read past its end fails the reader for
// good, so that a file cut short is found wherever it ends.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool failed() const { return failed_; }
  std::size_t at() const { return at_; }
  std::size_t left() const { return failed_ ? 0 : in_.size() - at_; }
  std::uint64_t Number(int size) {
    if (left() < static_cast<std::size_t>(size)) {
      failed_ = true;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      value |= static_cast<std::uint64_t>(in_[at_ + i]) << (8 * i);
    }
    at_ += static_cast<std::size_t>(size);
    return value;
  }
  FolderStamp Stamp() {
    FolderStamp stamp;
    stamp.device = Number(8);
    stamp.inode = Number(8);
    stamp.modifiedSeconds = static_cast<std::int64_t>(Number(8));
    stamp.modifiedNanoseconds = static_cast<std::uint32_t>(Number(4));
    stamp.changedSeconds = static_cast<std::int64_t>(Number(8));
    stamp.changedNanoseconds = static_cast<std::uint32_t>(Number(4));
    return stamp;
  }
  std::string_view Text(std::size_t length) {
    if (left() < length) {
      failed_ = true;
      return {};
    }
    const std::string_view text(reinterpret_cast<const char*>(in_.data()) + at_,
                                length);
    at_ += length;
    return text;
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

bool FoldedBefore(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char x = Folded(a[i]), y = Folded(b[i]);
    if (x != y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string EncodeCarriedListings(const std::vector<CarriedListing>& listings) {
  Writer out;
  std::size_t size = Magic.size() + 2 + 8;
  for (const CarriedListing& listing : listings) {
    size += listing.folder.size() + 2 + 48 + 4 + listing.names.size();
  }
  out.out().reserve(size);
  out.Bytes(Magic);
  out.Number(Version, 1);
  out.Number(listings.size(), 1);
  for (const CarriedListing& listing : listings) {
    out.Number(listing.folder.size(), 2);
    out.Bytes(listing.folder);
    out.Stamp(listing.stamp);
    out.Number(listing.names.size(), 4);
    out.Bytes(listing.names);
  }
  out.Number(Sum(BytesOf(out.out())), 8);
  return std::move(out.out());
}

std::string EncodeCarriedChange(std::uint64_t& sum, std::size_t folder,
                                const FolderStamp& stamp,
                                const std::vector<std::string_view>& made,
                                const std::vector<std::string_view>& gone) {
  Writer out;
  out.Bytes(std::string_view(&ChangeMark, 1));
  out.Number(folder, 1);
  out.Stamp(stamp);
  out.Run(made);
  out.Run(gone);
  sum = Sum(BytesOf(out.out()), sum);
  out.Number(sum, 8);
  return std::move(out.out());
}

std::optional<std::vector<std::string_view>> NamesOfRun(std::string_view run) {
  if (!run.empty() && run.back() != '\0') return std::nullopt;
  std::vector<std::string_view> names;
  for (std::size_t at = 0; at < run.size();) {
    const std::string_view name = NameAt(run, at);
    names.push_back(name);
    at += name.size() + 1;
  }
  return names;
}

namespace {

// Puts a change to a folder's names into the changes since its run was
// written: a name made that had gone is there again, and one gone that had
// been made is as it was.
void Tell(std::vector<std::string_view>& into,
          std::vector<std::string_view>& undone, std::string_view name) {
  if (auto it = std::find(undone.begin(), undone.end(), name);
      it != undone.end()) {
    undone.erase(it);
  } else if (std::find(into.begin(), into.end(), name) == into.end()) {
    into.push_back(name);
  }
}

}  // namespace

std::optional<CarriedListings> DecodeCarriedListings(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() > CarriedListingsBytesLimit) return std::nullopt;
  Reader in(bytes);
  if (in.Text(Magic.size()) != Magic || in.Number(1) != Version) {
    return std::nullopt;
  }
  const std::size_t folders = static_cast<std::size_t>(in.Number(1));
  if (folders > CarriedFolderLimit) return std::nullopt;
  CarriedListings file;
  file.listings.resize(folders);
  for (CarriedListing& listing : file.listings) {
    const std::size_t pathLength = static_cast<std::size_t>(in.Number(2));
    listing.folder = std::string(in.Text(pathLength));
    if (listing.folder.empty() || listing.folder.front() != '/' ||
        pathLength > PathLimit ||
        listing.folder.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    listing.stamp = in.Stamp();
    const std::size_t length = static_cast<std::size_t>(in.Number(4));
    listing.names = in.Text(length);
    if (in.failed() || (length > 0 && listing.names.back() != '\0')) {
      return std::nullopt;
    }
  }
  const std::size_t listed = in.at();
  if (in.failed() || in.Number(8) != Sum(bytes.first(listed)) || in.failed()) {
    return std::nullopt;
  }
  file.soundBytes = in.at();
  file.lastSum = Sum(bytes.first(listed));
  // The changes, up to the first that is not whole and sound.
  while (in.left() > 0) {
    const std::size_t begun = in.at();
    if (in.Text(1) != std::string_view(&ChangeMark, 1)) break;
    const std::size_t folder = static_cast<std::size_t>(in.Number(1));
    const FolderStamp stamp = in.Stamp();
    const auto made =
        NamesOfRun(in.Text(static_cast<std::size_t>(in.Number(4))));
    const auto gone =
        NamesOfRun(in.Text(static_cast<std::size_t>(in.Number(4))));
    const std::size_t told = in.at();
    const std::uint64_t sum = in.Number(8);
    if (in.failed() || folder >= folders || !made || !gone ||
        sum != Sum(bytes.subspan(begun, told - begun), file.lastSum)) {
      break;
    }
    CarriedListing& listing = file.listings[folder];
    listing.stamp = stamp;
    for (const std::string_view name : *made) {
      Tell(listing.made, listing.gone, name);
    }
    for (const std::string_view name : *gone) {
      Tell(listing.gone, listing.made, name);
    }
    file.soundBytes = in.at();
    file.lastSum = sum;
    ++file.changes;
  }
  return file;
}

bool NameAFolderCanHold(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) ==
             std::string_view::npos;
}

std::string_view NameAt(std::string_view names, std::size_t at) {
  if (at >= names.size()) return {};
  const std::size_t end = names.find('\0', at);
  return names.substr(
      at, (end == std::string_view::npos ? names.size() : end) - at);
}

std::size_t FoldedLowerBound(std::string_view names, std::string_view key) {
  // Halving the run's bytes: the name a middle byte falls in begins after
  // the NUL before it, at most a name's length back.
  std::size_t low = 0, high = names.size();
  while (low < high) {
    std::size_t start = low + (high - low) / 2;
    while (start > low && names[start - 1] != '\0') --start;
    const std::string_view name = NameAt(names, start);
    if (FoldedBefore(name, key)) {
      low = start + name.size() + 1;
    } else {
      high = start;
    }
  }
  return std::min(low, names.size());
}

namespace {

// Sorted into FoldedBefore order by their folded spellings, made once each
// rather than at every comparison, each name once.
void SortFolded(std::vector<std::string_view>& names) {
  std::vector<std::string> folded(names.begin(), names.end());
  for (std::string& name : folded) {
    for (char& c : name) c = Folded(c);
  }
  std::vector<std::uint32_t> order(names.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int byFolded = folded[a].compare(folded[b]);
    return byFolded != 0 ? byFolded < 0 : names[a] < names[b];
  });
  std::vector<std::string_view> sorted;
  sorted.reserve(names.size());
  for (const std::uint32_t i : order) {
    if (sorted.empty() || sorted.back() != names[i]) sorted.push_back(names[i]);
  }
  names = std::move(sorted);
}

}  // namespace

std::string RunOfNames(std::vector<std::string_view> names) {
  SortFolded(names);
  std::size_t size = 0;
  for (const std::string_view name : names) size += name.size() + 1;
  std::string run;
  run.reserve(size);
  for (const std::string_view name : names) {
    run.append(name);
    run.push_back('\0');
  }
  return run;
}

std::string RunWithChanges(std::string_view names,
                           std::vector<std::string_view> made,
                           std::vector<std::string_view> gone) {
  // Where each change falls in the run: a name made goes before the name at
  // its place, a name gone takes its bytes and its NUL out.
  struct Change {
    std::size_t at;
    std::string_view made;   // "" for one gone
    std::size_t goneLength;  // with its NUL
  };
  std::vector<Change> changes;
  for (const std::string_view name : gone) {
    for (std::size_t at = FoldedLowerBound(names, name); at < names.size();) {
      const std::string_view there = NameAt(names, at);
      if (there == name) {
        changes.push_back({at, {}, name.size() + 1});
        break;
      }
      if (FoldedBefore(name, there)) break;
      at += there.size() + 1;
    }
  }
  SortFolded(made);
  for (const std::string_view name : made) {
    const std::size_t at = FoldedLowerBound(names, name);
    if (NameAt(names, at) != name) changes.push_back({at, name, 0});
  }
  std::stable_sort(
      changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return a.at != b.at ? a.at < b.at : a.goneLength < b.goneLength;
      });
  std::string run;
  run.reserve(names.size() + 256 * made.size());
  std::size_t copied = 0;
  for (const Change& change : changes) {
    if (change.at < copied) continue;  // within a name already taken out
    run.append(names.substr(copied, change.at - copied));
    copied = change.at;
    if (change.goneLength == 0) {
      run.append(change.made);
      run.push_back('\0');
    } else {
      copied += change.goneLength;
    }
  }
  run.append(names.substr(std::min(copied, names.size())));
  return run;
}

}  // namespace platform
