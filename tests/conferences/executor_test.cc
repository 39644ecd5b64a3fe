#include <map>
#include <random>
#include <algorithm>
#include "conferences/executor.h"
#include "conferences/recovery.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>
#include <functional>

#include "conferences/conference_fixture.h"
#include "netmail/netmail.h"

namespace conferences {
namespace {

constexpr int Killed = 137;

// Follows a plan as the screens do, and ends the run as a kill would right
// after the step it is told to, its mark already in the journal.
class KillingProgress : public screens::ScreenProgress {
 public:
  KillingProgress(platform::Env& env, std::size_t after)
      : screens::ScreenProgress(env), after_(after) {}
  void After(const Step& step, const StepOutcome& outcome) override {
    screens::ScreenProgress::After(step, outcome);
    if (seen_++ == after_) throw platform::ProgramExit{Killed};
  }

 private:
  std::size_t after_;
  std::size_t seen_ = 0;
};

// PELMOX as the recovery must meet it: it writes its message, and the run
// is killed before the step's mark reaches the journal.
class KilledAfterPelmox : public platform::Processes {
 public:
  explicit KilledAfterPelmox(testkit::TempDir& dir) : dir_(dir) {}
  std::string Refusal(std::string_view) override { return {}; }
  int Run(std::string_view, const std::vector<std::string>& args) override {
    ++runs;
    std::string message(netmail::MessageHeaderSize, '\0');
    message += "\x01MSGID: 1:2320/5.0 12345678\r" + args.at(2) + "\r---\r";
    message += '\0';
    dir_.Write("NETMAIL/1.msg", message);
    throw platform::ProgramExit{Killed};
  }
  int runs = 0;

 private:
  testkit::TempDir& dir_;
};

// A BBS with one subboard, PELMOX and a netmail directory.
struct Installation : ConferenceFixture {
  Installation() : ConferenceFixture(bbsdata::Subboards{{"LOCAL", "Local"}}) {
    dir_.Write("pelmox.exe", "");
    dir_.MakeDirectory("NETMAIL");
    settings::WriteNetmailSettings(
        env_, {"Sysop", "NETMAIL", "AreaFix", "secret", "1", "2320", "100", "1",
               "2320", "5"});
    // PELMOX as it works: each request a message in the netmail directory,
    // --requests one message with a line for each.
    processes().effect = [this](const platform::RecordingProcesses::Call& c) {
      std::string text;
      for (const std::string& a : RequestArguments(c)) {
        if (a != "--requests") text += a + "\r";
      }
      dir_.Write("NETMAIL/" + std::to_string(++messages) + ".msg",
                 std::string(netmail::MessageHeaderSize, '\0') +
                     "\x01PID: X\r" + text + "---\r" + std::string(1, '\0'));
    };
  }
  int messages = 0;
  Recovery Recover(bool discard = false) {
    BbsModules m = modules();
    return RecoverJournal(env_, m, 0, discard);
  }
  Plan AddPlan() { return PlanAdd(settings, {"CHAT", "Chat", "FIDO.CHAT"}); }
  Plan SubscribePlan() {
    return PlanSubscribe(settings, {{"CHAT", "Chat", "FIDO.CHAT"},
                                    {"LOCAL", "Local", "FIDO.LOCAL"},
                                    {"NEWS", "News", "FIDO.NEWS"}});
  }
};

class ExecutorTest : public testing::Test, public Installation {};

TEST(ExecutorCut, AnAddKilledAfterAnyStepIsFinishedOnceByTheNextRun) {
  // What a whole add leaves, to compare with.
  std::map<std::string, std::string> whole;
  std::size_t steps = 0;
  {
    Installation reference;
    const Plan plan = reference.AddPlan();
    steps = plan.steps.size();
    BbsModules m = reference.modules();
    screens::ScreenProgress progress(reference.env_);
    ASSERT_EQ(RunResult::Done,
              Executor(reference.env_, m, plan, progress).Run());
    whole = reference.TosserFiles();
  }
  for (std::size_t k = 0; k < steps; ++k) {
    SCOPED_TRACE(k);
    Installation run;
    const Plan plan = run.AddPlan();
    BbsModules m = run.modules();
    KillingProgress killing(run.env_, k);
    testkit::ExpectProgramExit(
        Killed, [&] { Executor(run.env_, m, plan, killing).Run(); });
    EXPECT_TRUE(run.dir_.Exists("ZYLOCON.JNL"));
    EXPECT_NE(std::string::npos,
              run.ScreenText().find("The rest of the add of CHAT is kept in"));
    EXPECT_EQ(Recovery::Finished, run.Recover());
    EXPECT_EQ(whole, run.TosserFiles());
    EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL"}), run.Tree());
    EXPECT_TRUE(run.dir_.Exists("ECHO/CHAT"));
    EXPECT_FALSE(run.dir_.Exists("ZYLOCON.JNL"));
    ASSERT_EQ(1u, run.processes().calls.size());
    EXPECT_EQ(std::vector<std::string>{"FIDO.CHAT"},
              RequestArguments(run.processes().calls[0]));
    EXPECT_NE(std::string::npos,
              run.ScreenText().find(
                  "ZYLOCON finished the add of CHAT that a run cut short."));
    EXPECT_EQ(Recovery::None, run.Recover());
  }
}

TEST_F(ExecutorTest, ARequestAlreadyMadeIsNotMadeAgain) {
  KilledAfterPelmox pelmox(dir_);
  platform::Env env{env_.console,     env_.files,     env_.clock,  pelmox,
                    env_.environment, env_.exitSteps, env_.reports};
  BbsModules m = modules();
  const Plan plan = AddPlan();
  screens::ScreenProgress progress(env);
  testkit::ExpectProgramExit(Killed,
                             [&] { Executor(env, m, plan, progress).Run(); });
  EXPECT_EQ(1, pelmox.runs);
  EXPECT_EQ(Recovery::Finished, Recover());
  // The message PELMOX wrote after the journal began is the request.
  EXPECT_TRUE(processes().calls.empty());
  EXPECT_EQ(std::vector<std::string>{"1.msg"},
            env_.files.FindFiles("NETMAIL", "*"));
}

TEST_F(ExecutorTest, AnAddTheBbsWouldNotMakeIsTakenBackEvenAfterAKill) {
  const auto before = TosserFiles();
  const Plan plan = AddPlan();
  // The ledger line went in, the subboard failed, the run was cut short
  // while it took the line back.
  dir_.Write("tags.dat", "CHAT FIDO.CHAT\r\n");
  dir_.Write("ZYLOCON.JNL", EncodeJournal(plan, 0) +
                                EncodeStepDone(0, "appended") +
                                EncodeStepFailed(1));
  ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
  EXPECT_EQ(Recovery::TakenBack, Recover());
  EXPECT_EQ(before, TosserFiles());
  EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
  EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));
  EXPECT_TRUE(processes().calls.empty());
}

