/*
 * Exercises a fixed-capacity object pool: its memory layout, the order in which it hands out
 * elements, its requests to reclaim them, and the ways a pooled object can end. PooledProbe plays
 * the pooled class. Reclaim counts the request and schedules destruction, a later DeferredRelease
 * tick calls OnReleased, and that gives the element back. The probe's destructor writes its id
 * into the test's vector, which therefore shows who died and in what order. The vector has to
 * outlive the objects that write to it, so it is declared ahead of a pool that holds them.
 */
#include "object/base/object_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/object_probes.h"
#include "object/scene/game_object.h"

namespace {

// A pooled world object as the pooled classes are made: the game-object part first, the pooled
// part beside it. Reclaim destroys it a tick later, as a projectile does, and its release
// hands it back to its pool.
class PooledProbe : public CGameObject, public CPooledObject {
 public:
  explicit PooledProbe(std::vector<int>* destroyed, int id = 0) : destroyed_(destroyed), id_(id) {}
  ~PooledProbe() override {
    // A null list means the end goes unrecorded, as for the sentinel made outside a pool further
    // down.
    if (destroyed_ != nullptr) destroyed_->push_back(id_);
  }
  // Destroy(1) only schedules the end: the object stays alive and its element stays in use until a
  // DeferredRelease tick, so the allocation that asked gains nothing from it at once.
  void Reclaim() override {
    ++reclaims;
    Destroy(1);
  }
  void OnReleased() override { ObjectPool::FreeElement(this); }

  int reclaims = 0;
  int id() const { return id_; }

