// Files by DOS name on the host: the drive map, names matched without regard
// to case, DOS result codes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/carried_listings.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/posix_internal.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The host directory of a drive letter from the drive map, or "" when the
// letter has no mapping.
std::string DriveRoot(const Environment& environment, char letter) {
  std::string root = DriveMapEntry(environment, letter);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Made further down: a file of its own for this program in a folder, and
// the last name of a host path.
// `before` is told each name before a file of that name is made.
int MakeTemporaryFile(
    const std::string& folder, std::string& host,
    const std::function<void(std::string_view)>& before = nullptr);
std::string LastNameOf(const std::string& host);

// A folder is carried (see carried_listings.h) only when it holds at least
// this many names: a smaller one costs less to read than the file does.
constexpr std::size_t CarriedNamesAtLeast = 1000;

// A folder whose time stamps show every change to its names: one on a local
// file system that hands out a time stamp finer than the clock's tick once
// the last one was looked at (ext4, XFS, Btrfs and tmpfs on Linux 6.13 and
// later). Elsewhere two changes within one tick of the clock can leave the
// same stamp, or a share's stamps can be cached: its names are read anew.
bool StampsShowEveryChange(const std::string& folder) {
  static const bool kernel = [] {
    struct utsname system;
    if (::uname(&system) != 0) return false;
    int major = 0, minor = 0;
    if (std::sscanf(system.release, "%d.%d", &major, &minor) != 2) {
      return false;
    }
    return major > 6 || (major == 6 && minor >= 13);
  }();
  if (!kernel) return false;
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // XFS
    case 0x9123683Eu:  // Btrfs
    case 0x01021994u:  // tmpfs
      return true;
    default:
      return false;
  }
}

// The folder's stamp now. Looking at it is what makes the host give the
// next change a stamp of its own.
std::optional<FolderStamp> StampOf(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  FolderStamp stamp;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modifiedSeconds = st.st_mtim.tv_sec;
  stamp.modifiedNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  stamp.changedSeconds = st.st_ctim.tv_sec;
  stamp.changedNanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
  return stamp;
}

// The names of a folder read while a listing scope is open (Files::
// KeepListings). Kept for one operation, in which nothing but this program
// changes the folder's names; the program's own changes are put in as they
// are made. A folder read here has its names as read; a carried one its run
// of names (carried_listings.h) where the carried listings' bytes hold it,
// with this program's changes beside it.
struct Listing {
  bool carried = false;
  std::vector<std::string> read;  // a folder read: its names, any order
  // A carried one: its run of names, the names made and gone since the run
  // was written, its place in the file and the changes of this stretch, in
  // the order made (true for a name made).
  std::string_view run;
  std::set<std::string> made, gone;
  std::size_t place = 0;
  std::vector<std::pair<std::string, bool>> told;
  // The folder's stamp when the names were read or found right, before any
  // change of this program's.
  std::optional<FolderStamp> stamp;
  bool changed = false;  // this program made or removed a name in it
};

struct Listings {
  std::map<std::string, Listing> folders;
  int depth = 0;
  // The file the listings are carried in (a host path; "" for none), and
  // what it held, read once a scope when first needed (none until then).
  std::string carriedFile;
  std::vector<std::uint8_t> carriedBytes;
  std::optional<CarriedListings> carried;
  std::size_t folderReads = 0;
};
Listings listings;

// Every kept listing goes: a change this program made that is not told
// name by name.
void ListingsStale() { listings.folders.clear(); }

// Clears the kept listings when it goes: the change it guards is made
// after the look-ups of its paths, which may have read a listing again.
struct ListingsStaleAfter {
  ListingsStaleAfter() = default;
  ListingsStaleAfter(const ListingsStaleAfter&) = delete;
  ListingsStaleAfter& operator=(const ListingsStaleAfter&) = delete;
  ~ListingsStaleAfter() { ListingsStale(); }
};

// The carried listings file, read on first need. One that is not this
// program's own (see OwnFile), or not whole and sound, carries none.
CarriedListings& CarriedFile() {
  if (!listings.carried) {
    listings.carried = CarriedListings{};
    const int fd =
        ::open(listings.carriedFile.c_str(),
               O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
        (st.st_mode & 022) == 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= CarriedListingsBytesLimit) {
      // The names stay where they lie in its bytes, kept with them.
      std::vector<std::uint8_t>& bytes = listings.carriedBytes;
      bytes.resize(static_cast<std::size_t>(st.st_size));
      std::size_t got = 0;
      while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got == bytes.size()) {
        if (auto read = DecodeCarriedListings(bytes)) {
          listings.carried = std::move(read);
        }
      }
    }
    if (fd >= 0) ::close(fd);
  }
  return *listings.carried;
}

// The kept listing of a folder: the one in memory, else the carried one
// when the folder's stamp is still the one it was carried with, else none.
Listing* KeptListing(const std::string& folder) {
  if (auto it = listings.folders.find(folder); it != listings.folders.end()) {
    return &it->second;
  }
  if (listings.carriedFile.empty()) return nullptr;
  const std::vector<CarriedListing>& carriedOnes = CarriedFile().listings;
  for (std::size_t place = 0; place < carriedOnes.size(); ++place) {
    const CarriedListing& carried = carriedOnes[place];
    if (carried.folder != folder) continue;
    if (!StampsShowEveryChange(folder)) return nullptr;
    const std::optional<FolderStamp> now = StampOf(folder);
    if (!now || *now != carried.stamp) return nullptr;
    Listing& listing = listings.folders[folder];
    listing.carried = true;
    listing.run = carried.names;
    listing.made = {carried.made.begin(), carried.made.end()};
    listing.gone = {carried.gone.begin(), carried.gone.end()};
    listing.place = place;
    listing.stamp = now;
    return &listing;
  }
  return nullptr;
}

