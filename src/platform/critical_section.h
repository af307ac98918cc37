#pragma once

#include <pthread.h>

#include <cstdint>

// A lock that the thread holding it may take again (recursive). Plain data, so that it may
// live in memory the platform hands out; CRIT_init prepares it in place.
struct CriticalSection {
  uint32_t marker;
  pthread_mutex_t mutex;
};

// The marker word of a deleted critical section.
constexpr uint32_t kCriticalSectionDeleted = 0x6d757446;

void CRIT_init(CriticalSection* section);
void CRIT_delete(CriticalSection* section);
void CRIT_enter(CriticalSection* section);
void CRIT_leave(CriticalSection* section);

// Holds a critical section for the guard's scope.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection* section) : section_(section) { CRIT_enter(section_); }
  ~CriticalSectionGuard() { CRIT_leave(section_); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection* section_;
};
