/*
 * Runs queued jobs on one worker thread, using a fixed set of records that circulate between two
 * queues. Start builds the records and puts them all in free_; Submit fills one and moves it to
 * pending_; Loop takes it as current_, runs its callbacks and returns it to free_. The lock guards
 * these moves but is released while callbacks run, so a callback may submit more work. Stop joins
 * the thread before the records are freed.
 */
#include "system/sys_thread.h"

#include <new>

#include "host/time_source.h"
#include "system/memory_manager.h"

namespace {

constexpr char kJobArrayTag[] = "system/sys_thread:98";
constexpr char kStackBlockTag[] = "system/sys_thread:108";
constexpr int64_t kIdleLookNanoseconds = 60 * kNanosecondsPerSecond;

}  // namespace

SysThread::SysThread() { CRIT_init(&lock_); }

SysThread::~SysThread() {
  // The worker must have ended before the lock it uses is deleted.
  Stop();
  CRIT_delete(&lock_);
}

bool SysThread::Start(int32_t jobCount, std::size_t stackSize) {
  CriticalSectionGuard hold(&lock_);
  if (running_.load() || jobCount < 1) return false;
  const std::size_t jobBytes = sizeof(SysJob) * static_cast<std::size_t>(jobCount);
  // PoolAlloc takes a signed 32-bit size, so larger values are refused before the casts below.
  if (jobBytes > INT32_MAX || stackSize > INT32_MAX) return false;

  void* jobMemory = PoolAlloc(kPoolSystem, kJobArrayTag, static_cast<int32_t>(jobBytes));
  // The block only shows how deep a stack would go; the system gives the thread its own.
  void* stackMemory =
      stackSize > 0 ? PoolAlloc(kPoolSystem, kStackBlockTag, static_cast<int32_t>(stackSize))
                    : nullptr;
  if (jobMemory == nullptr || (stackSize > 0 && stackMemory == nullptr)) {
    PoolFree(kPoolSystem, jobMemory);
    PoolFree(kPoolSystem, stackMemory);
    return false;
  }

  jobs_ = static_cast<SysJob*>(jobMemory);
  jobCount_ = jobCount;
  for (int32_t i = 0; i < jobCount; ++i) {
    SysJob* job = new (&jobs_[i]) SysJob{};
    job->status = i;
    free_.push_back(job);
  }
  stackStart_ = static_cast<uint32_t*>(stackMemory);
  // With a stack size of 0 both pointers are null and the fill does nothing. Otherwise whole words
  // are filled, so up to three trailing bytes stay unset.
  stackEnd_ = stackStart_ + stackSize / sizeof(uint32_t);
  for (uint32_t* word = stackStart_; word != stackEnd_; ++word) *word = kStackPattern;
  stackSize_ = stackSize;

  // Both flags are set before the thread exists, because Loop tests quit_ first. The new thread
  // then waits at the lock until Start returns.
  quit_ = false;
  running_ = true;
  if (!THREAD_createex(&thread_, Entry, this, stackStart_, stackSize, kIdlePriority)) {
    running_ = false;
    FreeMemory();
    return false;
  }
  return true;
}

void SysThread::Entry(void* self) { static_cast<SysThread*>(self)->Loop(); }

void SysThread::Loop() {
  while (!quit_.load()) {
    SysJob* job = nullptr;
    {
      CriticalSectionGuard hold(&lock_);
      if (!pending_.empty()) {
        job = pending_.front();
        pending_.pop_front();
        // Set under the same hold as the pop, so IsBusy cannot see the job in neither place.
        current_ = job;
      }
    }
    if (job != nullptr) {
      const int32_t previous = THREAD_getpriority(THREAD_CURRENT);
      THREAD_setpriority(THREAD_CURRENT, job->priority);
      if (job->start != nullptr) job->start(job);
      if (job->run != nullptr) job->run(job);
      if (job->finish != nullptr) job->finish(job);
      THREAD_setpriority(THREAD_CURRENT, previous);
      CriticalSectionGuard hold(&lock_);
      current_ = nullptr;
      // Returning the record at the back means it is reused only after those already free. The
      // hold ends with this block, before the sleep.
      free_.push_back(job);
    }
    THREAD_setpriority(THREAD_CURRENT, kIdlePriority);
    // A stop request ends the sleep early.
    THREAD_sleep(kPollTicks);
    // With nothing pending a poll would find nothing: the worker sleeps until a submission
    // wakes it (looking again now and then), so an idle worker costs no wake-ups.
    while (!quit_.load() && !HasPending()) {
      THREAD_waitwake(CurrentTimeSource().MonotonicNanoseconds() + kIdleLookNanoseconds);
    }
  }
}

