#include "platform/sync_task.h"

#include <mutex>
#include <thread>

#include "platform/print.h"
#include "platform/tick_time.h"
#include "platform/timer.h"

namespace {

struct SyncTaskSlot {
  SyncTask task;
  uint32_t period;
  uint32_t due;
  bool running;
};

// Guards the table; it is not held while a task runs, so that tasks may add and remove.
std::mutex gMutex;
SyncTaskSlot gSyncTaskSlots[kSyncTaskSlots];

}  // namespace

void SYNCTASK_init() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (SyncTaskSlot& slot : gSyncTaskSlots) slot = SyncTaskSlot{};
}

void SYNCTASK_add(SyncTask task, int32_t period, uint32_t delay) {
  uint32_t ticks = period == kSyncTaskEveryRun    ? 0
                   : period == kSyncTaskEveryTick ? 1
                                                  : static_cast<uint32_t>(period);
  std::unique_lock<std::mutex> lock(gMutex);
  SyncTaskSlot* chosen = nullptr;
  for (SyncTaskSlot& slot : gSyncTaskSlots) {
    if (slot.task == task) chosen = &slot;  // a later match wins
  }
  for (int i = 0; !chosen && i < kSyncTaskSlots; ++i) {
    if (!gSyncTaskSlots[i].task) chosen = &gSyncTaskSlots[i];
  }
  if (!chosen) {
    lock.unlock();
    PRINT_raise("SYNCTASK_add - LIST FULL\n");
  }
  *chosen = SyncTaskSlot{task, ticks, TIMER_getglobaltick() + delay, false};
}

void SYNCTASK_remove(SyncTask task) {
  std::lock_guard<std::mutex> lock(gMutex);
  for (SyncTaskSlot& slot : gSyncTaskSlots) {
    if (task && slot.task == task) slot = SyncTaskSlot{};
  }
}

uint32_t SYNCTASK_run(uintptr_t argument) {
  uint32_t result = 0;
  for (SyncTaskSlot& slot : gSyncTaskSlots) {
    SyncTask task = nullptr;
    uint32_t now = 0;
    uint32_t due = 0;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      now = TIMER_getglobaltick();
      if (!slot.task || slot.running || !TickReached(now, slot.due)) continue;
      slot.running = true;
      task = slot.task;
      due = slot.due;
    }
    // Reached, so the ticks since the due tick are never negative.
    result |= task(argument, static_cast<uint32_t>(TicksSince(now, due)));
    std::lock_guard<std::mutex> lock(gMutex);
    // A task replaced or removed while it ran keeps its new slot contents.
    if (slot.task == task && slot.running) {
      slot.due = now + slot.period;
      slot.running = false;
    }
  }
  return result;
}

uint32_t SYNCTASK_runfor(uint32_t ticks) {
  uint32_t end = TIMER_getglobaltick() + ticks;
  for (;;) {
    uint32_t result = SYNCTASK_run(0);
    if (result != 0 || TickReached(TIMER_getglobaltick(), end)) return result;
    std::this_thread::yield();
  }
}
