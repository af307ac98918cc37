/*
 * Wraps a recursive pthread mutex: one thread may enter it again, but must leave as often as it
 * entered. The marker is zero from init until delete stamps it.
 */
#include "platform/critical_section.h"

void CRIT_init(CriticalSection* section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  section->marker = 0;
}

void CRIT_delete(CriticalSection* section) {
  pthread_mutex_destroy(&section->mutex);
  section->marker = kCriticalSectionDeleted;
}

void CRIT_enter(CriticalSection* section) { pthread_mutex_lock(&section->mutex); }

void CRIT_leave(CriticalSection* section) { pthread_mutex_unlock(&section->mutex); }
