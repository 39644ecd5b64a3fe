#include <gtest/gtest.h>

#include "conferences/plan.h"

namespace conferences {
namespace {

Plan SomePlan() {
  Plan plan;
  plan.operation = Operation::Add;
  plan.name = "GENERAL";
  plan.tag = "FIDO.GENERAL";
  plan.steps.push_back(
      step::AppendLines{.file = "tags.dat", .lines = {"GENERAL FIDO.GENERAL"}});
  step::CreateSubboard subboard;
  subboard.name = "GENERAL";
  subboard.folder = "C:\\SLBBS\\SIGS";
  subboard.text = "General chat, 100% = #1";  // what the encoding must keep
  subboard.zone = 1;
  subboard.net = -2320;
  subboard.node = 5;
  subboard.postingMode = "N_BOTH";
  plan.steps.push_back(subboard);
  plan.steps.push_back(step::AppendLines{
      .file = "C:\\FD\\slimport.bat",
      .lines = {"CD\\ECHOMAIL\\GENERAL",
                "IF EXIST 1.MSG SLMAIL IMPORT GENERAL -N -K -PC:\\BBS", ""}});
  plan.steps.push_back(step::Request{.text = "\x01odd\r\n\xFF"});
  return plan;
}

TEST(Journal, APlanAndItsRecordsReadBackAsWritten) {
  const Plan plan = SomePlan();
  const bbsdata::WriteImage image{"C:\\SLBBS\\DATA\\SUBBOARD.SL2",
                                  172,
                                  {0x00, 0xFF, 0x01},
                                  {'a', 'b'},
                                  5132};
  const std::string text =
      EncodeJournal(plan, 0x12345678) + EncodeImage(1, image) +
      EncodeCreated(1, "C:\\SLBBS\\SIGS\\GENERAL.HDR") + EncodeStepAbsent(0) +
      EncodeStepDone(0, "appended") + EncodeStepDone(1) + EncodeStepFailed(2);
  std::string why;
  const std::optional<JournalContents> read = DecodeJournal(text, why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(plan, read->plan);
  EXPECT_EQ(0x12345678u, read->started);
  EXPECT_EQ((std::vector<bool>{true, true, false, false}), read->done);
  EXPECT_EQ((std::vector<StepResult>{StepResult::Appended, StepResult::None,
                                     StepResult::None, StepResult::None}),
            read->results);
  EXPECT_EQ(2u, read->failed);
  EXPECT_EQ((std::vector<bool>{true, false, false, false}), read->absent);
  ASSERT_EQ(1u, read->changes[1].writes.size());
  EXPECT_EQ(image, read->changes[1].writes[0]);
  EXPECT_EQ(std::vector<std::string>{"C:\\SLBBS\\SIGS\\GENERAL.HDR"},
            read->changes[1].created);
  // Every line a text line of printable ASCII, whatever the plan holds.
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\r' || b == '\n' || (b >= 0x20 && b < 0x7F)) << int(b);
  }
}

TEST(Journal, ARecordCutShortAtTheEndIsLeftOut) {
  const std::string plan = EncodeJournal(SomePlan(), 1);
  const std::string first = EncodeStepDone(0);
  const std::string second = EncodeStepDone(1);
  for (std::size_t cut = 1; cut < second.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string why;
    const auto read = DecodeJournal(plan + first + second.substr(0, cut), why);
    ASSERT_TRUE(read) << why;
    // The torn record is what is to be cut off.
    EXPECT_EQ((std::vector<bool>{true, false, false, false}), read->done);
    EXPECT_EQ(plan.size() + first.size(), read->length);
  }
}

TEST(Journal, AWholeLineThatIsNoSoundRecordDamagesTheJournal) {
  const std::string plan = EncodeJournal(SomePlan(), 1);
  const std::string second = EncodeStepDone(1);
  // A kill leaves a torn record only at the end: anything after one, a
  // sound line that is no record, or a record of a step the plan has not,
  // is no journal a run cut short left.
  std::vector<std::string> records = {
      second.substr(0, 5) + EncodeStepDone(2),
      second.substr(0, second.size() - 4) + "\r\n" + EncodeStepDone(2),
      EncodeStepDone(9),
      EncodeStepFailed(4),
      plan,
      "done step=0 result=x #00000000\r\n",
  };
  std::string changed = EncodeImage(1, {"F", 0, {1}, {2}, 1});
  changed[changed.find("before=01")] = 'x';
  records.push_back(changed);
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    std::string why;
    EXPECT_FALSE(DecodeJournal(plan + EncodeStepDone(0) + record, why));
    EXPECT_EQ("its records are damaged", why);
  }
}

TEST(Journal, ADamagedPlanIsNoPlan) {
  const std::string plan = EncodeJournal(SomePlan(), 1);
  std::string why;
  // Cut anywhere inside the plan part, or any byte of it changed.
  for (std::size_t cut = 0; cut + 1 < plan.size(); cut += 7) {
    EXPECT_FALSE(DecodeJournal(plan.substr(0, cut), why)) << cut;
  }
  for (std::size_t at = 0; at < plan.size(); at += 5) {
    std::string changed = plan;
    if (changed[at] == '\r' || changed[at] == '\n') continue;
    changed[at] = changed[at] == 'x' ? 'y' : 'x';
    EXPECT_FALSE(DecodeJournal(changed, why)) << at;
  }
  for (const std::string& garbage :
       {std::string(), std::string("garbage\r\n"), std::string(5000, '\xFF'),
        std::string("ZYLOCON-JOURNAL 2 started=1 #00000000\r\n")}) {
    EXPECT_FALSE(DecodeJournal(garbage, why));
    EXPECT_FALSE(why.empty());
  }
}

// The plan's end line counts its steps: a step line lost, or one too many,
// with every line's sum sound, is a plan that is not whole.
TEST(Journal, AnEndThatCountsOtherStepsDamagesThePlan) {
  const Plan whole = SomePlan();
  Plan shorter = whole;
  shorter.steps.pop_back();
  // The journal of `plan` with the end line of `other`'s.
  auto endedAs = [](const Plan& plan, const Plan& other) {
    auto endAt = [](const std::string& text) {
      const std::size_t at = text.find("\r\nend ");
      EXPECT_NE(std::string::npos, at);
      return at + 2;
    };
    const std::string text = EncodeJournal(plan, 1);
    const std::string otherText = EncodeJournal(other, 1);
    const std::size_t at = endAt(text);
    const std::size_t otherAt = endAt(otherText);
    const std::size_t length = text.find("\r\n", at) + 2 - at;
    const std::size_t otherLength =
        otherText.find("\r\n", otherAt) + 2 - otherAt;
    return text.substr(0, at) + otherText.substr(otherAt, otherLength) +
           text.substr(at + length);
  };
  std::string why;
  ASSERT_TRUE(DecodeJournal(endedAs(whole, whole), why)) << why;
  for (const std::string& text :
       {endedAs(whole, shorter), endedAs(shorter, whole)}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeJournal(text, why));
    EXPECT_EQ("its plan is damaged", why);
  }
}

