// The pooled list: its nodes from one reserved block, handed out first to last, given back
// in list order, a push refused when no node is free, a reserve that cannot be had leaving
// the list as it was, and growth that keeps the elements in order.

#include "audio/pool_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace pool_list_test {
namespace {

using IntList = PoolList<uint32_t>;

// ForEach walks the links from first to last, so comparing this result checks the order of the
// list and not where its nodes lie in memory.
std::vector<uint32_t> Elements(IntList& list) {
  std::vector<uint32_t> out;
  list.ForEach([&](uint32_t v) { out.push_back(v); });
  return out;
}

// Nodes lie side by side, kNodeBytes apart, so index 1 is Storage() plus one node. The index is
// not checked against the capacity; the result is only compared as an address.
const void* NodeAt(const IntList& list, uint32_t index) {
  return static_cast<const unsigned char*>(list.Storage()) + index * IntList::kNodeBytes;
}

class PoolListTest : public ::testing::Test {
 protected:
  void SetUp() override { MemoryManager_Startup(); }
};

TEST_F(PoolListTest, ReserveHandsOutTheBlockFirstNodeFirstAndIgnoresASmallerCapacity) {
  IntList list;
  EXPECT_FALSE(list.PushBack(1)) << "a list never reserved has no node";
  ASSERT_TRUE(list.Reserve(kPoolAudio, 20, "SoundEntryPool"));
  EXPECT_EQ(list.Capacity(), 20u);
  EXPECT_TRUE(list.Owned());
  EXPECT_EQ(list.Pool(), static_cast<int32_t>(kPoolAudio));
  EXPECT_EQ(list.FreeHead(), list.Storage());
  ASSERT_TRUE(list.PushBack(7));
  EXPECT_EQ(static_cast<const void*>(list.First()), list.Storage());
  EXPECT_EQ(list.FreeHead(), NodeAt(list, 1));

  // The address is kept to show that a reserve which does not grow the list leaves its block in
  // place: 8 is below the capacity of 20 and 20 equals it, yet both answer true.
  const void* block = list.Storage();
  EXPECT_TRUE(list.Reserve(kPoolAudio, 8, "SoundEntryPool"));
  EXPECT_TRUE(list.Reserve(kPoolAudio, 20, "SoundEntryPool"));
  EXPECT_EQ(list.Capacity(), 20u);
  EXPECT_EQ(list.Storage(), block) << "nothing changes";
  EXPECT_EQ(Elements(list), (std::vector<uint32_t>{7}));
}

TEST_F(PoolListTest, ClearGivesTheNodesBackInListOrderSoTheLastIsHandedOutNext) {
  IntList list;
  ASSERT_TRUE(list.Reserve(kPoolAudio, 5, "BankList"));
  // The pushes take nodes 0, 1 and 2, which leaves 3 and 4 free.
  for (uint32_t v : {10u, 20u, 30u}) ASSERT_TRUE(list.PushBack(v));
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.First(), nullptr);
  // The three freed nodes come back last first, then the two never used.
  for (uint32_t expected : {2u, 1u, 0u, 3u, 4u}) {
    EXPECT_EQ(list.FreeHead(), NodeAt(list, expected)) << expected;
    // The value pushed is the index of the node it lands in, so the element list checked at the
    // end also records the order in which nodes were handed out.
    ASSERT_TRUE(list.PushBack(expected));
  }
  EXPECT_FALSE(list.PushBack(99)) << "full: refused";
  EXPECT_EQ(list.Count(), 5u);
  EXPECT_EQ(Elements(list), (std::vector<uint32_t>{2, 1, 0, 3, 4}));
}

TEST_F(PoolListTest, EraseInsertAndRelease) {
  IntList list;
  ASSERT_TRUE(list.Reserve(kPoolAudio, 4, "SoundList"));
  for (uint32_t v : {1u, 2u, 3u}) list.PushBack(v);
  IntList::Node* second = list.Next(list.First());
  // Erase answers the node that followed the erased one, so a caller can go on walking. The list
  // is now 1, 3.
  IntList::Node* after = list.Erase(second);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->element, 3u);
  EXPECT_EQ(list.FreeHead(), static_cast<const void*>(second)) << "back at the head of the free list";
  EXPECT_EQ(list.Erase(list.Last()), nullptr) << "nothing after the last";
  list.InsertBefore(list.First(), 0);
  EXPECT_EQ(Elements(list), (std::vector<uint32_t>{0, 1}));
  // Two elements are still listed here. Release drops them with the block and leaves the list as
  // if never reserved, so the last push is refused.
  list.Release();
  EXPECT_EQ(list.Storage(), nullptr);
  EXPECT_EQ(list.Capacity(), 0u);
  EXPECT_FALSE(list.Owned());
  EXPECT_EQ(list.Pool(), IntList::kNoPool);
  EXPECT_FALSE(list.PushBack(1));
}

TEST_F(PoolListTest, GrowingKeepsTheOrderAndAFailedReserveKeepsTheList) {
  IntList list;
  ASSERT_TRUE(list.Reserve(kPoolAudio, 3, "BusRowEntries - Secondary"));
  for (uint32_t v : {5u, 6u, 7u}) list.PushBack(v);
  // More nodes than one pool block can hold.
  EXPECT_FALSE(list.Reserve(kPoolAudio, 0x7FFFFFFFu, "BusRowEntries - Secondary"));
  // The old block must outlive the failed attempt, or the three elements would be lost with it.
  EXPECT_EQ(list.Capacity(), 3u);
  EXPECT_EQ(Elements(list), (std::vector<uint32_t>{5, 6, 7}));

  // 131 is above the capacity of 3, so this reserve has to move the elements into a larger block.
  ASSERT_TRUE(list.Reserve(kPoolAudio, 3 + 128, "BusRowEntries - Secondary"));
  EXPECT_EQ(list.Capacity(), 131u);
  EXPECT_EQ(Elements(list), (std::vector<uint32_t>{5, 6, 7}));
  EXPECT_EQ(static_cast<const void*>(list.First()), list.Storage()) << "moved into the first nodes";
  // A push after the move shows that the last link and the free list were both carried over: 8
  // lands behind 7.
  EXPECT_TRUE(list.PushBack(8));
  EXPECT_EQ(Elements(list), (std::vector<uint32_t>{5, 6, 7, 8}));
}

}  // namespace
}  // namespace pool_list_test
