// Files by DOS name on the host: the drive map, names matched without regard
// to case, every path walked part by part from where it starts, DOS result
// codes.
//
// The file's divisions, each marked below by its title:
//   1. Folders and places: an opened folder and a name in it, what every
//      operation on a path works with.
//   2. Kept listings: the names of the folders read while a listing scope
//      is open, and how a name is found in an opened folder.
//   3. The walk: the host's side of a DOS path's walk (dos_names.cc), the
//      sysop's links gone through and the targets they lead to.
//   4. Held folders and places: the folders held open, a path walked to its
//      last name or to its folder, the sysop's links at a last name.
//   5. The seam's pieces: ResolvePath, File's close, host paths' folders.
//   6. Making files: permissions and ownership, interruptible opens,
//      temporary names, the lock probe, a folder's flush, a work
//      directory's removal.
//   7. Lock waits: the signal and the thread that end a lock's wait.
//   8. The files: PosixFiles, the seam's Files on this host (opening and
//      replacing, transfers and locks, names by path, listings).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/posix_internal.h"

namespace platform {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// ---------------------------------------------------------------------------
// 1. Folders and places

// Every name of a path is looked up, opened, made, erased and renamed in
// the folder opened before it (a File of its own, closed when it goes), so
// that nothing is looked up again by its path between the look and the
// change: a folder on the way swapped for a link meanwhile is never gone
// through.
// How a folder on the way is opened: never through a link in its place.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name in an opened folder: what every operation on a path works with.
// `folderHost` is the folder's host path as the walk spelt it, for the
// paths handed back; "." names the folder itself.
struct Place {
  File folder;
  std::string folderHost;
  std::string name;
  std::string Host() const {
    if (name == ".") return folderHost;
    return (folderHost == "/" ? "" : folderHost) + "/" + name;
  }
};

// ---------------------------------------------------------------------------
// 2. Kept listings

// The names of the folders read while a listing scope is open (Files::
// KeepListings), each kept for one operation in which nothing but this
// program changes the folder's names, this program's own changes put in
// as they are made. A folder is known by what it is (its device and inode,
// from its opened descriptor), not by the path it was reached by: no
// listing is ever taken for another folder's.
using FolderKey = std::pair<dev_t, ino_t>;
struct Listings {
  std::map<FolderKey, std::vector<std::string>> folders;
  int depth = 0;
  std::size_t folderReads = 0;
};
Listings listings;

// Every kept listing goes: a change this program made that is not told
// name by name.
void ListingsStale() { listings.folders.clear(); }

std::optional<FolderKey> KeyOf(int folder) {
  struct stat st;
  if (::fstat(folder, &st) != 0) return std::nullopt;
  return FolderKey{st.st_dev, st.st_ino};
}

// Hands each name of an opened folder to `visit`, with its entry; false
// when the folder can't be read.
bool ReadNames(int folder, const std::function<void(const dirent&)>& visit) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    visit(*entry);
  }
  ::closedir(dir);
  return true;
}

// The kept listing of an opened folder, read when it is not kept yet; none
// when the folder can't be read.
const std::vector<std::string>* KeptListing(int folder) {
  const std::optional<FolderKey> key = KeyOf(folder);
  if (!key) return nullptr;
  if (const auto it = listings.folders.find(*key);
      it != listings.folders.end()) {
    return &it->second;
  }
  std::vector<std::string> names;
  if (!ReadNames(folder,
                 [&names](const dirent& e) { names.emplace_back(e.d_name); })) {
    return nullptr;
  }
  ++listings.folderReads;
  return &(listings.folders[*key] = std::move(names));
}

// A name made (or gone) in an opened folder whose listing is kept.
void ListingChanged(int folder, const std::string& name, bool made) {
  if (listings.depth == 0) return;
  const std::optional<FolderKey> key = KeyOf(folder);
  if (!key) {
    ListingsStale();
    return;
  }
  const auto it = listings.folders.find(*key);
  if (it == listings.folders.end()) return;
  std::vector<std::string>& names = it->second;
  const auto there = std::find(names.begin(), names.end(), name);
  if (made && there == names.end()) {
    names.push_back(name);
  } else if (!made && there != names.end()) {
    names.erase(there);
  }
}

