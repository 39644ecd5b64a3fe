#include <gtest/gtest.h>

#include <random>

#include "platform/platform_internal.h"
#include "platform/screen.h"

namespace platform {
namespace {

std::vector<int> Decode(std::string_view bytes, bool flush = true) {
  KeyDecoder decoder;
  for (char c : bytes) decoder.Feed(static_cast<std::uint8_t>(c));
  if (flush) decoder.Flush();
  return {decoder.keys().begin(), decoder.keys().end()};
}

TEST(KeyDecoder, TurnsTerminalBytesIntoDosKeyCodes) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"aZ9", {'a', 'Z', '9'}},
      {"\r", {13}},
      {"\n", {13}},
      {"\x7f", {8}},
      {"\b", {8}},
      {"\x1b", {27}},
      {"\x1b\x1b", {27, 27}},
      {"\x1b[A\x1b[B", {0, 72, 0, 80}},
      {"\x1bOA\x1bOB", {0, 72, 0, 80}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {0, 71, 0, 79, 0, 71, 0, 79}},
      {"\x1bOP\x1bOS\x1b[15~", {0, 59, 0, 62, 0, 63}},
      {"\x1b[[A\x1b[[E", {0, 59, 0, 63}},  // the Linux console
      {"\x1b[15;3~", {0, 108}},            // Alt-F5
      {"\x1b[17~\x1b[24~", {0, 64, 0, 134}},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0, 73, 0, 81, 0, 82, 0, 83}},
      {"\x1b[1;5A", {}},     // Ctrl-Up has no DOS code of ours
      {"\x1bx", {}},         // an Alt chord is not ESC
      {"\x1b[?1;2c", {}},    // a terminal's reply
      {"\x1b[<0;3;4M", {}},  // a mouse report
      {"\xc3\xa9", {130}},   // é
      {"\xe2\x96\x88", {219}},
      {"\xe4\xb8\xad", {}},  // no code page 437 form
      {"\xc3", {}},          // cut short
      {"\xff\xfe"
       "a",
       {'a'}},
      {"\xc3(", {'('}},      // invalid continuation
      {"\xe0\x80\xaf", {}},  // overlong
      {"\xed\xa0\x80", {}},  // surrogate
      {"\x1b["
       "99999999999999999999999A",
       {}},  // too long
      {std::string("\0a", 2), {'a'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.keys, Decode(c.bytes)) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, SingleByteTerminalsGoThroughTheirTable) {
  // Latin-1, as a locale of one byte per character would give it, and code
  // page 437 itself, as a DOS terminal program sends it.
  KeyDecoder::HighBytes latin1{};
  KeyDecoder::HighBytes cp437{};
  for (int b = 0x80; b <= 0xFF; ++b) {
    latin1[b - 0x80] = UnicodeToCp437(static_cast<char32_t>(b)).value_or(0);
    cp437[b - 0x80] = static_cast<std::uint8_t>(b);
  }
  struct Case {
    const KeyDecoder::HighBytes& table;
    std::string bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {latin1, "caf\xe9", {'c', 'a', 'f', 130}},
      {latin1, "\xc3\xa9", {}},  // UTF-8 is two Latin-1 bytes without a form
      {latin1, "\xa0\xff", {255, 152}},  // no-break space, y diaeresis
      {cp437, "\x82\xc4\xdb\xff", {130, 196, 219, 255}},
      {cp437, "\x1b[A\x1b\x82", {0, 72}},  // an Alt chord still drops
      {cp437, "\x7f\x03\r", {8, 13}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(c.table);
    for (char b : c.bytes) decoder.Feed(static_cast<std::uint8_t>(b));
    decoder.Flush();
    EXPECT_EQ(c.keys,
              std::vector<int>(decoder.keys().begin(), decoder.keys().end()))
        << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, CtrlCIsCtrlBreakAndNotAKey) {
  KeyDecoder decoder;
  for (char c : std::string("a\x03"
                            "b"))
    decoder.Feed(c);
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_FALSE(decoder.TakeBreak());
  EXPECT_EQ((std::deque<std::uint8_t>{'a', 'b'}), decoder.keys());
}

TEST(KeyDecoder, EscWaitsForTheEscapeDelay) {
  KeyDecoder decoder;
  decoder.Feed(27);
  EXPECT_TRUE(decoder.Pending());
  EXPECT_TRUE(decoder.keys().empty());
  decoder.Flush();
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ((std::deque<std::uint8_t>{27}), decoder.keys());
}

TEST(KeyDecoder, AnyByteSequenceGivesWholeExtendedKeys) {
  // Random noise, with many ESCs and brackets: never a crash, never a lone
  // 0 without its scan code.
  std::mt19937 random(1994);
  const std::string alphabet =
      "\x1b[O;~0123456789ABDHFPQRS\xc3\xa9\xe2\x03\x7f";
  for (int run = 0; run < 2000; ++run) {
    KeyDecoder decoder;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      const std::uint8_t b =
          random() % 3 == 0
              ? static_cast<std::uint8_t>(random())
              : static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
      decoder.Feed(b);
      if (random() % 7 == 0) decoder.Flush();
    }
    decoder.Flush();
    const auto& keys = decoder.keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == 0) {
        ASSERT_LT(i + 1, keys.size());
        ASSERT_NE(0, keys[i + 1]);
        ++i;
      }
    }
  }
}

}  // namespace
}  // namespace platform
