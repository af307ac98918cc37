// The hooks the server installs: the network's blocks come from the installed NETWORK-pool
// functions and go back to the same ones, also when someone tries to swap them mid-run; the
// tuning record sizes the tables.

#include "net/objects/net_host_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "net/objects/net_id_table.h"
#include "net/objects/net_object.h"
#include "net/session/session_manager.h"

namespace {

std::set<void*> gHostHooksLive;
int gHostHooksAllocations = 0;

void* HostHooksMalloc(size_t size, uint32_t) {
  void* block = std::malloc(size);
  gHostHooksLive.insert(block);
  ++gHostHooksAllocations;
  return block;
}
bool HostHooksFree(void* block) {
  EXPECT_EQ(gHostHooksLive.erase(block), 1u) << "a block that did not come from the hooks";
  std::free(block);
  return true;
}
void* HostHooksRefuse(size_t, uint32_t) { return nullptr; }

TEST(NetHostHooks, BlocksComeFromTheInstalledPoolAndGoBackToIt) {
  GetSessionManager();  // made once per program: not on this test's small tuning
  StopNetworkObjects();
  gHostHooksAllocations = 0;
  NetHostCallbackTable table{};
  table.malloc = &HostHooksMalloc;
  table.free = &HostHooksFree;
  NetTuningRecord tuning = DefaultNetTuning();
  tuning.idTableSizeBasis = 60;
  InstallNetHostHooks(&tuning, &table);
  ASSERT_TRUE(StartNetworkObjects(GetSessionManager()));
  EXPECT_EQ(GetNetIdTable()->SlotCount(), 97u);
  const uint32_t id = GetSessionManager().AddConnection(PeerLinkRecord{}, 1, 0);
  EXPECT_NE(GetSessionManager().FindGameConnection(id), nullptr);
  EXPECT_EQ(gHostHooksAllocations, 3);  // the table, its slots, the connection
  InstallNetHostHooks(nullptr, nullptr);  // refused for the allocation while running
  EXPECT_EQ(InstalledNetHostCallbacks(), &table);
  GetSessionManager().Reset();
  StopNetworkObjects();
  EXPECT_TRUE(gHostHooksLive.empty());
  InstallNetHostHooks(nullptr, nullptr);
  EXPECT_EQ(InstalledNetHostCallbacks(), nullptr);
}

TEST(NetHostHooks, WithoutMemoryTheNetworkStaysInactive) {
  StopNetworkObjects();
  NetHostCallbackTable table{};
  table.malloc = &HostHooksRefuse;
  table.free = &HostHooksFree;
  InstallNetHostHooks(nullptr, &table);
  EXPECT_FALSE(StartNetworkObjects(GetSessionManager()));
  EXPECT_FALSE(IsNetworkActive());
  EXPECT_EQ(GetSessionManager().AddConnection(PeerLinkRecord{}, 1, 0), SessionManager::kNoConnection);
  InstallNetHostHooks(nullptr, nullptr);
}

}  // namespace
