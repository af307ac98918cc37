// Global new and delete. With the pools' backing they are the EXTERN pool's; with the
// runtime's they hand every call on to the operator that stands behind ours (a sanitizer's,
// which checks every pairing, or the C++ library's), so that one build serves both.

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/print.h"
#include "system/memory_manager.h"
#include "system/pool_backing.h"

// Where a sanitizer's runtime is linked into the program with operators of its own (clang's
// ThreadSanitizer), ours give way to them: global new is then always the runtime's.
#if defined(AGFX_GLOBAL_NEW_GIVES_WAY)
#define AGFX_GLOBAL_OPERATOR __attribute__((weak))
constexpr bool kGlobalNewIsOurs = false;
#else
#define AGFX_GLOBAL_OPERATOR
constexpr bool kGlobalNewIsOurs = true;
#endif

#if defined(AGFX_GLOBAL_NEW_GIVES_WAY)
// The first new no longer reads the backing: the program reads it as it starts, so that a
// wrong setting is still refused before anything runs.
[[maybe_unused]] static const bool kBackingReadAtStart =
    (ProgramBacking(), true);
#endif

bool GlobalNewUsesPools() {
  return kGlobalNewIsOurs && ProgramBacking() == MemoryManager::Backing::kPools;
}

namespace {

thread_local uint64_t tGlobalNewCalls = 0;

// Every new asks this first, so it also counts the call.
bool UsePools() { return GlobalNewUsesPools(); }
bool CountedUsePools() {
  ++tGlobalNewCalls;
  return UsePools();
}

// A new that returned null would construct at address 0.
void* Served(void* block, std::size_t size) {
  if (block == nullptr) PRINT_raise("GlobalNew - OUT OF MEMORY (%zu BYTES)\n", size);
  return block;
}

// The next definition of a mangled operator after this program's own. Every C++ program
// links a library that defines them all, so a missing one is a broken installation.
template <typename Fn>
Fn Next(const char* symbol) {
  void* found = dlsym(RTLD_NEXT, symbol);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Fn>(found);
}

using NewFn = void* (*)(std::size_t);
using NewNothrowFn = void* (*)(std::size_t, const std::nothrow_t&);
using NewAlignedFn = void* (*)(std::size_t, std::align_val_t);
using NewAlignedNothrowFn = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);
using DeleteFn = void (*)(void*);
using DeleteNothrowFn = void (*)(void*, const std::nothrow_t&);
using DeleteSizedFn = void (*)(void*, std::size_t);
using DeleteAlignedFn = void (*)(void*, std::align_val_t);
using DeleteSizedAlignedFn = void (*)(void*, std::size_t, std::align_val_t);
using DeleteAlignedNothrowFn = void (*)(void*, std::align_val_t, const std::nothrow_t&);

// One look-up per operator, on its first call.
#define AGFX_RUNTIME_OPERATOR(Type, symbol) \
  ([]() -> Type {                           \
    static const Type next = Next<Type>(symbol); \
    return next;                            \
  }())

}  // namespace

uint64_t GlobalNewCallsOnThisThread() { return tGlobalNewCalls; }

AGFX_GLOBAL_OPERATOR void* operator new(std::size_t size) {
  if (!CountedUsePools()) return AGFX_RUNTIME_OPERATOR(NewFn, "_Znwm")(size);
  return Served(GlobalNew(size), size);
}
AGFX_GLOBAL_OPERATOR void* operator new[](std::size_t size) {
  if (!CountedUsePools()) return AGFX_RUNTIME_OPERATOR(NewFn, "_Znam")(size);
  return Served(GlobalNewArray(size), size);
}
AGFX_GLOBAL_OPERATOR void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  if (!CountedUsePools()) return AGFX_RUNTIME_OPERATOR(NewNothrowFn, "_ZnwmRKSt9nothrow_t")(size, tag);
  return GlobalNew(size);
}
AGFX_GLOBAL_OPERATOR void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  if (!CountedUsePools()) return AGFX_RUNTIME_OPERATOR(NewNothrowFn, "_ZnamRKSt9nothrow_t")(size, tag);
  return GlobalNewArray(size);
}
AGFX_GLOBAL_OPERATOR void* operator new(std::size_t size, std::align_val_t alignment) {
  if (!CountedUsePools()) {
    return AGFX_RUNTIME_OPERATOR(NewAlignedFn, "_ZnwmSt11align_val_t")(size, alignment);
  }
  return Served(GlobalNewAligned(size, static_cast<std::size_t>(alignment)), size);
}
AGFX_GLOBAL_OPERATOR void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (!CountedUsePools()) {
    return AGFX_RUNTIME_OPERATOR(NewAlignedFn, "_ZnamSt11align_val_t")(size, alignment);
  }
  return Served(GlobalNewAligned(size, static_cast<std::size_t>(alignment)), size);
}
AGFX_GLOBAL_OPERATOR void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& tag) noexcept {
  if (!CountedUsePools()) {
    return AGFX_RUNTIME_OPERATOR(NewAlignedNothrowFn, "_ZnwmSt11align_val_tRKSt9nothrow_t")(
        size, alignment, tag);
  }
  return GlobalNewAligned(size, static_cast<std::size_t>(alignment));
}
AGFX_GLOBAL_OPERATOR void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
  if (!CountedUsePools()) {
    return AGFX_RUNTIME_OPERATOR(NewAlignedNothrowFn, "_ZnamSt11align_val_tRKSt9nothrow_t")(
        size, alignment, tag);
  }
  return GlobalNewAligned(size, static_cast<std::size_t>(alignment));
}

