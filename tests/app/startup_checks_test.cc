/*
 * Writes an area file from a BBS name and two typed fields that hold control characters, and
 * checks that the file and the screen both show one unbroken line.
 */
#include <gtest/gtest.h>

#include "app/zylocon.h"
#include "demo_bbs.h"
#include "testkit/testkit.h"

namespace zylocon {
namespace {

TEST(CreateAreasFile, TheFirstLineStaysOneLineWhateverItsPartsHold) {
  testkit::ScriptedDir dir;
  demo::BbsTreeOptions options;
  options.bbsName = "Evil BBS\r\nC:\\ECHOMAIL\\X OTHER.TAG 9:9/9\n";
  demo::MakeBbsTree(dir.env(), options);
  Modules modules(dir.env());
  ASSERT_TRUE(StartModules(dir.env(), modules, /*interactive=*/false));
  // The fields take any key but Enter, ESC and Backspace.
  dir.keys().Type("Spring\tfield\x1a\r");
  dir.keys().Type("Sys\x01op\x7f\r");
  dir.keys().Type("\r");  // the confirmation screen
  CreateAreasFile(dir.env(), modules, "areas.bbs");
  // Each control character turns into one space: CR LF leaves two, and the name's final LF adds
  // one before the asterisk's own.
  const std::string line =
      "Evil BBS  C:\\ECHOMAIL\\X OTHER.TAG 9:9/9  * Spring field  !Sys op ";
  EXPECT_EQ(line + "\r\n", dir.Read("areas.bbs"));
  EXPECT_EQ(line, dir.scripted().TextAt(1, 4, static_cast<int>(line.size())));
  EXPECT_TRUE(dir.keys().empty());
}

}  // namespace
}  // namespace zylocon
