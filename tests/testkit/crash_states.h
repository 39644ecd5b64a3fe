// What a power cut may leave of an operation: the files it changed, the
// order it changed them in and what it flushed, recorded at the file layer
// (ChangeRecordingFiles), and every state of the installation's folder that
// a disk keeping the rules below may hold when the power goes at any point
// of the recording (CrashModel).
//
// The rules are those of an ext4 file system mounted in ordered mode, as
// far as a program may count on them:
// - A file's data that was flushed (fsync) survives.
// - The writes and truncations of a file since its last flush survive as
//   any prefix of them, in their order: the first k for any k, none
//   included. A single write is not torn.
// - A name made (a new file, a new folder), renamed or removed survives
//   only once its folder was flushed; until then its folder's unflushed
//   name changes survive as any prefix of them, in their order (by chance,
//   as the journal happened to commit them). A folder whose own name did
//   not survive takes everything in it along.
// - A rename is all or nothing: the name is the old file's or the new one's.
// - Nothing else is assumed: a file's flush keeps no name of it, a folder's
//   flush no data of its files; data and names survive independently.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_internal.h"
#include "testkit/testkit.h"

namespace testkit {

// One change of the file layer, with the file or folder it concerns by its
// path under the recorded folder ('/' between names; "" the folder itself).
struct Change {
  enum Kind {
    Write,      // `bytes` at `offset`
    Truncate,   // to `offset`
    Create,     // a new, empty file
    Rename,     // `path` to `to`, a file of that name replaced
    Unlink,     // a file removed
    MakeDir,    // a new, empty folder
    RemoveDir,  // an empty folder removed
    Flush,      // a file's data put on disk
    FlushDir,   // a folder's names put on disk
  };
  Change() = default;
  Change(Kind kind, std::string path, std::string to = {},
         std::int64_t offset = 0, std::string bytes = {})
      : kind(kind),
        path(std::move(path)),
        to(std::move(to)),
        offset(offset),
        bytes(std::move(bytes)) {}
  Kind kind = Write;
  std::string path;
  std::string to;
  std::int64_t offset = 0;
  std::string bytes;
};

inline std::string_view ChangeKindName(Change::Kind kind) {
  static constexpr std::string_view names[] = {
      "write",  "truncate", "create", "rename",   "unlink",
      "mkdir",  "rmdir",    "flush",  "flushdir"};
  return names[kind];
}

inline std::ostream& operator<<(std::ostream& out, const Change& change) {
  out << ChangeKindName(change.kind) << " " << change.path;
  if (change.kind == Change::Rename) out << " -> " << change.to;
  if (change.kind == Change::Write) {
    out << " @" << change.offset << " " << change.bytes.size() << " bytes";
  }
  if (change.kind == Change::Truncate) out << " to " << change.offset;
  return out;
}

// Forwards every call and records, in their order, the changes that reach
// files and folders under `root` (a host folder): what is written where,
// what is cut, made, renamed, removed and flushed. A scratch file, which
// has no name, and everything outside `root` are not recorded; nor is a
// call that failed.
class ChangeRecordingFiles : public ForwardingFiles {
 public:
  ChangeRecordingFiles(platform::Files& real,
                       const platform::Environment& environment,
                       const std::string& root)
      : ForwardingFiles(real),
        environment_(environment),
        root_(std::filesystem::weakly_canonical(root).string()) {}

  const std::vector<Change>& changes() const { return changes_; }

