/*
 * Tests threads that sleep on a clock moved by hand, so no deadline depends on real time. Each
 * test starts its threads, blocks in WaitForSleepersAhead until they are asleep, and only then
 * advances the clock, meets the condition or destroys the clock. Results the threads write are
 * read after the join.
 */
#include "host/time_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(ManualTimeSourceTest, SleepersWakeWhenTheClockPassesTheirDeadline) {
  ManualTimeSource clock(100);
  std::thread sleeper([&] { clock.SleepUntil(150); });
  clock.WaitForSleepersAhead(1);
  // The clock goes from 100 to 149; the deadline is 150.
  clock.Advance(49);
  clock.WaitForSleepersAhead(1);  // one short of the deadline: still asleep
  EXPECT_EQ(clock.Sleepers(), 1);
  clock.Advance(1);
  sleeper.join();
  EXPECT_EQ(clock.Sleepers(), 0);
  EXPECT_EQ(clock.MonotonicNanoseconds(), 150);
}

TEST(ManualTimeSourceTest, WaitUntilEndsOnItsConditionOrOnTheDeadline) {
  ManualTimeSource clock;
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  bool result = true;
  std::thread byTime([&] {
    std::unique_lock<std::mutex> lock(mutex);
    result = clock.WaitUntil(lock, cv, 10, [&] { return ready; });
  });
  clock.WaitForSleepersAhead(1);
  clock.Advance(10);
  byTime.join();
  EXPECT_FALSE(result);

  std::thread byCondition([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The clock stands at 10 and is not moved again, so only the condition can end this wait.
    result = clock.WaitUntil(lock, cv, 1000, [&] { return ready; });
  });
  clock.WaitForSleepersAhead(1);
  {
    // Setting the flag under the waiter's mutex keeps the change from falling between its test of
    // the condition and its sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
  }
  cv.notify_all();
  byCondition.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(clock.MonotonicNanoseconds(), 10);
}

// A thread left to end by itself may still be asleep on a test's clock when the test ends.
TEST(ManualTimeSourceTest, DestroyingTheClockWakesItsSleepersAndWaitsForThemToLeave) {
  auto clock = std::make_unique<ManualTimeSource>();
  std::mutex mutex;
  std::condition_variable cv;
  std::thread sleeper([&] { clock->SleepUntil(1'000'000); });
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    clock->WaitUntil(lock, cv, 1'000'000, [] { return false; });
  });
  clock->WaitForSleepersAhead(2);
  // Nothing advances this clock, so the joins below would hang if its destructor left the threads
  // asleep.
  clock.reset();
  sleeper.join();
  waiter.join();
}

}  // namespace
