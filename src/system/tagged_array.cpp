/*
 * Takes ordered-map blocks from the global heap: a request that overflows or fails gives null
 * instead of throwing, and one deallocator serves both allocators.
 */
#include "system/tagged_array.h"

#include <limits>
#include <new>

namespace {
constexpr std::size_t kOrderedMapNodeSize = 12;
}

void* OrderedMap_AllocateNodes(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() / kOrderedMapNodeSize) return nullptr;
  return ::operator new(n * kOrderedMapNodeSize, std::nothrow);
}

void* OrderedMap_AllocateBytes(std::size_t n) { return ::operator new(n, std::nothrow); }

void OrderedMap_Deallocate(void* block) { ::operator delete(block); }