// Files whose last line has no line end, or that end with an end-of-file
// mark, and a line of the sysop's after SLIMPORT.BAT's first: each append
// puts its lines on lines of their own, finds them there when it is carried
// out again (as after a run cut short before its mark), and the delete
// takes them out again.
TEST_F(ExecutorTest, AppendsToFilesThatEndOddlyAreFoundAndTakenOutAgain) {
  dir_.Write("tags.dat", "LOCAL LOCAL.CHAT");
  dir_.Write("FD/SLEXPORT.BAT", "SLMAIL EXPORT LOCAL -N -GECHO\\LOCAL\r\n\x1a");
  dir_.Write("FD/SLIMPORT.BAT", "C:\r\nREM nightly import\x1a");
  dir_.Write("AREAS/AREAS.BBS",
             "The BBS * Town !Sysop\r\nC:\\MAIL\\LOCAL LOCAL.ECHO 1:2320/100");
  const std::map<std::string, std::string> ended = {
      {"tags", "LOCAL LOCAL.CHAT\r\n"},
      {"export", "SLMAIL EXPORT LOCAL -N -GECHO\\LOCAL\r\n"},
      {"import", "C:\r\nREM nightly import\r\n"},
      {"areas",
       "The BBS * Town !Sysop\r\nC:\\MAIL\\LOCAL LOCAL.ECHO 1:2320/100\r\n"}};
  for (const Step& step : AddPlan().steps) {
    const auto* append = std::get_if<step::AppendLines>(&step);
    if (append == nullptr) continue;
    SCOPED_TRACE(append->file);
    const std::vector<std::string> before =
        platform::ReadTextLines(env_, append->file);
    EXPECT_EQ(StepResult::Appended, CarryOutTextStep(env_, step).result);
    std::vector<std::string> after = before;
    after.insert(after.end(), append->lines.begin(), append->lines.end());
    EXPECT_EQ(after, platform::ReadTextLines(env_, append->file));
    const auto appended = TosserFiles();
    EXPECT_EQ(StepResult::Present, CarryOutTextStep(env_, step).result);
    EXPECT_EQ(appended, TosserFiles());
  }
  for (const auto& [file, text] : ended) {
    EXPECT_TRUE(TosserFiles()[file].starts_with(text)) << file;
  }
  RemoveConferenceLines(env_, "CHAT");
  EXPECT_EQ(ended, TosserFiles());
}

TEST_F(ExecutorTest, AJournalThatCantBeTrustedChangesNothing) {
  const auto before = TosserFiles();
  Plan elsewhere = AddPlan();
  std::get<step::AppendLines>(elsewhere.steps[0]).file = "/etc/passwd";
  Plan mismatched = AddPlan();
  std::get<step::AppendLines>(mismatched.steps[2]).lines = {
      "SLMAIL EXPORT CHAT -N -G/elsewhere"};
  Plan hostile = AddPlan();
  hostile.name = "..";
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
  };
  const Case cases[] = {
      {"garbage", "garbage\r\n", 0600},
      {"cut short", EncodeJournal(AddPlan(), 0).substr(0, 200), 0600},
      {"writable by others", EncodeJournal(AddPlan(), 0), 0666},
      {"a file outside the settings", EncodeJournal(elsewhere, 0), 0600},
      {"a line the settings don't give", EncodeJournal(mismatched, 0), 0600},
      {"a name that leaves its folder", EncodeJournal(hostile, 0), 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("ZYLOCON.JNL", c.text);
    ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), c.mode);
    EXPECT_EQ(Recovery::Refused, Recover());
    EXPECT_EQ(before, TosserFiles());
    EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
    EXPECT_TRUE(dir_.Exists("ZYLOCON.JNL"));
    EXPECT_NE(std::string::npos,
              ScreenText().find("\"zylocon recover --discard\" shows its plan "
                                "and removes it."));
  }
  EXPECT_EQ(Recovery::Discarded, Recover(/*discard=*/true));
  EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));
  EXPECT_EQ(before, TosserFiles());
}

