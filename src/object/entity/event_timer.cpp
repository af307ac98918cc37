/*
 * Counts down running timers on a doubly linked list threaded through the timer objects
 * themselves. StartTimer links a timer in, and Stop, expiry or destruction takes it out.
 * AdvanceTimers first ages the whole list and notes what expired, then sends the messages, so
 * handlers can start, stop or destroy timers without disturbing the walk.
 */
#include "object/entity/event_timer.h"

#include "object/entity/event_receiver.h"
#include "object/entity/message.h"
#include "system/memory_manager.h"

namespace {

CEventTimer* gActiveTimersHead = nullptr;
CEventTimer* gActiveTimersTail = nullptr;
// Kept equal to the length of the list; AdvanceTimers sizes its block by it.
int32_t gActiveTimerCount = 0;

constexpr const char* kExpiryListTag = "EventList";

}  // namespace

CEventTimer::CEventTimer(const CEventTimer& other)
    : m_timeLeft(other.m_timeLeft), m_messageId(other.m_messageId), m_pTarget(other.m_pTarget) {}

CEventTimer& CEventTimer::operator=(const CEventTimer& other) {
  if (this == &other) return *this;
  Stop();
  m_timeLeft = other.m_timeLeft;
  m_messageId = other.m_messageId;
  m_pTarget = other.m_pTarget;
  return *this;
}

CEventTimer::~CEventTimer() { Stop(); }

void CEventTimer::Append() {
  m_pPrev = gActiveTimersTail;
  m_pNext = nullptr;
  if (gActiveTimersTail != nullptr) {
    gActiveTimersTail->m_pNext = this;
  } else {
    gActiveTimersHead = this;
  }
  gActiveTimersTail = this;
  m_active = 1;
  ++gActiveTimerCount;
}

void CEventTimer::StartTimer(float ticks, uint32_t messageId, CEventReceiver* target) {
  m_messageId = messageId;
  m_timeLeft = ticks;
  if (target != nullptr) m_pTarget = target;
  if (ticks > 0.0f) {
    if (m_active == 0) Append();
    return;
  }
  // Stopped before firing, so that a handler that starts this timer again is not undone.
  Stop();
  Fire();
}

void CEventTimer::Stop() {
  // A timer outside the list has null links, and unlinking it would reset head and tail and lose
  // the running timers.
  if (m_active == 0) return;
  if (m_pPrev != nullptr) {
    m_pPrev->m_pNext = m_pNext;
  } else {
    gActiveTimersHead = m_pNext;
  }
  if (m_pNext != nullptr) {
    m_pNext->m_pPrev = m_pPrev;
  } else {
    gActiveTimersTail = m_pPrev;
  }
  m_pNext = nullptr;
  m_pPrev = nullptr;
  m_active = 0;
  --gActiveTimerCount;
}

void CEventTimer::Fire() {
  if (m_pTarget == nullptr) return;
  CSimpleMessage message(m_messageId);
  m_pTarget->HandleEvent(message);
}

void AdvanceTimers(float ticks) {
  if (gActiveTimersHead == nullptr) return;

  // The expiry list: a target per entry (nulled by the receiver's destructor while it is on
  // the in-flight chain), then the message ids.
  const int32_t bytes = EventDeliveryListBytes(static_cast<std::size_t>(gActiveTimerCount),
                                               sizeof(uint32_t));
  auto* list = bytes > 0 ? static_cast<EventDeliveryList*>(
                               PoolAlloc(kPoolSystem, kExpiryListTag, bytes))
                         : nullptr;
  if (list == nullptr) return;
  CEventReceiver** targets = list->Entries();
  // Must be computed before the loop, where each Stop lowers gActiveTimerCount.
  auto* ids = reinterpret_cast<uint32_t*>(targets + gActiveTimerCount);

  int32_t expired = 0;
  for (CEventTimer* timer = gActiveTimersHead; timer != nullptr;) {
    // Saved first, because Stop clears the link.
    CEventTimer* next = timer->m_pNext;
    timer->m_timeLeft -= ticks;
    // The negated test also expires a NaN. With 1.5 left and steps of 1.0, the timer stays at 0.5
    // and expires at -0.5.
    if (!(timer->m_timeLeft > 0.0f)) {
      timer->Stop();
      // Stop leaves target and id in place, so they can still be read.
      targets[expired] = timer->m_pTarget;
      ids[expired] = timer->m_messageId;
      ++expired;
    }
    timer = next;
  }

  if (expired > 0) {
    list->count = expired;
    PushEventListInFlight(list);
    for (int32_t i = 0; i < expired; ++i) {
      // Null for a timer without a target as well as for a destroyed one. Stopping a timer from a
      // handler no longer holds back its message once it is listed here.
      if (CEventReceiver* target = targets[i]) {
        CSimpleMessage message(ids[i]);
        target->HandleEvent(message);
      }
    }
    PopEventListInFlight(list);
  }
  PoolFree(kPoolSystem, list);
}

void StopAllTimers() {
  while (gActiveTimersHead != nullptr) gActiveTimersHead->Stop();
}

int32_t ActiveTimerCount() { return gActiveTimerCount; }
