#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The online library's lock: recursive for the thread that holds it, with a try that never
// waits. Every operation given a null lock works on the library's global lock.
struct SdkLock {
  std::atomic<uint32_t> owner{0};  // library thread id of the holder, 0 when free
  uint32_t count = 0;              // recursion depth; touched only by the holder
  std::mutex mutex;
};

void SdkLockInit(SdkLock* lock);
void SdkLockDestroy(SdkLock* lock);
void SdkLockEnter(SdkLock* lock);
// 1 when taken or re-entered, 0 when another thread holds the lock.
int32_t SdkLockTry(SdkLock* lock);
void SdkLockLeave(SdkLock* lock);
// True when the calling thread holds the lock (at any depth).
bool SdkLockHeldByCaller(SdkLock* lock);
// True when the calling thread holds any lock of the library, its own or a module's.
bool SdkLockAnyHeldByCaller();

// The library's id of the calling thread (never 0).
uint32_t SdkThreadId();