// Journals with sound sums and plans the settings give, whose records would
// have the recovery change what the operation never touches: images of
// another BBS file, of a message base of the add's name in a folder that is
// not the conference's, a file the add does not make; a delete whose
// directory step names a folder not its conference's own. Each is refused
// with nothing changed, each in an installation of its own.
TEST(ExecutorCut, AJournalNamingFilesNotTheOperationsOwnChangesNothing) {
  auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  // The add of CHAT begun, its subboard's step cut short.
  auto addWith = [](Installation& i, const std::string& record) {
    return EncodeJournal(i.AddPlan(), 0) + EncodeStepDone(0, "appended") +
           record;
  };
  auto deleteRemoving = [](Installation& i, const std::string& folder) {
    Plan plan = PlanDelete(i.env_, DeleteSettings::Read(i.env_), "LOCAL", true);
    for (Step& step : plan.steps) {
      if (auto* directory = std::get_if<step::RemoveDirectory>(&step)) {
        directory->folder = folder;
      }
    }
    return EncodeJournal(plan, 0);
  };
  struct Case {
    const char* what;
    std::function<std::string(Installation&, const std::string& users)> text;
    const char* why;  // what the reason names
  };
  const Case cases[] = {
      {"an image of another BBS file",
       [&](Installation& i, const std::string& users) {
         return addWith(
             i, EncodeImage(1, {"DATA\\USER.SL2", 0, bytes("gone"),
                                bytes(users.substr(0, 4)),
                                static_cast<std::int64_t>(users.size())}));
       },
       "DATA\\USER.SL2"},
      {"an image outside the conference folder",
       [&](Installation& i, const std::string&) {
         return addWith(i, EncodeImage(1, {"ELSEWHERE\\CHAT.HDR", 0,
                                           bytes("gone"), bytes("keep"), 4}));
       },
       "ELSEWHERE\\CHAT.HDR"},
      {"a file the add does not make",
       [&](Installation& i, const std::string&) {
         return addWith(i, EncodeCreated(1, "MSGS\\NEWS.HDR"));
       },
       "MSGS\\NEWS.HDR"},
      {"a delete removing another conference's folder",
       [&](Installation& i, const std::string&) {
         return deleteRemoving(i, "ECHO\\KEEP");
       },
       "not one a delete makes"},
      {"a delete removing the message bases' folder",
       [&](Installation& i, const std::string&) {
         return deleteRemoving(i, "MSGS");
       },
       "not one a delete makes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation run;
    run.dir_.MakeDirectory("ELSEWHERE");
    run.dir_.Write("ELSEWHERE/CHAT.HDR", "keep");
    run.dir_.Write("MSGS/NEWS.HDR", "");
    run.dir_.MakeDirectory("ECHO/KEEP");
    run.dir_.Write("ECHO/KEEP/1.MSG", "keep");
    const std::string users = run.dir_.Read("DATA/USER.SL2");
    ASSERT_LE(4u, users.size());
    const auto before = run.TosserFiles();
    run.dir_.Write("ZYLOCON.JNL", c.text(run, users));
    ::chmod(run.dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
    EXPECT_EQ(Recovery::Refused, run.Recover());
    // The reason names the file or the step, wherever the screen's rows
    // broke it.
    auto unbroken = [](std::string text) {
      std::erase_if(text, [](char ch) { return ch == ' ' || ch == '\n'; });
      return text;
    };
    EXPECT_NE(std::string::npos,
              unbroken(run.ScreenText()).find(unbroken(c.why)));
    EXPECT_EQ(users, run.dir_.Read("DATA/USER.SL2"));
    EXPECT_EQ("keep", run.dir_.Read("ELSEWHERE/CHAT.HDR"));
    EXPECT_TRUE(run.dir_.Exists("MSGS/NEWS.HDR"));
    EXPECT_EQ("keep", run.dir_.Read("ECHO/KEEP/1.MSG"));
    EXPECT_EQ(before, run.TosserFiles());
    EXPECT_EQ(std::vector<std::string>{"LOCAL"}, run.Tree());
    EXPECT_TRUE(run.dir_.Exists("ZYLOCON.JNL"));
    EXPECT_TRUE(run.processes().calls.empty());
  }
}

// Between the plan and the first record, ZYLOCON.JNL became a file others
// can write (put in its place by someone who writes ZYLOCON's folder): no
// record goes into it, and the run ends before the first change. (Windows
// keeps access lists in place of modes; its own file check has tests of
// its own.)
#ifndef _WIN32
TEST_F(ExecutorTest, AJournalOthersCanWriteGetsNoRecord) {
  struct Planting : Progress {
    explicit Planting(Installation& i) : i_(i) {}
    void Before(const Step&) override {
      if (planted_++ != 0) return;
      i_.dir_.Write("ZYLOCON.JNL", "someone's");
      ::chmod(i_.dir_.HostPath("ZYLOCON.JNL").c_str(), 0666);
    }
    Installation& i_;
    int planted_ = 0;
  };
  const auto before = TosserFiles();
  BbsModules m = modules();
  Planting planting(*this);
  testkit::ExpectProgramExit(platform::IoAccessDenied, [&] {
    Executor(env_, m, AddPlan(), planting).Run();
  });
  EXPECT_EQ("someone's", dir_.Read("ZYLOCON.JNL"));
  EXPECT_EQ(before, TosserFiles());
  EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
}
#endif

TEST_F(ExecutorTest, ADeleteKilledAfterAnyStepIsFinishedOnce) {
  BbsModules m = modules();
  screens::ScreenProgress progress(env_);
  ASSERT_EQ(RunResult::Done, Executor(env_, m, AddPlan(), progress).Run());
  const std::size_t made = processes().calls.size();
  Plan plan = PlanDelete(env_, DeleteSettings::Read(env_), "CHAT", true);
  ASSERT_EQ(7u, plan.steps.size());
  KillingProgress killing(env_, 0);  // right after the subboard went
  testkit::ExpectProgramExit(Killed,
                             [&] { Executor(env_, m, plan, killing).Run(); });
  EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
  EXPECT_EQ(Recovery::Finished, Recover());
  EXPECT_EQ("", dir_.Read("tags.dat"));
  EXPECT_EQ("", dir_.Read("FD/SLEXPORT.BAT"));
  EXPECT_EQ("C:\r\n", dir_.Read("FD/SLIMPORT.BAT"));
  EXPECT_EQ("The BBS * Town !Sysop\r\n", dir_.Read("AREAS/AREAS.BBS"));
  EXPECT_FALSE(dir_.Exists("ECHO/CHAT"));
  EXPECT_FALSE(dir_.Exists("MSGS/CHAT.HDR"));
  ASSERT_EQ(made + 1, processes().calls.size());
  EXPECT_EQ(std::vector<std::string>{"-FIDO.CHAT"},
            RequestArguments(processes().calls.back()));
}

// The delete's journal keeps the settings its import group is known by:
// the run that finishes it takes the lines the delete planned to, and a
// journal whose settings are no longer those of zylocon.cfg is not used.
TEST_F(ExecutorTest, ADeletesJournalKeepsWhatTellsItsImportGroup) {
  BbsModules m = modules();
  screens::ScreenProgress progress(env_);
  ASSERT_EQ(RunResult::Done, Executor(env_, m, AddPlan(), progress).Run());
  const std::string group =
      dir_.Read("FD/SLIMPORT.BAT").substr(std::string("C:\r\n").size());
  dir_.Write("FD/SLIMPORT.BAT", "C:\r\nREM nightly import\r\n" + group);
  const Plan plan = PlanDelete(env_, DeleteSettings::Read(env_), "CHAT", true);
  ASSERT_EQ(StepKind::RemoveImportGroup, KindOf(plan.steps[2]));
  EXPECT_EQ(
      (std::vector<std::string>{settings.importCdPrefix, settings.importCommand,
                                settings.importCleanup}),
      std::get<step::RemoveImportGroup>(plan.steps[2]).lines);
  KillingProgress killing(env_, 0);  // right after the subboard went
  testkit::ExpectProgramExit(Killed,
                             [&] { Executor(env_, m, plan, killing).Run(); });
  settings::EchoSettings changed = settings;
  changed.importCleanup = "DEL *.MSG";
  settings::WriteEchoSettings(env_, changed);
  EXPECT_EQ(Recovery::Refused, Recover());
  EXPECT_EQ("C:\r\nREM nightly import\r\n" + group,
            dir_.Read("FD/SLIMPORT.BAT"));
  settings::WriteEchoSettings(env_, settings);
  EXPECT_EQ(Recovery::Finished, Recover());
  EXPECT_EQ("C:\r\nREM nightly import\r\n", dir_.Read("FD/SLIMPORT.BAT"));
}

TEST_F(ExecutorTest, CtrlBreakInTheMiddleWaitsForTheEndOfTheStep) {
  BbsModules m = modules();
  screens::ScreenProgress quiet(env_);
  ASSERT_EQ(RunResult::Done, Executor(env_, m, AddPlan(), quiet).Run());
  Plan plan = PlanDelete(env_, DeleteSettings::Read(env_), "CHAT", true);
  screens::ScreenProgress progress(env_);
  // Pressed before the subboard goes: its step, and its pause after
  // "Subboard CHAT Deleted", are carried out before the program ends.
  dir_.keys().Break();
  testkit::ExpectProgramExit(255,
                             [&] { Executor(env_, m, plan, progress).Run(); });
  EXPECT_NE(std::string::npos, ScreenText().find("Subboard CHAT Deleted"));
  EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
  EXPECT_TRUE(dir_.Exists("ZYLOCON.JNL"));
  EXPECT_EQ("CHAT FIDO.CHAT\r\n", dir_.Read("tags.dat"));
  EXPECT_EQ(Recovery::Finished, Recover());
  EXPECT_EQ("", dir_.Read("tags.dat"));
  EXPECT_FALSE(dir_.Exists("ECHO/CHAT"));
}

TEST(ExecutorCut, CtrlBreakInASubscriptionLeavesTheConferencesDoneWhole) {
  // CHAT alone, as a subscription makes it, to compare with.
  std::map<std::string, std::string> chat;
  {
    Installation reference;
    const Plan p =
        PlanSubscribe(reference.settings, {{"CHAT", "Chat", "FIDO.CHAT"}});
    BbsModules m = reference.modules();
    Progress quiet;
    ASSERT_EQ(RunResult::Done, Executor(reference.env_, m, p, quiet).Run());
    chat = reference.TosserFiles();
  }
  // Pressed once CHAT's part is through (its folder made), before NEWS's
  // subboard.
  struct BreakAfterChat : Progress {
    explicit BreakAfterChat(Installation& i) : i_(i) {}
    void After(const Step& step, const StepOutcome&) override {
      if (KindOf(step) == StepKind::MakeDirectory) i_.dir_.keys().Break();
    }
    Installation& i_;
  };
  Installation run;
  const Plan p = PlanSubscribe(run.settings, {{"CHAT", "Chat", "FIDO.CHAT"},
                                              {"NEWS", "News", "FIDO.NEWS"}});
  BbsModules m = run.modules();
  BreakAfterChat breaking(run);
  testkit::ExpectProgramExit(255,
                             [&] { Executor(run.env_, m, p, breaking).Run(); });
  EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL"}), run.Tree());
  std::map<std::string, std::string> now = run.TosserFiles();
  // The ledger names NEWS already; the tosser's files have CHAT's lines.
  EXPECT_EQ("CHAT FIDO.CHAT\r\nNEWS FIDO.NEWS\r\n", now["tags"]);
  now["tags"] = chat["tags"];
  EXPECT_EQ(chat, now);
  EXPECT_EQ(Recovery::Finished, run.Recover());
  EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL", "NEWS"}), run.Tree());
}

TEST(ExecutorCut, ASubscriptionKilledAfterAnyStepIsFinishedWhole) {
  // Two echoes (LOCAL's subboard is there already, so the BBS refuses it:
  // see below) as one run makes them, to compare with.
  std::map<std::string, std::string> whole;
  std::size_t steps = 0;
  auto plan = [](Installation& i) {
    return PlanSubscribe(i.settings, {{"CHAT", "Chat", "FIDO.CHAT"},
                                      {"NEWS", "News", "FIDO.NEWS"}});
  };
  std::string index;
  {
    Installation reference;
    const Plan p = plan(reference);
    steps = p.steps.size();
    BbsModules m = reference.modules();
    Progress quiet;
    ASSERT_EQ(RunResult::Done, Executor(reference.env_, m, p, quiet).Run());
    whole = reference.TosserFiles();
    index = reference.dir_.Read("DATA/SUBBOARD.SQX");
  }
  ASSERT_EQ(13u, steps);
  for (std::size_t k = 0; k < steps; ++k) {
    SCOPED_TRACE(k);
    Installation run;
    const std::string oldIndex = run.dir_.Read("DATA/SUBBOARD.SQX");
    const Plan p = plan(run);
    BbsModules m = run.modules();
    KillingProgress killing(run.env_, k);
    testkit::ExpectProgramExit(
        Killed, [&] { Executor(run.env_, m, p, killing).Run(); });
    EXPECT_NE(std::string::npos,
              run.ScreenText().find(
                  "The rest of the subscription to 2 echoes is kept in"));
    // A kill leaves the index as it was until the subboards were all made
    // (the directory is kept open from one to the next): the recovery
    // writes it from the tree, whichever steps it finds done. (Found by
    // kills at the last conference's directory, after which the recovery
    // opened no BBS.)
    run.dir_.Write("DATA/SUBBOARD.SQX", oldIndex);
    EXPECT_EQ(Recovery::Finished, run.Recover());
    EXPECT_EQ(index, run.dir_.Read("DATA/SUBBOARD.SQX"));
    EXPECT_EQ(whole, run.TosserFiles());
    EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL", "NEWS"}), run.Tree());
    EXPECT_TRUE(run.dir_.Exists("ECHO/CHAT"));
    EXPECT_TRUE(run.dir_.Exists("ECHO/NEWS"));
    // One message, with both requests, whether or not PELMOX ran before
    // the kill.
    ASSERT_EQ(1u, run.processes().calls.size());
    EXPECT_EQ(
        (std::vector<std::string>{"--requests", "FIDO.CHAT", "FIDO.NEWS"}),
        RequestArguments(run.processes().calls[0]));
    EXPECT_EQ(Recovery::None, run.Recover());
  }
}

TEST_F(ExecutorTest, ASubscriptionLeavesOutWholeAConferenceTheBbsRefuses) {
  const Plan plan = SubscribePlan();  // LOCAL's subboard is there already
  ASSERT_EQ("", CheckPlan(plan, settings, DeleteSettings::Read(env_)));
  BbsModules m = modules();
  Progress quiet;
  Executor executor(env_, m, plan, quiet);
  ASSERT_EQ(RunResult::Done, executor.Run());
  EXPECT_EQ(1u, executor.refused());
  EXPECT_EQ("CHAT FIDO.CHAT\r\nNEWS FIDO.NEWS\r\n", dir_.Read("tags.dat"));
  EXPECT_EQ(std::string::npos, dir_.Read("AREAS/AREAS.BBS").find("LOCAL"));
  EXPECT_FALSE(dir_.Exists("ECHO/LOCAL"));
  EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL", "NEWS"}), Tree());
  ASSERT_EQ(1u, processes().calls.size());
  EXPECT_EQ((std::vector<std::string>{"--requests", "FIDO.CHAT", "FIDO.NEWS"}),
            RequestArguments(processes().calls[0]));
  EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));

  // Cut short while it took LOCAL's ledger line back: the next run takes
  // it back and goes on without it.
  const auto made = TosserFiles();
  dir_.Write("tags.dat", made.at("tags") + "LOCAL FIDO.LOCAL\r\n");
  // LOCAL, the middle name, is made first (steps 0 to 5), then CHAT and
  // NEWS. The journal of that very operation, named in the log line of its
  // message, and of the installation as it stands.
  ASSERT_EQ("LOCAL", std::get<step::CreateSubboard>(plan.steps[1]).name);
  std::string journal = EncodeJournal(
      plan, 0, netmail::ReadRequestLog(env_).requests.at(0).operation,
      InstallationGeneration(env_));
  journal += EncodeStepDone(0, "appended") + EncodeStepDone(1, "refused");
  for (std::size_t i = 6; i < 18; ++i) journal += EncodeStepDone(i, "x");
  dir_.Write("ZYLOCON.JNL", journal);
  ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
  EXPECT_EQ(Recovery::Finished, Recover());
  EXPECT_EQ(made, TosserFiles());
  // The message of the first run, whose log line names the operation, is
  // taken for the request, which does not go twice.
  EXPECT_EQ(1u, processes().calls.size());
}

