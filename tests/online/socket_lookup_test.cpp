/*
 * Checks address lookups against a live socket layer: a caller gets a record from SocketLookup,
 * polls its Done function until the state is no longer kLookupUnderWay, reads the address and
 * hands the record back through its own Free function. The fixture brings the layer up and down
 * around its tests. The shutdown test does this by hand, because it has to destroy the layer while
 * a lookup is still blocked in a substituted resolver, then swap the memory hooks and release the
 * thread in that order.
 */
#include "online/sockets/socket_lookup.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>

#include "online/sockets/socket_api.h"
#include "online/sockets/socket_layer.h"
#include "online/core/online_hooks.h"
#include "support/online_test_support.h"

namespace {

using online_test::WaitUntil;

class SocketLookups : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketCreate(2), 0); }
  void TearDown() override { SocketDestroy(0); }
};

TEST_F(SocketLookups, DottedAddressesAreReadAtOnce) {
  struct Case {
    const char* name;
    int32_t state;
    uint32_t address;
  };
  const Case cases[] = {
      {"10.20.30.40", kLookupResolved, 0x0A141E28}, {"255.255.255.255", kLookupResolved, 0xFFFFFFFF},
      {"1.2.3", kLookupMalformedAddress, 0},        {"1.2.3.256", kLookupMalformedAddress, 0},
      {"1.2.3.4.5", kLookupMalformedAddress, 0},    {"1..2.3", kLookupMalformedAddress, 0},
      {"", kLookupMalformedAddress, 0},
  };
  for (const Case& c : cases) {
    SocketLookupRecord* lookup = SocketLookup(c.name, 1000);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->Done(lookup), c.state) << c.name;
    EXPECT_EQ(lookup->address, c.address) << c.name;
    lookup->Free(lookup);
  }
  // A negative second argument yields no record even for a well-formed address, so there is
  // nothing to free.
  EXPECT_EQ(SocketLookup("1.2.3.4", -1), nullptr);
}

TEST_F(SocketLookups, NamesResolveOnTheirOwnThread) {
  SocketLookupRecord* local = SocketLookup("localhost", 30000);
  ASSERT_NE(local, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return local->Done(local) != kLookupUnderWay; }, 30));
  EXPECT_EQ(local->Done(local), kLookupResolved);
  EXPECT_EQ(local->address, 0x7F000001u);
  local->Free(local);

  SocketLookupRecord* missing = SocketLookup("no-such-host.invalid", 30000);
  ASSERT_NE(missing, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return missing->Done(missing) != kLookupUnderWay; }, 30));
  EXPECT_EQ(missing->Done(missing), kLookupFailed);
  missing->Free(missing);
}

TEST_F(SocketLookups, FreeingALookupThatStillRunsLeavesTheRecordToItsThread) {
  for (int i = 0; i < 20; ++i) {
    SocketLookupRecord* lookup = SocketLookup("localhost", 30000);
    ASSERT_NE(lookup, nullptr);
    lookup->Free(lookup);  // the thread frees it when it ends; sanitizers see a leak otherwise
  }
  // A lookup started after the twenty abandoned ones must still finish. Each attempt owns its
  // probe and frees it.
  EXPECT_TRUE(WaitUntil([] {
    SocketLookupRecord* probe = SocketLookup("localhost", 30000);
    const bool done = WaitUntil([&] { return probe->Done(probe) != kLookupUnderWay; }, 30);
    probe->Free(probe);
    return done;
  }));
}

