/*
 * Tests the path of an area request, from its line in the request log to the state it is shown in.
 * Log lines go through ParseRequestLogLine or ParseRequestLog into LoggedRequest values; stored
 * messages are built byte by byte with Message::Bytes and read by ReadNetmailMessage. The two
 * fixtures let through what MayBeReply accepts and hand it to TrackRequests with the requests, the
 * parties and a fixed present time. TrackRequests gives the newest request first, so both Track
 * helpers turn the result round, and index 0 is the first log line there. The fixtures hold
 * constants only, so no test depends on another.
 */
#include <gtest/gtest.h>

#include "netmail/netmail.h"
#include "testkit/testkit.h"

namespace netmail {
namespace {

using namespace std::string_literals;
using testkit::ScriptedDir;

// A stored message as a tosser writes one: the header fields that matter
// here, then the text and its zero byte.
struct Message {
  std::string from = "AreaFix";
  std::string to = "Demo Sysop";
  std::string subject = "Re: your request";
  std::string date = "26 Dec 26  10:00:00";
  // The origin is the uplink of both fixtures' ReplyParties, 1:2320/100, so an unchanged Message
  // counts as coming from there.
  std::int16_t origNet = 2320, origNode = 100, origZone = 1;
  // A zero destination is not the sysop's address, so by default a message is recognised as the
  // sysop's by its `to` name. A test that wants a match by address has to set these three.
  std::int16_t destNet = 0, destNode = 0, destZone = 0;
  std::string text;

