// The level's physics world: its parameters as Bullet holds them, the fall of a dropped body,
// the game's collision rules inside Bullet (pairs, list children, rays, phantoms), and the kit's
// memory with its two-ended placement and its fallback when the pool refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "physics/collision_filter.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"

namespace {

using PhysicsKit::AllHitsRayCollector;
using PhysicsKit::Collidable;
using PhysicsKit::Quat;
using PhysicsKit::Vec3;

// One step of 1/60 s: 60 steps make one simulated second in the fall test, and 90 make 1.5 s in
// the pair test.
constexpr float kWorldPhysicsStep = 1.0f / 60.0f;

// Gives each test a new physics world. The allocation hooks go in before the world is created, so
// that the kit is already routed through PhysicsMemory() when it starts to allocate.
class WorldPhysicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallPhysicsAllocHooks();
    ::CreatePhysicsWorld(LevelWorldInfo());
  }
  // This also runs after a test that has released the world itself, so it depends on a second
  // release doing nothing.
  void TearDown() override { ReleasePhysicsWorld(); }
};

TEST_F(WorldPhysicsTest, TheSolverAndWorldValuesReadBackFromBullet) {
  ASSERT_NE(gPhysicsWorld, nullptr);
  const PhysicsKit::WorldInfo info = PhysicsKit::GetWorldInfo();
  EXPECT_EQ(info.solverIterations, 4);
  EXPECT_FLOAT_EQ(info.solverTau, 0.6f);
  EXPECT_FLOAT_EQ(info.solverDamping, 1.0f);
  EXPECT_FLOAT_EQ(info.gravity.x, 0.0f);
  EXPECT_FLOAT_EQ(info.gravity.y, 0.0f);
  EXPECT_FLOAT_EQ(info.gravity.z, -9.8f);
  EXPECT_FLOAT_EQ(info.worldSize, 5000.0f);
  EXPECT_FLOAT_EQ(info.contactTolerance, 0.2f);
  // A second create keeps the world there is.
  ::CreatePhysicsWorld(PhysicsKit::WorldInfo{});
  EXPECT_EQ(gPhysicsWorld, PhysicsKit::GetPhysicsWorld());
}

TEST_F(WorldPhysicsTest, TheKitAllocatesThroughThePhysicsMemory) {
  ASSERT_NE(PhysicsMemory(), nullptr);
  // Read after SetUp, so what the world took for itself is already counted and the rise below
  // comes from adding the box.
  const size_t before = PhysicsMemory()->AllocationCount();
  Collidable* box = PhysicsKit::AddBox({1, 1, 1}, {0, 0, 0}, Quat{}, 1.0f);
  ASSERT_NE(box, nullptr);
  EXPECT_GT(PhysicsMemory()->AllocationCount(), before);
}

TEST_F(WorldPhysicsTest, ReleaseClearsTheWorldAndASecondReleaseDoesNothing) {
  // A body is left in the world on purpose: the count of 0 after the release then shows that
  // bodies go with it.
  PhysicsKit::AddBox({1, 1, 1}, {0, 0, 0}, Quat{}, 1.0f);
  ReleasePhysicsWorld();
  EXPECT_EQ(gPhysicsWorld, nullptr);
  EXPECT_FALSE(PhysicsKit::HasPhysicsWorld());
  EXPECT_EQ(PhysicsKit::BodyCount(), 0u);
  ReleasePhysicsWorld();
  EXPECT_EQ(gPhysicsWorld, nullptr);
}

