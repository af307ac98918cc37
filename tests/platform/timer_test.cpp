#include "platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/time_source.h"
#include "platform/exit_callbacks.h"
#include "run_in_child.h"

namespace timer_test {
namespace {

std::string gCalls;  // written on the timer thread while the test waits for it to sleep
void CallbackA() { gCalls += 'a'; }
void CallbackB() { gCalls += 'b'; }

// The timer runs on a manual clock from 0 ms; each step of the clock waits until the timer
// thread has done its work and sleeps again.
class TimerTest : public testing::Test {
 protected:
  void SetUp() override {
    SetTimeSource(&clock_);
    gCalls.clear();
  }
  void TearDown() override {
    TIMER_shutdown();
    for (int slot = 0; slot < kTimerCallbackSlots; ++slot) TIMER_setcallback(slot, nullptr);
    SetTimeSource(nullptr);
  }

  void Start(int32_t frequency) {
    TIMER_init(frequency);
    clock_.WaitForSleepersAhead(1);
  }

  void AdvanceMs(int64_t milliseconds) {
    clock_.Advance(milliseconds * kNanosecondsPerMillisecond);
    clock_.WaitForSleepersAhead(1);
  }

  // The tick count after each of `steps` steps of `milliseconds`.
  std::vector<uint32_t> TicksAfterSteps(int steps, int64_t milliseconds) {
    std::vector<uint32_t> ticks;
    for (int i = 0; i < steps; ++i) {
      AdvanceMs(milliseconds);
      ticks.push_back(TIMER_gettick());
    }
    return ticks;
  }