  // Builds the header as zero bytes and overwrites the fields at fixed offsets, so what a test
  // leaves short is padded with zeros. Field widths are not checked: a `from` of more than 36
  // characters would run on into the recipient at offset 36.
  std::string Bytes() const {
    std::string header(MessageHeaderSize, '\0');
    // As many bytes are taken out as are put in, so the header keeps its size and the later
    // offsets stay right.
    header.replace(0, from.size(), from);
    header.replace(36, to.size(), to);
    header.replace(72, subject.size(), subject);
    header.replace(144, date.size(), date);
    // Writes 16 bits, low byte first, whatever the byte order of the machine. Net 2320 is 0x0910,
    // so offset 172 gets 0x10 and offset 173 gets 0x09.
    auto put = [&](std::size_t at, std::int16_t v) {
      header[at] = static_cast<char>(v & 0xFF);
      header[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put(166, destNode);
    put(168, origNode);
    put(172, origNet);
    put(174, destNet);
    put(176, destZone);
    put(178, origZone);
    // The s suffix keeps the zero byte: a plain "\0" would be taken as an empty C string and add
    // nothing, and the reader would call the message cut.
    return header + text + "\0"s;
  }
};

// Parses a line that a test needs as input. ASSERT_TRUE cannot be used in a function that returns
// a value, so a bad line is reported with its text and the test goes on with an empty request.
LoggedRequest Logged(std::string_view line) {
  std::optional<LoggedRequest> r = ParseRequestLogLine(line);
  EXPECT_TRUE(r) << line;
  return r.value_or(LoggedRequest{});
}

// The marks and the operation: a line is written intended and its mark
// set in place; older lines, with no mark, are messages made; older readers
// take a made line as ever and the operation for the uplink's domain.
TEST(RequestLogTest, MarksAndOperationsReadBack) {
  struct Case {
    std::string line;
    std::optional<LogMark> mark;  // nullopt: no request line
    std::string file, operation, uplink;
  };
  const std::string rest = " 8.msg 1:2320/5.0 2d784bb7 1:2320/100";
  const std::string when = "2026-12-25 01:52:03";
  // The operation stands behind the uplink as "@op.5f3a" and is split off, so the uplink still
  // reads 1:2320/100. An operation with a character such as the "-" in 5f-3a makes the whole line
  // no request line.
  const Case cases[] = {
      {when + rest + " A", LogMark::Made, "8.msg", "", "1:2320/100"},
      {" " + when + rest + " A", LogMark::Made, "8.msg", "", "1:2320/100"},
      {"!" + when + rest + "@op.5f3a A", LogMark::Intended, "8.msg", "5f3a",
       "1:2320/100"},
      {"x" + when + rest + "@op.5f3a A", LogMark::NotSent, "8.msg", "5f3a",
       "1:2320/100"},
      {"x" + when + " - - - -@op.Z9 A", LogMark::NotSent, "-", "Z9", "-"},
      {"\x1a!" + when + rest + " A", LogMark::Intended, "8.msg", "", ""},
      // "-" stands only for what a request not sent has none of.
      {" " + when + " - - - - A", std::nullopt, "", "", ""},
      {"!" + when + " - 1:2320/5.0 2d784bb7 1:2320/100 A", std::nullopt, "",
       "", ""},
      {"?" + when + rest + " A", std::nullopt, "", "", ""},
      {when + rest + "@op.5f-3a A", std::nullopt, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<LoggedRequest> r = ParseRequestLogLine(c.line);
    // Stops the test if one side has a value and the other has none, since the code below
    // dereferences both.
    ASSERT_EQ(c.mark.has_value(), r.has_value());
    if (!r) continue;
    EXPECT_EQ(*c.mark, r->mark);
    EXPECT_EQ(c.file, r->fileName);
    EXPECT_EQ(c.operation, r->operation);
    // An empty uplink in the table means "not compared", not "expected empty"; the row with the
    // 0x1a byte in front uses this.
    if (!c.uplink.empty()) {
      EXPECT_EQ(c.uplink, r->uplink);
    }
    EXPECT_EQ(std::vector<std::string>{"A"}, r->requests);
    // Only lines that begin with a mark can come back byte for byte. A line with no mark reads as
    // Made and would be written with a blank in front, and a leading 0x1a is dropped on reading.
    if (c.line[0] == ' ' || c.line[0] == '!' || c.line[0] == 'x') {
      EXPECT_EQ(c.line, RequestLogLine(*r));
    }
  }
  // Where each line's mark stands, for setting it in place.
  const RequestLog log = ParseRequestLog(
      when + rest + " A\r\n!" + when + rest + " B\r\n\r\nx" + when + rest +
      " C\r\n");
  ASSERT_EQ(3u, log.requests.size());
  // The first line has no mark column, so there is no byte to set in place and the offset is -1.
  EXPECT_EQ(-1, log.requests[0].offset);
  // The offset is that of the "!" itself. The line before it takes 19 bytes of time, 37 of `rest`
  // and 4 of " A\r\n", so the mark of the second line stands at byte 60.
  EXPECT_EQ(static_cast<std::int64_t>(when.size() + rest.size() + 4),
            log.requests[1].offset);
  // The empty line between the second and third requests gives no request of its own.
  EXPECT_EQ(LogMark::NotSent, log.requests[2].mark);
  // A line has one mark at most: after the blank is taken as the mark, the "x" stands where the
  // date must begin.
  EXPECT_FALSE(ParseRequestLogLine(" x" + when + rest + " C"));
}

// Writes a request, reads it back, then reads a log in which good lines stand among damaged ones.
// The round trip is not exact for every input: what would split a field is replaced on writing,
// and the replacement is what comes back.
TEST(RequestLogTest, LinesReadBackAsTheyWereWritten) {
  LoggedRequest r;
  r.made = {2026, 12, 25, 1, 52, 3};
  r.fileName = "8.msg";
  r.origin = "1:2320/5.0";
  r.serial = 0x2d784bb7;
  r.uplink = "1:2320/100";
  // The last entry holds a blank and a carriage return. Written as they are, the blank would make
  // two requests of one and the carriage return would end the line early.
  r.requests = {"FIDO.GENERAL", "-OLD.ECHO", "a b\r"};
  const std::string line = RequestLogLine(r);
  // A blank or control byte in a request would split the line's fields.
  EXPECT_EQ(
      " 2026-12-25 01:52:03 8.msg 1:2320/5.0 2d784bb7 1:2320/100 FIDO.GENERAL "
      "-OLD.ECHO a?b?",
      line);
  const LoggedRequest back = Logged(line);
  EXPECT_EQ(r.serial, back.serial);
  EXPECT_EQ((std::vector<std::string>{"FIDO.GENERAL", "-OLD.ECHO", "a?b?"}),
            back.requests);
  EXPECT_EQ(52, back.made.minute);

  // Cut and garbled lines are skipped, each with a notice naming it; the
  // lines around them still count. A DOS editor's end-of-file mark is no
  // line.
  const std::string good =
      "2026-12-25 01:52:03 8.msg 1:2320/5.0 2d784bb7 1:2320/100 A\r\n";
  const RequestLog log = ParseRequestLog(
      good +
      "2026-13-25 01:52:03 8.msg 1:2320/5.0 2d784bb7 1:2320/100 A\r\n"  // month
      "2026-12-25 01:52:03 X.TXT 1:2320/5.0 2d784bb7 1:2320/100 A\r\n"  // file
      "2026-12-25 01:52:03 8.msg 1:2320 2d784bb7 1:2320/100 A\r\n"  // address
      "2026-12-25 01:52:03 8.msg 1:2320/5.0 2d784bbz 1:2320/100 A\r\n"  // hex
      "2026-12-25 01:52:03 8.msg 1:2320/5.0 2d784bb7 1:2320/100\r\n"    // none
      "\xff\xfe\x01garbage\r\n" +
      good + "\x1a\r\n" + good.substr(0, 40));
  ASSERT_EQ(2u, log.requests.size());
  EXPECT_EQ(1u, log.requests[0].line);
  EXPECT_EQ(8u, log.requests[1].line);
  ASSERT_EQ(7u, log.notices.size());
  EXPECT_EQ("PELMOX.LOG line 2 is no request line; skipped.", log.notices[0]);
  EXPECT_EQ("PELMOX.LOG line 10 is cut; skipped.", log.notices[6]);

  // The tail's first line may be the end of a longer one.
  EXPECT_EQ(0x2d784bb7u, LastLoggedSerial(good, true));
  // With false, the text may begin in the middle of a line, so its first line is not trusted
  // however whole it looks. Here that was the only line, and 0 stands for no serial found.
  EXPECT_EQ(0u, LastLoggedSerial(good, false));
  // The first line "x" is given up, and the good line after it is known to be whole.
  EXPECT_EQ(0x2d784bb7u, LastLoggedSerial("x\r\n" + good, false));
}

// Checks one sound message first, then damages a copy of its bytes in one way for each case, so a
// refusal can come from that damage alone. An empty string from ReadNetmailMessage means success;
// otherwise it is the reason, worded to follow a file name.
TEST(NetmailReaderTest, DamagedMessagesAreNamedAndNotRead) {
  Message m;
  m.text =
      "\x01MSGID: 1:2320/100 1234abcd\r\x01REPLY: 1:2320/5.0 2d784bb7\r"
      "FIDO.GENERAL connected\r\nSEEN-BY: 2320/5\r";
  NetmailMessage read;
  ASSERT_EQ("", ReadNetmailMessage(m.Bytes(), read));
  EXPECT_EQ("1:2320/5.0 2d784bb7", read.reply);
  // The lines that begin with byte 0x01 and the SEEN-BY line are kept out of `lines`, and "\r\n"
  // ends one line, not two. Replies are matched on these lines, so control lines must not show up
  // as answers.
  EXPECT_EQ((std::vector<std::string>{"FIDO.GENERAL connected"}), read.lines);
  EXPECT_EQ(2026, read.date.year);
  ASSERT_TRUE(read.origin);
  EXPECT_EQ(100, read.origin->node);

  const std::string good = m.Bytes();
  struct Case {
    std::string bytes;
    std::string why;
  };
  std::string noNul = good;
  // Takes away the zero byte that Bytes puts at the end; the text is otherwise whole.
  noNul.pop_back();
  std::string longName = good;
  // 36 letters fill the name field to its last byte and leave no room for the zero byte that ends
  // a name. The longest name that fits is 35 characters.
  longName.replace(0, 36, std::string(36, 'A'));
  std::string controlName = good;
  controlName[2] = '\x1b';
  Message badDate = m;
  badDate.date = "32 Foo 26  99:00:00";
  Message big = m;
  // The text alone is as long as the limit, so with the header and the zero byte the message is
  // certain to go over it.
  big.text = std::string(NetmailReadLimit, 'x');
  const Case cases[] = {
      {good.substr(0, 100), "is cut: shorter than a header"},
      {noNul, "is cut: its text has no end"},
      {longName, "has a damaged header"},
      {controlName, "has a damaged header"},
      {badDate.Bytes(), "has a damaged header"},
      {big.Bytes(), "is too large for a reply"},
  };
  for (const Case& c : cases) {
    NetmailMessage message;
    EXPECT_EQ(c.why, ReadNetmailMessage(c.bytes, message));
  }
  // The older date form, with the day of the week and no seconds.
  Message old = m;
  old.date = "Sat  5 Mar 94 09:07";
  // `read` still holds the first message with its year 2026, so 1994 also shows that the date is
  // written anew. Two-digit years are put in a century: 26 became 2026 above, 94 becomes 1994.
  ASSERT_EQ("", ReadNetmailMessage(old.Bytes(), read));
  EXPECT_EQ(1994, read.date.year);
  EXPECT_EQ(7, read.date.minute);
}

// A missing point is the same as point 0, and an address without a zone can match one that has it.
// A point or zone that is written and differs makes another system: 1:2320/100.1 is not
// 1:2320/100.
TEST(NetmailReaderTest, AddressesMatchWithoutPointOrZone) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"1:2320/100", "1:2320/100.0", true},
      {"2320/100", "1:2320/100", true},
      {"1:2320/100@fidonet", "1:2320/100", true},
      {"2:2320/100", "1:2320/100", false},
      {"1:2320/100.1", "1:2320/100", false},
      {"1:2320/101", "1:2320/100", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    ASSERT_TRUE(ParseNetAddress(c.a));
    EXPECT_EQ(c.same, SameSystem(*ParseNetAddress(c.a), *ParseNetAddress(c.b)));
  }
  // Each of these lacks a part, has a letter where a number belongs, or holds a number too large:
  // net 99999 would not fit the 16-bit fields of a message header.
  for (const char* bad :
       {"", "1:", "1:2320", "x:1/2", "1:2/3.x", "1:99999/1"}) {
    EXPECT_FALSE(ParseNetAddress(bad)) << bad;
  }
}

// `connected` and `dropped` tell which kind of word a line holds, not how things now stand: "You
// are not attached to that area" and "is not linked" both expect `connected`. Whether the line
// refuses something is a separate answer, so a caller needs both.
TEST(NetmailReaderTest, TheWordsOfRefusalsAndWrongPasswords) {
  // What the one table of robot words makes of the lines real robots
  // write: crashmail's AreaFix first, word for word, then other styles.
  const struct {
    std::string line;
    bool connected, dropped, refusal, password;
  } cases[] = {
      {"FIDO.GENERAL                   Attached", true, false, false, false},
      {"FIDO.GENERAL                   Attached as read-only", true, false,
       false, false},
      {"FIDO.GENERAL                   You are already attached to that area",
       true, false, false, false},
      {"-FIDO.GENERAL                  Detached", false, true, false, false},
      {"-FIDO.TECH                     You are not attached to that area",
       true, false, false, false},
      {"-FIDO.TECH                     You are not allowed to detach from "
       "that area",
       false, false, true, false},
      {"FIDO.NOPE                      Unknown area", false, false, true,
       false},
      {"FIDO.SYSOPS                    You don't have access to that area",
       false, false, true, false},
      {"FIDO.FLAME                     You have been banned from that area",
       false, false, true, false},
      {"Sorry, wrong password.", false, false, false, true},
      {"FIDO.GENERAL ... connected", true, false, false, false},
      {"Disconnected from FIDO.GENERAL.", false, true, false, false},
      {"FIDO.GENERAL unlinked", false, true, false, false},
      {"FIDO.GENERAL: unsubscribed", false, true, false, false},
      {"+FIDO.GENERAL subscribed", true, false, false, false},
      {"FIDO.GENERAL  Added", true, false, false, false},
      {"FIDO.GENERAL  Removed", false, true, false, false},
      {"FIDO.GENERAL dropped", false, true, false, false},
      {"FIDO.GENERAL: Not Found", false, false, true, false},
      {"Area FIDO.GENERAL unknown at this system", false, false, true, false},
      {"FIDO.GENERAL - refused (not in your group)", false, false, true,
       false},
      {"FIDO.GENERAL is not available", false, false, true, false},
      {"No such area: FIDO.GENERAL", false, false, true, false},
      {"FIDO.GENERAL access denied", false, false, true, false},
      {"FIDO.GENERAL: linking not allowed", false, false, true, false},
      {"FIDO.GENERAL: no access", false, false, true, false},
      {"FIDO.GENERAL is not linked", true, false, true, false},
      {"Your password is WRONG.", false, false, false, true},
      {"Invalid password", false, false, false, true},
      {"Bad password, request not processed", false, false, false, true},
      {"Password incorrect", false, false, false, true},
      {"Your password was accepted", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const LineSays says = WhatLineSays(c.line);
    EXPECT_EQ(c.connected, says.connected);
    EXPECT_EQ(c.dropped, says.dropped);
    EXPECT_EQ(c.refusal, IsRefusalLine(c.line));
    EXPECT_EQ(c.password, IsWrongPasswordLine(c.line));
  }
  // "not linked" refuses a connect only: the table says which it is.
  EXPECT_TRUE(WhatLineSays("-FIDO.X not linked").refusedConnect);
  EXPECT_FALSE(WhatLineSays("-FIDO.X not linked").refused);
  // A tag is named as a word of its own; the words of a line, by which
  // replies are matched to requests, say the same.
  const struct {
    std::string line, request;
    bool named;
  } named[] = {
      {"+fido.general added", "FIDO.GENERAL", true},
      {"Disconnected from FIDO.GENERAL.", "-FIDO.GENERAL", true},
      {"-FIDO.GENERAL removed", "-FIDO.GENERAL", true},
      {"(FIDO.GENERAL): ok", "FIDO.GENERAL", true},
      {"FIDO.GENERAL.X connected", "FIDO.GENERAL", false},
      {"XFIDO.GENERAL connected", "FIDO.GENERAL", false},
      {"--FIDO.GENERAL", "FIDO.GENERAL", false},
      // A connect that asks for the last messages: the tag before ",R=".
      {"FIDO.GENERAL,R=50   Attached", "FIDO.GENERAL,R=50", true},
      {"FIDO.GENERAL   Attached", "FIDO.GENERAL,R=50", true},
  };
  for (const auto& c : named) {
    SCOPED_TRACE(c.line);
    // Case, one leading sign and punctuation around the tag do not matter, but a tag inside a
    // longer one does not count: FIDO.GENERAL is not named by FIDO.GENERAL.X or XFIDO.GENERAL. A
    // request's ",R=50" is left out of the comparison.
    EXPECT_EQ(c.named, NamesTag(c.line, c.request));
    // Checks the second way to the same answer. TagWords turns a line into comparable words and
    // TagKey does so for a request; if the two ways differed, a reply could be matched to a
    // request whose tag NamesTag does not find in it.
    const std::vector<std::string> words = TagWords(c.line);
    EXPECT_EQ(c.named, std::find(words.begin(), words.end(),
                                 TagKey(c.request)) != words.end());
  }
}

// Fixture with two requests made five seconds apart, the first with one tag and the second with
// three. The gap lets a test tell which is the newest, and the three tags make a partial answer
// possible.
class TrackTest : public testing::Test {
 protected:
  const ReplyParties parties{"AreaFix", "Demo Sysop",
                             NetAddress{1, 2320, 100, 0},
                             NetAddress{1, 2320, 5, 0}};
  // Requested on 25 December at 10:00, checked ten days later unless told.
  const std::vector<LoggedRequest> requests = {
      Logged("2026-12-25 10:00:00 1.msg 1:2320/5.0 6b2ff200 1:2320/100 "
             "FIDO.GENERAL"),
      Logged("2026-12-25 10:00:05 2.msg 1:2320/5.0 6b2ff205 1:2320/100 "
             "FIDO.A -FIDO.B FIDO.C"),
  };
  // Sends each reply through the steps a stored message takes: bytes, reader, MayBeReply, then
  // TrackRequests. A reply that MayBeReply turns down is left out silently, so a test sees it only
  // as a request that stays unanswered.
  std::vector<TrackedRequest> Track(const std::vector<Message>& replies,
                                    int daysLater = 10) {
    std::vector<NamedMessage> named;
    for (std::size_t i = 0; i < replies.size(); ++i) {
      NetmailMessage m;
      EXPECT_EQ("", ReadNetmailMessage(replies[i].Bytes(), m));
      if (MayBeReply(m, parties)) {
        // Names begin at 10.msg to keep clear of the requests' own 1.msg and 2.msg. A reply called
        // 1.msg would be passed over by TrackRequests whatever it said.
        named.push_back({std::to_string(i + 10) + ".msg", std::move(m)});
      }
    }
    // Ten days are 864000 seconds, past the limit of 7 days given below, so an unanswered request
    // is Overdue; with daysLater 3 it is still Pending.
    const std::int64_t now = SecondsSince1970({2026, 12, 25, 10, 0, 0}) +
                             std::int64_t{daysLater} * 86400;
    auto tracked = TrackRequests(requests, named, parties, now, 7);
    // Newest first; this test reads them in the log's order.
    std::reverse(tracked.begin(), tracked.end());
    return tracked;
  }
  // Makes a message from the robot to the sysop. With `replyTo`, a REPLY control line naming the
  // request's origin and serial goes in front of the text; without it the tracker has only names,
  // dates and tags to go by.
  static Message Reply(std::string text, std::string replyTo = "") {
    Message m;
    if (!replyTo.empty()) text = "\x01REPLY: " + replyTo + "\r" + text;
    m.text = text;
    return m;
  }
};

TEST_F(TrackTest, RepliesInTheStylesRobotsWrite) {
  EXPECT_EQ(RequestState::Overdue, Track({})[0].state);
  EXPECT_EQ(RequestState::Pending, Track({}, 3)[0].state);

  // `first` and `second` are the expected states of 1.msg and 2.msg. `secondRefused` and
  // `wrongPassword` are about the second request only.
  struct Case {
    std::string name;
    std::vector<Message> replies;
    RequestState first, second;
    std::vector<std::string> firstLines, secondRefused;
    bool wrongPassword;
  };
  Message otherSysop = Reply("FIDO.GENERAL connected");
  otherSysop.to = "Another Sysop";
  Message fromElsewhere = Reply("FIDO.GENERAL connected");
  fromElsewhere.origNode = 200;
  Message before = Reply("FIDO.GENERAL connected");
  // One day before both requests, so although sender, recipient and tag fit, it cannot be an
  // answer to either.
  before.date = "24 Dec 26  10:00:00";
  Message lowerCase = Reply("FIDO.B removed\r");
  lowerCase.from = "areafix";
  // The blank in front and the lower case must not keep the name from matching.
  lowerCase.to = " demo sysop";
  // A REPLY line outranks the tags: a reply naming serial 6b2ff201, which no request has, answers
  // nothing although it names FIDO.GENERAL. Without a REPLY line the tags decide, so "FIDO.B
  // removed" answers one of the second request's three tags and leaves it PartlyAnswered. With
  // neither, the newest earlier request, made at 10:00:05, is taken as answered whole.
  const Case cases[] = {
      {"connected, by REPLY",
       {Reply("Hello\rFIDO.GENERAL ... connected\r", "1:2320/5.0 6b2ff200")},
       RequestState::Answered,
       RequestState::Overdue,
       {"FIDO.GENERAL ... connected"},
       {},
       false},
      {"not found, with the MSGID's address without its point",
       {Reply("FIDO.GENERAL not found\r", "1:2320/5 6B2FF200")},
       RequestState::Answered,
       RequestState::Overdue,
       {"FIDO.GENERAL not found"},
       {},
       false},
      {"several tags in one reply",
       {Reply("FIDO.A connected\r-FIDO.B disconnected\rFIDO.C: no such area\r",
              "1:2320/5.0 6b2ff205")},
       RequestState::Overdue,
       RequestState::Answered,
       {},
       {"FIDO.C"},
       false},
      {"a wrong password",
       {Reply("Your password is wrong.\r", "1:2320/5.0 6b2ff205")},
       RequestState::Overdue,
       RequestState::Answered,
       {},
       {},
       true},
      {"no REPLY line: matched by sender, recipient and date, by its tags",
       {Reply("FIDO.B removed\r")},
       RequestState::Overdue,
       RequestState::PartlyAnswered,
       {},
       {},
       false},
      {"names in another case",
       {lowerCase},
       RequestState::Overdue,
       RequestState::PartlyAnswered,
       {},
       {},
       false},
      {"no REPLY line and no tag: the newest request before it",
       {Reply("Your request was processed.\r")},
       RequestState::Overdue,
       RequestState::Answered,
       {},
       {},
       false},
      {"no REPLY line, naming the first request",
       {Reply("FIDO.GENERAL connected\r")},
       RequestState::Answered,
       RequestState::Overdue,
       {"FIDO.GENERAL connected"},
       {},
       false},
      {"a reply to another system's request is ignored",
       {Reply("FIDO.GENERAL connected\r", "1:2320/7.0 6b2ff200"),
        Reply("FIDO.GENERAL connected\r", "1:2320/5.0 6b2ff201")},
       RequestState::Overdue,
       RequestState::Overdue,
       {},
       {},
       false},
      {"to another sysop, from another system, or before the request",
       {otherSysop, fromElsewhere, before},
       RequestState::Overdue,
       RequestState::Overdue,
       {},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TrackedRequest> t = Track(c.replies);
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ(c.first, t[0].state);
    EXPECT_EQ(c.second, t[1].state);
    // An empty firstLines means that the lines are not compared. The case matched by REPLY does
    // compare them, and shows that the greeting "Hello" is not kept as an answer.
    if (!c.firstLines.empty()) {
      EXPECT_EQ(c.firstLines, t[0].replyLines);
    }
    EXPECT_EQ(c.secondRefused, t[1].refused);
    EXPECT_EQ(c.wrongPassword, t[1].wrongPassword);
  }
  // A refusal is told for the tag it names.
  EXPECT_EQ((std::vector<std::string>{"FIDO.GENERAL"}),
            Track({Reply("FIDO.GENERAL not found\r", "1:2320/5.0 6b2ff200")})[0]
                .refused);
}

// The answers of a real robot, crashmail's AreaFix, as it wrote them: signed
// with the hub sysop's name, "AreaFix response", no MSGID or REPLY line,
// each line the request's tag and what became of it.
class RobotAnswerTest : public testing::Test {
 protected:
  const ReplyParties parties{"AreaFix", "Demo Sysop",
                             NetAddress{1, 2320, 100, 0},
                             NetAddress{1, 2320, 5, 0}};
  // The sender here is not the robot's name, so such an answer has to be known by its subject or
  // by a tag it names. Give `text` a final "\r": the Via control line is added straight behind it
  // and would otherwise become part of the last answer.
  static Message Answer(std::string text, std::string subject =
                                              "AreaFix response") {
    Message m;
    m.from = "Hub Sysop";
    m.subject = std::move(subject);
    m.text = std::move(text) +
             "\x01Via 1:2320/100 @20261226.100000 CrashMail II/Linux 1.7\r";
    return m;
  }
  // The requests of `log`, made on 25 December, and the messages by name.
  std::vector<TrackedRequest> Track(
      const std::vector<std::string>& log,
      const std::vector<std::pair<std::string, Message>>& messages) {
    std::vector<LoggedRequest> requests;
    for (std::size_t i = 0; i < log.size(); ++i) {
      requests.push_back(Logged(log[i]));
      // A line parsed by itself does not know its place in the log, so it is set here, counted
      // from 1. Requests made in the same second can then still be told apart by line.
      requests.back().line = i + 1;
    }
    std::vector<NamedMessage> named;
    for (const auto& [name, message] : messages) {
      NetmailMessage m;
      EXPECT_EQ("", ReadNetmailMessage(message.Bytes(), m));
      if (MayBeReply(m, parties)) named.push_back({name, std::move(m)});
    }
    // The present is 26 December at 10:00, a day at most after the requests of these tests and
    // well inside the 7 days. An unanswered request is therefore Pending here, not Overdue.
    auto tracked = TrackRequests(requests, named, parties,
                                 SecondsSince1970({2026, 12, 26, 10, 0, 0}), 7);
    std::reverse(tracked.begin(), tracked.end());  // the log's order
    return tracked;
  }
};

const std::string SixEchoes =
    "2026-12-25 10:00:00 2.msg 1:2320/5.0 6b2ff200 1:2320/100 FIDO.GENERAL "
    "FIDO.NOPE FIDO.SYSOPS FIDO.FLAME -FIDO.LINKED -FIDO.TECH";
const std::vector<std::string> SixAnswers = {
    "FIDO.GENERAL                   Attached",
    "FIDO.NOPE                      Unknown area",
    "FIDO.SYSOPS                    You don't have access to that area",
    "FIDO.FLAME                     You have been banned from that area",
    "-FIDO.LINKED                   Detached",
    "-FIDO.TECH                     You are not attached to that area",
};
// The answer to -FIDO.TECH is not among these: being told that an area was not attached is no
// refusal when the request was to drop it.
const std::vector<std::string> SixRefused = {"FIDO.NOPE", "FIDO.SYSOPS",
                                             "FIDO.FLAME"};

// The tear line's answer holds the words of a refusal, "Unknown area", but names no requested tag.
// It must appear neither in replyLines nor in `refused`.
TEST_F(RobotAnswerTest, EveryLineAnswersItsRequestLine) {
  std::string text;
  for (const std::string& line : SixAnswers) text += line + "\r";
  // The robot answers the tear line too.
  text += "---                            Unknown area\r";
  const auto tracked = Track({SixEchoes}, {{"3.msg", Answer(text)}});
  ASSERT_EQ(1u, tracked.size());
  EXPECT_EQ(RequestState::Answered, tracked[0].state);
  EXPECT_EQ("3.msg", tracked[0].replyFile);
  EXPECT_EQ(SixAnswers, tracked[0].replyLines);
  EXPECT_EQ(SixRefused, tracked[0].refused);
  EXPECT_TRUE(tracked[0].waiting.empty());
  EXPECT_FALSE(tracked[0].wrongPassword);
}

TEST_F(RobotAnswerTest, ThePartsOfALongAnswerAreReadTogether) {
  // Three lines a message: each part holds one answer, the last one only
  // the tear line's.
  std::vector<std::pair<std::string, Message>> parts;
  std::vector<std::string> bodies;
  for (const std::string& line : SixAnswers) bodies.push_back(line + "\r");
  bodies.push_back("---                            Unknown area\r");
  // Seven bodies become 3.msg to 9.msg. They all carry the same date, so the date cannot tell the
  // parts' order. The middle ones have both a "Continued from" and a "Continued in" line, the
  // first and last only one of them.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const std::string subject =
        i == 0 ? "AreaFix response"
               : "AreaFix response (part " + std::to_string(i + 1) + ")";
    std::string text =
        (i == 0 ? "" : "(Continued from previous message)\r\r") + bodies[i];
    if (i + 1 < bodies.size()) text += "\r(Continued in next message)\r";
    parts.push_back({std::to_string(i + 3) + ".msg", Answer(text, subject)});
  }
  const auto whole = Track({SixEchoes}, parts);
  EXPECT_EQ(RequestState::Answered, whole[0].state);
  // 9.msg belongs to the answer although it names no tag; it is found as a part of the whole, not
  // by what it says.
  EXPECT_EQ((std::vector<std::string>{"3.msg", "4.msg", "5.msg", "6.msg",
                                      "7.msg", "8.msg", "9.msg"}),
            whole[0].replyFiles);
  EXPECT_EQ(SixAnswers, whole[0].replyLines);
  EXPECT_EQ(SixRefused, whole[0].refused);

  // A robot that numbers no parts, only says each goes on: the same. The
  // last part holds no tag, and still answers nothing of its own.
  std::vector<std::pair<std::string, Message>> unnumbered = parts;
  // Only the subjects change, so the parts are now joined without numbers, by the lines about the
  // previous and next message.
  for (auto& [name, message] : unnumbered) message.subject = "AreaFix reply";
  const auto unnumberedWhole = Track({SixEchoes}, unnumbered);
  EXPECT_EQ(whole[0].replyFiles, unnumberedWhole[0].replyFiles);
  EXPECT_EQ(SixRefused, unnumberedWhole[0].refused);

  // Two parts come, the others not yet: partly answered, and the tags of
  // the rest are waiting.
  const auto partly = Track(
      {SixEchoes},
      {parts[0], parts[1],
       {"20.msg", Answer("Hello from the hub\r", "Greetings")}});
  EXPECT_EQ(RequestState::PartlyAnswered, partly[0].state);
  // Waiting tags keep the request's order and their leading "-". The unrelated 20.msg must not be
  // taken for one of the parts still to come, or the request would look further along than it is.
  EXPECT_EQ((std::vector<std::string>{"FIDO.SYSOPS", "FIDO.FLAME",
                                      "-FIDO.LINKED", "-FIDO.TECH"}),
            partly[0].waiting);
  EXPECT_EQ((std::vector<std::string>{"FIDO.NOPE"}), partly[0].refused);
}

TEST_F(RobotAnswerTest, AnAddAndADropOfOneTagInOneMailRun) {
  // Both requests name one tag in the same second, so neither the tag nor the time can tell which
  // answer belongs to which. The sign and the meaning of the line, Attached or Detached, have to.
  const std::vector<std::string> log = {
      "2026-12-25 10:00:00 2.msg 1:2320/5.0 6b2ff200 1:2320/100 FIDO.GENERAL",
      "2026-12-25 10:00:00 3.msg 1:2320/5.0 6b2ff201 1:2320/100 "
      "-FIDO.GENERAL"};
  const Message attached = Answer("FIDO.GENERAL                   Attached\r");
  const Message detached = Answer("-FIDO.GENERAL                  Detached\r");
  // Whichever of the two answers comes first.
  for (const auto& messages :
       {std::vector<std::pair<std::string, Message>>{{"4.msg", attached},
                                                     {"5.msg", detached}},
        std::vector<std::pair<std::string, Message>>{{"4.msg", detached},
                                                     {"5.msg", attached}}}) {
    SCOPED_TRACE(messages[0].first);
    // Run for both orders, with the same result expected: handing out answers simply by age would
    // swap the two in the second run.
    const auto tracked = Track(log, messages);
    ASSERT_EQ(2u, tracked.size());
    EXPECT_EQ(RequestState::Answered, tracked[0].state);
    EXPECT_EQ((std::vector<std::string>{
                  "FIDO.GENERAL                   Attached"}),
              tracked[0].replyLines);
    EXPECT_EQ(RequestState::Answered, tracked[1].state);
    EXPECT_EQ((std::vector<std::string>{
                  "-FIDO.GENERAL                  Detached"}),
              tracked[1].replyLines);
  }
}

TEST_F(RobotAnswerTest, ARequestSentAgainIsTheOneAnswered) {
  const std::vector<std::string> log = {
      "2026-12-25 10:00:00 2.msg 1:2320/5.0 6b2ff200 1:2320/100 FIDO.GENERAL",
      "2026-12-25 11:00:00 3.msg 1:2320/5.0 6b2ff201 1:2320/100 FIDO.GENERAL"};
  const Message attached = Answer("FIDO.GENERAL                   Attached\r");
  // One answer and two requests for the same tag: it goes to the newer one. The older stays
  // Pending but is marked sentAgain, so it can be shown as replaced and not as forgotten.
  auto tracked = Track(log, {{"4.msg", attached}});
  EXPECT_EQ(RequestState::Pending, tracked[0].state);
  EXPECT_TRUE(tracked[0].sentAgain);
  EXPECT_EQ(RequestState::Answered, tracked[1].state);
  // A second answer, to the first message after all.
  tracked = Track(log, {{"4.msg", attached}, {"5.msg", attached}});
  // With the newer request already answered by 4.msg, the second answer goes back to the older
  // one, which is why its replyFile is 5.msg.
  EXPECT_EQ(RequestState::Answered, tracked[0].state);
  EXPECT_EQ("5.msg", tracked[0].replyFile);
}

TEST_F(RobotAnswerTest, AListOfAreasAnswersTheCommandAndNoTag) {
  const std::vector<std::string> log = {
      "2026-12-25 10:00:00 2.msg 1:2320/5.0 6b2ff200 1:2320/100 FIDO.GENERAL",
      "2026-12-25 11:00:00 3.msg 1:2320/5.0 6b2ff201 1:2320/100 %LIST"};
  const Message sending = Answer(
      "%LIST                          Sending list of all areas\r"
      "---                            Unknown area\r");
  // One row of this list is FIDO.GENERAL, the very tag the older request waits for. A row in a
  // list says that the area exists, not that it was connected, so it must not answer that request.
  const Message list = Answer(
      "This is a list of all available areas at 1:2320/100.0:\r\r"
      " Group: FidoNet echoes\r\r"
      " Tagname                       Description                         "
      "KB/week\r"
      " ----------------------------  ---------------------------------   "
      "-------\r"
      " FIDO.GENERAL                  General chat                         "
      "     ?\r"
      "*FIDO.LINKED                   Linked already                       "
      "     ?\r\r"
      "Totally 2 areas, you are connected to 1 of them.\r",
      "AreaFix list of areas");
  const auto tracked = Track(log, {{"4.msg", sending}, {"5.msg", list}});
  EXPECT_EQ(RequestState::Pending, tracked[0].state);
  EXPECT_EQ(RequestState::Answered, tracked[1].state);
  // The list is counted as a second file of the answer to %LIST, but its rows are not copied into
  // replyLines, which hold just the line that names the command.
  EXPECT_EQ((std::vector<std::string>{"4.msg", "5.msg"}),
            tracked[1].replyFiles);
  EXPECT_EQ((std::vector<std::string>{
                "%LIST                          Sending list of all areas"}),
            tracked[1].replyLines);
}

// The columns come from the row of dashes, not from the words above it. In the first table the tag
// starts at column 1, the description at 31 and the traffic at 67. So of the 37 characters "A
// description that runs into the traf", the last falls under the traffic and is cut, leaving 36.
// The second table has no traffic column, so the 1 in "Local chat 1" stays. A "*" in column 0
// means connected; a "%" does not.
TEST(ListedEchoesTest, TheRowsOfTheRobotsColumns) {
  // crashmail's %LIST as the netmail reader gives its lines (no blank
  // ones), then a table of another robot without the traffic column.
  const std::vector<std::string> lines = {
      "This is a list of all available areas at 1:2320/100.0:",
      " Group: FidoNet echoes",
      " Tagname                       Description                         "
      "KB/week",
      " ----------------------------  ---------------------------------   "
      "-------",
      " FIDO.FLAME                    Flames                                "
      "    ?",
      "*FIDO.LINKED                   Linked already                        "
      "   12",
      "%FIDO.FEED                     A description that runs into the traf",
      " FIDO.BARE",
      "Totally 3 areas, you are connected to 1 of them.",
      "A '*' means that you are connected to the area.",
      "Tag          Description",
      "-----------  ----------------",
      "LOCAL.ECHO   Local chat 1",
      "   1:2320/100 is the feed",
  };
  EXPECT_EQ((std::vector<ListedEcho>{
                {"FIDO.FLAME", "Flames", false},
                {"FIDO.LINKED", "Linked already", true},
                {"FIDO.FEED", "A description that runs into the tra", false},
                {"FIDO.BARE", "", false},
                {"LOCAL.ECHO", "Local chat 1", false},
            }),
            ListedEchoes(lines));
  // Without a row of dashes there are no columns, so even a line that looks like a row is not read
  // as one.
  EXPECT_TRUE(ListedEchoes({"FIDO.GENERAL  General chat"}).empty());
}

TEST_F(RobotAnswerTest, WhoAnAnswerIsFromAndTo) {
  const std::vector<std::string> log = {
      "2026-12-25 10:00:00 2.msg 1:2320/5.0 6b2ff200 1:2320/100 FIDO.GENERAL",
      "2026-12-25 11:00:00 3.msg 1:2320/5.0 6b2ff201 1:2320/100 FIDO.TECH"};
  // The name is not the sysop's, but the destination set below is our address, 1:2320/5, and that
  // is enough for the message to be accepted.
  Message toAddress = Answer("Sorry, wrong password.\r");
  toAddress.to = "Sysop of the Lighthouse";
  toAddress.destZone = 1;
  toAddress.destNet = 2320;
  toAddress.destNode = 5;
  Message ownName = Answer("Your request was processed.\r", "Re: sekrit");
  // Here the sender's name alone must do: the subject does not name the robot and the text names
  // no tag.
  ownName.from = "AreaFix";
  Message chat = Answer("Hello from the hub\r", "Greetings");
  // Naming a requested tag is enough to count as an answer, even when the line has no word for
  // connected, dropped or refused.
  Message chatNamingTag = Answer("FIDO.TECH is quiet\r", "Greetings");
  // The subject and the tag both fit, so the wrong recipient is all that keeps this one out.
  Message toOthers = Answer("FIDO.GENERAL Attached\r");
  toOthers.to = "Another Sysop";
  const struct {
    std::string name;
    Message message;
    RequestState first, second;
    bool wrongPassword;
  } cases[] = {
      // A wrong password answers the newest request before it, whole.
      {"to our address", toAddress, RequestState::Pending,
       RequestState::Answered, true},
      {"the robot's own name", ownName, RequestState::Pending,
       RequestState::Answered, false},
      {"neither AreaFix's nor naming a tag", chat, RequestState::Pending,
       RequestState::Pending, false},
      {"naming a tag", chatNamingTag, RequestState::Pending,
       RequestState::Answered, false},
      {"to another sysop", toOthers, RequestState::Pending,
       RequestState::Pending, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each message is tried alone against the same two requests, so one case cannot use up a
    // request that another expects to be open.
    const auto tracked = Track(log, {{"4.msg", c.message}});
    EXPECT_EQ(c.first, tracked[0].state);
    EXPECT_EQ(c.second, tracked[1].state);
    EXPECT_EQ(c.wrongPassword, tracked[1].wrongPassword);
  }
}

TEST_F(TrackTest, TheTossersHighWaterMarkIsPassedOver) {
  // Message 1 as tossers leave it: zero bytes of a header, or a header of
  // their own with no text; neither is told as a damaged message.
  ScriptedDir dir;
  dir.MakeDirectory("NETMAIL");
  dir.Write("NETMAIL/1.msg", std::string(MessageHeaderSize, '\0'));
  // The same bytes as 1.msg under another number. Only this file is reported, which shows that the
  // silence is for the number 1 and not for empty headers in general.
  dir.Write("NETMAIL/3.msg", std::string(MessageHeaderSize, '\0'));
  std::vector<std::string> notices;
  // The filter accepts whatever it is given, so an empty result means that the reader itself
  // passed over both files.
  const auto kept = ReadNetmailDirectory(
      dir.env(), "NETMAIL", [](const NetmailMessage&) { return true; },
      notices);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ((std::vector<std::string>{"3.msg has a damaged header; skipped."}),
            notices);

  // Even in the form of an answer from the uplink, message 1 answers
  // nothing.
  NetmailMessage m;
  ASSERT_EQ("", ReadNetmailMessage(Reply("FIDO.GENERAL connected\r").Bytes(),
                                   m));
  const std::int64_t now = SecondsSince1970({2026, 12, 26, 10, 0, 0});
  // Message 1 is known by its number and not by its spelling, so upper case and leading zeros make
  // no difference.
  for (const char* name : {"1.MSG", "0001.msg"}) {
    const auto tracked =
        TrackRequests(requests, {{name, m}}, parties, now, 7);
    // TrackRequests is called directly here, newest first, so index 1 is the older request, the
    // one for FIDO.GENERAL. Track would have turned the order round.
    EXPECT_EQ(RequestState::Pending, tracked[1].state) << name;
  }
  // The same message answers once it is called 2.msg, so nothing but the name held it back above.
  EXPECT_EQ(RequestState::Answered,
            TrackRequests(requests, {{"2.msg", m}}, parties, now, 7)[1].state);
}

// The name field has 36 bytes with its zero byte, so a sysop's name of 40 characters comes back as
// its first 35. Exactly that cut form must match. With 34 characters it is another name, or any
// beginning of a long name would pass. No addresses are given, so the names decide.
TEST(MayBeReplyTest, ANameLongerThanItsFieldComesBackCut) {
  const std::string sysop(40, 'S');
  NetmailMessage m;
  m.fromName = "AreaFix";
  m.toName = sysop.substr(0, 35);
  EXPECT_TRUE(MayBeReply(m, {"AreaFix", sysop, std::nullopt, std::nullopt}));
  m.toName = sysop.substr(0, 34);
  EXPECT_FALSE(MayBeReply(m, {"AreaFix", sysop, std::nullopt, std::nullopt}));
  // MayBeReply looks only for the presence of a REPLY line, even one with a foreign address.
  // Whether it names one of our requests is left to TrackRequests, which knows their serials.
  m.reply = "1:2/3 12345678";  // any REPLY line is looked at
  EXPECT_TRUE(MayBeReply(m, {"AreaFix", sysop, std::nullopt, std::nullopt}));
}

TEST_F(TrackTest, NewestFirstAndARequestSentAgain) {
  std::vector<LoggedRequest> more = requests;
  more.push_back(Logged(
      "2026-12-30 10:00:00 3.msg 1:2320/5.0 6b36a3d0 1:2320/100 FIDO.GENERAL"));
  // The requests were parsed one at a time, so they get their places in the log here, after the
  // third has been added.
  for (std::size_t i = 0; i < more.size(); ++i) more[i].line = i + 1;
  // No replies at all, so the states come from age alone. On 4 January the first request is ten
  // days old and Overdue; the one of 30 December is five days old and Pending.
  const auto tracked = TrackRequests(
      more, {}, parties, SecondsSince1970({2027, 1, 4, 10, 0, 0}), 7);
  ASSERT_EQ(3u, tracked.size());
  EXPECT_EQ("3.msg", tracked[0].request.fileName);
  EXPECT_EQ(RequestState::Pending, tracked[0].state);
  EXPECT_EQ("1.msg", tracked[2].request.fileName);
  EXPECT_EQ(RequestState::Overdue, tracked[2].state);
  // 1.msg is marked because 3.msg asks for the same tag later. 2.msg is just as old but none of
  // its tags were asked for again, so it is not.
  EXPECT_TRUE(tracked[2].sentAgain);
  EXPECT_FALSE(tracked[1].sentAgain);
}

}  // namespace
}  // namespace netmail
