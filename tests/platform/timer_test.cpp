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

void KeepsTheThreadTicking() {}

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

  // With `ticking`, a callback that does nothing makes the thread wake on every tick;
  // without, the readers count the ticks and the thread sleeps.
  int32_t Start(int32_t frequency, bool ticking) {
    int32_t rate = TIMER_init(frequency);
    if (ticking) TIMER_setcallback(kTimerCallbackSlots - 1, KeepsTheThreadTicking);
    clock_.WaitForSleepersAhead(1);
    return rate;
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

  int64_t TimerThreadWakesAtMs() {
    return clock_.EarliestDeadline() / kNanosecondsPerMillisecond;
  }

  ManualTimeSource clock_;
};

// The behaviour that holds whether the thread ticks or the readers count.
class TimerBothWaysTest : public TimerTest, public testing::WithParamInterface<bool> {
 protected:
  int32_t Start(int32_t frequency) { return TimerTest::Start(frequency, GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(ThreadTicksOrReadersCount, TimerBothWaysTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ThreadTicks" : "ReadersCount");
                         });

using Ticks = std::vector<uint32_t>;

TEST_F(TimerTest, CountsTicksAndCallsTheCallbacksInSlotOrder) {
  EXPECT_EQ(Start(0, false), 100);
  EXPECT_EQ(TIMER_getrate(), 100);
  uint32_t global = TIMER_getglobaltick();
  TIMER_setcallback(5, CallbackA);
  TIMER_setcallback(2, CallbackB);
  TIMER_setcallback(kTimerCallbackSlots, CallbackA);  // no such slot
  EXPECT_EQ(TicksAfterSteps(4, 5), (Ticks{0, 1, 1, 2}));
  EXPECT_EQ(TIMER_getglobaltick() - global, 2u);
  EXPECT_EQ(gCalls, "baba");
}

TEST_P(TimerBothWaysTest, RateThatDoesNotDivideASecondAlternatesTickLengths) {
  EXPECT_EQ(Start(3), 3);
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

TEST_P(TimerBothWaysTest, ThousandTicksASecondIsTheFastestRate) {
  Start(1000);
  EXPECT_EQ(TIMER_getrate(), 1000);
  EXPECT_EQ(TicksAfterSteps(3, 1), (Ticks{1, 2, 3}));
}

TEST_F(TimerTest, LateTicksOfTheTickingThreadAreMadeUpOnlyWithinASecond) {
  Start(100, true);
  AdvanceMs(55);  // five and a half ticks late: one now, the rest 1 ms apart
  EXPECT_EQ(TIMER_gettick(), 1u);
  EXPECT_EQ(TicksAfterSteps(6, 1), (Ticks{2, 3, 4, 5, 6, 6}));

  AdvanceMs(5000);  // far behind: the lost time is skipped
  EXPECT_EQ(TIMER_gettick(), 7u);
  EXPECT_EQ(TicksAfterSteps(3, 1), (Ticks{8, 8, 8}));
  EXPECT_EQ(TicksAfterSteps(1, 10), Ticks{9});
}

TEST_P(TimerBothWaysTest, PausedTimeIsLost) {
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

TEST_P(TimerBothWaysTest, AlarmsAndElapsedHoldAcrossTheWrapOfTheCounter) {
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

TEST_P(TimerBothWaysTest, DelayWaitsForItsTicks) {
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

TEST_P(TimerBothWaysTest, RestartResetsTheTickCountAndShutdownStopsIt) {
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
  Start(100, false);
  TIMER_setcallback(0, RestartOnce);
  clock_.Advance(10 * kNanosecondsPerMillisecond);
  clock_.WaitForSleepersAhead(1);  // the stopped thread leaves after its callbacks
  EXPECT_EQ(TIMER_gettick(), 0u);  // counted, then reset by the restart
  EXPECT_EQ(TicksAfterSteps(3, 10), (Ticks{1, 2, 3}));
}

TEST_F(TimerTest, WithNothingRegisteredTheThreadSleepsAndTheCountFollowsTheClock) {
  Start(100, false);
  const uint32_t global = TIMER_getglobaltick();
  EXPECT_EQ(TimerThreadWakesAtMs(), 1000);
  AdvanceMs(55);
  EXPECT_EQ(TIMER_gettick(), 5u);  // no catch-up: the ticks fell due on time
  EXPECT_EQ(TicksAfterSteps(5, 1), (Ticks{5, 5, 5, 5, 6}));
  EXPECT_EQ(TimerThreadWakesAtMs(), 1000);  // slept through the ticks

  AdvanceMs(1440);  // at 1500: the thread woke at 1000 and watches again
  EXPECT_EQ(TIMER_gettick(), 150u);
  EXPECT_EQ(TimerThreadWakesAtMs(), 2500);
  AdvanceMs(2000);  // a second past its wake-up is not yet lost time
  EXPECT_EQ(TIMER_gettick(), 350u);
  EXPECT_EQ(TIMER_getglobaltick() - global, 350u);

  // Woken more than a second late (at 8500 instead of 4500): the ticks to 4500 count, one
  // for the late wake-up, and the time between is skipped as by a ticking thread.
  AdvanceMs(5000);
  EXPECT_EQ(TIMER_gettick(), 451u);
  EXPECT_EQ(TicksAfterSteps(3, 1), (Ticks{452, 452, 452}));
  EXPECT_EQ(TicksAfterSteps(1, 8), Ticks{453});
}

TEST_F(TimerTest, RegisteringACallbackWakesTheThreadForEveryTick) {
  Start(100, false);
  AdvanceMs(25);
  EXPECT_EQ(TIMER_gettick(), 2u);
  EXPECT_EQ(TimerThreadWakesAtMs(), 1000);

  TIMER_setcallback(3, CallbackA);
  clock_.WaitForSleepersAhead(1);
  EXPECT_EQ(TimerThreadWakesAtMs(), 30);
  EXPECT_EQ(TicksAfterSteps(2, 5), (Ticks{3, 3}));
  EXPECT_EQ(gCalls, "a");

  // Without callbacks the thread goes back to its watch after the tick it waits for.
  TIMER_setcallback(3, nullptr);
  EXPECT_EQ(TicksAfterSteps(1, 5), Ticks{4});
  EXPECT_EQ(gCalls, "a");
  EXPECT_EQ(TimerThreadWakesAtMs(), 1040);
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
