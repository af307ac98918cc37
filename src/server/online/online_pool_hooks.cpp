#include "server/online/online_pool_hooks.h"

#include <cstdint>

#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

void* PoolBlock(uint32_t pool, const char* name, size_t size, uint32_t flags) {
  if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
  return PoolAlloc(pool, name, static_cast<int32_t>(size), flags);
}

void* NetworkTaggedAlloc(const char* name, size_t size, uint32_t flags) {
  return PoolBlock(kPoolNetwork, name, size, flags);
}
// The plain pair's third argument is a memory group, not heap flags: the heap would read
// its low bits as a heap id.
void* NetworkPlainAlloc(const char* name, size_t size, uint32_t /*group*/) {
  return PoolBlock(kPoolNetwork, name, size, 0);
}
bool NetworkFree(void* block) {
  PoolFree(kPoolNetwork, block);
  return true;
}
void* GuiFlaggedAlloc(const char* name, size_t size, uint32_t flags) {
  return PoolBlock(kPoolGui, name, size, flags);
}
bool GuiFree(void* block) {
  PoolFree(kPoolGui, block);
  return true;
}

}  // namespace

void InstallOnlineHooks(OnlineHookTable* table) {
  *table = OnlineHookTable{};
  table->taggedAlloc = &NetworkTaggedAlloc;
  table->taggedFree = &NetworkFree;
  table->plainAlloc = &NetworkPlainAlloc;
  table->plainFree = &NetworkFree;
  table->flaggedAlloc = &GuiFlaggedAlloc;
  table->flaggedFree = &GuiFree;
}