  int OpenFile(std::string_view p, platform::OpenMode m, platform::File& f,
               platform::Access a, platform::Links l) override {
    const std::optional<std::string> rel = Resolve(p);
    struct stat st {};
    const bool existed =
        rel && ::lstat(Host(*rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const int code = real_.Open(p, m, f, a, l);
    if (code != platform::IoOk) return code;
    if (const std::optional<std::string> at = OfFile(f)) {
      if (!existed) {
        Keep({Change::Create, *at});
      } else if (m == platform::OpenMode::Create && st.st_size > 0) {
        Keep({Change::Truncate, *at, "", 0});
      }
    }
    return code;
  }
  platform::Transfer Write(platform::File& f,
                           std::span<const std::uint8_t> b) override {
    std::int64_t offset = 0;
    if (f.IsOpen()) {
      struct stat st {};
      const int flags = ::fcntl(f.handle(), F_GETFL);
      offset = flags >= 0 && (flags & O_APPEND) != 0 &&
                       ::fstat(f.handle(), &st) == 0
                   ? st.st_size
                   : ::lseek(f.handle(), 0, SEEK_CUR);
    }
    const platform::Transfer done = real_.Write(f, b);
    KeepWrite(f, offset, b.first(std::min(done.count, b.size())));
    return done;
  }
  platform::Transfer WriteAt(platform::File& f, std::int64_t o,
                             std::span<const std::uint8_t> b) override {
    const platform::Transfer done = real_.WriteAt(f, o, b);
    KeepWrite(f, o, b.first(std::min(done.count, b.size())));
    return done;
  }
  int Truncate(platform::File& f, std::int64_t l) override {
    const int code = real_.Truncate(f, l);
    if (code == platform::IoOk) {
      if (const auto at = OfFile(f)) Keep({Change::Truncate, *at, "", l});
    }
    return code;
  }
  int Sync(platform::File& f) override {
    const int code = real_.Sync(f);
    if (code == platform::IoOk) {
      if (const auto at = OfFile(f)) Keep({Change::Flush, *at});
    }
    return code;
  }
  int BeginReplace(std::string_view p, platform::Links l, platform::Access a,
                   platform::Replacement& r) override {
    const int code = real_.BeginReplace(p, l, a, r);
    if (code == platform::IoOk) {
      if (const auto at = OfHost(r.temporary)) Keep({Change::Create, *at});
    }
    return code;
  }
  int CommitReplace(platform::Replacement& r) override {
    const std::optional<std::string> temporary = OfHost(r.temporary);
    const std::optional<std::string> target = OfHost(r.target);
    const int code = real_.CommitReplace(r);
    if (code == platform::IoOk && temporary && target) {
      Keep({Change::Flush, *temporary});
      Keep({Change::Rename, *temporary, *target});
      Keep({Change::FlushDir, Parent(*target)});
    } else if (temporary && !Present(*temporary)) {
      Keep({Change::Unlink, *temporary});
    }
    return code;
  }
  void AbandonReplace(platform::Replacement& r) override {
    const std::optional<std::string> temporary = OfHost(r.temporary);
    real_.AbandonReplace(r);
    if (temporary && !Present(*temporary)) {
      Keep({Change::Unlink, *temporary});
    }
  }
  int RemoveWorkDirectory(std::string_view p) override {
    const std::optional<std::string> rel = Resolve(p);
    std::vector<std::string> names;
    std::error_code error;
    if (rel) {
      for (const auto& entry :
           std::filesystem::directory_iterator(Host(*rel), error)) {
        names.push_back(entry.path().filename().string());
      }
    }
    const int code = real_.RemoveWorkDirectory(p);
    if (rel) {
      for (const std::string& name : names) {
        if (!Present(*rel + "/" + name)) Keep({Change::Unlink, *rel + "/" + name});
      }
      if (!Present(*rel)) Keep({Change::RemoveDir, *rel});
    }
    return code;
  }
  int Delete(std::string_view p) override {
    const std::optional<std::string> rel = Resolve(p);
    const int code = real_.Delete(p);
    if (code == platform::IoOk && rel) Keep({Change::Unlink, *rel});
    return code;
  }
  int Rename(std::string_view a, std::string_view b) override {
    const std::optional<std::string> from = Resolve(a);
    const std::optional<std::string> to = Resolve(b);
    const int code = real_.Rename(a, b);
    if (code == platform::IoOk && from && to) {
      Keep({Change::Rename, *from, *to});
    }
    return code;
  }
  // A rename that replaces nothing: all or nothing as every rename is,
  // however the host makes it.
  int RenameNew(std::string_view a, std::string_view b) override {
    const std::optional<std::string> from = Resolve(a);
    const std::optional<std::string> to = Resolve(b);
    const int code = real_.RenameNew(a, b);
    if (code == platform::IoOk && from && to) {
      Keep({Change::Rename, *from, *to});
    }
    return code;
  }
  int MakeDirectory(std::string_view p) override {
    const std::optional<std::string> rel = Resolve(p);
    const int code = real_.MakeDirectory(p);
    if (code == platform::IoOk && rel) Keep({Change::MakeDir, *rel});
    return code;
  }
  int RemoveDirectory(std::string_view p) override {
    const std::optional<std::string> rel = Resolve(p);
    const int code = real_.RemoveDirectory(p);
    if (code == platform::IoOk && rel) Keep({Change::RemoveDir, *rel});
    return code;
  }
  int SyncDirectory(std::string_view d) override {
    const std::optional<std::string> rel = Resolve(d);
    const int code = real_.SyncDirectory(d);
    if (code == platform::IoOk && rel) Keep({Change::FlushDir, *rel});
    return code;
  }

 private:
  static std::string Parent(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
  }
  std::string Host(const std::string& rel) const {
    return rel.empty() ? root_ : root_ + "/" + rel;
  }
  bool Present(const std::string& rel) const {
    struct stat st {};
    return ::lstat(Host(rel).c_str(), &st) == 0;
  }
  // The path under the root of a host path, if it is under it.
  std::optional<std::string> OfHost(std::string host) const {
    if (host.empty()) return std::nullopt;
    if (host[0] != '/') host = environment_.CurrentDirectory() + "/" + host;
    std::filesystem::path path(host);
    path = std::filesystem::weakly_canonical(path.parent_path()) /
           path.filename();
    const std::string text = path.lexically_normal().string();
    if (text == root_) return std::string();
    if (!text.starts_with(root_ + "/")) return std::nullopt;
    return text.substr(root_.size() + 1);
  }
  // A DOS path as the file layer resolves it, an existing name in any case.
  std::optional<std::string> Resolve(std::string_view dos) const {
    std::string host;
    if (platform::ResolvePath(environment_, dos, /*forCreate=*/true, host) !=
        platform::IoOk) {
      return std::nullopt;
    }
    return OfHost(host);
  }
  // The file an open file is now, unless it has no name.
  std::optional<std::string> OfFile(const platform::File& f) const {
    if (!f.IsOpen()) return std::nullopt;
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(f.handle());
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    const std::string host(buffer, static_cast<std::size_t>(n));
    if (host.ends_with(" (deleted)")) return std::nullopt;
    return OfHost(host);
  }
  void KeepWrite(const platform::File& f, std::int64_t offset,
                 std::span<const std::uint8_t> b) {
    if (b.empty()) return;
    if (const auto at = OfFile(f)) {
      Keep({Change::Write, *at, "", offset, std::string(b.begin(), b.end())});
    }
  }
  void Keep(Change change) { changes_.push_back(std::move(change)); }

  const platform::Environment& environment_;
  std::string root_;
  std::vector<Change> changes_;
};

// A folder's files and folders by path under it: a file's bytes, or
// nothing for a folder.
using FolderTree = std::map<std::string, std::optional<std::string>>;

inline FolderTree ReadFolderTree(const std::string& root) {
  FolderTree tree;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel =
        std::filesystem::relative(entry.path(), root).generic_string();
    if (entry.is_directory() && !entry.is_symlink()) {
      tree[rel] = std::nullopt;
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      tree[rel] = bytes.str();
    }
  }
  return tree;
}

// Makes the tree in `root`, an empty folder.
inline void WriteFolderTree(const std::string& root, const FolderTree& tree) {
  for (const auto& [rel, bytes] : tree) {
    const std::string host = root + "/" + rel;
    if (!bytes) {
      std::filesystem::create_directory(host);
    } else {
      std::ofstream out(host, std::ios::binary);
      out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    }
  }
}

// A state a power cut may leave: the tree, the point of the recording it
// comes of (the changes before it made), and what of the changes so far
// it lost: the folders some of whose name changes it lacks, the files
// some of whose writes, each by its path as the program saw it.
struct CrashState {
  FolderTree tree;
  std::size_t point = 0;
  std::set<std::string> namesLost;
  std::set<std::string> dataLost;
};

// The model of the disk under the rules at the top, fed a recording from a
// tree as it stood on disk, every change of it flushed.
class CrashModel {
 public:
  explicit CrashModel(const FolderTree& before) {
    nodes_.push_back(Folder());
    for (const auto& [rel, bytes] : before) {
      const std::size_t slash = rel.rfind('/');
      const int folder =
          slash == std::string::npos ? 0 : Find(rel.substr(0, slash));
      const int node = Add(!bytes);
      if (bytes) nodes_[node].data = *bytes;
      const std::string name =
          slash == std::string::npos ? rel : rel.substr(slash + 1);
      nodes_[folder].names[name] = node;
      nodes_[folder].now[name] = node;
    }
  }

