// The plans themselves, before anything carries them out: the order of an
// add's and a delete's changes, what a delete reads from the ledger and
// AREAS.BBS, the order a subscription makes its conferences in, where each
// conference's part of a plan begins, and which plans found in a journal
// are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "conferences/conference_fixture.h"
#include "conferences/plan.h"

namespace conferences {
namespace {

// The few ways these tests look into a step, kept together.
std::vector<StepKind> KindsOf(const Plan& plan) {
  std::vector<StepKind> kinds;
  for (const Step& step : plan.steps) kinds.push_back(KindOf(step));
  return kinds;
}
// The names of a plan's CreateSubboard steps, in the plan's order.
std::vector<std::string> SubboardsMade(const Plan& plan) {
  std::vector<std::string> names;
  for (const Step& step : plan.steps) {
    if (const auto* subboard = std::get_if<step::CreateSubboard>(&step)) {
      names.push_back(subboard->name);
    }
  }
  return names;
}

// A plan's CreateSubboard step, the add's second.
step::CreateSubboard& Subboard(Plan& plan) {
  return std::get<step::CreateSubboard>(plan.steps[1]);
}
// The request lines of a plan's last step, a Requests step.
std::vector<std::string>& Requests(Plan& plan) {
  return std::get<step::Requests>(plan.steps.back()).lines;
}

using K = StepKind;

class PlanTest : public testing::Test, public ConferenceFixture {
 protected:
  DeleteSettings Del() { return DeleteSettings::Read(env_); }
  // GENERAL made as an add makes it, its ledger line and area line there.
  void Made(const std::string& name, const std::string& tag) {
    dir_.Write("tags.dat", dir_.Read("tags.dat") + name + " " + tag + "\r\n");
    dir_.Write("AREAS/AREAS.BBS", dir_.Read("AREAS/AREAS.BBS") + "ECHO\\" +
                                      name + " " + tag + " 1:2320/100\r\n");
  }
};

// Guards: an add whose changes come in another order (the ledger line
// first, the request last, so that a cut-short add is found by its ledger
// line and asks AreaFix only when everything else stands), or whose lines
// are not in the forms the tosser and the BBS read.
TEST_F(PlanTest, AnAddsChangesComeInTheirFixedOrderInTheFormsTheFilesTake) {
  const Plan plan = PlanAdd(settings, {"GENERAL", "General chat", "FIDO.GEN"});
  EXPECT_EQ(Operation::Add, plan.operation);
  EXPECT_EQ("GENERAL", plan.name);
  EXPECT_EQ("FIDO.GEN", plan.tag);
  ASSERT_EQ((std::vector<StepKind>{K::AppendLines, K::CreateSubboard,
                                   K::AppendLines, K::AppendLines,
                                   K::AppendLines, K::MakeDirectory,
                                   K::Request}),
            KindsOf(plan));
  const std::vector<Step>& s = plan.steps;
  EXPECT_EQ("tags.dat", std::get<step::AppendLines>(s[0]).file);
  EXPECT_EQ(std::vector<std::string>{"GENERAL FIDO.GEN"},
            std::get<step::AppendLines>(s[0]).lines);
  EXPECT_EQ("GENERAL", std::get<step::CreateSubboard>(s[1]).name);
  EXPECT_EQ("MSGS", std::get<step::CreateSubboard>(s[1]).folder);
  EXPECT_EQ("General chat", std::get<step::CreateSubboard>(s[1]).text);
  EXPECT_EQ(1, std::get<step::CreateSubboard>(s[1]).zone);
  EXPECT_EQ(2320, std::get<step::CreateSubboard>(s[1]).net);
  EXPECT_EQ(5, std::get<step::CreateSubboard>(s[1]).node);
  EXPECT_EQ("N_BOTH", std::get<step::CreateSubboard>(s[1]).postingMode);
  EXPECT_EQ("FD\\slexport.bat", std::get<step::AppendLines>(s[2]).file);
  EXPECT_EQ(
      std::vector<std::string>{"SLMAIL EXPORT GENERAL -N -GECHO\\GENERAL"},
      std::get<step::AppendLines>(s[2]).lines);
  EXPECT_EQ("AREAS\\areas.bbs", std::get<step::AppendLines>(s[3]).file);
  EXPECT_EQ(std::vector<std::string>{"ECHO\\GENERAL FIDO.GEN 1:2320/100"},
            std::get<step::AppendLines>(s[3]).lines);
  EXPECT_EQ("FD\\slimport.bat", std::get<step::AppendLines>(s[4]).file);
  EXPECT_EQ((std::vector<std::string>{
                "CD\\ECHO\\GENERAL",
                "IF EXIST 1.MSG SLMAIL IMPORT GENERAL -N -K -PC:\\BBS",
                "IF EXIST 1.MSG DEL *.MSG"}),
            std::get<step::AppendLines>(s[4]).lines);
  EXPECT_EQ("ECHO\\GENERAL", std::get<step::MakeDirectory>(s[5]).folder);
  EXPECT_EQ("FIDO.GEN", std::get<step::Request>(s[6]).text);
}

// Guards: a delete that asks AreaFix to drop an echo no area line of its
// carried, that misses the tag its ledger line gives, or that reaches for a
// subboard the BBS no longer has.
TEST_F(PlanTest, ADeleteTakesWhatTheLedgerAndAreasBbsSayAsTheyStand) {
  struct Case {
    const char* what;
    std::string tags;   // tags.dat
    std::string areas;  // the area lines after the BBS's own first line
    bool withSubboard;
    std::string tag;        // the plan's tag
    std::string request;    // its Request step's text, "" for none
  };
  const Case cases[] = {
      {"ledger and area line", "GENERAL FIDO.GEN\r\n",
       "ECHO\\GENERAL FIDO.GEN 1:2320/100\r\n", true, "FIDO.GEN", "-FIDO.GEN"},
      {"no subboard", "GENERAL FIDO.GEN\r\n",
       "ECHO\\GENERAL FIDO.GEN 1:2320/100\r\n", false, "FIDO.GEN",
       "-FIDO.GEN"},
      // Without a ledger line the area line is known by its folder.
      {"no ledger line", "", "ECHO\\GENERAL OLD.GEN 1:2320/100\r\n", true, "",
       "-OLD.GEN"},
      {"no area line", "GENERAL FIDO.GEN\r\n", "", true, "FIDO.GEN", ""},
      // Another conference's area line is not this one's.
      {"another's area line", "GENERAL FIDO.GEN\r\n",
       "ECHO\\OTHER FIDO.OTHER 1:2320/100\r\n", true, "FIDO.GEN", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("tags.dat", c.tags);
    dir_.Write("AREAS/AREAS.BBS", "The BBS * Town !Sysop\r\n" + c.areas);
    const Plan plan = PlanDelete(env_, Del(), "GENERAL", c.withSubboard);
    EXPECT_EQ(Operation::Delete, plan.operation);
    EXPECT_EQ("GENERAL", plan.name);
    EXPECT_EQ(c.tag, plan.tag);
    std::vector<StepKind> kinds{K::RemoveExportLines, K::RemoveImportGroup,
                                K::RemoveDirectory, K::RemoveLedgerLine,
                                K::RemoveAreaLine};
    if (c.withSubboard) kinds.insert(kinds.begin(), K::DeleteSubboard);
    if (!c.request.empty()) kinds.push_back(K::Request);
    ASSERT_EQ(kinds, KindsOf(plan));
    const std::size_t first = c.withSubboard ? 1 : 0;
    if (c.withSubboard) {
      EXPECT_EQ("GENERAL", std::get<step::DeleteSubboard>(plan.steps[0]).name);
      EXPECT_EQ("MSGS", std::get<step::DeleteSubboard>(plan.steps[0]).folder);
    }
    const std::vector<Step>& s = plan.steps;
    EXPECT_EQ("FD\\slexport.bat",
              std::get<step::RemoveExportLines>(s[first]).file);
    EXPECT_EQ("FD\\slimport.bat",
              std::get<step::RemoveImportGroup>(s[first + 1]).file);
    EXPECT_EQ(
        (std::vector<std::string>{"CD\\ECHO\\", "IF EXIST 1.MSG SLMAIL IMPORT",
                                  "IF EXIST 1.MSG DEL *.MSG"}),
        std::get<step::RemoveImportGroup>(s[first + 1]).lines);
    EXPECT_EQ("ECHO\\GENERAL",
              std::get<step::RemoveDirectory>(s[first + 2]).folder);
    EXPECT_EQ("tags.dat", std::get<step::RemoveLedgerLine>(s[first + 3]).file);
    EXPECT_EQ(c.tags.empty() ? "" : "GENERAL FIDO.GEN",
              std::get<step::RemoveLedgerLine>(s[first + 3]).text);
    EXPECT_EQ("AREAS\\areas.bbs",
              std::get<step::RemoveAreaLine>(s[first + 4]).file);
    EXPECT_EQ("ECHO\\", std::get<step::RemoveAreaLine>(s[first + 4]).folder);
    if (c.tag.empty()) {
      EXPECT_FALSE(
          AreaTagOf(std::get<step::RemoveAreaLine>(s[first + 4])).has_value());
    } else {
      EXPECT_EQ(c.tag, AreaTagOf(std::get<step::RemoveAreaLine>(s[first + 4]))
                           .value_or("none"));
    }
    if (!c.request.empty()) {
      EXPECT_EQ(c.request, std::get<step::Request>(s.back()).text);
    }
    // What it read stands unchanged: a plan changes no file.
    EXPECT_EQ(c.tags, dir_.Read("tags.dat"));
  }
}

// Guards: a subscription that makes its subboards in the order the tags
// came (sorted tags make a chain of the BBS's tree), or whose one request
// names the echoes in another order than their parts, or loses a rescan.
TEST_F(PlanTest, ASubscriptionMakesTheMiddleNameFirstAndAsksOnceForAll) {
  std::vector<AddRequest> echoes;
  for (const char* name : {"GG", "AA", "FF", "BB", "EE", "CC", "DD"}) {
    echoes.push_back({name, std::string("About ") + name,
                      std::string("FIDO.") + name});
  }
  echoes[0].rescan = 50;  // GG
  const Plan plan = PlanSubscribe(settings, echoes);
  EXPECT_EQ(Operation::Subscribe, plan.operation);
  EXPECT_EQ("", plan.name);
  EXPECT_EQ("", plan.tag);
  // The middle of A to G, then the middle of each half, and so on.
  const std::vector<std::string> order{"DD", "BB", "AA", "CC",
                                       "FF", "EE", "GG"};
  EXPECT_EQ(order, SubboardsMade(plan));
  ASSERT_EQ(7u * 6 + 1, plan.steps.size());
  EXPECT_EQ(K::Requests, KindOf(plan.steps.back()));
  EXPECT_EQ(
      (std::vector<std::string>{"FIDO.DD", "FIDO.BB", "FIDO.AA", "FIDO.CC",
                                "FIDO.FF", "FIDO.EE", "FIDO.GG,R=50"}),
      std::get<step::Requests>(plan.steps.back()).lines);
  // Each part is its add's plan but for the request, which waits.
  EXPECT_EQ((std::vector<std::size_t>{0, 6, 12, 18, 24, 30, 36}),
            ConferenceStarts(plan));
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    std::vector<Step> add =
        PlanAdd(settings, {order[k], "About " + order[k], "FIDO." + order[k]})
            .steps;
    add.pop_back();
    EXPECT_EQ(add, std::vector<Step>(plan.steps.begin() + 6 * k,
                                     plan.steps.begin() + 6 * (k + 1)));
    EXPECT_EQ(order[k], ConferenceAt(plan, 6 * k));
    EXPECT_EQ(order[k], ConferenceAt(plan, 6 * k + 5));
  }
  // The one request belongs to no conference.
  EXPECT_EQ("", ConferenceAt(plan, plan.steps.size() - 1));

  // Names compare by their bytes, unsigned: one above 0x7F sorts last.
  const Plan high = PlanSubscribe(
      settings, {{"\x80X", "High", "FIDO.HIGH"}, {"BB", "B", "FIDO.BB"},
                 {"AA", "A", "FIDO.AA"}});
  EXPECT_EQ((std::vector<std::string>{"BB", "AA", "\x80X"}),
            SubboardsMade(high));

  // Nothing to subscribe to: the request alone, with no line.
  const Plan none = PlanSubscribe(settings, {});
  ASSERT_EQ(std::vector<StepKind>{K::Requests}, KindsOf(none));
  EXPECT_TRUE(std::get<step::Requests>(none.steps[0]).lines.empty());
  EXPECT_TRUE(ConferenceStarts(none).empty());
}

// Guards: a subscription's journal refused by the next run when it is one
// the subscription made, with a rescan asked for or without (the rescan's
// TAG,R=N once taken for the echo's tag), or passed with a request line no
// subscription writes.
TEST_F(PlanTest, ASubscriptionsOwnPlanPassesTheJournalsCheck) {
  const std::vector<AddRequest> echoes{{"CHAT", "Chat", "FIDO.CHAT"},
                                       {"NEWS", "News", "FIDO.NEWS"},
                                       {"ODD", "Odd", "ODD,R=5"}};
  EXPECT_EQ("", CheckPlan(PlanSubscribe(settings, echoes), settings, Del()));
  std::vector<AddRequest> rescanned = echoes;
  rescanned[0].rescan = 50;
  rescanned[2].rescan = 7;
  Plan plan = PlanSubscribe(settings, rescanned);
  EXPECT_EQ("", CheckPlan(plan, settings, Del()));
  std::vector<std::string>& lines =
      std::get<step::Requests>(plan.steps.back()).lines;
  const auto chat = std::find(lines.begin(), lines.end(), "FIDO.CHAT,R=50");
  ASSERT_NE(lines.end(), chat);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "ODD,R=5,R=7"));
  std::string& line = *chat;
  for (const char* unsound :
       {"FIDO.CHAT,R=", "FIDO.CHAT,R=0", "FIDO.CHAT,R=050", "FIDO.CHAT,R=5x",
        "FIDO.CHAT,R=-5", "FIDO.CHAT,R=+5", "FIDO.CHAT,R=99999999999",
        "FIDO.CHAT,r=50", "FIDO.CHAT,R=50,R=50", "FIDO.CHATS,R=50"}) {
    line = unsound;
    EXPECT_NE("", CheckPlan(plan, settings, Del())) << unsound;
  }
}

