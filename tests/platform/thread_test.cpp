/*
 * Runs real threads through the thread functions and checks how they start, identify themselves,
 * wait, sleep, wake and end. Most tests start an entry function on the fixture's one thread record
 * and hand it the shared probe, whose atomics carry back what the thread saw. The probe's event
 * works in both directions: a test sets it to let a waiting thread go, or a thread sets it while
 * its stack unwinds to tell the test that it is ending. Tests of timing install a manual clock, on
 * which a tick is 10 ms and time moves only when the test advances it.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/time_source.h"
#include "platform/event.h"

namespace {

// What the test threads report back.
struct Probe {
  Event release{};
  std::atomic<bool> ran{false};
  std::atomic<bool> stopSeen{false};
  std::atomic<bool> pastExit{false};
  std::atomic<bool> isCurrent{false};
  // This and ownPriority start with values the test does not accept, so a thread that never
  // reported cannot pass.
  std::atomic<bool> mainIsCurrent{true};
  std::atomic<int32_t> ownPriority{99};
  // Set in SetUp before a thread starts and not changed afterwards, so it needs no atomic.
  PlatformThread* self = nullptr;
};

void WaitForRelease(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  probe->ran = true;
  EVENT_wait(&probe->release);
}

void LookAtIdentity(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  probe->isCurrent = THREAD_iscurrent(probe->self) && THREAD_iscurrent(THREAD_CURRENT);
  // A null record stands for the main thread, so this must be false here.
  probe->mainIsCurrent = THREAD_iscurrent(nullptr);
  THREAD_setpriority(THREAD_CURRENT, -2);
  probe->ownPriority = THREAD_getpriority(THREAD_CURRENT);
}

void SleepUntilStopped(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  probe->ran = true;
  // 8,640,000 ticks, so a return within the test can only mean that the sleep was cut short.
  THREAD_sleep(100u * 60 * 60 * 24);  // a day
  probe->stopSeen = THREAD_stoprequested();
}

// Sets the probe's event when the thread's stack unwinds, as it ends.
struct SignalWhenUnwound {
  Event* event;
  ~SignalWhenUnwound() { EVENT_set(event); }
};

void KillSelf(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  // Declared before the kill, so that unwinding reaches it; pastExit is set only if the call
  // wrongly returns.
  SignalWhenUnwound signal{&probe->release};
  THREAD_kill(THREAD_CURRENT);
  probe->pastExit = true;
}

// Names the caller by its record instead of THREAD_CURRENT, so the kill has to notice that it
// would be joining itself.
void KillOwnRecord(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  SignalWhenUnwound signal{&probe->release};
  THREAD_kill(probe->self);
  probe->pastExit = true;
}

void ExitThread(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  SignalWhenUnwound signal{&probe->release};
  THREAD_exit();
  probe->pastExit = true;
}

std::vector<uint32_t> gHookCalls;
void RecordHook(uint32_t creating) { gHookCalls.push_back(creating); }

std::atomic<int> gPlainEntryRuns{0};
void PlainEntry() { ++gPlainEntryRuns; }

class ThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    THREAD_init();
    ASSERT_TRUE(EVENT_create(&probe_.release));
    probe_.self = &thread_;
  }
  // The event comes first: a thread still in WaitForRelease must leave it before the kill can
  // join, and the event may be closed only when no thread waits on it.
  void TearDown() override {
    EVENT_set(&probe_.release);
    THREAD_kill(&thread_);
    EVENT_close(&probe_.release);
    SetTimeSource(nullptr);
  }

  bool Start(ThreadEntryWithArgument entry, int32_t priority = 0) {
    return THREAD_createex(&thread_, entry, &probe_, nullptr, 0, priority);
  }

  Probe probe_;
  PlatformThread thread_{};
};

TEST_F(ThreadTest, CreateRunsTheEntryBetweenTheHookCalls) {
  gHookCalls.clear();
  gPlainEntryRuns = 0;
  EXPECT_EQ(THREAD_sethook(RecordHook), nullptr);
  ASSERT_TRUE(THREAD_create(&thread_, PlainEntry, nullptr, 64 * 1024, 0));
  EXPECT_TRUE(THREAD_wait(&thread_, 0));
  EXPECT_EQ(gPlainEntryRuns, 1);
  THREAD_close(&thread_);

  // A stack the system cannot give: no thread, and the hook is still called around it.
  EXPECT_FALSE(THREAD_create(&thread_, PlainEntry, nullptr, std::size_t{1} << 60, 0));
  EXPECT_EQ(thread_.handle, nullptr);
  EXPECT_EQ(THREAD_sethook(nullptr), RecordHook);
  // Two creations, each calling the hook with 1 and then 0, the failed one included.
  EXPECT_EQ(gHookCalls, (std::vector<uint32_t>{1, 0, 1, 0}));
  EXPECT_EQ(gPlainEntryRuns, 1);
}

TEST_F(ThreadTest, IdentityOfMainCallerAndRecord) {
  EXPECT_TRUE(THREAD_iscurrent(nullptr));
  EXPECT_TRUE(THREAD_iscurrent(THREAD_CURRENT));
  ASSERT_TRUE(Start(LookAtIdentity));
  EXPECT_FALSE(THREAD_iscurrent(&thread_));
  // The probe is read only after the thread has ended, when its values are final.
  EXPECT_TRUE(THREAD_wait(&thread_, 0));
  EXPECT_TRUE(probe_.isCurrent);
  EXPECT_FALSE(probe_.mainIsCurrent);
  EXPECT_EQ(probe_.ownPriority, -2);
}

TEST_F(ThreadTest, PrioritiesAreRecordedInTheSevenLevels) {
  ASSERT_TRUE(Start(WaitForRelease, 3));
  EXPECT_EQ(THREAD_getpriority(&thread_), 3);
  const struct {
    // Levels run from -3 to 3; a value outside them, such as 5 or -4, reads back as 0.
    int32_t set;
    int32_t read;
  } cases[] = {{-3, -3}, {-2, -2}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 0}, {-4, 0}};
  for (auto c : cases) {
    for (PlatformThread* thread : {&thread_, static_cast<PlatformThread*>(nullptr), THREAD_CURRENT}) {
      THREAD_setpriority(thread, c.set);
      EXPECT_EQ(THREAD_getpriority(thread), c.read) << "set " << c.set;
    }
  }
  THREAD_setpriority(nullptr, 0);
  // A record that never had a thread reads as priority 0.
  PlatformThread none{};
  EXPECT_EQ(THREAD_getpriority(&none), 0);
}

TEST_F(ThreadTest, WaitEndsWithTheThreadOrAfterItsTicks) {
  ManualTimeSource clock;
  SetTimeSource(&clock);
  ASSERT_TRUE(Start(WaitForRelease));
  EXPECT_FALSE(THREAD_isdone(&thread_));

  // Starts as true, so the false expected below can only come from THREAD_wait.
  std::atomic<bool> waited{true};
  PlatformThread waiter{};
  ASSERT_TRUE(THREAD_createex(
      &waiter, [](void* result) { *static_cast<std::atomic<bool>*>(result) = THREAD_wait(nullptr, 0); },
      &waited, nullptr, 0, 0));
  THREAD_wait(&waiter, 0);
  THREAD_close(&waiter);
  EXPECT_FALSE(waited);  // the main thread's record never ends: no endless wait

  struct Wait {
    PlatformThread* thread;
    std::atomic<bool> result{true};
  } timed{&thread_};
  ASSERT_TRUE(THREAD_createex(
      &waiter, [](void* w) { auto* wait = static_cast<Wait*>(w); wait->result = THREAD_wait(wait->thread, 5); },
      &timed, nullptr, 0, 0));
  // The wait of 5 ticks is 50 ms. After 49 ms the waiter must be asleep again, which the second
  // WaitForSleepersAhead makes sure of before the check; the last millisecond ends the wait with
  // false, as the thread still runs.
  clock.WaitForSleepersAhead(1);
  clock.Advance(49 * kNanosecondsPerMillisecond);
  clock.WaitForSleepersAhead(1);
  EXPECT_FALSE(THREAD_isdone(&waiter));
  clock.Advance(kNanosecondsPerMillisecond);
  THREAD_wait(&waiter, 0);
  THREAD_close(&waiter);
  EXPECT_FALSE(timed.result);

  EVENT_set(&probe_.release);
  EXPECT_TRUE(THREAD_wait(&thread_, 0));
  EXPECT_TRUE(THREAD_isdone(&thread_));
}

TEST_F(ThreadTest, KillAsksASleepingThreadToStopAndJoinsIt) {
  ASSERT_TRUE(Start(SleepUntilStopped));
  while (!probe_.ran) std::this_thread::yield();
  THREAD_kill(&thread_);  // returns only once the day-long sleep was cut short
  EXPECT_EQ(thread_.handle, nullptr);
  EXPECT_TRUE(probe_.stopSeen);
}

TEST_F(ThreadTest, KillOnTheCallingThreadEndsIt) {
  for (ThreadEntryWithArgument entry : {KillSelf, KillOwnRecord, ExitThread}) {
    // The probe serves all three rounds, so the flag is cleared for each.
    probe_.pastExit = false;
    ASSERT_TRUE(Start(entry));
    EVENT_wait(&probe_.release);
    EXPECT_FALSE(probe_.pastExit);
    // A thread that killed its own record has closed it.
    EXPECT_EQ(thread_.handle == nullptr, entry == KillOwnRecord);
    // After KillSelf and ExitThread the record still has its handle, so it is closed here before
    // the next round starts a thread on it.
    THREAD_kill(&thread_);
  }
}

TEST_F(ThreadTest, SleepRunsOnTheInjectedClock) {
  ManualTimeSource clock;
  SetTimeSource(&clock);
  ASSERT_TRUE(THREAD_createex(
      &thread_, [](void* p) { THREAD_sleep(3); static_cast<Probe*>(p)->ran = true; }, &probe_,
      nullptr, 0, 0));
  // 3 ticks are 30 ms: at 29 the thread must still sleep, and one more millisecond lets it finish.
  clock.WaitForSleepersAhead(1);
  clock.Advance(29 * kNanosecondsPerMillisecond);
  clock.WaitForSleepersAhead(1);
  EXPECT_FALSE(probe_.ran);
  clock.Advance(kNanosecondsPerMillisecond);
  EXPECT_TRUE(THREAD_wait(&thread_, 0));
  EXPECT_TRUE(probe_.ran);
}

// A wake ends THREAD_waitwake, also one given before the wait began, and only that one wait;
// the plain sleeps go on through it; a stop request ends the wait too, reported as no wake.
std::atomic<int64_t> gSleptUntil{-1};
std::atomic<int> gWaitResults{0};  // bit i: wait i returned true
std::atomic<bool> gFirstWaitDone{false};

TEST_F(ThreadTest, AWakeEndsOneWaitForAWakeAndNoSleep) {
  ManualTimeSource clock;
  SetTimeSource(&clock);
  gSleptUntil = -1;
  gWaitResults = 0;
  gFirstWaitDone = false;
  ASSERT_TRUE(THREAD_createex(
      &thread_,
      [](void*) {
        // A deadline of one second, while the test moves the clock by only 100 ms, so neither wait
        // can end by running out of time.
        const int64_t later = CurrentTimeSource().MonotonicNanoseconds() + kNanosecondsPerSecond;
        THREAD_sleep(10);  // the test's wake comes during this sleep
        gSleptUntil = CurrentTimeSource().MonotonicNanoseconds();
        if (THREAD_waitwake(later)) gWaitResults |= 1;  // the early wake ends it at once
        gFirstWaitDone = true;
        if (THREAD_waitwake(later)) gWaitResults |= 2;  // only the stop request ends it
      },
      nullptr, nullptr, 0, 0));
  // The thread must already be in its sleep, or the wake would not show that a plain sleep ignores
  // it.
  clock.WaitForSleepersAhead(1);
  THREAD_wake(&thread_);
  clock.Advance(100 * kNanosecondsPerMillisecond);
  // Measured on the real clock, so a lost wake fails the test after 30 seconds and does not spin
  // forever.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gFirstWaitDone && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(gFirstWaitDone.load());
  clock.WaitForSleepersAhead(1);  // in the second wait
  THREAD_kill(&thread_);
  EXPECT_EQ(gSleptUntil.load(), 100 * kNanosecondsPerMillisecond) << "the sleep went on";
  // Only bit 0 is set: the first wait was woken, and the second, ended by the stop request,
  // returned false.
  EXPECT_EQ(gWaitResults.load(), 1);
}

}  // namespace
