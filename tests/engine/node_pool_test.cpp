// The pooled list: acquiring up to its block, release to the free chain, and a larger block
// taking the values over in their order.

#include "engine/node_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace node_pool_test {
namespace {

// Collects the values by following the active list, so comparing the result checks the order of
// the nodes as well as their contents.
std::vector<int> Values(NodePool<int>& pool) {
  std::vector<int> values;
  for (auto* n = pool.First(); n != nullptr; n = pool.Next(n)) values.push_back(n->value);
  return values;
}

TEST(NodePoolTest, AFullPoolGivesNoNodeUntilOneIsReleased) {
  NodePool<int> pool(2);
  pool.Acquire()->value = 1;
  auto* second = pool.Acquire();
  second->value = 2;
  EXPECT_EQ(pool.Acquire(), nullptr);
  pool.Release(second);
  EXPECT_EQ(pool.ActiveCount(), 1);
  ASSERT_NE(pool.Acquire(), nullptr);
  EXPECT_EQ(pool.FreeCount(), 0);
}

TEST(NodePoolTest, ReserveMovesTheValuesInOrderAndOnlyGrows) {
  NodePool<int> empty;
  EXPECT_EQ(empty.Capacity(), 0);
  // A default pool has no block, so it hands out nothing until the first Reserve.
  EXPECT_EQ(empty.Acquire(), nullptr);
  empty.Reserve(1);
  ASSERT_NE(empty.Acquire(), nullptr);

  NodePool<int> pool(3);
  for (int v : {5, 6, 7}) pool.Acquire()->value = v;
  pool.Release(pool.Find(6));
  // A request below the current capacity changes nothing: the pool never shrinks.
  pool.Reserve(2);
  EXPECT_EQ(pool.Capacity(), 3);
  // The values move into the new block, so nodes are reached through the pool again instead of
  // through pointers obtained earlier.
  pool.Reserve(5);
  EXPECT_EQ(pool.Capacity(), 5);
  EXPECT_EQ(pool.ActiveCount(), 2);
  EXPECT_EQ(Values(pool), std::vector<int>({5, 7}));
  // Two values survived the move, so three more fill the five places. New nodes join at the end of
  // the list.
  for (int v : {8, 9, 10}) pool.Acquire()->value = v;
  EXPECT_EQ(pool.Acquire(), nullptr);
  EXPECT_EQ(Values(pool), std::vector<int>({5, 7, 8, 9, 10}));
  EXPECT_EQ(pool.Find(4), nullptr);
  pool.ReleaseAll();
  EXPECT_EQ(pool.FreeCount(), 5);
  EXPECT_EQ(pool.First(), nullptr);
}

}  // namespace
}  // namespace node_pool_test
