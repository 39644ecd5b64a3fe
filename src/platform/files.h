// Files, by DOS name: DOS result codes, open files, their modes and access,
// new versions on their way, and the Files seam that every file goes
// through. Host paths and errno never show through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// DOS result codes, as the file layer and the run-time error report give them.
enum IoCode : int {
  IoOk = 0,
  IoFileNotFound = 2,
  IoPathNotFound = 3,
  IoTooManyOpenFiles = 4,
  IoAccessDenied = 5,
  IoInvalidHandle = 6,
  IoLockViolation = 33,
  IoDiskReadError = 100,
  IoDiskWriteError = 101,
  IoFileNotOpen = 103,
  IoInvalidNumber = 106,
};

// An open file. Move-only; the destructor closes it silently.
class File {
 public:
  File() = default;
  explicit File(int handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  int Release() {
    int released = handle_;
    handle_ = -1;
    return released;
  }

 private:
  int handle_ = -1;
};

enum class OpenMode {
  Read,       // an existing file, for reading
  ReadWrite,  // an existing file, read/write, shared with other processes
  Create,     // created or truncated, read/write
  CreateNew,  // created; fails with 80 when it exists in any spelling
  // Created under exactly the name given, other spellings not looked for;
  // fails with 80 when that name exists. For a caller that has just listed
  // the directory itself, where looking again would read it twice.
  CreateNewExact,
  Append,  // an existing file, writes go to its end
};

// Who may use a file this system makes, before the umask takes its share.
enum class Access {
  Everyone,  // 0666: the BBS's files, the tosser's files, the ledger
  Group,     // 0660: a netmail message, which carries the AreaFix password
  Owner,     // 0600: pelmox.cfg, which holds it too
};

// Whether the name of a file may be a link. Folders that BBS nodes, doors
// and a DOS emulator write are no place to trust one: the BBS's files, the
// message bases, the work directories and every new or temporary file are
// never reached through a link. The sysop's own text files (the settings,
// the ledger, the tosser's files) may be linked in from elsewhere; then the
// file the link resolves to is the one read and written, and the link stays.
// Such a link is the sysop's only when it belongs to root or to the user
// this program runs as, and so must every link it leads through: one of
// another user's is refused like a link where none may be.
enum class Links {
  Refuse,
  Follow,
};

constexpr int IoFileExists = 80;
// A text file longer than any the system reads (see MaxTextFileBytes).
constexpr int IoFileTooLarge = 8;

// A write the host refused for want of room (the disk, or the user's quota
// on it, is full) and one past the largest file this process may write (a
// file size limit). To DOS both are the disk write error, and every report
// gives them as 101 (ReportedCode); the report then says which it was.
constexpr int IoDiskFull = 112;
constexpr int IoFileSizeLimit = 223;

// The DOS code a report, and the exit code, give for a code.
constexpr int ReportedCode(int code) {
  return code == IoDiskFull || code == IoFileSizeLimit ? IoDiskWriteError
                                                       : code;
}

// The longest text file read: a tosser's file, the ledger, a settings file
// or an echo list beyond this is no file of theirs, and reading it would
// only exhaust the memory.
inline constexpr std::int64_t MaxTextFileBytes = std::int64_t{64} << 20;

// Every temporary file this system makes has a name of its own that begins
// with this, so that one a killed run left behind can be told at a glance.
inline constexpr std::string_view TemporaryPrefix = "~zyl";

// A new version of a file on its way: a temporary file beside the file it
// replaces, open for writing. Its paths are the host's own; only the Files
// that began it uses them. Where the host works by opened folders, `folder`
// holds the one both names are in, so that the new version is renamed into
// the folder it was made in and no other.
struct Replacement {
  File file;
  File folder;
  std::string target;
  std::string temporary;
  Access access = Access::Everyone;
};

// A folder opened once to read the files in it by name (Files::
// OpenFolderToRead, Files::ReadFileIn). Where the host works by opened
// folders, `handle` holds the folder; `path` is how this Files reaches a
// file in it by its path otherwise (the folder as named, with a separator at
// its end, for the Files that have no way of their own).
struct ReadFolder {
  File handle;
  std::string path;
};

// What a transfer did: a DOS code and the byte count.
struct Transfer {
  int code = IoOk;
  std::size_t count = 0;
};

// Files and directories named the DOS way: a drive letter maps through the
// drive map, other paths are host paths (bare names in the current
// directory); `\` and `/` both separate, and each name is matched without
// regard to case. All results are DOS codes: an int result is 0 (IoOk) or
// the code of the failure, a Transfer's code the same with the bytes moved
// before it, and what a call hands back through a reference is left as it
// was when the call fails. A path that can't be resolved (a drive the drive
// map lacks, a folder on the way that isn't there) fails with 3, a name
// that isn't there with 2.
//
// Every path is walked part by part from where it starts (the drive map's
// folder, the root, the current directory), each folder on the way opened
// in the one before it with no link followed, and the file or folder at its
// end is reached, made, erased or renamed through the last folder opened,
// never by its path looked up again. A link on the way is gone through only
// when it is the sysop's: root's or this program's user's, in a folder
// nobody else can change. Any other is refused with 5, and nothing changes.
// A drive path's ".." never climbs above its drive's folder.
class Files {
 public:
  virtual ~Files() = default;
  // Opens a regular file: anything else (a directory, a device, a FIFO,
  // which could otherwise block for ever) is refused with 5, and so is a
  // link unless `links` says to follow it. A file made new takes the group
  // of its folder, and the folder's owner when this program runs as root,
  // so that the BBS's own user can still use it. Fails with 2 or 3 when the
  // file or its folder isn't there, 5 for what is refused, 80 for a name
  // that CreateNew or CreateNewExact finds taken, 4 when no handle is left;
  // `file` is untouched then. The defaults are given here once, for every
  // implementation, which overrides OpenFile.
  [[nodiscard]] int Open(std::string_view path, OpenMode mode, File& file,
                         Access access = Access::Everyone,
                         Links links = Links::Refuse) {
    return OpenFile(path, mode, file, access, links);
  }
  // Reads from the file's position until `into` is full or the file ends:
  // 0 with the count read, short only at the end. Fails with 6 for a file
  // not open, 33 over a range another open file holds locked, 100 for any
  // other failure.
  [[nodiscard]] virtual Transfer Read(File& file,
                                      std::span<std::uint8_t> into) = 0;
  // Writes all of `from` at the file's position (at its end when opened to
  // append). Fails with 6 for a file not open, 5 or 33 when refused, 101
  // for any other failure, a full disk among them.
  [[nodiscard]] virtual Transfer Write(File& file,
                                       std::span<const std::uint8_t> from) = 0;
  // Sets the file's position. Fails with 6 for a file not open, 100 for a
  // negative offset.
  [[nodiscard]] virtual int Seek(File& file, std::int64_t offset) = 0;
  // The open file's length. Fails with 6 for a file not open.
  [[nodiscard]] virtual int Size(File& file, std::int64_t& size) = 0;
  // Cuts an open file, opened for writing, to a length. Fails with 6 for a
  // file not open, 101 for a negative length.
  [[nodiscard]] virtual int Truncate(File& file, std::int64_t length) = 0;
  // Puts the file's data on disk. Fails with 6 for a file not open, 101
  // when the data could not be written.
  [[nodiscard]] virtual int Sync(File& file) = 0;
  // Closes the file; its handle is given up even when that fails. Fails with
  // 6 for a file not open, 101 when data written to it may be lost.
  [[nodiscard]] virtual int Close(File& file) = 0;

