/*
 * Runs the waits of Multitasking against a fake clock, so that their length, their yields and
 * their effect on the DOS date can be measured without real time passing. The waitMethod field
 * picks how WaitTicks measures time, and must be set before the call. The DOS date is kept apart
 * from the clock's own date and moves on just when a wait notices midnight. AdvanceDate, the step
 * to the next day, is also tested by itself.
 */
#include <gtest/gtest.h>

#include "platform/scripted_env.h"
#include "support/support.h"

namespace support {
namespace {

// The DOS date the waits have left.
DosDate DosDateOf(Multitasking& tasks) {
  DosDate date;
  tasks.dosClock().GetDate(date.year, date.month, date.day);
  return date;
}

TEST(Multitasking, StartsWithNoMultitaskerAndTheDosClock) {
  platform::FakeClock clock;
  Multitasking tasks(clock);
  EXPECT_EQ(MultitaskerKind::None, tasks.kind());
  EXPECT_EQ(1, tasks.waitMethod);
}

TEST(WaitTicks, LastsAboutNTicksByEachMethod) {
  struct Case {
    std::uint8_t method;
    std::int16_t ticks;
    std::int64_t leastMs, mostMs;
  };
  // A timer tick is about 55 ms, so 9 ticks are about 495 ms. The upper limits for methods 0 and 2
  // leave room for one tick more, about 550 ms; method 1 is held to a narrower span.
  const Case cases[] = {
      {1, 9, 490, 510},                 // 9 ticks are 49 hundredths
      {1, 4, 220, 240}, {1, 0, 1, 20},  // still waits for one clock change
      {0, 9, 490, 560}, {0, 0, 1, 60}, {2, 9, 490, 560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "method " << int(c.method) << ", " << c.ticks << " ticks");
    platform::FakeClock clock;
    // A time far from midnight, so that no counter starts again during the wait.
    clock.Set({1994, 3, 5, 9, 7, 3, 0, 6});
    Multitasking tasks(clock);
    tasks.waitMethod = c.method;
    const auto before = clock.MonotonicMilliseconds();
    tasks.WaitTicks(c.ticks);
    const auto waited = clock.MonotonicMilliseconds() - before;
    EXPECT_GE(waited, c.leastMs);
    EXPECT_LE(waited, c.mostMs);
    EXPECT_GE(clock.yields(), 1);
    EXPECT_TRUE(clock.sleeps().empty());  // the time went to other programs
  }
}

TEST(WaitTicks, AnUnknownMethodReturnsAtOnce) {
  platform::FakeClock clock;
  Multitasking tasks(clock);
  tasks.waitMethod = 3;
  tasks.WaitTicks(9);
  EXPECT_EQ(0, clock.MonotonicMilliseconds());
  EXPECT_EQ(0, clock.yields());
}

TEST(WaitTicks, AWaitAcrossMidnightMovesTheDosDateOnByOneDay) {
  struct Case {
    platform::LocalDateTime start;
    DosDate expected;
  };
  // The clock starts 200 ms before midnight and 9 ticks last about 495 ms, so each wait crosses
  // it. The dates cover a leap February, a common one and the end of a year.
  const Case cases[] = {
      {{1996, 2, 28, 23, 59, 59, 80, 3}, {1996, 2, 29}},
      {{1995, 2, 28, 23, 59, 59, 80, 2}, {1995, 3, 1}},
      {{1994, 12, 31, 23, 59, 59, 80, 6}, {1995, 1, 1}},
  };
  for (const Case& c : cases) {
    platform::FakeClock clock;
    clock.Set(c.start);
    Multitasking tasks(clock);
    tasks.waitMethod = 0;
    tasks.WaitTicks(9);
    EXPECT_EQ(c.expected, DosDateOf(tasks));
  }
  // The counter of method 2 starts again at midnight; the wait still ends.
  platform::FakeClock clock;
  clock.Set({1994, 12, 31, 23, 59, 59, 80, 6});
  Multitasking tasks(clock);
  tasks.waitMethod = 2;
  const auto before = clock.MonotonicMilliseconds();
  tasks.WaitTicks(9);
  EXPECT_LE(clock.MonotonicMilliseconds() - before, 560);
  EXPECT_EQ((DosDate{1994, 12, 31}), DosDateOf(tasks));  // no flag taken
}

TEST(AdvanceDate, MovesOnOneDay) {
  EXPECT_EQ((DosDate{1996, 2, 29}), AdvanceDate({1996, 2, 28}));
  EXPECT_EQ((DosDate{1996, 3, 1}), AdvanceDate({1996, 2, 29}));
  EXPECT_EQ((DosDate{1995, 3, 1}), AdvanceDate({1995, 2, 28}));
  EXPECT_EQ((DosDate{1995, 1, 1}), AdvanceDate({1994, 12, 31}));
  EXPECT_EQ((DosDate{1994, 5, 1}), AdvanceDate({1994, 4, 30}));
  EXPECT_EQ((DosDate{1994, 4, 12}), AdvanceDate({1994, 4, 11}));
}

}  // namespace
}  // namespace support
