#include "platform/sync_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exit_callbacks.h"
#include "platform/timer.h"
#include "run_in_child.h"

namespace {

// The tasks write what they saw here; the timer is stopped and the tests set the ticks.
std::vector<std::string> gRuns;

template <char Name, uint32_t Result = 0>
uint32_t Task(uintptr_t argument, uint32_t late) {
  gRuns.push_back(std::string(1, Name) + std::to_string(argument) + "+" + std::to_string(late));
  return Result;
}

uint32_t AddsAndRemovesDuringItsRun(uintptr_t, uint32_t) {
  gRuns.push_back("s");
  SYNCTASK_add(Task<'n'>, kSyncTaskEveryRun, 0);
  SYNCTASK_remove(AddsAndRemovesDuringItsRun);
  return 0;
}

class SyncTaskTest : public testing::Test {
 protected:
  void SetUp() override {
    SYNCTASK_init();
    gRuns.clear();
    SetTick(1000);
  }
  void TearDown() override { SYNCTASK_init(); }

  static void SetTick(uint32_t tick) { TIMER_setcounters(tick, tick); }

  // Runs once at each tick from `first`, `count` ticks, and returns what ran.
  static std::vector<std::string> RunTicks(uint32_t first, int count, uintptr_t argument = 0) {
    gRuns.clear();
    for (int i = 0; i < count; ++i) {
      SetTick(first + static_cast<uint32_t>(i));
      SYNCTASK_run(argument);
    }
    return gRuns;
  }
};

using Runs = std::vector<std::string>;

TEST_F(SyncTaskTest, PeriodsOfEveryRunEveryTickAndTicks) {
  SYNCTASK_add(Task<'r'>, kSyncTaskEveryRun, 0);
  SYNCTASK_run(7);
  SYNCTASK_run(7);
  EXPECT_EQ(gRuns, (Runs{"r7+0", "r7+0"}));  // twice in one tick
  SYNCTASK_init();

  SYNCTASK_add(Task<'t'>, kSyncTaskEveryTick, 0);
  gRuns.clear();
  SYNCTASK_run(0);
  SYNCTASK_run(0);
  EXPECT_EQ(gRuns, Runs{"t0+0"});  // once a tick
  EXPECT_EQ(RunTicks(1001, 2), (Runs{"t0+0", "t0+0"}));
  SYNCTASK_init();

  SetTick(1000);
  SYNCTASK_add(Task<'p'>, 3, 2);  // first due at 1002, then every 3 ticks
  EXPECT_EQ(RunTicks(1000, 9), (Runs{"p0+0", "p0+0", "p0+0"}));  // at 1002, 1005, 1008
}

TEST_F(SyncTaskTest, LateTaskIsToldHowLateAndAddingAgainReschedulesItsSlot) {
  SYNCTASK_add(Task<'a'>, 10, 1);
  SYNCTASK_add(Task<'a'>, 10, 4);  // the same slot, due at 1004
  SetTick(1003);
  SYNCTASK_run(0);
  EXPECT_EQ(gRuns, Runs{});
  SetTick(1007);
  SYNCTASK_run(0);
  EXPECT_EQ(gRuns, Runs{"a0+3"});

  SYNCTASK_add(Task<'b'>, kSyncTaskEveryRun, 0);
  SYNCTASK_remove(Task<'a'>);
  EXPECT_EQ(RunTicks(1007, 1), Runs{"b0+0"});
}

TEST_F(SyncTaskTest, RunReturnsTheOrOfTheResults) {
  SYNCTASK_add(Task<'a', 1>, kSyncTaskEveryRun, 0);
  SYNCTASK_add(Task<'b', 4>, kSyncTaskEveryRun, 0);
  SYNCTASK_add(Task<'c', 0>, kSyncTaskEveryRun, 0);
  EXPECT_EQ(SYNCTASK_run(0), 5u);
  EXPECT_EQ(SYNCTASK_runfor(10), 5u);
}

TEST_F(SyncTaskTest, TaskMayChangeTheTableWhileItRuns) {
  SYNCTASK_add(AddsAndRemovesDuringItsRun, kSyncTaskEveryRun, 0);
  SYNCTASK_run(0);
  SYNCTASK_run(0);
  EXPECT_EQ(gRuns, (Runs{"s", "n0+0", "n0+0"}));
}

TEST_F(SyncTaskTest, DueTicksHoldAcrossTheWrapOfTheCounter) {
  SetTick(0xFFFFFFFE);
  SYNCTASK_add(Task<'w'>, 3, 4);  // due at 2, after the wrap
  EXPECT_EQ(RunTicks(0xFFFFFFFE, 4), Runs{});
  EXPECT_EQ(RunTicks(2, 1), Runs{"w0+0"});
  EXPECT_EQ(RunTicks(3, 3), Runs{"w0+0"});  // at 5
}

template <int N>
uint32_t Filler(uintptr_t, uint32_t) {
  return 0;
}

template <int... N>
void AddFillers(std::integer_sequence<int, N...>) {
  (SYNCTASK_add(Filler<N>, kSyncTaskEveryRun, 0), ...);
}

// A task added twice holds one slot: fifteen others fit beside it, a sixteenth does not.
TEST_F(SyncTaskTest, FullTableIsAFatalError) {
  ChildResult child = RunInChild([] {
    EXIT_callall();
    SYNCTASK_add(Task<'a'>, kSyncTaskEveryRun, 0);
    SYNCTASK_add(Task<'a'>, 5, 0);
    AddFillers(std::make_integer_sequence<int, kSyncTaskSlots - 1>{});
    std::fputs("16 added\n", stdout);
    SYNCTASK_add(Task<'x'>, kSyncTaskEveryRun, 0);
  });
  EXPECT_EQ(child.exitCode, kExitCodeFatalError);
  EXPECT_EQ(child.out, "16 added\nERROR: SYNCTASK_add - LIST FULL\n");
}

}  // namespace
