/*
 * Checks an array whose storage comes from a chosen pool, and the plain allocation functions of
 * the ordered map. Allocate may be called again on a live array: it replaces the storage and the
 * pool, and cuts the count to the new capacity. With no storage, Begin is null, capacity and count
 * are 0, and after Free or a request for 0 elements the pool reads -1.
 */
#include "system/tagged_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

class TaggedArrayTest : public testing::Test {
 protected:
  void SetUp() override { MemoryManager_Startup(); }
};

TEST_F(TaggedArrayTest, StorageComesFromThePoolAlignedAndGoesBack) {
  TaggedArray<void*> pointers;
  ASSERT_TRUE(pointers.Allocate(kPoolGame, 5, 0, 0));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pointers.Begin()) % kTaggedArrayAlignment, 0u);
  EXPECT_TRUE(pointers.owns());
  EXPECT_EQ(pointers.pool(), static_cast<int32_t>(kPoolGame));
  EXPECT_EQ(pointers.Find(nullptr), pointers.End()) << "empty: the end, equal to begin";
  EXPECT_EQ(pointers.End(), pointers.Begin());
  int values[6];
  // Six values for five places: the first five appends succeed and the sixth is refused, leaving
  // the count at 5.
  for (int& value : values) EXPECT_EQ(pointers.Append(&value), &value != &values[5]);
  EXPECT_EQ(pointers.count(), 5u);
  EXPECT_EQ(pointers.Find(&values[3]), pointers.Begin() + 3);
  EXPECT_EQ(pointers.Find(&values[5]), pointers.End());

  // The view ends after count elements of the element's own size (8 bytes here).
  const CountFirstView<void*> view = pointers.View();
  EXPECT_EQ(view.count, 5u);
  EXPECT_EQ(reinterpret_cast<const char*>(view.end()) - reinterpret_cast<const char*>(view.begin()),
            static_cast<std::ptrdiff_t>(5 * sizeof(void*)));
  std::vector<void*> seen(view.begin(), view.end());
  EXPECT_EQ(seen.back(), &values[4]);

  // The count of 5 survives the new allocation only as far as it fits, so it becomes 3.
  ASSERT_TRUE(pointers.Allocate(kPoolSystem, 3, 0, 0));
  EXPECT_EQ(pointers.count(), 3u) << "the count never exceeds the capacity";
  EXPECT_EQ(pointers.pool(), static_cast<int32_t>(kPoolSystem));
  ASSERT_TRUE(pointers.Allocate(kPoolSystem, 0, 0, 0));
  EXPECT_EQ(pointers.Begin(), nullptr);
  EXPECT_EQ(pointers.capacity(), 0u);
  EXPECT_EQ(pointers.count(), 0u);
  EXPECT_FALSE(pointers.owns());
  EXPECT_EQ(pointers.pool(), -1);
}

TEST_F(TaggedArrayTest, ARequestThatCannotBeServedLeavesNoStorage) {
  TaggedArray<uint32_t> ids;
  ASSERT_TRUE(ids.Allocate(kPoolGame, 4, 0, 0));
  ids.Append(7);
  // At 4 bytes each, 0x40000000 elements need exactly 2^32 bytes, which wraps to 0 in 32 bits; a
  // size worked out that way would look tiny.
  const uint32_t tooMany[] = {0x40000000u, 0xFFFFFFFFu};
  for (const uint32_t capacity : tooMany) {
    // A failed request also gives up the storage held before, here the four elements with the
    // appended 7.
    EXPECT_FALSE(ids.Allocate(kPoolGame, capacity, 0, 0)) << capacity;
    EXPECT_EQ(ids.Begin(), nullptr);
    EXPECT_EQ(ids.capacity(), 0u);
    EXPECT_EQ(ids.count(), 0u);
    EXPECT_FALSE(ids.Append(1));
  }
  ids.Free();
  EXPECT_EQ(ids.pool(), -1);
}

TEST(OrderedMapAllocation, NodesOfTwelveBytesAndPlainBytes) {
  void* nodes = OrderedMap_AllocateNodes(10);
  ASSERT_NE(nodes, nullptr);
  static_cast<char*>(nodes)[119] = 1;  // the whole of 10 x 12 bytes is usable
  OrderedMap_Deallocate(nodes);
  // Times 12 bytes this is about twice SIZE_MAX, so the count must be checked before it is
  // multiplied.
  EXPECT_EQ(OrderedMap_AllocateNodes(SIZE_MAX / 6), nullptr) << "a count whose size overflows";
  void* bytes = OrderedMap_AllocateBytes(3);
  ASSERT_NE(bytes, nullptr);
  OrderedMap_Deallocate(bytes);
}

}  // namespace