AGFX_GLOBAL_OPERATOR void operator delete(void* address) noexcept {
  if (!UsePools()) return AGFX_RUNTIME_OPERATOR(DeleteFn, "_ZdlPv")(address);
  MemoryManager::Delete(address);
}
AGFX_GLOBAL_OPERATOR void operator delete[](void* address) noexcept {
  if (!UsePools()) return AGFX_RUNTIME_OPERATOR(DeleteFn, "_ZdaPv")(address);
  MemoryManager::DeleteArray(address);
}
AGFX_GLOBAL_OPERATOR void operator delete(void* address, std::size_t size) noexcept {
  if (!UsePools()) return AGFX_RUNTIME_OPERATOR(DeleteSizedFn, "_ZdlPvm")(address, size);
  MemoryManager::Delete(address);
}
AGFX_GLOBAL_OPERATOR void operator delete[](void* address, std::size_t size) noexcept {
  if (!UsePools()) return AGFX_RUNTIME_OPERATOR(DeleteSizedFn, "_ZdaPvm")(address, size);
  MemoryManager::DeleteArray(address);
}
AGFX_GLOBAL_OPERATOR void operator delete(void* address, const std::nothrow_t& tag) noexcept {
  if (!UsePools()) {
    return AGFX_RUNTIME_OPERATOR(DeleteNothrowFn, "_ZdlPvRKSt9nothrow_t")(address, tag);
  }
  MemoryManager::Delete(address);
}
AGFX_GLOBAL_OPERATOR void operator delete[](void* address, const std::nothrow_t& tag) noexcept {
  if (!UsePools()) {
    return AGFX_RUNTIME_OPERATOR(DeleteNothrowFn, "_ZdaPvRKSt9nothrow_t")(address, tag);
  }
  MemoryManager::DeleteArray(address);
}
AGFX_GLOBAL_OPERATOR void operator delete(void* address, std::align_val_t alignment) noexcept {
  if (!UsePools()) {
    return AGFX_RUNTIME_OPERATOR(DeleteAlignedFn, "_ZdlPvSt11align_val_t")(address, alignment);
  }
  MemoryManager::Delete(address);
}
AGFX_GLOBAL_OPERATOR void operator delete[](void* address, std::align_val_t alignment) noexcept {
  if (!UsePools()) {
    return AGFX_RUNTIME_OPERATOR(DeleteAlignedFn, "_ZdaPvSt11align_val_t")(address, alignment);
  }
  MemoryManager::DeleteArray(address);
}
AGFX_GLOBAL_OPERATOR void operator delete(void* address, std::size_t size, std::align_val_t alignment) noexcept {
  if (!UsePools()) {
    return AGFX_RUNTIME_OPERATOR(DeleteSizedAlignedFn, "_ZdlPvmSt11align_val_t")(address, size,
                                                                                 alignment);
  }
  MemoryManager::Delete(address);
}
AGFX_GLOBAL_OPERATOR void operator delete[](void* address, std::size_t size, std::align_val_t alignment) noexcept {
  if (!UsePools()) {
    return AGFX_RUNTIME_OPERATOR(DeleteSizedAlignedFn, "_ZdaPvmSt11align_val_t")(address, size,
                                                                                 alignment);
  }
  MemoryManager::DeleteArray(address);
}
AGFX_GLOBAL_OPERATOR void operator delete(void* address, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
  if (!UsePools()) {
    return AGFX_RUNTIME_OPERATOR(DeleteAlignedNothrowFn,
                                 "_ZdlPvSt11align_val_tRKSt9nothrow_t")(address, alignment, tag);
  }
  MemoryManager::Delete(address);
}
AGFX_GLOBAL_OPERATOR void operator delete[](void* address, std::align_val_t alignment,
                       const std::nothrow_t& tag) noexcept {
  if (!UsePools()) {
    return AGFX_RUNTIME_OPERATOR(DeleteAlignedNothrowFn,
                                 "_ZdaPvSt11align_val_tRKSt9nothrow_t")(address, alignment, tag);
  }
  MemoryManager::DeleteArray(address);
}
