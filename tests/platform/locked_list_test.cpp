/*
 * Puts the LIST_ calls through their paces on nodes embedded in Item, from single pushes to
 * threads that insert, take and walk at once. The list links the caller's items without copying
 * them, so results are compared by node address or by the one-letter names read from head to tail.
 * Sorted insertion and the key look-ups share the key function given at initialisation, and the
 * look-ups need the list to be in key order already. The threaded test comes last and checks that
 * no item is lost or taken twice.
 */
#include "platform/locked_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// With link at offset zero, a ListNode pointer and its Item pointer hold the same address, which
// the casts below rely on. There is one link per item, so an item can be on one list at a time.
struct Item {
  ListNode link;  // first, as every node
  uint32_t key;
  char name;
};

// The list's key function; the second argument is the context given to LIST_init, null here and
// not used.
uint32_t ItemKey(ListNode* node, void*) { return reinterpret_cast<Item*>(node)->key; }

ListNode* N(Item& item) { return &item.link; }

class LockedListTest : public testing::Test {
 protected:
  void SetUp() override { LIST_init(&list_, ItemKey, nullptr); }
  void TearDown() override { LIST_delete(&list_); }

  // The names from head to tail, checked against the count.
  std::string Names() {
    std::string names;
    // Follows the links without taking the lock, so it may be called just when no other thread is
    // using the list.
    for (ListNode* node = list_.head; node; node = node->next) names += reinterpret_cast<Item*>(node)->name;
    EXPECT_EQ(LIST_count(&list_), static_cast<int32_t>(names.size()));
    // Catches a tail left pointing at a removed node; '-' stands for an empty list on both sides.
    EXPECT_EQ(list_.tail ? reinterpret_cast<Item*>(list_.tail)->name : '-', names.empty() ? '-' : names.back());
    return names;
  }

  static char NameOf(ListNode* node) { return node ? reinterpret_cast<Item*>(node)->name : '-'; }

  LockedList list_{};
  // a and c share key 5, which lets the tests see how equal keys are ordered.
  Item a_{{nullptr}, 5, 'a'};
  Item b_{{nullptr}, 3, 'b'};
  Item c_{{nullptr}, 5, 'c'};
  Item d_{{nullptr}, 9, 'd'};
};

TEST_F(LockedListTest, PushAndPopAtBothEnds) {
  LIST_pushback(&list_, N(a_));
  LIST_pushfront(&list_, N(b_));
  LIST_pushback(&list_, N(c_));
  // A null node is ignored: order and count stay as they were.
  LIST_pushback(&list_, nullptr);
  EXPECT_EQ(Names(), "bac");
  EXPECT_EQ(NameOf(LIST_popback(&list_)), 'c');
  // A popped node keeps no link into the list it came from.
  EXPECT_EQ(c_.link.next, nullptr);
  EXPECT_EQ(NameOf(LIST_popfront(&list_)), 'b');
  EXPECT_EQ(b_.link.next, nullptr);
  EXPECT_EQ(Names(), "a");
  EXPECT_EQ(NameOf(LIST_popback(&list_)), 'a');
  EXPECT_EQ(Names(), "");
  EXPECT_EQ(LIST_popback(&list_), nullptr);
  EXPECT_EQ(LIST_popfront(&list_), nullptr);
}

TEST_F(LockedListTest, SortedInsertionPutsTheNewestFirstAmongEqualKeys) {
  // Step by step: a, then a d, then b a d; c has the same key as a and goes in front of it, giving
  // b c a d.
  for (Item* item : {&a_, &d_, &b_, &c_}) LIST_insertsorted(&list_, N(*item));
  EXPECT_EQ(Names(), "bcad");
  EXPECT_EQ(LIST_headkey(&list_), 3);

  Item top{{nullptr}, 0xFFFFFFFFu, 't'};  // keys compare unsigned
  // Read as a signed number this key would be -1 and the item would go to the head instead of the
  // tail.
  LIST_insertsorted(&list_, N(top));
  EXPECT_EQ(Names(), "bcadt");
}

