// Every operation of the command line, and PELMOX, as a power cut may
// leave it: each run on a demo installation with its file changes
// recorded, every state a disk may hold when the power goes at any point
// of it built as a folder of its own, and each state recovered by
// `zylocon recover` and judged as the kill tests judge: every file byte
// for byte as before the operation or every one as after it, no journal
// and nothing else left over, and an audit that says of it what it says of
// that whole state (nothing, but for the chain of sorted subboards a
// balance starts from) and changes nothing.
//
// The disk keeps what ext4 in ordered mode keeps (CrashModel):
// - a file's flushed data survives;
// - its writes since survive as any prefix of them in order, or none;
// - a name made, renamed or removed survives once its folder is flushed;
//   before that, its folder's name changes survive as any prefix of them
//   in order (by chance), and a folder lost takes its names along;
// - a rename is all or nothing.
//
// By default a bounded sample of the states of each operation, drawn with
// a fixed seed; with --full (or ZYLOCON_CRASH_FULL=1) every state, with
// the figures of each operation printed. The states of the faults in
// KnownFaults, not mended yet, are judged only with ZYLOCON_KNOWN_FAULTS=1.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "app/dos_reports.h"
#include "app/zylocon.h"
#include "netmail/netmail.h"
#include "platform/scripted_env.h"
#include "testkit/crash_states.h"
#include "testkit/failing_files.h"

extern char** environ;

namespace {

using testkit::Change;
using testkit::FolderTree;

bool Full() {
  const char* full = std::getenv("ZYLOCON_CRASH_FULL");
  return full != nullptr && *full != '\0' && std::string_view(full) != "0";
}
bool RunKnownFaults() {
  const char* known = std::getenv("ZYLOCON_KNOWN_FAULTS");
  return known != nullptr && *known != '\0';
}

constexpr std::uint32_t Seed = 35;
// At each point of a run: every state while there are at most this many
// (more in the full run), else this many drawn at random.
std::uint64_t AllUpTo() { return Full() ? 4096 : 16; }
std::size_t SampleOf() { return Full() ? 1024 : 8; }
// The states judged of one operation in the bounded run, drawn from all
// the distinct ones.
constexpr std::size_t BoundedStates = 150;

// Files that are no part of what is judged: the installation lock's file,
// made by the first run and kept; PELMOX's program, which nothing writes.
bool Judged(const std::string& rel) {
  return rel != "ZYLOCON.LCK" && rel != "pelmox" && rel != "pelmox.hld";
}
// What is judged of a tree. A request that a run cut short did not see
// through is withdrawn and made again by the recovery: its message is the
// same but for its date and the serial number of its MSGID, and PELMOX.LOG
// gains a line (the withdrawn one marked), so a message is judged without
// its date and MSGID line and PELMOX.LOG by the lines it had before, none of
// which may go.
FolderTree JudgedPart(FolderTree tree, const FolderTree& before) {
  std::erase_if(tree, [](const auto& entry) { return !Judged(entry.first); });
  for (auto& [rel, bytes] : tree) {
    if (!bytes) continue;
    if (rel.starts_with("c/FD/NETMAIL/")) {
      constexpr std::size_t DateAt = 144, DateLength = 20;
      if (bytes->size() >= DateAt + DateLength) {
        bytes->replace(DateAt, DateLength, DateLength, '-');
      }
      const std::size_t msgid = bytes->find("\x01MSGID:");
      if (msgid != std::string::npos) {
        bytes->erase(msgid, bytes->find('\r', msgid) - msgid);
      }
    } else if (rel == "PELMOX.LOG") {
      const auto was = before.find(rel);
      const std::string old =
          was == before.end() ? "" : was->second.value_or("");
      bool kept = bytes->size() >= old.size();
      for (std::size_t i = 0; kept && i < old.size(); ++i) {
        const bool mark = i == 0 || old[i - 1] == '\n';
        kept = mark || (*bytes)[i] == old[i];
      }
      *bytes = kept ? "the lines before kept" : "lines before lost: " + *bytes;
    }
  }
  return tree;
}

// One run of ZYLOCON's command line or of PELMOX in a folder, in this
// process, on the scripted clock and console, with PELMOX started by
// ZYLOCON run here too on the same files: every file change of the run,
// PELMOX's among them, goes through `files`.
class Runs {
 public:
  explicit Runs(const std::string& root)
      : scripted_(root, zylocon::TheDosReports()) {
    scripted_.environment().Set("ZYLOCON_DRIVES", "C=" + root + "/c");
    scripted_.environment().Set("SLBBS", "C:\\SLBBS");
    scripted_.processes().effect =
        [this](const platform::RecordingProcesses::Call& call) {
          scripted_.processes().result = Pelmox(call.arguments);
        };
  }
  platform::ScriptedEnv& scripted() { return scripted_; }
  void Use(platform::Files& files) { files_ = &files; }

