// Contacts and their pool: the order lists read back, copies, what goes back to the pool, and a
// full pool.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "object/collision/contact_list.h"
#include "system/pool_table.h"

namespace {

// Depths of the list's contacts, head first.
std::vector<float> ContactListDepths(const ContactList& list) {
  std::vector<float> depths;
  // Walks the links themselves, so the result shows the real list order and not just the count.
  for (const Contact* c = list.First(); c != nullptr; c = c->next) depths.push_back(c->depth);
  return depths;
}

void ContactListAdd(ContactList& list, float depth) {
  // The result of AddContact is dropped; with a full pool the list would just stay shorter, which
  // the callers' depth and count checks would show.
  list.AddContact(RQ::Vector3(0, 0, 1), RQ::Vector3(depth, 0, 0), depth);
}

}  // namespace

TEST(ContactList, ConstructionValues) {
  const ContactList list;
  EXPECT_EQ(list.firstObject, nullptr);
  EXPECT_EQ(list.secondObject, nullptr);
  EXPECT_EQ(list.callerValue, -1.0f);
  EXPECT_EQ(list.hitTime, 1.0f);
  EXPECT_EQ(list.flags, 0);
  EXPECT_EQ(list.userWord, 0u);
  EXPECT_EQ(list.result, 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Count(), 0);
}

TEST(ContactList, ReadsBackNewestFirstAndACopyReversesIt) {
  ContactPool& pool = ContactPool::Global();
  // The pool is shared by the whole process, so the counts below are taken relative to this one.
  const int32_t before = pool.InUse();
  ContactList list;
  int a = 0, b = 0;
  list.firstObject = &a;
  list.secondObject = &b;
  list.callerValue = 3.0f;
  list.hitTime = 0.25f;
  // The extra 0x80 is there to show that a copy leaves it behind.
  list.flags = ContactList::kSkipDepth | 0x80;
  list.userWord = 0x1234;
  list.Report(2);
  for (float d : {1.0f, 2.0f, 3.0f}) ContactListAdd(list, d);
  EXPECT_EQ(ContactListDepths(list), (std::vector<float>{3.0f, 2.0f, 1.0f}));
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(pool.InUse(), before + 3);
  {
    // Each add goes to the head. Copying walks 3, 2, 1 and adds in that order, so the copy reads
    // 1, 2, 3. Its contacts are its own records, hence six in use.
    ContactList copy(list);
    EXPECT_EQ(ContactListDepths(copy), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(copy.firstObject, &a);
    EXPECT_EQ(copy.secondObject, &b);
    EXPECT_EQ(copy.callerValue, 3.0f);
    EXPECT_EQ(copy.hitTime, 0.25f);
    EXPECT_EQ(copy.flags, ContactList::kSkipDepth) << "only the skip-depth bit is taken";
    EXPECT_EQ(copy.userWord, 0x1234u);
    EXPECT_EQ(copy.result, 2);
    EXPECT_EQ(pool.InUse(), before + 6);

    // Assignment returns the destination's own contacts first.
    ContactList other;
    for (float d : {7.0f, 8.0f}) ContactListAdd(other, d);
    other.flags = 0x40;
    // Before this, eight records are out: three, three and two. The two go back and three are
    // taken, giving nine; without the return it would be eleven. Copying 1, 2, 3 reverses the
    // order again.
    other = copy;
    EXPECT_EQ(ContactListDepths(other), (std::vector<float>{3.0f, 2.0f, 1.0f}));
    EXPECT_EQ(other.flags, 0x40 | ContactList::kSkipDepth) << "its other bits stay";
    EXPECT_EQ(pool.InUse(), before + 9);
    const ContactList& same = other;
    // Self-assignment has to change nothing: clearing first would lose the contacts, and adding
    // them again would reverse them.
    other = same;
    EXPECT_EQ(ContactListDepths(other), (std::vector<float>{3.0f, 2.0f, 1.0f}));
    EXPECT_EQ(pool.InUse(), before + 9);
  }
  EXPECT_EQ(pool.InUse(), before + 3) << "ended lists return their contacts";

  list.SwapObjects();
  EXPECT_EQ(list.firstObject, &b);
  EXPECT_EQ(list.secondObject, &a);

  // Clear returns the contacts only; Reset, below, also restores the result and hit time to their
  // construction values.
  list.Clear();
  EXPECT_EQ(pool.InUse(), before);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.result, 2) << "Clear keeps the result";
  EXPECT_EQ(list.hitTime, 0.25f);

  ContactListAdd(list, 1.0f);
  list.Reset();
  EXPECT_EQ(list.result, 0);
  EXPECT_EQ(list.hitTime, 1.0f);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(pool.InUse(), before);
}

