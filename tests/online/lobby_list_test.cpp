// The lobby's merge sort and filtered lists: stability against std::stable_sort, the
// allocation line at 1024 elements, and the list's counters, growth and refresh results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lobby_alloc_watch.h"
#include "online/core/four_cc.h"
#include "online/lobby/lobby_list.h"
#include "online/lobby/lobby_sort.h"

namespace {

using online_test::AllocationWatch;

struct Item {
  int32_t key;
  int32_t serial;  // the original position, so that stability shows
};

// LobbySort hands its two caller pointers through to the compare, and the first one serves here as
// an optional call counter. The plain difference cannot overflow, because Shaped and the tests
// make only keys from 0 to 65535.
int32_t CompareKeys(void* calls, void* /*unused*/, const void* a, const void* b) {
  if (calls != nullptr) ++*static_cast<int*>(calls);
  return static_cast<const Item*>(a)->key - static_cast<const Item*>(b)->key;
}

// Shapes 2 and 4 draw nothing from the generator, the others one number per item. The generator is
// shared between calls, so adding or reordering sizes and shapes changes the data of the later
// ones.
std::vector<Item> Shaped(int count, int shape, std::mt19937& random) {
  std::vector<Item> items(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    int32_t key = 0;
    switch (shape) {
      case 0: key = static_cast<int32_t>(random() % 5); break;        // many equal keys
      // Nearly sorted: the base rises by one every seven items and the random part is 0 to 2. Item
      // 6 may get key 2 and item 7 key 1, so the runs break at short, irregular distances.
      case 1: key = i / 7 + static_cast<int32_t>(random() % 3); break;  // sorted runs
      case 2: key = count - i; break;                                  // reversed
      // The mask keeps the key within 0 to 65535. Without it, full 32-bit keys could overflow the
      // subtraction in CompareKeys.
      case 3: key = static_cast<int32_t>(random()); key &= 0xFFFF; break;
      default: key = 1; break;                                         // all equal
    }
    items[static_cast<size_t>(i)] = {key, i};
  }
  return items;
}

TEST(LobbySort, MatchesStableSortForEveryShapeAndSize) {
  std::mt19937 random(11);
  for (int count : {0, 1, 2, 3, 17, 1023, 1024, 3000}) {
    for (int shape = 0; shape < 5; ++shape) {
      std::vector<Item> items = Shaped(count, shape, random);
      std::vector<Item> expected = items;
      // Only the keys are compared, so equal items keep their serial order in the expected array.
      // A LobbySort that swaps two equal items then fails on the serial, not on the key.
      std::stable_sort(expected.begin(), expected.end(),
                       [](const Item& a, const Item& b) { return a.key < b.key; });
      ASSERT_EQ(LobbySort(items.data(), count, sizeof(Item), nullptr, nullptr, CompareKeys), 0);
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(items[i].key, expected[i].key) << count << " shape " << shape << " at " << i;
        ASSERT_EQ(items[i].serial, expected[i].serial) << count << " shape " << shape << " at " << i;
      }
    }
  }
}

TEST(LobbySort, LargeElementsAreBufferedOffTheStack) {
  // One element takes 5004 bytes. Six of them are far below the 1024-element line, so the single
  // allocation expected below comes from the size of the element and not from the count.
  struct Big {
    int32_t key;
    uint8_t fill[5000];
  };
  std::vector<Big> items(6);
  for (int i = 0; i < 6; ++i) {
    // Gives the keys 0, 5, 4, 3, 2, 1. Since 5 x 5 leaves 1 when divided by 6, the same formula
    // also leads back from a key to its first position, which the check after the sort uses.
    items[i].key = (i * 5) % 6;
    std::memset(items[i].fill, i, sizeof items[i].fill);
  }
  AllocationWatch watch;
  ASSERT_EQ(LobbySort(items.data(), 6, sizeof(Big), nullptr, nullptr,
                      [](void*, void*, const void* a, const void* b) -> int32_t {
                        return static_cast<const Big*>(a)->key - static_cast<const Big*>(b)->key;
                      }),
            0);
  EXPECT_EQ(watch.Count(FourCC("lsor")), 1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(items[i].key, i);
    // The bytes moved with their key: key k came from position p with (5p) % 6 == k.
    const int from = (i * 5) % 6;
    // The first and the last byte are both checked, so an element moved only in part would show.
    EXPECT_EQ(items[i].fill[0], from);
    EXPECT_EQ(items[i].fill[4999], from);
  }
}

TEST(LobbySort, AllocatesFromTheThousandAndTwentyFourthElementOnly) {
  std::mt19937 random(3);
  for (int count : {1023, 1024}) {
    std::vector<Item> items = Shaped(count, 3, random);
    AllocationWatch watch;
    ASSERT_EQ(LobbySort(items.data(), count, sizeof(Item), nullptr, nullptr, CompareKeys), 0);
    EXPECT_EQ(watch.Count(FourCC("lsor")), count >= 1024 ? 1 : 0) << count;
  }
}

