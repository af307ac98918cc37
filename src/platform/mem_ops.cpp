/*
 * Clears, copies and fills memory through the C library, with its own pattern fill for values
 * memset cannot express. The selectors only map processor flags to a variant that callers can
 * query; the operations do not consult them. A zero length touches nothing.
 */
#include "platform/mem_ops.h"

#include <cstring>

namespace {

void Store(uint8_t* at, uint32_t value, std::size_t bytes) { std::memcpy(at, &value, bytes); }

// The exact byte layout of a fill whose value is not one byte repeated.
void FillPattern(uint8_t* at, uint32_t value, std::size_t bytes) {
  // Filling 8 bytes with 0x11223344 from an address ending in binary 01 writes 44, then 44 33,
  // then 44 33 22 11, then 44.
  if ((reinterpret_cast<uintptr_t>(at) & 1) && bytes >= 1) {
    Store(at, value, 1);
    at += 1;
    bytes -= 1;
  }
  if ((reinterpret_cast<uintptr_t>(at) & 2) && bytes >= 2) {
    Store(at, value, 2);
    at += 2;
    bytes -= 2;
  }
  for (; bytes >= 4; at += 4, bytes -= 4) Store(at, value, 4);
  if (bytes >= 2) {
    Store(at, value, 2);
    at += 2;
    bytes -= 2;
  }
  if (bytes >= 1) Store(at, value, 1);
}

}  // namespace

MemVariant SelectClearVariant(const CpuDetection& flags) {
  if (flags.sse) return MemVariant::kSseNonTemporal16;
  if (flags.nonTemporalStores) return MemVariant::kNonTemporal8;
  if (flags.mmx) return MemVariant::kMmx8;
  return MemVariant::kPlain4;
}

// Non-temporal stores are tested before SSE, the reverse of the clear: with both flags set a fill
// reports kNonTemporal8, a clear kSseNonTemporal16.
MemVariant SelectFillVariant(const CpuDetection& flags) {
  if (flags.nonTemporalStores) return MemVariant::kNonTemporal8;
  if (flags.sse) return MemVariant::kSseNonTemporal16;
  if (flags.mmx) return MemVariant::kMmx8;
  return MemVariant::kPlain4;
}

MemVariant SelectCopyVariant(const CpuDetection& flags) {
  if (flags.nonTemporalStores) return MemVariant::kNonTemporal8;
  if (flags.sse) return MemVariant::kSseUnaligned16;
  if (flags.mmx) return MemVariant::kMmx8;
  return MemVariant::kPlain4;
}

MemVariant MEM_clearvariant() { return SelectClearVariant(CPU_flags()); }
MemVariant MEM_fillvariant() { return SelectFillVariant(CPU_flags()); }
MemVariant MEM_copyvariant() { return SelectCopyVariant(CPU_flags()); }

void MEM_clear(void* address, std::size_t bytes) {
  if (bytes != 0) std::memset(address, 0, bytes);
}

void MEM_copy(void* destination, const void* source, std::size_t bytes) {
  if (bytes != 0) std::memcpy(destination, source, bytes);
}

void MEM_fill(void* address, uint32_t value, std::size_t bytes) {
  if (bytes == 0) return;
  const uint32_t low = value & 0xFF;
  // A value such as 0x7F7F7F7F is 0x7F times 0x01010101: its bytes are equal, so alignment cannot
  // affect the result.
  if (value == low * 0x01010101u) {
    std::memset(address, static_cast<int>(low), bytes);
  } else {
    FillPattern(static_cast<uint8_t*>(address), value, bytes);
  }
}