TEST_F(WorldPhysicsTest, ADroppedBodyFallsByHalfGTSquared) {
  // Nothing lies beneath the box, so gravity alone moves it. The nonzero x and y would reveal any
  // sideways drift.
  Collidable* box = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {3, 4, 100}, Quat{}, 2.0f);
  const int steps = 60;
  for (int i = 0; i < steps; ++i) PhysicsKit::StepPhysicsWorld(kWorldPhysicsStep);
  const float t = steps * kWorldPhysicsStep;
  // With 60 steps t is 1 s, so the exact height is 100 - 4.9 = 95.1. Updating the velocity before
  // the position adds g h t / 2 = 0.0817 to the fall, which gives about 95.018. The tolerance of
  // 0.001 is far smaller than that offset, so it tells the two orders of integration apart.
  const float exact = 100.0f - 0.5f * 9.8f * t * t;
  // The integrator runs one step ahead of the exact fall: by g h t / 2.
  EXPECT_NEAR(box->Position().z, exact - 0.5f * 9.8f * kWorldPhysicsStep * t, 1e-3f);
  EXPECT_FLOAT_EQ(box->Position().x, 3.0f);
  EXPECT_FLOAT_EQ(box->Position().y, 4.0f);
}

// A dynamic box dropped onto a fixed one rests on it when the rules let the two collide and
// falls through when they do not.
struct WorldPairCase {
  const char* name;
  // Collision filter word of the dropped box. The cases use plain layer numbers, except for the
  // pair that also shares a system group in the upper half, as in 0x00010005.
  uint32_t fallingWord;
  uint32_t groundWord;
  bool childWord;  // the ground's word sits on a list child, the body's word is 0
  // True when the box must end on the ground with its centre near z = 1, false when it must have
  // dropped below z = -5.
  bool rests;
};

// Sizes are half extents: the ground's top is at z = 0.5, so a resting box has its centre at 1.0.
// It starts at 1.5, a gap of 0.5 that takes about 0.32 s to fall.
TEST_F(WorldPhysicsTest, PairsCollideByTheGameRulesOnBodiesAndListChildren) {
  const WorldPairCase cases[] = {
      {"layers 1 and 5 collide", 5, 1, false, true},
      {"layers 1 and 8 do not", 8, 1, false, false},
      {"one system group never collides", 0x00010005u, 0x00010001u, false, false},
      {"255 meets nothing, not even layer 0", 0, 255, false, false},
      {"a child's own word 1 against 5", 5, 1, true, true},
      {"a child's own word 1 against 8", 8, 1, true, false},
  };
  for (const WorldPairCase& c : cases) {
    SCOPED_TRACE(c.name);
    Collidable* ground;
    if (c.childWord) {
      // The body's word 0 would collide with anything: the child's word decides.
      PhysicsKit::Shape* slab = PhysicsKit::MakeBox({5, 5, 0.5f}, 0.0f);
      PhysicsKit::Shape* list = PhysicsKit::MakeListShape({slab});
      // The list holds its own reference to the slab, so the maker's can go at once. The list's
      // own is dropped in the same way once the body uses it.
      PhysicsKit::RemoveReference(slab);
      PhysicsKit::SetChildFilterWord(list, 0, c.groundWord);
      PhysicsKit::BodyInfo info;
      info.shape = list;
      info.filterWord = 0;
      ground = PhysicsKit::AddBody(info);
      PhysicsKit::RemoveReference(list);
    } else {
      ground = PhysicsKit::AddBox({5, 5, 0.5f}, {0, 0, 0}, Quat{}, 0.0f, c.groundWord);
    }
    ASSERT_NE(ground, nullptr);
    Collidable* box = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {0, 0, 1.5f}, Quat{}, 1.0f,
                                         c.fallingWord);
    // 1.5 s leaves a colliding box more than a second to settle. A box that passes through falls
    // about 11.1 units, from 1.5 to about -9.6, well below the limit of -5.
    for (int i = 0; i < 90; ++i) PhysicsKit::StepPhysicsWorld(kWorldPhysicsStep);
    if (c.rests) {
      EXPECT_NEAR(box->Position().z, 1.0f, 0.1f);
    } else {
      EXPECT_LT(box->Position().z, -5.0f);
    }
    // The cases share one world, so both bodies must go before the next pair is placed on the same
    // spot.
    PhysicsKit::RemoveBody(box);
    PhysicsKit::RemoveBody(ground);
  }
}

