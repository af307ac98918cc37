/*
 * Exercises a table that maps non-zero keys to typed memory blocks and is held as a sub-table of
 * the name registry. A request goes in as a record with key, type, size and alignment, and Add and
 * Find write the stored block, size and type back into that same record. The fixture brings up the
 * memory manager, the registry and the table in that order for each test. Insert callbacks are
 * registered per type, and the tests that set them undo it at their end.
 */
#include "engine/resource_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/hash_table.h"
#include "engine/name_registry.h"
#include "system/memory_manager.h"

namespace {

class ResourceTableTest : public testing::Test {
 protected:
  // Create hangs the table under the registry's root, so the registry has to be up first. If the
  // assertion fails, gtest skips the test body but still runs TearDown.
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
  }
  // The table goes while the registry that holds it still exists.
  void TearDown() override {
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }

  // Leaves data unset, so a block seen after a call was not put there by the test.
  static ResourceRecord Request(uint32_t key, uint32_t type, uint32_t size,
                                uint32_t alignment = 16) {
    ResourceRecord record;
    record.key = key;
    record.type = type;
    record.size = size;
    record.alignment = alignment;
    record.tag = "ResourceTableTest";
    return record;
  }

  // Looked up afresh on each call, because ReleaseAll removes the sub-table and a kept pointer
  // would not show that.
  static HashTable* Table() {
    return NameRegistry::GetRootTable()->GetSubTable(ResourceTable::kCategory);
  }
};

TEST_F(ResourceTableTest, IsACategoryOfTheRegistryWithFourHundredSlots) {
  ASSERT_NE(Table(), nullptr);
  EXPECT_EQ(Table()->Capacity(), 400u);
  EXPECT_EQ(Table()->OwnerCode(), 0x036C5266u);
  EXPECT_TRUE(ResourceTable::Reserve(1000));
  // Reserve adds room on top of the present capacity, not of the entries in use: 400 + 1000 = 1400
  // even though the table is empty. Growth may go further, hence the lower bound.
  EXPECT_GE(Table()->Capacity(), 1400u);
}

TEST_F(ResourceTableTest, AddingAKnownNameSharesTheExistingBlock) {
  ResourceRecord first = Request(0xC0FFEEu, 7, 100);
  ASSERT_TRUE(ResourceTable::Add(first));
  ASSERT_NE(first.data, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first.data) % 16, 0u);
  // Writes the full 100 bytes, so a block shorter than its recorded size shows up under a
  // sanitizer.
  std::memset(first.data, 0x5A, first.size);

  ResourceRecord again = Request(0xC0FFEEu, 9, 4);
  // False here means that nothing was inserted, not that the caller has no block. The record's own
  // 9 and 4 are overwritten with the stored type 7 and size 100.
  EXPECT_FALSE(ResourceTable::Add(again));
  EXPECT_EQ(again.data, first.data);
  EXPECT_EQ(again.size, 100u);
  EXPECT_EQ(again.type, 7u);

  ResourceRecord found = Request(0xC0FFEEu, 0, 0);
  ASSERT_TRUE(ResourceTable::Find(found));
  EXPECT_EQ(found.data, first.data);
  EXPECT_EQ(found.size, 100u);
  EXPECT_EQ(found.type, 7u);

  ResourceRecord absent = Request(0xBADu, 0, 0);
  EXPECT_FALSE(ResourceTable::Find(absent));
}