// Every step line has every field, empty where its kind has none: a step
// line with such a field filled in, its sum sound, is no step of this
// format (a balance step naming a file, a request with lines), and the
// plan is damaged rather than read with the field left out.
TEST(Journal, AStepWithAFieldOfAnotherKindDamagesThePlan) {
  Plan balance;
  balance.operation = Operation::Balance;
  balance.steps.push_back(step::BalanceTree{});
  Plan request;
  request.operation = Operation::Delete;
  request.name = "GENERAL";
  request.steps.push_back(step::Request{.text = "-FIDO.GENERAL"});
  // The journal of `plan` with `from` in its step line changed to `to`,
  // and the line sealed anew; `extra` follows the step line.
  auto changed = [](const Plan& plan, std::string_view from,
                    std::string_view to, std::string_view extra = {}) {
    const std::string text = EncodeJournal(plan, 1);
    const std::size_t at = text.find("\r\nstep ") + 2;
    const std::size_t end = text.find("\r\n", at) + 2;
    std::string payload(UnsealLine(text.substr(at, end - 2 - at)).value());
    const std::size_t field = payload.find(from);
    EXPECT_NE(std::string::npos, field) << from;
    payload.replace(field, from.size(), to);
    return text.substr(0, at) + SealLine(payload) + std::string(extra) +
           text.substr(end);
  };
  std::string why;
  ASSERT_TRUE(DecodeJournal(changed(balance, " file=", " file="), why)) << why;
  for (const std::string& text : {changed(balance, " file=", " file=x"),
                                  changed(balance, " zone=0", " zone=1"),
                                  changed(request, " name=", " name=GENERAL"),
                                  changed(request, " lines=0", " lines=1",
                                          SealLine("line text=FIDO.OTHER"))}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeJournal(text, why));
    EXPECT_EQ("its plan is damaged", why);
  }
}

