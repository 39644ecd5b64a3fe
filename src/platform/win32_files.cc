// Files by DOS name on Windows: the drive map, or the machine's own drives;
// the share modes and byte-range locks a DOS program expects; new versions
// put in place in one step; links never followed where none may be.
//
// The file's divisions, each marked below by its title:
//   1. Host paths: bytes and UTF-16, a host path's root, folder and last
//      name as the folder spells it, the DOS code of a Win32 error.
//   2. The walk: this side of a DOS path's walk (dos_names.cc) and
//      ResolvePath.
//   3. Handles: File's close, share modes, the owner-only access list,
//      links resolved, temporary names, positioned transfers.
//   4. The files: Win32Files, the seam's Files on Windows (opening and
//      replacing, work directories, ownership, transfers, locks, names by
//      path, listings, and the notes it keeps of each handle).
#include <algorithm>
#include <map>
#include <random>

// First, with windows.h: the names it turns into macros (RemoveDirectory)
// then read the same in the seam's headers as in this file.
#include "platform/win32_internal.h"
// The rest of the seam.
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/screen.h"
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace platform {

namespace {

// How often a lock wait tries the lock again.
constexpr DWORD LockWaitStepMilliseconds = 20;

// ---------------------------------------------------------------------------
// 1. Host paths

// Bytes to UTF-16: valid UTF-8 as it is, any other byte as its code page
// 437 character.
std::wstring WidenBytes(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const auto lead = static_cast<unsigned char>(text[position]);
    char32_t cp = lead;
    std::size_t length = 1;
    if (lead >= 0x80) {
      const std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
      char32_t value = lead & (0x3F >> more);
      bool valid = lead >= 0xC2 && lead < 0xF5 && position + more < text.size();
      for (std::size_t k = 1; valid && k <= more; ++k) {
        const auto following = static_cast<unsigned char>(text[position + k]);
        valid = (following & 0xC0) == 0x80;
        value = (value << 6) | (following & 0x3F);
      }
      const char32_t minimum = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
      if (valid && value >= minimum && value <= 0x10FFFF &&
          (value < 0xD800 || value > 0xDFFF)) {
        cp = value;
        length = more + 1;
      } else {
        cp = Cp437ToUnicode(lead);
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    position += length;
  }
  return out;
}

// The part of an absolute host path that no `..` climbs above: "C:\" or
// "\\server\share\".
std::size_t RootLength(const std::string& host) {
  if (host.size() >= 2 && host[1] == ':') return 3;
  if (host.starts_with("\\\\")) {
    std::size_t separator = host.find('\\', 2);
    if (separator == std::string::npos) return host.size();
    separator = host.find('\\', separator + 1);
    return separator == std::string::npos ? host.size() : separator + 1;
  }
  return 0;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

DWORD AttributesOf(const std::string& host) {
  return ::GetFileAttributesW(WidePath(host).c_str());
}

bool IsDirectory(const std::string& host) {
  const DWORD attributes = AttributesOf(host);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the folder a path names is one it may reach: no link or junction
// at its last part, since a reparse point in a folder others can write may
// lead anywhere. Where the path starts (the drive map's folder, the current
// directory) is the sysop's and taken as it is.
bool IsPlainDirectory(std::string_view path, const std::string& host) {
  const DWORD attributes = AttributesOf(host);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  const std::vector<std::string> parts = SplitComponents(
      path.size() >= 2 && path[1] == ':' ? path.substr(2) : path);
  const bool walked =
      !parts.empty() && parts.back() != "." && parts.back() != "..";
  return !walked || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsRegularFile(const std::string& host) {
  const DWORD attributes = AttributesOf(host);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The last name of an existing host path as its folder spells it.
std::optional<std::string> SpellingOnDisk(const std::string& host) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW(WidePath(host).c_str(), FindExInfoBasic,
                                   &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  return Narrow(entry.cFileName);
}

// A name of a path that Windows would not keep as it is given: a stream
// of a file ("AREAS.BBS:x") or the wild cards, which no file's name holds.
bool AcceptableName(const std::string& name) {
  return name.find_first_of(":*?\"<>|") == std::string::npos;
}

}  // namespace

std::wstring Widen(std::string_view utf8) { return WidenBytes(utf8); }

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                           static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring WidePath(std::string_view host) {
  std::string path(host);
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') {
    return L"\\\\?\\" + WidenBytes(path);
  }
  if (path.starts_with("\\\\") && !path.starts_with("\\\\?\\")) {
    return L"\\\\?\\UNC\\" + WidenBytes(std::string_view(path).substr(2));
  }
  return WidenBytes(path);
}

std::string FolderOf(const std::string& host) {
  const std::size_t slash = host.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  if (slash + 1 <= RootLength(host)) return host.substr(0, slash + 1);
  return host.substr(0, slash);
}

int DosCodeFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return IoOk;
    case ERROR_FILE_NOT_FOUND:
      return IoFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_CANT_RESOLVE_FILENAME:
      return IoPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return IoTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_BUSY:
    case ERROR_NOT_SUPPORTED:
      return IoAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return IoFileExists;
    case ERROR_INVALID_HANDLE:
      return IoInvalidHandle;
    case ERROR_LOCK_VIOLATION:
      return IoLockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return IoDiskFull;
    case ERROR_FILE_TOO_LARGE:
      return IoFileSizeLimit;
    default:
      return IoDiskReadError;
  }
}

// ---------------------------------------------------------------------------
// 2. The walk

namespace {

// The walk of a DOS path on this side: the host path of the folder reached,
// each name found as the folder spells it (Windows itself matches names
// without regard to case, so an exact spelling is looked for too), a folder
// on the way that is a link or a junction refused.
struct Win32Walk final : FolderWalk {
  std::string current;
  std::size_t floor = 0;  // no ".." climbs above this much of `current`

  // A drive of the map, kept in a folder; else the machine's own drive; the
  // root of the current directory's drive; the current directory.
  int Begin(const PathStart& start) override {
    switch (start.from) {
      case PathStart::From::Drive:
        current = start.folder;
        std::replace(current.begin(), current.end(), '/', '\\');
        while (current.size() > 3 && current.back() == '\\') {
          current.pop_back();
        }
        floor = current.size();
        break;
      case PathStart::From::HostDrive:
        current = std::string(1, start.drive) + ":\\";
        floor = 3;
        break;
      case PathStart::From::Root:
        current = start.folder.substr(0, RootLength(start.folder));
        if (current.empty()) current = "\\";
        floor = current.size();
        break;
      case PathStart::From::Current:
        current = start.folder;
        floor = RootLength(current);
        break;
    }
    return IoOk;
  }

  // Never above the drive's root, nor above a mapped drive's folder.
  int Up() override {
    const std::size_t slash = current.find_last_of('\\');
    if (current.size() <= floor || slash == std::string::npos) return IoOk;
    std::string parent = current.substr(0, slash);
    if (parent.size() < floor) parent = current.substr(0, floor);
    current = std::move(parent);
    return IoOk;
  }

  // The name as the folder spells it, so that a file written anew under
  // another spelling keeps its own.
  int Find(const std::string& name, bool /*exact*/,
           std::string& spelling) override {
    if (!AcceptableName(name)) return IoPathNotFound;
    if (!IsDirectory(current)) return IoPathNotFound;
    std::optional<std::string> entry = SpellingOnDisk(Join(current, name));
    if (!entry) return IoFileNotFound;
    spelling = std::move(*entry);
    return IoOk;
  }

  // A folder on the way that is a link or a junction is refused like a
  // link in a file's place: nothing is reached through it.
  int Into(const std::string& spelling) override {
    current = Join(current, spelling);
    const DWORD attributes = AttributesOf(current);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return IoAccessDenied;
    }
    return IoOk;
  }
};

}  // namespace

int ResolvePath(const Environment& environment, std::string_view path,
                bool forCreate, std::string& hostPath, bool exactLast) {
  Win32Walk walk;
  std::string name;
  const int code =
      WalkToLast(environment, path, forCreate, exactLast, walk, name);
  if (code == IoOk || code == IoFileNotFound) {
    hostPath = name == "." ? walk.current : Join(walk.current, name);
  }
  return code;
}

// ---------------------------------------------------------------------------
// 3. Handles

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::CloseHandle(HandleOf(*this));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::CloseHandle(HandleOf(*this));
}

namespace {

// Every other program may read, write and rename the file while this one
// has it open, as DOS's deny-none mode lets the nodes of a BBS share their
// files; the byte-range locks keep their records apart.
constexpr DWORD ShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether an open handle is a regular file on a disk: no folder, device,
// pipe or link.
bool IsRegularHandle(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  return !(info.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The access list of a file for its owner only (pelmox.cfg, which holds
// the AreaFix password): the user this program runs as, the system and
// the administrators, nobody else, and nothing handed down from the folder.
// Null when it can't be made; the file then takes its folder's.
SECURITY_ATTRIBUTES* OwnerOnly() {
  static SECURITY_ATTRIBUTES attributes{};
  static const bool made = [] {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      return false;
    }
    std::vector<std::uint8_t> buffer(256);
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenUser, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &size)) {
      buffer.resize(size);
      if (!::GetTokenInformation(token, TokenUser, buffer.data(), size,
                                 &size)) {
        ::CloseHandle(token);
        return false;
      }
    }
    ::CloseHandle(token);
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(
            reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      return false;
    }
    const std::wstring sddl =
        L"D:P(A;;FA;;;" + std::wstring(sid) + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      return false;
    }
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;  // kept for the run
    attributes.bInheritHandle = FALSE;
    return true;
  }();
  return made ? &attributes : nullptr;
}

HANDLE OpenHandle(const std::string& host, DWORD access, DWORD disposition,
                  DWORD flags, Access made = Access::Everyone) {
  return ::CreateFileW(WidePath(host).c_str(), access, ShareAll,
                       made == Access::Owner ? OwnerOnly() : nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// The file a link at `host` leads to, as the system resolves it, or "".
std::string FinalPath(const std::string& host) {
  HANDLE opened =
      ::CreateFileW(WidePath(host).c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return {};
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(
      opened, buffer.data(), static_cast<DWORD>(buffer.size()),
      FILE_NAME_NORMALIZED);
  ::CloseHandle(opened);
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  std::string path = Narrow(buffer);
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
  if (path.starts_with("\\\\?\\")) return path.substr(4);
  return path;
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

// Makes a new file in a folder under a temporary name nothing else has;
// never through a link, since the name is new. The handle, or
// INVALID_HANDLE_VALUE with the error left.
// `before` is told each name before a file of that name is made.
HANDLE MakeTemporaryFile(
    const std::string& folder, std::string& host, DWORD flags,
    Access access = Access::Everyone,
    const std::function<void(std::string_view)>& before = nullptr) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName();
    if (before) before(name);
    host = Join(folder, name);
    HANDLE made =
        OpenHandle(host, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW,
                   FILE_FLAG_OPEN_REPARSE_POINT | flags, access);
    if (made != INVALID_HANDLE_VALUE) return made;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return INVALID_HANDLE_VALUE;
    }
  }
  ::SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// Positioned transfers leave the handle's own position where it was, as
// pread and pwrite do, for the reader that goes on from there.
class KeptPosition {
 public:
  explicit KeptPosition(HANDLE h) : h_(h) {
    LARGE_INTEGER zero{};
    kept_ = ::SetFilePointerEx(h_, zero, &position_, FILE_CURRENT) != 0;
  }
  ~KeptPosition() {
    if (kept_) ::SetFilePointerEx(h_, position_, nullptr, FILE_BEGIN);
  }
  KeptPosition(const KeptPosition&) = delete;
  KeptPosition& operator=(const KeptPosition&) = delete;

 private:
  HANDLE h_;
  LARGE_INTEGER position_{};
  bool kept_ = false;
};

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  overlapped.OffsetHigh =
      static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return overlapped;
}

// The next chunk of a transfer: at most what one call takes.
DWORD Chunk(std::size_t left) {
  return static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
}

// ---------------------------------------------------------------------------
// 4. The files

class Win32Files final : public Files {
 public:
  Win32Files(const Environment& environment, Clock* waitClock)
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
    DWORD rights = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
      case OpenMode::Read:
        rights = GENERIC_READ;
        break;
      case OpenMode::ReadWrite:
        break;
      case OpenMode::Create:
      case OpenMode::CreateNew:
      case OpenMode::CreateNewExact:
        disposition = CREATE_NEW;
        break;
      case OpenMode::Append:
        // Writes go to the end (see Write). Not opened for appending alone:
        // a flush asks for the right to write.
        rights = GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL;
        break;
    }
    // The link itself is opened where none may be, and then refused; the
    // sysop's own link is followed by the system.
    const DWORD flags =
        links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    HANDLE opened = OpenHandle(host, rights, disposition, flags, access);
    if (opened == INVALID_HANDLE_VALUE && mode == OpenMode::Create &&
        (::GetLastError() == ERROR_FILE_EXISTS ||
         ::GetLastError() == ERROR_ALREADY_EXISTS)) {
      // An existing file is cut to nothing instead, but never through a
      // link: the link is opened, found to be one and refused.
      opened =
          OpenHandle(host, rights, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
      if (opened != INVALID_HANDLE_VALUE && IsRegularHandle(opened) &&
          !::SetEndOfFile(opened)) {
        ::CloseHandle(opened);
        return IoAccessDenied;
      }
    }
    if (opened == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) &&
          (mode == OpenMode::CreateNew || exact)) {
        return IoFileExists;
      }
      const int code = DosCodeFromWin32(error);
      return code == IoFileExists ? IoAccessDenied : code;
    }
    if (!IsRegularHandle(opened)) {
      ::CloseHandle(opened);
      return IoAccessDenied;  // a folder, a device, a pipe, a link: no file
    }
    file = File(IntOfHandle(opened));
    Forget(file.handle());
    if (mode == OpenMode::Append) appending_[file.handle()] = true;
    return IoOk;
  }

  int BeginReplace(std::string_view path, Links links, Access access,
                   Replacement& replacement) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, true, host)) return code;
    const DWORD attributes = AttributesOf(host);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          links == Links::Follow) {
        host = FinalPath(host);
        if (host.empty() || !IsRegularFile(host)) return IoAccessDenied;
      } else if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                 (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return IoAccessDenied;
      }
    }
    std::string temporary;
    HANDLE made = MakeTemporaryFile(
        FolderOf(host), temporary, 0, access,
        [&](std::string_view name) { BeforeTemporary(path, name); });
    if (made == INVALID_HANDLE_VALUE) return DosCodeFromWin32(::GetLastError());
    replacement.file = File(IntOfHandle(made));
    Forget(replacement.file.handle());
    replacement.target = host;
    replacement.temporary = temporary;
    replacement.access = access;
    return IoOk;
  }

  int CommitReplace(Replacement& replacement) override {
    if (!replacement.file.IsOpen()) return IoInvalidHandle;
    int code = Sync(replacement.file);
    const int closeCode = Close(replacement.file);
    if (code == IoOk) code = closeCode;
    if (code == IoOk) {
      const std::wstring target = WidePath(replacement.target);
      const std::wstring temporary = WidePath(replacement.temporary);
      const DWORD attributes = ::GetFileAttributesW(target.c_str());
      const bool regular = attributes != INVALID_FILE_ATTRIBUTES &&
                           !(attributes & (FILE_ATTRIBUTE_DIRECTORY |
                                           FILE_ATTRIBUTE_REPARSE_POINT));
      // An existing file is replaced so that it keeps its attributes and
      // access lists, as the old version had them; a new file, a link put
      // aside, or a file for its owner only (whose new version has its own
      // access list) is moved into place.
      bool done = regular && replacement.access != Access::Owner &&
                  ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                 nullptr) != 0;
      if (!done) {
        done = ::MoveFileExW(
                   temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      }
      if (!done) code = DosCodeFromWin32(::GetLastError());
      if (code == IoFileExists) code = IoAccessDenied;
    }
    if (code != IoOk) {
      ::DeleteFileW(WidePath(replacement.temporary).c_str());
      return code;
    }
    return IoOk;
  }

  void AbandonReplace(Replacement& replacement) override {
    if (replacement.file.IsOpen()) Close(replacement.file);
    if (!replacement.temporary.empty()) {
      ::DeleteFileW(WidePath(replacement.temporary).c_str());
    }
    replacement.temporary.clear();
  }

  int OpenScratch(std::string_view directory, File& file) override {
    std::string host;
    if (int code = ResolvePath(environment_, directory, false, host)) {
      return code == IoFileNotFound ? IoPathNotFound : code;
    }
    if (!IsPlainDirectory(directory, host)) {
      return IsDirectory(host) ? IoAccessDenied : IoPathNotFound;
    }
    // The system removes the file when its last handle goes, however the
    // program ends.
    std::string temporary;
    HANDLE made = MakeTemporaryFile(
        host, temporary, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY);
    if (made == INVALID_HANDLE_VALUE) return DosCodeFromWin32(::GetLastError());
    // Where the file system can, the name goes at once and only the open
    // file is left; elsewhere the name stays until the file is closed.
    // (Windows 10's call, named by its number for the older headers.)
    constexpr auto DispositionInfoEx =
        static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    DWORD gone =
        FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    ::SetFileInformationByHandle(made, DispositionInfoEx, &gone, sizeof gone);
    file = File(IntOfHandle(made));
    Forget(file.handle());
    return IoOk;
  }

  int RemoveWorkDirectory(std::string_view path) override {
    std::string host;
    if (ResolvePath(environment_, path, false, host) != IoOk) {
      return IoPathNotFound;
    }
    const DWORD attributes = AttributesOf(host);
    if (attributes == INVALID_FILE_ATTRIBUTES) return IoPathNotFound;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link in the directory's place goes itself; what it leads to stays.
      const bool gone = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                            ? ::RemoveDirectoryW(WidePath(host).c_str())
                            : ::DeleteFileW(WidePath(host).c_str());
      return gone ? IoOk : IoAccessDenied;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return IoPathNotFound;
    // Held open, without leave to rename or remove it, while it is emptied:
    // so the folder emptied is the one looked at, and no link can be put in
    // its place meanwhile.
    HANDLE pin = ::CreateFileW(
        WidePath(host).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (pin == INVALID_HANDLE_VALUE) return IoAccessDenied;
    // Closed however the loop ends: an end asked for meanwhile leaves it.
    struct Closer {
      HANDLE pin;
      HANDLE find = INVALID_HANDLE_VALUE;
      ~Closer() {
        if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
        if (pin != INVALID_HANDLE_VALUE) ::CloseHandle(pin);
      }
    } open{pin};
    BY_HANDLE_FILE_INFORMATION pinned;
    if (!::GetFileInformationByHandle(pin, &pinned) ||
        (pinned.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(pinned.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return IoAccessDenied;
    }
    WIN32_FIND_DATAW entry;
    HANDLE find =
        ::FindFirstFileExW(WidePath(Join(host, "*")).c_str(), FindExInfoBasic,
                           &entry, FindExSearchNameMatch, nullptr, 0);
    open.find = find;
    if (find != INVALID_HANDLE_VALUE) {
      do {
        StopIfTerminated();
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string full = Join(host, Narrow(name));
        const DWORD attributes = entry.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          // A link in it is removed, never followed.
          if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            ::RemoveDirectoryW(WidePath(full).c_str());
          } else {
            ::DeleteFileW(WidePath(full).c_str());
          }
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          if (attributes & FILE_ATTRIBUTE_READONLY) {
            ::SetFileAttributesW(WidePath(full).c_str(),
                                 attributes & ~FILE_ATTRIBUTE_READONLY);
          }
          ::DeleteFileW(WidePath(full).c_str());
        }
      } while (::FindNextFileW(find, &entry));
    }
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
    ::CloseHandle(pin);
    open.find = open.pin = INVALID_HANDLE_VALUE;
    // A link put in its place after this is what goes, never what it leads
    // to.
    return ::RemoveDirectoryW(WidePath(host).c_str()) ? IoOk : IoAccessDenied;
  }

  bool SameDirectory(std::string_view a, std::string_view b) override {
    std::string hostA, hostB;
    if (ResolvePath(environment_, a, false, hostA) != IoOk ||
        ResolvePath(environment_, b, false, hostB) != IoOk) {
      return false;
    }
    BY_HANDLE_FILE_INFORMATION infoA{}, infoB{};
    return DirectoryIdentity(hostA, infoA) && DirectoryIdentity(hostB, infoB) &&
           infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
  }

  // What Windows keeps of who may change a file is its owner and its
  // access list: the owner must be the user this program runs as, the
  // system or the administrators, and nobody else may write it or change
  // its list. A file system that keeps no security (FAT, as a DOS box's
  // folder may be) has only the one user, as DOS had.
  bool OwnFile(File& file) override {
    if (!file.IsOpen() || !IsRegularHandle(HandleOf(file))) return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = ::GetSecurityInfo(
        HandleOf(file), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
        &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) return got == ERROR_NOT_SUPPORTED;
    // No list at all lets everyone do anything.
    bool own = owner != nullptr && Trusted(owner) && dacl != nullptr;
    constexpr DWORD Changing = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC |
                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; own && dacl != nullptr && i < dacl->AceCount; ++i) {
      ACE_HEADER* header = nullptr;
      if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) {
        own = false;
        break;
      }
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
          (header->AceFlags & INHERIT_ONLY_ACE)) {
        continue;
      }
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      if ((ace->Mask & Changing) != 0 && !Trusted(&ace->SidStart)) own = false;
    }
    ::LocalFree(descriptor);
    return own;
  }

  Transfer Read(File& file, std::span<std::uint8_t> into) override {
    if (!file.IsOpen()) return {IoInvalidHandle, 0};
    std::size_t done = 0;
    while (done < into.size()) {
      DWORD moved = 0;
      if (!::ReadFile(HandleOf(file), into.data() + done,
                      Chunk(into.size() - done), &moved, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        return {
            error == ERROR_LOCK_VIOLATION ? IoLockViolation : IoDiskReadError,
            done};
      }
      if (moved == 0) break;
      done += moved;
    }
    return {IoOk, done};
  }

  Transfer Write(File& file, std::span<const std::uint8_t> from) override {
    if (!file.IsOpen()) return {IoInvalidHandle, 0};
    if (appending_.contains(file.handle())) {
      LARGE_INTEGER zero{};
      if (!::SetFilePointerEx(HandleOf(file), zero, nullptr, FILE_END)) {
        return {IoDiskWriteError, 0};
      }
    }
    std::size_t done = 0;
    while (done < from.size()) {
      DWORD moved = 0;
      if (!::WriteFile(HandleOf(file), from.data() + done,
                       Chunk(from.size() - done), &moved, nullptr)) {
        return {WriteCode(DosCodeFromWin32(::GetLastError())), done};
      }
      if (moved == 0) return {IoDiskWriteError, done};
      done += moved;
    }
    return {IoOk, done};
  }

  int Seek(File& file, std::int64_t offset) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    if (offset < 0) return IoDiskReadError;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!::SetFilePointerEx(HandleOf(file), to, nullptr, FILE_BEGIN)) {
      return DosCodeFromWin32(::GetLastError());
    }
    return IoOk;
  }

  int Size(File& file, std::int64_t& size) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    LARGE_INTEGER length;
    if (!::GetFileSizeEx(HandleOf(file), &length)) {
      return DosCodeFromWin32(::GetLastError());
    }
    size = length.QuadPart;
    return IoOk;
  }

  int Truncate(File& file, std::int64_t length) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    if (length < 0) return IoDiskWriteError;
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = length;
    if (!::SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end,
                                      sizeof end)) {
      return DosCodeFromWin32(::GetLastError());
    }
    return IoOk;
  }

  int Sync(File& file) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    if (!::FlushFileBuffers(HandleOf(file)) &&
        ::GetLastError() != ERROR_INVALID_FUNCTION) {
      return IoDiskWriteError;
    }
    return IoOk;
  }

  int Close(File& file) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    const int handle = file.Release();
    Forget(handle);
    HANDLE native =
        reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
    return ::CloseHandle(native) ? IoOk : IoDiskWriteError;
  }

  Transfer ReadAt(File& file, std::int64_t offset,
                  std::span<std::uint8_t> into) override {
    if (!file.IsOpen()) return {IoInvalidHandle, 0};
    if (offset < 0) return {IoDiskReadError, 0};
    if (LockedByAnother(file, offset, into.size(), false)) {
      return {IoLockViolation, 0};
    }
    KeptPosition kept(HandleOf(file));
    std::size_t done = 0;
    while (done < into.size()) {
      OVERLAPPED at = At(offset + static_cast<std::int64_t>(done));
      DWORD moved = 0;
      if (!::ReadFile(HandleOf(file), into.data() + done,
                      Chunk(into.size() - done), &moved, &at)) {
        // Windows itself refuses a read over another handle's lock.
        const DWORD error = ::GetLastError();
        return {
            error == ERROR_LOCK_VIOLATION ? IoLockViolation : IoDiskReadError,
            done};
      }
      if (moved == 0) return {IoDiskReadError, done};  // past the end
      done += moved;
    }
    return {IoOk, done};
  }

  Transfer WriteAt(File& file, std::int64_t offset,
                   std::span<const std::uint8_t> from) override {
    if (!file.IsOpen()) return {IoInvalidHandle, 0};
    if (offset < 0) return {IoDiskWriteError, 0};
    if (LockedByAnother(file, offset, from.size(), true)) {
      return {IoLockViolation, 0};
    }
    KeptPosition kept(HandleOf(file));
    std::size_t done = 0;
    while (done < from.size()) {
      OVERLAPPED at = At(offset + static_cast<std::int64_t>(done));
      DWORD moved = 0;
      if (!::WriteFile(HandleOf(file), from.data() + done,
                       Chunk(from.size() - done), &moved, &at)) {
        return {WriteCode(DosCodeFromWin32(::GetLastError())), done};
      }
      if (moved == 0) return {IoDiskWriteError, done};
      done += moved;
    }
    return {IoOk, done};
  }

  // Windows locks are the DOS ones: they belong to the handle, and every
  // other handle, in this process or another, is refused a transfer over
  // them. What the other hosts allow is kept: taking a lock this handle
  // holds already succeeds, and unlocking a range that holds none does
  // nothing. The locks of each handle are noted for that, since Windows
  // unlocks only a range exactly as it was locked.
  int LockRegion(File& file, std::int64_t offset, std::int64_t length,
                 bool lock) override {
    if (!file.IsOpen()) return IoInvalidHandle;
    if (offset < 0 || length < 0) return IoLockViolation;
    std::vector<Range>& held = locks_[file.handle()];
    const Range range{offset, length};
    const auto found = std::find(held.begin(), held.end(), range);
    if (lock) {
      if (found != held.end()) return IoOk;
      const int code = TakeLock(HandleOf(file), offset, length, true);
      if (code == IoOk) held.push_back(range);
      return code;
    }
    if (found == held.end()) return IoOk;
    held.erase(found);
    OVERLAPPED at = At(offset);
    const std::uint64_t span = Span(offset, length);
    if (::UnlockFileEx(HandleOf(file), 0, static_cast<DWORD>(span),
                       static_cast<DWORD>(span >> 32), &at) ||
        ::GetLastError() == ERROR_NOT_LOCKED) {
      return IoOk;
    }
    return ::GetLastError() == ERROR_INVALID_HANDLE ? IoInvalidHandle
                                                    : IoLockViolation;
  }

  int WaitLockRegion(File& file, std::int64_t offset, std::int64_t length,
                     int milliseconds, bool wakeOnInput) override {
    // A handle opened for ordinary transfers has no blocking byte-range lock
    // that a time limit can end, so the wait takes the lock in short steps:
    // it ends when its time is up, when keys are typed (for the caller to
    // look at) and, through StopIfTerminated, when the program is told to end.
    if (waitClock_ != nullptr && milliseconds != 0) {
      if (LockRegion(file, offset, length, true) == IoOk) return IoOk;
      waitClock_->Sleep(milliseconds < 0 ? 1000 : milliseconds);
      return LockRegion(file, offset, length, true);
    }
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
      const int code = LockRegion(file, offset, length, true);
      if (code != IoLockViolation || milliseconds == 0) return code;
      if (milliseconds > 0 &&
          ::GetTickCount64() - start >= static_cast<ULONGLONG>(milliseconds)) {
        return IoLockViolation;
      }
      if (wakeOnInput) {
        DWORD events = 0;
        const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        if (::GetNumberOfConsoleInputEvents(input, &events) && events > 0) {
          return IoLockViolation;
        }
      }
      StopIfTerminated();
      ::Sleep(LockWaitStepMilliseconds);
    }
  }

  int GetFileTime(std::string_view path, std::uint32_t& packed) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) return code;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(WidePath(host).c_str(), GetFileExInfoStandard,
                                &data)) {
      return DosCodeFromWin32(::GetLastError());
    }
    FILETIME local;
    WORD date = 0, time = 0;
    if (!::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !::FileTimeToDosDateTime(&local, &date, &time)) {
      // Outside the years DOS can tell (1980 to 2107): the nearest of them.
      SYSTEMTIME st;
      ::FileTimeToSystemTime(&data.ftLastWriteTime, &st);
      date = st.wYear < 1980 ? (0 << 9 | 1 << 5 | 1)
                             : static_cast<WORD>(127 << 9 | 12 << 5 | 31);
      time = st.wYear < 1980 ? 0 : static_cast<WORD>(23 << 11 | 59 << 5 | 29);
    }
    packed = static_cast<std::uint32_t>(date) << 16 | time;
    return IoOk;
  }

  int SetFileTime(std::string_view path, std::uint32_t packed) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) return code;
    FILETIME local, universal;
    if (!::DosDateTimeToFileTime(static_cast<WORD>(packed >> 16),
                                 static_cast<WORD>(packed & 0xFFFF), &local) ||
        !::LocalFileTimeToFileTime(&local, &universal)) {
      return IoAccessDenied;
    }
    HANDLE opened = ::CreateFileW(
        WidePath(host).c_str(), FILE_WRITE_ATTRIBUTES, ShareAll, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
      return DosCodeFromWin32(::GetLastError());
    }
    const bool set = ::SetFileTime(opened, nullptr, nullptr, &universal) != 0;
    const DWORD error = ::GetLastError();
    ::CloseHandle(opened);
    return set ? IoOk : DosCodeFromWin32(error);
  }

  int FileLength(std::string_view path, std::int64_t& length) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) return code;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(WidePath(host).c_str(), GetFileExInfoStandard,
                                &data)) {
      return DosCodeFromWin32(::GetLastError());
    }
    length = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
        data.nFileSizeLow);
    return IoOk;
  }

  bool Exists(std::string_view path) override {
    std::string host;
    if (ResolvePath(environment_, path, false, host) != IoOk) return false;
    return IsRegularFile(host);
  }

  bool DirectoryExists(std::string_view path) override {
    std::string host;
    if (ResolvePath(environment_, path, false, host) != IoOk) return false;
    return IsPlainDirectory(path, host);
  }

  int Delete(std::string_view path) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) return code;
    if (IsDirectory(host)) return IoAccessDenied;
    if (!::DeleteFileW(WidePath(host).c_str())) {
      return DosCodeFromWin32(::GetLastError());
    }
    return IoOk;
  }

  int Rename(std::string_view from, std::string_view to) override {
    std::string hostFrom, hostTo;
    if (int code = ResolvePath(environment_, from, false, hostFrom)) {
      return code;
    }
    if (int code = ResolvePath(environment_, to, true, hostTo)) return code;
    if (IsDirectory(hostTo)) return IoAccessDenied;
    if (!::MoveFileExW(WidePath(hostFrom).c_str(), WidePath(hostTo).c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
      const int code = DosCodeFromWin32(::GetLastError());
      return code == IoFileExists ? IoAccessDenied : code;
    }
    return IoOk;
  }

  // Without MOVEFILE_REPLACE_EXISTING the move fails on a name taken, in
  // any spelling: this host's names are matched without regard to case.
  int RenameNew(std::string_view from, std::string_view to) override {
    std::string hostFrom, hostTo;
    if (int code = ResolvePath(environment_, from, false, hostFrom)) {
      return code;
    }
    if (int code = ResolvePath(environment_, to, true, hostTo)) return code;
    if (IsDirectory(hostFrom)) return IoAccessDenied;
    if (!::MoveFileExW(WidePath(hostFrom).c_str(), WidePath(hostTo).c_str(),
                       0)) {
      return DosCodeFromWin32(::GetLastError());
    }
    return IoOk;
  }

  int MakeDirectory(std::string_view path) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, true, host)) return code;
    if (!::CreateDirectoryW(WidePath(host).c_str(), nullptr)) {
      const int code = DosCodeFromWin32(::GetLastError());
      return code == IoFileExists ? IoAccessDenied : code;
    }
    return IoOk;
  }

  int RemoveDirectory(std::string_view path) override {
    std::string host;
    if (int code = ResolvePath(environment_, path, false, host)) {
      return code == IoFileNotFound ? IoPathNotFound : code;
    }
    if (!::RemoveDirectoryW(WidePath(host).c_str())) {
      return DosCodeFromWin32(::GetLastError());
    }
    return IoOk;
  }

  std::vector<std::string> FindFiles(std::string_view directory,
                                     std::string_view pattern) override {
    std::vector<std::string> names;
    std::string host;
    if (ResolvePath(environment_, directory, false, host) != IoOk ||
        !IsPlainDirectory(directory, host)) {
      return names;
    }
    // Every name is listed and matched here, by the DOS rules, rather than
    // by the system's own wild cards, which also match the long names'
    // short forms.
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileExW(
        WidePath(Join(host, "*")).c_str(), FindExInfoBasic, &entry,
        FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = Narrow(entry.cFileName);
      if (name == "." || name == "..") continue;
      if (!MatchesWildcard(name, pattern)) continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      // A link counts as the regular file it leads to.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          !IsRegularFile(FinalPath(Join(host, name)))) {
        continue;
      }
      names.push_back(name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  // A folder's entries are on disk once the calls that changed them have
  // returned: ReplaceFileW and MoveFileExW write through.
  int SyncDirectory(std::string_view directory) override {
    std::string host;
    if (int code = ResolvePath(environment_, directory, false, host)) {
      return code;
    }
    if (IsPlainDirectory(directory, host)) return IoOk;
    return IsDirectory(host) ? IoAccessDenied : IoPathNotFound;
  }

  // Files read by name in a folder whose path is resolved once (the netmail
  // folder's messages): each is opened by the folder's host path and its
  // name, the link itself opened where one is and refused.
  int OpenFolderToRead(std::string_view directory,
                       ReadFolder& folder) override {
    std::string host;
    if (int code = ResolvePath(environment_, directory, false, host)) {
      return code == IoFileNotFound ? IoPathNotFound : code;
    }
    if (!IsPlainDirectory(directory, host)) {
      return IsDirectory(host) ? IoAccessDenied : IoPathNotFound;
    }
    folder.path = host;
    return IoOk;
  }

  int ReadFileIn(ReadFolder& folder, std::string_view name, std::size_t limit,
                 std::string& bytes) override {
    bytes.clear();
    if (folder.path.empty()) return IoInvalidHandle;
    const std::string entry(name);
    if (entry.empty() || entry == "." || entry == ".." ||
        entry.find_first_of(std::string_view("\\/\0", 3)) !=
            std::string::npos ||
        !AcceptableName(entry)) {
      return IoFileNotFound;
    }
    HANDLE opened = OpenHandle(Join(folder.path, entry), GENERIC_READ,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (opened == INVALID_HANDLE_VALUE) {
      const int code = DosCodeFromWin32(::GetLastError());
      return code == IoFileExists ? IoAccessDenied : code;
    }
    int code = IoOk;
    LARGE_INTEGER length;
    if (!IsRegularHandle(opened)) {
      code = IoAccessDenied;  // a folder, a device, a pipe, a link: no file
    } else if (!::GetFileSizeEx(opened, &length)) {
      code = DosCodeFromWin32(::GetLastError());
    } else if (length.QuadPart > static_cast<LONGLONG>(limit)) {
      code = IoFileTooLarge;
    } else {
      bytes.resize(static_cast<std::size_t>(length.QuadPart));
      std::size_t done = 0;
      while (done < bytes.size()) {
        DWORD moved = 0;
        if (!::ReadFile(opened, bytes.data() + done, Chunk(bytes.size() - done),
                        &moved, nullptr)) {
          const DWORD error = ::GetLastError();
          if (error == ERROR_HANDLE_EOF) break;
          code =
              error == ERROR_LOCK_VIOLATION ? IoLockViolation : IoDiskReadError;
          break;
        }
        if (moved == 0) break;
        done += moved;
      }
      bytes.resize(done);
    }
    ::CloseHandle(opened);
    if (code != IoOk) bytes.clear();
    return code;
  }

 private:
  static bool DirectoryIdentity(const std::string& host,
                                BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE opened =
        ::CreateFileW(WidePath(host).c_str(), 0, ShareAll, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::GetFileInformationByHandle(opened, &info) != 0;
    ::CloseHandle(opened);
    return ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  // Whether a user or group is this program's own user, the system or the
  // administrators, or the file's owner itself.
  static bool Trusted(PSID sid) {
    if (::IsWellKnownSid(sid, WinLocalSystemSid) ||
        ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) {
      return true;
    }
    static const std::vector<std::uint8_t> self = [] {
      std::vector<std::uint8_t> buffer;
      HANDLE token = nullptr;
      if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return buffer;
      }
      DWORD size = 0;
      ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      buffer.resize(size);
      if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(),
                                              size, &size)) {
        buffer.clear();
      }
      ::CloseHandle(token);
      return buffer;
    }();
    return !self.empty() &&
           ::EqualSid(
               sid, reinterpret_cast<const TOKEN_USER*>(self.data())->User.Sid);
  }

  // What was noted of a handle's value goes when the handle goes, and again
  // when the value is handed out anew: a File closed by its destructor
  // leaves its notes behind.
  void Forget(int handle) {
    locks_.erase(handle);
    appending_.erase(handle);
  }

  struct Range {
    std::int64_t offset;
    std::int64_t length;
    bool operator==(const Range&) const = default;
  };

  // The byte count of a lock: a length of 0 is the rest of the file,
  // however long it grows.
  static std::uint64_t Span(std::int64_t offset, std::int64_t length) {
    return length == 0 ? ~std::uint64_t{0} - static_cast<std::uint64_t>(offset)
                       : static_cast<std::uint64_t>(length);
  }

  static int TakeLock(HANDLE native, std::int64_t offset, std::int64_t length,
                      bool exclusive) {
    OVERLAPPED at = At(offset);
    const std::uint64_t span = Span(offset, length);
    if (::LockFileEx(native,
                     (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                         LOCKFILE_FAIL_IMMEDIATELY,
                     0, static_cast<DWORD>(span),
                     static_cast<DWORD>(span >> 32), &at)) {
      return IoOk;
    }
    return ::GetLastError() == ERROR_INVALID_HANDLE ? IoInvalidHandle
                                                    : IoLockViolation;
  }

  // Whether another handle holds a lock over a range this one is about to
  // read or write. Windows itself refuses such a transfer, but not every
  // system that runs Windows programs does (Wine lets it through), so the
  // range is tried with a lock of its own first, as DOS would refuse it.
  // A range that meets this handle's own locks is this handle's to use.
  bool LockedByAnother(File& file, std::int64_t offset, std::size_t length,
                       bool writing) {
    if (length == 0) return false;
    const auto held = locks_.find(file.handle());
    if (held != locks_.end()) {
      for (const Range& r : held->second) {
        const std::uint64_t end =
            static_cast<std::uint64_t>(r.offset) + Span(r.offset, r.length);
        if (static_cast<std::uint64_t>(offset) < end &&
            r.offset < offset + static_cast<std::int64_t>(length)) {
          return false;
        }
      }
    }
    const auto size = static_cast<std::int64_t>(length);
    if (TakeLock(HandleOf(file), offset, size, writing) != IoOk) return true;
    OVERLAPPED at = At(offset);
    ::UnlockFileEx(HandleOf(file), 0, static_cast<DWORD>(length),
                   static_cast<DWORD>(static_cast<std::uint64_t>(length) >> 32),
                   &at);
    return false;
  }

  const Environment& environment_;
  std::map<int, std::vector<Range>> locks_;  // by handle
  std::map<int, bool> appending_;            // the handles opened to append
  Clock* waitClock_;  // a test's clock, which moves only when waited on
};

}  // namespace

std::unique_ptr<Files> MakeHostFiles(const Environment& environment,
                                     Clock* waitClock) {
  return std::make_unique<Win32Files>(environment, waitClock);
}

}  // namespace platform