// The slot's count tells live from removed, so a type code kept there would lose the types
// 0 and those with the top bit set, and take the sub-table marker for a table to destroy.
TEST_F(ResourceTableTest, EveryTypeCodeIsFoundRemovedAndReleasedLikeAnyOther) {
  const uint32_t types[] = {0u,          1u,          0x7FFFFFFFu, 0x80000000u,
                            0xFFFFFFFFu, HashTable::kSubTableMarker, ResourceTable::kAnimationDataType};
  uint32_t key = 0x1000;
  for (uint32_t type : types) {
    for (int copy = 0; copy < 2; ++copy) {
      ++key;
      // Sizes run from 32 to 38 and differ between neighbouring keys: 0x1001 is 4097, 4097 % 7 is
      // 2, so 34 bytes, and the next key gets 35. A lookup that lands on the neighbour is
      // therefore noticed.
      ResourceRecord record = Request(key, type, 32 + key % 7);
      ASSERT_TRUE(ResourceTable::Add(record)) << std::hex << type;
      // The complement differs from the type in every bit, so the check below passes only if Find
      // writes the type.
      ResourceRecord found = Request(key, ~type, 0);
      ASSERT_TRUE(ResourceTable::Find(found)) << std::hex << type;
      EXPECT_EQ(found.type, type);
      EXPECT_EQ(found.size, 32 + key % 7);
      EXPECT_EQ(found.data, record.data);
    }
    // The first of each pair goes now, the second with ReleaseAll (the sanitizer's leak
    // check sees either going wrong).
    ResourceRecord removed = Request(key - 1, 0, 0);
    ASSERT_TRUE(ResourceTable::Remove(removed)) << std::hex << type;
    EXPECT_EQ(removed.type, type);
    EXPECT_FALSE(ResourceTable::Find(removed));
    EXPECT_FALSE(ResourceTable::Remove(removed));
  }
  // Seven types make fourteen entries, of which seven were removed; a removed slot must not count
  // as used.
  EXPECT_EQ(Table()->Used(), std::size(types));
}

TEST_F(ResourceTableTest, GrowsPastItsFirstCapacity) {
  for (uint32_t key = 1; key <= 1000; ++key) {
    // The multiplier is odd, so multiplying modulo 2^32 maps different keys to different products,
    // none of them 0 here. The 1000 entries exceed the first capacity of 400, and the second loop
    // proves that those added before a growth survive it.
    ResourceRecord record = Request(key * 2654435761u, key, 8);
    ASSERT_TRUE(ResourceTable::Add(record)) << key;
  }
  for (uint32_t key = 1; key <= 1000; ++key) {
    ResourceRecord record = Request(key * 2654435761u, 0, 0);
    ASSERT_TRUE(ResourceTable::Find(record)) << key;
    EXPECT_EQ(record.type, key);
  }
}

TEST_F(ResourceTableTest, ReplaceFreesTheOldBlockButNotTheOneItKeeps) {
  ResourceRecord record = Request(42u, 1, 16);
  ASSERT_TRUE(ResourceTable::Add(record));
  ResourceRecord replacement = Request(42u, 2, 64);
  // The test never frees this block: it belongs to the table once Replace succeeds.
  replacement.data = PoolAlloc(kPoolGame, "ResourceTableTest", 64);
  ASSERT_TRUE(ResourceTable::Replace(replacement));
  ResourceRecord found = Request(42u, 0, 0);
  ASSERT_TRUE(ResourceTable::Find(found));
  EXPECT_EQ(found.data, replacement.data);
  EXPECT_EQ(found.type, 2u);
  EXPECT_EQ(found.size, 64u);
  // The same block again: still valid afterwards (use after free otherwise).
  replacement.type = 3;
  // Replace has to notice that the old and new pointers are equal before it frees the old block.
  ASSERT_TRUE(ResourceTable::Replace(replacement));
  std::memset(replacement.data, 0, 64);
  // Unlike Add, Replace does not insert: key 43 has no entry, so the call fails.
  EXPECT_FALSE(ResourceTable::Replace(Request(43u, 1, 1)));
}

TEST_F(ResourceTableTest, ReleaseAllEmptiesTheTableUntilItIsCreatedAgain) {
  ResourceRecord record = Request(5u, 1, 16);
  ASSERT_TRUE(ResourceTable::Add(record));
  ResourceTable::ReleaseAll();
  EXPECT_EQ(Table(), nullptr);
  ResourceRecord lookup = Request(5u, 0, 0);
  EXPECT_FALSE(ResourceTable::Find(lookup));
  ResourceRecord late = Request(6u, 1, 16);
  EXPECT_FALSE(ResourceTable::Add(late));
  EXPECT_EQ(late.data, nullptr);
  EXPECT_FALSE(ResourceTable::Reserve(10));
  ASSERT_TRUE(ResourceTable::Create());
  // The record refused above is used again unchanged, so a refusal must leave it fit for a later
  // Add.
  EXPECT_TRUE(ResourceTable::Add(late));
}

