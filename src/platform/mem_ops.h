#pragma once

// Block memory operations. Each picks a variant from the processor flags (CPU_flags); on
// x86-64 every variant is served by the C library, whose routines already choose
// non-temporal stores for large blocks.

#include <cstddef>
#include <cstdint>

#include "platform/processor.h"

enum class MemVariant {
  kPlain4,            // plain 4-byte stores or moves
  kMmx8,              // MMX: 8-byte stores or moves
  kNonTemporal8,      // non-temporal 8-byte stores
  kSseNonTemporal16,  // SSE: 16-byte non-temporal stores
  kSseUnaligned16,    // SSE: unaligned 16-byte moves
};

MemVariant SelectClearVariant(const CpuDetection& flags);
MemVariant SelectFillVariant(const CpuDetection& flags);
MemVariant SelectCopyVariant(const CpuDetection& flags);

// The variants the operations use now.
MemVariant MEM_clearvariant();
MemVariant MEM_fillvariant();
MemVariant MEM_copyvariant();

void MEM_clear(void* address, std::size_t bytes);
// The areas must not overlap.
void MEM_copy(void* destination, const void* source, std::size_t bytes);
// Writes `value` as a 32-bit pattern in memory order from the first 4-aligned address on;
// the bytes before it and after the last whole word come from the value's low bytes.
void MEM_fill(void* address, uint32_t value, std::size_t bytes);