// Reads a folder for its kept listing; its stamp is taken first, so that a
// change during the read shows.
Listing* ReadListing(const std::string& folder) {
  const std::optional<FolderStamp> stamp = StampOf(folder);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return nullptr;
  ++listings.folderReads;
  Listing& listing = listings.folders[folder];
  listing = Listing{};
  listing.stamp = stamp;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    listing.read.emplace_back(entryName);
  }
  ::closedir(dir);
  return &listing;
}

// The first in byte order of `name`'s spellings without regard to case in
// a carried run, those this program removed left out.
std::optional<std::string_view> MatchInRun(const Listing& listing,
                                           std::string_view name) {
  // An upper-case key sorts before every spelling of the name.
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  std::optional<std::string_view> found;
  for (std::size_t at = FoldedLowerBound(listing.run, key);
       at < listing.run.size();) {
    const std::string_view there = NameAt(listing.run, at);
    if (!SameNameNoCase(there, name)) break;
    if (!listing.gone.contains(std::string(there))) {
      found = there;
      break;
    }
    at += there.size() + 1;
  }
  for (const std::string& made : listing.made) {
    if (SameNameNoCase(made, name) && (!found || made < *found)) found = made;
  }
  return found;
}

// The first in byte order of a kept listing's names that match `name`
// without regard to case. A carried name that no folder can hold (the file
// was not written by this program) has the folder read instead.
std::optional<std::string> MatchIn(const std::string& folder, Listing* listing,
                                   std::string_view name) {
  if (listing->carried) {
    const std::optional<std::string_view> found = MatchInRun(*listing, name);
    if (!found || NameAFolderCanHold(*found)) {
      return found ? std::optional<std::string>(*found) : std::nullopt;
    }
    listing = ReadListing(folder);
    if (listing == nullptr) return std::nullopt;
  }
  const std::string* found = nullptr;
  for (const std::string& entryName : listing->read) {
    if (SameNameNoCase(entryName, name) && (!found || entryName < *found)) {
      found = &entryName;
    }
  }
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

// The kept listing of the folder of a host path that is about to change,
// brought in from the carried ones before the change, while its stamp can
// still show it is right. None is read for it.
void ListingWillChange(const std::string& host) {
  if (listings.depth == 0) return;
  static_cast<void>(KeptListing(FolderOf(host)));
}

// A name made (or gone) in a folder whose listing is kept.
void ListingChanged(const std::string& host, bool made) {
  if (listings.depth == 0) return;
  const auto it = listings.folders.find(FolderOf(host));
  if (it == listings.folders.end()) return;
  Listing& listing = it->second;
  std::string name = LastNameOf(host);
  listing.changed = true;
  if (!listing.carried) {
    std::vector<std::string>& names = listing.read;
    if (made) {
      names.push_back(std::move(name));
    } else if (auto gone = std::find(names.begin(), names.end(), name);
               gone != names.end()) {
      names.erase(gone);
    }
    return;
  }
  listing.told.emplace_back(name, made);
  if (made) {
    if (!listing.gone.erase(name)) listing.made.insert(std::move(name));
  } else if (!listing.made.erase(name)) {
    listing.gone.insert(std::move(name));
  }
}

// Writes the carried listings file whole, beside the old one and renamed
// over it. It is not flushed: one lost or cut short is only read anew.
void WriteCarriedFile(const std::string& bytes) {
  std::string temporary;
  const int fd = MakeTemporaryFile(FolderOf(listings.carriedFile), temporary);
  if (fd < 0) return;
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (put != bytes.size() || !closed ||
      ::rename(temporary.c_str(), listings.carriedFile.c_str()) != 0) {
    static_cast<void>(::unlink(temporary.c_str()));
  }
}

// Tells the carried listings file of changes at its end: true when they
// are there whole, false when the file is no longer as it was read (it is
// then written whole instead). A record cut short by a crash is found by its
// sum, and the folder it told of is read again.
bool AppendToCarriedFile(const std::string& changes) {
  const int fd = ::open(
      listings.carriedFile.c_str(),
      O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool told =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) == listings.carriedBytes.size() &&
      static_cast<std::size_t>(st.st_size) == CarriedFile().soundBytes;
  if (told) {
    told = ::write(fd, changes.data(), changes.size()) ==
           static_cast<ssize_t>(changes.size());
  }
  return ::close(fd) == 0 && told;
}

// A carried file takes this many records of changes before it is written
// whole again.
constexpr std::size_t CarriedChangesAtMost = 256;

// At the end of a listing scope: the kept listings of large folders are
// carried to the next run with the folders' stamps as they are now. A
// carried folder this program changed has its changes told at the end of
// the file; a folder read here has the file written whole. A folder that
// changed meanwhile while this program changed nothing in it was changed by
// another: it is not carried.
void CarryListings() {
  if (listings.carriedFile.empty()) return;
  struct Carrying {
    const std::string* folder;
    Listing* listing;
    FolderStamp now;
  };
  std::vector<Carrying> carrying;
  bool whole = false;
  for (auto& [folder, listing] : listings.folders) {
    const bool large =
        listing.carried || listing.read.size() >= CarriedNamesAtLeast;
    if (!large || !listing.stamp || folder.size() > 4096 ||
        !StampsShowEveryChange(folder)) {
      continue;
    }
    const std::optional<FolderStamp> now = StampOf(folder);
    if (!now || (!listing.changed && *now != *listing.stamp)) continue;
    if (listing.carried && !listing.changed) continue;  // carried as it is
    whole = whole || !listing.carried;
    carrying.push_back({&folder, &listing, *now});
  }
  if (carrying.empty()) return;
  CarriedListings& file = CarriedFile();
  whole = whole || file.changes >= CarriedChangesAtMost ||
          file.soundBytes != listings.carriedBytes.size();
  if (!whole) {
    std::string changes;
    std::uint64_t sum = file.lastSum;
    for (const Carrying& c : carrying) {
      // This stretch's changes, each name once, as they came to.
      std::set<std::string> made, gone;
      for (const auto& [name, isMade] : c.listing->told) {
        std::set<std::string>& into = isMade ? made : gone;
        std::set<std::string>& undone = isMade ? gone : made;
        if (!undone.erase(name)) into.insert(name);
      }
      changes += EncodeCarriedChange(
          sum, c.listing->place, c.now,
          std::vector<std::string_view>(made.begin(), made.end()),
          std::vector<std::string_view>(gone.begin(), gone.end()));
    }
    if (AppendToCarriedFile(changes)) return;
  }
  // Written whole: each folder's run with every change since put in, the
  // folders carried before and not met this time kept, newest first.
  std::deque<std::string> runs;
  std::vector<CarriedListing> carried;
  for (const Carrying& c : carrying) {
    std::string_view run;
    if (!c.listing->carried) {
      run = runs.emplace_back(RunOfNames(std::vector<std::string_view>(
          c.listing->read.begin(), c.listing->read.end())));
    } else {
      run = runs.emplace_back(
          RunWithChanges(c.listing->run,
                         std::vector<std::string_view>(c.listing->made.begin(),
                                                       c.listing->made.end()),
                         std::vector<std::string_view>(c.listing->gone.begin(),
                                                       c.listing->gone.end())));
    }
    carried.push_back({*c.folder, c.now, run, {}, {}});
  }
  for (const CarriedListing& old : file.listings) {
    if (carried.size() >= CarriedFolderLimit) break;
    if (listings.folders.contains(old.folder)) continue;
    carried.push_back(
        {old.folder,
         old.stamp,
         runs.emplace_back(RunWithChanges(old.names, old.made, old.gone)),
         {},
         {}});
  }
  // A file too long to be read again is not written: its folders (millions
  // of names) are read each time instead of a file of their names written.
  std::size_t size = 0;
  for (const CarriedListing& listing : carried) size += listing.names.size();
  if (size > CarriedListingsBytesLimit / 2) return;
  WriteCarriedFile(EncodeCarriedListings(carried));
}

// The entry of `directory` that matches `name`: the exact spelling when it
// exists, else the first (in byte order) that matches without regard to case.
// `isDirectory` says whether the exact spelling was found to be a folder
// itself (not a link to one), which its look-up has then shown already.
std::optional<std::string> FindEntry(const std::string& directory,
                                     const std::string& name,
                                     bool& isDirectory) {
  const std::string exact = directory + "/" + name;
  struct stat st;
  isDirectory = false;
  if (::lstat(exact.c_str(), &st) == 0) {
    isDirectory = S_ISDIR(st.st_mode);
    return name;
  }
  if (listings.depth > 0) {
    Listing* listing = KeptListing(directory);
    if (listing == nullptr) listing = ReadListing(directory);
    if (listing == nullptr) return std::nullopt;
    return MatchIn(directory, listing, name);
  }
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (SameNameNoCase(entryName, name) && (!found || entryName < *found)) {
      found = std::string(entryName);
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::size_t FoldersReadForLookUps() { return listings.folderReads; }

int ResolvePath(const Environment& environment, std::string_view path,
                bool forCreate, std::string& hostPath, bool exactLast) {
  std::string base;
  bool driveRooted = false;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') ||
       (path[0] >= 'a' && path[0] <= 'z'))) {
    base = DriveRoot(environment, path[0]);
    if (base.empty()) return IoPathNotFound;
    path.remove_prefix(2);
    driveRooted = true;
  } else if (!path.empty() && IsSeparator(path[0])) {
    base = "/";
  } else {
    base = environment.CurrentDirectory();
  }
  if (path.find('\0') != std::string_view::npos) return IoPathNotFound;
  const std::vector<std::string> parts = SplitComponents(path);
  if (parts.empty()) {
    hostPath = base;
    return IoOk;
  }
  std::string current = base;
  std::size_t rootLength = current.size();
  // Whether `current` is known to be a folder: a part found as a folder by
  // its own look-up is not looked at a second time before the next part.
  bool folder = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") continue;
    if (part == "..") {
      folder = false;
      // A drive path never climbs above its drive's directory.
      const std::size_t slash = current.find_last_of('/');
      if (driveRooted && current.size() <= rootLength) continue;
      if (slash == std::string::npos) continue;
      current.erase(slash == 0 ? 1 : slash);
      continue;
    }
    if (!folder && !IsDirectory(current)) return IoPathNotFound;
    const std::string prefix = current == "/" ? "" : current;
    folder = false;
    if (last && exactLast) {
      current = prefix + "/" + part;
    } else if (std::optional<std::string> entry =
                   FindEntry(current, part, folder)) {
      current = prefix + "/" + *entry;
    } else if (last) {
      if (!forCreate) {
        hostPath = prefix + "/" + part;
        return IoFileNotFound;
      }
      current = prefix + "/" + part;
    } else {
      return IoPathNotFound;
    }
  }
  hostPath = current;
  return IoOk;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(handle_);
}

