#pragma once

// The backing of the program's pools, chosen once when the process starts: the memory
// pools, or the C runtime, so that the sanitizers see each block. Builds with test hooks
// read "AGFX_POOL_BACKING" ("pools" or "runtime") before the first allocation, so that one
// sanitizer build serves both; otherwise, and when it is unset, the build's default holds
// (the runtime in sanitizer builds, the pools elsewhere). Any other value ends the process
// with exit code 2 before anything runs.

#include "system/memory_manager.h"

MemoryManager::Backing ProgramBacking();