TEST_F(ExecutorTest, ASubscriptionOfSortedTagsLeavesABalancedPartOfTheTree) {
  // 31 echoes in sorted order, and the same reversed and shuffled: made in
  // any of these orders the subboards' part of the tree is 5 deep, where
  // the order given would make a chain of 31.
  std::vector<AddRequest> echoes;
  for (int i = 0; i < 31; ++i) {
    const std::string n = std::to_string(100 + i);
    echoes.push_back({"E" + n, "Echo " + n, "FIDO.E" + n});
  }
  std::vector<std::vector<AddRequest>> orders{echoes, echoes, echoes};
  std::reverse(orders[1].begin(), orders[1].end());
  std::mt19937 shuffle(7);
  std::shuffle(orders[2].begin(), orders[2].end(), shuffle);
  for (const auto& order : orders) {
    const Plan plan = PlanSubscribe(settings, order);
    // Each name inserted into a search tree in the plan's order.
    struct Node {
      std::string name;
      int left = -1, right = -1;
    };
    std::vector<Node> tree;
    std::vector<std::string> made;
    int deepest = 0;
    for (const Step& any : plan.steps) {
      const auto* subboard = std::get_if<step::CreateSubboard>(&any);
      if (subboard == nullptr) continue;
      const step::CreateSubboard& step = *subboard;
      made.push_back(step.name);
      int d = 1;
      if (!tree.empty()) {
        for (int at = 0;; ++d) {
          int& next = step.name < tree[static_cast<std::size_t>(at)].name
                          ? tree[static_cast<std::size_t>(at)].left
                          : tree[static_cast<std::size_t>(at)].right;
          if (next < 0) {
            next = static_cast<int>(tree.size());
            ++d;
            break;
          }
          at = next;
        }
      }
      tree.push_back({step.name});
      deepest = std::max(deepest, d);
    }
    EXPECT_EQ(31u, made.size());
    EXPECT_EQ(5, deepest);
  }
  // Carried out, the BBS's tree holds them all, in its order.
  const Plan plan = PlanSubscribe(settings, echoes);
  BbsModules m = modules();
  Progress quiet;
  ASSERT_EQ(RunResult::Done, Executor(env_, m, plan, quiet).Run());
  const std::vector<std::string> names = Tree();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "E115"));
}

