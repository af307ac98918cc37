#pragma once

#include <cstddef>
#include <cstdint>

// The online library takes all its memory from the program through one table of hooks,
// installed once at start-up by the program (which owns the pools), and reads the service
// identity kept here.

using OnlineAllocFn = void* (*)(const char* name, size_t size, uint32_t flags);
using OnlineFreeFn = bool (*)(void* block);
using OnlineTagAllocFn = void* (*)(size_t size, uint32_t tag, uint32_t group);

struct OnlineHookTable {
  OnlineAllocFn taggedAlloc;        // name text, size, flags
  OnlineFreeFn taggedFree;
  OnlineAllocFn plainAlloc;         // name text or null, size, memory group
  OnlineFreeFn plainFree;
  OnlineAllocFn flaggedAlloc;       // name text or null, size, flags
  OnlineFreeFn flaggedFree;
  OnlineAllocFn secondPlainAlloc;   // name text or null, size, flags
  OnlineFreeFn secondPlainFree;
  OnlineAllocFn namedAlloc;         // name text, size, flags
  OnlineFreeFn namedFree;
  OnlineTagAllocFn tagOverrideAlloc;  // size, four-character tag, group; null when absent
  OnlineFreeFn tagOverrideFree;
};

// Copies the table into the global one; empty second-plain and named pairs take the plain
// and the tagged pair. The override pair is installed only when both its hooks are given.
void InstallOnlineHookTable(const OnlineHookTable* table);
const OnlineHookTable& GetOnlineHookTable();

// A module's record: through the override hook when installed, else the tagged hook with
// the name "<group>-<tag>". Null when memory is short or no hook is installed.
void* P2PNet_MemAlloc(size_t size, uint32_t tag, uint32_t group);
void P2PNet_MemFree(void* block, uint32_t tag, uint32_t group);
void* P2PNet_Alloc(size_t size, uint32_t group);
void P2PNet_Free(void* block);

// The identity of this server toward the online service.
struct ServiceIdentity {
  uint32_t reserved;             // 0
  const char* serviceHost;       // begins with '*': the lobby connects securely
  uint32_t servicePort;
  const char* language;
  const char* platform;
  const char* seriesPrefix;
  const char* versionText;
  const char* productCode;
  const char* regionProductCode;
  uint32_t maxPlayers;
  uint32_t peerTimeoutMilliseconds;
  uint32_t linkBufferSize;
  uint32_t inputBufferPackets;
  uint32_t outputBufferPackets;
  uint32_t maxPacketSize;
  uint32_t gameVersion;
};

bool SetServiceIdentity(const ServiceIdentity* identity);
const ServiceIdentity& GetServiceIdentity();
bool ServiceIdentityValid();

// The library's text lookup; this program has no texts for it.
const char* P2PNet_GetText(uint32_t code, ...);
