// An add, a delete and the recovery of an add cut short, with a file
// operation failing at every point: each kind of call fails at each of its
// calls in turn, and every run ends cleanly, with the installation as it
// was or, once the next run has recovered the journal, whole.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "app/zylocon.h"
#include "conferences/conference_fixture.h"
#include "conferences/executor.h"
#include "conferences/recovery.h"
#include "testkit/failing_files.h"

namespace conferences {
namespace {

using testkit::FailingFiles;
using testkit::Fault;
using testkit::FileOp;

// What the sysop finds: the ledger and the tosser files byte for byte,
// the subboards, and the conference's folder and message base files; and
// every other name in the installation's folders, so that a temporary file
// left behind shows.
struct State {
  std::map<std::string, std::string> files;
  std::vector<std::string> tree;
  std::map<std::string, std::vector<std::string>> names;
  bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& out, const State& state) {
  out << "tree:";
  for (const std::string& name : state.tree) out << " " << name;
  for (const auto& [folder, names] : state.names) {
    out << "; " << folder << ":";
    for (const std::string& name : names) out << " " << name;
  }
  for (const auto& [what, text] : state.files) {
    out << "; " << what << ": " << testing::PrintToString(text);
  }
  return out;
}

// A DOS code each kind of call might fail with.
int CodeFor(FileOp op) {
  switch (op) {
    case FileOp::Read:
    case FileOp::ReadAt:
    case FileOp::Seek:
      return platform::IoDiskReadError;
    case FileOp::Open:
    case FileOp::BeginReplace:
    case FileOp::OpenScratch:
    case FileOp::Delete:
    case FileOp::Rename:
    case FileOp::RenameNew:
    case FileOp::MakeDirectory:
    case FileOp::RemoveDirectory:
    case FileOp::RemoveWorkDirectory:
    case FileOp::SetFileTime:
      return platform::IoAccessDenied;
    case FileOp::Lock:
      return platform::IoLockViolation;
    case FileOp::Size:
    case FileOp::GetFileTime:
    case FileOp::FileLength:
      return platform::IoInvalidHandle;
    default:
      return platform::IoDiskWriteError;
  }
}

const AddRequest News{"NEWS", "News", "FIDO.NEWS"};
const AddRequest Chat{"CHAT", "Chat", "FIDO.CHAT"};

// A BBS with one subboard and PELMOX, on which each run of ZYLOCON is a
// process of its own: modules of its own, its exit steps run at its end,
// and nothing of it left open after it.
struct Installation : ConferenceFixture {
  Installation() : ConferenceFixture(bbsdata::Subboards{{"LOCAL", "Local"}}) {
    dir_.Write("pelmox.exe", "");
  }

  // Runs `body` on files `files` as one run; its exit code when it ended
  // the program.
  std::optional<int> Run(
      platform::Files& files,
      const std::function<void(platform::Env&, BbsModules&)>& body) {
    platform::ExitSteps steps;
    platform::Env env{env_.console,     files, env_.clock,  env_.processes,
                      env_.environment, steps, env_.reports};
    std::optional<int> end;
    zylocon::Modules modules(env);
    try {
      EXPECT_TRUE(zylocon::StartModules(env, modules, false));
      BbsModules m{modules.bbs, modules.directories, modules.bases,
                   modules.recordFiles};
      body(env, m);
    } catch (const platform::ProgramExit& exit) {
      end = exit.code;
    } catch (const platform::IoFailure& failure) {
      end = env.reports.ExitCode(failure);
    }
    const int code = steps.Run(end.value_or(0), env.reports);
    if (code != 0) end = code;
    return end;
  }
  // A run that recovers what a run cut short left in the journal, as every
  // run does first.
  void Recover() {
    std::optional<Recovery> recovery;
    const std::optional<int> end =
        Run(env_.files, [&](platform::Env& env, BbsModules& m) {
          recovery = RecoverJournal(env, m, 0);
        });
    EXPECT_EQ(std::nullopt, end);
    EXPECT_TRUE(recovery == Recovery::None || recovery == Recovery::Finished ||
                recovery == Recovery::TakenBack)
        << static_cast<int>(recovery.value_or(Recovery::Refused));
  }
  // The installation lock is waited for a second only: a lock call that
  // fails from then on is another run that never lets go.
  void Add(platform::Env& env, BbsModules& m) {
    screens::ScreenProgress progress(env);
    PerformAdd(env, m, settings, News, progress, /*waitSeconds=*/1);
  }
  static void Delete(platform::Env& env, BbsModules& m) {
    // A BBS that can't be loaded is not changed at all.
    if (!m.bbs.LoadBbsConfig() ||
        !m.directories.LoadSubboardDirectory(bbsdata::MessageSubboards)) {
      return;
    }
    screens::ScreenProgress progress(env);
    PerformDelete(env, m, "NEWS", progress, /*waitSeconds=*/1);
  }

