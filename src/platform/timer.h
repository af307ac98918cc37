#pragma once

#include <cstdint>

// The platform timer: ticks at a fixed rate (100 per second in this program) on absolute
// deadlines of CurrentTimeSource(), and up to 8 tick callbacks called on every tick by its
// thread. The thread wakes on every tick only while a callback or the secondary timer needs
// it; otherwise the count is brought up to the clock whenever it is read, and the thread
// wakes once a second to notice time lost to a stopped process. Tick counts are unsigned
// 32-bit and wrap; compare them through platform/tick_time.h.

constexpr int32_t kDefaultTimerRate = 100;
constexpr int kTimerCallbackSlots = 8;

using TimerCallback = void (*)();

// Starts (or restarts) the timer; 0 selects 100 ticks per second. Returns the rate; a rate
// outside 1 to 1000 or a thread that cannot be started is a fatal error.
int32_t TIMER_init(int32_t frequency);
// Stops the timer and ends its thread (also an exit callback).
void TIMER_shutdown();

// Ticks since TIMER_init or TIMER_reset.
uint32_t TIMER_gettick();
// Ticks since the first start, never reset (the tick tasks run on it).
uint32_t TIMER_getglobaltick();
// Ticks per second, 0 while stopped.
int32_t TIMER_getrate();
// The length of `ticks` at the current rate (100 per second while stopped).
int64_t TIMER_tickstonanoseconds(uint32_t ticks);

// Ticks since its previous call.
uint32_t TIMER_elapsed();
// Tick count, TIMER_elapsed's mark and the alarm := 0.
void TIMER_reset();
void TIMER_setalarm(uint32_t ticks);
bool TIMER_alarmdue();
// Runs the tick tasks and yields until the alarm is due; returns the ticks past it.
uint32_t TIMER_waitalarm();
// Runs the tick tasks and yields until `ticks` have passed.
void TIMER_delay(uint32_t ticks);
// While paused (the calls nest) no tick is counted, and the ticks of that time are lost.
void TIMER_pause();
void TIMER_resume();

// Installs (or with null empties) one of the tick callbacks; they run on the timer thread
// in slot order. The first TIMER_init empties all of them.
void TIMER_setcallback(int slot, TimerCallback callback);

// For tests: starts the counters just before their wrap.
void TIMER_setcounters(uint32_t tick, uint32_t globalTick);