  // One change more, as the disk's cache holds it; false for a change
  // the model can't place (a path not there).
  bool Apply(const Change& change) {
    switch (change.kind) {
      case Change::Write:
      case Change::Truncate: {
        const int node = Find(change.path);
        if (node < 0 || nodes_[node].folder) return false;
        nodes_[node].writes.push_back(change);
        return true;
      }
      case Change::Flush: {
        const int node = Find(change.path);
        if (node < 0) return false;
        Node& n = nodes_[node];
        n.data = Data(n, n.writes.size());
        n.writes.clear();
        return true;
      }
      case Change::Create:
      case Change::MakeDir: {
        const auto [folder, name] = Split(change.path);
        if (folder < 0) return false;
        const int node = Add(change.kind == Change::MakeDir);
        Link(folder, name, node);
        return true;
      }
      case Change::Unlink:
      case Change::RemoveDir: {
        const auto [folder, name] = Split(change.path);
        if (folder < 0 || !nodes_[folder].now.contains(name)) return false;
        Link(folder, name, -1);
        return true;
      }
      case Change::Rename: {
        const auto [from, fromName] = Split(change.path);
        const auto [to, toName] = Split(change.to);
        if (from < 0 || to < 0 || !nodes_[from].now.contains(fromName)) {
          return false;
        }
        const int node = nodes_[from].now[fromName];
        if (from == to) {
          // One name change: all or nothing.
          nodes_[to].renames.push_back({fromName, toName, node});
          nodes_[to].now.erase(fromName);
          nodes_[to].now[toName] = node;
        } else {
          Link(from, fromName, -1);
          Link(to, toName, node);
        }
        return true;
      }
      case Change::FlushDir: {
        const int folder = Find(change.path);
        if (folder < 0 || !nodes_[folder].folder) return false;
        Node& n = nodes_[folder];
        n.names = n.now;
        n.renames.clear();
        return true;
      }
    }
    return false;
  }