  int Zylocon(const std::vector<std::string>& arguments) {
    platform::ExitSteps steps;
    platform::Env env = Env(steps);
    zylocon::Modules modules(env);
    std::string failure;
    const int code = platform::RunToEnd(
        env, [&] { return zylocon::RunCommand(env, modules, arguments); },
        failure);
    EXPECT_EQ("", failure);
    return code;
  }
  int Pelmox(const std::vector<std::string>& arguments) {
    platform::ExitSteps steps;
    platform::Env env = Env(steps);
    std::vector<std::string> words = {"pelmox"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string failure;
    const int code = platform::RunToEnd(
        env,
        [&] {
          return netmail::PelmoxMain(env, static_cast<int>(words.size()),
                                     argv.data());
        },
        failure);
    EXPECT_EQ("", failure);
    return code;
  }

 private:
  platform::Env Env(platform::ExitSteps& steps) {
    platform::Env& base = scripted_.env();
    return platform::Env{base.console,     files_ ? *files_ : base.files,
                         base.clock,       base.processes,
                         base.environment, steps,
                         base.reports};
  }

  platform::ScriptedEnv scripted_;
  platform::Files* files_ = nullptr;
};

// The demo installation the operations start from, with the conferences
// CHAT, GENERAL and NEWS added and mail the tosser left in GENERAL's work
// folder; `conferences` more in sorted order, for the balance.
FolderTree MakeTemplate(const std::string& root, int sortedConferences) {
  std::vector<char*> argv = {const_cast<char*>(ZYLOCON_DEMO_PROGRAM),
                             const_cast<char*>(root.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(0, ::posix_spawn(&pid, ZYLOCON_DEMO_PROGRAM, nullptr, nullptr,
                             argv.data(), environ));
  int status = 0;
  EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Nothing runs the program: PELMOX runs in this process.
  std::ofstream(root + "/pelmox", std::ios::trunc);
  Runs runs(root);
  const std::vector<std::vector<std::string>> adds = {
      {"add", "chat", "fido.chat", "Chat"},
      {"add", "general", "fido.general", "General chat"},
      {"add", "news", "fido.news", "News of the net"}};
  for (const auto& add : adds) EXPECT_EQ(0, runs.Zylocon(add));
  for (int i = 0; i < sortedConferences; ++i) {
    const std::string name =
        std::string(i < 10 ? "sorted0" : "sorted") + std::to_string(i);
    EXPECT_EQ(0, runs.Zylocon({"add", name, std::string("fido.") + name,
                               "Sorted " + std::to_string(i)}));
  }
  for (const char* mail : {"1.MSG", "2.MSG"}) {
    std::ofstream(root + "/c/ECHOMAIL/GENERAL/" + mail, std::ios::binary)
        << std::string(190, '\0') << "left by the tosser\r" << '\0';
  }
  return testkit::ReadFolderTree(root);
}

// An operation: what it starts from, the run whose changes are recorded,
// and the installation as the whole operation leaves it.
struct Operation {
  std::string name;
  // Brings a template installation to where the operation starts.
  std::function<void(Runs&)> prepare = [](Runs&) {};
  // The recorded run.
  std::function<void(Runs&)> run;
  // The states judged whole, when not the prepared one and the one the run
  // leaves (a recovery's: before and after the operation it finishes).
  std::function<std::vector<FolderTree>(const std::string& base)> whole;
  int sortedConferences = 0;
};

std::function<void(Runs&)> Command(std::vector<std::string> arguments) {
  return [arguments](Runs& runs) { EXPECT_EQ(0, runs.Zylocon(arguments)); };
}

const std::vector<std::string> AddNew = {"add", "new", "fido.new",
                                         "New conference"};

// An add cut short by a failing write once its journal is there: the
// first such write (`early`: the recovery has the whole plan to carry out)
// or the last.
void CutAddShort(Runs& runs, const std::string& root, bool early) {
  const FolderTree start = testkit::ReadFolderTree(root);
  for (int i = 1; i <= 40; ++i) {
    const int nth = early ? i : 41 - i;
    for (const auto& [rel, bytes] : testkit::ReadFolderTree(root)) {
      if (!start.contains(rel)) std::filesystem::remove_all(root + "/" + rel);
    }
    testkit::WriteFolderTree(root, start);
    testkit::FailingFiles failing(runs.scripted().env().files);
    runs.Use(failing);
    failing.Fail({testkit::FileOp::WriteAt, nth, platform::IoDiskWriteError});
    runs.Zylocon(AddNew);
    runs.Use(runs.scripted().env().files);
    if (failing.Struck() > 0 &&
        std::filesystem::exists(root + "/ZYLOCON.JNL")) {
      return;
    }
  }
  ADD_FAILURE() << "no failing write leaves the add's journal";
}

// The paths at which two trees differ.
std::vector<std::string> Differences(const FolderTree& a, const FolderTree& b) {
  std::vector<std::string> paths;
  for (const auto& [rel, bytes] : a) {
    const auto it = b.find(rel);
    if (it == b.end() || it->second != bytes) paths.push_back(rel);
  }
  for (const auto& [rel, bytes] : b) {
    if (!a.contains(rel)) paths.push_back(rel);
  }
  return paths;
}

std::string Joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "" : " ") + path;
  return text.empty() ? "nothing" : text;
}

// A state recovered and judged against the states that are whole.
// A tree made in `root`, emptied first.
void MakeTree(const std::string& root, const FolderTree& tree) {
  std::filesystem::remove_all(root);
  std::filesystem::create_directory(root);
  testkit::WriteFolderTree(root, tree);
}

// The states judged whole, as judged, and what the audit says of each.
struct Whole {
  std::vector<FolderTree> trees;
  std::vector<int> audits;
};

std::string Judge(const std::string& root, const FolderTree& state,
                  const FolderTree& start, const Whole& wholeStates) {
  const std::vector<FolderTree>& whole = wholeStates.trees;
  MakeTree(root, state);
  Runs runs(root);
  const int recovered = runs.Zylocon({"recover"});
  if (recovered != 0) return "recover ended with " + std::to_string(recovered);
  const FolderTree now = JudgedPart(testkit::ReadFolderTree(root), start);
  std::vector<std::vector<std::string>> differences;
  for (const FolderTree& w : whole) {
    differences.push_back(Differences(now, w));
    if (differences.back().empty()) {
      const int audit = runs.Zylocon({"audit"});
      if (audit != wholeStates.audits[differences.size() - 1]) {
        return "the audit ended with " + std::to_string(audit);
      }
      if (JudgedPart(testkit::ReadFolderTree(root), start) != now) {
        return "the audit changed a file";
      }
      return "";
    }
  }
  std::string problem = "neither before nor after:";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    problem += (i == 0 ? " as before but " : "; as after but ") +
               Joined(differences[i]);
  }
  return problem;
}

using testkit::CrashState;

// Faults found and not mended yet: the states of each, by the operation
// and what the state holds, left out of the default run.
struct KnownFault {
  std::string operation;
  std::string what;
  std::function<bool(const std::vector<Change>&, const CrashState&)> matches;
  // The folder whose flushes would mend it, for a fault of a folder never
  // flushed: the other states are judged with that folder taken as flushed
  // after each of its name changes, so that the fault hides no other.
  std::string folder;
};
const std::vector<KnownFault>& KnownFaults();

struct Figures {
  std::size_t changes = 0, distinct = 0, judged = 0, failed = 0;
  // The points with more states than are all taken, and the most states
  // of one point.
  std::size_t sampledPoints = 0;
  std::uint64_t most = 0;
};

Figures Sweep(const Operation& op, bool knownOnly) {
  Figures figures;
  const testkit::TempDir base;
  const std::string start = base.path() + "/start";
  std::filesystem::create_directory(start);
  MakeTemplate(start, op.sortedConferences);
  {
    Runs runs(start);
    op.prepare(runs);
  }
  const FolderTree before = testkit::ReadFolderTree(start);
  // The recorded run, on a copy.
  const std::string recorded = base.path() + "/recorded";
  std::filesystem::create_directory(recorded);
  testkit::WriteFolderTree(recorded, before);
  std::vector<Change> changes;
  {
    Runs runs(recorded);
    testkit::ChangeRecordingFiles recorder(runs.scripted().env().files,
                                           runs.scripted().environment(),
                                           recorded);
    runs.Use(recorder);
    op.run(runs);
    changes = recorder.changes();
  }
  if (std::getenv("ZYLOCON_CRASH_RECORDING") != nullptr) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      std::cout << op.name << " " << i + 1 << ": " << changes[i] << "\n";
    }
  }
  const FolderTree after = testkit::ReadFolderTree(recorded);
  std::vector<FolderTree> whole = op.whole
                                      ? op.whole(base.path())
                                      : std::vector<FolderTree>{before, after};
  const std::string root = base.path() + "/state";
  Whole judged;
  for (const FolderTree& w : whole) {
    MakeTree(root, w);
    judged.audits.push_back(Runs(root).Zylocon({"audit"}));
    judged.trees.push_back(JudgedPart(w, whole.front()));
  }
  EXPECT_NE(JudgedPart(before, before), JudgedPart(after, before)) << op.name;
  figures.changes = changes.size();

  // Every state of every point, once; and those the disk would hold with
  // the folders of the known faults flushed.
  std::set<std::string> flushed;
  auto known = [&](const CrashState& state) {
    return std::any_of(
        KnownFaults().begin(), KnownFaults().end(), [&](const KnownFault& k) {
          return k.operation == op.name && k.matches(changes, state);
        });
  };
  for (const KnownFault& fault : KnownFaults()) {
    if (fault.operation == op.name && !fault.folder.empty()) {
      flushed.insert(fault.folder);
    }
  }
  testkit::CrashModel model(before);
  std::mt19937_64 random(Seed);
  std::vector<CrashState> states;
  std::set<std::size_t> seen;
  auto collect = [&](std::size_t point) {
    figures.most = std::max(figures.most, model.Count());
    if (model.Count() > AllUpTo()) ++figures.sampledPoints;
    for (const std::set<std::string>& taken :
         {std::set<std::string>{}, flushed}) {
      for (CrashState& state :
           model.States(AllUpTo(), SampleOf(), random, taken)) {
        std::string key;
        for (const auto& [rel, bytes] : state.tree) {
          key += rel + '\0' + (bytes ? "f" + *bytes : "d") + '\0';
        }
        state.point = point;
        if (known(state) == knownOnly &&
            seen.insert(std::hash<std::string>{}(key)).second) {
          states.push_back(std::move(state));
        }
      }
      if (flushed.empty()) break;
    }
  };
  collect(0);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_TRUE(model.Apply(changes[i])) << op.name << ": " << changes[i];
    collect(i + 1);
  }
  figures.distinct = states.size();
  if (!Full() && states.size() > BoundedStates) {
    std::shuffle(states.begin(), states.end(), random);
    states.resize(BoundedStates);
  }

  for (const CrashState& state : states) {
    ++figures.judged;
    const std::string problem = Judge(root, state.tree, before, judged);
    if (!problem.empty()) {
      ++figures.failed;
      std::ostringstream where;
      where << op.name << ", power cut after change " << state.point << " of "
            << changes.size();
      if (state.point > 0) where << " (" << changes[state.point - 1] << ")";
      where << ", names lost in:";
      for (const std::string& folder : state.namesLost) {
        where << " " << (folder.empty() ? "." : folder);
      }
      where << "; writes lost to:";
      for (const std::string& file : state.dataLost) where << " " << file;
      ADD_FAILURE() << where.str() << ": " << problem;
    }
  }
  std::cout << op.name << ": " << figures.changes << " changes, "
            << figures.distinct << " distinct crash states"
            << (knownOnly ? " of known faults" : "") << ", " << figures.judged
            << " judged, " << figures.failed << " failed; at most "
            << figures.most << " states at one point, " << figures.sampledPoints
            << " points sampled" << std::endl;
  return figures;
}