TEST_F(ExecutorTest, AnUnsubscriptionDeletesEachAndAsksOnceForEveryDrop) {
  BbsModules m = modules();
  Progress quiet;
  const Plan subscribed = PlanSubscribe(
      settings, {{"CHAT", "Chat", "FIDO.CHAT"}, {"NEWS", "News", "FIDO.NEWS"}});
  ASSERT_EQ(RunResult::Done, Executor(env_, m, subscribed, quiet).Run());
  const DeleteSettings del = DeleteSettings::Read(env_);
  const Plan plan =
      PlanUnsubscribe(env_, del, {{"CHAT", true}, {"NEWS", true}});
  ASSERT_EQ(13u, plan.steps.size());
  EXPECT_EQ((std::vector<std::size_t>{0, 6}), ConferenceStarts(plan));
  EXPECT_EQ("NEWS", ConferenceAt(plan, 9));
  EXPECT_EQ("", CheckPlan(plan, settings, del));
  KillingProgress killing(env_, 7);  // NEWS's subboard gone, and more
  testkit::ExpectProgramExit(Killed,
                             [&] { Executor(env_, m, plan, killing).Run(); });
  EXPECT_EQ(Recovery::Finished, Recover());
  EXPECT_EQ("", dir_.Read("tags.dat"));
  EXPECT_EQ("C:\r\n", dir_.Read("FD/SLIMPORT.BAT"));
  EXPECT_EQ("The BBS * Town !Sysop\r\n", dir_.Read("AREAS/AREAS.BBS"));
  EXPECT_EQ(std::vector<std::string>{"LOCAL"}, Tree());
  ASSERT_EQ(2u, processes().calls.size());
  EXPECT_EQ(
      (std::vector<std::string>{"--requests", "-FIDO.CHAT", "-FIDO.NEWS"}),
      RequestArguments(processes().calls[1]));
}

