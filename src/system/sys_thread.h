#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/critical_section.h"
#include "platform/thread.h"

class SysThread;

// One job: up to three callbacks, run in the order start, run, finish on the worker.
struct SysJob {
  using Callback = void (*)(SysJob* job);

  Callback run;
  Callback start;
  Callback finish;
  SysThread* owner;
  uintptr_t userWord;
  int32_t status;  // the record's index until it is submitted, then 0
  int32_t priority;
  std::atomic<bool> done;
};

// Runs submitted jobs one at a time on a low-priority thread, which looks for work every
// 10 timer ticks and runs at most one job per look; with nothing pending it sleeps until a
// submission wakes it, so that the next job starts at once (never sooner than 10 ticks after
// the last look). Start and Stop belong to the owner's
// thread; the other operations may be called from any thread while the worker runs.
class SysThread {
 public:
  static constexpr uint32_t kPollTicks = 10;
  static constexpr int32_t kIdlePriority = -3;
  static constexpr uint32_t kStackPattern = 0xBAD4C0DEu;

  SysThread();
  // Stops the worker.
  ~SysThread();
  SysThread(const SysThread&) = delete;
  SysThread& operator=(const SysThread&) = delete;

  void SetName(const char* name) { name_ = name; }
  const char* Name() const { return name_; }

  // Makes `jobCount` job records and the stack block, then starts the thread. False when
  // already running, for a count below 1, or when the memory or the thread cannot be had
  // (nothing is left running then).
  bool Start(int32_t jobCount, std::size_t stackSize);
  // Queues a job; -1 when no job record is free (also while stopping or stopped), else the
  // job's status word.
  int32_t Submit(SysJob::Callback run, uintptr_t userWord, int32_t priority,
                 SysJob::Callback start = nullptr, SysJob::Callback finish = nullptr);
  // From submission until the job's finish callback has returned.
  bool IsBusy();
  // Wakes the thread, waits for it to end (a running job first completes), marks every job
  // done and frees the records. False when not running.
  bool Stop();

  void MarkCurrentJobDone();
  void MarkAllJobsDone();
  // -1 without a current job.
  int32_t CurrentJobStatus();
  // 0 for an index outside the records.
  uintptr_t JobUserWord(int32_t index);

  bool IsRunning() const { return running_.load(); }
  int32_t JobCount() const { return jobCount_; }
  std::size_t StackSize() const { return stackSize_; }
  const uint32_t* StackBlock() const { return stackStart_; }

 private:
  static void Entry(void* self);
  void Loop();
  bool HasPending();
  void FreeMemory();

  // Lives as long as the object, so that calls racing a stop find it; guards every member
  // below but the atomics.
  CriticalSection lock_ = {};
  PlatformThread thread_ = {};
  const char* name_ = nullptr;
  uint32_t* stackStart_ = nullptr;
  uint32_t* stackEnd_ = nullptr;
  SysJob* jobs_ = nullptr;
  SysJob* current_ = nullptr;  // under the lock
  std::deque<SysJob*> pending_;
  std::deque<SysJob*> free_;
  int32_t jobCount_ = 0;
  std::size_t stackSize_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<bool> quit_{false};
};

// The game's "Background" worker.
SysThread& GetBackgroundWorker();
