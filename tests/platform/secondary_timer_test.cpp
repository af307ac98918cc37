#include "platform/secondary_timer.h"

#include <gtest/gtest.h>

#include <string>

#include "host/time_source.h"
#include "platform/event.h"
#include "platform/timer.h"

namespace secondary_timer_test {
namespace {

// Written on the secondary thread; read after gPass, which the last callback sets.
std::string gCalls;
Event gPass{};

void First() { gCalls += '1'; }
void Second() { gCalls += '2'; }
void EndOfPass() {
  gCalls += '|';
  EVENT_set(&gPass);
}

class SecondaryTimerTest : public testing::Test {
 protected:
  void SetUp() override {
    SetTimeSource(&clock_);
    ASSERT_TRUE(EVENT_create(&gPass));
    gCalls.clear();
    TIMER_init(100);
    clock_.WaitForSleepersAhead(1);
  }
  void TearDown() override {
    for (TimerCallback callback : {First, Second, EndOfPass}) TIMER_removesecondary(callback);
    TIMER_shutdown();
    EVENT_close(&gPass);
    SetTimeSource(nullptr);
  }

  // One platform tick, and the secondary pass it wakes.
  std::string Tick() {
    gCalls.clear();
    clock_.Advance(10 * kNanosecondsPerMillisecond);
    clock_.WaitForSleepersAhead(1);
    EVENT_wait(&gPass);
    return gCalls;
  }

  ManualTimeSource clock_;
};

TEST_F(SecondaryTimerTest, RunsItsCallbacksInOrderOncePerPlatformTick) {
  TIMER_addsecondary(First);
  TIMER_addsecondary(Second);
  TIMER_addsecondary(First);  // already present
  TIMER_addsecondary(EndOfPass);
  EXPECT_EQ(Tick(), "12|");

  TIMER_removesecondary(First);  // the gap closes
  EXPECT_EQ(Tick(), "2|");

  // A paused platform timer counts no ticks, but still wakes the secondary thread.
  TIMER_pause();
  uint32_t ticks = TIMER_gettick();
  EXPECT_EQ(Tick(), "2|");
  EXPECT_EQ(TIMER_gettick(), ticks);
  TIMER_resume();
}

TEST_F(SecondaryTimerTest, LastRemovalStopsItAndTheNextAddStartsItAgain) {
  TIMER_addsecondary(EndOfPass);
  EXPECT_EQ(Tick(), "|");
  TIMER_removesecondary(EndOfPass);
  TIMER_removesecondary(EndOfPass);  // absent: nothing happens
  TIMER_addsecondary(Second);
  TIMER_addsecondary(EndOfPass);
  EXPECT_EQ(Tick(), "2|");
}

}  // namespace
}  // namespace secondary_timer_test