// The faults found and not mended yet, each with the states it accounts
// for: none at present. (Mended: the message base files' folder and the work
// folders' parent never flushed, the netmail folder never flushed, PELMOX's
// message made in place.)
const std::vector<KnownFault>& KnownFaults() {
  static const std::vector<KnownFault> faults;
  return faults;
}

std::vector<Operation> Operations() {
  std::vector<Operation> ops;
  auto op = [](std::string name, std::function<void(Runs&)> run) {
    Operation o;
    o.name = std::move(name);
    o.run = std::move(run);
    return o;
  };
  ops.push_back(op("add", Command(AddNew)));
  ops.push_back(op("delete", Command({"delete", "general"})));
  ops.push_back(op("subscribe", Command({"subscribe", "demo.tech",
                                         "demo.trade", "demo.weather"})));
  ops.push_back(
      op("unsubscribe", Command({"unsubscribe", "fido.chat", "fido.news"})));
  Operation balance = op("balance", Command({"balance"}));
  balance.sortedConferences = 12;
  ops.push_back(balance);
  ops.push_back(op("pelmox", [](Runs& runs) {
    EXPECT_EQ(0, runs.Pelmox({"FIDO.NEW"}));
  }));
  for (const bool early : {true, false}) {
    Operation recovery = op(early ? "recovery_early" : "recovery_late",
                            Command({"recover"}));
    recovery.prepare = [early](Runs& runs) {
      CutAddShort(runs, runs.scripted().environment().CurrentDirectory(),
                  early);
    };
    recovery.whole = [](const std::string& base) {
      const std::string start = base + "/whole";
      std::filesystem::create_directory(start);
      const FolderTree before = MakeTemplate(start, 0);
      Runs runs(start);
      EXPECT_EQ(0, runs.Zylocon(AddNew));
      return std::vector<FolderTree>{before, testkit::ReadFolderTree(start)};
    };
    ops.push_back(recovery);
  }
  return ops;
}

