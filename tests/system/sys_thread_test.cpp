#include "system/sys_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "host/time_source.h"
#include "platform/thread.h"
#include "system/memory_manager.h"

namespace {

constexpr int64_t kPoll = 100 * kNanosecondsPerMillisecond;  // 10 ticks at 100 per second

// What the callbacks saw, in order.
struct Trace {
  std::mutex mutex;
  std::string events;
  int32_t priority = 0;
  bool busyInFinish = false;
  int32_t statusInRun = -2;

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events += event;
  }
  std::string Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

Trace* gTrace = nullptr;

std::string Label(SysJob* job) { return std::to_string(job->userWord); }
void OnStart(SysJob* job) { gTrace->Add("s" + Label(job)); }
void OnRun(SysJob* job) {
  gTrace->Add("r" + Label(job));
  std::lock_guard<std::mutex> lock(gTrace->mutex);
  gTrace->priority = THREAD_getpriority(THREAD_CURRENT);
  gTrace->statusInRun = job->owner->CurrentJobStatus();
  job->owner->MarkCurrentJobDone();
}
void OnFinish(SysJob* job) {
  const bool busy = job->owner->IsBusy();
  std::lock_guard<std::mutex> lock(gTrace->mutex);
  gTrace->busyInFinish = busy;
  gTrace->events += "f" + Label(job) + (job->done ? "!" : "");
}

class SysThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    THREAD_init();
    SetTimeSource(&clock_);
    gTrace = &trace_;
  }
  void TearDown() override {
    worker_.Stop();
    SetTimeSource(nullptr);
    gTrace = nullptr;
  }

  // Lets one poll pass and waits until the worker sleeps again.
  void Poll() {
    clock_.Advance(kPoll);
    clock_.WaitForSleepersAhead(1);
  }

  ManualTimeSource clock_;
  Trace trace_;
  SysThread worker_;
};

TEST_F(SysThreadTest, StartsOnceAndStopsOnce) {
  EXPECT_FALSE(worker_.Stop());
  EXPECT_EQ(worker_.Submit(OnRun, 1, 0), -1);
  EXPECT_FALSE(worker_.Start(0, 4096));
  ASSERT_TRUE(worker_.Start(3, 262144));
  EXPECT_FALSE(worker_.Start(3, 262144));
  EXPECT_TRUE(worker_.IsRunning());
  EXPECT_EQ(worker_.JobCount(), 3);
  ASSERT_NE(worker_.StackBlock(), nullptr);
  for (std::size_t i = 0; i < 262144 / 4; i += 4096) {
    EXPECT_EQ(worker_.StackBlock()[i], SysThread::kStackPattern);
  }
  EXPECT_EQ(worker_.StackBlock()[262144 / 4 - 1], SysThread::kStackPattern);
  EXPECT_FALSE(worker_.IsBusy());
  EXPECT_EQ(worker_.CurrentJobStatus(), -1);

  // The worker sleeps on a clock that never moves: only the stop request wakes it.
  clock_.WaitForSleepersAhead(1);
  EXPECT_TRUE(worker_.Stop());
  EXPECT_FALSE(worker_.IsRunning());
  EXPECT_FALSE(worker_.Stop());
  EXPECT_EQ(worker_.Submit(OnRun, 1, 0), -1);
  EXPECT_EQ(worker_.StackBlock(), nullptr);
  // And it starts again.
  ASSERT_TRUE(worker_.Start(1, 0));
  EXPECT_TRUE(worker_.Stop());
}