// Guards: an unsubscription whose request lines fall out of step with its
// parts when a conference asks for no drop, or whose parts are not found
// where a conference without its subboard begins.
TEST_F(PlanTest, AnUnsubscriptionKeepsALineForEachConferenceInItsOrder) {
  Made("CHAT", "FIDO.CHAT");
  Made("NEWS", "FIDO.NEWS");
  dir_.Write("tags.dat", dir_.Read("tags.dat") + "QUIET FIDO.QUIET\r\n");
  const Plan plan = PlanUnsubscribe(
      env_, Del(), {{"CHAT", true}, {"QUIET", true}, {"NEWS", false}});
  EXPECT_EQ(Operation::Unsubscribe, plan.operation);
  EXPECT_EQ("", plan.name);
  // 6 + 6 + 5 steps, the requests of the parts dropped into one.
  ASSERT_EQ(18u, plan.steps.size());
  EXPECT_EQ((std::vector<std::size_t>{0, 6, 12}), ConferenceStarts(plan));
  EXPECT_EQ(K::RemoveExportLines, KindOf(plan.steps[12]));
  EXPECT_EQ((std::vector<std::string>{"-FIDO.CHAT", "", "-FIDO.NEWS"}),
            std::get<step::Requests>(plan.steps.back()).lines);
  const std::pair<std::size_t, const char*> at[] = {
      {0, "CHAT"}, {5, "CHAT"}, {6, "QUIET"}, {11, "QUIET"},
      {12, "NEWS"}, {16, "NEWS"}, {17, ""}};
  for (const auto& [index, name] : at) {
    EXPECT_EQ(name, ConferenceAt(plan, index)) << index;
  }
  for (const Step& step : plan.steps) EXPECT_NE(K::Request, KindOf(step));
  EXPECT_EQ("", CheckPlan(plan, settings, Del()));
}

