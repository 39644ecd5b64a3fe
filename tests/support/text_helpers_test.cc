/*
 * Checks the small helpers for minimums, capitals, trimming and comparing, mostly at the edges
 * where a different integer width or character rule would give another answer. UpperCase and
 * TrimSpaces change the string they are given, so the tests work on a copy.
 */
#include <gtest/gtest.h>

#include "support/support.h"

namespace support {
namespace {

TEST(MinFunctions, CompareInTheirOwnWidth) {
  // The same bit patterns: 65535 unsigned is -1 signed.
  EXPECT_EQ(1, MinWord(65535, 1));
  // The bits FFFF are -1 as a signed word, and so less than 1.
  EXPECT_EQ(-1, MinInt(static_cast<std::int16_t>(0xFFFF), 1));
  EXPECT_EQ(65535, MinLong(65536, 65535));
  EXPECT_EQ(-1, MinLong(-1, 0));
  EXPECT_EQ(7, MinInt(7, 7));
}

TEST(UpperCase, ChangesOnlyTheLettersAToZ) {
  // The backquote and the brace are the neighbours of a and z, and the two high bytes must pass
  // unchanged.
  std::string s = "abz{09AZ`\x82\xe1 mail";
  UpperCase(s);
  EXPECT_EQ("ABZ{09AZ`\x82\xe1 MAIL", s);
}

TEST(TrimSpaces, RemovesOnlyOuterSpaces) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"   ", ""},        {"", ""}, {"  fido  general ", "fido  general"},
      {"\tx\t", "\tx\t"},  // only byte 32 counts
      {"x", "x"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    TrimSpaces(s);
    EXPECT_EQ(c.out, s) << "from [" << c.in << "]";
  }
}

TEST(CompareNoCase, FoldsLettersAndOrdersHighBytesFirst) {
  struct Case {
    std::string a, b;
    CompareResult expected;
  };
  // The literal with \x82 is split because B and C are hexadecimal digits and would be read as
  // part of the escape. As a signed byte 82 is -126, which sorts before "A".
  const Case cases[] = {
      {"mail", "MAIL", CompareResult::Equal},
      {"MaIl", "mAiL", CompareResult::Equal},
      {"MAIL", "MAILBOX", CompareResult::Less},
      {"MAILBOX", "mail", CompareResult::Greater},
      {"B", "a", CompareResult::Greater},
      {"\x82"
       "BC",
       "ABC", CompareResult::Less},  // signed bytes
      {"", "", CompareResult::Equal},
      {"", "A", CompareResult::Less},
      // Letters fold to capitals, so an underscore (95) sorts after them.
      {"_", "a", CompareResult::Greater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CompareNoCase(c.a, c.b))
        << "[" << c.a << "] against [" << c.b << "]";
  }
  // The numeric values are fixed as well as the names, so reordering the enum would fail here.
  EXPECT_EQ(1, static_cast<int>(CompareResult::Less));
  EXPECT_EQ(3, static_cast<int>(CompareResult::Greater));
}

}  // namespace
}  // namespace support
