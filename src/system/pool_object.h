#pragma once

// One object in a block of a named pool, aligned for its type: made by CreateInPool, ended by
// DestroyInPool, which runs the destructor before the block goes back.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "system/memory_manager.h"

// Null when the pool has no room; nothing is constructed then.
template <typename T, typename... Args>
T* CreateInPool(uint32_t pool, const char* tag, Args&&... args) {
  static_assert(sizeof(T) <= static_cast<std::size_t>(INT32_MAX), "larger than any pool block");
  void* memory = PoolAlloc(pool, tag, static_cast<int32_t>(sizeof(T)), 0, alignof(T), 0);
  return memory != nullptr ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

// A null object is left alone; the pointer is null afterwards.
template <typename T>
void DestroyInPool(uint32_t pool, T*& object) {
  if (object == nullptr) return;
  object->~T();
  PoolFree(pool, object);
  object = nullptr;
}

// A base that gives a class its own new and delete on one pool, so that deleting an object
// through any of its bases (with a virtual destructor) gives the block back there. New answers
// null when the pool is full; `kTag` names the blocks in the pool's reports.
template <uint32_t kPool, const char* kTag>
class PoolAllocated {
 public:
  static void* operator new(std::size_t size) noexcept {
    if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    return PoolAlloc(kPool, kTag, static_cast<int32_t>(size), 0, alignof(std::max_align_t), 0);
  }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return operator new(size); }
  static void operator delete(void* block) noexcept { PoolFree(kPool, block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { PoolFree(kPool, block); }
};