// Takes the lock itself for each look, so Loop calls it without holding it and submissions can get
// in between.
bool SysThread::HasPending() {
  CriticalSectionGuard hold(&lock_);
  return !pending_.empty();
}

int32_t SysThread::Submit(SysJob::Callback run, uintptr_t userWord, int32_t priority,
                          SysJob::Callback start, SysJob::Callback finish) {
  CriticalSectionGuard hold(&lock_);
  // Once the stop has begun the worker runs nothing more: a job taken now would be lost.
  if (!running_.load() || quit_.load() || free_.empty()) return -1;
  SysJob* job = free_.front();
  free_.pop_front();
  job->run = run;
  job->start = start;
  job->finish = finish;
  job->owner = this;
  job->userWord = userWord;
  job->status = 0;
  job->priority = priority;
  job->done = false;
  pending_.push_back(job);
  THREAD_wake(&thread_);
  // The lock is still held, so the worker cannot have touched the record; the value is the 0
  // stored above, not an index.
  return job->status;
}

bool SysThread::IsBusy() {
  CriticalSectionGuard hold(&lock_);
  if (!running_.load()) return false;
  return !pending_.empty() || current_ != nullptr;
}

bool SysThread::Stop() {
  {
    CriticalSectionGuard hold(&lock_);
    // Testing quit_ makes a second Stop return false while the first is still joining.
    if (!running_.load() || quit_.load()) return false;
    quit_ = true;
  }
  // Asks the thread to stop, wakes it from its poll and joins it; a running job takes the
  // lock, so it is not held here.
  THREAD_kill(&thread_);
  CriticalSectionGuard hold(&lock_);
  // Must come before running_ is cleared, or it would return without marking anything. It takes
  // the lock again under this hold, so the critical section has to allow re-entry by its owner.
  MarkAllJobsDone();
  running_ = false;
  FreeMemory();
  return true;
}

// Called with the lock held and no worker using the records. The queues hold pointers into jobs_,
// so they are emptied too, and the cleared members let Start run again.
void SysThread::FreeMemory() {
  for (int32_t i = 0; i < jobCount_; ++i) jobs_[i].~SysJob();
  PoolFree(kPoolSystem, jobs_);
  PoolFree(kPoolSystem, stackStart_);
  pending_.clear();
  free_.clear();
  jobs_ = nullptr;
  current_ = nullptr;
  stackStart_ = nullptr;
  stackEnd_ = nullptr;
  jobCount_ = 0;
  stackSize_ = 0;
  thread_ = PlatformThread{};
}

// Meant for use during a job's callbacks: outside them current_ is null and nothing changes. Loop
// does not set the flag itself.
void SysThread::MarkCurrentJobDone() {
  CriticalSectionGuard hold(&lock_);
  if (!running_.load()) return;
  if (current_ != nullptr) current_->done = true;
}

void SysThread::MarkAllJobsDone() {
  CriticalSectionGuard hold(&lock_);
  if (!running_.load()) return;
  for (int32_t i = 0; i < jobCount_; ++i) jobs_[i].done = true;
}

// Submit stores 0 in the status, so a running job gives 0 unless its record was changed since.
int32_t SysThread::CurrentJobStatus() {
  CriticalSectionGuard hold(&lock_);
  if (!running_.load()) return -1;
  return current_ != nullptr ? current_->status : -1;
}

// Indexes records, not submissions. With two records, the third job reuses whichever finished
// first and replaces its word; a record not yet used gives 0.
uintptr_t SysThread::JobUserWord(int32_t index) {
  CriticalSectionGuard hold(&lock_);
  if (!running_.load() || index < 0 || index >= jobCount_) return 0;
  return jobs_[index].userWord;
}

// The worker is built on the first call but not started; the caller still has to call Start. A
// name set earlier is kept.
SysThread& GetBackgroundWorker() {
  static SysThread worker;
  if (worker.Name() == nullptr) worker.SetName("Background");
  return worker;
}