// Guards: an add from the dialogue, whose field takes Tab and Ctrl-G as
// typed, that its own recovery refuses ("its description breaks the
// rules"), so that one cut short is never finished.
TEST_F(PlanTest, AnAddOfATypedDescriptionPassesTheJournalsCheck) {
  const std::string typed = "chat\tand\x07more";
  const Plan add = PlanAdd(
      settings, {"CHAT", PreparedDescription(typed, DescriptionFrom::Dialogue),
                 "FIDO.CHAT"});
  EXPECT_EQ("", CheckPlan(add, settings, Del()));
}

// Guards: a recovery that cannot tell whose part a step of an add or a
// delete is, and the step's stored lines read as something they are not.
TEST_F(PlanTest, AnAddOrADeleteIsOnePartAndItsStepsKeepWhatTheyNeed) {
  const Plan add = PlanAdd(settings, {"CHAT", "Chat", "FIDO.CHAT"});
  EXPECT_EQ(std::vector<std::size_t>{0}, ConferenceStarts(add));
  EXPECT_EQ("CHAT", ConferenceAt(add, 6));
  const Plan del = PlanDelete(env_, Del(), "CHAT", false);
  EXPECT_EQ(std::vector<std::size_t>{0}, ConferenceStarts(del));
  EXPECT_EQ("CHAT", ConferenceAt(del, 3));
  EXPECT_TRUE(ConferenceStarts(Plan{}).empty());

  step::RemoveAreaLine area;
  step::RemoveImportGroup group;
  EXPECT_FALSE(AreaTagOf(area).has_value());
  EXPECT_EQ(tosser::ImportRule{}, ImportRuleOf(group));
  area.lines = group.lines = {"CD\\X\\", "IMPORT"};  // two of three: no rule
  EXPECT_EQ("CD\\X\\", AreaTagOf(area).value_or("none"));
  EXPECT_EQ(tosser::ImportRule{}, ImportRuleOf(group));
  group.lines.push_back("CLEAN");
  EXPECT_EQ((tosser::ImportRule{"CD\\X\\", "IMPORT", "CLEAN"}),
            ImportRuleOf(group));
}