  // Begins a new version of the file at `path`: a temporary file with a
  // name of its own (TemporaryPrefix, never a name that exists), made for
  // its owner only in the folder of the file it will replace. With
  // Links::Follow a link at `path` stays and the file it resolves to is the
  // one replaced; with Links::Refuse a link there is itself replaced, its
  // file untouched. Anything at `path` other than a regular file or such a
  // link is refused with 5, and so is a link of someone else's that is to be
  // followed; otherwise it fails with the code of the temporary file that
  // could not be made. `replacement` is untouched then.
  [[nodiscard]] virtual int BeginReplace(std::string_view path, Links links,
                                         Access access,
                                         Replacement& replacement) = 0;
  // Puts the new version in place: the temporary file is flushed, given the
  // owner (when this program runs as root; otherwise the owner can't be
  // kept), group and mode of the file it replaces (a new file's those of a
  // file made new; Access::Owner always 0600), closed and renamed over the
  // file, and the folder is flushed (whose failure is no failure: the new
  // version is in place). Fails with 6 when no new version is open, else
  // with the code of the first step that failed, 101 for the flush; the
  // temporary file is gone then and the file is as it was.
  [[nodiscard]] virtual int CommitReplace(Replacement& replacement) = 0;
  // Gives up a new version: the temporary file is closed and removed. It
  // has no result: the file it was to replace is untouched whatever the
  // host answers.
  virtual void AbandonReplace(Replacement& replacement) = 0;
  // A scratch file in a folder for this run only, for its owner only, with
  // no name in the folder: nothing of it is left when the program ends,
  // however it ends. Fails with 3 when there is no such folder, else with
  // the code of the host's refusal (5, 4); `file` is untouched then.
  [[nodiscard]] virtual int OpenScratch(std::string_view directory,
                                        File& file) = 0;
  // Empties a work directory of everything but the directories in it and
  // removes it. It works on the opened directory, so nothing outside it is
  // touched: a link in the directory's place, or in it, is removed and never
  // followed. 3 when there is no such directory, 5 when it could not go.
  [[nodiscard]] virtual int RemoveWorkDirectory(std::string_view path) = 0;
  // Whether two paths name one and the same existing directory; false when
  // either can't be resolved or looked at.
  [[nodiscard]] virtual bool SameDirectory(std::string_view a,
                                           std::string_view b) = 0;
  // Whether an open file is one that only this program's user (or root)
  // could have made and can change: a regular file owned by root or by the
  // user this program runs as, writable by nobody else. What the program
  // keeps for itself (its journal, its lock file) must be. False for a file
  // not open or one that can't be looked at.
  [[nodiscard]] virtual bool OwnFile(File& file) = 0;