struct WorldRayCase {
  const char* name;
  // Filter word the ray carries. It is passed in the unfiltered case too, where the value 255 must
  // have no effect.
  uint32_t rayWord;
  bool useFilter;
  std::vector<uint32_t> hitKeys;  // the list children hit, nearest first
};

// Three list children along the ray with their own words (layers 1, 14, 8); the body's word
// 30 stands for a child without one.
TEST_F(WorldPhysicsTest, RaysTakeHitsByTheRayRuleOnEachListChild) {
  std::vector<PhysicsKit::Shape*> children;
  for (float x : {10.0f, 20.0f, 30.0f, 40.0f}) {
    PhysicsKit::Shape* box = PhysicsKit::MakeBox({0.5f, 0.5f, 0.5f}, 0.0f);
    // The transform shape places the box inside the list and keeps it alive, so the reference from
    // MakeBox is dropped right after.
    children.push_back(PhysicsKit::MakeTransformShape(box, Quat{}, {x, 0, 0}));
    PhysicsKit::RemoveReference(box);
  }
  PhysicsKit::Shape* list = PhysicsKit::MakeListShape(children);
  for (PhysicsKit::Shape* child : children) PhysicsKit::RemoveReference(child);
  // Children 0 to 2 get words of their own. Child 3 is left without one, so the body's word
  // decides for it.
  PhysicsKit::SetChildFilterWord(list, 0, 1);
  PhysicsKit::SetChildFilterWord(list, 1, 14);
  PhysicsKit::SetChildFilterWord(list, 2, 8);
  PhysicsKit::BodyInfo info;
  info.shape = list;
  info.filterWord = 30;
  ASSERT_NE(PhysicsKit::AddBody(info), nullptr);
  PhysicsKit::RemoveReference(list);

  const WorldRayCase cases[] = {
      {"record 1 takes layer 1 only", 0x4001, true, {0}},
      {"record 4 takes 14 and the body's 30", 0x4004, true, {1, 3}},
      {"layer 5 meets 1 and 8 and 30", 5, true, {0, 2, 3}},
      {"255 takes nothing", 255, true, {}},
      {"without the filter every child", 255, false, {0, 1, 2, 3}},
  };
  for (const WorldRayCase& c : cases) {
    SCOPED_TRACE(c.name);
    AllHitsRayCollector hits;
    PhysicsKit::CastRay({0, 0, 0}, {50, 0, 0}, c.rayWord, hits, c.useFilter);
    std::vector<uint32_t> keys;
    // The shape key is the child's index in the list, so keys {1, 3} mean the boxes at x = 20 and
    // x = 40. The comparison is ordered: the collector has to yield its hits nearest first.
    for (const auto& hit : hits) keys.push_back(hit.shapeKey);
    EXPECT_EQ(keys, c.hitKeys);
    AllHitsRayCollector::Hit nearest{};
    const bool any = PhysicsKit::CastRayClosest({0, 0, 0}, {50, 0, 0}, c.rayWord, c.useFilter,
                                                &nearest);
    // The closest-hit cast must agree with the full one on whether there is a hit at all. Stopping
    // here on a mismatch also keeps front() from being called on an empty list.
    ASSERT_EQ(any, !c.hitKeys.empty());
    if (any) {
      EXPECT_EQ(nearest.shapeKey, c.hitKeys.front());
    }
  }
}

// The phantom's listener: counts, and rejects while told to.
struct WorldPhantomListener {
  int added = 0;
  int removed = 0;
  bool reject = false;
};
// Called when an overlap begins. The count goes up before the answer is given, so a rejected
// overlap is counted as well; returning false keeps it off the phantom's list.
bool WorldPhantomAdded(void* context, const Collidable*, const Collidable*) {
  auto* listener = static_cast<WorldPhantomListener*>(context);
  ++listener->added;
  return !listener->reject;
}
bool WorldPhantomRemoved(void* context, const Collidable*, const Collidable*) {
  ++static_cast<WorldPhantomListener*>(context)->removed;
  return true;
}

