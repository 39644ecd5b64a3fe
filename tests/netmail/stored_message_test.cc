/*
 * Checks how netmail messages become numbered .msg files, from the small formatting helpers up to
 * whole files compared byte for byte. The fixture gives a StoredMessage a scripted directory with
 * drive C mapped into it and a clock set to March1994, so dates and serials can be written out as
 * constants. A message goes through Begin, WriteMessageText and Finish in that order, and a
 * failure can show at Begin or at Finish. Two Files wrappers stand between a message and the real
 * directory to bring about a number just taken and a full disk.
 */
#include <gtest/gtest.h>

#include "netmail/netmail.h"
#include "testkit/testkit.h"

namespace netmail {
namespace {

using namespace std::string_literals;
using testkit::ScriptedDir;

// The last field is the day of the week counted from Sunday as 0, so this Saturday has 6. Day,
// month and time all have single digits, which shows up missing zero padding.
const platform::LocalDateTime March1994{1994, 3, 5, 9, 7, 3, 0, 6};

// The text is 19 characters, with two spaces before the time; with its closing zero it fills the
// 20 bytes from 144 to 163 of the header.
TEST(FtsDateTime, WritesDayMonthYearAndTime) {
  EXPECT_EQ("05 Mar 94  09:07:03", FtsDateTime(March1994));
  EXPECT_EQ("31 Dec 00  23:59:59",
            FtsDateTime({2000, 12, 31, 23, 59, 59, 0, 0}));
}

// No time zone is applied. 5 March 1994 is day 8829 after 1 January 1970: 8829 * 86400 + 32823
// seconds for 09:07:03 = 762858423, which is 0x2D784BB7.
TEST(MsgidSerial, CountsLocalTimeAsUniversalTime) {
  EXPECT_EQ(0x2D784BB7u, SecondsSince1970(March1994));
  EXPECT_EQ(0u, SecondsSince1970({1970, 1, 1, 0, 0, 0, 0, 4}));
  EXPECT_EQ(951782400u, SecondsSince1970({2000, 2, 29, 0, 0, 0, 0, 2}));
}

// Only the zone is tested for its sign; a negative net or node is printed as it is.
TEST(FormatAddress, LeavesOutAZoneOfZeroOrLess) {
  EXPECT_EQ("9:100/2", FormatAddress({9, 100, 2}));
  EXPECT_EQ("100/1", FormatAddress({0, 100, 1}));
  EXPECT_EQ("100/1", FormatAddress({-3, 100, 1}));
  EXPECT_EQ("1:-5/-1", FormatAddress({1, -5, -1}));
}

TEST(NextMessageNumber, FollowsTheHighestNumberedFile) {
  struct Case {
    std::vector<std::string> files;
    int highest;
  };
  const Case cases[] = {
      {{"1.MSG", "2.MSG", "7.MSG"}, 7},
      {{"README.MSG", "0004.MSG"}, 4},
      {{}, 0},
      {{"1.msg", "3.Msg", "notes.txt"}, 3},
      {{"99999.MSG", "-3.MSG", "12a.MSG", ".MSG", "5"}, 0},
      {{"32767.MSG"}, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    ScriptedDir dir;
    for (const auto& name : c.files) dir.Write(name, "");
    // Starts at a value no case expects, so an expected 0 must really have been stored by the
    // call.
    int highest = -1;
    ASSERT_TRUE(NextMessageNumber(dir.env(), "", highest));
    EXPECT_EQ(c.highest, highest);
  }
  ScriptedDir dir;
  dir.MakeDirectory("9.MSG");  // a directory is no message
  int highest = -1;
  EXPECT_TRUE(NextMessageNumber(dir.env(), "", highest));
  EXPECT_EQ(0, highest);
  // A directory that can't be listed fails, while one without messages succeeds with 0.
  EXPECT_FALSE(NextMessageNumber(dir.env(), "missing", highest));
}

class StoredMessageTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_.scripted().clock().Set(March1994);
    dir_.MakeDirectory("c/FD/NETMAIL");
    dir_.scripted().environment().Set("ZYLOCON_DRIVES",
                                      "C=" + dir_.path() + "/c");
  }
  // The destination address comes before the origin, and the password goes in the header field at
  // 72. 0x0180 is the attribute word.
  bool Begin(std::string_view directory, std::string_view fromName = "Sysop",
             FidoAddress to = {9, 100, 1}) {
    return message_.Begin(directory, to, {9, 100, 2}, "AreaFix", fromName,
                          "password", 0x0180);
  }
  ScriptedDir dir_;
  // Must stay below dir_: members are made in the order declared, and this one takes its
  // environment from dir_.
  StoredMessage message_{dir_.env()};
};

TEST_F(StoredMessageTest, WritesTheWholeMessageByteForByte) {
  ASSERT_TRUE(Begin("C:\\FD\\NETMAIL"));
  EXPECT_TRUE(message_.WriteMessageText("FIDO.GENERAL\r"));
  EXPECT_TRUE(message_.WriteMessageText("---\r"));
  EXPECT_TRUE(message_.Finish());
  EXPECT_EQ("2.msg", message_.fileName());

  // The header is 190 bytes. Filling it with zeros first gives each text field its terminator and
  // padding, so only the bytes in use are put in below.
  std::string expected(190, '\0');
  expected.replace(0, 5, "Sysop");
  expected.replace(36, 7, "AreaFix");
  expected.replace(72, 8, "password");
  expected.replace(144, 19, "05 Mar 94  09:07:03");
  // Each word is stored low byte first, whatever the host's own order: 0x0180 becomes 0x80, 0x01.
  const unsigned char words[] = {
      0,    0,     // 164 timesRead
      1,    0,     // 166 destNode
      2,    0,     // 168 origNode
      0,    0,     // 170 cost
      100,  0,     // 172 origNet
      100,  0,     // 174 destNet
      9,    0,     // 176 destZone
      9,    0,     // 178 origZone
      0,    0,     // 180 destPoint
      0,    0,     // 182 origPoint
      0,    0,     // 184 replyTo
      0x80, 0x01,  // 186 Attribute: Local + Kill/Sent
      0,    0};    // 188 nextReply
  for (std::size_t i = 0; i < sizeof words; ++i) {
    expected[164 + i] = static_cast<char>(words[i]);
  }
  // The serial is the clock's time in hex, as computed in the MsgidSerial test. The last zero byte
  // needs the s suffix: appended as a plain C string it would add nothing.
  expected +=
      "\x01MSGID: 9:100/2.0 2d784bb7\r"
      "\x01INTL 9:100/1 9:100/2\r"
      "\x01PID: PELMOX VER 3.5\r"
      "FIDO.GENERAL\r---\r"s +
      "\0"s;
  EXPECT_EQ(expected, dir_.Read("c/FD/NETMAIL/2.msg"));
  // It carries the AreaFix password: nobody outside its group reads it.
  // (Windows keeps access lists in place of modes.)
#ifndef _WIN32
  EXPECT_EQ(0u, dir_.Mode("c/FD/NETMAIL/2.msg") & 0007);
#endif
}

TEST_F(StoredMessageTest, CutsNamesAndLeavesOutAZeroZone) {
  // Of 40 characters 35 are kept, so the 36-byte field still ends in a zero and the next field is
  // not overrun. Byte 190 is checked to show that the control lines still start right after the
  // header.
  ASSERT_TRUE(Begin("C:\\FD\\NETMAIL\\", std::string(40, 'N'), {0, 100, 1}));
  message_.Finish();
  const std::string bytes = dir_.Read("c/FD/NETMAIL/2.msg");
  EXPECT_EQ(std::string(35, 'N') + "\0"s, bytes.substr(0, 36));
  EXPECT_EQ(0, bytes[176]);
  EXPECT_EQ(0, bytes[177]);
  EXPECT_NE(std::string::npos, bytes.find("\x01INTL 100/1 9:100/2\r"));
  EXPECT_EQ('\x01', bytes[190]);
}

// Each message stays in place, so the next spelling must find it and take the number after it: 2,
// 3, 4, then 5.
TEST_F(StoredMessageTest, WithOrWithoutTheSeparatorTheDirectoryIsTheSame) {
  for (const char* directory : {"C:\\FD\\NETMAIL", "C:\\FD\\NETMAIL\\",
                                "c:/fd/netmail/", "C:\\FD\\NETMAIL//"}) {
    StoredMessage message(dir_.env());
    ASSERT_TRUE(
        message.Begin(directory, {1, 2, 3}, {1, 2, 4}, "a", "b", "c", 0))
        << directory;
    message.Finish();
  }
  for (const char* name : {"2.msg", "3.msg", "4.msg", "5.msg"}) {
    EXPECT_TRUE(dir_.Exists(std::string("c/FD/NETMAIL/") + name)) << name;
  }
}

// An empty directory and one whose highest number is 1 both give 2; from there on it is the
// highest plus one, so 7 gives 8.
TEST_F(StoredMessageTest, NeverMakesMessageOneWhereTheTosserKeepsItsMark) {
  struct Case {
    std::vector<std::string> files;
    std::string made;
  };
  const Case cases[] = {
      {{}, "2.msg"},
      {{"0.MSG"}, "2.msg"},
      {{"README.MSG", "-4.MSG"}, "2.msg"},
      {{"1.MSG"}, "2.msg"},
      {{"2.MSG"}, "3.msg"},
      {{"1.msg", "7.msg"}, "8.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files));
    ScriptedDir dir;
    dir.MakeDirectory("NETMAIL");
    for (const auto& name : c.files) dir.Write("NETMAIL/" + name, "");
    StoredMessage message(dir.env());
    ASSERT_TRUE(message.Begin("NETMAIL", {1, 2, 3}, {1, 2, 4}, "a", "b", "c",
                              0));
    ASSERT_TRUE(message.Finish());
    EXPECT_EQ(c.made, message.fileName());
    EXPECT_TRUE(dir.Exists("NETMAIL/" + c.made));
  }
}

// The part before the dot is taken as a number, so leading zeros are allowed, but a sign or a
// letter is not.
TEST(IsHighWaterMessageName, IsMessageOneInAnySpelling) {
  for (const char* name : {"1.MSG", "1.msg", "1.Msg", "0001.MSG"}) {
    EXPECT_TRUE(IsHighWaterMessageName(name)) << name;
  }
  for (const char* name :
       {"2.MSG", "10.MSG", "+1.MSG", "-1.MSG", "1", "1.TXT", "1.MSGX", ".MSG",
        "11.MSG", "a1.MSG"}) {
    EXPECT_FALSE(IsHighWaterMessageName(name)) << name;
  }
}

// Lets another program write a message right after each directory listing.
class RacingFiles : public testkit::ForwardingFiles {
 public:
  RacingFiles(platform::Files& real, testkit::TempDir& dir)
      : ForwardingFiles(real), dir_(dir) {}
  std::vector<std::string> FindFiles(std::string_view d,
                                     std::string_view p) override {
    // The listing is taken before the write, so the caller sees 3.MSG as the highest and tries 4,
    // which by then exists. It has to go on to 5.
    auto names = real_.FindFiles(d, p);
    dir_.Write("c/FD/NETMAIL/4.msg", "written a moment ago");
    return names;
  }

 private:
  testkit::TempDir& dir_;
};

TEST_F(StoredMessageTest, AMessageWrittenMeanwhileIsNotReplaced) {
  dir_.Write("c/FD/NETMAIL/3.MSG", "");
  RacingFiles racing(dir_.env().files, dir_);
  platform::Env env = testkit::WithFiles(dir_.env(), racing);
  StoredMessage message(env);
  ASSERT_TRUE(
      message.Begin("C:\\FD\\NETMAIL", {1, 2, 3}, {1, 2, 4}, "a", "b", "c", 0));
  message.Finish();
  EXPECT_EQ("5.msg", message.fileName());
  EXPECT_EQ("written a moment ago", dir_.Read("c/FD/NETMAIL/4.msg"));
}

// A disk that takes only so many bytes more: a write past them is cut.
class FillingFiles : public testkit::ForwardingFiles {
 public:
  FillingFiles(platform::Files& real, std::size_t room)
      : ForwardingFiles(real), room_(room) {}
  platform::Transfer Write(platform::File& f,
                           std::span<const std::uint8_t> b) override {
    // A write that fits exactly still succeeds. One that doesn't puts its first part on the disk
    // and then reports the error, and later writes that carry data find no room at all.
    const std::size_t n = std::min(room_, b.size());
    room_ -= n;
    platform::Transfer put = real_.Write(f, b.first(n));
    if (n < b.size()) put.code = platform::IoDiskWriteError;
    return put;
  }

 private:
  std::size_t room_;
};

TEST_F(StoredMessageTest, AMessageTheDiskCannotTakeWholeIsRemoved) {
  // Full before the header, inside it, inside the PID line, inside the
  // text, and at the closing zero byte.
  for (std::size_t room : {0u, 100u, 240u, 262u, 270u}) {
    // Header and control lines take 190 + 25 + 18 + 21 = 254 bytes here. Room for 240 therefore
    // ends in the PID line, which starts at 233, and 262 ends in the text.
    FillingFiles filling(dir_.env().files, room);
    platform::Env env = testkit::WithFiles(dir_.env(), filling);
    StoredMessage message(env);
    const bool begun = message.Begin("C:\\FD\\NETMAIL", {1, 2, 3}, {1, 2, 4},
                                     "a", "b", "c", 0);
    if (begun) {
      message.WriteMessageText("FIDO.GENERAL\r---\r");
      EXPECT_FALSE(message.Finish()) << room;
    }
    // Listed through the real files, not the filling ones. The directory is shared by all rounds,
    // so a remnant of one would also show in the next.
    EXPECT_EQ(std::vector<std::string>{},
              dir_.env().files.FindFiles("C:\\FD\\NETMAIL", "*.*"))
        << room;
  }
}

TEST_F(StoredMessageTest, FailsWithoutAFileWhereNoMessageCanBeMade) {
  dir_.Write("c/FD/AFILE", "");
  dir_.Write("c/FD/NETMAIL/32767.MSG", "");
  for (const char* directory : {"C:\\FD\\MISSING", "C:\\FD\\AFILE", "",
                                "D:\\NETMAIL", "C:\\FD\\NETMAIL"}) {
    StoredMessage message(dir_.env());
    bool asked = false;
    // The assignment is also the return value, so the callback answers true and is not what makes
    // Begin fail.
    message.OnIntent([&](std::string_view, std::uint32_t) {
      return asked = true;
    });
    EXPECT_FALSE(
        message.Begin(directory, {1, 2, 3}, {1, 2, 4}, "a", "b", "c", 0))
        << directory;
    // Nothing is logged for a message that can't be made, and a directory
    // whose numbers are used up names the file that holds the last.
    EXPECT_FALSE(asked) << directory;
    EXPECT_EQ(std::string_view(directory) == "C:\\FD\\NETMAIL"
                  ? "C:\\FD\\NETMAIL\\32767.MSG"
                  : "",
              message.fullAt())
        << directory;
  }
  // -32768 is what 32767 + 1 becomes when it wraps in 16 bits.
  EXPECT_FALSE(dir_.Exists("c/FD/NETMAIL/32768.msg"));
  EXPECT_FALSE(dir_.Exists("c/FD/NETMAIL/-32768.msg"));
}

TEST_F(StoredMessageTest, TheDirectoryIsCutTo67Characters) {
  // This path has 73 characters. What is left of it is "C:\", 63 letters and the closing
  // separator: 3 + 63 + 1 = 67.
  const std::string deep = "C:\\" + std::string(70, 'D');
  dir_.MakeDirectory("c/" + std::string(63, 'D'));
  ASSERT_TRUE(Begin(deep));
  message_.Finish();
  EXPECT_TRUE(dir_.Exists("c/" + std::string(63, 'D') + "/2.msg"));
}

}  // namespace
}  // namespace netmail