TEST(LobbySort, WithoutMemoryTheArrayIsLeftAsItWas) {
  std::mt19937 random(5);
  std::vector<Item> items = Shaped(2000, 3, random);
  const std::vector<Item> before = items;
  AllocationWatch watch;
  watch.Refuse(FourCC("lsor"));
  EXPECT_EQ(LobbySort(items.data(), 2000, sizeof(Item), nullptr, nullptr, CompareKeys), -1);
  // The serials alone are enough: each is unique in the array, so any moved item would put a wrong
  // one at its place.
  for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i].serial, before[i].serial);
}

TEST(LobbySort, ASortedArrayIsOneRunAndOnlyCompared) {
  std::vector<Item> items(50);
  // Keys come in threes (0, 0, 0, 1, 1, 1 and so on). Equal neighbours must count as part of a
  // run, or the sort would find more than one and compare more often than the 49 neighbouring
  // pairs.
  for (int i = 0; i < 50; ++i) items[i] = {i / 3, i};
  int calls = 0;
  ASSERT_EQ(LobbySort(items.data(), 50, sizeof(Item), &calls, nullptr, CompareKeys), 0);
  EXPECT_EQ(calls, 49);  // one pass that finds a single run
}

// ---- LobbyList

int32_t ByValue(void*, void*, const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}
int32_t EvenOnly(void*, void*, const void* record) { return *static_cast<const int*>(record) % 2 == 0; }
int32_t NoneVisible(void*, void*, const void*) { return 0; }

// Reads only the first LobbyListVisible entries, which works because a refresh puts the visible
// entries in front of the hidden ones. Call it after LobbyListRefresh.
std::vector<int> Visible(const LobbyList* list) {
  std::vector<int> values;
  for (int i = 0; i < LobbyListVisible(list); ++i) values.push_back(*static_cast<int*>(LobbyListGet(list, i)));
  return values;
}

TEST(LobbyList, RefreshFiltersSortsAndReportsWhatWasPending) {
  LobbyList* list = LobbyListCreate(4, 4, 0);
  ASSERT_NE(list, nullptr);
  std::vector<int> values = {5, 2, 8, 3, 6, 2, 9, 4};
  std::vector<LobbyListNode*> nodes;
  // The loop variable is a reference, so the list gets the addresses of the vector's elements. The
  // vector must not grow while the list is in use.
  for (int& v : values) nodes.push_back(LobbyListAdd(list, &v));
  EXPECT_EQ(LobbyListCount(list), 8);
  EXPECT_EQ(LobbyListRefresh(list), 2);
  EXPECT_EQ(LobbyListVisible(list), 8);  // no filter: all visible, in insertion order
  EXPECT_EQ(LobbyListRefresh(list), 0);

  LobbyListSetCompare(list, nullptr, nullptr, ByValue);
  LobbyListSetFilter(list, nullptr, nullptr, EvenOnly);
  // The refresh before this one had nothing left to do and gave 0, so the 2 here comes from
  // setting the compare and the filter, which mark the list changed.
  EXPECT_EQ(LobbyListRefresh(list), 2);
  EXPECT_EQ(Visible(list), (std::vector<int>{2, 2, 4, 6, 8}));
  // The hidden ones follow in their earlier order.
  EXPECT_EQ(*static_cast<int*>(LobbyListGet(list, 5)), 5);
  // The hidden records 5, 3 and 9 take the places 5 to 7 in the order they were added, unsorted.
  // Place 8 is past the end.
  EXPECT_EQ(*static_cast<int*>(LobbyListGet(list, 7)), 9);
  EXPECT_EQ(LobbyListGet(list, 8), nullptr);
  EXPECT_EQ(LobbyListGet(list, -1), nullptr);
  EXPECT_EQ(LobbyListGet(nullptr, 0), nullptr);

  // Adding a record that the filter rejects changes nothing visible.
  int odd = 11;
  LobbyListNode* oddNode = LobbyListAdd(list, &odd);
  EXPECT_EQ(LobbyListMarkChanged(list, 0), 0);
  // A notification alone: 1, nothing reordered.
  EXPECT_EQ(LobbyListMarkNotify(list, 1), 1);
  EXPECT_EQ(LobbyListRefresh(list), 1);
  EXPECT_EQ(LobbyListRefresh(list), 0);

  // Removing a hidden entry leaves the visible count; a visible one marks the list changed.
  EXPECT_EQ(LobbyListRemove(list, oddNode), &odd);
  EXPECT_EQ(LobbyListMarkChanged(list, 0), 0);
  // The index counts in the sorted order. Two records hold the value 2, and the address shows that
  // the one added first, values[1] and not values[5], still comes first.
  EXPECT_EQ(LobbyListRemoveAt(list, 0), static_cast<void*>(&values[1]));
  EXPECT_EQ(LobbyListVisible(list), 4);
  EXPECT_EQ(LobbyListMarkChanged(list, 0), 1);
  EXPECT_EQ(LobbyListRemoveAt(list, 99), nullptr);

  // Set: an odd record replaced by another odd one is no change.
  LobbyListRefresh(list);
  int seven = 7;
  LobbyListSet(list, nodes[0], &seven);  // 5 -> 7, both hidden
  EXPECT_EQ(LobbyListMarkChanged(list, 0), 0);
  // The mark depends on whether the filter accepts the old or the new record. values[2] now stands
  // in the list twice, under nodes[0] and under its own node.
  LobbyListSet(list, nodes[0], &values[2]);  // hidden -> visible 8
  EXPECT_EQ(LobbyListMarkChanged(list, 0), 1);
  EXPECT_EQ(LobbyListRecord(list, nodes[0]), &values[2]);
  LobbyListDestroy(list);
}

