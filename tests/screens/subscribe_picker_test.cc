#include <gtest/gtest.h>

#include "platform/console.h"
#include "screens/screens.h"
#include "testkit/testkit.h"

namespace screens {
namespace {

using platform::key::Backspace;
using platform::key::End;
using platform::key::Enter;
using platform::key::Escape;
using platform::key::Extended;
using platform::key::Home;

// Echoes ECHO0 to ECHO49, the description of each naming a topic; the
// first carried already, the second not to be subscribed to.
std::vector<PickerEcho> Echoes() {
  std::vector<PickerEcho> echoes;
  for (int i = 0; i < 50; ++i) {
    echoes.push_back({"Fido.Echo" + std::to_string(i),
                      "About topic " + std::to_string(i % 7), "a.na", "", ""});
  }
  echoes[0].carriedBy = "ECHO0";
  echoes[1].refusal = "the add's rule";
  return echoes;
}

// The tags of the rows the screen shows now.
std::vector<std::string> Shown(testkit::ScriptedDir& dir) {
  std::vector<std::string> tags;
  for (int row = 4; row <= 22; ++row) {
    std::string tag = dir.scripted().TextAt(4, row, 28);
    tag.erase(tag.find_last_not_of(' ') + 1);
    if (!tag.empty()) tags.push_back(tag);
  }
  return tags;
}

void Type(EchoPicker& picker, std::string_view keys) {
  for (char c : keys) picker.Key(static_cast<std::uint8_t>(c));
}

// What a filter keeps does not depend on how it was typed: letter by
// letter (each narrowing the last), after a Backspace, or cleared and
// typed again; and it matches tags and descriptions in any case.
TEST(EchoPicker, AFilterKeepsTheSameEchoesHoweverItWasTyped) {
  testkit::ScriptedDir dir;
  EchoPicker picker(dir.scripted().env(), Echoes());
  EXPECT_EQ(50u, picker.shown());
  Type(picker, "/echo1");
  EXPECT_EQ(11u, picker.shown());  // ECHO1, ECHO10 to ECHO19
  Type(picker, "9");
  EXPECT_EQ(1u, picker.shown());  // ECHO19
  picker.Key(Backspace);
  EXPECT_EQ(11u, picker.shown());
  picker.Key(Escape);  // cleared
  EXPECT_EQ(50u, picker.shown());
  Type(picker, "/TOPIC 3");
  EXPECT_EQ(7u, picker.shown());  // 3, 10, 17, 24, 31, 38, 45
  picker.Key(Enter);  // the filter stays, the keys are the picker's again
  picker.Draw();
  EXPECT_EQ((std::vector<std::string>{
                "Fido.Echo3", "Fido.Echo10", "Fido.Echo17", "Fido.Echo24",
                "Fido.Echo31", "Fido.Echo38", "Fido.Echo45"}),
            Shown(dir));
  Type(picker, "/zzz");
  EXPECT_EQ(0u, picker.shown());
  picker.Draw();
  EXPECT_EQ(" No echo matches the filter.", dir.scripted().TextAt(1, 23, 28));
  EXPECT_EQ(EchoPicker::Next::Stay, picker.Key(' '));  // nothing to mark
}

TEST(EchoPicker, OnlyEchoesThatCanBeSubscribedToAreMarked) {
  testkit::ScriptedDir dir;
  EchoPicker picker(dir.scripted().env(), Echoes());
  // Enter with nothing marked stays; the carried and the refused echo are
  // passed over by Space.
  EXPECT_EQ(EchoPicker::Next::Stay, picker.Key(Enter));
  Type(picker, "   ");
  EXPECT_EQ((std::vector<std::size_t>{2}), picker.Marked());
  picker.Key(Extended, End);
  picker.Key(' ');
  picker.Key(Extended, Home);
  picker.Draw();
  EXPECT_EQ(" = Fido.Echo0", dir.scripted().TextAt(1, 4, 13));
  EXPECT_EQ(" ! Fido.Echo1", dir.scripted().TextAt(1, 5, 13));
  EXPECT_EQ(" * Fido.Echo2", dir.scripted().TextAt(1, 6, 13));
  EXPECT_NE(std::string::npos,
            dir.scripted().TextAt(1, 1, 80).find("Marked 2 of 50"));
  EXPECT_EQ((std::vector<std::size_t>{2, 49}), picker.Marked());
  EXPECT_EQ(EchoPicker::Next::Summary, picker.Key(Enter));
  EXPECT_EQ(EchoPicker::Next::Leave, picker.Key(Escape));
}

}  // namespace
}  // namespace screens