TEST(ContactList, ReportKeepsTheLargestCode) {
  struct ReportCase {
    std::vector<int32_t> codes;
    int32_t result;
  };
  const ReportCase cases[] = {{{}, 0}, {{1}, 1}, {{2, 1}, 2}, {{1, 0, 2, 1}, 2}, {{0}, 0}};
  for (const ReportCase& c : cases) {
    ContactList list;
    // The result starts at 0 and only rises: codes 1, 0, 2, 1 leave it at 1, 1, 2, 2.
    for (int32_t code : c.codes) list.Report(code);
    EXPECT_EQ(list.result, c.result) << c.codes.size();
  }
}

TEST(ContactList, TheGlobalPoolHoldsThreeHundredAndThenDrops) {
  ContactPool& pool = ContactPool::Global();
  EXPECT_EQ(pool.Capacity(), 300);
  // The absolute counts below hold only if the pool starts empty.
  ASSERT_EQ(pool.InUse(), 0) << "no other test keeps contacts";
  ContactList full;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(full.AddContact({}, {}, static_cast<float>(i)));
  EXPECT_EQ(pool.InUse(), 300);

  ContactList late;
  late.Report(2);
  // A failed add leaves both the list and the code reported earlier as they were.
  EXPECT_FALSE(late.AddContact({}, {}, -1.0f));
  EXPECT_EQ(late.Count(), 0);
  EXPECT_EQ(late.First(), nullptr);
  EXPECT_EQ(late.result, 2);
  // Copying needs a record per contact and none is free, so the copy ends up empty without any
  // error.
  const ContactList copy(full);
  EXPECT_EQ(copy.Count(), 0) << "a copy from a spent pool has no contacts";
  EXPECT_EQ(copy.result, 0);

  full.Clear();
  EXPECT_EQ(pool.InUse(), 0);
  // Records returned by one list can be used by another at once.
  EXPECT_TRUE(late.AddContact({}, {}, -1.0f));
}

TEST(ContactList, APoolOfItsOwnHandsOutTheFirstRecordFirst) {
  struct PoolCase {
    bool givenArray;
    int32_t count;
  };
  for (const PoolCase& c : {PoolCase{true, 3}, PoolCase{false, 3}, PoolCase{false, 1}}) {
    // The array is declared before the pool and so outlives it. With a null pointer, Init has to
    // provide the records itself.
    std::unique_ptr<Contact[]> array(c.givenArray ? new Contact[c.count] : nullptr);
    ContactPool pool;
    ASSERT_TRUE(pool.Init(kPoolPhysics, c.count, "test", array.get()));
    EXPECT_EQ(pool.Capacity(), c.count);
    std::vector<Contact*> taken;
    for (int32_t i = 0; i < c.count; ++i) taken.push_back(pool.Allocate());
    EXPECT_EQ(pool.Allocate(), nullptr);
    EXPECT_EQ(pool.InUse(), c.count);
    // Allocation runs upwards through one contiguous block; with a count of 1 there is nothing to
    // compare.
    for (int32_t i = 1; i < c.count; ++i) EXPECT_EQ(taken[i], taken[0] + i) << "in array order";
    if (c.givenArray) {
      EXPECT_EQ(taken[0], array.get());
    }
    pool.Free(taken[0]);
    EXPECT_EQ(pool.InUse(), c.count - 1);
    // Free puts the record at the front of the free list, so the last one in is the first one out.
    EXPECT_EQ(pool.Allocate(), taken[0]) << "the freed record comes back first";
    // Every record is still taken here; Release does not wait for them to be freed.
    pool.Release();
    EXPECT_EQ(pool.Capacity(), 0);
    EXPECT_EQ(pool.Allocate(), nullptr);
  }
}
