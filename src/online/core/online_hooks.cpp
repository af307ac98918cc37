/*
 * Routes the online library's memory requests to allocators that the program installs, and keeps
 * the service identity. Both are held as copies in globals without locking. The hook table has to
 * be installed before the first allocation, since requests return null until then. Replacing it
 * while blocks are live would send them to the new table's free functions.
 */
#include "online/core/online_hooks.h"

#include <cstdint>

#include "online/core/four_cc.h"

namespace {

OnlineHookTable gHookTable{};
ServiceIdentity gServiceIdentity{};

// "<group>-<tag>"; a buffer of the calling thread, valid until its next allocation.
const char* ModuleAllocationName(uint32_t tag, uint32_t group) {
  // Four characters, a dash, four characters and the terminator make 10 bytes.
  thread_local char name[10];
  FourCCToText(group, name);
  name[4] = '-';
  FourCCToText(tag, name + 5);
  return name;
}

}  // namespace

void InstallOnlineHookTable(const OnlineHookTable* table) {
  OnlineHookTable installed = *table;
  // Each missing allocator is filled in together with its free function, so a block goes back to
  // the family it came from.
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

void* P2PNet_MemAlloc(size_t size, uint32_t tag, uint32_t group) {
  // The override is tested first here and in P2PNet_MemFree; the two must keep the same order, or
  // blocks would reach the wrong free function.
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
  // The structure is copied, so the caller's own may go afterwards; the pointer must not be null.
  gServiceIdentity = *identity;
  // The settings magic lives above this layer: the server hands it the game version.
  return true;
}

const ServiceIdentity& GetServiceIdentity() { return gServiceIdentity; }

bool ServiceIdentityValid() { return true; }

const char* P2PNet_GetText(uint32_t /*code*/, ...) { return ""; }