TEST_F(SocketLookups, TheLocalAddressTowardADestination) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(4000);
  destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in result{};
  ASSERT_EQ(SocketHostAddress(reinterpret_cast<sockaddr*>(&result), sizeof result,
                              reinterpret_cast<const sockaddr*>(&destination), sizeof destination),
            0);
  EXPECT_EQ(result.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(result.sin_port, destination.sin_port) << "the rest is the destination's";

  EXPECT_EQ(SocketHostAddress(reinterpret_cast<sockaddr*>(&result), sizeof result - 1,
                              reinterpret_cast<const sockaddr*>(&destination), sizeof destination),
            -1);
  sockaddr_in other = destination;
  other.sin_family = AF_INET6;
  // The earlier success left a valid address in the result, so a fill pattern goes in first; the
  // all-zero comparison below then proves that the failing call cleared it.
  std::memset(&result, 0xAA, sizeof result);
  EXPECT_EQ(SocketHostAddress(reinterpret_cast<sockaddr*>(&result), sizeof result,
                              reinterpret_cast<const sockaddr*>(&other), sizeof other),
            -3);
  const sockaddr_in cleared{};
  EXPECT_EQ(std::memcmp(&result, &cleared, sizeof result), 0);
  // In the private network no route leads to 192.168.1.1: the host name's address or 0.
  const uint32_t local = SocketGetLocalAddr();
  EXPECT_TRUE(local == 0 || (local >> 24) == 127) << std::hex << local;
}

// A resolver that blocks until the test lets it go, as one may at shutdown.
std::promise<void>* gResolverEntered = nullptr;
std::shared_future<void> gResolverRelease;

int BlockingResolver(const char*, const char*, const addrinfo*, addrinfo** result) {
  *result = nullptr;
  // A promise can be set only once and a second set_value throws, so only one lookup may run
  // through this resolver per test.
  gResolverEntered->set_value();
  gResolverRelease.wait();
  return EAI_NONAME;
}

bool BlockingResolverLoader(SocketApiTable* table) {
  // The real functions are loaded first, so only name resolution is replaced.
  SocketApiLoadPosix(table);
  table->getaddrinfo = &BlockingResolver;
  return true;
}

std::atomic<int> gLateHookCalls{0};
void* LateAlloc(const char*, size_t, uint32_t) {
  ++gLateHookCalls;
  return nullptr;
}
void* LateTagAlloc(size_t, uint32_t, uint32_t) {
  ++gLateHookCalls;
  return nullptr;
}
bool LateFree(void*) {
  ++gLateHookCalls;
  return false;
}

// The owner frees a lookup whose thread is still in the resolver, and the layer and then the
// program's memory hooks go; the thread ends later and must not reach those hooks.
TEST(SocketLookupAtShutdown, AThreadOutlivingTheLayerNeverUsesItsMemoryHooks) {
  std::promise<void> entered;
  std::promise<void> release;
  // Both globals must be in place before the lookup starts, as its thread uses them inside the
  // resolver.
  gResolverEntered = &entered;
  gResolverRelease = release.get_future().share();
  SocketApiSetLoader(&BlockingResolverLoader);
  ASSERT_EQ(SocketCreate(2), 0);
  SocketLookupRecord* lookup = SocketLookup("held.invalid", 1000);
  ASSERT_NE(lookup, nullptr);
  // Kept for later instead of asserted: returning here would destroy the promises with the thread
  // possibly still using them, and leave the loader installed.
  const bool inResolver =
      entered.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  lookup->Free(lookup);
  SocketDestroy(0);
  SocketApiSetLoader(nullptr);

  const OnlineHookTable installed = GetOnlineHookTable();
  OnlineHookTable gone{};
  gone.taggedAlloc = gone.plainAlloc = gone.flaggedAlloc = &LateAlloc;
  gone.taggedFree = gone.plainFree = gone.flaggedFree = &LateFree;
  gone.tagOverrideAlloc = &LateTagAlloc;
  gone.tagOverrideFree = &LateFree;
  InstallOnlineHookTable(&gone);
  // Zeroed before the release, so the count covers what the thread does from then on.
  gLateHookCalls = 0;
  release.set_value();
  const bool ended = WaitUntil([] { return SocketLookupsRunning() == 0; }, 30);
  // The counting hooks stay until no lookup runs or the wait gives up, and the real ones return
  // before the expectations.
  InstallOnlineHookTable(&installed);
  EXPECT_TRUE(inResolver);
  EXPECT_TRUE(ended);
  EXPECT_EQ(gLateHookCalls.load(), 0);
}

}  // namespace
