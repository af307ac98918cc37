#pragma once

#include <cstdint>

// The table of exit callbacks: what the platform must undo when the process ends, run from
// the newest registration to the oldest.
using ExitCallback = void (*)();

constexpr int kExitCallbackSlots = 64;
// Exit code of a process ended by a fatal error (a supervisor restarts on failure codes).
constexpr int kExitCodeFatalError = 1;

// Stores the callback in the first empty slot; a callback already present, or a full
// table, changes nothing.
void EXIT_add(ExitCallback callback);
// Empties the callback's slot; returns that slot's index, or kExitCallbackSlots when absent.
int EXIT_remove(ExitCallback callback);
// Calls the callbacks from the last slot to the first, emptying each slot.
void EXIT_callall();
// The fatal-error ending: EXIT_callall, then the buffered output is flushed and the process
// ends with kExitCodeFatalError. A fatal error raised meanwhile (by a callback, or on another
// thread) ends the process at once.
[[noreturn]] void EXIT_run();
// True once EXIT_run has begun: callbacks then leave threads that may be the raising ones, or
// blocked, alone instead of waiting for them.
bool EXIT_fatalending();
