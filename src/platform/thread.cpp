/*
 * Starts, sleeps, wakes and ends threads over pthreads. The state of each started thread sits in a
 * heap ThreadControl that its PlatformThread record and the running thread share by reference
 * count. CreateThread passes a StartRecord to Trampoline, which copies it, sets the thread-local
 * tControl and runs the entry. Sleeping, waiting, waking and stopping meet at the control's mutex
 * and condition variable: flags change under the mutex before the notify, so a waiter cannot miss
 * them. Callers without a tControl, such as the main thread, sleep on the time source alone.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/time_source.h"
#include "platform/timer.h"

struct ThreadControl {
  // Starts at 2 before the thread exists, so a thread that ends at once cannot free the control
  // while its creator still uses it.
  std::atomic<int> references{2};  // the record and the running thread
  pthread_t thread{};
  uint32_t id = 0;
  std::atomic<int32_t> osPriority{0};
  std::atomic<bool> done{false};
  std::atomic<bool> stopRequested{false};
  bool wakeRequested = false;  // under `mutex`, taken by THREAD_waitwake
  // Notified under `mutex` when the thread ends, is asked to stop or is woken.
  std::mutex mutex;
  std::condition_variable changed;
};

namespace {

constexpr int32_t kLowestPriority = -3;
constexpr int32_t kHighestPriority = 3;
// The Windows thread priority levels, from idle to time critical.
constexpr int32_t kOsPriorities[] = {-15, -2, -1, 0, 1, 2, 15};

void NoHook(uint32_t) {}

std::atomic<ThreadHook> gHook{NoHook};
std::atomic<uint32_t> gNextThreadId{1};
std::atomic<uint32_t> gMainThreadId{0};
std::atomic<int32_t> gMainOsPriority{0};

thread_local ThreadControl* tControl = nullptr;
thread_local uint32_t tThreadId = 0;
// Serves a thread that was neither started here nor recorded as main, so its priority can still be
// set and read back by itself.
thread_local std::atomic<int32_t> tUnrecordedOsPriority{0};

// Gives other threads an id on first use; Trampoline presets the id of a thread started here, so
// that it equals the one in its record. 0 means none yet.
uint32_t CurrentThreadId() {
  if (tThreadId == 0) tThreadId = gNextThreadId.fetch_add(1);
  return tThreadId;
}

bool CallerIsMainThread() {
  uint32_t main = gMainThreadId.load();
  return main != 0 && main == CurrentThreadId();
}

void Release(ThreadControl* control) {
  // fetch_sub returns the count before the subtraction, so 1 marks the last holder.
  if (control->references.fetch_sub(1) == 1) delete control;
}

// Maps by index: priority 3 gives index 3 - (-3) = 6 and so level 15. A value outside -3 to 3
// becomes 0, the normal level.
int32_t ToOsPriority(int32_t priority) {
  if (priority < kLowestPriority || priority > kHighestPriority) return 0;
  return kOsPriorities[priority - kLowestPriority];
}

int32_t FromOsPriority(int32_t osPriority) {
  const int32_t* end = std::end(kOsPriorities);
  const int32_t* found = std::find(std::begin(kOsPriorities), end, osPriority);
  return found == end ? 0 : static_cast<int32_t>(found - std::begin(kOsPriorities)) + kLowestPriority;
}

// Null comes back only for a record that holds no thread. THREAD_CURRENT is a marker address and
// must be ruled out before the record is dereferenced.
std::atomic<int32_t>* PriorityOf(PlatformThread* thread) {
  if (thread == nullptr) return &gMainOsPriority;
  if (thread == THREAD_CURRENT) {
    if (tControl) return &tControl->osPriority;
    return CallerIsMainThread() ? &gMainOsPriority : &tUnrecordedOsPriority;
  }
  return thread->handle ? &thread->handle->osPriority : nullptr;
}

// Lives on the creator's stack until the new thread has taken its copy.
struct StartRecord {
  ThreadEntry entry = nullptr;
  ThreadEntryWithArgument entryWithArgument = nullptr;
  void* argument = nullptr;
  ThreadControl* control = nullptr;
  std::mutex mutex;
  std::condition_variable taken;
  bool started = true;  // cleared by the new thread once it no longer needs the record
};

// Marks the thread ended, also when it leaves through THREAD_exit.
struct EndOfThread {
  ThreadControl* control;
  ~EndOfThread() {
    {
      std::lock_guard<std::mutex> lock(control->mutex);
      control->done = true;
    }
    control->changed.notify_all();
    // Comes last, because it may free the control whose condition variable was just notified.
    Release(control);
  }
};

void* Trampoline(void* raw) {
  StartRecord* start = static_cast<StartRecord*>(raw);
  // Everything is copied out before `started` is cleared; from then on the creator may return and
  // its stack record is gone.
  ThreadEntry entry = start->entry;
  ThreadEntryWithArgument entryWithArgument = start->entryWithArgument;
  void* argument = start->argument;
  ThreadControl* control = start->control;
  tControl = control;
  tThreadId = control->id;
  {
    std::lock_guard<std::mutex> lock(start->mutex);
    start->started = false;
    // Notified with the mutex still held, so the creator cannot leave its wait and destroy the
    // condition variable during this call.
    start->taken.notify_all();
  }
  EndOfThread end{control};
  if (entry) {
    entry();
  } else {
    entryWithArgument(argument);
  }
  return nullptr;
}

bool CreateThread(PlatformThread* thread, ThreadEntry entry,
                  ThreadEntryWithArgument entryWithArgument, void* argument,
                  std::size_t stackSize, int32_t priority) {
  if (thread == nullptr || thread == THREAD_CURRENT || (!entry && !entryWithArgument)) return false;
  // Loaded once, so that the calls with 1 and 0 reach the same hook even when THREAD_sethook
  // replaces it in between.
  ThreadHook hook = gHook.load();
  hook(1);

  ThreadControl* control = new ThreadControl;
  control->id = gNextThreadId.fetch_add(1);
  control->osPriority = ToOsPriority(priority);

  StartRecord start;
  start.entry = entry;
  start.entryWithArgument = entryWithArgument;
  start.argument = argument;
  start.control = control;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN);
    // Rounds up to whole pages: with 4096-byte pages, 20000 gives 24095 / 4096 = 5 pages, or 20480
    // bytes.
    pthread_attr_setstacksize(&attributes, (size + page - 1) / page * page);
  }
  // The record is filled first: the new thread may look at it at once.
  thread->handle = control;
  thread->id = control->id;
  bool created = pthread_create(&control->thread, &attributes, Trampoline, &start) == 0;
  pthread_attr_destroy(&attributes);

  if (created) {
    std::unique_lock<std::mutex> lock(start.mutex);
    start.taken.wait(lock, [&] { return !start.started; });
  } else {
    thread->handle = nullptr;
    // No thread took its share, so the control is deleted directly; a single Release would leave
    // the count at 1.
    delete control;
  }
  hook(0);
  return created;
}

}  // namespace

void THREAD_init() {
  uint32_t none = 0;
  gMainThreadId.compare_exchange_strong(none, CurrentThreadId());
}

bool THREAD_create(PlatformThread* thread, ThreadEntry entry, void*, std::size_t stackSize,
                   int32_t priority) {
  return entry && CreateThread(thread, entry, nullptr, nullptr, stackSize, priority);
}

bool THREAD_createex(PlatformThread* thread, ThreadEntryWithArgument entry, void* argument,
                     void*, std::size_t stackSize, int32_t priority) {
  return entry && CreateThread(thread, nullptr, entry, argument, stackSize, priority);
}

ThreadHook THREAD_sethook(ThreadHook hook) {
  // NoHook stands in for null, so CreateThread can call the hook without a test; the next line
  // turns it back into null for the caller.
  ThreadHook previous = gHook.exchange(hook ? hook : NoHook);
  return previous == NoHook ? nullptr : previous;
}

bool THREAD_sleepuntil(int64_t deadline) {
  ThreadControl* control = tControl;
  if (!control) {
    CurrentTimeSource().SleepUntil(deadline);
    return true;
  }
  std::unique_lock<std::mutex> lock(control->mutex);
  // THREAD_wake notifies the same condition variable, but this predicate looks only at the stop
  // flag. That flag is never cleared, so it holds for each later sleep too.
  return !CurrentTimeSource().WaitUntil(lock, control->changed, deadline,
                                        [control] { return control->stopRequested.load(); });
}

void THREAD_sleepms(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // Widened to 64 bits before multiplying, as the nanoseconds of a few seconds already exceed 32
  // bits.
  THREAD_sleepuntil(CurrentTimeSource().MonotonicNanoseconds() +
                    static_cast<int64_t>(milliseconds) * kNanosecondsPerMillisecond);
}

void THREAD_sleep(uint32_t ticks) {
  if (ticks == 0) {
    std::this_thread::yield();
    return;
  }
  THREAD_sleepuntil(CurrentTimeSource().MonotonicNanoseconds() + TIMER_tickstonanoseconds(ticks));
}

bool THREAD_waitwake(int64_t deadline) {
  ThreadControl* control = tControl;
  if (!control) {
    CurrentTimeSource().SleepUntil(deadline);
    return false;
  }
  std::unique_lock<std::mutex> lock(control->mutex);
  const bool woken = CurrentTimeSource().WaitUntil(lock, control->changed, deadline, [control] {
    return control->wakeRequested || control->stopRequested.load();
  });
  // Cleared under the mutex after a timeout as well; several wakes before one wait therefore count
  // as one. A stop request outranks a wake and makes the result false.
  control->wakeRequested = false;
  return woken && !control->stopRequested.load();
}

void THREAD_wake(PlatformThread* thread) {
  if (thread == nullptr || thread == THREAD_CURRENT || !thread->handle) return;
  ThreadControl* control = thread->handle;
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->wakeRequested = true;
  }
  control->changed.notify_all();
}

bool THREAD_stoprequested() { return tControl && tControl->stopRequested; }

int32_t THREAD_getpriority(PlatformThread* thread) {
  std::atomic<int32_t>* priority = PriorityOf(thread);
  return priority ? FromOsPriority(priority->load()) : 0;
}

void THREAD_setpriority(PlatformThread* thread, int32_t priority) {
  // An out-of-range priority is stored as 0, so THREAD_getpriority then returns 0 rather than the
  // value given.
  if (std::atomic<int32_t>* recorded = PriorityOf(thread)) recorded->store(ToOsPriority(priority));
}

bool THREAD_iscurrent(PlatformThread* thread) {
  if (thread == nullptr) return CallerIsMainThread();
  if (thread == THREAD_CURRENT) return true;
  // Compares ids, not handles: the id outlives THREAD_close, so a detached thread still recognises
  // its record. A zeroed record matches no thread.
  return thread->id != 0 && thread->id == CurrentThreadId();
}

bool THREAD_isdone(PlatformThread* thread) {
  if (thread == nullptr || thread == THREAD_CURRENT || !thread->handle) return false;
  return thread->handle->done;
}

bool THREAD_wait(PlatformThread* thread, uint32_t ticks) {
  // Without a thread of its own the record never ends; an unlimited wait would never return.
  if (thread == nullptr || thread == THREAD_CURRENT || !thread->handle) return false;
  ThreadControl* control = thread->handle;
  std::unique_lock<std::mutex> lock(control->mutex);
  auto ended = [control] { return control->done.load(); };
  if (ticks == 0) {
    control->changed.wait(lock, ended);
    return true;
  }
  // At 100 ticks per second, 250 ticks put the deadline 2.5 seconds ahead. Either way the record
  // stays open and still needs THREAD_kill or THREAD_close.
  int64_t deadline = CurrentTimeSource().MonotonicNanoseconds() + TIMER_tickstonanoseconds(ticks);
  return CurrentTimeSource().WaitUntil(lock, control->changed, deadline, ended);
}

void THREAD_kill(PlatformThread* thread) {
  if (thread == nullptr) return;
  if (thread == THREAD_CURRENT) THREAD_exit();
  ThreadControl* control = thread->handle;
  if (!control) return;
  // A thread cannot join itself, so it detaches through THREAD_close and then exits.
  if (THREAD_iscurrent(thread)) {
    THREAD_close(thread);
    THREAD_exit();
  }
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->stopRequested = true;
  }
  control->changed.notify_all();
  // Blocks until the thread ends by itself; one that neither sleeps here nor polls
  // THREAD_stoprequested delays the caller for as long as it runs. The record's reference keeps
  // the control alive during the join.
  pthread_join(control->thread, nullptr);
  thread->handle = nullptr;
  Release(control);
}

void THREAD_close(PlatformThread* thread) {
  if (thread == nullptr || thread == THREAD_CURRENT || !thread->handle) return;
  ThreadControl* control = thread->handle;
  // Detached before Release, which may free the control holding the pthread handle.
  pthread_detach(control->thread);
  thread->handle = nullptr;
  Release(control);
}

void THREAD_exit() { pthread_exit(nullptr); }
