/*
 * Runs the online library's allocation calls against different hook tables to show which pair of
 * hooks serves each call, then checks the service identity and the server's set-up. The recording
 * allocators note what they were given in globals and forward to malloc, so a test makes a call
 * and then reads the globals. Tests put a table into effect with InstallOnlineHookTable, and the
 * fixture installs an empty one after each of its tests so that no recorder stays behind. Tests
 * that use the server's own hooks start the memory manager before they allocate.
 */
#include "server/online/online_pool_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "online/core/four_cc.h"
#include "server/online/online_server.h"
#include "system/memory_manager.h"

namespace {

std::string gLastName;
size_t gLastSize = 0;
int gTaggedCalls = 0;
int gOverrideCalls = 0;
uint32_t gOverrideTag = 0;
uint32_t gOverrideGroup = 0;

void* TaggedAlloc(const char* name, size_t size, uint32_t) {
  ++gTaggedCalls;
  // A std::string must not be built from a null pointer, so a missing name is recorded as a text
  // the tests can compare.
  gLastName = name != nullptr ? name : "(none)";
  gLastSize = size;
  return std::malloc(size);
}
bool Free(void* block) {
  std::free(block);
  return true;
}
// Shares TaggedAlloc's signature but leaves gTaggedCalls alone, so that counter tells the two
// pairs apart.
void* PlainAlloc(const char* name, size_t size, uint32_t) {
  gLastName = name != nullptr ? name : "(none)";
  return std::malloc(size);
}
void* OverrideAlloc(size_t size, uint32_t tag, uint32_t group) {
  ++gOverrideCalls;
  gOverrideTag = tag;
  gOverrideGroup = group;
  return std::malloc(size);
}

// A table with only the tagged and the plain pair set.
OnlineHookTable TaggedAndPlainHooks() {
  OnlineHookTable table{};
  table.taggedAlloc = &TaggedAlloc;
  table.taggedFree = &Free;
  table.plainAlloc = &PlainAlloc;
  table.plainFree = &Free;
  return table;
}

class OnlineHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    gLastName.clear();
    // The last size, tag and group keep their old values, so a test may read them only after a
    // call that sets them.
    gTaggedCalls = gOverrideCalls = 0;
  }
  void TearDown() override {
    const OnlineHookTable empty{};
    InstallOnlineHookTable(&empty);
  }
};

TEST_F(OnlineHooks, EmptySecondPlainAndNamedPairsTakeThePlainAndTaggedPairs) {
  OnlineHookTable table = TaggedAndPlainHooks();
  InstallOnlineHookTable(&table);
  const OnlineHookTable& installed = GetOnlineHookTable();
  EXPECT_EQ(installed.secondPlainAlloc, &PlainAlloc);
  EXPECT_EQ(installed.secondPlainFree, &Free);
  EXPECT_EQ(installed.namedAlloc, &TaggedAlloc);
  EXPECT_EQ(installed.namedFree, &Free);
  EXPECT_EQ(installed.tagOverrideAlloc, nullptr);

  OnlineHookTable own = table;
  // TaggedAlloc differs from the PlainAlloc that an empty entry would receive, so the check below
  // can tell a kept entry from a filled one.
  own.secondPlainAlloc = &TaggedAlloc;
  own.secondPlainFree = &Free;
  InstallOnlineHookTable(&own);
  EXPECT_EQ(GetOnlineHookTable().secondPlainAlloc, &TaggedAlloc) << "a pair that is set stays";
}

