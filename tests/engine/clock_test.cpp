/*
 * Checks the engine clock, which turns a raw counter into ticks of roughly a microsecond or longer
 * and into seconds. The scaling and the never-back rule are tested as pure functions on tables.
 * The other tests drive the whole clock through a manual time source, which has to be installed
 * before Clock_Init because the seconds count from that call.
 */
#include "engine/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "host/time_source.h"

namespace {

// The frequency is halved until it is below 2^20: 3579545 becomes 1789772, then 894886, so the
// shift is 2. 1048575 already fits, while 1048576 needs one halving.
TEST(EngineClock, CounterIsDividedDownToAtMostAboutOneMegahertz) {
  const struct {
    uint64_t frequency;
    uint32_t shift;
    uint64_t ticksPerSecond;
  } cases[] = {
      {3579545, 2, 894886},
      {1000000000, 10, 976562},
      {1048575, 0, 1048575},
      {1048576, 1, 524288},
      {1000, 0, 1000},
  };
  for (auto c : cases) {
    RQ::ClockScale scale = RQ::Clock_ScaleFor(c.frequency);
    EXPECT_EQ(scale.shift, c.shift) << c.frequency;
    EXPECT_EQ(scale.ticksPerSecond, c.ticksPerSecond) << c.frequency;
    EXPECT_EQ(scale.mask, ~uint64_t{0} >> c.shift) << c.frequency;
    // The tick length comes from the exact frequency, not the truncated ticks per second: for
    // 3579545 it is 4 / 3579545.
    EXPECT_DOUBLE_EQ(scale.secondsPerTick * static_cast<double>(c.frequency),
                     static_cast<double>(uint64_t{1} << c.shift));
  }
}

TEST(EngineClock, ReadingsNeverTakeTheCountBack) {
  const struct {
    uint64_t previous;
    uint64_t reading;
    uint64_t result;
  } cases[] = {
      {0x000, 0x10, 0x010},
      {0x010, 0x10, 0x010},
      {0x1F0, 0x1F8, 0x1F8},
      {0x1F0, 0x05, 0x1F0},  // the counter stepped back: held, not a turn of the mask ahead
      {~uint64_t{0} >> 10, 0, ~uint64_t{0} >> 10},
  };
  for (auto c : cases) {
    EXPECT_EQ(RQ::Clock_NeverBack(c.previous, c.reading), c.result) << std::hex << c.previous;
  }
}

class EngineClockTest : public testing::Test {
 protected:
  void SetUp() override {
    SetTimeSource(&clock_);
    RQ::Clock_Init();
  }
  void TearDown() override {
    // clock_ is about to be destroyed, so the clock is taken off it and started afresh.
    SetTimeSource(nullptr);
    RQ::Clock_Init();
  }

  // Starting at 123 seconds shows that zero is the moment of Clock_Init, not the source's own
  // zero.
  ManualTimeSource clock_{123 * kNanosecondsPerSecond};
};

TEST_F(EngineClockTest, SecondsCountFromTheStartOfTheClock) {
  double seconds = -1;
  RQ::Clock_Now(&seconds);
  EXPECT_EQ(seconds, 0.0);
  double since = -1;
  RQ::Clock_Since(&since, seconds);
  EXPECT_EQ(since, 0.0);

  const double tick = RQ::Clock_GetSecondsPerTick();
  // Multiplied before dividing, since 3 / 2 alone would be 1 in integers.
  clock_.Advance(kNanosecondsPerSecond * 3 / 2);
  EXPECT_NEAR(RQ::Clock_GetSeconds(), 1.5, tick);
  RQ::Clock_Since(&since, 1.0);
  EXPECT_NEAR(since, 0.5, tick);
  RQ::Clock_Mark();
  EXPECT_NEAR(RQ::Clock_GetMark(), 1.5, tick);

  // A day on, the seconds keep their sub-millisecond precision.
  clock_.Advance(86400 * kNanosecondsPerSecond);
  EXPECT_NEAR(RQ::Clock_GetSeconds(), 86401.5, 2 * tick);
}

TEST_F(EngineClockTest, TickDifferencesTimesSecondsPerTickGiveElapsedTime) {
  uint32_t start = static_cast<uint32_t>(RQ::Clock_GetTicks());
  clock_.Advance(33'333'333);
  uint32_t end = static_cast<uint32_t>(RQ::Clock_GetTicks());
  EXPECT_NEAR((end - start) * RQ::Clock_GetSecondsPerTick(), 0.033333, 2 * RQ::Clock_GetSecondsPerTick());
  EXPECT_GE(RQ::Clock_GetTicks(), end);
}

// Callers keep 32-bit ticks; their unsigned differences hold across the 32-bit wrap.
TEST_F(EngineClockTest, ElapsedTimeHoldsAcrossTheWrapOfThirtyTwoBitTicks) {
  const double tick = RQ::Clock_GetSecondsPerTick();
  // The source time at which the tick count reaches 2^32; a tick of 1.024 microseconds would put
  // it near 4398 seconds. Starting 5 ms short, the 33 ms step crosses it.
  const int64_t wrapAt = static_cast<int64_t>(tick * 4294967296.0 * kNanosecondsPerSecond);
  clock_.Set(wrapAt - 5'000'000);
  const uint32_t start = static_cast<uint32_t>(RQ::Clock_GetTicks());
  clock_.Advance(33'333'333);
  const uint32_t end = static_cast<uint32_t>(RQ::Clock_GetTicks());
  ASSERT_LT(end, start) << "the 32-bit ticks wrapped";
  EXPECT_NEAR(static_cast<uint32_t>(end - start) * tick, 0.033333, 2 * tick);
}

// A time source put in place without restarting the clock may read behind the last count.
TEST_F(EngineClockTest, ATimeSourceBehindTheCountHoldsTheClock) {
  const double tick = RQ::Clock_GetSecondsPerTick();
  clock_.Advance(10 * kNanosecondsPerSecond);
  const uint64_t before = RQ::Clock_GetTicks();
  const double secondsBefore = RQ::Clock_GetSeconds();
  // The count stands at 133 seconds and this source at 132. After its two-second advance it reads
  // 134, so only one second passes on the held clock.
  ManualTimeSource behind{clock_.MonotonicNanoseconds() - kNanosecondsPerSecond};
  SetTimeSource(&behind);
  EXPECT_EQ(RQ::Clock_GetTicks(), before);
  EXPECT_NEAR(RQ::Clock_GetSeconds(), secondsBefore, tick);
  behind.Advance(2 * kNanosecondsPerSecond);
  EXPECT_NEAR(static_cast<double>(RQ::Clock_GetTicks() - before) * tick, 1.0, 2 * tick);
  // The local source ends with this test, before TearDown runs, so the fixture's source is put
  // back first.
  SetTimeSource(&clock_);
}

}  // namespace