TEST_F(ExecutorTest, ASubscriptionsJournalMustBeOneASubscriptionMakes) {
  const DeleteSettings del = DeleteSettings::Read(env_);
  auto changed = [&](auto change) {
    Plan plan = SubscribePlan();
    change(plan);
    return CheckPlan(plan, settings, del);
  };
  EXPECT_EQ("", changed([](Plan&) {}));
  auto requests = [](Plan& p) -> std::vector<std::string>& {
    return std::get<step::Requests>(p.steps.back()).lines;
  };
  EXPECT_NE("", changed([](Plan& p) {
              std::get<step::AppendLines>(p.steps[8]).lines = {"X"};
            }));
  EXPECT_NE("", changed([&](Plan& p) { requests(p).pop_back(); }));
  EXPECT_NE("", changed([&](Plan& p) { requests(p)[1] = "-X"; }));
  EXPECT_NE("", changed([](Plan& p) { p.steps.pop_back(); }));
  EXPECT_NE("", changed([](Plan& p) { p.name = "CHAT"; }));
  EXPECT_NE("", changed([&](Plan& p) {  // NEWS made twice
              p = PlanSubscribe(settings, {{"NEWS", "News", "FIDO.NEWS"},
                                           {"NEWS", "News", "FIDO.NEWS2"}});
            }));
  EXPECT_NE("", changed([&](Plan& p) {  // an add's request inside
              p.steps.insert(p.steps.begin() + 6, step::Request{"FIDO.CHAT"});
            }));
}

