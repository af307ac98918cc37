/*
 * Exercises a circular doubly linked list whose nodes are embedded in the caller's items. The head
 * returned by End() is itself a node, so inserting after it prepends and an empty list points back
 * to it. Erasing hands nodes to a releaser, which here records their ids so that order can be
 * checked.
 */
#include "engine/intrusive_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The link must stay the first member, because ItemOf casts a node's address straight to its Item.
struct Item {
  ListNode link;
  int id;
};

Item* ItemOf(ListNode* node) { return reinterpret_cast<Item*>(node); }

struct RecordingReleaser : ListNodeReleaser {
  std::vector<int> released;
  void Release(ListNode* node) override { released.push_back(ItemOf(node)->id); }
};

std::vector<int> Ids(IntrusiveList& list) {
  std::vector<int> ids;
  for (ListNode* n = list.First(); n != list.End(); n = n->next) ids.push_back(ItemOf(n)->id);
  return ids;
}

class IntrusiveListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting at the head and moving the tail along keeps the ids in order 1 to 5.
    ListNode* tail = list.End();
    for (Item& item : items) {
      list.InsertAfter(tail, &item.link);
      tail = &item.link;
    }
  }
  Item items[5] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}, {{}, 5}};
  IntrusiveList list;
  RecordingReleaser releaser;
};

TEST_F(IntrusiveListTest, InsertAfterLinksBothWays) {
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(list.Count(), 5u);
  Item extra{{}, 9};
  list.InsertAfter(list.End(), &extra.link);
  EXPECT_EQ(Ids(list), (std::vector<int>{9, 1, 2, 3, 4, 5}));
  EXPECT_EQ(items[0].link.previous, &extra.link);
  EXPECT_EQ(list.End()->previous, &items[4].link);
}

TEST_F(IntrusiveListTest, EraseReleasesAndRelinks) {
  EXPECT_EQ(list.Erase(&items[2].link, releaser), &items[3].link);
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(items[3].link.previous, &items[1].link);
  // The range is half open: from item 1 up to item 5 releases 1, 2 and 4, and returns 5, which
  // stays linked.
  EXPECT_EQ(list.Erase(&items[0].link, &items[4].link, releaser), &items[4].link);
  EXPECT_EQ(Ids(list), (std::vector<int>{5}));
  EXPECT_EQ(releaser.released, (std::vector<int>{3, 1, 2, 4}));
  EXPECT_EQ(list.Count(), 1u);
}

TEST_F(IntrusiveListTest, ClearReleasesEveryNodeAndNeverTheHead) {
  // Erasing the head is a no-op that returns it; the releases recorded below all come from Clear.
  EXPECT_EQ(list.Erase(list.End(), releaser), list.End());
  list.Clear(releaser);
  EXPECT_EQ(releaser.released, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.First(), list.End());
  EXPECT_EQ(list.End()->previous, list.End());
}

}  // namespace