  // How many states a power cut now may leave, at most (the same state may
  // come of several choices); saturates. With the folders in `flushed`
  // taken as flushed after each of their name changes.
  std::uint64_t Count(const std::set<std::string>& flushed = {}) const {
    std::uint64_t count = 1;
    for (const Choice& choice : Choices(flushed)) {
      if (count > (std::uint64_t{1} << 40)) break;
      count *= choice.high - choice.low + 1;
    }
    return count;
  }

  // The states a power cut now may leave: every one while there are at most
  // `all`, else `sample` of them drawn with `random` (the one with nothing
  // unflushed kept and the one with all of it always among them). With the
  // folders in `flushed` taken as flushed after each of their name changes:
  // what the disk would hold with those flushes made.
  std::vector<CrashState> States(std::uint64_t all, std::size_t sample,
                                 std::mt19937_64& random,
                                 const std::set<std::string>& flushed = {}) const {
    const std::vector<Choice> choices = Choices(flushed);
    std::vector<CrashState> states;
    std::vector<std::size_t> pick;
    for (const Choice& choice : choices) pick.push_back(choice.low);
    if (Count(flushed) <= all) {
      while (true) {
        states.push_back(Materialize(choices, pick));
        std::size_t i = 0;
        while (i < pick.size() && ++pick[i] > choices[i].high) {
          pick[i] = choices[i].low;
          ++i;
        }
        if (i == pick.size()) break;
      }
      return states;
    }
    states.push_back(Materialize(choices, pick));
    for (std::size_t i = 0; i < pick.size(); ++i) pick[i] = choices[i].high;
    states.push_back(Materialize(choices, pick));
    while (states.size() < sample) {
      for (std::size_t i = 0; i < pick.size(); ++i) {
        pick[i] = std::uniform_int_distribution<std::size_t>(
            choices[i].low, choices[i].high)(random);
      }
      states.push_back(Materialize(choices, pick));
    }
    return states;
  }

 private:
  // A name change of a folder not yet flushed: `from` renamed to `to`, or
  // (`from` empty) `to` made to name `node`, or removed (node -1).
  struct NameChange {
    std::string from;
    std::string to;
    int node = -1;
  };
  struct Node {
    bool folder = false;
    std::string data;             // a file's bytes as flushed
    std::vector<Change> writes;   // since
    std::map<std::string, int> names;  // a folder's names as flushed
    std::map<std::string, int> now;    // as the program sees them
    std::vector<NameChange> renames;   // since, in order
  };

