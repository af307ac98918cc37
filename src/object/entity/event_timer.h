#pragma once

// One-shot countdowns in game ticks (1/59.94 s): on expiry a timer sends a bare message with
// its id to its target. Running timers stand in one list, advanced once a frame by the script
// step. Main thread only.

#include <cstdint>

class CEventReceiver;

class CEventTimer {
 public:
  CEventTimer() = default;
  // Time, message id and target; the copy is not running.
  CEventTimer(const CEventTimer& other);
  // Stops this timer first: a running timer overwritten in place would leave the list linked
  // through it.
  CEventTimer& operator=(const CEventTimer& other);
  // Stops the timer, so that the list never holds a dead one.
  ~CEventTimer();

  // Stores the id and the time, and the target unless it is null (which keeps the old one).
  // A time above 0 runs the timer (a running one keeps its place in the list); any other time
  // (zero, negative, NaN) stops it and fires it before returning.
  void StartTimer(float ticks, uint32_t messageId, CEventReceiver* target);
  // Takes a running timer out of the list; nothing otherwise.
  void Stop();
  void Cancel() { Stop(); }
  // Sends the message to the target now, running or not; nothing without a target.
  void Fire();

  bool IsActive() const { return m_active != 0; }
  float TimeLeft() const { return m_timeLeft; }
  uint32_t MessageId() const { return m_messageId; }
  CEventReceiver* Target() const { return m_pTarget; }

 private:
  friend void AdvanceTimers(float ticks);
  friend void StopAllTimers();

  void Append();

  float m_timeLeft = 0.0f;
  uint32_t m_messageId = 0;
  CEventReceiver* m_pTarget = nullptr;
  CEventTimer* m_pNext = nullptr;
  CEventTimer* m_pPrev = nullptr;
  uint8_t m_active = 0;
};

// Takes the ticks off every running timer; then those that ran out (no longer running) get
// their messages, in list order. A target destroyed by an earlier message of the same call is
// skipped. Nothing is advanced when the pool cannot give the expiry list.
void AdvanceTimers(float ticks);
// Every running timer stops; none fires.
void StopAllTimers();
int32_t ActiveTimerCount();
