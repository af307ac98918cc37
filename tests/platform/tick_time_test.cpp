// Wrap-safe tick questions, at the wrap of the 32-bit counter and half a range away.

#include "platform/tick_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct TickCompareCase {
  uint32_t now;
  uint32_t deadline;
  bool reached;
  int32_t since;
};

TEST(TickTime, ReachedAndSinceHoldAcrossTheWrap) {
  const TickCompareCase cases[] = {
      {100, 100, true, 0},
      {101, 100, true, 1},
      {99, 100, false, -1},
      {5, 0xFFFFFFFBu, true, 10},           // the counter wrapped between the two
      {0xFFFFFFFBu, 5, false, -10},         // the deadline lies just past the wrap
      {0, 0xFFFFFFFFu, true, 1},
      {0x7FFFFFFFu, 0, true, 0x7FFFFFFF},   // the farthest tick still behind
      {0x80000000u, 0, false, INT32_MIN},   // half the range away reads as ahead
  };
  for (const TickCompareCase& c : cases) {
    EXPECT_EQ(TickReached(c.now, c.deadline), c.reached) << c.now << " vs " << c.deadline;
    EXPECT_EQ(TicksSince(c.now, c.deadline), c.since) << c.now << " vs " << c.deadline;
  }
}

TEST(TickTime, AStampThatIsNotSetIsNeverReachedOrElapsed) {
  TickStamp stamp;
  EXPECT_FALSE(stamp.IsSet());
  // Tick 0 is a tick like any other, not "never".
  EXPECT_FALSE(stamp.Reached(0));
  EXPECT_FALSE(stamp.Elapsed(0, 0));
  stamp.Set(0);
  EXPECT_TRUE(stamp.Reached(0));
  EXPECT_TRUE(stamp.Elapsed(0, 0));
  stamp.Clear();
  EXPECT_FALSE(stamp.Reached(12345));
}

TEST(TickTime, ElapsedCountsTheSpanFromTheStampAcrossTheWrap) {
  const TickStamp stamp = TickStamp::At(0xFFFFFF00u);
  EXPECT_FALSE(stamp.Elapsed(0xFFFFFF00u + 29999u, 30000));
  EXPECT_TRUE(stamp.Elapsed(0xFFFFFF00u + 30000u, 30000));
  EXPECT_FALSE(stamp.Elapsed(0xFFFFFE00u, 0)) << "a stamp ahead of now has not elapsed";
}

}  // namespace