// The phantom's sphere reaches down to z = 0.7 and the wall's top is at z = 1, so the two overlap
// in space from the start. What changes in the first steps is only whether their words let them
// meet.
TEST_F(WorldPhysicsTest, PhantomsReportOverlapsTheirListenerAcceptsAndRefreshAfterAWordChange) {
  struct Case {
    const char* name;
    bool reject;
  };
  for (const Case& c : {Case{"accepted", false}, Case{"rejected", true}}) {
    SCOPED_TRACE(c.name);
    Collidable* wall = PhysicsKit::AddBox({1, 1, 1}, {0, 0, 0}, Quat{}, 0.0f, 1);
    Collidable* far = PhysicsKit::AddBox({1, 1, 1}, {10, 0, 0}, Quat{}, 0.0f, 1);
    PhysicsKit::Shape* sphere = PhysicsKit::MakeSphere(0.5f);
    // 255: nothing overlaps it until its word changes.
    Collidable* phantom = PhysicsKit::AddShapePhantom(sphere, {0, 0, 1.2f}, Quat{}, 255);
    PhysicsKit::RemoveReference(sphere);
    ASSERT_NE(phantom, nullptr);
    WorldPhantomListener listener;
    listener.reject = c.reject;
    // The listeners are attached after the phantom is added. Its word 255 meets nothing, so no
    // overlap can begin before they are in place.
    PhysicsKit::SetPhantomListeners(phantom, WorldPhantomAdded, WorldPhantomRemoved, &listener);
    PhysicsKit::StepPhysicsWorld(kWorldPhysicsStep);
    std::vector<PhysicsKit::Overlap> overlaps;
    PhysicsKit::CollectOverlaps(phantom, &overlaps);
    EXPECT_TRUE(overlaps.empty());
    EXPECT_EQ(listener.added, 0);

    // The word is a plain field, so each change is followed by RefreshFiltering. This first
    // refresh must not admit the wall, which is still on layer 1.
    phantom->filterWord = 16;  // layer 16 meets layer 2 and 31, not 1
    PhysicsKit::RefreshFiltering(phantom);
    PhysicsKit::StepPhysicsWorld(kWorldPhysicsStep);
    PhysicsKit::CollectOverlaps(phantom, &overlaps);
    EXPECT_TRUE(overlaps.empty());

    // Now the other side of the pair changes: refreshing the wall alone has to bring the overlap
    // to the phantom.
    wall->filterWord = 2;
    PhysicsKit::RefreshFiltering(wall);
    PhysicsKit::StepPhysicsWorld(kWorldPhysicsStep);
    PhysicsKit::CollectOverlaps(phantom, &overlaps);
    // The listener is asked once in both cases. Its answer decides whether the overlap is
    // recorded.
    EXPECT_EQ(listener.added, 1);
    if (c.reject) {
      EXPECT_TRUE(overlaps.empty());
    } else {
      ASSERT_EQ(overlaps.size(), 1u);
      EXPECT_EQ(overlaps[0].collidable, wall);
      EXPECT_EQ(overlaps[0].shapeKey, PhysicsKit::kNoShapeKey);
    }

    // Moved beside the far box: the wall's overlap ends (reported when it was recorded).
    PhysicsKit::SetTransform(phantom, {10, 0, 1.2f}, Quat{});
    PhysicsKit::StepPhysicsWorld(kWorldPhysicsStep);
    PhysicsKit::CollectOverlaps(phantom, &overlaps);
    EXPECT_TRUE(overlaps.empty());  // the far box keeps layer 1
    // A rejected overlap was never recorded, so its end is not reported either.
    EXPECT_EQ(listener.removed, c.reject ? 0 : 1);
    // A shape phantom is struck by rays as a body is (a character's hit zones are found so).
    AllHitsRayCollector hits;
    // The ray crosses the centre of the sphere at z = 1.2 and passes 0.2 above the far box, whose
    // top is at z = 1.
    PhysicsKit::CastRay({10, -5, 1.2f}, {10, 5, 1.2f}, 0, hits, false);
    bool struck = false;
    for (const auto& hit : hits) struck = struck || hit.collidable == phantom;
    EXPECT_TRUE(struck);
    // The phantom holds a pointer to the listener, a local of this loop pass, so it has to be
    // removed before the pass ends.
    PhysicsKit::RemoveBody(phantom);
    PhysicsKit::RemoveBody(far);
    PhysicsKit::RemoveBody(wall);
  }
}

