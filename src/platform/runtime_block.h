#pragma once

#include <cstddef>

// A block of the C runtime, freed with std::free: at least one byte (a request of 0 still
// gives a distinct block), aligned to `alignment` when that is above malloc's own (a power of
// two). Null when it cannot be had.
void* AllocateRuntimeBlock(std::size_t bytes, std::size_t alignment = 0);