// Guards: a journal's plan carried on though it is not one this
// installation's add, delete or balance makes (a hand-edited journal that
// would write elsewhere, or one begun under other settings).
TEST_F(PlanTest, APlanFromAJournalMustBeOneTheseSettingsMake) {
  Made("GENERAL", "FIDO.GEN");
  const Plan add = PlanAdd(settings, {"GENERAL", "General", "FIDO.GEN"});
  const Plan del = PlanDelete(env_, Del(), "GENERAL", true);
  Plan balance;
  balance.operation = Operation::Balance;
  balance.steps.push_back(step::BalanceTree{});
  const std::string settingsWhy =
      "it does not match the settings in zylocon.cfg";
  const std::string rulesWhy =
      "its conference name or echo tag breaks the rules";
  const std::string descriptionWhy = "its description breaks the rules";
  const std::string deleteWhy = "a step of it is not one a delete makes";
  const std::string balanceWhy = "a step of it is not one a balance makes";
  struct Case {
    const char* what;
    const Plan& base;
    std::function<void(Plan&)> change;
    std::string why;
  };
  const Case cases[] = {
      {"the add as made", add, [](Plan&) {}, ""},
      {"the delete as made", del, [](Plan&) {}, ""},
      {"the balance as made", balance, [](Plan&) {}, ""},
      {"an add without its request", add, [](Plan& p) { p.steps.pop_back(); },
       settingsWhy},
      {"an add's line for another folder", add,
       [](Plan& p) {
         std::get<step::AppendLines>(p.steps[3]).lines = {
             "C:\\X\\GENERAL FIDO.GEN"};
       },
       settingsWhy},
      {"an add's subboard elsewhere", add,
       [](Plan& p) { Subboard(p).folder = "C:\\ELSE"; }, settingsWhy},
      {"an add's name with a space", add, [](Plan& p) { p.name = "A B"; },
       rulesWhy},
      {"an add's tag read as a drop", add, [](Plan& p) { p.tag = "-FIDO.GEN"; },
       rulesWhy},
      {"an add without a description", add,
       [](Plan& p) { Subboard(p).text.clear(); }, descriptionWhy},
      {"an add's description of 41", add,
       [](Plan& p) { Subboard(p).text = std::string(41, 'D'); },
       descriptionWhy},
      {"an add's description with a line end", add,
       [](Plan& p) { Subboard(p).text = "Two\r\nlines"; }, descriptionWhy},
      {"a delete's name that leaves its folder", del,
       [](Plan& p) { p.name = "..\\X"; },
       "its conference name breaks the rules"},
      {"a delete's name of nine", del, [](Plan& p) { p.name = "NINELONGX"; },
       "its conference name breaks the rules"},
      {"a delete's subboard in another folder", del,
       [](Plan& p) {
         std::get<step::DeleteSubboard>(p.steps[0]).folder = "C:\\ELSE";
       },
       deleteWhy},
      {"a delete's directory of another", del,
       [](Plan& p) {
         std::get<step::RemoveDirectory>(p.steps[3]).folder = "ECHO\\OTHER";
       },
       deleteWhy},
      {"a delete's other import rule", del,
       [](Plan& p) {
         std::get<step::RemoveImportGroup>(p.steps[2]).lines[1] = "DEL *.*";
       },
       deleteWhy},
      {"a delete's ledger line of another", del,
       [](Plan& p) {
         std::get<step::RemoveLedgerLine>(p.steps[4]).text = "OTHER FIDO.GEN";
       },
       deleteWhy},
      {"a delete's two area tags", del,
       [](Plan& p) {
         std::get<step::RemoveAreaLine>(p.steps[5]).lines = {"A", "B"};
       },
       deleteWhy},
      {"a delete's connect in place of a drop", del,
       [](Plan& p) { std::get<step::Request>(p.steps[6]).text = "FIDO.GEN"; },
       deleteWhy},
      {"a delete's drop of two words", del,
       [](Plan& p) {
         std::get<step::Request>(p.steps[6]).text = "-FIDO.GEN %LIST";
       },
       deleteWhy},
      {"a delete's add step", del,
       [&](Plan& p) { p.steps.push_back(add.steps[5]); }, deleteWhy},
      {"a balance of a conference", balance,
       [](Plan& p) { p.name = "GENERAL"; }, balanceWhy},
      {"a balance of two steps", balance,
       [](Plan& p) { p.steps.push_back(p.steps[0]); }, balanceWhy},
      {"a balance of another step", balance,
       [](Plan& p) { p.steps[0] = step::MakeDirectory{"x"}; }, balanceWhy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plan plan = c.base;
    c.change(plan);
    EXPECT_EQ(c.why, CheckPlan(plan, settings, Del()));
  }
  // Under settings changed since, the same add is not carried on.
  settings::EchoSettings moved = settings;
  moved.uplink = "1:2320/200";
  EXPECT_EQ(settingsWhy, CheckPlan(add, moved, Del()));
}

// Guards: an unsubscription's journal carried on with a part out of its
// order, a conference twice, or a drop that is no drop.
TEST_F(PlanTest, AnUnsubscriptionsPlanFromAJournalMustBeOneItMakes) {
  Made("CHAT", "FIDO.CHAT");
  Made("NEWS", "FIDO.NEWS");
  const Plan plan =
      PlanUnsubscribe(env_, Del(), {{"CHAT", true}, {"NEWS", true}});
  const std::string deleteWhy = "a step of it is not one a delete makes";
  const std::string manyWhy = "it is not a plan a subscription makes";
  struct Case {
    const char* what;
    std::function<void(Plan&)> change;
    std::string why;
  };
  const Case cases[] = {
      {"as made", [](Plan&) {}, ""},
      {"two steps of a part swapped",
       [](Plan& p) { std::swap(p.steps[2], p.steps[3]); }, deleteWhy},
      {"a part without its directory",
       [](Plan& p) { p.steps.erase(p.steps.begin() + 3); }, deleteWhy},
      {"a drop without its dash", [](Plan& p) { Requests(p)[0] = "X"; },
       deleteWhy},
      {"a request line too few", [](Plan& p) { Requests(p).pop_back(); },
       manyWhy},
      {"no request step", [](Plan& p) { p.steps.pop_back(); }, manyWhy},
      {"a name of its own", [](Plan& p) { p.name = "CHAT"; }, manyWhy},
      {"a part that leaves its folder",
       [](Plan& p) {
         for (std::size_t i = 6; i < 12; ++i) {
           std::visit(
               [](auto& s) {
                 if constexpr (requires { s.name; }) s.name = "..";
               },
               p.steps[i]);
         }
       },
       "its conference name breaks the rules"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plan changed = plan;
    c.change(changed);
    EXPECT_EQ(c.why, CheckPlan(changed, settings, Del()));
  }
  // CHAT twice, each part sound on its own.
  const Plan twice =
      PlanUnsubscribe(env_, Del(), {{"CHAT", true}, {"CHAT", true}});
  EXPECT_EQ("it names a conference or an echo twice",
            CheckPlan(twice, settings, Del()));
}

}  // namespace
}  // namespace conferences