  // The state without what a failure of `op` leaves by design, each said on
  // the screen or harmless: the conference's folder that could not be made
  // or removed ("Could not make dir"), and its message base files that could
  // not be erased, which name no subboard.
  State WithoutLeftovers(State state, FileOp op) {
    if (op == FileOp::MakeDirectory || op == FileOp::RemoveWorkDirectory) {
      state.names.erase("ECHO/NEWS");
    }
    if (op == FileOp::Delete) {
      std::erase_if(state.names["MSGS"], [](const std::string& name) {
        return name.starts_with("NEWS.") || name.starts_with("CHAT.");
      });
    }
    return state;
  }

  State Now() {
    State state{TosserFiles(), Tree(), {}};
    for (const char* folder : {"", "FD", "AREAS", "ECHO", "MSGS", "DATA"}) {
      std::vector<std::string> names = env_.files.FindFiles(folder, "*");
      // The installation lock's file stays from the first run on. PELMOX.LOG
      // records what became of the requests (here, without pelmox.cfg, that
      // each was not sent), as far as the disk lets it: no part of the
      // installation.
      std::erase(names, std::string(LockFile));
      std::erase(names, std::string(netmail::RequestLogFile));
      state.names[folder] = names;
    }
    state.names["ECHO/NEWS"] = {dir_.Exists("ECHO/NEWS") ? "there" : ""};
    return state;
  }
};

// Only the files' contents matter to a sweep, not their way to the disk:
// its many installations are made in memory where the machine has a
// tmpfs, since each flush to a disk is a wait.
class InMemoryInstallations {
 public:
  InMemoryInstallations() {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    struct stat st;
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) &&
        ::access("/dev/shm", W_OK) == 0) {
      ::setenv("TMPDIR", "/dev/shm", 1);
    }
  }
  ~InMemoryInstallations() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// Fails each kind of call at each of its calls during `operation`, once
// and from then on, transfers part of the way too; `prepare` brings a
// fresh installation to where the operation starts. Whole, in the end, is
// the state after the operation, the one before it when `beforeIsWhole`,
// and that of a fresh installation, and each of `alsoWhole`.
void Sweep(const std::function<void(Installation&)>& prepare,
           const std::function<void(Installation&, platform::Env&,
                                    BbsModules&)>& operation,
           bool beforeIsWhole = true,
           const std::vector<State>& alsoWhole = {}) {
  const InMemoryInstallations inMemory;
  State before, after, fresh;
  {
    Installation reference;
    fresh = reference.Now();
    prepare(reference);
    before = reference.Now();
    const std::optional<int> end = reference.Run(
        reference.env_.files, [&](platform::Env& env, BbsModules& m) {
          operation(reference, env, m);
        });
    ASSERT_EQ(std::nullopt, end);
    after = reference.Now();
    ASSERT_NE(before, after);
  }
  for (std::size_t kind = 0; kind < testkit::FileOpCount; ++kind) {
    const FileOp op = static_cast<FileOp>(kind);
    for (const bool persistent : {false, true}) {
      for (const bool partial : {false, true}) {
        if (partial && op != FileOp::Write && op != FileOp::WriteAt) continue;
        for (int nth = 1;; ++nth) {
          SCOPED_TRACE(testing::Message()
                       << testkit::FileOpName(op) << " #" << nth
                       << (persistent ? " and on" : "")
                       << (partial ? ", part of the way" : ""));
          Installation run;
          prepare(run);
          FailingFiles failing(run.env_.files);
          const std::optional<int> end =
              run.Run(failing, [&](platform::Env& env, BbsModules& m) {
                failing.Fail({op, nth, CodeFor(op), persistent, partial});
                operation(run, env, m);
              });
          if (failing.Struck() == 0) {
            // The operation was through before the call came.
            EXPECT_EQ(std::nullopt, end);
            EXPECT_EQ(after, run.Now());
            break;
          }
          // Ended cleanly: by its own result or by one of the program's
          // ends, never by an error of its own.
          EXPECT_NE(platform::InternalErrorExitCode, end.value_or(0));
          failing.Heal();
          run.Recover();
          const State now = run.WithoutLeftovers(run.Now(), op);
          EXPECT_TRUE(
              (beforeIsWhole && now == run.WithoutLeftovers(before, op)) ||
              now == run.WithoutLeftovers(after, op) ||
              now == run.WithoutLeftovers(fresh, op) ||
              std::any_of(alsoWhole.begin(), alsoWhole.end(),
                          [&](const State& whole) {
                            return now == run.WithoutLeftovers(whole, op);
                          }))
              << now;
          // Nothing is left for a further run to do.
          EXPECT_FALSE(run.dir_.Exists(std::string(Journal::Name)));
        }
      }
    }
  }
}

TEST(FaultSweep, AnAddFailingAnywhereLeavesNoConferenceOrAWholeOne) {
  Sweep([](Installation&) {}, [](Installation& i, platform::Env& env,
                                 BbsModules& m) { i.Add(env, m); });
}

TEST(FaultSweep, ADeleteFailingAnywhereLeavesTheConferenceWholeOrNone) {
  Sweep(
      [](Installation& i) {
        const std::optional<int> end =
            i.Run(i.env_.files,
                  [&](platform::Env& env, BbsModules& m) { i.Add(env, m); });
        ASSERT_EQ(std::nullopt, end);
      },
      [](Installation&, platform::Env& env, BbsModules& m) {
        Installation::Delete(env, m);
      });
}

TEST(FaultSweep, ASubscriptionFailingAnywhereLeavesEachConferenceWholeOrNone) {
  // Cut short, a subscription is finished whole by the next run; a
  // conference the BBS would not make is left out whole, as if it had not
  // been asked for.
  auto subscribe = [](std::vector<AddRequest> echoes) {
    return [echoes](Installation& i, platform::Env& env, BbsModules& m) {
      SubscriptionLines progress(env);
      PerformSubscribe(env, m, i.settings, echoes, progress,
                       /*waitSeconds=*/1);
    };
  };
  std::vector<State> one;
  for (const AddRequest& echo : {News, Chat}) {
    Installation reference;
    const std::optional<int> end = reference.Run(
        reference.env_.files, [&](platform::Env& env, BbsModules& m) {
          subscribe({echo})(reference, env, m);
        });
    ASSERT_EQ(std::nullopt, end);
    one.push_back(reference.Now());
  }
  Sweep([](Installation&) {}, subscribe({News, Chat}), true, one);
}

// Whether a write to the journal puts a step's done mark there.
bool WritesDoneMark(const testkit::RecordingFiles::Call& call) {
  return call.op != FileOp::Sync && call.name.ends_with(Journal::Name) &&
         (call.bytes.starts_with("done ") ||
          call.bytes.find("\ndone ") != std::string::npos);
}

TEST(FaultSweep, ARecordFileWrittenIsOnDiskBeforeTheStepsDoneMarkIsWritten) {
  // The journal's page may reach the disk at any time: a done mark there
  // before the step's writes to SUBBOARD.SL2 or the message base would
  // have the next run after a power loss skip a step whose change was lost.
  // A subscription keeps the directory open from one conference to the
  // next.
  const std::vector<std::pair<const char*, std::vector<AddRequest>>> runs = {
      {"add", {}}, {"subscription", {News, Chat}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.first);
    const std::vector<AddRequest>& echoes = run.second;
    Installation i;
    testkit::RecordingFiles recording(i.env_.files);
    const std::optional<int> end =
        i.Run(recording, [&](platform::Env& env, BbsModules& m) {
          if (echoes.empty()) {
            i.Add(env, m);
          } else {
            SubscriptionLines progress(env);
      PerformSubscribe(env, m, i.settings, echoes, progress,
                       /*waitSeconds=*/1);
          }
        });
    ASSERT_EQ(std::nullopt, end);
    std::set<std::string> unflushed;
    std::set<std::string> written;
    int marks = 0;
    for (const testkit::RecordingFiles::Call& call : recording.calls()) {
      const bool recordFile =
          call.name.ends_with(".SL2") || call.name.ends_with(".HDR") ||
          call.name.ends_with(".MSG") || call.name.ends_with(".MBR");
      if (recordFile && call.op == FileOp::WriteAt) {
        unflushed.insert(call.name);
        written.insert(call.name);
      } else if (recordFile && call.op == FileOp::Sync) {
        unflushed.erase(call.name);
      } else if (WritesDoneMark(call)) {
        ++marks;
        EXPECT_TRUE(unflushed.empty())
            << "a done mark written before the flush of "
            << testing::PrintToString(unflushed);
      }
    }
    EXPECT_GE(marks, 2);
    // The directory and each conference's message base files.
    EXPECT_EQ(1 + 3 * std::max<std::size_t>(1, echoes.size()), written.size());
  }
}

TEST(FaultSweep, ARecoveryFailingAnywhereIsFinishedByTheNextRun) {
  // An add cut short by a failed write once its subboard is made: the
  // recovery has the rest of the plan to carry out.
  const InMemoryInstallations inMemory;
  int cut = 0;
  for (int nth = 1; cut == 0; ++nth) {
    Installation scratch;
    FailingFiles failing(scratch.env_.files);
    scratch.Run(failing, [&](platform::Env& env, BbsModules& m) {
      failing.Fail({FileOp::Write, nth, platform::IoDiskWriteError});
      scratch.Add(env, m);
    });
    ASSERT_GT(failing.Struck(), 0) << "no failed write cuts the add short";
    const std::vector<std::string> tree = scratch.Tree();
    if (scratch.dir_.Exists(std::string(Journal::Name)) &&
        std::count(tree.begin(), tree.end(), "NEWS") == 1) {
      cut = nth;
    }
  }
  Sweep(
      [cut](Installation& i) {
        FailingFiles failing(i.env_.files);
        i.Run(failing, [&](platform::Env& env, BbsModules& m) {
          failing.Fail({FileOp::Write, cut, platform::IoDiskWriteError});
          i.Add(env, m);
        });
        ASSERT_TRUE(i.dir_.Exists(std::string(Journal::Name)));
      },
      [](Installation&, platform::Env& env, BbsModules& m) {
        RecoverJournal(env, m, /*waitSeconds=*/1);
      },
      /*beforeIsWhole=*/false);
}

}  // namespace
}  // namespace conferences