std::string FolderOf(const std::string& host) {
  const std::size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

std::string FollowLinks(
    std::string path,
    const std::function<bool(const std::string& link, const struct stat& st)>&
        stop) {
  // As many links as the host follows in one path.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (stop(path, st)) return {};
    std::string target(4096, '\0');
    const ssize_t length =
        ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) {
      return {};
    }
    target.resize(static_cast<std::size_t>(length));
    path = target.starts_with('/') ? target : FolderOf(path) + "/" + target;
  }
  return {};
}

namespace {

bool RunningAsRoot() { return ::geteuid() == 0; }

// The file a sysop's link leads to, or "" when the way there passes a link
// that is not the sysop's. A link belongs to whoever made it; one of another
// user's, planted in a folder the BBS's own user writes, would have this
// program, run as root, write wherever that user points it. So every link on
// the way must belong to root or to the user this program runs as.
std::string SysopsLinkTarget(const std::string& host) {
  const uid_t self = ::geteuid();
  return FollowLinks(host, [self](const std::string&, const struct stat& st) {
    return st.st_uid != 0 && st.st_uid != self;
  });
}

// The umask, read once: the process has no way to look at it without
// setting it, and it does not change while the program runs.
mode_t Umask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

mode_t PermissionsOf(Access access) {
  switch (access) {
    case Access::Group:
      return 0660;
    case Access::Owner:
      return 0600;
    case Access::Everyone:
      break;
  }
  return 0666;
}

int AccessFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return O_RDONLY;
    case OpenMode::ReadWrite:
      return O_RDWR;
    case OpenMode::Create:
    case OpenMode::CreateNew:
    case OpenMode::CreateNewExact:
      return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::Append:
      return O_WRONLY | O_APPEND;
  }
  return O_RDONLY;
}