TEST_F(SysThreadTest, RunsOneJobPerPollInSubmissionOrder) {
  ASSERT_TRUE(worker_.Start(3, 262144));
  clock_.WaitForSleepersAhead(1);
  EXPECT_EQ(worker_.Submit(OnRun, 1, 2, OnStart, OnFinish), 0);
  EXPECT_EQ(worker_.Submit(OnRun, 2, 1, OnStart, OnFinish), 0);
  EXPECT_EQ(worker_.Submit(nullptr, 3, 0, nullptr, OnFinish), 0);
  // Three records, none free again before a job has run.
  EXPECT_EQ(worker_.Submit(OnRun, 4, 0), -1);
  EXPECT_TRUE(worker_.IsBusy());
  EXPECT_EQ(worker_.JobUserWord(0), 1u);
  EXPECT_EQ(worker_.JobUserWord(2), 3u);
  EXPECT_EQ(worker_.JobUserWord(3), 0u);
  EXPECT_EQ(worker_.JobUserWord(-1), 0u);
  EXPECT_EQ(trace_.Events(), "");

  Poll();
  EXPECT_EQ(trace_.Events(), "s1r1f1!");
  {
    std::lock_guard<std::mutex> lock(trace_.mutex);
    EXPECT_EQ(trace_.priority, 2);  // the job's own priority while it runs
    EXPECT_EQ(trace_.statusInRun, 0);
    EXPECT_TRUE(trace_.busyInFinish);
  }
  EXPECT_TRUE(worker_.IsBusy());
  // The record that ran is free again.
  EXPECT_EQ(worker_.Submit(OnRun, 4, 0, OnStart), 0);

  Poll();
  EXPECT_EQ(trace_.Events(), "s1r1f1!s2r2f2!");
  Poll();
  EXPECT_EQ(trace_.Events(), "s1r1f1!s2r2f2!f3");
  EXPECT_TRUE(worker_.IsBusy());
  Poll();
  EXPECT_EQ(trace_.Events(), "s1r1f1!s2r2f2!f3s4r4");
  EXPECT_FALSE(worker_.IsBusy());
  EXPECT_EQ(worker_.CurrentJobStatus(), -1);
}

TEST_F(SysThreadTest, UserWordsArePointerSized) {
  static int target;
  target = 0;
  ASSERT_TRUE(worker_.Start(1, 0));
  const auto word = reinterpret_cast<uintptr_t>(&target);
  EXPECT_EQ(worker_.Submit(
                [](SysJob* job) { ++*reinterpret_cast<int*>(job->userWord); }, word, 0),
            0);
  EXPECT_EQ(worker_.JobUserWord(0), word);
  clock_.WaitForSleepersAhead(1);
  Poll();
  EXPECT_EQ(target, 1);
}

// With nothing pending the worker sleeps until a submission, which then starts at once: no
// poll passes for it, and none wakes the idle worker.
TEST_F(SysThreadTest, AnIdleWorkerSleepsUntilASubmissionWhichStartsAtOnce) {
  ASSERT_TRUE(worker_.Start(3, 0));
  clock_.WaitForSleepersAhead(1);
  Poll();  // the first poll found nothing
  EXPECT_GT(clock_.EarliestDeadline(), clock_.MonotonicNanoseconds() + 10 * kPoll)
      << "no poll is due";
  EXPECT_EQ(worker_.Submit(OnRun, 1, 0, OnStart, OnFinish), 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (trace_.Events() != "s1r1f1!" && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(trace_.Events(), "s1r1f1!") << "the clock did not move";
  // The next job still waits for the poll after the one that ran.
  EXPECT_EQ(worker_.Submit(OnRun, 2, 0, OnStart), 0);
  clock_.WaitForSleepersAhead(1);
  EXPECT_EQ(trace_.Events(), "s1r1f1!");
  Poll();
  EXPECT_EQ(trace_.Events(), "s1r1f1!s2r2");
}

// A job that, once the worker is asked to stop, tries to queue another behind itself.
std::atomic<bool> gJobRunning{false};
std::atomic<int32_t> gSubmittedWhileStopping{-2};

void SubmitOnceStopping(SysJob* job) {
  gJobRunning = true;
  while (!THREAD_stoprequested()) std::this_thread::yield();
  gSubmittedWhileStopping = job->owner->Submit(OnRun, 2, 0);
}

TEST_F(SysThreadTest, AJobSubmittedWhileStoppingIsRefused) {
  gJobRunning = false;
  gSubmittedWhileStopping = -2;
  ASSERT_TRUE(worker_.Start(2, 0));
  clock_.WaitForSleepersAhead(1);
  ASSERT_EQ(worker_.Submit(SubmitOnceStopping, 1, 0), 0);
  clock_.Advance(kPoll);
  while (!gJobRunning) std::this_thread::yield();
  EXPECT_TRUE(worker_.Stop());
  EXPECT_EQ(gSubmittedWhileStopping.load(), -1) << "the worker would never run it";
  EXPECT_EQ(trace_.Events(), "");
}

TEST(BackgroundWorker, IsNamedAndStopsOnTheSystemClock) {
  MemoryManager_Startup();
  THREAD_init();
  SysThread& worker = GetBackgroundWorker();
  EXPECT_STREQ(worker.Name(), "Background");
  EXPECT_EQ(&GetBackgroundWorker(), &worker);
  ASSERT_TRUE(worker.Start(3, 262144));
  // A real 100 ms poll is cut short by the stop.
  EXPECT_TRUE(worker.Stop());
}

}  // namespace
