#include "online/online_hooks.h"

#include <cstdint>

#include "online/four_cc.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

OnlineHookTable gHookTable{};
ServiceIdentity gServiceIdentity{};

// "<group>-<tag>"; a buffer of the calling thread, valid until its next allocation.
const char* ModuleAllocationName(uint32_t tag, uint32_t group) {
  thread_local char name[10];
  FourCCToText(group, name);
  name[4] = '-';
  FourCCToText(tag, name + 5);
  return name;
}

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

void InstallOnlineHookTable(const OnlineHookTable* table) {
  OnlineHookTable installed = *table;
  if (installed.secondPlainAlloc == nullptr) {
    installed.secondPlainAlloc = installed.plainAlloc;
    installed.secondPlainFree = installed.plainFree;
  }
  if (installed.namedAlloc == nullptr) {
    installed.namedAlloc = installed.taggedAlloc;
    installed.namedFree = installed.taggedFree;
  }
  // Half an override would send its blocks to a free of another allocator.
  if (installed.tagOverrideAlloc == nullptr || installed.tagOverrideFree == nullptr) {
    installed.tagOverrideAlloc = nullptr;
    installed.tagOverrideFree = nullptr;
  }
  gHookTable = installed;
}

const OnlineHookTable& GetOnlineHookTable() { return gHookTable; }

void InstallOnlineHooks(OnlineHookTable* table) {
  *table = OnlineHookTable{};
  table->taggedAlloc = &NetworkTaggedAlloc;
  table->taggedFree = &NetworkFree;
  table->plainAlloc = &NetworkPlainAlloc;
  table->plainFree = &NetworkFree;
  table->flaggedAlloc = &GuiFlaggedAlloc;
  table->flaggedFree = &GuiFree;
}

void* P2PNet_MemAlloc(size_t size, uint32_t tag, uint32_t group) {
  if (gHookTable.tagOverrideAlloc != nullptr) return gHookTable.tagOverrideAlloc(size, tag, group);
  if (gHookTable.taggedAlloc == nullptr) return nullptr;
  return gHookTable.taggedAlloc(ModuleAllocationName(tag, group), size, 0);
}

void P2PNet_MemFree(void* block, uint32_t /*tag*/, uint32_t /*group*/) {
  if (block == nullptr) return;
  if (gHookTable.tagOverrideFree != nullptr) {
    gHookTable.tagOverrideFree(block);
  } else if (gHookTable.taggedFree != nullptr) {
    gHookTable.taggedFree(block);
  }
}

void* P2PNet_Alloc(size_t size, uint32_t group) {
  if (gHookTable.plainAlloc == nullptr) return nullptr;
  return gHookTable.plainAlloc(nullptr, size, group);
}

void P2PNet_Free(void* block) {
  if (block != nullptr && gHookTable.plainFree != nullptr) gHookTable.plainFree(block);
}

bool SetServiceIdentity(const ServiceIdentity* identity) {
  gServiceIdentity = *identity;
  // TODO(pending): published settings. The settings magic takes its game version
  // (gServiceIdentity.gameVersion) here once that module exists.
  return true;
}

const ServiceIdentity& GetServiceIdentity() { return gServiceIdentity; }

bool ServiceIdentityValid() { return true; }

const char* P2PNet_GetText(uint32_t /*code*/, ...) { return ""; }