std::string LastNameOf(const std::string& host) {
  const std::size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// A file or folder made here belongs with its folder: it takes the folder's
// group, and its owner when this program runs as root (for a sysop who runs
// it as root in folders the BBS's own user keeps). Where that can't be done
// the file stays as made.
void AdoptFolderOwnership(int fd, const std::string& host) {
  struct stat folder;
  if (::stat(FolderOf(host).c_str(), &folder) != 0) return;
  const uid_t owner = RunningAsRoot() ? folder.st_uid : static_cast<uid_t>(-1);
  [[maybe_unused]] const int ignored = ::fchown(fd, owner, folder.st_gid);
}

// An open that waits (a file on a slow or hung network share) can be ended
// by a signal; the program then ends as the signal asks instead of trying
// again for ever.
int OpenInterruptibly(const std::string& host, int flags, mode_t permissions) {
  for (;;) {
    const int fd = ::open(host.c_str(), flags, permissions);
    if (fd >= 0 || errno != EINTR) return fd;
    EndAtOpenBoundary();
  }
}

// A name of its own for a temporary file in a folder: the prefix, four
// random letters or digits and .tmp, an eight-three name that DOS can show.
std::string TemporaryName() {
  static std::mt19937 generator{std::random_device{}()};
  static constexpr char Letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<int> pick(0, 35);
  std::string name(TemporaryPrefix);
  for (int i = 0; i < 4; ++i) name += Letters[pick(generator)];
  return name + ".tmp";
}

// Makes a new file for its owner only in a folder under a temporary name
// nothing else has; the descriptor, or -1 with errno.
int MakeTemporaryFile(const std::string& folder, std::string& host,
                      const std::function<void(std::string_view)>& before) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName();
    if (before) before(name);
    host = (folder == "/" ? "" : folder) + "/" + name;
    const int fd = OpenInterruptibly(
        host, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// DOS refuses a read or write over a range another node has locked, and the
// record layer waits and retries on that refusal. Linux locks are only
// advisory, so look for a conflicting lock first and answer 33 as DOS would.
bool LockedByAnother(File& file, std::int64_t offset, std::size_t length,
                     short type) {
  if (length == 0) return false;
  struct flock probe {};
  probe.l_type = type;
  probe.l_whence = SEEK_SET;
  probe.l_start = offset;
  probe.l_len = static_cast<off_t>(length);
  if (::fcntl(file.handle(), F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

[[nodiscard]] int SyncFolder(const std::string& host) {
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosCodeFromErrno(errno);
  const int result = ::fsync(fd);
  ::close(fd);
  return result == 0 || errno == EINVAL ? IoOk : IoDiskWriteError;
}

// Empties the directory `name` of the opened folder `parent` and removes
// it, every step relative to an opened directory so that a link met on the
// way is removed itself and never followed.
int RemoveWorkDirectoryIn(int parent, const std::string& name) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return IoPathNotFound;
  }
  if (S_ISLNK(st.st_mode)) {
    return ::unlinkat(parent, name.c_str(), 0) == 0 ? IoOk : IoAccessDenied;
  }
  if (!S_ISDIR(st.st_mode)) return IoPathNotFound;
  const int fd = ::openat(parent, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return IoAccessDenied;
  const int listing = ::dup(fd);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(fd);
    return IoAccessDenied;
  }
  while (const dirent* entry = ::readdir(dir)) {
    StopIfTerminated();
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    struct stat inner;
    if (::fstatat(fd, entry->d_name, &inner, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(inner.st_mode)) {
      continue;
    }
    // One that can't go keeps the directory from going: that is reported.
    static_cast<void>(::unlinkat(fd, entry->d_name, 0));
  }
  ::closedir(dir);
  ::close(fd);
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? IoOk
                                                             : IoAccessDenied;
}

void OnLockWake(int) {}

// The signal that ends a lock's wait: a real-time one, which nothing else
// in the program sends or waits for, handled without SA_RESTART so that the
// blocking lock call returns.
int LockWakeSignal() {
  static const int signal = [] {
    const int chosen = SIGRTMIN + 2;
    struct sigaction sa {};
    sa.sa_handler = OnLockWake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(chosen, &sa, nullptr);
    return chosen;
  }();
  return signal;
}

// Ends the wait of a lock call that the thread which made it is blocked
// in, once its time is up or keys are typed: until then it blocks itself,
// on a condition or in poll, and wakes for nothing else. A signal that
// lands just before the call begins would be lost, so once the wait is to
// end it is sent again every few milliseconds until the caller says the
// call has returned.
class LockWaker {
  static constexpr std::chrono::milliseconds TerminationLook{50};

 public:
  LockWaker(int milliseconds, bool wakeOnInput)
      : target_(::pthread_self()),
        wakeOnTermination_(!TerminationDeferred()),
        inputWake_(WakePipe(wakeOnInput)),
        thread_([this, milliseconds, wakeOnInput] {
          Run(milliseconds, wakeOnInput);
        }) {}
  ~LockWaker() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (inputWake_[1] >= 0) {
      const char byte = 0;
      [[maybe_unused]] const ssize_t written = ::write(inputWake_[1], &byte, 1);
    }
    thread_.join();
    for (const int fd : inputWake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  LockWaker(const LockWaker&) = delete;
  LockWaker& operator=(const LockWaker&) = delete;

 private:
  void Run(int milliseconds, bool wakeOnInput) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() +
        std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    // The wait ends at its time, and as well when the program is told to
    // end: a signal that came just before the lock call began has left only
    // its mark, so the mark is looked at every few tens of milliseconds.
    const auto slice = [&] {
      if (milliseconds < 0) return TerminationLook;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      return std::clamp(left, std::chrono::milliseconds(0), TerminationLook);
    };
    const auto over = [&] {
      return (milliseconds >= 0 && Clock::now() >= deadline) ||
             (wakeOnTermination_ && TerminationCame());
    };
    if (wakeOnInput && inputWake_[0] >= 0) {
      // Keys on the terminal, or the end of the wait (a byte on the pipe).
      struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0},
                              {inputWake_[0], POLLIN, 0}};
      for (;;) {
        const int ready = ::poll(fds, 2, static_cast<int>(slice().count()));
        if (ready < 0 && errno == EINTR) continue;
        if (fds[1].revents != 0) return;  // the call returned
        if (ready != 0 || over()) break;  // keys, the time, a terminal gone
      }
    } else {
      std::unique_lock<std::mutex> hold(mutex_);
      while (!changed_.wait_for(hold, slice(), [this] { return done_; })) {
        if (over()) break;
      }
      if (done_) return;
    }
    std::unique_lock<std::mutex> hold(mutex_);
    while (!done_) {
      ::pthread_kill(target_, LockWakeSignal());
      changed_.wait_for(hold, std::chrono::milliseconds(5),
                        [this] { return done_; });
    }
  }

  // A pipe whose byte tells a thread waiting in poll that the call has
  // returned; none when keys don't end the wait, or when it can't be made.
  static std::array<int, 2> WakePipe(bool wanted) {
    std::array<int, 2> fds{-1, -1};
    if (wanted && ::pipe2(fds.data(), O_CLOEXEC) != 0) fds = {-1, -1};
    return fds;
  }

  pthread_t target_;
  // Whether a termination ends the wait: not while ends are deferred, when
  // the program is to go on to its next step boundary first.
  bool wakeOnTermination_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::array<int, 2> inputWake_;
  std::thread thread_;
};

class PosixFiles final : public Files {
 public:
  PosixFiles(const Environment& environment, Clock* waitClock)
      : environment_(environment), waitClock_(waitClock) {}

  int OpenFile(std::string_view path, OpenMode mode, File& file, Access access,
               Links links) override {
    const bool exact = mode == OpenMode::CreateNewExact;
    const bool creating =
        mode == OpenMode::Create || mode == OpenMode::CreateNew || exact;
    std::string host;
    if (int code = ResolvePath(environment_, path, creating, host, exact)) {
      return code;
    }
    if (links == Links::Follow) {
      // The links are followed here, and the file they lead to is opened as
      // one that may not be a link: one put in its place meanwhile is
      // refused like any other.
      host = SysopsLinkTarget(host);
      if (host.empty()) return IoAccessDenied;
    }
    // Not blocking: a FIFO in a file's place would otherwise hold the open
    // until something writes to it. It is no regular file and is refused.
    const int flags =
        O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | AccessFlags(mode);
    int fd = OpenInterruptibly(host, flags, PermissionsOf(access));
    bool made = fd >= 0 && (flags & O_CREAT) != 0;
    if (fd < 0 && errno == EEXIST && mode == OpenMode::Create) {
      // An existing file is truncated instead, but never through a link.
      fd = OpenInterruptibly(host, (flags & ~(O_CREAT | O_EXCL)) | O_TRUNC, 0);
      made = false;
    }
    if (fd < 0) {
      if (errno == EEXIST && (mode == OpenMode::CreateNew || exact)) {
        return IoFileExists;
      }
      // A link where none may be: the file is there, but not to be used.
      if (errno == ELOOP) return IoAccessDenied;
      return DosCodeFromErrno(errno);
    }
    if (made) ListingChanged(host, true);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return IoAccessDenied;  // a directory, a device, a FIFO: no file
    }
    // Of the status flags it was opened with only the append stays: set
    // as known, without reading them back first.
    ::fcntl(fd, F_SETFL, flags & O_APPEND);
    if (made) AdoptFolderOwnership(fd, host);
    file = File(fd);
    return IoOk;
  }

  int BeginReplace(std::string_view path, Links links, Access access,
                   Replacement& replacement) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, true, host)) return code;
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) && links == Links::Follow) {
        host = SysopsLinkTarget(host);
        if (host.empty()) return IoAccessDenied;
        if (::lstat(host.c_str(), &st) != 0) return DosCodeFromErrno(errno);
        if (!S_ISREG(st.st_mode)) return IoAccessDenied;
      } else if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) {
        return IoAccessDenied;
      }
    } else if (errno != ENOENT) {
      return DosCodeFromErrno(errno);
    }
    const ListingsStaleAfter stale;
    std::string temporary;
    const int fd = MakeTemporaryFile(
        FolderOf(host), temporary,
        [&](std::string_view name) { BeforeTemporary(path, name); });
    if (fd < 0) return DosCodeFromErrno(errno);
    replacement.file = File(fd);
    replacement.target = host;
    replacement.temporary = temporary;
    replacement.access = access;
    return IoOk;
  }

  int CommitReplace(Replacement& replacement) override {
    const ListingsStaleAfter stale;
    if (!replacement.file.IsOpen()) return IoInvalidHandle;
    const int fd = replacement.file.handle();
    int code = Sync(replacement.file);
    // The new version takes the place of the old one in every respect the
    // BBS and the tosser rely on: its owner, group and mode. A file that was
    // not there, or a link replaced, gets those of a file made new.
    struct stat old;
    uid_t owner;
    gid_t group;
    mode_t mode;
    if (::lstat(replacement.target.c_str(), &old) == 0 &&
        S_ISREG(old.st_mode)) {
      owner = old.st_uid;
      group = old.st_gid;
      mode = old.st_mode & 07777;
    } else {
      struct stat folder;
      if (::stat(FolderOf(replacement.target).c_str(), &folder) != 0) {
        folder.st_uid = ::geteuid();
        folder.st_gid = ::getegid();
      }
      owner = folder.st_uid;
      group = folder.st_gid;
      mode = PermissionsOf(replacement.access) & ~Umask();
    }
    if (replacement.access == Access::Owner) mode = 0600;
    if (code == IoOk) {
      [[maybe_unused]] const int ignored =
          ::fchown(fd, RunningAsRoot() ? owner : static_cast<uid_t>(-1), group);
      if (::fchmod(fd, mode) != 0) code = DosCodeFromErrno(errno);
    }
    const int closeCode = Close(replacement.file);
    if (code == IoOk) code = closeCode;
    if (code == IoOk && ::rename(replacement.temporary.c_str(),
                                 replacement.target.c_str()) != 0) {
      code = DosCodeFromErrno(errno);
    }
    if (code != IoOk) {
      // Best effort, after the failure that is returned.
      static_cast<void>(::unlink(replacement.temporary.c_str()));
      return code;
    }
    // The new version is in place for every reader: the flush of its folder
    // guards the rename against a crash of the host only, and the version
    // stands whatever it answers.
    static_cast<void>(SyncFolder(FolderOf(replacement.target)));
    return IoOk;
  }

  void AbandonReplace(Replacement& replacement) override {
    const ListingsStaleAfter stale;
    // What was written is given up: neither the close nor the removal has
    // anything left to lose.
    if (replacement.file.IsOpen()) {
      static_cast<void>(Close(replacement.file));
    }
    if (!replacement.temporary.empty()) {
      static_cast<void>(::unlink(replacement.temporary.c_str()));
    }
    replacement.temporary.clear();
  }

  int OpenScratch(std::string_view directory, File& file) override {
    const ListingsStaleAfter stale;
    std::string host;
    if (int code = ResolvePath(environment_, directory, false, host)) {
      return code == IoFileNotFound ? IoPathNotFound : code;
    }
    int fd = OpenInterruptibly(host, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // A file system without unnamed files: a temporary name, removed at
      // once.
      std::string temporary;
      fd = MakeTemporaryFile(host, temporary);
      // Should the name stay, the file is still this run's alone: a
      // temporary name, for its owner only.
      if (fd >= 0) static_cast<void>(::unlink(temporary.c_str()));
    }
    if (fd < 0) return DosCodeFromErrno(errno);
    file = File(fd);
    return IoOk;
  }

  int RemoveWorkDirectory(std::string_view path) override {
    const ListingsStaleAfter stale;
    std::string host;
    if (ResolvePath(environment_, path, false, host) != IoOk) {
      return IoPathNotFound;
    }
    const int parent =
        ::open(FolderOf(host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return IoPathNotFound;
    const std::string name = LastNameOf(host);
    const int code = RemoveWorkDirectoryIn(parent, name);
    ::close(parent);
    return code;
  }

  bool OwnFile(File& file) override {
    struct stat st;
    if (!file.IsOpen() || ::fstat(file.handle(), &st) != 0) return false;
    return S_ISREG(st.st_mode) &&
           (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
           (st.st_mode & 022) == 0;
  }

  bool SameDirectory(std::string_view a, std::string_view b) override {
    std::string hostA, hostB;
    if (ResolvePath(environment_, a, false, hostA) != IoOk ||
        ResolvePath(environment_, b, false, hostB) != IoOk) {
      return false;
    }
    struct stat stA, stB;
    return ::stat(hostA.c_str(), &stA) == 0 &&
           ::stat(hostB.c_str(), &stB) == 0 && S_ISDIR(stA.st_mode) &&
           S_ISDIR(stB.st_mode) && stA.st_dev == stB.st_dev &&
           stA.st_ino == stB.st_ino;
  }

  Transfer Read(File& file, std::span<std::uint8_t> into) override {
    if (!file.IsOpen()) return {IoInvalidHandle, 0};
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t moved =
          ::read(file.handle(), into.data() + done, into.size() - done);
      if (moved < 0) {
        if (errno == EINTR) continue;
        return {DosCodeFromErrno(errno) == IoLockViolation ? IoLockViolation
                                                           : IoDiskReadError,
                done};
      }
      if (moved == 0) break;
      done += static_cast<std::size_t>(moved);
    }
    return {IoOk, done};
  }

  Transfer Write(File& file, std::span<const std::uint8_t> from) override {
    if (!file.IsOpen()) return {IoInvalidHandle, 0};
    std::size_t done = 0;
    while (done < from.size()) {
      const ssize_t moved =
          ::write(file.handle(), from.data() + done, from.size() - done);
      if (moved < 0) {
        if (errno == EINTR) continue;
        const int code = DosCodeFromErrno(errno);
        return {code == IoAccessDenied || code == IoLockViolation
                    ? code
                    : IoDiskWriteError,
                done};
      }
      if (moved == 0) return {IoDiskWriteError, done};
      done += static_cast<std::size_t>(moved);
    }
    return {IoOk, done};
  }

  int Seek(File& file, std::int64_t offset) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    if (offset < 0) return IoDiskReadError;
    if (::lseek(file.handle(), offset, SEEK_SET) < 0) {
      return DosCodeFromErrno(errno);
    }
    return IoOk;
  }

  int Size(File& file, std::int64_t& size) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    struct stat st;
    if (::fstat(file.handle(), &st) != 0) return DosCodeFromErrno(errno);
    size = st.st_size;
    return IoOk;
  }

  int Truncate(File& file, std::int64_t length) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    if (length < 0) return IoDiskWriteError;
    int result;
    do {
      result = ::ftruncate(file.handle(), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? IoOk : DosCodeFromErrno(errno);
  }

  int Sync(File& file) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    if (::fdatasync(file.handle()) != 0 && errno != EINVAL) {
      return IoDiskWriteError;
    }
    return IoOk;
  }

  int Close(File& file) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    const int fd = file.Release();
    if (::close(fd) != 0 && errno != EINTR) return IoDiskWriteError;
    return IoOk;
  }

  Transfer ReadAt(File& file, std::int64_t offset,
                  std::span<std::uint8_t> into) override {
    if (!file.IsOpen()) return {IoInvalidHandle, 0};
    if (offset < 0) return {IoDiskReadError, 0};
    if (LockedByAnother(file, offset, into.size(), F_RDLCK)) {
      return {IoLockViolation, 0};
    }
    std::size_t done = 0;
    while (done < into.size()) {
      const ssize_t moved =
          ::pread(file.handle(), into.data() + done, into.size() - done,
                  offset + static_cast<std::int64_t>(done));
      if (moved < 0) {
        if (errno == EINTR) continue;
        return {IoDiskReadError, done};
      }
      if (moved == 0) return {IoDiskReadError, done};  // past the end
      done += static_cast<std::size_t>(moved);
    }
    return {IoOk, done};
  }

  Transfer WriteAt(File& file, std::int64_t offset,
                   std::span<const std::uint8_t> from) override {
    if (!file.IsOpen()) return {IoInvalidHandle, 0};
    if (offset < 0) return {IoDiskWriteError, 0};
    if (LockedByAnother(file, offset, from.size(), F_WRLCK)) {
      return {IoLockViolation, 0};
    }
    std::size_t done = 0;
    while (done < from.size()) {
      const ssize_t moved =
          ::pwrite(file.handle(), from.data() + done, from.size() - done,
                   offset + static_cast<std::int64_t>(done));
      if (moved < 0) {
        if (errno == EINTR) continue;
        const int code = DosCodeFromErrno(errno);
        return {code == IoAccessDenied ? code : IoDiskWriteError, done};
      }
      if (moved == 0) return {IoDiskWriteError, done};
      done += static_cast<std::size_t>(moved);
    }
    return {IoOk, done};
  }

  // Locks belong to the open file description, not to the process:
  // refreshing a file's length opens and closes a second handle while the
  // header lock is held, and that close would drop a classic POSIX lock.
  int LockRegion(File& file, std::int64_t offset, std::int64_t length,
                 bool lock) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    struct flock region {};
    region.l_type = lock ? F_WRLCK : F_UNLCK;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    if (::fcntl(file.handle(), F_OFD_SETLK, &region) == 0) return IoOk;
    if (errno == EAGAIN || errno == EACCES) return IoLockViolation;
    if (errno == EBADF) return IoInvalidHandle;
    return IoLockViolation;
  }

  void KeepListings(bool keep) override {
    if (keep) {
      ++listings.depth;
    } else if (listings.depth > 0 && --listings.depth == 0) {
      // A scope left by a failure or the end of the program carries
      // nothing: what it changed is found from the folders' stamps.
      if (std::uncaught_exceptions() == 0) {
        try {
          CarryListings();
        } catch (...) {
          // Not carried: the next run reads the folders.
        }
      }
      ListingsStale();
      listings.carried.reset();
      listings.carriedBytes = {};
    }
  }

  void CarryListingsIn(std::string_view path) override {
    std::string host;
    listings.carriedFile.clear();
    // This program's own file, always made under its own spelling: no
    // folder is read at the start of every run to look for another.
    if (ResolvePath(environment_, path, true, host, true) == IoOk) {
      listings.carriedFile = host;
    }
  }

  int WaitLockRegion(File& file, std::int64_t offset, std::int64_t length,
                     int milliseconds, bool wakeOnInput) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    if (milliseconds == 0) return LockRegion(file, offset, length, true);
    if (waitClock_ != nullptr) {
      if (LockRegion(file, offset, length, true) == IoOk) return IoOk;
      waitClock_->Sleep(milliseconds < 0 ? 1000 : milliseconds);
      return LockRegion(file, offset, length, true);
    }
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    LockWakeSignal();
    const LockWaker waker(milliseconds, wakeOnInput);
    if (::fcntl(file.handle(), F_OFD_SETLKW, &region) == 0) return IoOk;
    if (errno == EBADF) return IoInvalidHandle;
    return IoLockViolation;
  }

  int GetFileTime(std::string_view path, std::uint32_t& packed) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) return code;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return DosCodeFromErrno(errno);
    struct tm tm;
    const time_t seconds = st.st_mtime;
    ::localtime_r(&seconds, &tm);
    const int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    packed = static_cast<std::uint32_t>(
        (((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday) << 16) |
        (tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2));
    return IoOk;
  }

  int SetFileTime(std::string_view path, std::uint32_t packed) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) return code;
    struct tm tm {};
    const std::uint32_t date = packed >> 16;
    const std::uint32_t time = packed & 0xFFFF;
    tm.tm_year = static_cast<int>((date >> 9) + 80);
    tm.tm_mon = static_cast<int>(((date >> 5) & 15)) - 1;
    tm.tm_mday = static_cast<int>(date & 31);
    tm.tm_hour = static_cast<int>(time >> 11);
    tm.tm_min = static_cast<int>((time >> 5) & 63);
    tm.tm_sec = static_cast<int>((time & 31) * 2);
    tm.tm_isdst = -1;
    const time_t seconds = ::mktime(&tm);
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    times[0].tv_nsec = UTIME_OMIT;
    if (::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return DosCodeFromErrno(errno);
    }
    return IoOk;
  }

  int FileLength(std::string_view path, std::int64_t& length) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) return code;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return DosCodeFromErrno(errno);
    length = st.st_size;
    return IoOk;
  }

  bool Exists(std::string_view path) override {
    std::string host;
    if (ResolvePath(environment_, path, false, host) != IoOk) return false;
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool DirectoryExists(std::string_view path) override {
    std::string host;
    if (ResolvePath(environment_, path, false, host) != IoOk) return false;
    return IsDirectory(host);
  }

  int Delete(std::string_view path) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) return code;
    if (IsDirectory(host)) return IoAccessDenied;
    ListingWillChange(host);
    if (::unlink(host.c_str()) != 0) return DosCodeFromErrno(errno);
    ListingChanged(host, false);
    return IoOk;
  }

  int Rename(std::string_view from, std::string_view to) override {
    const ListingsStaleAfter stale;
    std::string hostFrom, hostTo;
    if (int code = ResolvePath(environment_, from, false, hostFrom)) {
      return code;
    }
    if (int code = ResolvePath(environment_, to, true, hostTo)) return code;
    if (IsDirectory(hostTo)) return IoAccessDenied;
    if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) {
      return DosCodeFromErrno(errno);
    }
    return IoOk;
  }

  int MakeDirectory(std::string_view path) override {
    const ListingsStaleAfter stale;
    std::string host;
    if (int code = ResolvePath(environment_, path, true, host)) return code;
    if (::mkdir(host.c_str(), 0777) != 0) {
      return errno == EEXIST ? IoAccessDenied : DosCodeFromErrno(errno);
    }
    const int fd =
        ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      AdoptFolderOwnership(fd, host);
      ::close(fd);
    }
    return IoOk;
  }

  int RemoveDirectory(std::string_view path) override {
    const ListingsStaleAfter stale;
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) {
      return code == IoFileNotFound ? IoPathNotFound : code;
    }
    if (::rmdir(host.c_str()) != 0) return DosCodeFromErrno(errno);
    return IoOk;
  }

  std::vector<std::string> FindFiles(std::string_view directory,
                                     std::string_view pattern) override {
    std::vector<std::string> names;
    VisitFiles(directory, pattern,
               [&names](std::string_view name) { names.emplace_back(name); });
    std::sort(names.begin(), names.end());
    return names;
  }

  void VisitFiles(std::string_view directory, std::string_view pattern,
                  const std::function<void(std::string_view)>& visit) override {
    std::string host;
    if (ResolvePath(environment_, directory, false, host) != IoOk) return;
    DIR* dir = ::opendir(host.c_str());
    if (dir == nullptr) return;
    std::string full;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!MatchesWildcard(name, pattern)) continue;
      // The entry's type saves a stat call per file in a large netmail
      // directory; links and file systems that give no type are looked at.
      if (entry->d_type == DT_REG) {
        visit(name);
        continue;
      }
      if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) continue;
      struct stat st;
      full.assign(host).append("/").append(name);
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) visit(name);
    }
    ::closedir(dir);
  }

  int SyncDirectory(std::string_view directory) override {
    std::string host;
    if (int code = ResolvePath(environment_, directory, false, host)) {
      return code;
    }
    return SyncFolder(host);
  }

 private:
  const Environment& environment_;
  Clock* waitClock_;
};

}  // namespace

std::unique_ptr<Files> MakePosixFiles(const Environment& environment,
                                      Clock* waitClock) {
  return std::make_unique<PosixFiles>(environment, waitClock);
}

}  // namespace platform
