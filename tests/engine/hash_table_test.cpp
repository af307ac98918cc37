/*
 * Checks an open-addressing hash table keyed by nonzero 32-bit numbers. A key starts at its
 * remainder by capacity minus one, and collisions move down one slot at a time, wrapping to the
 * top. A slot's count tells its state: 0 marks it removed, kSubTableMarker says that value holds a
 * pointer to a nested table, and an ordinary count marks a live entry. Removed slots keep the path
 * unbroken for keys beyond them, so lookups, inserts and resizes must all take them into account.
 * Several tests rely on exact slot positions, so a change to the probing order breaks them.
 */
#include "engine/hash_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

using TablePtr = std::unique_ptr<HashTable>;

TablePtr MakeTable(uint32_t capacity, uint32_t owner = 0x2EEA5EF0u) {
  return TablePtr(HashTable::Create(owner, capacity));
}

// The default count of 1 makes a live entry, as a slot with count 0 counts as removed.
HashSlot Record(uint32_t key, uint32_t count = 1, uintptr_t value = 0, uintptr_t value2 = 0) {
  return HashSlot{key, count, value, value2};
}

std::ptrdiff_t IndexOf(const HashTable& table, const HashSlot* slot) {
  // Slots() is read here after the argument's Insert has run, so both pointers belong to the same
  // array even if the insert made the table grow.
  return slot - table.Slots();
}

TEST(HashTable, ProbesStartBelowCapacityMinusOneAndWrapToTheTop) {
  TablePtr table = MakeTable(17);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->OwnerCode(), 0x2EEA5EF0u);
  // Keys 16, 32 and 48 all start at slot 0: the second wraps to slot 16, the third moves down.
  EXPECT_EQ(IndexOf(*table, table->Insert(Record(16))), 0);
  EXPECT_EQ(IndexOf(*table, table->Insert(Record(32))), 16);
  EXPECT_EQ(IndexOf(*table, table->Insert(Record(48))), 15);
  // 15 % 16 gives slot 15, which key 48 already took, so this one lands in 14.
  EXPECT_EQ(IndexOf(*table, table->Insert(Record(15))), 14);
  for (uint32_t key : {16u, 32u, 48u, 15u}) EXPECT_NE(table->Find(key), nullptr) << key;
  EXPECT_EQ(table->Used(), 4u);
}

TEST(HashTable, FindAndInsertRefuseKeyZeroAndDuplicates) {
  TablePtr table = MakeTable(17);
  EXPECT_EQ(table->Find(0), nullptr);
  EXPECT_EQ(table->Insert(Record(0)), nullptr);
  HashSlot* slot = table->Insert(Record(7, 3, 0x1111, 0x2222));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(table->Insert(Record(7, 9)), nullptr);
  EXPECT_EQ(table->Find(7), slot);
  EXPECT_EQ(slot->count, 3u);
  EXPECT_EQ(slot->value, 0x1111u);
  EXPECT_EQ(slot->value2, 0x2222u);
  EXPECT_EQ(table->Find(8), nullptr);
  EXPECT_EQ(table->Used(), 1u);
}

TEST(HashTable, ValuesArePointerSized) {
  TablePtr table = MakeTable(17);
  int object = 0;
  const auto pointer = reinterpret_cast<uintptr_t>(&object);
  table->Insert(Record(42, 1, pointer, ~uintptr_t{0}));
  EXPECT_EQ(reinterpret_cast<int*>(table->Find(42)->value), &object);
  EXPECT_EQ(table->Find(42)->value2, ~uintptr_t{0});
}

TEST(HashTable, ReinsertAfterRemoveTakesTheFirstFreeSlotOnThePath) {
  TablePtr table = MakeTable(17);
  // 5 and 21 share the start slot 5: 5 lands there, 21 one below.
  ASSERT_EQ(IndexOf(*table, table->Insert(Record(5))), 5);
  ASSERT_EQ(IndexOf(*table, table->Insert(Record(21))), 4);
  EXPECT_TRUE(table->Remove(21));
  EXPECT_TRUE(table->Remove(5));
  EXPECT_EQ(table->Find(21), nullptr);
  EXPECT_EQ(table->Used(), 0u);
  // 21 comes back in slot 5, before its old place.
  EXPECT_EQ(IndexOf(*table, table->Insert(Record(21, 2))), 5);
  EXPECT_EQ(table->Find(21)->count, 2u);
  EXPECT_EQ(table->Find(5), nullptr);
}