// The entry of an opened folder that matches `name`: the exact spelling
// when it exists, else the first (in byte order) that matches without
// regard to case.
std::optional<std::string> FindEntry(int folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return name;
  }
  std::optional<std::string> found;
  const auto consider = [&](std::string_view entry) {
    if (SameNameNoCase(entry, name) && (!found || entry < *found)) {
      found = std::string(entry);
    }
  };
  if (listings.depth > 0) {
    const std::vector<std::string>* kept = KeptListing(folder);
    if (kept == nullptr) return std::nullopt;
    for (const std::string& entry : *kept) consider(entry);
  } else {
    static_cast<void>(
        ReadNames(folder, [&](const dirent& e) { consider(e.d_name); }));
  }
  return found;
}

// ---------------------------------------------------------------------------
// 3. The walk

// Whether a link met on a path is the sysop's, to be followed: one of
// root's or of the user this program runs as, lying in a folder that nobody
// else can change (its owner root or that user, writable by no group and no
// other). A link belongs to whoever made it, and one in a folder that
// others can change may have been put there by them, or swapped there from
// elsewhere: either would have this program, run as root, reach wherever
// they point it.
bool SysopsLink(int folder, const struct stat& link) {
  const uid_t self = ::geteuid();
  if (link.st_uid != 0 && link.st_uid != self) return false;
  struct stat st;
  return ::fstat(folder, &st) == 0 && (st.st_uid == 0 || st.st_uid == self) &&
         (st.st_mode & 022) == 0;
}

// As many links as the host follows in one path.
constexpr int LinksAtMost = 40;

// The folders a walk has opened, where it started first, each with its host
// path: a ".." goes back to the one before, and never below where a drive
// path started. A name is found in a folder as FindEntry finds it, and a
// folder on the way is opened with no link followed: a link there is gone
// through only when it is the sysop's (EnterLink).
struct Walk final : FolderWalk {
  std::vector<File> folders;
  std::vector<std::string> hosts;
  bool floor = false;  // started at a drive's folder, nothing above it
  int links = 0;       // the links followed on the way
  int top() const { return folders.back().handle(); }
  void Push(int fd, std::string host) {
    folders.emplace_back(fd);
    hosts.push_back(std::move(host));
  }

  // The folder the drive map gives a drive (as the sysop gave it), the root,
  // or the current directory; this host has no drives of its own.
  int Begin(const PathStart& start) override {
    std::string base;
    switch (start.from) {
      case PathStart::From::Drive:
        base = start.folder;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        floor = true;
        break;
      case PathStart::From::HostDrive:
        return IoPathNotFound;
      case PathStart::From::Root:
        base = "/";
        break;
      case PathStart::From::Current:
        base = start.folder;
        break;
    }
    const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return IoPathNotFound;
    Push(fd, std::move(base));
    return IoOk;
  }

