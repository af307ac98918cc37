/*
 * Exercises the network host's callbacks through the table from NetHostCallbacks(), together with
 * the bit-width, tuning and player-index helpers. The memory tests share a fixture that starts the
 * memory manager before each of them, because the table's allocators draw on its pools. The last
 * test drives the peer and level callbacks, whose effects it reads back from a global written by a
 * hook and from the core game's next level hash.
 */
#include "server/game_network/net_host_callbacks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "server/data/core_game.h"
#include "server/data/level_list.h"
#include "system/memory_manager.h"

namespace net_host_callbacks_test {
namespace {

TEST(NetBits, BitsForValue) {
  const struct {
    // A count of distinct values, so the width is that of v - 1: 256 needs 8 bits for 0 to 255,
    // 257 needs 9. A count of 1 still takes one bit, and 0 takes none.
    uint32_t v;
    uint32_t bits;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {256, 8}, {257, 9},
               {0x80000000u, 31}, {0x80000001u, 32}, {0xFFFFFFFFu, 32}};
  for (const auto& c : cases) EXPECT_EQ(BitsForValue(c.v), c.bits) << c.v;
}

TEST(NetTuning, FixedLimits) {
  const NetTuningRecord& t = NetTuning();
  EXPECT_EQ(t.maxPlayers, 32);
  EXPECT_EQ(t.sendIntervalMs, 100);
  EXPECT_EQ(t.idRegistryCapacity, 128);
  EXPECT_EQ(t.objectsPerPacket, 100);
  EXPECT_EQ(t.count6, 6);
  EXPECT_EQ(t.count9, 9);
  EXPECT_EQ(t.firstFreeNetId, 512u);
}

class NetHostMemory : public ::testing::Test {
 protected:
  void SetUp() override { MemoryManager_Startup(); }
  const NetHostCallbackTable& table = NetHostCallbacks();
};

TEST_F(NetHostMemory, CallocZeroesAndRefusesOverflow) {
  // Dirty a block first so that a reused one would show old bytes.
  void* dirty = table.malloc(256, 0);
  ASSERT_NE(dirty, nullptr);
  std::memset(dirty, 0xAB, 256);
  EXPECT_TRUE(table.free(dirty));
  auto* block = static_cast<uint8_t*>(table.calloc(16, 16, 0));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_TRUE(table.free(block));
  // The true product is larger than size_t can hold, so it has to be refused before a wrapped size
  // reaches the pool.
  EXPECT_EQ(table.calloc(SIZE_MAX / 2, 4, 0), nullptr);
  EXPECT_EQ(table.calloc(1u << 20, 1u << 12, 0), nullptr);  // 4 GiB: past the pools' sizes
}

TEST_F(NetHostMemory, ReallocKeepsContentsInTheNetworkPool) {
  auto* block = static_cast<uint8_t*>(table.malloc(64, 0));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i);
  // The new size comes before the block. Since realloc may move the block, only the returned
  // pointer is used from here on.
  auto* grown = static_cast<uint8_t*>(table.realloc(4096, block, 0));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(grown[i], i);
  auto* shrunk = static_cast<uint8_t*>(table.realloc(16, grown, 0));
  ASSERT_NE(shrunk, nullptr);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(shrunk[i], i);
  // The block belongs to the NETWORK pool: its own free takes it.
  EXPECT_TRUE(table.free(shrunk));
  void* fromNull = table.realloc(32, nullptr, 0);
  ASSERT_NE(fromNull, nullptr);
  EXPECT_TRUE(table.free(fromNull));
  auto* aligned = table.mallocAlign(100, 64, 0);
  ASSERT_NE(aligned, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
  EXPECT_TRUE(table.free(aligned));
}

// Global because the hook's lambda captures nothing; -1 is an index no call below passes.
int32_t gReleased = -1;

TEST(NetHostCallbacks, PeerRemovalIdleLevelAndLocalIndex) {
  const NetHostCallbackTable& table = NetHostCallbacks();
  table.removePeerPlayer(3);  // nothing installed: nothing happens
  SetReleasePlayerAvatarHook([](int32_t index) { gReleased = index; });
  table.removePeerPlayer(5);
  EXPECT_EQ(gReleased, 5);
  SetReleasePlayerAvatarHook(nullptr);

  // Cleared first, so that the idle hash can only come from the call.
  GetCoreGame().nextLevelHash = 0;
  table.returnToIdleLevel();
  EXPECT_EQ(GetCoreGame().nextLevelHash, kIdleLevelHash);

  // The server is never a player.
  for (int32_t index : {-1, 0, 4, 31, 255}) EXPECT_FALSE(IsLocalPlayerIndex(index)) << index;
}

}  // namespace
}  // namespace net_host_callbacks_test