// A journal is carried on only at the generation it was begun at: one
// copied aside and put back once the installation has moved on, by its own
// operation or another, is refused with nothing changed.
TEST_F(ExecutorTest, AJournalOfAnotherGenerationIsRefusedAsStale) {
  const std::uint64_t now = AdvanceGeneration(env_);
  const auto before = TosserFiles();
  struct Case {
    const char* what;
    std::optional<std::uint64_t> generation;
  };
  const Case cases[] = {{"an earlier generation", now - 1},
                        {"a later one", now + 1},
                        {"none, the previous version's", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.console().ClearScreen();
    dir_.Write("ZYLOCON.JNL", EncodeJournal(AddPlan(), 0, {}, c.generation) +
                                  EncodeStepDone(0, "appended"));
    ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
    const std::string journal = dir_.Read("ZYLOCON.JNL");
    EXPECT_EQ(Recovery::Refused, Recover());
    EXPECT_EQ(before, TosserFiles());
    EXPECT_EQ(journal, dir_.Read("ZYLOCON.JNL"));
    EXPECT_EQ(now, InstallationGeneration(env_));
    EXPECT_TRUE(processes().calls.empty());
    EXPECT_NE(std::string::npos,
              ScreenText().find("has changed since its operation began."))
        << ScreenText();
    EXPECT_NE(std::string::npos,
              ScreenText().find("\"zylocon recover --discard\" shows its "
                                "plan and removes it."));
  }
  // Discarded, it moves the installation on too.
  EXPECT_EQ(Recovery::Discarded, Recover(/*discard=*/true));
  EXPECT_EQ(now + 1, InstallationGeneration(env_));
  EXPECT_EQ(before, TosserFiles());
  // Of the generation held, it is carried on.
  dir_.Write("ZYLOCON.JNL", EncodeJournal(AddPlan(), 0, {}, now + 1));
  ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
  EXPECT_EQ(Recovery::Finished, Recover());
  EXPECT_EQ(now + 2, InstallationGeneration(env_));
}

TEST_F(ExecutorTest,
       AJournalOfThePreviousVersionIsFinishedWhileNoGenerationIs) {
  // The lock file of the previous version holds no generation, and its
  // journal none: the operation it left unfinished is not lost.
  ASSERT_EQ(std::nullopt, InstallationGeneration(env_));
  dir_.Write("ZYLOCON.JNL", EncodeJournal(AddPlan(), 0));
  ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
  EXPECT_EQ(Recovery::Finished, Recover());
  EXPECT_EQ((std::vector<std::string>{"CHAT", "LOCAL"}), Tree());
  // From then on the installation has one, and such a journal is stale.
  ASSERT_NE(std::nullopt, InstallationGeneration(env_));
  dir_.Write("ZYLOCON.JNL", EncodeJournal(AddPlan(), 0));
  ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
  EXPECT_EQ(Recovery::Refused, Recover());
}

TEST_F(ExecutorTest, EveryOperationThatEndsMovesTheGenerationOn) {
  BbsModules m = modules();
  Progress quiet;
  // The first operation gives the installation its first generation.
  ASSERT_EQ(RunResult::Done, Executor(env_, m, AddPlan(), quiet).Run());
  const std::optional<std::uint64_t> first = InstallationGeneration(env_);
  ASSERT_NE(std::nullopt, first);
  const Plan remove =
      PlanDelete(env_, DeleteSettings::Read(env_), "CHAT", true);
  ASSERT_EQ(RunResult::Done, Executor(env_, m, remove, quiet).Run());
  EXPECT_EQ(*first + 1, InstallationGeneration(env_));
  // Taken back: message base files of the name, without a subboard, that
  // the BBS makes none over.
  for (const char* extension : {".HDR", ".MSG", ".MBR"}) {
    dir_.Write(std::string("MSGS/CHAT") + extension,
               dir_.Read(std::string("MSGS/LOCAL") + extension));
  }
  ASSERT_EQ(RunResult::NotDone, Executor(env_, m, AddPlan(), quiet).Run());
  EXPECT_EQ(*first + 2, InstallationGeneration(env_));
  EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));
}

TEST_F(ExecutorTest, AJournalOverAlreadyIsOnlyRemoved) {
  // Cut short between the mark that its operation is over and the removal
  // of the journal, before or after the generation moved on.
  BbsModules m = modules();
  Progress quiet;
  ASSERT_EQ(RunResult::Done, Executor(env_, m, AddPlan(), quiet).Run());
  const auto made = TosserFiles();
  const std::uint64_t now = *InstallationGeneration(env_);
  for (const std::uint64_t generation : {now, now - 1}) {
    SCOPED_TRACE(generation);
    const std::uint64_t held = *InstallationGeneration(env_);
    std::string journal = EncodeJournal(AddPlan(), 0, {}, generation);
    for (std::size_t i = 0; i < AddPlan().steps.size(); ++i) {
      journal += EncodeStepDone(i, "appended");
    }
    dir_.Write("ZYLOCON.JNL", journal + EncodeOver());
    ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
    EXPECT_EQ(Recovery::Finished, Recover());
    EXPECT_FALSE(dir_.Exists("ZYLOCON.JNL"));
    EXPECT_EQ(made, TosserFiles());
    EXPECT_EQ(1u, processes().calls.size());
    EXPECT_EQ(held + (generation == held ? 1 : 0),
              InstallationGeneration(env_));
  }
}