TEST_F(ResourceTableTest, RefusesBadRequests) {
  // 24 is a multiple of 8 but not a power of two, and is refused.
  ResourceRecord oddAlignment = Request(7u, 1, 16, 24);
  EXPECT_FALSE(ResourceTable::Add(oddAlignment));
  EXPECT_EQ(oddAlignment.data, nullptr);
  ResourceRecord noKey = Request(0u, 1, 16);
  EXPECT_FALSE(ResourceTable::Add(noKey));
  EXPECT_EQ(noKey.data, nullptr);

  ResourceRecord wide = Request(8u, 1, 10, 64);
  ASSERT_TRUE(ResourceTable::Add(wide));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.data) % 64, 0u);
  // Size 0 and alignment 0 are both accepted, and the entry still gets a non-null block.
  ResourceRecord empty = Request(9u, 1, 0, 0);
  ASSERT_TRUE(ResourceTable::Add(empty));
  EXPECT_NE(empty.data, nullptr);
}

}  // namespace

namespace {

// The callbacks take no arguments, so they can report only through globals.
int gFirstCalls = 0;
int gSecondCalls = 0;
void CountFirst() { ++gFirstCalls; }
void CountSecond() { ++gSecondCalls; }

TEST_F(ResourceTableTest, AnInsertCallbackRunsForEachNewEntryOfItsTypeOnly) {
  constexpr uint32_t kWatched = ResourceTable::kAnimationDataType;
  const ResourceTable::InsertCallback previous = ResourceTable::GetInsertCallback(kWatched);
  gFirstCalls = gSecondCalls = 0;
  ASSERT_TRUE(ResourceTable::SetInsertCallback(kWatched, CountFirst));

  ResourceRecord watched = Request(0x100u, kWatched, 8);
  ASSERT_TRUE(ResourceTable::Add(watched));
  ResourceRecord again = Request(0x100u, kWatched, 8);
  EXPECT_FALSE(ResourceTable::Add(again)) << "a shared block inserts nothing";
  ResourceRecord other = Request(0x101u, kWatched + 1, 8);
  ASSERT_TRUE(ResourceTable::Add(other));
  // Three Adds give one call: the second shared a block and the third had another type.
  EXPECT_EQ(gFirstCalls, 1);

  // A second registration for the type takes the first one's place; null removes it.
  ASSERT_TRUE(ResourceTable::SetInsertCallback(kWatched, CountSecond));
  ResourceRecord second = Request(0x102u, kWatched, 8);
  ASSERT_TRUE(ResourceTable::Add(second));
  ASSERT_TRUE(ResourceTable::SetInsertCallback(kWatched, nullptr));
  EXPECT_EQ(ResourceTable::GetInsertCallback(kWatched), nullptr);
  ResourceRecord third = Request(0x103u, kWatched, 8);
  ASSERT_TRUE(ResourceTable::Add(third));
  EXPECT_EQ(gFirstCalls, 1);
  EXPECT_EQ(gSecondCalls, 1);

  ResourceTable::SetInsertCallback(kWatched, previous);
}

TEST_F(ResourceTableTest, InsertCallbacksAreRefusedOnceEverySlotHoldsAnotherType) {
  std::vector<uint32_t> taken;
  for (uint32_t type = 1; ResourceTable::SetInsertCallback(type, CountFirst); ++type) {
    taken.push_back(type);
    // Ends the loop if registration is never refused. Fewer types than the maximum may fit when
    // other code already holds slots.
    ASSERT_LE(taken.size(), ResourceTable::kMaxInsertCallbacks);
  }
  // 0xABC is 2748, beyond the types taken above as long as there are fewer slots than that.
  EXPECT_FALSE(ResourceTable::SetInsertCallback(0xABCu, CountSecond));
  EXPECT_EQ(ResourceTable::GetInsertCallback(0xABCu), nullptr);
  EXPECT_TRUE(ResourceTable::SetInsertCallback(0xABCu, nullptr)) << "nothing to remove";
  for (uint32_t type : taken) ResourceTable::SetInsertCallback(type, nullptr);
  EXPECT_TRUE(ResourceTable::SetInsertCallback(0xABCu, CountSecond));
  ResourceTable::SetInsertCallback(0xABCu, nullptr);
}

}  // namespace