TEST(HashTable, AKeyStillPresentBeyondAFreeSlotIsNotEnteredTwice) {
  TablePtr table = MakeTable(17);
  table->Insert(Record(5));
  table->Insert(Record(21, 1, 0xAA));
  ASSERT_TRUE(table->Remove(5));  // frees slot 5, in front of 21 on its path
  // Insert has to search the whole path before it uses the free slot 5; stopping there would leave
  // 21 in both slots 5 and 4.
  EXPECT_EQ(table->Insert(Record(21, 1, 0xBB)), nullptr);
  EXPECT_EQ(table->Find(21)->value, 0xAAu);
  // With two copies, removing one would uncover the other, and Find or the visitor below would
  // meet it.
  ASSERT_TRUE(table->Remove(21));
  EXPECT_EQ(table->Find(21), nullptr);

  struct Counter : HashTableVisitor {
    int visits = 0;
    void Visit(HashTable&, HashSlot&) override { ++visits; }
  } counter;
  table->ForEach(counter);
  EXPECT_EQ(counter.visits, 0);
}

TEST(HashTable, RemoveOnlyWhatIsThere) {
  TablePtr table = MakeTable(17);
  EXPECT_FALSE(table->Remove(3));
  table->Insert(Record(3));
  EXPECT_TRUE(table->Remove(3));
  EXPECT_FALSE(table->Remove(3));
  EXPECT_EQ(table->Used(), 0u);
  EXPECT_FALSE(table->Remove(0));
}

TEST(HashTable, AFullTableGrowsByHalfAndKeepsEverything) {
  TablePtr table = MakeTable(4);
  for (uint32_t key = 1; key <= 4; ++key) ASSERT_NE(table->Insert(Record(key, key)), nullptr);
  EXPECT_EQ(table->Capacity(), 4u);
  ASSERT_NE(table->Insert(Record(5, 5)), nullptr);
  EXPECT_EQ(table->Capacity(), 6u);
  for (uint32_t key = 1; key <= 5; ++key) EXPECT_EQ(table->Find(key)->count, key);

  // These multiples of 7919 begin at 47514 and cannot repeat keys 1 to 5, so 5 + 495 = 500 entries
  // are in use at the end.
  for (uint32_t key = 6; key <= 500; ++key)
    ASSERT_NE(table->Insert(Record(key * 7919, key)), nullptr);
  for (uint32_t key = 6; key <= 500; ++key) EXPECT_EQ(table->Find(key * 7919)->count, key);
  EXPECT_EQ(table->Used(), 500u);
}

TEST(HashTable, TinyCapacitiesAreRaisedSoProbingWorks) {
  // Start slots lie below capacity minus one, so a capacity of 1 would leave none and 0 would wrap
  // around.
  for (uint32_t capacity : {0u, 1u}) {
    TablePtr table = MakeTable(capacity);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Capacity(), HashTable::kMinCapacity);
    for (uint32_t key = 1; key <= 10; ++key) ASSERT_NE(table->Insert(Record(key)), nullptr);
    for (uint32_t key = 1; key <= 10; ++key) EXPECT_NE(table->Find(key), nullptr);
    // Asks for fewer slots than the ten live entries need; the call succeeds without losing any of
    // them.
    EXPECT_TRUE(table->Resize(1));
    for (uint32_t key = 1; key <= 10; ++key) EXPECT_NE(table->Find(key), nullptr);
  }
}

TEST(HashTable, ResizeKeepsRemovedSlotsAsRemoved) {
  TablePtr table = MakeTable(17);
  // All three start at slot 3 and fill 3, 2 and 1, so removing 19 leaves a removed slot between
  // two live ones.
  for (uint32_t key : {3u, 19u, 35u}) table->Insert(Record(key));
  table->Remove(19);
  ASSERT_TRUE(table->Resize(40));
  EXPECT_EQ(table->Capacity(), 40u);
  EXPECT_EQ(table->Find(19), nullptr);
  EXPECT_NE(table->Find(3), nullptr);
  EXPECT_NE(table->Find(35), nullptr);
  int markers = 0;
  for (uint32_t i = 0; i < table->Capacity(); ++i) {
    // Find cannot tell a removed key from one never entered, so the raw slots are searched.
    if (table->Slots()[i].key == 19 && table->Slots()[i].count == 0) ++markers;
  }
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(table->Used(), 2u);
}