// The temporary files the journal names go, and those of ZYLOCON's own
// folder and of the folders of the plan's text files (whose names a power
// cut may have taken from the journal), each only while it is still this
// user's own file.
TEST_F(ExecutorTest, TheRecoveryRemovesTheTemporaryFilesItsJournalNames) {
  const std::uint64_t now = AdvanceGeneration(env_);
  auto make = [&](const std::string& name, mode_t mode) {
    dir_.Write(name, "half of a rewrite");
    ::chmod(dir_.HostPath(name).c_str(), mode);
  };
  make("FD/~zyl0a1b.tmp", 0600);    // named, ours: goes
  make("DATA/~zyl2c3d.tmp", 0644);  // named, ours, mode of its file: goes
  make("FD/~zyl6g7h.tmp", 0600);    // not named, a text file's folder: goes
  make("DATA/~zyl9m8n.tmp", 0600);  // not named, no text file's folder: stays
  make("~zyl8i9j.tmp", 0600);       // ZYLOCON's own folder: goes
#ifndef _WIN32
  make("FD/~zyl4e5f.tmp", 0666);  // named, writable by others: stays
  make("AREAS/elsewhere", 0600);  // named, a link: stays, and its file
  ASSERT_EQ(
      0, ::symlink("elsewhere", dir_.HostPath("AREAS/~zylk0l1.tmp").c_str()));
#endif
  const std::string journal =
      EncodeJournal(AddPlan(), 0, {}, now) +
      EncodeTemporary("FD\\slexport.bat", "~zyl0a1b.tmp") +
      EncodeTemporary("DATA\\SUBBOARD.SQX", "~zyl2c3d.tmp") +
      EncodeTemporary("FD\\slimport.bat", "~zyl4e5f.tmp") +
      EncodeTemporary("AREAS\\areas.bbs", "~zylk0l1.tmp") +
      // Names no temporary file of ours has.
      EncodeTemporary("FD\\slexport.bat", "..\\tags.dat") +
      EncodeTemporary("FD\\slexport.bat", "~zyl6g7h.tmp.x");
  dir_.Write("ZYLOCON.JNL", journal);
  ::chmod(dir_.HostPath("ZYLOCON.JNL").c_str(), 0600);
  EXPECT_EQ(Recovery::Finished, Recover());
  EXPECT_FALSE(dir_.Exists("FD/~zyl0a1b.tmp"));
  EXPECT_FALSE(dir_.Exists("DATA/~zyl2c3d.tmp"));
  EXPECT_FALSE(dir_.Exists("~zyl8i9j.tmp"));
  EXPECT_FALSE(dir_.Exists("FD/~zyl6g7h.tmp"));
  EXPECT_TRUE(dir_.Exists("DATA/~zyl9m8n.tmp"));
  EXPECT_NE("", dir_.Read("tags.dat"));
#ifndef _WIN32
  EXPECT_TRUE(dir_.Exists("FD/~zyl4e5f.tmp"));
  EXPECT_TRUE(dir_.Exists("AREAS/elsewhere"));
  struct stat st;
  EXPECT_EQ(0, ::lstat(dir_.HostPath("AREAS/~zylk0l1.tmp").c_str(), &st));
#endif
  // Without a journal, one in ZYLOCON's own folder goes all the same.
  make("~zylmn23.tmp", 0600);
  EXPECT_EQ(Recovery::None, Recover());
  EXPECT_FALSE(dir_.Exists("~zylmn23.tmp"));
}

// Files that look, at each temporary file they make, whether the journal
// on disk names it already.
class TemporariesSeen : public testkit::ForwardingFiles {
 public:
  TemporariesSeen(platform::Files& real, testkit::TempDir& dir)
      : ForwardingFiles(real), dir_(dir) {}
  int BeginReplace(std::string_view p, platform::Links l, platform::Access a,
                   platform::Replacement& r) override {
    const int code = real_.BeginReplace(p, l, a, r);
    if (code == platform::IoOk && p != "ZYLOCON.JNL") {
      const std::string name =
          r.temporary.substr(r.temporary.find_last_of("/\\") + 1);
      made.push_back(name);
      if (dir_.Read("ZYLOCON.JNL").find(" name=" + name + " ") ==
          std::string::npos) {
        unnamed.push_back(name);
      }
    }
    return code;
  }
  std::vector<std::string> made, unnamed;

 private:
  testkit::TempDir& dir_;
};

TEST_F(ExecutorTest, EveryTemporaryFileIsInTheJournalBeforeItIsMade) {
  BbsModules m = modules();
  Progress quiet;
  ASSERT_EQ(RunResult::Done, Executor(env_, m, AddPlan(), quiet).Run());
  TemporariesSeen seen(env_.files, dir_);
  platform::Env env{
      env_.console,     seen,           env_.clock,  env_.processes,
      env_.environment, env_.exitSteps, env_.reports};
  const Plan plan = PlanDelete(env, DeleteSettings::Read(env), "CHAT", true);
  // Cut short after its last text step, so that the journal stays.
  KillingProgress killing(env, plan.steps.size() - 2);
  testkit::ExpectProgramExit(Killed,
                             [&] { Executor(env, m, plan, killing).Run(); });
  // SLEXPORT.BAT, SLIMPORT.BAT, tags.dat and AREAS.BBS through these
  // files, and the index through the BBS's.
  EXPECT_EQ(4u, seen.made.size());
  EXPECT_EQ(std::vector<std::string>{}, seen.unnamed);
  std::string why;
  const auto contents = DecodeJournal(dir_.Read("ZYLOCON.JNL"), why);
  ASSERT_TRUE(contents) << why;
  std::vector<std::string> named;
  for (const JournalContents::Temporary& t : contents->temporaries) {
    named.push_back(t.name);
  }
  ASSERT_EQ(5u, named.size());
  EXPECT_EQ("DATA\\SUBBOARD.SQX", contents->temporaries[0].file);
  EXPECT_EQ(seen.made,
            std::vector<std::string>(named.begin() + 1, named.end()));
  EXPECT_EQ(Recovery::Finished, Recover());
}

}  // namespace
}  // namespace conferences