  // Whether a regular file of that name exists; false too when the path
  // can't be resolved or looked at.
  [[nodiscard]] virtual bool Exists(std::string_view path) = 0;
  // Whether a directory of that name exists, by the same rule.
  [[nodiscard]] virtual bool DirectoryExists(std::string_view path) = 0;
  // Deletes a file. Fails with 2 or 3 when it isn't there, 5 for a
  // directory or a file that may not go.
  [[nodiscard]] virtual int Delete(std::string_view path) = 0;
  // Renames, replacing a file of the new name; both in one directory tree.
  // Fails with 2 or 3 when `from` isn't there, 5 when `to` is a directory or
  // the rename is refused.
  [[nodiscard]] virtual int Rename(std::string_view from,
                                   std::string_view to) = 0;
  // Renames a file to a name nothing has, never replacing what took that
  // name meanwhile: fails with 80 when anything has the name `to`, and both
  // stay as they were. `to` is the name exactly as given, other spellings
  // not looked for (as CreateNewExact makes a file: for a caller that has
  // just listed the folder itself); `from` is looked up as every name is.
  // The rename is all or nothing, through the folders the two paths were
  // walked to. Fails with 2 or 3 when `from` isn't there, 5 when the rename
  // is refused.
  [[nodiscard]] virtual int RenameNew(std::string_view from,
                                      std::string_view to) = 0;
  // Makes a directory. Fails with 3 when its folder isn't there, 5 when the
  // name is taken or the folder refuses it.
  [[nodiscard]] virtual int MakeDirectory(std::string_view path) = 0;
  // Removes an empty directory. Fails with 3 when it isn't there, 5 when it
  // is not empty or may not go.
  [[nodiscard]] virtual int RemoveDirectory(std::string_view path) = 0;
  // Block transfers of the shared record files at an absolute offset. DOS
  // refuses a transfer over a range that another open file holds locked,
  // with 33; so do these. A short read gives 100, a short write 101, with
  // the count moved; a file not open gives 6, a negative offset 100 or 101,
  // and any other failure of a read 100, of a write 5 or 101.
  [[nodiscard]] virtual Transfer ReadAt(File& file, std::int64_t offset,
                                        std::span<std::uint8_t> into) = 0;
  [[nodiscard]] virtual Transfer WriteAt(
      File& file, std::int64_t offset, std::span<const std::uint8_t> from) = 0;
  // Locks or unlocks a byte range for this open file, one attempt: 33 when
  // another open file holds a lock over it, 6 for a file not open, and 33
  // for any other failure too.
  [[nodiscard]] virtual int LockRegion(File& file, std::int64_t offset,
                                       std::int64_t length, bool lock) = 0;
  // Locks a byte range, queued behind the lock another open file holds over
  // it: the wait is the host's own, which hands the range over the moment
  // it is let go, with nothing polled. It ends with 33 when `milliseconds`
  // have passed (a negative count waits as long as it takes), when a signal
  // comes, and, with `wakeOnInput`, when keys are typed on the terminal, so
  // that the caller can look at them for Ctrl-Break and wait on; and with 6
  // for a file not open, 33 for any other failure.
  [[nodiscard]] virtual int WaitLockRegion(File& file, std::int64_t offset,
                                           std::int64_t length,
                                           int milliseconds,
                                           bool wakeOnInput) = 0;