TEST_F(LockedListTest, LookUpsByPositionPredicateAndKey) {
  // Pushed by hand in key order, because a key look-up stops at the first key that is not below
  // the one wanted.
  for (Item* item : {&b_, &c_, &a_, &d_}) LIST_pushback(&list_, N(*item));  // keys 3 5 5 9
  auto named = [](ListNode* node, void* name) { return reinterpret_cast<Item*>(node)->name == *static_cast<char*>(name) ? 1 : 0; };
  char wanted = 'a';
  char missing = 'z';
  Item stranger{{nullptr}, 5, 's'};

  EXPECT_EQ(LIST_indexof(&list_, N(a_)), 2);
  // The stranger has key 5 like two of the members, but nodes are matched by address and not by
  // key.
  EXPECT_EQ(LIST_indexof(&list_, N(stranger)), -1);
  EXPECT_EQ(NameOf(LIST_at(&list_, 3)), 'd');
  EXPECT_EQ(LIST_at(&list_, 4), nullptr);
  EXPECT_EQ(LIST_at(&list_, -1), nullptr);
  EXPECT_EQ(NameOf(LIST_find(&list_, named, &wanted)), 'a');
  // Without a predicate the first node matches.
  EXPECT_EQ(NameOf(LIST_find(&list_, nullptr, nullptr)), 'b');
  EXPECT_EQ(LIST_find(&list_, named, &missing), nullptr);
  EXPECT_EQ(NameOf(LIST_findkey(&list_, 5)), 'c');
  EXPECT_EQ(LIST_findkey(&list_, 4), nullptr);  // the first key not below 4 is 5
  EXPECT_EQ(LIST_findkey(&list_, 10), nullptr);
  EXPECT_EQ(Names(), "bcad");

  // The take calls unlink what they find: c goes here, a by predicate, then d from position 1 of
  // the remaining b d, which leaves b.
  EXPECT_EQ(NameOf(LIST_takekey(&list_, 5)), 'c');
  EXPECT_EQ(LIST_takekey(&list_, 4), nullptr);
  EXPECT_EQ(NameOf(LIST_takefind(&list_, named, &wanted)), 'a');
  EXPECT_EQ(LIST_takefind(&list_, named, &missing), nullptr);
  EXPECT_EQ(NameOf(LIST_takeat(&list_, 1)), 'd');
  EXPECT_EQ(LIST_takeat(&list_, 1), nullptr);
  EXPECT_EQ(Names(), "b");

  EXPECT_EQ(LIST_remove(&list_, N(stranger)), 0);
  EXPECT_EQ(LIST_remove(&list_, N(b_)), 1);
  // Removing a node that is no longer on the list returns 0 and changes nothing.
  EXPECT_EQ(LIST_remove(&list_, N(b_)), 0);
  EXPECT_EQ(LIST_headkey(&list_), -1);
}

struct Walk {
  LockedList* list;
  std::string visited;
  char stopAt;
  ListNode* removeOnVisit;
};

// Returning 0 asks the walk to stop. When a node is to be removed this returns 1 throughout, so a
// stop can then come just from the list noticing the change.
int Visit(ListNode* node, void* context) {
  Walk* walk = static_cast<Walk*>(context);
  char name = reinterpret_cast<Item*>(node)->name;
  walk->visited += name;
  if (walk->removeOnVisit && name == walk->stopAt) LIST_remove(walk->list, walk->removeOnVisit);
  return walk->removeOnVisit || name != walk->stopAt ? 1 : 0;
}

// The result is -1 for a walk that ran to the end, otherwise the number of nodes visited with the
// last one counted. A stop on the last node thus gives 3 and not -1.
TEST_F(LockedListTest, IterationStopsOnZeroOrOnAnyChange) {
  for (Item* item : {&a_, &b_, &c_}) LIST_pushback(&list_, N(*item));
  const struct {
    char stopAt;
    bool removeNext;
    int32_t result;
    const char* visited;
  } cases[] = {
      {'-', false, -1, "abc"},
      {'b', false, 2, "ab"},
      {'c', false, 3, "abc"},
      {'a', true, 1, "a"},  // a callback changes the list: the walk ends before the next node
  };
  for (auto c : cases) {
    for (bool locked : {false, true}) {
      Walk walk{&list_, "", c.stopAt, c.removeNext ? N(b_) : nullptr};
      int32_t result = locked ? LIST_iteratelocked(&list_, Visit, &walk) : LIST_iterate(&list_, Visit, &walk);
      EXPECT_EQ(result, c.result) << c.stopAt << " locked " << locked;
      EXPECT_EQ(walk.visited, c.visited) << c.stopAt << " locked " << locked;
      // Emptied and filled again, since the case that removes b leaves the list without it.
      while (LIST_popfront(&list_)) {
      }
      for (Item* item : {&a_, &b_, &c_}) LIST_pushback(&list_, N(*item));
    }
  }
  // The walk ORs back what was flagged before it began.
  list_.flags |= kListChanged;
  Walk walk{&list_, "", '-', nullptr};
  // The flag was set before the walk and does not end it; a change has to happen during the walk
  // to do that.
  EXPECT_EQ(LIST_iterate(&list_, Visit, &walk), -1);
  EXPECT_TRUE(list_.flags & kListChanged);
}