  static Node Folder() {
    Node node;
    node.folder = true;
    return node;
  }
  int Add(bool folder) {
    Node node;
    node.folder = folder;
    nodes_.push_back(std::move(node));
    return static_cast<int>(nodes_.size()) - 1;
  }
  void Link(int folder, const std::string& name, int node) {
    nodes_[folder].renames.push_back({"", name, node});
    if (node < 0) {
      nodes_[folder].now.erase(name);
    } else {
      nodes_[folder].now[name] = node;
    }
  }
  int Find(const std::string& rel) const {
    int node = 0;
    std::size_t start = 0;
    while (!rel.empty() && start <= rel.size()) {
      const std::size_t slash = std::min(rel.find('/', start), rel.size());
      const std::string name = rel.substr(start, slash - start);
      const auto it = nodes_[node].now.find(name);
      if (it == nodes_[node].now.end()) return -1;
      node = it->second;
      start = slash + 1;
    }
    return node;
  }
  std::pair<int, std::string> Split(const std::string& rel) const {
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return {0, rel};
    return {Find(rel.substr(0, slash)), rel.substr(slash + 1)};
  }
  static std::string Data(const Node& n, std::size_t count) {
    std::string data = n.data;
    for (std::size_t i = 0; i < count; ++i) {
      const Change& w = n.writes[i];
      const auto offset = static_cast<std::size_t>(w.offset);
      if (w.kind == Change::Truncate) {
        data.resize(offset);
      } else {
        if (data.size() < offset + w.bytes.size()) {
          data.resize(offset + w.bytes.size());
        }
        data.replace(offset, w.bytes.size(), w.bytes);
      }
    }
    return data;
  }
  // What is not yet on disk: for each node with unflushed writes or names,
  // how many of them may survive, from `low` to `high` (all of them). Only
  // nodes a folder names or named count.
  struct Choice {
    int node = 0;
    std::size_t low = 0;
    std::size_t high = 0;
  };
  std::vector<Choice> Choices(const std::set<std::string>& flushed) const {
    std::set<int> named;
    for (const Node& n : nodes_) {
      for (const auto& [name, node] : n.names) named.insert(node);
      for (const auto& [name, node] : n.now) named.insert(node);
      for (const NameChange& c : n.renames) named.insert(c.node);
    }
    std::vector<Choice> choices;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_[i];
      const int node = static_cast<int>(i);
      const std::size_t pending = n.folder ? n.renames.size() : n.writes.size();
      if (pending > 0 && (i == 0 || named.contains(node))) {
        const bool kept = n.folder && flushed.contains(PathOf(node));
        choices.push_back({node, kept ? pending : 0, pending});
      }
    }
    return choices;
  }
  // The path a node has as the program sees the folder now ("?" for one
  // no longer named).
  std::string PathOf(int node) const {
    if (node == 0) return "";
    for (std::size_t f = 0; f < nodes_.size(); ++f) {
      for (const auto& [name, n] : nodes_[f].now) {
        if (n != node) continue;
        const std::string folder = PathOf(static_cast<int>(f));
        return folder.empty() ? name : folder + "/" + name;
      }
    }
    return "?";
  }
  CrashState Materialize(const std::vector<Choice>& choices,
                         const std::vector<std::size_t>& pick) const {
    std::map<int, std::size_t> kept;
    CrashState state;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      kept[choices[i].node] = pick[i];
      if (pick[i] < choices[i].high) {
        const int node = choices[i].node;
        (nodes_[node].folder ? state.namesLost : state.dataLost)
            .insert(PathOf(node));
      }
    }
    FolderTree& tree = state.tree;
    std::function<void(int, const std::string&)> walk =
        [&](int folder, const std::string& prefix) {
          const Node& f = nodes_[folder];
          std::map<std::string, int> names = f.names;
          const auto k = kept.find(folder);
          const std::size_t count = k == kept.end() ? 0 : k->second;
          for (std::size_t i = 0; i < count; ++i) {
            const NameChange& c = f.renames[i];
            if (!c.from.empty()) names.erase(c.from);
            if (c.node < 0) {
              names.erase(c.to);
            } else {
              names[c.to] = c.node;
            }
          }
          for (const auto& [name, node] : names) {
            const std::string rel = prefix + name;
            const Node& n = nodes_[node];
            if (n.folder) {
              tree[rel] = std::nullopt;
              walk(node, rel + "/");
            } else {
              const auto w = kept.find(node);
              tree[rel] = Data(n, w == kept.end() ? 0 : w->second);
            }
          }
        };
    walk(0, "");
    return state;
  }

  std::vector<Node> nodes_;
};

}  // namespace testkit