  // A file's time stamp as DOS packs it: the date ((year - 1980) << 9 |
  // month << 5 | day) in the high word, the time (hour << 11 | minute << 5 |
  // second / 2) in the low word, local time. Read from and written to the
  // modification time. Both fail with 2 or 3 when the file isn't there,
  // with the host's refusal (5) otherwise.
  [[nodiscard]] virtual int GetFileTime(std::string_view path,
                                        std::uint32_t& packed) = 0;
  [[nodiscard]] virtual int SetFileTime(std::string_view path,
                                        std::uint32_t packed) = 0;
  // A file's length. Fails with 2 or 3 when the file isn't there.
  [[nodiscard]] virtual int FileLength(std::string_view path,
                                       std::int64_t& length) = 0;

  // The names of the regular files in a directory that match a DOS wild-card
  // pattern (`*.NA`, `?.MSG`), without regard to case, sorted by name;
  // an empty vector when the directory can't be resolved or read.
  [[nodiscard]] virtual std::vector<std::string> FindFiles(
      std::string_view directory, std::string_view pattern) = 0;
  // The same names handed one at a time to `visit`, in the directory's own
  // order, as one pass over the directory finds them: for a caller that
  // keeps only what it needs of a large directory (PELMOX its highest
  // number), which neither holds nor sorts every name. None when the
  // directory can't be resolved or read.
  virtual void VisitFiles(std::string_view directory, std::string_view pattern,
                          const std::function<void(std::string_view)>& visit) {
    for (const std::string& name : FindFiles(directory, pattern)) visit(name);
  }
  // Opens a folder to read files in it by name with ReadFileIn, its path
  // walked once for them all: for a caller that reads every file of a large
  // folder (the netmail folder's messages). Fails with 3 when the folder
  // can't be reached, 5 when a link on the way is refused. The default
  // keeps the path, and each read reaches its file by it, as Open does.
  [[nodiscard]] virtual int OpenFolderToRead(std::string_view directory,
                                             ReadFolder& folder) {
    folder.path = std::string(directory);
    if (!folder.path.empty() && folder.path.back() != '\\' &&
        folder.path.back() != '/') {
      folder.path += '\\';
    }
    return IoOk;
  }
  // Reads the regular file of a bare name in a folder opened by
  // OpenFolderToRead whole into `bytes`, when it is no longer than `limit`:
  // the name looked up as Open looks it up, a link in its place, a folder, a
  // device or a FIFO refused with 5, a file longer than `limit` with 8
  // (IoFileTooLarge) and nothing of it read. Fails as Open and Read do
  // otherwise (2 when it isn't there, 4, 33, 100). `bytes` is empty when it
  // fails, and shorter than the file's length only when the file was cut
  // meanwhile.
  [[nodiscard]] virtual int ReadFileIn(ReadFolder& folder,
                                       std::string_view name, std::size_t limit,
                                       std::string& bytes) {
    bytes.clear();
    File file;
    std::int64_t size = 0;
    if (int code =
            Open(folder.path + std::string(name), OpenMode::Read, file)) {
      return code;
    }
    int code = Size(file, size);
    if (code == IoOk && size > static_cast<std::int64_t>(limit)) {
      code = IoFileTooLarge;
    }
    Transfer got;
    if (code == IoOk) {
      bytes.resize(static_cast<std::size_t>(size));
      got = Read(file,
                 {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
      code = got.code;
    }
    // A close of a file only read changes nothing.
    static_cast<void>(Close(file));
    if (code != IoOk) {
      bytes.clear();
      return code;
    }
    bytes.resize(got.count);
    return IoOk;
  }
  // Writes the directory entries of a directory to disk. Fails with 2 or 3
  // when it isn't there, 101 when its entries could not be written.
  [[nodiscard]] virtual int SyncDirectory(std::string_view directory) = 0;
  // While on (calls nest), a folder that a name is looked for in without
  // regard to case is read once and its names kept, this program's own
  // changes put into them: an operation that opens and makes several files
  // in a folder of thousands reads it once, not once a file. A folder's
  // names are kept for that folder alone, known by what it is rather than
  // by the path it was reached by, and are forgotten when the last scope
  // ends: nothing learned about a folder is trusted from one run to the
  // next. Only for a stretch in which nothing else changes the folder's
  // names. It can't fail: a folder that can't be read is looked for again
  // at the next name.
  virtual void KeepListings(bool /*keep*/) {}
  // While held (calls nest), the folder `directory` names stays the one it
  // named when the hold began: a path whose folder part is spelt as
  // `directory` (the kind of separator, a trailing one and case aside)
  // reaches that opened folder, not whatever its path leads to by then. For
  // files made or erased together, which must all be in one folder even if
  // someone swaps the folder's path meanwhile. It can't fail: a folder that
  // can't be opened is not held, and its paths are walked as ever.
  virtual void HoldFolder(std::string_view /*directory*/, bool /*hold*/) {}
  // Tells `watch` the name of each temporary file BeginReplace is about to
  // make (its name alone, beside the file at `path` that it is to replace),
  // before the file is made: for a caller that must find what a run cut
  // short left behind. Set until set again; an empty watch tells nobody.
  // A watch that ends the program leaves the file unmade.
  using TemporaryWatch =
      std::function<void(std::string_view path, std::string_view name)>;
  virtual void WatchTemporaries(TemporaryWatch watch) {
    watch_ = std::move(watch);
  }

 protected:
  // What BeginReplace calls with each name before it makes a file of it.
  void BeforeTemporary(std::string_view path, std::string_view name) {
    if (watch_) watch_(path, name);
  }
  // Open, with every argument given: the same results.
  [[nodiscard]] virtual int OpenFile(std::string_view path, OpenMode mode,
                                     File& file, Access access,
                                     Links links) = 0;

 private:
  TemporaryWatch watch_;
};

// Keeps the listings (Files::KeepListings) while it lives.
class ListingScope {
 public:
  explicit ListingScope(Files& files) : files_(files) {
    files_.KeepListings(true);
  }
  ~ListingScope() { files_.KeepListings(false); }
  ListingScope(const ListingScope&) = delete;
  ListingScope& operator=(const ListingScope&) = delete;

 private:
  Files& files_;
};

// Holds a folder (Files::HoldFolder) while it lives.
class FolderHold {
 public:
  FolderHold(Files& files, std::string directory)
      : files_(files), directory_(std::move(directory)) {
    files_.HoldFolder(directory_, true);
  }
  ~FolderHold() { files_.HoldFolder(directory_, false); }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

 private:
  Files& files_;
  std::string directory_;
};

// Writes an open file one piece after another: from the file's position on
// (its end, for a file opened to append), or from an offset given, whatever
// the position. A piece the host takes only part of is a failure, the disk
// write error (101), as a short write is to DOS.
class Appender {
 public:
  Appender(Files& files, File& file) : files_(files), file_(file) {}
  Appender(Files& files, File& file, std::int64_t offset)
      : files_(files), file_(file), at_(offset), placed_(true) {}

  // Writes all of `bytes` after what was written before: 0, or the code of
  // the write that failed.
  [[nodiscard]] int Append(std::span<const std::uint8_t> bytes) {
    const Transfer put = placed_ ? files_.WriteAt(file_, at_, bytes)
                                 : files_.Write(file_, bytes);
    at_ += static_cast<std::int64_t>(put.count);
    if (put.code != IoOk) return put.code;
    return put.count == bytes.size() ? IoOk : IoDiskWriteError;
  }
  [[nodiscard]] int Append(std::string_view text) {
    return Append(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }

 private:
  Files& files_;
  File& file_;
  std::int64_t at_ = 0;
  bool placed_ = false;
};

// The DOS version this host answers as, major * 100 + minor.
inline constexpr int HostDosVersion = 700;

// Whether a name matches a DOS wild-card pattern, without regard to case.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// The directory part of a stored path, with its separator ("C:\BBS\" of
// "C:\BBS\CONFIG.SL2", "" of a bare name).
std::string DirectoryPart(std::string_view path);

}  // namespace platform