// A delete's journal as the versions before subscriptions wrote it: it
// still reads, and this version writes the same bytes for the same plan.
TEST(Journal, AnAddsOrADeletesJournalIsWrittenAsBefore) {
  const std::string old =
      "ZYLOCON-JOURNAL 1 started=5 #74BF50EC\r\n"
      "plan operation=delete name=GENERAL tag=FIDO.GENERAL #7AEF0DE5\r\n"
      "step kind=request file= name= folder= text=-FIDO.GENERAL zone=0 "
      "net=0 node=0 posting= lines=0 #26AE1070\r\n"
      "end steps=1 #678C4EE6\r\n";
  Plan plan;
  plan.operation = Operation::Delete;
  plan.name = "GENERAL";
  plan.tag = "FIDO.GENERAL";
  plan.steps.push_back(step::Request{.text = "-FIDO.GENERAL"});
  EXPECT_EQ(old, EncodeJournal(plan, 5));
  std::string why;
  const auto read = DecodeJournal(old, why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(plan, read->plan);
  // Of the version before generations: it has none.
  EXPECT_EQ(std::nullopt, read->generation);
}

// The generation it was begun at stands in its first line; the temporary
// files about to be made and the end of the operation in records of no
// step.
TEST(Journal, ItsGenerationTemporaryFilesAndEndReadBackAsWritten) {
  const std::uint64_t generation = 0xFEDCBA9876543210u;
  const std::string plan = EncodeJournal(SomePlan(), 7, {}, generation);
  EXPECT_TRUE(plan.starts_with(
      "ZYLOCON-JOURNAL 1 started=7 generation=FEDCBA9876543210 #"));
  const std::string text =
      plan + EncodeTemporary("C:\\FD\\slexport.bat", "~zyl0a1b.tmp") +
      EncodeStepDone(0) + EncodeTemporary("tags.dat", "~zyl2c3d.tmp") +
      EncodeOver();
  std::string why;
  const auto read = DecodeJournal(text, why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(generation, read->generation);
  EXPECT_EQ((std::vector<JournalContents::Temporary>{
                {"C:\\FD\\slexport.bat", "~zyl0a1b.tmp"},
                {"tags.dat", "~zyl2c3d.tmp"}}),
            read->temporaries);
  EXPECT_TRUE(read->over);
  EXPECT_EQ(text.size(), read->length);
  const auto begun = DecodeJournal(plan, why);
  ASSERT_TRUE(begun) << why;
  EXPECT_FALSE(begun->over);
  // A first line whose generation is not 16 hexadecimal digits is damaged.
  for (const std::string& bad : {std::string("12345"), std::string("x")}) {
    std::string line = "ZYLOCON-JOURNAL 1 started=7 generation=" + bad;
    const std::string changed =
        SealLine(line) + plan.substr(plan.find("\r\n") + 2);
    EXPECT_FALSE(DecodeJournal(changed, why)) << bad;
    EXPECT_EQ("its first line is damaged", why);
  }
}

// The operation's id, which its request's log line names, stands in the
// first line; a journal of an older run has none, and an id that PELMOX
// would not take makes the journal unusable.
TEST(Journal, TheOperationsIdReadsBack) {
  Plan plan;
  plan.operation = Operation::Delete;
  plan.steps.push_back(step::Request{.text = "-FIDO.GENERAL"});
  struct Case {
    std::string id;
    bool usable;
  };
  const Case cases[] = {{"5f3a9c2b7d1e4a55", true}, {"", true},
                        {"5f-3a", false}, {std::string(33, 'a'), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string text = EncodeJournal(plan, 9, c.id);
    EXPECT_EQ(!c.id.empty(), text.find(" operation=") < text.find("\r\n"));
    std::string why;
    const auto read = DecodeJournal(text, why);
    ASSERT_EQ(c.usable, read.has_value()) << why;
    if (read) {
      EXPECT_EQ(c.id, read->operation);
      EXPECT_EQ(9u, read->started);
    }
  }
}

// A subscription's plan, with its many steps and its one request of many
// lines, reads back as written; so does an unsubscription's.
TEST(Journal, ASubscriptionsPlanReadsBackAsWritten) {
  settings::EchoSettings settings;
  settings.echoHomeDir = "C:\\ECHOMAIL\\";
  std::vector<AddRequest> echoes;
  for (int i = 0; i < 200; ++i) {
    echoes.push_back({"E" + std::to_string(i), "Echo %" + std::to_string(i),
                      "FIDO.E" + std::to_string(i)});
  }
  Plan unsubscribe;
  unsubscribe.operation = Operation::Unsubscribe;
  unsubscribe.steps = {step::RemoveExportLines{.name = "E1"},
                       step::Requests{.lines = {"", "-FIDO.E1"}}};
  for (const Plan& plan : {PlanSubscribe(settings, echoes), unsubscribe}) {
    std::string why;
    const auto read = DecodeJournal(EncodeJournal(plan, 7), why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(plan, read->plan);
  }
  EXPECT_EQ(1201u, PlanSubscribe(settings, echoes).steps.size());
  // An add's plan keeps its bounds.
  Plan add = PlanSubscribe(settings, echoes);
  add.operation = Operation::Add;
  std::string why;
  EXPECT_FALSE(DecodeJournal(EncodeJournal(add, 7), why));
}

}  // namespace
}  // namespace conferences