TEST(HashTable, AFailedResizeKeepsTheOldTable) {
  TablePtr table = MakeTable(17);
  table->Insert(Record(9, 4));
  const HashSlot* before = table->Slots();
  EXPECT_FALSE(table->Resize(HashTable::kMaxCapacity + 1));
  EXPECT_FALSE(table->Reserve(HashTable::kMaxCapacity));
  EXPECT_EQ(table->Slots(), before);
  EXPECT_EQ(table->Capacity(), 17u);
  EXPECT_EQ(table->Find(9)->count, 4u);
  EXPECT_EQ(HashTable::Create(1, HashTable::kMaxCapacity + 1), nullptr);
}

TEST(HashTable, ReserveGrowsForTheExtraEntriesAndAHalf) {
  TablePtr table = MakeTable(17);
  ASSERT_TRUE(table->Reserve(10));
  // c = 17 + 10 + 5 = 32, then 32 + 16.
  EXPECT_EQ(table->Capacity(), 48u);
}

TEST(HashTable, SubTablesAreFoundApartAndDestroyedWithTheirSlot) {
  TablePtr root = MakeTable(17);
  HashTable* strings = HashTable::Create(0xD78E8D3Fu, 100);
  HashTable* resources = HashTable::Create(0x036C5266u, 400);
  // The slot owns the nested table from here on: removing the slot or destroying the root frees
  // it.
  ASSERT_NE(root->Insert(Record(0xD78E8D3Fu, HashTable::kSubTableMarker,
                                reinterpret_cast<uintptr_t>(strings))),
            nullptr);
  ASSERT_NE(root->Insert(Record(0x036C5266u, HashTable::kSubTableMarker,
                                reinterpret_cast<uintptr_t>(resources))),
            nullptr);
  resources->Insert(Record(0xABCDu, HashTable::kSubTableMarker,
                           reinterpret_cast<uintptr_t>(HashTable::Create(0xABCDu, 3))));

  EXPECT_EQ(root->GetSubTable(0xD78E8D3Fu), strings);
  EXPECT_EQ(root->GetSubTable(0x036C5266u)->OwnerCode(), 0x036C5266u);
  EXPECT_EQ(root->Find(0xD78E8D3Fu), nullptr);  // a sub-table slot is not a live entry
  EXPECT_EQ(root->GetSubTable(0x1234u), nullptr);
  EXPECT_EQ(root->Insert(Record(0xD78E8D3Fu)), nullptr);

  struct Keys : HashTableVisitor {
    std::set<uint32_t> seen;
    void Visit(HashTable&, HashSlot& slot) override { seen.insert(slot.key); }
  } keys;
  root->ForEach(keys);
  // 0xABCD is absent because ForEach visits the slot of a sub-table but does not enter the nested
  // table.
  EXPECT_EQ(keys.seen, (std::set<uint32_t>{0xD78E8D3Fu, 0x036C5266u}));

  // The pointer in strings refers to freed memory from here on and must not be used.
  EXPECT_TRUE(root->Remove(0xD78E8D3Fu));  // frees the string table (the leak check sees it)
  EXPECT_EQ(root->GetSubTable(0xD78E8D3Fu), nullptr);
  // The resource table and its nested table go with the root.
}

TEST(HashTable, DestroyLeavesAnEmptyTableThatCanBeFilledAgain) {
  TablePtr table = MakeTable(17);
  table->Insert(
      Record(1, HashTable::kSubTableMarker, reinterpret_cast<uintptr_t>(HashTable::Create(1, 5))));
  table->Insert(Record(2));
  table->Destroy();
  EXPECT_EQ(table->Slots(), nullptr);
  EXPECT_EQ(table->Capacity(), 0u);
  EXPECT_EQ(table->Find(2), nullptr);
  // Destroy left the capacity at 0, so this insert has to allocate slots before it can probe.
  EXPECT_NE(table->Insert(Record(2)), nullptr);
  EXPECT_NE(table->Find(2), nullptr);
}

}  // namespace
