#pragma once

// The thirteen named pools. The row index is the pool id every caller passes.

#include <cstddef>
#include <cstdint>

#include "system/small_object_allocator.h"

enum PoolId : uint32_t {
  kPoolDebug = 0,
  kPoolAi = 1,
  kPoolAnim = 2,
  kPoolAudio = 3,
  kPoolGame = 4,
  kPoolGui = 5,
  kPoolNetwork = 6,
  kPoolNetvol = 7,
  kPoolPhysics = 8,
  kPoolRender = 9,
  kPoolSwap = 10,
  kPoolSystem = 11,
  kPoolExtern = 12,
  kPoolCount = 13,
};

struct PoolDefinition {
  const char* name;
  uint32_t alignment;
  // The budget of the 32-bit program.
  uint32_t bytes32;
  // How much larger this build makes it; see the table for the reasons.
  uint32_t scale64;
  // The small-object allocator in front of the heap, or null.
  const SoaConfig* soa;
  // Other threads allocate here, so its small-object allocator is locked.
  bool shared;

  uint32_t Bytes() const { return bytes32 * scale64; }
};

const PoolDefinition& GetPoolDefinition(uint32_t pool);
// The pool's name, "RAM" for anything that is not a pool.
const char* PoolName(uint32_t pool);

constexpr std::size_t kRamHeapBytes = 67'108'864;
