#pragma once

#include <cstdint>

// Events for one thread to wake another. An auto-reset event lets one wait through per
// EVENT_set; a manual-reset event stays signalled until EVENT_reset. Time-outs are in timer
// ticks and run on CurrentTimeSource().

struct EventState;

// Plain data, so that it may live in zeroed memory; a zeroed event holds nothing and every
// operation on it reports "not signalled".
struct Event {
  uint32_t reserved;
  EventState* handle;
};

// Creates the event, not signalled; false when it cannot be created.
bool EVENT_create(Event* event, bool manualReset = false);
void EVENT_set(Event* event);
void EVENT_reset(Event* event);
// True when signalled, without waiting; an auto-reset event is reset by it.
bool EVENT_poll(Event* event);
// Waits without a time-out; true once signalled.
bool EVENT_wait(Event* event);
// True when signalled within ticks (0: EVENT_poll).
bool EVENT_waitticks(Event* event, uint32_t ticks);
// Nobody may wait on the event while it is closed.
void EVENT_close(Event* event);