TEST(LobbyList, AFilterThatRejectsEverythingKeepsAllEntries) {
  LobbyList* list = LobbyListCreate(100, 100, 0);
  ASSERT_NE(list, nullptr);
  std::vector<int> values(30);
  for (int i = 0; i < 30; ++i) {
    // The values fall from 30 to 1, so sorting would reverse them. Finding &values[i] at place i
    // below proves that the hidden entries were not sorted.
    values[i] = 30 - i;
    LobbyListAdd(list, &values[i]);
  }
  LobbyListSetCompare(list, nullptr, nullptr, ByValue);
  LobbyListSetFilter(list, nullptr, nullptr, NoneVisible);
  EXPECT_EQ(LobbyListRefresh(list), 2);
  EXPECT_EQ(LobbyListVisible(list), 0);
  EXPECT_EQ(LobbyListCount(list), 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(LobbyListGet(list, i), &values[i]);
  LobbyListClear(list);
  EXPECT_EQ(LobbyListCount(list), 0);
  EXPECT_EQ(LobbyListRefresh(list), 2);  // a clear marks the list changed
  LobbyListDestroy(list);
}

TEST(LobbyList, GrowsInBlocksAndFailsCleanlyWithoutMemory) {
  AllocationWatch watch;
  LobbyList* list = LobbyListCreate(2, 0, 50);  // growth: n = total x 100 / 50
  ASSERT_NE(list, nullptr);
  std::vector<int> values(40);
  for (int i = 0; i < 40; ++i) {
    values[i] = i;
    ASSERT_NE(LobbyListAdd(list, &values[i]), nullptr) << i;
  }
  // 2, then 4 (2 x 2), 12 (6 x 2) and 36 (18 x 2) nodes: three growths after the first block.
  EXPECT_EQ(list->nodeCount, 2 + 4 + 12 + 36);
  watch.Refuse(FourCC("ldsp"));
  // After 40 records 14 of the 54 nodes are still free, so these adds succeed although memory is
  // refused. The values are used a second time, as the list accepts the same record again.
  for (int i = 40; i < 54; ++i) ASSERT_NE(LobbyListAdd(list, &values[i - 40]), nullptr);
  int extra = 0;
  EXPECT_EQ(LobbyListAdd(list, &extra), nullptr);  // the next block cannot be had
  EXPECT_EQ(LobbyListCount(list), 54);
  watch.AllowAll();
  // The failed add left the list usable: the same record goes in once memory can be had again.
  EXPECT_NE(LobbyListAdd(list, &extra), nullptr);
  LobbyListDestroy(list);
}

TEST(LobbyList, SortWithoutMemoryLeavesTheListMarkedChanged) {
  AllocationWatch watch;
  LobbyList* list = LobbyListCreate(2000, 100, 0);
  ASSERT_NE(list, nullptr);
  std::vector<int> values(1500);
  for (int i = 0; i < 1500; ++i) {
    // 7919 and 1500 share no factor, so this yields each number from 0 to 1499 once, in mixed
    // order. After the sort the value at a place must equal its index.
    values[i] = (i * 7919) % 1500;
    LobbyListAdd(list, &values[i]);
  }
  LobbyListSetCompare(list, nullptr, nullptr, ByValue);
  watch.Refuse(FourCC("lsor"));
  EXPECT_EQ(LobbyListRefresh(list), 2);
  EXPECT_EQ(LobbyListVisible(list), 1500);
  // The mark survives the failed sort, so the next refresh tries again. Passing 0 only reads it:
  // the refresh that follows still finds the list changed.
  EXPECT_EQ(LobbyListMarkChanged(list, 0), 1);
  watch.AllowAll();
  EXPECT_EQ(LobbyListRefresh(list), 2);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(*static_cast<int*>(LobbyListGet(list, i)), i);
  LobbyListDestroy(list);
}

}  // namespace