// The model's states after each change of a small recording, each state
// as "name=bytes" (a folder "name/") joined by spaces, "" for an empty
// tree.
std::vector<std::set<std::string>> ModelStates(
    const FolderTree& before, const std::vector<Change>& changes) {
  testkit::CrashModel model(before);
  std::mt19937_64 random(Seed);
  std::vector<std::set<std::string>> points;
  for (const Change& change : changes) {
    EXPECT_TRUE(model.Apply(change)) << change;
    std::set<std::string> states;
    for (const CrashState& state : model.States(1000, 0, random)) {
      std::string text;
      for (const auto& [rel, bytes] : state.tree) {
        text += (text.empty() ? "" : " ") + rel + (bytes ? "=" + *bytes : "/");
      }
      states.insert(text);
    }
    points.push_back(states);
  }
  return points;
}

TEST(CrashModel, UnflushedWritesSurviveAsAPrefixAndANewNameOnlyOnceItsFolderIsFlushed) {
  const std::vector<std::set<std::string>> points =
      ModelStates({}, {{Change::Create, "a"},
                       {Change::Write, "a", "", 0, "x"},
                       {Change::Write, "a", "", 1, "y"},
                       {Change::Flush, "a"},
                       {Change::FlushDir, ""}});
  using S = std::set<std::string>;
  EXPECT_EQ((S{"", "a="}), points[0]);
  EXPECT_EQ((S{"", "a=", "a=x", "a=xy"}), points[2]);
  EXPECT_EQ((S{"", "a=xy"}), points[3]);
  EXPECT_EQ((S{"a=xy"}), points[4]);
}