  ManualTimeSource clock_;
};

using Ticks = std::vector<uint32_t>;

TEST_F(TimerTest, CountsTicksAndCallsTheCallbacksInSlotOrder) {
  EXPECT_EQ(TIMER_init(0), 100);
  EXPECT_EQ(TIMER_getrate(), 100);
  clock_.WaitForSleepersAhead(1);
  uint32_t global = TIMER_getglobaltick();
  TIMER_setcallback(5, CallbackA);
  TIMER_setcallback(2, CallbackB);
  TIMER_setcallback(kTimerCallbackSlots, CallbackA);  // no such slot
  EXPECT_EQ(TicksAfterSteps(4, 5), (Ticks{0, 1, 1, 2}));
  EXPECT_EQ(TIMER_getglobaltick() - global, 2u);
  EXPECT_EQ(gCalls, "baba");
}

TEST_F(TimerTest, RateThatDoesNotDivideASecondAlternatesTickLengths) {
  EXPECT_EQ(TIMER_init(3), 3);
  clock_.WaitForSleepersAhead(1);
  // 333, 333, 333 and 334 ms: the sixteenth-bit fraction of 333.33 ms adds up.
  const struct {
    int64_t atMs;
    uint32_t ticks;
  } samples[] = {{332, 0}, {333, 1}, {665, 1}, {666, 2}, {998, 2}, {999, 3}, {1332, 3}, {1333, 4}};
  int64_t now = 0;
  for (auto sample : samples) {
    AdvanceMs(sample.atMs - now);
    now = sample.atMs;
    EXPECT_EQ(TIMER_gettick(), sample.ticks) << "at " << sample.atMs << " ms";
  }
}

TEST_F(TimerTest, ThousandTicksASecondIsTheFastestRate) {
  Start(1000);
  EXPECT_EQ(TIMER_getrate(), 1000);
  EXPECT_EQ(TicksAfterSteps(3, 1), (Ticks{1, 2, 3}));
}

TEST_F(TimerTest, LateTicksAreMadeUpOnlyWithinASecond) {
  Start(100);
  AdvanceMs(55);  // five and a half ticks late: one now, the rest 1 ms apart
  EXPECT_EQ(TIMER_gettick(), 1u);
  EXPECT_EQ(TicksAfterSteps(6, 1), (Ticks{2, 3, 4, 5, 6, 6}));

  AdvanceMs(5000);  // far behind: the lost time is skipped
  EXPECT_EQ(TIMER_gettick(), 7u);
  EXPECT_EQ(TicksAfterSteps(3, 1), (Ticks{8, 8, 8}));
  EXPECT_EQ(TicksAfterSteps(1, 10), Ticks{9});
}

TEST_F(TimerTest, PausedTimeIsLost) {
  Start(100);
  AdvanceMs(10);
  TIMER_pause();
  TIMER_pause();
  EXPECT_EQ(TicksAfterSteps(3, 10), (Ticks{1, 1, 1}));
  TIMER_resume();
  EXPECT_EQ(TicksAfterSteps(1, 10), Ticks{1});
  TIMER_resume();
  TIMER_resume();  // not below zero: one pause stops it again
  EXPECT_EQ(TicksAfterSteps(2, 10), (Ticks{2, 3}));
  TIMER_pause();
  EXPECT_EQ(TicksAfterSteps(1, 10), Ticks{3});
  TIMER_resume();
}

TEST_F(TimerTest, AlarmsAndElapsedHoldAcrossTheWrapOfTheCounter) {
  Start(100);
  TIMER_setcounters(0xFFFFFFFE, 0xFFFFFFFE);
  TIMER_elapsed();
  TIMER_setalarm(3);  // due at tick 1, after the wrap
  std::vector<bool> due;
  for (int i = 0; i < 4; ++i) {
    due.push_back(TIMER_alarmdue());
    AdvanceMs(10);
  }
  EXPECT_EQ(due, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(TIMER_gettick(), 2u);
  EXPECT_EQ(TIMER_getglobaltick(), 2u);
  EXPECT_EQ(TIMER_elapsed(), 4u);
  EXPECT_EQ(TIMER_elapsed(), 0u);
  EXPECT_EQ(TIMER_waitalarm(), 1u);  // already due: the ticks past it

  TIMER_reset();
  EXPECT_EQ(TIMER_gettick(), 0u);
  EXPECT_TRUE(TIMER_alarmdue());
  AdvanceMs(10);
  EXPECT_EQ(TIMER_elapsed(), 1u);
}

TEST_F(TimerTest, DelayWaitsForItsTicks) {
  Start(100);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> waited{0};
  std::thread delaying([&] {
    uint32_t before = TIMER_gettick();
    TIMER_delay(2);
    waited = TIMER_gettick() - before;
    done = true;
  });
  while (!done) AdvanceMs(10);
  delaying.join();
  EXPECT_GE(waited, 2u);
}

TEST_F(TimerTest, RestartResetsTheTickCountAndShutdownStopsIt) {
  Start(100);
  AdvanceMs(20);
  uint32_t global = TIMER_getglobaltick();
  Start(100);
  EXPECT_EQ(TIMER_gettick(), 0u);
  AdvanceMs(10);
  EXPECT_EQ(TIMER_gettick(), 1u);
  EXPECT_EQ(TIMER_getglobaltick(), global + 1);

  TIMER_shutdown();
  EXPECT_EQ(TIMER_getrate(), 0);
  EXPECT_EQ(clock_.Sleepers(), 0);
  clock_.Advance(100 * kNanosecondsPerMillisecond);
  EXPECT_EQ(TIMER_gettick(), 1u);
  TIMER_shutdown();  // a second stop changes nothing
}

std::atomic<int> gRestarts{0};
void RestartOnce() {
  if (gRestarts++ == 0) TIMER_init(100);
}

TEST_F(TimerTest, RestartFromATickCallbackLeavesOneCountingThread) {
  gRestarts = 0;
  Start(100);
  TIMER_setcallback(0, RestartOnce);
  clock_.Advance(10 * kNanosecondsPerMillisecond);
  clock_.WaitForSleepersAhead(2);  // the stopped thread waits for its next tick to leave
  EXPECT_EQ(TIMER_gettick(), 0u);  // counted, then reset by the restart
  EXPECT_EQ(TicksAfterSteps(3, 10), (Ticks{1, 2, 3}));
}

TEST(TimerRate, OutOfRangeFrequenciesAreFatal) {
  const struct {
    int32_t frequency;
    const char* message;
  } cases[] = {
      {1001, "ERROR: TIMER_init - MULTIMEDIA TIMER CANNOT SUPPORT THIS FREQUENCY.\n"},
      {10000, "ERROR: TIMER_init - MULTIMEDIA TIMER CANNOT SUPPORT THIS FREQUENCY.\n"},
      {20000, "ERROR: TIMER_init - BAD TIMER FREQUENCY SPECIFIED 20000\n"},
      {-5, "ERROR: TIMER_init - BAD TIMER FREQUENCY SPECIFIED -5\n"},
  };
  for (auto c : cases) {
    ChildResult child = RunInChild([&] {
      EXIT_callall();
      TIMER_init(c.frequency);
    });
    EXPECT_EQ(child.exitCode, kExitCodeFatalError) << c.frequency;
    EXPECT_EQ(child.out, c.message);
  }
}

}  // namespace
}  // namespace timer_test
