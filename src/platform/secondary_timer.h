#pragma once

#include "platform/timer.h"

// The secondary timer: a thread that runs up to 8 callbacks once per platform tick, while
// the platform timer runs. This program never starts it.

// Starts the secondary thread; failing to create it is a fatal error.
void wininittimer();
// Adds a callback, starting the secondary timer when needed; a callback already present, or
// a full table, is ignored.
void TIMER_addsecondary(TimerCallback callback);
// Removes a callback; removing the last one stops the secondary timer.
void TIMER_removesecondary(TimerCallback callback);

// Called by the platform timer's thread on every tick: wakes the secondary thread.
void SecondaryTimerTick();

// Told by the secondary timer when it starts and stops: while it runs, the platform timer's
// thread wakes on every tick (defined by the platform timer).
void TimerSecondaryArmed(bool armed);
