/*
 * Raises a zero request to one byte, then uses malloc, or posix_memalign for stricter alignment.
 */
#include "platform/runtime_block.h"

#include <cstdlib>

void* AllocateRuntimeBlock(std::size_t bytes, std::size_t alignment) {
  if (bytes == 0) bytes = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
  void* block = nullptr;
  return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}