// Compares instead of subtracting: 0 - 0xFFFFFFFF wraps to 1 and would put the smaller key last.
int ByKey(ListNode* first, ListNode* second) {
  uint32_t a = reinterpret_cast<Item*>(first)->key;
  uint32_t b = reinterpret_cast<Item*>(second)->key;
  return a < b ? -1 : (a > b ? 1 : 0);
}

TEST_F(LockedListTest, SortIsStable) {
  Item e{{nullptr}, 3, 'e'};
  for (Item* item : {&d_, &a_, &b_, &c_, &e}) LIST_pushback(&list_, N(*item));  // 9 5 3 5 3
  // b and e share key 3, a and c key 5; each pair keeps the order it was pushed in, and a second
  // sort moves nothing.
  LIST_sort(&list_, ByKey);
  EXPECT_EQ(Names(), "beacd");
  LIST_sort(&list_, ByKey);
  EXPECT_EQ(Names(), "beacd");
}

TEST_F(LockedListTest, SharedListUsesTheOtherListsLock) {
  LockedList shared{};
  LIST_initshared(&shared, nullptr, nullptr, &list_);
  EXPECT_EQ(shared.lock, list_.lock);
  // The lock still belongs to list_, so shared has to be deleted first, as happens here before
  // TearDown.
  EXPECT_FALSE(shared.flags & kListOwnsLock);
  EXPECT_TRUE(list_.flags & kListOwnsLock);
  // The default key orders by address.
  Item items[3]{};
  LIST_insertsorted(&shared, N(items[2]));
  LIST_insertsorted(&shared, N(items[0]));
  LIST_insertsorted(&shared, N(items[1]));
  EXPECT_EQ(LIST_at(&shared, 0), N(items[0]));
  EXPECT_EQ(LIST_at(&shared, 2), N(items[2]));
  LIST_delete(&shared);
}

// Producers insert by key while consumers take the head and walkers walk; every item comes
// out once, and ThreadSanitizer sees every link touched under the lock.
TEST_F(LockedListTest, ConcurrentProducersConsumersAndWalkers) {
  constexpr int kProducers = 3;
  constexpr int kPerProducer = 300;
  // Sized once and never grown, so the nodes keep their addresses while they are linked.
  std::vector<Item> items(kProducers * kPerProducer);
  // Seventeen keys over 900 items give many equal ones, so insertions fall throughout the list and
  // not just at its ends.
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = Item{{nullptr}, static_cast<uint32_t>(i % 17), 'x'};

  std::atomic<int> taken{0};
  std::atomic<bool> producing{true};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) LIST_insertsorted(&list_, N(items[p * kPerProducer + i]));
    });
  }
  // A plain vector is enough: one consumer thread writes it, and it is read after that thread has
  // been joined.
  std::vector<int> seen(items.size(), 0);
  threads.emplace_back([&] {
    // Both conditions are needed: the list can be empty for a moment while producers still run,
    // and can hold items after they have finished.
    while (producing || LIST_count(&list_) > 0) {
      if (ListNode* node = LIST_popfront(&list_)) {
        ++seen[reinterpret_cast<Item*>(node) - items.data()];
        ++taken;
      }
    }
  });
  threads.emplace_back([&] {
    while (producing) {
      // The result is not checked, because changes by the other threads may end a walk early.
      LIST_iterate(&list_, [](ListNode*, void*) { return 1; }, nullptr);
    }
  });
  // Producers are joined before the flag is cleared, so a consumer that sees it cleared knows no
  // more items will come.
  for (int p = 0; p < kProducers; ++p) threads[p].join();
  producing = false;
  for (std::size_t t = kProducers; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(taken, kProducers * kPerProducer);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(items.size()));
  EXPECT_EQ(Names(), "");
}

}  // namespace
