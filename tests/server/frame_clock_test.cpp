#include "server/base/frame_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "engine/clock.h"
#include "host/time_source.h"

namespace frame_clock_test {
namespace {

constexpr int64_t kMs = kNanosecondsPerMillisecond;
// The engine clock counts about a microsecond per tick; a measured frame can be off by one.
constexpr float kTickTolerance = 0.0001f;

class FrameClockTest : public ::testing::Test {
 protected:
  void Use(int64_t start) {
    clock_ = std::make_unique<ManualTimeSource>(start);
    SetTimeSource(clock_.get());
    RQ::Clock_Init();
  }
  void TearDown() override {
    SetTimeSource(nullptr);
    RQ::Clock_Init();
  }

  // A frame whose own work takes `work`: the pacing, then the measurement.
  float FrameTaking(int64_t work) {
    clock_->Advance(work);
    if (clock_->MonotonicNanoseconds() < frameDeadline()) {
      // The pacing would sleep; let it find the clock at its deadline.
      clock_->Set(frameDeadline());
    }
    PaceFrame();
    MeasureFrameDelta();
    frameStart_ = clock_->MonotonicNanoseconds();
    return GetFrameDelta();
  }
  int64_t frameDeadline() const { return frameStart_ + kFramePeriodNanoseconds; }

  std::unique_ptr<ManualTimeSource> clock_;
  int64_t frameStart_ = 0;
};

TEST_F(FrameClockTest, FrameDeltaAtFullAndReducedRate) {
  const struct {
    const char* what;
    int64_t work;
    float seconds;  // the frame's length, start to start
  } cases[] = {
      {"no work: the full 30 frames per second", 0, 0.033333332f},
      {"work within the budget is paced to it", 20 * kMs, 0.033333332f},
      {"a slow frame is not paced", 50 * kMs, 0.050f},
      {"a tenth of a second", 100 * kMs, 0.100f},
  };
  for (const auto& c : cases) {
    Use(7 * kNanosecondsPerSecond);
    StartFrameClock();
    frameStart_ = clock_->MonotonicNanoseconds();
    EXPECT_EQ(GetFrameDelta(), kFullRateFrameDelta);
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_NEAR(FrameTaking(c.work), c.seconds * 59.94f, kTickTolerance) << c.what;
    }
    EXPECT_EQ(GetGamePhase(), kPhaseFrameTimed);
  }
}

TEST_F(FrameClockTest, FrameDeltaHasAFloor) {
  Use(kNanosecondsPerSecond);
  StartFrameClock();
  MeasureFrameDelta();
  EXPECT_FLOAT_EQ(GetFrameDelta(), 0.0005994f);
  clock_->Advance(5'000);  // 5 us, below the floor of 10 us
  MeasureFrameDelta();
  EXPECT_FLOAT_EQ(GetFrameDelta(), 0.0005994f);
  clock_->Advance(20'000);
  MeasureFrameDelta();
  EXPECT_NEAR(GetFrameDelta(), 0.00002f * 59.94f, kTickTolerance);
}

TEST_F(FrameClockTest, FrameDeltaAcrossTheWrapOfTheEngineTickCount) {
  // The engine clock's low 32 bits wrap a few ticks after this start.
  Use(((int64_t{1} << 32) - 5) * 1024);
  StartFrameClock();
  clock_->Advance(50 * kMs);
  MeasureFrameDelta();
  EXPECT_NEAR(GetFrameDelta(), 0.05f * 59.94f, kTickTolerance);
}

TEST_F(FrameClockTest, PacingSleepsToAnAbsoluteDeadlineAndNeverWakesEarly) {
  Use(3 * kNanosecondsPerSecond);
  StartFrameClock();
  const int64_t start = clock_->MonotonicNanoseconds();
  clock_->Advance(10 * kMs);  // the frame's work shortens the sleep, not the period

  std::atomic<bool> done{false};
  std::thread pacer([&] {
    PaceFrame();
    done = true;
  });
  clock_->WaitForSleepers(1);
  clock_->Advance(start + kFramePeriodNanoseconds - 1 - clock_->MonotonicNanoseconds());
  // The sleeper looked at the clock and went back to sleep.
  clock_->WaitForSleepersAhead(1);
  EXPECT_FALSE(done.load());
  clock_->Advance(1);
  pacer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(clock_->MonotonicNanoseconds(), start + kFramePeriodNanoseconds);

  MeasureFrameDelta();
  EXPECT_NEAR(GetFrameDelta(), 1.998f, kTickTolerance);
  EXPECT_NEAR(GetFrameStartSeconds(), RQ::Clock_GetSeconds(), 1e-9) << "the next frame starts now";
}

TEST_F(FrameClockTest, PacingDoesNotSleepWhenTheFrameRanOver) {
  Use(kNanosecondsPerSecond);
  StartFrameClock();
  clock_->Advance(40 * kMs);
  PaceFrame();  // would block forever on the manual clock if it slept
  EXPECT_EQ(clock_->Sleepers(), 0);
}

TEST(GameTime, CountsFramesAndTicks) {
  ResetGameTime();
  for (int i = 0; i < 3; ++i) {
    CountFrame();
    AdvanceGameTime(2.0f);
  }
  AdvanceGameTime(53.94f);
  EXPECT_EQ(GetFrameCount(), 3u);
  EXPECT_DOUBLE_EQ(GetGameTimeTicks(), 6.0 + static_cast<double>(53.94f));
  EXPECT_NEAR(GetGameTimeSeconds(), 1.0, 1e-6);
  ResetGameTime();
  EXPECT_EQ(GetFrameCount(), 0u);
  EXPECT_EQ(GetGameTimeTicks(), 0.0);
}

TEST(GameTime, KeepsCountingWholeFramesOverALongLevel) {
  ResetGameTime();
  // A level that has run for 100 days.
  AdvanceGameTime(518'000'000.0f);
  const double before = GetGameTimeTicks();
  AdvanceGameTime(2.0f);
  EXPECT_DOUBLE_EQ(GetGameTimeTicks() - before, 2.0);
  ResetGameTime();
}

}  // namespace
}  // namespace frame_clock_test