 private:
  std::vector<int>* destroyed_;
  int id_;
};

using ObjectPoolTest = probes::ReleaseListTest;

// Goes from the object to its element header and from there to the index, so the object must be
// bound to an element of this pool.
int IndexOfObject(const ObjectPool& pool, const CPooledObject* object) {
  return pool.IndexOf(object->PoolHeader());
}

// The stride is the rounded body plus 32 bytes of header: 120 rounds up to 128 and gives 160,
// while 144 is already a multiple of 16 and gives 176. Size 0 is accepted and leaves elements that
// are a header alone.
TEST_F(ObjectPoolTest, BodiesAreRoundedTo16AndLieOneHeaderPastEachStride) {
  const struct {
    uint32_t size;
    uint32_t body;
    uint32_t stride;
  } cases[] = {{120, 128, 160}, {144, 144, 176}, {1, 16, 48}, {0, 0, 32}};
  for (const auto& c : cases) {
    ObjectPool pool;
    ASSERT_TRUE(pool.Create("StrideTest", c.size, 3, 0.0f)) << c.size;
    EXPECT_EQ(pool.ElementSize(), c.body) << c.size;
    EXPECT_EQ(pool.Stride(), c.stride) << c.size;
    for (int32_t i = 0; i < 3; ++i) {
      const auto body = reinterpret_cast<uintptr_t>(pool.Body(i));
      EXPECT_EQ(body % 16, 0u) << c.size;
      EXPECT_EQ(body - reinterpret_cast<uintptr_t>(pool.Header(i)), ObjectPool::kHeaderBytes);
      EXPECT_EQ(pool.Header(i)->m_pPool, &pool);
      if (i > 0) {
        EXPECT_EQ(body - reinterpret_cast<uintptr_t>(pool.Body(i - 1)), c.stride) << c.size;
      }
    }
    // Valid indices run from 0 to capacity - 1; one step outside either end gives null instead of
    // an address.
    EXPECT_EQ(pool.Body(3), nullptr);
    EXPECT_EQ(pool.Body(-1), nullptr);
  }
}

TEST_F(ObjectPoolTest, BadSizesAndCapacitiesAreRefusedAndAnEmptyPoolRefusesEveryAllocation) {
  const struct {
    uint32_t size;
    int32_t capacity;
    bool created;
  } cases[] = {
      {64, 0, true},            // made, but holds nothing
      {64, -1, false},          // a negative capacity
      {0xFFFFFFF8u, 1, false},  // the rounded size passes 32 bits
      {1u << 20, 4096, false},  // 4 GiB: more than any pool block
  };
  for (const auto& c : cases) {
    ObjectPool pool;
    EXPECT_EQ(pool.Create("Refused", c.size, c.capacity, 0.0f), c.created) << c.capacity;
    PoolElementHeader* header = nullptr;
    EXPECT_EQ(pool.Allocate(&header), nullptr) << c.capacity;
    EXPECT_EQ(header, nullptr);
    std::vector<int> destroyed;
    PooledProbe* made = nullptr;
    EXPECT_EQ(pool.CreateObject(&made, &destroyed), nullptr);
    EXPECT_EQ(pool.Used(), 0);
  }
  ObjectPool never;
  never.Destroy();  // a pool never created: nothing
  never.Reset();
  EXPECT_FALSE(never.HasBlock());
}

// Freeing elements does not rewind the serial counter. In round 1, element 2 gets serial 1 * 4 + 2
// + 1 = 7, although the same element carried 3 in round 0.
TEST_F(ObjectPoolTest, SerialsCountFromOneInElementOrderAndGoOnAfterReset) {
  std::vector<int> destroyed;
  ObjectPool pool;
  ASSERT_TRUE(pool.Create("Serials", sizeof(PooledProbe), 4, 0.0f));
  for (int round = 0; round < 2; ++round) {
    for (int32_t i = 0; i < 4; ++i) {
      PooledProbe* object = nullptr;
      CPooledObject* link = pool.CreateObject(&object, &destroyed, i);
      ASSERT_NE(link, nullptr);
      // CPooledObject is the second base, so the link and the PooledProbe pointer may hold
      // different addresses. The header stores the link, and the cast makes the two comparable.
      EXPECT_EQ(static_cast<CPooledObject*>(object), link);
      EXPECT_EQ(IndexOfObject(pool, link), i) << "round " << round;
      EXPECT_EQ(link->PoolHeader()->m_serial, static_cast<uint64_t>(round * 4 + i + 1));
      EXPECT_EQ(link->PoolHeader()->m_pObject, link);
    }
    EXPECT_EQ(pool.Used(), 4);
    PooledProbe* none = nullptr;
    EXPECT_EQ(pool.CreateObject(&none, &destroyed), nullptr) << "full";
    pool.Reset();
    EXPECT_EQ(pool.Used(), 0);
    // Reset ends the four bound objects through their destructors, so the list holds 4 ids after
    // round 0 and 8 after round 1.
    EXPECT_EQ(destroyed.size(), static_cast<std::size_t>(4 * (round + 1)));
  }
  EXPECT_EQ(pool.LastSerial(), 8u);
}

TEST_F(ObjectPoolTest, TheHintFollowsTheFirstReleaseAndAScanFindsTheRest) {
  std::vector<int> destroyed;
  ObjectPool pool;
  ASSERT_TRUE(pool.Create("Hint", sizeof(PooledProbe), 8, 0.0f));
  std::vector<CPooledObject*> links;
  for (int i = 0; i < 8; ++i) {
    PooledProbe* object = nullptr;
    links.push_back(pool.CreateObject(&object, &destroyed, i));
  }
  // Each creation took the hinted element and moved the hint one further; after element 7 there is
  // no next one.
  EXPECT_EQ(pool.FreeHint(), nullptr) << "the hint ran off the end";
  pool.Release(links[5]);
  pool.Release(links[2]);
  EXPECT_EQ(destroyed, (std::vector<int>{5, 2}));
  EXPECT_EQ(pool.IndexOf(pool.FreeHint()), 5) << "the first release keeps the hint";
  PooledProbe* object = nullptr;
  // Takes hinted element 5 and moves the hint to its neighbour, 6. As 6 is occupied the hint
  // becomes null, and the following creation has to search from there, which finds element 2.
  ASSERT_NE(pool.CreateObject(&object, &destroyed, 50), nullptr);
  EXPECT_EQ(IndexOfObject(pool, object), 5);
  EXPECT_EQ(pool.FreeHint(), nullptr) << "element 6 is in use";
  ASSERT_NE(pool.CreateObject(&object, &destroyed, 20), nullptr);
  EXPECT_EQ(IndexOfObject(pool, object), 2) << "found by the scan";
  EXPECT_EQ(pool.Used(), 8);
}

// The request goes out when the share in use before an allocation has reached the threshold. For
// capacity 64 that is 44 / 64 = 0.6875: the first 44 allocations find 0 to 43 in use and ask
// nobody, the 45th finds 44 and asks.
TEST_F(ObjectPoolTest, APoolFilledToItsThresholdAsksTheOldestBoundElementFirst) {
  const struct {
    int32_t capacity;
    float threshold;
  } cases[] = {{64, (64.0f - 20.0f) / 64.0f}, {256, (256.0f - 20.0f) / 256.0f}};
  for (const auto& c : cases) {
    std::vector<int> destroyed;
    ObjectPool pool;
    ASSERT_TRUE(pool.Create("ProjectileBullets", sizeof(PooledProbe), c.capacity, c.threshold));
    const int32_t quiet = c.capacity - 20;  // allocations that find the pool below the ratio
    // An element handed out but never bound is not asked: it has nobody to ask.
    PoolElementHeader* unbound = nullptr;
    ASSERT_NE(pool.Allocate(&unbound), nullptr);
    std::vector<PooledProbe*> objects;
    // Starts at 1 because the unbound element already counts as one allocation and holds serial 1.
    // With capacity 64 this makes 43 objects, with ids 1 to 43 and serials 2 to 44.
    for (int32_t i = 1; i < quiet; ++i) {
      PooledProbe* object = nullptr;
      ASSERT_NE(pool.CreateObject(&object, &destroyed, i), nullptr);
      objects.push_back(object);
    }
    for (PooledProbe* object : objects) ASSERT_EQ(object->reclaims, 0) << c.capacity;
    PooledProbe* next = nullptr;
    ASSERT_NE(pool.CreateObject(&next, &destroyed, 1000), nullptr);
    EXPECT_EQ(objects[0]->reclaims, 1) << c.capacity << ": the oldest bound (serial 2) asked";
    EXPECT_EQ(objects[0]->PoolHeader()->m_serial, 2u);
    for (std::size_t i = 1; i < objects.size(); ++i) ASSERT_EQ(objects[i]->reclaims, 0);
    // The new object gets a free element while the asked one still holds its own, so the count
    // rises to 45 of 64 and drops back to 44 only at the tick.
    EXPECT_EQ(pool.Used(), quiet + 1) << "nothing waits for the reclaim";
    DeferredRelease::Tick();
    EXPECT_EQ(destroyed, std::vector<int>{1}) << "it gave itself up through its release";
    EXPECT_EQ(pool.Used(), quiet);
    pool.Destroy();
  }
}

TEST_F(ObjectPoolTest, WithoutAThresholdNothingIsReclaimedAndAFullTypedCreationTouchesNothing) {
  std::vector<int> destroyed;
  ObjectPool quiet;
  ASSERT_TRUE(quiet.Create("Quiet", sizeof(PooledProbe), 2, 0.0f));
  PooledProbe* a = nullptr;
  PooledProbe* b = nullptr;
  quiet.CreateObject(&a, &destroyed, 1);
  quiet.CreateObject(&b, &destroyed, 2);
  // Lives on the stack, outside both pools. It gives the out pointer a known non-null value, so a
  // failed creation that wrote to it would show.
  PooledProbe sentinel(nullptr);
  PooledProbe* out = &sentinel;
  EXPECT_EQ(quiet.CreateObject(&out, &destroyed, 3), nullptr);
  EXPECT_EQ(out, &sentinel) << "left untouched";
  EXPECT_EQ(a->reclaims + b->reclaims, 0);

  // A full pool with a threshold: the typed creation never reaches Allocate, so nobody is
  // asked to give up an element.
  ObjectPool eager;
  ASSERT_TRUE(eager.Create("Eager", sizeof(PooledProbe), 2, 0.5f));
  PooledProbe* c = nullptr;
  PooledProbe* d = nullptr;
  eager.CreateObject(&c, &destroyed, 4);
  eager.CreateObject(&d, &destroyed, 5);
  // The first creation found 0 of 2 in use, below 0.5; the second found 1 of 2, which equals the
  // threshold and is enough to ask.
  EXPECT_EQ(c->reclaims, 1) << "the second allocation found the pool half full";
  EXPECT_EQ(eager.CreateObject(&out, &destroyed, 6), nullptr);
  EXPECT_EQ(c->reclaims, 1);
  // Carries out the destruction that c's reclaim scheduled while its pool still exists, since
  // OnReleased hands the element back to that pool.
  DeferredRelease::FlushAll();
}

TEST_F(ObjectPoolTest, AnObjectIsDestroyedOnceHoweverItEnds) {
  std::vector<int> destroyed;
  ObjectPool pool;
  ASSERT_TRUE(pool.Create("Once", sizeof(PooledProbe), 4, 0.0f));
  PooledProbe* released = nullptr;
  PooledProbe* deleted = nullptr;
  PooledProbe* kept = nullptr;
  CPooledObject* releasedLink = pool.CreateObject(&released, &destroyed, 1);
  pool.CreateObject(&deleted, &destroyed, 2);
  pool.CreateObject(&kept, &destroyed, 3);
  PoolElementHeader* unboundHeader = nullptr;
  ASSERT_NE(pool.Allocate(&unboundHeader), nullptr);
  EXPECT_EQ(pool.Used(), 4);

  pool.Release(releasedLink);
  pool.Release(releasedLink);  // a second release finds its element free
  pool.Release(nullptr);
  EXPECT_EQ(destroyed, std::vector<int>{1});
  EXPECT_EQ(pool.Used(), 3);

  // Deleted through its game-object part, as the scene deletes players at session end: the
  // destructor hands the element back and no memory is freed.
  CGameObject* asObject = deleted;
  // Read before the delete, because the index is found through the object's own link to its
  // header.
  const int32_t deletedIndex = IndexOfObject(pool, deleted);
  delete asObject;
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
  EXPECT_EQ(pool.Used(), 2);
  // Serial 0 marks a free element; the serials handed out start at 1, so the two cannot be
  // confused.
  EXPECT_EQ(pool.Header(deletedIndex)->m_serial, 0u);

  // ReleaseAll works through bound objects, so it passes over an element that was allocated
  // without one. Reset clears that element as well, with no destructor to run.
  pool.ReleaseAll();
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3})) << "only the one still bound";
  EXPECT_EQ(pool.Used(), 1) << "the unbound element stays in use";
  pool.Reset();
  EXPECT_EQ(pool.Used(), 0) << "a reset frees the unbound element too";
  EXPECT_EQ(destroyed.size(), 3u);
}

