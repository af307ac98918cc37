/*
 * Checks events as signals between threads: auto-reset ones, which a successful wait or poll
 * clears, and manual ones, which stay set until reset. Most tests use real threads and order them
 * through the events themselves or an atomic counter. The timeout tests install a clock moved by
 * hand, so they can stop just short of a deadline without really sleeping.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/time_source.h"

namespace {

TEST(Event, AutoResetLetsOneWaitThroughPerSignal) {
  Event event{};
  ASSERT_TRUE(EVENT_create(&event));
  EXPECT_FALSE(EVENT_poll(&event));
  EVENT_set(&event);
  // A second set before any wait adds nothing: the next poll succeeds and the one after it fails.
  EVENT_set(&event);
  EXPECT_TRUE(EVENT_poll(&event));
  EXPECT_FALSE(EVENT_poll(&event));
  EVENT_set(&event);
  EXPECT_TRUE(EVENT_wait(&event));
  // Zero ticks make this a check that doesn't block; the wait above has already taken the signal.
  EXPECT_FALSE(EVENT_waitticks(&event, 0));
  EVENT_close(&event);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event event{};
  ASSERT_TRUE(EVENT_create(&event, true));
  EVENT_set(&event);
  EXPECT_TRUE(EVENT_poll(&event));
  EXPECT_TRUE(EVENT_wait(&event));
  EXPECT_TRUE(EVENT_waitticks(&event, 0));
  EVENT_reset(&event);
  EXPECT_FALSE(EVENT_poll(&event));
  EVENT_close(&event);
}

TEST(Event, ZeroedOrClosedEventIsNeverSignalled) {
  Event event{};
  EVENT_set(&event);
  EVENT_reset(&event);
  EXPECT_FALSE(EVENT_poll(&event));
  // Waiting on an event that was not created returns false at once instead of blocking for good.
  EXPECT_FALSE(EVENT_wait(&event));
  EXPECT_FALSE(EVENT_waitticks(&event, 5));
  ASSERT_TRUE(EVENT_create(&event));
  EVENT_close(&event);
  // Closing twice is allowed.
  EVENT_close(&event);
  EXPECT_FALSE(EVENT_wait(&event));
}

// One set releases one waiter of an auto-reset event and every waiter of a manual one.
TEST(Event, SetReleasesOneOrAllWaiters) {
  for (bool manual : {false, true}) {
    Event event{};
    ASSERT_TRUE(EVENT_create(&event, manual));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] {
        EVENT_wait(&event);
        ++released;
      });
    }
    // May come before some threads have begun to wait. A manual event stays set, so late ones pass
    // as well.
    EVENT_set(&event);
    if (!manual) {
      // Each signal is taken by one waiter; signals not yet taken do not add up.
      for (int expected = 1; expected < 3; ++expected) {
        while (released < expected) std::this_thread::yield();
        EXPECT_FALSE(EVENT_poll(&event));
        EXPECT_EQ(released, expected);
        // Sent only after the last signal was taken, as two sets could merge into one and leave a
        // waiter asleep and the join hanging. With the set before the loop this makes three, one
        // for each waiter.
        EVENT_set(&event);
      }
    }
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(released, 3) << "manual " << manual;
    EVENT_close(&event);
  }
}

// Puts clock_ in place before the event exists and takes it out after the event is closed, since
// the clock is destroyed with the fixture.
class EventTimeoutTest : public testing::Test {
 protected:
  void SetUp() override {
    SetTimeSource(&clock_);
    ASSERT_TRUE(EVENT_create(&event_));
  }
  void TearDown() override {
    EVENT_close(&event_);
    SetTimeSource(nullptr);
  }

  // Starts a wait of `ticks` on another thread and returns it once it sleeps.
  std::thread StartWait(uint32_t ticks, std::atomic<int>& result) {
    // -1 means still waiting, 0 timed out and 1 signalled. The thread writes through this
    // reference, so the caller must join it before the variable goes away.
    result = -1;
    std::thread waiter([this, ticks, &result] { result = EVENT_waitticks(&event_, ticks) ? 1 : 0; });
    // Without this the test could move the clock before the wait had begun, and that time would
    // not count towards its ticks.
    clock_.WaitForSleepersAhead(1);
    return waiter;
  }

  ManualTimeSource clock_;
  Event event_{};
};

TEST_F(EventTimeoutTest, TimesOutWhenItsTicksHavePassed) {
  std::atomic<int> result{-1};
  std::thread waiter = StartWait(5, result);  // 50 ms while the timer is stopped
  // One millisecond short of the 50, so the waiter must still be asleep.
  clock_.Advance(49 * kNanosecondsPerMillisecond);
  clock_.WaitForSleepersAhead(1);
  EXPECT_EQ(result, -1);
  clock_.Advance(kNanosecondsPerMillisecond);
  waiter.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(EVENT_poll(&event_));
}

TEST_F(EventTimeoutTest, SignalWithinTheTicksEndsTheWait) {
  std::atomic<int> result{-1};
  std::thread waiter = StartWait(5, result);
  clock_.Advance(30 * kNanosecondsPerMillisecond);
  // Only 30 of the 50 ms have passed, so nothing but this signal can end the wait.
  EVENT_set(&event_);
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(EVENT_poll(&event_));  // the wait took the signal
}

// Data handed over with the event needs no other synchronisation.
TEST(Event, HandsDataFromOneThreadToAnother) {
  Event ready{};
  Event done{};
  ASSERT_TRUE(EVENT_create(&ready));
  ASSERT_TRUE(EVENT_create(&done));
  std::vector<int> data;
  std::thread consumer([&] {
    for (int round = 0; round < 100; ++round) {
      EVENT_wait(&ready);
      // Appends the round's number, as the vector grows by one each round. The main thread reads
      // it only between its wait on done and its next set of ready, so the two never touch it
      // together.
      data.push_back(static_cast<int>(data.size()));
      EVENT_set(&done);
    }
  });
  for (int round = 0; round < 100; ++round) {
    EVENT_set(&ready);
    EVENT_wait(&done);
    EXPECT_EQ(data.back(), round);
  }
  consumer.join();
  EVENT_close(&ready);
  EVENT_close(&done);
}

}  // namespace