TEST_F(WorldPhysicsTest, ABoxPhantomReportsBoundingBoxOverlapsAndShapesTheirBounds) {
  Collidable* inside = PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {1, 1, 1}, Quat{}, 0.0f, 2);
  PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {8, 8, 8}, Quat{}, 0.0f, 2);
  // The phantom spans 0 to 2 on each axis. The first box spans 0.5 to 1.5 and lies inside; the
  // second begins at 7.5 and lies clear of it.
  Collidable* phantom = PhysicsKit::AddBoxPhantom({0, 0, 0}, {2, 2, 2}, 16);
  ASSERT_NE(phantom, nullptr);
  EXPECT_TRUE(PhysicsKit::IsPhantom(phantom));
  EXPECT_FALSE(PhysicsKit::IsPhantom(inside));
  EXPECT_EQ(PhysicsKit::AddBoxPhantom({0, 0, 0}, {0, 2, 2}, 16), nullptr);  // no volume
  PhysicsKit::StepPhysicsWorld(kWorldPhysicsStep);
  std::vector<PhysicsKit::Overlap> overlaps;
  PhysicsKit::CollectOverlaps(phantom, &overlaps);
  ASSERT_EQ(overlaps.size(), 1u);
  EXPECT_EQ(overlaps[0].collidable, inside);
  // A box phantom has no surface: a ray through it strikes only the body inside.
  AllHitsRayCollector hits;
  PhysicsKit::CastRay({1, 1, 5}, {1, 1, -5}, 0, hits, false);
  ASSERT_EQ(hits.Count(), 1u);
  EXPECT_EQ(hits[0].collidable, inside);

  PhysicsKit::Shape* box = PhysicsKit::MakeBox({1, 2, 3}, 0.5f);
  Vec3 lo;
  Vec3 hi;
  ASSERT_TRUE(PhysicsKit::GetShapeAabb(box, {10, 0, 0}, Quat{}, &lo, &hi));
  // Half extent 1 plus radius 0.5 gives 10 - 1.5 = 8.5 here, and 3 + 0.5 = 3.5 for the upper z
  // below.
  EXPECT_NEAR(lo.x, 8.5f, 1e-4f);  // the convex radius lies outside
  EXPECT_NEAR(hi.z, 3.5f, 1e-4f);
  PhysicsKit::Shape* list = PhysicsKit::MakeListShape({box});
  uint32_t word = 77;
  EXPECT_FALSE(PhysicsKit::GetChildFilterWord(list, 0, &word));
  PhysicsKit::SetChildFilterWord(list, 0, 9);
  PhysicsKit::SetChildFilterWord(list, 1, 9);  // no such child
  EXPECT_TRUE(PhysicsKit::GetChildFilterWord(list, 0, &word));
  EXPECT_EQ(word, 9u);
  EXPECT_FALSE(PhysicsKit::GetChildFilterWord(list, 1, &word));
  EXPECT_EQ(PhysicsKit::ReferenceCount(box), 2);  // the maker's and the list's
  // The list's last reference goes, and with it the reference the list held on the box.
  PhysicsKit::RemoveReference(list);
  EXPECT_EQ(PhysicsKit::ReferenceCount(box), 1);
  PhysicsKit::RemoveReference(box);
}

// The recording pool: what each allocation asked, and which blocks are its own.
struct WorldPoolCall {
  uint32_t pool;
  int32_t size;
  uint32_t flags;
  uint32_t alignment;
};
// These records are static and outlive a test, so each memory test clears the calls at its start
// and the freed blocks just before it frees.
std::vector<WorldPoolCall>& WorldPoolCalls() {
  static std::vector<WorldPoolCall> calls;
  return calls;
}
std::set<void*>& WorldPoolBlocks() {
  static std::set<void*> blocks;
  return blocks;
}
std::vector<void*>& WorldFreedBlocks() {
  static std::vector<void*> freed;
  return freed;
}
bool gWorldPoolRefuses = false;