TEST_F(ObjectPoolTest, DestroyReturnsTheBlockAndLeavesNothingPointingIntoIt) {
  std::vector<int> destroyed;
  ObjectPool pool;
  ASSERT_TRUE(pool.Create("Gone", sizeof(PooledProbe), 4, 0.0f));
  PooledProbe* object = nullptr;
  pool.CreateObject(&object, &destroyed, 1);
  // Releasing sets the hint to element 0, and the next creation uses it up again, so Destroy meets
  // one live object and one already ended.
  pool.Release(object);  // the hint is on element 0
  pool.CreateObject(&object, &destroyed, 2);
  pool.Destroy();
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
  EXPECT_EQ(pool.FreeHint(), nullptr);
  PoolElementHeader* header = nullptr;
  EXPECT_EQ(pool.Allocate(&header), nullptr) << "nothing is written into the freed block";
  EXPECT_EQ(pool.CreateObject(&object, &destroyed, 3), nullptr);

  // Made again: a live pool is destroyed first, its objects with it.
  ASSERT_TRUE(pool.Create("Again", sizeof(PooledProbe), 2, 0.0f));
  pool.CreateObject(&object, &destroyed, 4);
  ASSERT_TRUE(pool.Create("Again", sizeof(PooledProbe), 2, 0.0f));
  EXPECT_EQ(destroyed.back(), 4);
  EXPECT_EQ(pool.Used(), 0);
  // Ids 1, 2 and 4 took serials 1 to 3. The two refused calls in between used none, and neither
  // Destroy nor the repeated Create set the counter back.
  EXPECT_EQ(pool.LastSerial(), 3u) << "the serials survive";
}

}  // namespace
