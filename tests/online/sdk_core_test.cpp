/*
 * Tests the base services under the online code: four-character codes, the millisecond tick, the
 * recursive lock, the idle list with its thread, and the stack of memory groups. Lock cases ask a
 * second thread and join it before checking, because the holder itself would simply be let in
 * again. The idle list is shared by the whole process, so its fixture routes callbacks to a
 * recorder through a global and removes its entries afterwards. The list cases run passes by hand
 * on the test's thread, while the SdkIdleThread cases let SdkCoreCreate start a thread that runs
 * them.
 */
#include "online/core/sdk_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "online/core/four_cc.h"
#include "online/core/sdk_lock.h"
#include "online/core/sdk_memgroup.h"
#include "support/online_test_support.h"

namespace {

using online_test::ManualClock;
using online_test::WaitUntil;

TEST(FourCC, FirstCharacterIsTheMostSignificantByte) {
  // 'c' is 0x63 and lands in the top byte, 'o' (0x6F) follows, and the two 'n' (0x6E) fill the low
  // bytes.
  EXPECT_EQ(FourCC("conn"), 0x636F6E6Eu);
  EXPECT_EQ(FourCC("dflt"), 0x64666C74u);
  // Four characters and the terminating null that the string comparison below relies on.
  char text[5];
  FourCCToText(0x64736F63u, text);
  EXPECT_STREQ(text, "dsoc");
}

TEST(SdkTick, IsTheClockInMillisecondsAndWraps) {
  ManualClock clock;
  clock.SetMilliseconds(0xFFFFFFFEull);
  EXPECT_EQ(GetSdkTick(), 0xFFFFFFFEu);
  // 0x100000003 is 2^32 + 3, so only the 3 survives in 32 bits. Unsigned subtraction still gives
  // the true distance across the wrap: 3 - 0xFFFFFFFE is 5 ms.
  clock.SetMilliseconds(0x100000003ull);
  EXPECT_EQ(GetSdkTick(), 3u);
  EXPECT_EQ(NetConnTick(), 3u);
}

TEST(SdkLock, IsRecursiveForItsHolderAndTryNeverWaits) {
  SdkLock lock;
  SdkLockInit(&lock);
  // Levels held: 1 after this enter, 2 after the successful try, 3 after the second enter. Each
  // needs its own leave, so the two leaves further down still keep others out and only the third
  // frees the lock.
  SdkLockEnter(&lock);
  EXPECT_EQ(SdkLockTry(&lock), 1);  // re-entry by the holder
  SdkLockEnter(&lock);
  EXPECT_TRUE(SdkLockHeldByCaller(&lock));

  int32_t fromOtherWhileHeld = -1;
  // The join comes before the check, so the plain int32_t is written and visible by the time it is
  // read.
  std::thread([&] { fromOtherWhileHeld = SdkLockTry(&lock); }).join();
  EXPECT_EQ(fromOtherWhileHeld, 0);

  SdkLockLeave(&lock);
  SdkLockLeave(&lock);
  std::thread([&] { fromOtherWhileHeld = SdkLockTry(&lock); }).join();
  EXPECT_EQ(fromOtherWhileHeld, 0) << "one level is still held";

  SdkLockLeave(&lock);
  EXPECT_FALSE(SdkLockHeldByCaller(&lock));
  int32_t fromOtherWhenFree = -1;
  std::thread([&] {
    fromOtherWhenFree = SdkLockTry(&lock);
    // The thread that got the lock must give it back itself, since a leave from any other thread
    // has no effect.
    if (fromOtherWhenFree == 1) SdkLockLeave(&lock);
  }).join();
  EXPECT_EQ(fromOtherWhenFree, 1);
}

TEST(SdkLock, ANullLockIsTheGlobalLock) {
  SdkLockEnter(nullptr);
  int32_t fromOther = -1;
  std::thread([&] { fromOther = SdkLockTry(nullptr); }).join();
  SdkLockLeave(nullptr);
  EXPECT_EQ(fromOther, 0);
}

TEST(SdkLock, LeavingALockHeldByAnotherThreadChangesNothing) {
  SdkLock lock;
  SdkLockEnter(&lock);
  std::thread([&] { SdkLockLeave(&lock); }).join();
  EXPECT_TRUE(SdkLockHeldByCaller(&lock));
  SdkLockLeave(&lock);
}

TEST(SdkLock, ExcludesOtherThreads) {
  SdkLock lock;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        SdkLockEnter(&lock);
        // The second level makes the inner leave a partial one: if it already freed the lock,
        // another thread could enter before the outer leave.
        SdkLockEnter(&lock);
        // A plain integer on purpose of the check: 4 threads times 20000 rounds is 80000, and an
        // update lost to a missing exclusion would show as a lower total.
        ++counter;
        SdkLockLeave(&lock);
        SdkLockLeave(&lock);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

// Thread-side idle list, driven pass by pass on this thread.
struct Recorder {
  std::vector<int> calls;
  // Parameter of the RecordCall entry that RecordAndRemoveOther deletes while a pass is running.
  void* removeParam = nullptr;
};
// Idle callbacks are plain functions with one void*, which here carries the entry's number, so the
// place to record into has to be a global. It is valid only between SetUp and TearDown.
Recorder* gRecorder = nullptr;

void RecordCall(void* param) { gRecorder->calls.push_back(static_cast<int>(reinterpret_cast<intptr_t>(param))); }
// Entries are matched by function and parameter together, so this can delete a RecordCall entry
// but not one of its own kind with the same number.
void RecordAndRemoveOther(void* param) {
  RecordCall(param);
  SdkThreadIdleDel(&RecordCall, gRecorder->removeParam);
}

void* Param(intptr_t value) { return reinterpret_cast<void*>(value); }

class ThreadIdleList : public ::testing::Test {
 protected:
  void SetUp() override {
    gRecorder = &recorder_;
    SdkThreadIdlePass();  // closes gaps left by earlier users of the list
  }
  void TearDown() override {
    // Covers each number from 0 to 39 that the tests add; deleting a pair that is absent does
    // nothing, so there is no need to know what a test left behind.
    for (intptr_t p = 0; p < 40; ++p) {
      SdkThreadIdleDel(&RecordCall, Param(p));
      SdkThreadIdleDel(&RecordAndRemoveOther, Param(p));
    }
    SdkThreadIdlePass();  // compacts what was cleared
    gRecorder = nullptr;
  }
  Recorder recorder_;
};

TEST_F(ThreadIdleList, ARemovedEntryIsSkippedAndTheLastEntryFillsItsGap) {
  // Entry 3 removes entry 1 (already run in this pass) and entry 5 (not yet run).
  SdkThreadIdleAdd(&RecordCall, Param(1));
  SdkThreadIdleAdd(&RecordCall, Param(2));
  SdkThreadIdleAdd(&RecordAndRemoveOther, Param(3));
  SdkThreadIdleAdd(&RecordCall, Param(4));
  SdkThreadIdleAdd(&RecordCall, Param(5));
  SdkThreadIdleAdd(&RecordCall, Param(6));
  recorder_.removeParam = Param(5);
  SdkThreadIdlePass();
  EXPECT_EQ(recorder_.calls, (std::vector<int>{1, 2, 3, 4, 6})) << "5 was skipped";

  recorder_.calls.clear();
  // Entry 1 has already run when entry 3 deletes it, so it still shows up in this pass and is
  // missing only from the next one.
  recorder_.removeParam = Param(1);
  SdkThreadIdlePass();
  EXPECT_EQ(recorder_.calls, (std::vector<int>{1, 2, 3, 4, 6}));

  recorder_.calls.clear();
  // 99 matches no entry, so the third pass deletes nothing and shows just the order left by the
  // earlier removals: 6 now sits in the first slot.
  recorder_.removeParam = Param(99);
  SdkThreadIdlePass();
  EXPECT_EQ(recorder_.calls, (std::vector<int>{6, 2, 3, 4})) << "the last entry moved into 1's gap";
}

TEST_F(ThreadIdleList, NullCallbacksAndAbsentPairsAreIgnoredAndTheListHolds32) {
  SdkThreadIdleAdd(nullptr, Param(1));
  SdkThreadIdleDel(&RecordCall, Param(7));  // not there
  // Numbers 0 to 39 are offered and the list keeps the first 32, so the last one recorded is 31.
  // Had the null callback taken a slot, one call fewer would be recorded.
  for (intptr_t p = 0; p < 40; ++p) SdkThreadIdleAdd(&RecordCall, Param(p));
  SdkThreadIdlePass();
  ASSERT_EQ(recorder_.calls.size(), static_cast<size_t>(kSdkThreadIdleEntries));
  EXPECT_EQ(recorder_.calls.back(), kSdkThreadIdleEntries - 1);
}

TEST_F(ThreadIdleList, APassIsSkippedWhileAnotherThreadIsInOne) {
  // Added ahead of the blocking entry, so the other thread has already recorded 5 when it signals
  // inPass, and the recorder stays still while the sizes are compared.
  SdkThreadIdleAdd(&RecordCall, Param(5));
  std::atomic<bool> inPass{false};
  std::atomic<bool> release{false};
  std::atomic<bool> innerRan{false};
  // Only a lambda without captures converts to a plain function pointer, so it reaches the test's
  // flags through these statics.
  static std::atomic<bool>* sInPass;
  static std::atomic<bool>* sRelease;
  sInPass = &inPass;
  sRelease = &release;
  auto block = [](void*) {
    sInPass->store(true);
    while (!sRelease->load()) std::this_thread::yield();
  };
  SdkThreadIdleAdd(block, nullptr);
  std::thread other([] { SdkThreadIdlePass(); });
  ASSERT_TRUE(WaitUntil([&] { return inPass.load(); }));
  const size_t callsBefore = recorder_.calls.size();
  SdkThreadIdlePass();  // skipped: the other thread holds the idle lock
  innerRan = recorder_.calls.size() != callsBefore;
  // Must come before the join: the other thread spins inside its callback until this is set.
  release = true;
  other.join();
  // TearDown removes only the two recording callbacks, so this entry has to go here, before the
  // flags it points at leave scope.
  SdkThreadIdleDel(block, nullptr);
  EXPECT_FALSE(innerRan.load());
}

TEST(SdkIdleThread, RunsTheListUntilTheCoreIsDestroyed) {
  static std::atomic<int> passes{0};
  // A static keeps its value when the test is repeated in one process.
  passes = 0;
  auto count = [](void*) { passes.fetch_add(1); };
  ASSERT_EQ(SdkCoreCreate(2), 0);
  SdkThreadIdleAdd(count, nullptr);
  EXPECT_TRUE(WaitUntil([] { return passes.load() >= 3; }));
  SdkThreadIdleDel(count, nullptr);
  SdkThreadIdleWait();
  SdkCoreDestroy();
}

// A callback that says when it next has work lets the thread sleep over the passes before,
// on the grid of 50 ms; one that says it has none lets it sleep until woken.
TEST(SdkIdleThread, SleepsOverThePassesBeforeTheNextWorkAndKeepsItsGrid) {
  ManualClock clock;
  const uint64_t start = 20'000;
  clock.SetMilliseconds(start);
  static std::atomic<int> passes{0};
  static std::atomic<uint32_t> dueTick{0};  // 0: nothing due
  passes = 0;
  // Due at 20175. The grid runs 20050, 20100, 20150, 20200, so the first pass not too early is the
  // one at 20200.
  dueTick = static_cast<uint32_t>(start + 175);
  auto pass = [](void*) {
    passes.fetch_add(1);
    if (dueTick.load() != 0) {
      SdkThreadIdleNextDue(dueTick.load());
    } else {
      SdkThreadIdleNothingDue();
    }
  };
  // The earliest deadline of any sleeper on the manual clock, turned from nanoseconds to
  // milliseconds. It is the next pass only while the idle thread is the sole sleeper.
  auto nextPassAt = [&] {
    return static_cast<uint64_t>(clock.clock().EarliestDeadline() / kNanosecondsPerMillisecond);
  };
  ASSERT_EQ(SdkCoreCreate(2), 0);
  SdkThreadIdleAdd(pass, nullptr);
  clock.RunUntil(start + 50);
  // How many passes ran by now is not fixed, so later checks count from this number.
  const int first = passes.load();
  EXPECT_GE(first, 1);
  EXPECT_EQ(nextPassAt(), start + 200) << "the grid's first pass at or after the due tick";
  clock.RunUntil(start + 150);
  EXPECT_EQ(passes.load(), first);
  clock.RunUntil(start + 200);
  EXPECT_EQ(passes.load(), first + 1);
  EXPECT_EQ(nextPassAt(), start + 250) << "a tick already reached wants the next pass";

  // Takes effect in the pass at 20250, which then reports nothing due; the next deadline moves
  // more than ten seconds away.
  dueTick = 0;
  clock.RunUntil(start + 250);
  EXPECT_GT(nextPassAt(), start + 10'000);
  // Off the grid on purpose of the wake checks: a thread counting 50 ms from the wake would aim at
  // 20383, one that keeps its grid aims at 20350.
  clock.RunUntil(start + 333);
  for (int wake = 0; wake < 20; ++wake) {
    // A wake returns once the thread sleeps on the clock again, until its new pass: whoever
    // then sets the clock or lets it go finds the thread there.
    SdkThreadIdleWake();
    EXPECT_EQ(clock.clock().Sleepers(), 1) << wake;
    EXPECT_EQ(nextPassAt(), start + 350) << "back on the grid";
  }
  clock.RunUntil(start + 350);
  // One pass each at 20200, 20250 and 20350. The twenty wakes only moved the deadline and ran no
  // pass themselves.
  EXPECT_EQ(passes.load(), first + 3);

  SdkThreadIdleDel(pass, nullptr);
  SdkThreadIdleWait();
  SdkCoreDestroy();
}

TEST(SdkMemGroup, AStackOf15AboveTheDefaultThatNeverLosesItsBottom) {
  EXPECT_EQ(SdkMemGroupCurrent(), FourCC("dflt"));
  SdkMemGroupPop();  // at the default: ignored
  EXPECT_EQ(SdkMemGroupCurrent(), FourCC("dflt"));
  // Values ending in 1 to 16 are pushed and 15 fit. Fourteen pops then leave the first, which
  // shows that the refused push did not disturb the order.
  for (uint32_t i = 1; i <= 16; ++i) SdkMemGroupPush(0x67000000u + i);
  EXPECT_EQ(SdkMemGroupCurrent(), 0x67000000u + 15) << "the sixteenth push is ignored";
  for (int i = 0; i < 14; ++i) SdkMemGroupPop();
  EXPECT_EQ(SdkMemGroupCurrent(), 0x67000001u);
  // The first of these pops uncovers the default group, the second finds the stack empty and is
  // ignored.
  SdkMemGroupPop();
  SdkMemGroupPop();
  EXPECT_EQ(SdkMemGroupCurrent(), FourCC("dflt"));
}

}  // namespace