TEST_F(OnlineHooks, ModuleAllocationsNameTheirGroupAndTagUnlessOverridden) {
  OnlineHookTable table = TaggedAndPlainHooks();
  InstallOnlineHookTable(&table);
  // The arguments run size, tag, group, but the name text puts the group first: tag dsoc in group
  // dflt becomes "dflt-dsoc".
  void* block = P2PNet_MemAlloc(48, FourCC("dsoc"), FourCC("dflt"));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(gLastName, "dflt-dsoc");
  EXPECT_EQ(gLastSize, 48u);
  P2PNet_MemFree(block, FourCC("dsoc"), FourCC("dflt"));
  void* plain = P2PNet_Alloc(16, FourCC("dflt"));
  EXPECT_EQ(gLastName, "(none)");
  P2PNet_Free(plain);

  table.tagOverrideAlloc = &OverrideAlloc;
  table.tagOverrideFree = &Free;
  InstallOnlineHookTable(&table);
  gLastName.clear();
  block = P2PNet_MemAlloc(8, FourCC("conn"), 0x67727031);
  EXPECT_EQ(gOverrideCalls, 1);
  EXPECT_EQ(gOverrideTag, FourCC("conn"));
  EXPECT_EQ(gOverrideGroup, 0x67727031u);
  // The one call is the dsoc allocation above. Neither the plain allocation nor the overridden one
  // added to it.
  EXPECT_EQ(gTaggedCalls, 1) << "no name text is built";
  P2PNet_MemFree(block, FourCC("conn"), 0x67727031);
}

TEST_F(OnlineHooks, HalfAnOverridePairIsNotInstalled) {
  struct Case {
    OnlineTagAllocFn alloc;
    OnlineFreeFn free;
  };
  // Each case sets one half of the pair, and the install must drop both. Keeping a lone half would
  // let one pair allocate a block that another pair frees.
  for (const Case& c : {Case{&OverrideAlloc, nullptr}, Case{nullptr, &Free}}) {
    OnlineHookTable table = TaggedAndPlainHooks();
    table.tagOverrideAlloc = c.alloc;
    table.tagOverrideFree = c.free;
    InstallOnlineHookTable(&table);
    EXPECT_EQ(GetOnlineHookTable().tagOverrideAlloc, nullptr);
    EXPECT_EQ(GetOnlineHookTable().tagOverrideFree, nullptr);
    // Reset in each round, because SetUp runs once for the whole test and the counts below are for
    // a single allocation.
    gOverrideCalls = gTaggedCalls = 0;
    void* block = P2PNet_MemAlloc(8, FourCC("conn"), FourCC("dflt"));
    EXPECT_EQ(gOverrideCalls, 0);
    EXPECT_EQ(gTaggedCalls, 1) << "the tagged pair serves alloc and free";
    P2PNet_MemFree(block, FourCC("conn"), FourCC("dflt"));
  }
}

TEST_F(OnlineHooks, WithoutHooksAllocationsFailCleanly) {
  EXPECT_EQ(P2PNet_MemAlloc(8, 1, 2), nullptr);
  EXPECT_EQ(P2PNet_Alloc(8, 2), nullptr);
  // A failed allocation leaves its caller holding null, so both frees must accept null even with
  // no hook to call.
  P2PNet_MemFree(nullptr, 1, 2);
  P2PNet_Free(nullptr);
}

TEST_F(OnlineHooks, TheServersHooksServeTheFirstThreePairs) {
  OnlineHookTable table;
  InstallOnlineHooks(&table);
  EXPECT_NE(table.taggedAlloc, nullptr);
  EXPECT_NE(table.plainAlloc, nullptr);
  EXPECT_NE(table.flaggedAlloc, nullptr);
  // These pairs stay null in the server's table; installing it fills the second plain pair from
  // the plain one and the named pair from the tagged one.
  EXPECT_EQ(table.secondPlainAlloc, nullptr);
  EXPECT_EQ(table.namedAlloc, nullptr);
  EXPECT_EQ(table.tagOverrideAlloc, nullptr);
  MemoryManager_Startup();
  InstallOnlineHookTable(&table);
  void* tagged = P2PNet_MemAlloc(100, FourCC("dsoc"), FourCC("dflt"));
  ASSERT_NE(tagged, nullptr);
  // Freed through the hook rather than P2PNet_MemFree so that its result can be checked. This
  // relies on the library returning the hook's pointer unchanged, with no header of its own in
  // front.
  EXPECT_TRUE(table.taggedFree(tagged));
  // A memory group is no heap flag word: plain blocks of any group come from the pool.
  for (uint32_t group : {FourCC("dflt"), 0xFFFFFFFFu, 0x3Fu}) {
    void* plain = P2PNet_Alloc(64, group);
    ASSERT_NE(plain, nullptr) << std::hex << group;
    P2PNet_Free(plain);
  }
  void* flagged = table.flaggedAlloc("gui", 32, 0);
  ASSERT_NE(flagged, nullptr);
  EXPECT_TRUE(table.flaggedFree(flagged));
}

