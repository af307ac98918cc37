/*
 * Builds a recursive lock from a plain mutex, an owner id and a depth. Enter and try compare the
 * owner with the caller's id first and go to the mutex only when they differ; leave takes off one
 * level and unlocks at the last. A per-thread count of held locks answers whether the caller holds
 * any.
 */
#include "online/core/sdk_lock.h"

namespace {

SdkLock gGlobalLock;
std::atomic<uint32_t> gNextThreadId{1};

SdkLock* Resolve(SdkLock* lock) { return lock != nullptr ? lock : &gGlobalLock; }

// Locks the calling thread holds, each counted once however deep.
thread_local int tLocksHeld = 0;

}  // namespace

uint32_t SdkThreadId() {
  thread_local const uint32_t id = gNextThreadId.fetch_add(1, std::memory_order_relaxed);
  return id;
}

void SdkLockInit(SdkLock* lock) {
  lock = Resolve(lock);
  lock->owner.store(0, std::memory_order_relaxed);
  lock->count = 0;
}

void SdkLockDestroy(SdkLock* lock) { SdkLockInit(lock); }

void SdkLockEnter(SdkLock* lock) {
  lock = Resolve(lock);
  const uint32_t self = SdkThreadId();
  // Only this thread stores its own id, so a relaxed load that matches proves it holds the lock; a
  // stale other value just leads to the mutex.
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    ++lock->count;
    return;
  }
  lock->mutex.lock();
  lock->owner.store(self, std::memory_order_relaxed);
  lock->count = 1;
  ++tLocksHeld;
}

int32_t SdkLockTry(SdkLock* lock) {
  lock = Resolve(lock);
  const uint32_t self = SdkThreadId();
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    ++lock->count;
    return 1;
  }
  if (!lock->mutex.try_lock()) return 0;
  lock->owner.store(self, std::memory_order_relaxed);
  lock->count = 1;
  ++tLocksHeld;
  return 1;
}

void SdkLockLeave(SdkLock* lock) {
  lock = Resolve(lock);
  // Leaving a lock the caller does not hold would unlock another thread's hold.
  if (lock->owner.load(std::memory_order_relaxed) != SdkThreadId()) return;
  if (lock->count < 2) {
    lock->count = 0;
    // The owner is cleared while the mutex is still held; done after the unlock, it could wipe the
    // id of the next holder.
    lock->owner.store(0, std::memory_order_relaxed);
    lock->mutex.unlock();
    --tLocksHeld;
    return;
  }
  --lock->count;
}

bool SdkLockHeldByCaller(SdkLock* lock) {
  return Resolve(lock)->owner.load(std::memory_order_relaxed) == SdkThreadId();
}

bool SdkLockAnyHeldByCaller() { return tLocksHeld > 0; }