  int Up() override {
    if (folders.size() > 1) {
      folders.pop_back();
      hosts.pop_back();
      return IoOk;
    }
    // A drive path never climbs above its drive's folder.
    if (floor) return IoOk;
    const int fd = ::openat(top(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return IoPathNotFound;
    folders.back() = File(fd);
    hosts.back() = FolderOf(hosts.back());
    return IoOk;
  }

  int Find(const std::string& name, bool exact,
           std::string& spelling) override {
    if (exact) {
      spelling = name;
      return IoOk;
    }
    std::optional<std::string> found = FindEntry(top(), name);
    if (!found) return IoFileNotFound;
    spelling = std::move(*found);
    return IoOk;
  }

  int Into(const std::string& name) override;
};

// A link's target, read; none when it can't be.
std::optional<std::string> ReadLinkAt(int folder, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t length =
      ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) == target.size()) {
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// The names of a link's target, a host path, which only `/` separates.
std::vector<std::string> TargetParts(std::string_view target) {
  std::vector<std::string> parts;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    if (slash != 0) parts.emplace_back(target.substr(0, slash));
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return parts;
}

// Walks a sysop's link's target, found in the opened folder `folder` (its
// host path `host`) after `links` links: from the root for a target that
// begins with `/`, else from the link's folder, each name as it is spelt,
// its ".." climbing as the host's own would: it is the sysop's. With
// `last`, the target's last name is not gone into but given there ("."
// for a target that ends at a folder).
int WalkTarget(int folder, const std::string& host, int links,
               std::string_view target, Walk& walk, std::string* last) {
  const bool absolute = target.starts_with('/');
  const int fd =
      absolute ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
               : ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return IoPathNotFound;
  walk.Push(fd, absolute ? "/" : host);
  walk.links = links;
  std::vector<std::string> parts = TargetParts(target);
  if (last != nullptr) {
    *last = ".";
    if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
      *last = std::move(parts.back());
      parts.pop_back();
    }
  }
  for (const std::string& part : parts) {
    if (int code = WalkPart(walk, part, true)) return code;
  }
  return IoOk;
}

// Goes through the link `name` of the walk's last folder to the folder it
// leads to, which takes the link's place on the walk: a ".." after it goes
// back to the link's folder, as a DOS path reads.
int EnterLink(Walk& walk, const std::string& name, const struct stat& link) {
  if (!SysopsLink(walk.top(), link)) return IoAccessDenied;
  if (++walk.links > LinksAtMost) return IoPathNotFound;
  const std::optional<std::string> target = ReadLinkAt(walk.top(), name);
  if (!target) return IoPathNotFound;
  Walk inner;
  if (int code = WalkTarget(walk.top(), walk.hosts.back(), walk.links, *target,
                            inner, nullptr)) {
    return code;
  }
  walk.links = inner.links;
  walk.folders.push_back(std::move(inner.folders.back()));
  walk.hosts.push_back(std::move(inner.hosts.back()));
  return IoOk;
}

// Goes on into the folder `name` of the walk's last folder, opened with no
// link followed. A link there is gone through only when it is the sysop's;
// another is refused with 5, and a name that is no folder is 3.
int Walk::Into(const std::string& name) {
  int fd = ::openat(top(), name.c_str(), FolderFlags);
  // A folder that may be gone through but not read is still a folder on
  // the way.
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(top(), name.c_str(),
                  O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if ((err == ELOOP || err == ENOTDIR) &&
        ::fstatat(top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return EnterLink(*this, name, st);
    }
    return err == EACCES || err == EPERM ? IoAccessDenied : IoPathNotFound;
  }
  const std::string& above = hosts.back();
  Push(fd, (above == "/" ? "" : above) + "/" + name);
  return IoOk;
}

// ---------------------------------------------------------------------------
// 4. Held folders and places

// The folders held open (Files::HoldFolder), by their path as spelt, the
// kind of separator, a trailing one and case aside: a path in one of them
// reaches the folder opened when the hold began.
struct HeldFolder {
  std::string key;
  File folder;
  std::string host;
  int holds = 0;
};
std::vector<HeldFolder> heldFolders;

std::string HeldKey(std::string_view directory) {
  std::string key;
  key.reserve(directory.size());
  for (const char c : directory) {
    key += IsSeparator(c) ? '\\' : FoldCase(c);
  }
  while (key.size() > 1 && key.back() == '\\') key.pop_back();
  return key;
}

// The held folder a folder path names, opened anew from it; none when no
// hold names it.
std::optional<File> HeldFolderOf(std::string_view directory,
                                 std::string* host) {
  if (heldFolders.empty()) return std::nullopt;
  const std::string key = HeldKey(directory);
  for (const HeldFolder& held : heldFolders) {
    if (held.key != key) continue;
    const int fd = ::fcntl(held.folder.handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    if (host != nullptr) *host = held.host;
    return File(fd);
  }
  return std::nullopt;
}

// Walks a DOS path to the folder of its last name and looks the name up
// there (WalkToLast), through a held folder when the path's folder is one.
// `place` holds the folder and the name whenever the folder was reached.
int ResolvePlace(const Environment& environment, std::string_view path,
                 bool forCreate, bool exactLast, Place& place) {
  const std::size_t separator = path.find_last_of("\\/");
  std::optional<File> held;
  if (separator != std::string_view::npos && separator + 1 < path.size() &&
      path.substr(separator + 1) != "." && path.substr(separator + 1) != "..") {
    held = HeldFolderOf(path.substr(0, separator + 1), &place.folderHost);
  }
  Walk walk;
  int code;
  if (held) {
    walk.Push(held->Release(), place.folderHost);
    code = FindLast(walk, std::string(path.substr(separator + 1)), forCreate,
                    exactLast, place.name);
  } else {
    code =
        WalkToLast(environment, path, forCreate, exactLast, walk, place.name);
  }
  if (code == IoOk || code == IoFileNotFound) {
    place.folder = std::move(walk.folders.back());
    place.folderHost = std::move(walk.hosts.back());
  }
  return code;
}

// Walks a DOS path to the folder it names, every part of it a folder on
// the way: 3 when it can't be walked, 5 when a link on it is refused.
int OpenFolder(const Environment& environment, std::string_view path,
               File& folder, std::string* host = nullptr) {
  if (std::optional<File> held = HeldFolderOf(path, host)) {
    folder = std::move(*held);
    return IoOk;
  }
  Walk walk;
  if (int code = WalkToFolder(environment, path, walk)) return code;
  folder = std::move(walk.folders.back());
  if (host != nullptr) *host = std::move(walk.hosts.back());
  return IoOk;
}

// Follows the sysop's links at a place's name (Links::Follow) to the name
// they end at, which is then no link or not there; a link on the way that
// is not the sysop's is refused with 5, and so is a chain longer than the
// host would follow.
int FollowLast(Place& place) {
  for (int hop = 0;; ++hop) {
    struct stat st;
    if (place.name == "." ||
        ::fstatat(place.folder.handle(), place.name.c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
      return IoOk;
    }
    if (hop >= LinksAtMost || !SysopsLink(place.folder.handle(), st)) {
      return IoAccessDenied;
    }
    const std::optional<std::string> target =
        ReadLinkAt(place.folder.handle(), place.name);
    if (!target) return IoAccessDenied;
    Walk inner;
    std::string last;
    if (int code = WalkTarget(place.folder.handle(), place.folderHost, hop,
                              *target, inner, &last)) {
      return code;
    }
    hop = inner.links;
    place.folder = std::move(inner.folders.back());
    place.folderHost = std::move(inner.hosts.back());
    place.name = std::move(last);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// 5. The seam's pieces

std::size_t FoldersReadForLookUps() { return listings.folderReads; }

int ResolvePath(const Environment& environment, std::string_view path,
                bool forCreate, std::string& hostPath, bool exactLast) {
  Place place;
  const int code = ResolvePlace(environment, path, forCreate, exactLast, place);
  if (code == IoOk || code == IoFileNotFound) hostPath = place.Host();
  return code;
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

// ---------------------------------------------------------------------------
// 6. Making files

bool RunningAsRoot() { return ::geteuid() == 0; }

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
void AdoptFolderOwnership(int fd, int folder) {
  struct stat st;
  if (::fstat(folder, &st) != 0) return;
  const uid_t owner = RunningAsRoot() ? st.st_uid : static_cast<uid_t>(-1);
  [[maybe_unused]] const int ignored = ::fchown(fd, owner, st.st_gid);
}

// An open that waits (a file on a slow or hung network share) can be ended
// by a signal; the program then ends as the signal asks instead of trying
// again for ever.
int OpenInterruptibly(int folder, const std::string& name, int flags,
                      mode_t permissions) {
  for (;;) {
    const int fd = ::openat(folder, name.c_str(), flags, permissions);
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
// Makes a new file for its owner only in an opened folder under a
// temporary name nothing else has; the descriptor, or -1 with errno.
// `before` is told each name before a file of that name is made.
int MakeTemporaryFile(
    int folder, std::string& name,
    const std::function<void(std::string_view)>& before = nullptr) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryName();
    if (before) before(name);
    const int fd = OpenInterruptibly(
        folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ListingChanged(folder, name, true);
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

// Puts an opened folder's entries on disk.
[[nodiscard]] int SyncFolder(int folder) {
  return ::fsync(folder) == 0 || errno == EINVAL ? IoOk
                                                 : WriteCodeFromErrno(errno);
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

// ---------------------------------------------------------------------------
// 7. Lock waits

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

// ---------------------------------------------------------------------------
// 8. The files

class PosixFiles final : public Files {
 public:
  PosixFiles(const Environment& environment, Clock* waitClock)
      : environment_(environment), waitClock_(waitClock) {}

  int OpenFile(std::string_view path, OpenMode mode, File& file, Access access,
               Links links) override {
    const bool exact = mode == OpenMode::CreateNewExact;
    const bool creating =
        mode == OpenMode::Create || mode == OpenMode::CreateNew || exact;
    Place place;
    if (int code = ResolvePlace(environment_, path, creating, exact, place)) {
      return code;
    }
    if (links == Links::Follow) {
      // The sysop's links are followed here, and the name they end at is
      // opened as one that may not be a link: one put in its place
      // meanwhile is refused like any other.
      if (int code = FollowLast(place)) return code;
    }
    const int folder = place.folder.handle();
    // Not blocking: a FIFO in a file's place would otherwise hold the open
    // until something writes to it. It is no regular file and is refused.
    const int flags =
        O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | AccessFlags(mode);
    int fd =
        OpenInterruptibly(folder, place.name, flags, PermissionsOf(access));
    bool made = fd >= 0 && (flags & O_CREAT) != 0;
    if (fd < 0 && errno == EEXIST && mode == OpenMode::Create) {
      // An existing file is truncated instead, but never through a link.
      fd = OpenInterruptibly(folder, place.name,
                             (flags & ~(O_CREAT | O_EXCL)) | O_TRUNC, 0);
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
    if (made) ListingChanged(folder, place.name, true);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return IoAccessDenied;  // a directory, a device, a FIFO: no file
    }
    // Of the status flags it was opened with only the append stays: set
    // as known, without reading them back first.
    ::fcntl(fd, F_SETFL, flags & O_APPEND);
    if (made) AdoptFolderOwnership(fd, folder);
    file = File(fd);
    return IoOk;
  }

  int BeginReplace(std::string_view path, Links links, Access access,
                   Replacement& replacement) override {
    Place place;
    if (int code = ResolvePlace(environment_, path, true, false, place)) {
      return code;
    }
    struct stat st;
    if (::fstatat(place.folder.handle(), place.name.c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode) && links == Links::Follow) {
        if (int code = FollowLast(place)) return code;
        if (::fstatat(place.folder.handle(), place.name.c_str(), &st,
                      AT_SYMLINK_NOFOLLOW) != 0) {
          return DosCodeFromErrno(errno);
        }
        if (!S_ISREG(st.st_mode)) return IoAccessDenied;
      } else if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) {
        return IoAccessDenied;
      }
    } else if (errno != ENOENT) {
      return DosCodeFromErrno(errno);
    }
    std::string temporary;
    const int fd = MakeTemporaryFile(
        place.folder.handle(), temporary,
        [&](std::string_view name) { BeforeTemporary(path, name); });
    if (fd < 0) return DosCodeFromErrno(errno);
    replacement.file = File(fd);
    replacement.target = place.Host();
    replacement.temporary =
        (place.folderHost == "/" ? "" : place.folderHost) + "/" + temporary;
    replacement.folder = std::move(place.folder);
    replacement.access = access;
    return IoOk;
  }

  int CommitReplace(Replacement& replacement) override {
    if (!replacement.file.IsOpen()) return IoInvalidHandle;
    if (!replacement.folder.IsOpen()) {
      static_cast<void>(Close(replacement.file));
      return IoInvalidHandle;
    }
    const File folder = std::move(replacement.folder);
    const int at = folder.handle();
    const std::string target = LastNameOf(replacement.target);
    const std::string temporary = LastNameOf(replacement.temporary);
    const int fd = replacement.file.handle();
    int code = Sync(replacement.file);
    // The new version takes the place of the old one in every respect the
    // BBS and the tosser rely on: its owner, group and mode. A file that was
    // not there, or a link replaced, gets those of a file made new.
    struct stat old;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const bool there =
        ::fstatat(at, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (there && S_ISREG(old.st_mode)) {
      owner = old.st_uid;
      group = old.st_gid;
      mode = old.st_mode & 07777;
    } else {
      struct stat st;
      if (::fstat(at, &st) != 0) {
        st.st_uid = ::geteuid();
        st.st_gid = ::getegid();
      }
      owner = st.st_uid;
      group = st.st_gid;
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
    if (code == IoOk &&
        ::renameat(at, temporary.c_str(), at, target.c_str()) != 0) {
      code = DosCodeFromErrno(errno);
    }
    if (code != IoOk) {
      // Best effort, after the failure that is returned.
      if (::unlinkat(at, temporary.c_str(), 0) == 0) {
        ListingChanged(at, temporary, false);
      }
      return code;
    }
    ListingChanged(at, temporary, false);
    if (!there) ListingChanged(at, target, true);
    // The new version is in place for every reader: the flush of its folder
    // guards the rename against a crash of the host only, and the version
    // stands whatever it answers.
    static_cast<void>(SyncFolder(at));
    return IoOk;
  }

  void AbandonReplace(Replacement& replacement) override {
    // What was written is given up: neither the close nor the removal has
    // anything left to lose.
    if (replacement.file.IsOpen()) {
      static_cast<void>(Close(replacement.file));
    }
    const File folder = std::move(replacement.folder);
    if (!replacement.temporary.empty() && folder.IsOpen()) {
      const std::string temporary = LastNameOf(replacement.temporary);
      if (::unlinkat(folder.handle(), temporary.c_str(), 0) == 0) {
        ListingChanged(folder.handle(), temporary, false);
      }
    }
    replacement.temporary.clear();
  }

  int OpenScratch(std::string_view directory, File& file) override {
    File folder;
    if (int code = OpenFolder(environment_, directory, folder)) return code;
    int fd = OpenInterruptibly(folder.handle(), ".",
                               O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // A file system without unnamed files: a temporary name, removed at
      // once.
      std::string temporary;
      fd = MakeTemporaryFile(folder.handle(), temporary);
      // Should the name stay, the file is still this run's alone: a
      // temporary name, for its owner only.
      if (fd >= 0 && ::unlinkat(folder.handle(), temporary.c_str(), 0) == 0) {
        ListingChanged(folder.handle(), temporary, false);
      }
    }
    if (fd < 0) return DosCodeFromErrno(errno);
    file = File(fd);
    return IoOk;
  }

  int RemoveWorkDirectory(std::string_view path) override {
    Place place;
    const int code = ResolvePlace(environment_, path, false, false, place);
    if (code == IoAccessDenied) return code;
    if (code != IoOk) return IoPathNotFound;
    // A path that ends at a folder by "." or ".." names no work directory
    // of its folder's.
    if (place.name == ".") return IoAccessDenied;
    const int parent = place.folder.handle();
    struct stat st;
    const bool there =
        ::fstatat(parent, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int removed = RemoveWorkDirectoryIn(parent, place.name);
    if (there) listings.folders.erase({st.st_dev, st.st_ino});
    if (removed == IoOk) ListingChanged(parent, place.name, false);
    return removed;
  }

  bool OwnFile(File& file) override {
    struct stat st;
    if (!file.IsOpen() || ::fstat(file.handle(), &st) != 0) return false;
    return S_ISREG(st.st_mode) &&
           (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
           (st.st_mode & 022) == 0;
  }

  bool SameDirectory(std::string_view a, std::string_view b) override {
    File folderA, folderB;
    if (OpenFolder(environment_, a, folderA) != IoOk ||
        OpenFolder(environment_, b, folderB) != IoOk) {
      return false;
    }
    struct stat stA, stB;
    return ::fstat(folderA.handle(), &stA) == 0 &&
           ::fstat(folderB.handle(), &stB) == 0 && stA.st_dev == stB.st_dev &&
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
        return {WriteCodeFromErrno(errno), done};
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
      return WriteCodeFromErrno(errno);
    }
    return IoOk;
  }

  int Close(File& file) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    const int fd = file.Release();
    if (::close(fd) != 0 && errno != EINTR) return WriteCodeFromErrno(errno);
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
        const int code = WriteCodeFromErrno(errno);
        return {code == IoLockViolation ? IoDiskWriteError : code, done};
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
      ListingsStale();
    }
  }

  void HoldFolder(std::string_view directory, bool hold) override {
    const std::string key = HeldKey(directory);
    const auto held =
        std::find_if(heldFolders.begin(), heldFolders.end(),
                     [&](const HeldFolder& h) { return h.key == key; });
    if (!hold) {
      if (held != heldFolders.end() && --held->holds == 0) {
        heldFolders.erase(held);
      }
      return;
    }
    if (held != heldFolders.end()) {
      ++held->holds;
      return;
    }
    HeldFolder opened{key, File(), std::string(), 1};
    if (OpenFolder(environment_, directory, opened.folder, &opened.host) !=
        IoOk) {
      return;
    }
    heldFolders.push_back(std::move(opened));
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
    struct stat st;
    if (int code = StatusOf(path, st)) return code;
    packed = DosPackedTime(DateTimeOf(st.st_mtime, 0, /*utc=*/false));
    return IoOk;
  }

  int SetFileTime(std::string_view path, std::uint32_t packed) override {
    Place place;
    if (int code = ResolvePlace(environment_, path, false, false, place)) {
      return code;
    }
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
    if (::utimensat(place.folder.handle(), place.name.c_str(), times,
                    AT_SYMLINK_NOFOLLOW) != 0) {
      return DosCodeFromErrno(errno);
    }
    return IoOk;
  }

  int FileLength(std::string_view path, std::int64_t& length) override {
    struct stat st;
    if (int code = StatusOf(path, st)) return code;
    length = st.st_size;
    return IoOk;
  }

  bool Exists(std::string_view path) override {
    struct stat st;
    return StatusOf(path, st) == IoOk && S_ISREG(st.st_mode);
  }

  bool DirectoryExists(std::string_view path) override {
    File folder;
    return OpenFolder(environment_, path, folder) == IoOk;
  }

  int Delete(std::string_view path) override {
    Place place;
    if (int code = ResolvePlace(environment_, path, false, false, place)) {
      return code;
    }
    const int folder = place.folder.handle();
    struct stat st;
    if (::fstatat(folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return DosCodeFromErrno(errno);
    }
    // A link goes itself, and what it names stays.
    if (S_ISDIR(st.st_mode)) return IoAccessDenied;
    if (::unlinkat(folder, place.name.c_str(), 0) != 0) {
      return DosCodeFromErrno(errno);
    }
    ListingChanged(folder, place.name, false);
    return IoOk;
  }

  int Rename(std::string_view from, std::string_view to) override {
    Place placeFrom, placeTo;
    if (int code = ResolvePlace(environment_, from, false, false, placeFrom)) {
      return code;
    }
    if (int code = ResolvePlace(environment_, to, true, false, placeTo)) {
      return code;
    }
    struct stat st;
    if (placeTo.name == "." ||
        (::fstatat(placeTo.folder.handle(), placeTo.name.c_str(), &st,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode))) {
      return IoAccessDenied;
    }
    if (::renameat(placeFrom.folder.handle(), placeFrom.name.c_str(),
                   placeTo.folder.handle(), placeTo.name.c_str()) != 0) {
      return DosCodeFromErrno(errno);
    }
    ListingChanged(placeFrom.folder.handle(), placeFrom.name, false);
    ListingChanged(placeTo.folder.handle(), placeTo.name, true);
    return IoOk;
  }

  int RenameNew(std::string_view from, std::string_view to) override {
    Place placeFrom, placeTo;
    if (int code = ResolvePlace(environment_, from, false, false, placeFrom)) {
      return code;
    }
    if (int code = ResolvePlace(environment_, to, true, true, placeTo)) {
      return code;
    }
    if (placeFrom.name == "." || placeTo.name == ".") return IoAccessDenied;
    struct stat st;
    if (::fstatat(placeFrom.folder.handle(), placeFrom.name.c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0) {
      return DosCodeFromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) return IoAccessDenied;
    const int folderFrom = placeFrom.folder.handle();
    const int folderTo = placeTo.folder.handle();
    const char* nameFrom = placeFrom.name.c_str();
    const char* nameTo = placeTo.name.c_str();
    if (::renameat2(folderFrom, nameFrom, folderTo, nameTo, RENAME_NOREPLACE) !=
        0) {
      if (errno == EEXIST) return IoFileExists;
      // A file system that has no such rename: the file gets its new name
      // as a second link, which fails on a name taken, and then loses the
      // old one. Should that fail, the new link goes again.
      if (errno != EINVAL && errno != ENOSYS) return DosCodeFromErrno(errno);
      if (::linkat(folderFrom, nameFrom, folderTo, nameTo, 0) != 0) {
        return errno == EEXIST ? IoFileExists : DosCodeFromErrno(errno);
      }
      if (::unlinkat(folderFrom, nameFrom, 0) != 0) {
        const int code = DosCodeFromErrno(errno);
        static_cast<void>(::unlinkat(folderTo, nameTo, 0));
        return code;
      }
    }
    ListingChanged(folderFrom, placeFrom.name, false);
    ListingChanged(folderTo, placeTo.name, true);
    return IoOk;
  }

  int MakeDirectory(std::string_view path) override {
    Place place;
    if (int code = ResolvePlace(environment_, path, true, false, place)) {
      return code;
    }
    const int folder = place.folder.handle();
    if (::mkdirat(folder, place.name.c_str(), 0777) != 0) {
      return errno == EEXIST ? IoAccessDenied : DosCodeFromErrno(errno);
    }
    ListingChanged(folder, place.name, true);
    const int fd = ::openat(folder, place.name.c_str(), FolderFlags);
    if (fd >= 0) {
      AdoptFolderOwnership(fd, folder);
      ::close(fd);
    }
    return IoOk;
  }

  int RemoveDirectory(std::string_view path) override {
    Place place;
    if (int code = ResolvePlace(environment_, path, false, false, place)) {
      return code == IoFileNotFound ? IoPathNotFound : code;
    }
    const int folder = place.folder.handle();
    struct stat st;
    const bool there =
        ::fstatat(folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (::unlinkat(folder, place.name.c_str(), AT_REMOVEDIR) != 0) {
      return DosCodeFromErrno(errno);
    }
    if (there) listings.folders.erase({st.st_dev, st.st_ino});
    ListingChanged(folder, place.name, false);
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
    File folder;
    std::string host;
    if (OpenFolder(environment_, directory, folder, &host) != IoOk) return;
    const int fd = folder.handle();
    const auto consider = [&](const char* entryName, unsigned char type) {
      const std::string_view name = entryName;
      if (!MatchesWildcard(name, pattern)) return;
      // The entry's type saves a look at each file of a large netmail
      // directory; links and file systems that give no type are looked at.
      // A sysop's link counts as what it leads to. Another's is listed as
      // it is, never followed: the name is taken, and whatever opens it
      // meets its refusal and says so.
      if (type == DT_REG) {
        visit(name);
      } else if (type == DT_UNKNOWN || type == DT_LNK) {
        struct stat st;
        if (::fstatat(fd, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISREG(st.st_mode) ||
            (S_ISLNK(st.st_mode) && !SysopsLink(fd, st))) {
          visit(name);
          return;
        }
        if (!S_ISLNK(st.st_mode)) return;
        Place place;
        place.folder = File(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        place.folderHost = host;
        place.name = entryName;
        if (place.folder.handle() >= 0 && FollowLast(place) == IoOk &&
            ::fstatat(place.folder.handle(), place.name.c_str(), &st,
                      AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
          visit(name);
        }
      }
    };
    // While listings are kept, the folder's kept listing (read now when it
    // is not kept yet) stands for the folder, each name looked at for what
    // it is: what is made under the same listings then meets the same read.
    // (A copy: a visit may make or remove a name the listing keeps.)
    if (listings.depth > 0) {
      if (const std::vector<std::string>* kept = KeptListing(fd)) {
        const std::vector<std::string> names = *kept;
        for (const std::string& name : names) {
          consider(name.c_str(), DT_UNKNOWN);
        }
      }
      return;
    }
    static_cast<void>(ReadNames(fd, [&](const dirent& entry) {
      consider(entry.d_name, entry.d_type);
    }));
  }

  int SyncDirectory(std::string_view directory) override {
    File folder;
    if (int code = OpenFolder(environment_, directory, folder)) return code;
    return SyncFolder(folder.handle());
  }

  // Files read by name through their folder, opened once (the netmail
  // folder's messages): each name is opened in the folder, never through a
  // link and without blocking on a FIFO, looked at once for what it is and
  // how long, and read with one call, the folder's path never walked again.
  int OpenFolderToRead(std::string_view directory,
                       ReadFolder& folder) override {
    File opened;
    if (int code = OpenFolder(environment_, directory, opened)) return code;
    folder.handle = std::move(opened);
    folder.path = std::string(directory);
    return IoOk;
  }

  int ReadFileIn(ReadFolder& folder, std::string_view name, std::size_t limit,
                 std::string& bytes) override {
    bytes.clear();
    if (!folder.handle.IsOpen()) return IoInvalidHandle;
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("\\/\0", 3)) !=
            std::string_view::npos) {
      return IoFileNotFound;
    }
    const int dir = folder.handle.handle();
    constexpr int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    std::string entry(name);
    int fd = OpenInterruptibly(dir, entry, flags, 0);
    if (fd < 0 && errno == ENOENT) {
      // Another spelling of the name, found as Open finds it.
      std::optional<std::string> found = FindEntry(dir, entry);
      if (!found || *found == entry) return IoFileNotFound;
      entry = std::move(*found);
      fd = OpenInterruptibly(dir, entry, flags, 0);
    }
    // A link where none may be: the file is there, but not to be used.
    if (fd < 0) {
      return errno == ELOOP ? IoAccessDenied : DosCodeFromErrno(errno);
    }
    const File file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      return IoAccessDenied;  // a directory, a device, a FIFO: no file
    }
    if (st.st_size > static_cast<off_t>(limit)) return IoFileTooLarge;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t moved =
          ::read(fd, bytes.data() + done, bytes.size() - done);
      if (moved < 0) {
        if (errno == EINTR) continue;
        const int code = DosCodeFromErrno(errno) == IoLockViolation
                             ? IoLockViolation
                             : IoDiskReadError;
        bytes.clear();
        return code;
      }
      if (moved == 0) break;
      done += static_cast<std::size_t>(moved);
    }
    bytes.resize(done);
    return IoOk;
  }

 private:
  // The status of what a path names, through the sysop's links (a link of
  // anyone else's is refused with 5).
  int StatusOf(std::string_view path, struct stat& st) {
    Place place;
    if (int code = ResolvePlace(environment_, path, false, false, place)) {
      return code;
    }
    if (int code = FollowLast(place)) return code;
    if (::fstatat(place.folder.handle(), place.name.c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0) {
      return DosCodeFromErrno(errno);
    }
    return IoOk;
  }

  const Environment& environment_;
  Clock* waitClock_;
};

}  // namespace

std::unique_ptr<Files> MakeHostFiles(const Environment& environment,
                                     Clock* waitClock) {
  return std::make_unique<PosixFiles>(environment, waitClock);
}

}  // namespace platform
