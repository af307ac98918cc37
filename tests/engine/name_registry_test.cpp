/*
 * Exercises a two-level registry: a root table holds one sub-table per category, and each category
 * maps a nonzero key to a pointer-sized value. Categories appear when first used, and the first
 * value stored under a key wins. Texts for the string category are copied into one fixed-size
 * pool, which is reclaimed only when that category is removed. The registry is global state, so
 * the fixture initializes it before each test and shuts it down afterwards, while the last test
 * runs without a root.
 */
#include "engine/name_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/hash_table.h"
#include "engine/resource_table.h"
#include "system/memory_manager.h"

namespace {

class NameRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Startup runs again before each fixture test and has no matching shutdown here, so it has to
    // tolerate repeated calls in one process.
    MemoryManager_Startup();
    NameRegistry::Init();
  }
  void TearDown() override { NameRegistry::Shutdown(); }

  static constexpr uint32_t kStrings = NameRegistry::kStringCategory;
};

TEST_F(NameRegistryTest, TheRootAndCategoriesAreMadeOnFirstUse) {
  HashTable* root = NameRegistry::GetRootTable();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->OwnerCode(), 0x2EEA5EF0u);
  EXPECT_EQ(root->Capacity(), 17u);
  EXPECT_NE(NameRegistry::GetBlock(), nullptr);

  EXPECT_EQ(root->GetSubTable(0x1234u), nullptr);
  // A lookup is not a pure read: it finds nothing, yet it creates the category that GetSubTable
  // did not have a moment before.
  EXPECT_EQ(NameRegistry::Lookup(0x55u, 0x1234u), 0u);
  HashTable* category = root->GetSubTable(0x1234u);
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->OwnerCode(), 0x1234u);
  EXPECT_EQ(category->Capacity(), 17u);
  EXPECT_EQ(NameRegistry::GetCategory(0x1234u), category);
  ASSERT_NE(NameRegistry::GetCategory(kStrings), nullptr);
  EXPECT_EQ(NameRegistry::GetCategory(kStrings)->Capacity(), 100u);
  EXPECT_EQ(NameRegistry::CreateCategory(root, 0x77u, 5)->Capacity(), 5u);
  // The code 0x77 already has a table, so that one is returned and the requested size of 50 is
  // ignored.
  EXPECT_EQ(NameRegistry::CreateCategory(root, 0x77u, 50)->Capacity(), 5u);
}

TEST_F(NameRegistryTest, StringsAreCopiedAndTheFirstTextOfAKeyIsKept) {
  std::string source = "data\\2\\2_182";
  EXPECT_EQ(NameRegistry::RegisterString(0xABCu, source.c_str(), kStrings), 0xABCu);
  // Changing the caller's buffer shows that the registry holds its own copy.
  source[0] = 'X';
  EXPECT_STREQ(NameRegistry::LookupString(0xABCu), "data\\2\\2_182");
  // A duplicate key also returns the key, so the return value does not tell whether this text was
  // the one stored.
  EXPECT_EQ(NameRegistry::RegisterString(0xABCu, "second", kStrings), 0xABCu);
  EXPECT_STREQ(NameRegistry::LookupString(0xABCu), "data\\2\\2_182");
  EXPECT_EQ(NameRegistry::Lookup(0xABCu, kStrings),
            reinterpret_cast<uintptr_t>(NameRegistry::LookupString(0xABCu)));

  // Other categories store nothing through this form.
  EXPECT_EQ(NameRegistry::RegisterString(0xDEFu, "elsewhere", 0x99u), 0xDEFu);
  // The key came back from RegisterString although nothing was stored; only a lookup reveals that.
  EXPECT_EQ(NameRegistry::Lookup(0xDEFu, 0x99u), 0u);
  EXPECT_EQ(NameRegistry::RegisterString(0u, "no key", kStrings), 0u);
  EXPECT_EQ(NameRegistry::RegisterString(0x5u, nullptr, kStrings), 0u);
  EXPECT_EQ(NameRegistry::LookupString(0x5u), nullptr);
}

TEST_F(NameRegistryTest, TheStringPoolRefusesWhatDoesNotFit) {
  // Two texts that fill the pool exactly, terminators included.
  const std::string first(1000, 'a');
  // 1000 + 1 bytes for the first text and (size - 1002) + 1 for the second add up to exactly the
  // pool size.
  const std::string second(NameRegistry::kStringPoolSize - 1002, 'b');
  EXPECT_EQ(NameRegistry::RegisterString(1u, first.c_str(), kStrings), 1u);
  EXPECT_EQ(NameRegistry::RegisterString(2u, second.c_str(), kStrings), 2u);
  // Even an empty text needs one byte for its terminator, so a full pool refuses it with 0.
  EXPECT_EQ(NameRegistry::RegisterString(3u, "", kStrings), 0u);
  EXPECT_EQ(NameRegistry::LookupString(3u), nullptr);
  EXPECT_EQ(NameRegistry::LookupString(1u), first);
  EXPECT_EQ(NameRegistry::LookupString(2u), second);
  // A key that is already there is answered without needing room.
  EXPECT_EQ(NameRegistry::RegisterString(1u, "again", kStrings), 1u);
}

