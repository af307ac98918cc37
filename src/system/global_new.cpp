// Global new and delete routed to the pools. AGFX_POOLS_USE_MALLOC builds leave them to the
// runtime (and so to the sanitizers' own versions, which check every pairing).

#include <cstddef>
#include <new>

#include "platform/print.h"
#include "system/memory_manager.h"

#if defined(AGFX_POOLS_USE_MALLOC) && AGFX_POOLS_USE_MALLOC

bool GlobalNewUsesPools() { return false; }

#else

bool GlobalNewUsesPools() { return true; }

namespace {

// A new that returned null would construct at address 0.
void* Served(void* block, std::size_t size) {
  if (block == nullptr) PRINT_raise("GlobalNew - OUT OF MEMORY (%zu BYTES)\n", size);
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Served(GlobalNew(size), size); }
void* operator new[](std::size_t size) { return Served(GlobalNewArray(size), size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return GlobalNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return GlobalNewArray(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Served(GlobalNewAligned(size, static_cast<std::size_t>(alignment)), size);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return Served(GlobalNewAligned(size, static_cast<std::size_t>(alignment)), size);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return GlobalNewAligned(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return GlobalNewAligned(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* address) noexcept { MemoryManager::Delete(address); }
void operator delete[](void* address) noexcept { MemoryManager::DeleteArray(address); }
void operator delete(void* address, std::size_t) noexcept { MemoryManager::Delete(address); }
void operator delete[](void* address, std::size_t) noexcept {
  MemoryManager::DeleteArray(address);
}
void operator delete(void* address, const std::nothrow_t&) noexcept {
  MemoryManager::Delete(address);
}
void operator delete[](void* address, const std::nothrow_t&) noexcept {
  MemoryManager::DeleteArray(address);
}
void operator delete(void* address, std::align_val_t) noexcept { MemoryManager::Delete(address); }
void operator delete[](void* address, std::align_val_t) noexcept {
  MemoryManager::DeleteArray(address);
}
void operator delete(void* address, std::size_t, std::align_val_t) noexcept {
  MemoryManager::Delete(address);
}
void operator delete[](void* address, std::size_t, std::align_val_t) noexcept {
  MemoryManager::DeleteArray(address);
}
void operator delete(void* address, std::align_val_t, const std::nothrow_t&) noexcept {
  MemoryManager::Delete(address);
}
void operator delete[](void* address, std::align_val_t, const std::nothrow_t&) noexcept {
  MemoryManager::DeleteArray(address);
}

#endif
