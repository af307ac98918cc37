/*
 * Settles which backing the pools use on the first call of ProgramBacking and gives later callers
 * the same stored answer.
 */
#include "system/pool_backing.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr MemoryManager::Backing kBuildDefault =
#if defined(AGFX_POOL_BACKING_DEFAULT_RUNTIME) && AGFX_POOL_BACKING_DEFAULT_RUNTIME
    MemoryManager::Backing::kRuntime;
#else
    MemoryManager::Backing::kPools;
#endif

#if defined(AGFX_TEST_HOOKS) && AGFX_TEST_HOOKS
// Runs inside the first allocation: no allocation and no print channel here.
[[noreturn]] void RefuseSetting() {
  static const char kText[] = "AGFX_POOL_BACKING must be \"pools\" or \"runtime\"\n";
  const ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  // Unlike exit, this runs no exit handlers or static destructors, which could allocate while the
  // first allocation is still waiting for its answer.
  _exit(2);
}
#endif

MemoryManager::Backing ReadBacking() {
#if defined(AGFX_TEST_HOOKS) && AGFX_TEST_HOOKS
  const char* setting = std::getenv("AGFX_POOL_BACKING");
  if (setting == nullptr || *setting == '\0') return kBuildDefault;
  if (std::strcmp(setting, "pools") == 0) return MemoryManager::Backing::kPools;
  if (std::strcmp(setting, "runtime") == 0) return MemoryManager::Backing::kRuntime;
  RefuseSetting();
#else
  return kBuildDefault;
#endif
}

}  // namespace

MemoryManager::Backing ProgramBacking() {
  // Threads racing to the first call wait for one read. ReadBacking must not allocate, since an
  // allocation coming back here would re-enter this unfinished initialisation.
  static const MemoryManager::Backing backing = ReadBacking();
  return backing;
}