TEST_F(NameRegistryTest, RemovingTheStringCategoryReusesThePoolFromItsStart) {
  NameRegistry::RegisterString(1u, "first", kStrings);
  const char* start = NameRegistry::LookupString(1u);
  NameRegistry::RegisterString(2u, "second", kStrings);
  NameRegistry::RemoveCategory(kStrings);
  EXPECT_EQ(NameRegistry::LookupString(1u), nullptr);
  EXPECT_EQ(NameRegistry::LookupString(2u), nullptr);
  NameRegistry::RegisterString(3u, "third", kStrings);
  // EXPECT_EQ on two char pointers compares addresses: the new text sits where "first" was. A
  // pointer from LookupString must therefore not be kept past the removal of the string category.
  EXPECT_EQ(NameRegistry::LookupString(3u), start);
}

// The resources go with every level while the registered texts stay: releasing them must not
// hand the texts' pool space to the next registration.
TEST_F(NameRegistryTest, ReleasingTheResourcesLeavesTheRegisteredTextsIntact) {
  NameRegistry::RegisterString(1u, "data\\2\\2_182", kStrings);
  ASSERT_TRUE(ResourceTable::Create());
  ResourceTable::ReleaseAll();
  // Removing a category other than the string one must not rewind the pool either.
  NameRegistry::RemoveCategory(0x1234u);
  NameRegistry::RegisterString(2u, "overwrite", kStrings);
  EXPECT_STREQ(NameRegistry::LookupString(1u), "data\\2\\2_182");
  // Had the pool been rewound, this text would have been written over the first one.
  EXPECT_STREQ(NameRegistry::LookupString(2u), "overwrite");
}

// A slot counts as live by its count, so the kind must not live there: 0, a top bit and the
// sub-table marker would otherwise read as removed or as a table to destroy.
TEST_F(NameRegistryTest, EveryEntryKindIsFoundLikeAnyOther) {
  // Register keeps the pointer itself rather than a copy, as the address comparisons below show,
  // so the text has to outlive its entry.
  static const char kText[] = "text";
  const uint32_t kinds[] = {NameRegistry::kEntryKindText, 0u, 0x80000000u, 0xFFFFFFFFu,
                            HashTable::kSubTableMarker};
  uint32_t key = 100;
  for (uint32_t kind : kinds) {
    // Each kind gets its own key, starting at 101; a shared key would be answered as a duplicate
    // and the new kind would never be stored.
    ++key;
    EXPECT_EQ(NameRegistry::Register(kind, kText, key, 0x4242u), key) << std::hex << kind;
    EXPECT_EQ(NameRegistry::Lookup(key, 0x4242u), reinterpret_cast<uintptr_t>(kText))
        << std::hex << kind;
    EXPECT_EQ(NameRegistry::Register(kind, "other", key, 0x4242u), key);
    EXPECT_EQ(NameRegistry::Lookup(key, 0x4242u), reinterpret_cast<uintptr_t>(kText));
  }
  // The second Register of each key took no slot, so five kinds leave five used entries.
  EXPECT_EQ(NameRegistry::GetCategory(0x4242u)->Used(), std::size(kinds));
  EXPECT_EQ(NameRegistry::Register(NameRegistry::kEntryKindText, kText, 0u, 0x4242u), 0u);
}

// Plain TEST rather than TEST_F, so no Init runs. Shutdown is called first to drop any root, and
// must accept that there may be none.
TEST(NameRegistry, WithoutARootNothingIsFoundOrStored) {
  NameRegistry::Shutdown();
  EXPECT_EQ(NameRegistry::GetRootTable(), nullptr);
  EXPECT_EQ(NameRegistry::GetCategory(NameRegistry::kStringCategory), nullptr);
  EXPECT_EQ(NameRegistry::Lookup(1u, 2u), 0u);
  EXPECT_EQ(NameRegistry::Register(1u, "x", 1u, 2u), 0u);
  EXPECT_EQ(NameRegistry::RegisterString(1u, "x", NameRegistry::kStringCategory), 0u);
  EXPECT_EQ(NameRegistry::LookupString(1u), nullptr);
  // There is no result to check: the call just has to return when there is no root.
  NameRegistry::RemoveCategory(2u);
}

}  // namespace