// Stands in for the pool's allocator. The call is recorded before the refusal is checked, so a
// refused request still counts as asked.
void* WorldRecordingAlloc(uint32_t pool, const char*, int32_t size, uint32_t flags,
                          uint32_t alignment, int32_t) {
  WorldPoolCalls().push_back(WorldPoolCall{pool, size, flags, alignment});
  if (gWorldPoolRefuses) return nullptr;
  void* block = nullptr;
  // posix_memalign needs a power of two that is also a multiple of the pointer size. A request
  // with alignment 0 is therefore raised to 16, after the original value has been recorded.
  if (posix_memalign(&block, alignment < 16 ? 16 : alignment, static_cast<size_t>(size)) != 0) {
    return nullptr;
  }
  WorldPoolBlocks().insert(block);
  return block;
}
// Blocks from the fallback arrive here too. For those the erase finds nothing, and std::free takes
// them just as it takes memory from posix_memalign.
bool WorldRecordingFree(void* block) {
  WorldFreedBlocks().push_back(block);
  WorldPoolBlocks().erase(block);
  std::free(block);
  return true;
}

TEST(WorldPhysicsMemory, AllocationsAlternateEndsOfThePhysicsPoolStartingFromTheOtherEnd) {
  WorldPoolCalls().clear();
  gWorldPoolRefuses = false;
  CPhysicsMemory memory(WorldRecordingAlloc, WorldRecordingFree);
  void* a = memory.Allocate(40, 0);
  void* b = memory.AlignedAllocate(64, 100, 0);
  void* c = memory.AllocateChunk(24, 0);
  ASSERT_EQ(WorldPoolCalls().size(), 3u);
  // One toggle serves all three ways to allocate: the flags go 256, 0, 256 although each call uses
  // a different method.
  const uint32_t expected[] = {256, 0, 256};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(WorldPoolCalls()[i].pool, 8u);  // PHYSICS
    EXPECT_EQ(WorldPoolCalls()[i].flags, expected[i]);
  }
  EXPECT_EQ(WorldPoolCalls()[0].alignment, 0u);
  EXPECT_EQ(WorldPoolCalls()[1].alignment, 64u);
  EXPECT_EQ(WorldPoolCalls()[1].size, 100);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
  WorldFreedBlocks().clear();
  memory.Free(a);
  memory.AlignedFree(b);
  memory.FreeChunk(c, 24, 0);
  // Freeing null must not reach the pool: the list below holds just the three real blocks.
  memory.Free(nullptr);
  EXPECT_EQ(WorldFreedBlocks(), (std::vector<void*>{a, b, c}));
  EXPECT_EQ(memory.FallbackCount(), 0u);
}

TEST(WorldPhysicsMemory, ARefusedBlockComesFromTheRuntimeAndIsFreedByItsAddress) {
  WorldPoolCalls().clear();
  gWorldPoolRefuses = true;
  CPhysicsMemory memory(WorldRecordingAlloc, WorldRecordingFree);
  void* block = memory.AlignedAllocate(32, 1000, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
  static_cast<char*>(block)[999] = 1;  // the whole block is there
  void* second = memory.Allocate(10, 0);
  ASSERT_NE(second, nullptr);
  // Both requests were refused, so both were served by the fallback, whichever method made them.
  EXPECT_EQ(memory.FallbackCount(), 2u);
  EXPECT_EQ(WorldPoolCalls().size(), 2u);  // the pool was asked first each time
  WorldFreedBlocks().clear();
  memory.Free(block);
  memory.Free(second);
  EXPECT_EQ(WorldFreedBlocks(), (std::vector<void*>{block, second}));
  gWorldPoolRefuses = false;
}

}  // namespace