TEST(ServiceIdentity, TheServersIdentity) {
  struct Case {
    const char* region;
    uint32_t port;
  };
  // KO gets the same port as ko, while an unknown or empty region falls back to the port that eu
  // has.
  const Case cases[] = {{"na", 11190}, {"qa-na", 11190}, {"prof-na", 11190}, {"roa", 11190},
                        {"ko", 11190}, {"KO", 11190},    {"eu", 11180},      {"xx", 11180},
                        {"", 11180}};
  for (const Case& c : cases) EXPECT_EQ(ServicePortOfRegion(c.region), c.port) << c.region;

  // The product text appears whole as regionProductCode, its first four characters as productCode
  // and its first three as seriesPrefix. The region eu leads to port 11180, and 24 becomes
  // maxPlayers.
  const ServiceIdentity identity = BuildServerIdentity("eu", "AGFX10000", 24);
  SetServiceIdentity(&identity);
  const ServiceIdentity& stored = GetServiceIdentity();
  EXPECT_EQ(stored.reserved, 0u);
  EXPECT_EQ(stored.serviceHost[0], '*') << "the lobby connects securely";
  EXPECT_EQ(stored.servicePort, 11180u);
  EXPECT_STREQ(stored.language, "en");
  EXPECT_STREQ(stored.platform, "pc");
  EXPECT_STREQ(stored.seriesPrefix, "AGF");
  EXPECT_STREQ(stored.versionText, "HHC/AGFGPS071");
  EXPECT_STREQ(stored.productCode, "AGFX");
  EXPECT_STREQ(stored.regionProductCode, "AGFX10000");
  EXPECT_EQ(stored.maxPlayers, 24u);
  EXPECT_EQ(stored.peerTimeoutMilliseconds, 10000u);
  EXPECT_EQ(stored.linkBufferSize, 8192u);
  EXPECT_EQ(stored.inputBufferPackets, 14u);
  EXPECT_EQ(stored.outputBufferPackets, 14u);
  EXPECT_EQ(stored.maxPacketSize, 512u);
  EXPECT_EQ(stored.gameVersion, 34u);
  // EXPECT_STREQ tells an empty string from null, so the call has to return a real pointer here.
  EXPECT_STREQ(P2PNet_GetText(1), "");
}

// The server's hooks as the composition root installs them before the set-up, which gives the
// library the identity.
TEST(OnlineServerSetup, TheServersHooksServeTheLibraryAndTheSetUpGivesTheIdentity) {
  MemoryManager_Startup();
  OnlineHookTable table;
  InstallOnlineHooks(&table);
  InstallOnlineHookTable(&table);
  OnlineServer::Setup();
  EXPECT_NE(GetOnlineHookTable().taggedAlloc, nullptr);
  // Read after Setup, this shows that the named pair filled in by the install is still in place.
  EXPECT_EQ(GetOnlineHookTable().namedAlloc, GetOnlineHookTable().taggedAlloc);
  EXPECT_EQ(GetServiceIdentity().gameVersion, 34u);
  void* block = P2PNet_MemAlloc(32, 1, 2);
  EXPECT_NE(block, nullptr);
  P2PNet_MemFree(block, 1, 2);
}

}  // namespace