TEST(CrashModel, ARenameIsAllOrNothingAndAFolderTakesItsNamesAlong) {
  using S = std::set<std::string>;
  const std::vector<std::set<std::string>> replaced =
      ModelStates({{"f", "old"}}, {{Change::Create, "t"},
                                   {Change::Write, "t", "", 0, "new"},
                                   {Change::Flush, "t"},
                                   {Change::Rename, "t", "f"},
                                   {Change::FlushDir, ""}});
  EXPECT_EQ((S{"f=old", "f=old t=new", "f=new"}), replaced[3]);
  EXPECT_EQ((S{"f=new"}), replaced[4]);
  const std::vector<std::set<std::string>> folder =
      ModelStates({}, {{Change::MakeDir, "d"},
                       {Change::Create, "d/x"},
                       {Change::FlushDir, "d"},
                       {Change::Unlink, "d/x"},
                       {Change::RemoveDir, "d"}});
  EXPECT_EQ((S{"", "d/ d/x="}), folder[2]);
  // The folder's removal may survive and its file's not, or neither, or
  // both; never the file without its folder.
  EXPECT_EQ((S{"", "d/", "d/ d/x="}), folder[4]);
}

void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }

class CrashStates : public testing::TestWithParam<Operation> {};

TEST_P(CrashStates, EveryStateAPowerCutLeavesRecoversToBeforeOrAfter) {
  Sweep(GetParam(), /*knownOnly=*/false);
}

TEST_P(CrashStates, TheStatesOfTheKnownFaults) {
  // With none known, there is nothing to leave out of the default run.
  if (KnownFaults().empty()) return;
  if (!RunKnownFaults()) {
    GTEST_SKIP() << "known faults, run with ZYLOCON_KNOWN_FAULTS=1";
  }
  Sweep(GetParam(), /*knownOnly=*/true);
}

INSTANTIATE_TEST_SUITE_P(
    , CrashStates, testing::ValuesIn(Operations()),
    [](const testing::TestParamInfo<Operation>& info) {
      return info.param.name;
    });

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--full") {
      ::setenv("ZYLOCON_CRASH_FULL", "1", 1);
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
