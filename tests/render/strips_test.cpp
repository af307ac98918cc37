// Strips: "StripType" records that the data-set generator writes, read through the real
// resource stream reader (defaults, the six keys, seconds to ticks, a resource found by
// name); the point pool with its 16-bit indices (its cap, none for 0, freed at teardown);
// strips that age their points, recycle the oldest when full or when the pool runs out, add
// breaks once, leave a break alone, and give every record back.

#include "render/strips.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "engine/resource_table.h"
#include "loading/datagen_files.h"
#include "loading/resourcemanager/file_types.h"
#include "loading/stream_reading.h"
#include "platform/file_blocking.h"
#include "object/scene/scene_root.h"
#include "system/memory_manager.h"

namespace strips_test {
namespace {

// The fixture starts the modules that a strip needs, from memory to scene, for each test. The
// tests then fill the registry either through a real stream or directly with Type.
class StripsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    NameRegistry::Init();
    ASSERT_TRUE(ResourceTable::Create());
    RQ::ResourceTypes_Init();
    RegisterFileTypes();
    // This follows the start of the resource types, since the module enters its handler for
    // "StripType" in their registry.
    Strips_Init();
    // Created strips are put into the scene, so it is reset here and again in TearDown to keep one
    // test's objects out of the next.
    SceneRoot::ResetScene();
  }
  void TearDown() override {
    // The strips go first, while the resource type registry that holds their handler is still up.
    Strips_Shutdown();
    SceneRoot::ResetScene();
    UnregisterFileTypes();
    RQ::ResourceTypes_Shutdown();
    ResourceTable::ReleaseAll();
    NameRegistry::Shutdown();
  }

  // Generates the stream file and runs the reader over it until it is done. The result is false if
  // no reader could be opened or if the reader reports a failure.
  bool ReadStream(const std::string& entries) {
    data_.Generate(R"({"level_a.str": {"stream": {"entries": [)" + entries + "]}}}");
    int32_t file = 0;
    EXPECT_TRUE(FILE_openblocking("level_a.str", kFileModeRead, kFilePriorityDefault, &file));
    RQ::ResourceManager* reader = RQ::ResourceManager::Open(file);
    if (reader == nullptr) return false;
    streamtest::UpdateUntilDone(reader);
    // The outcome is taken before the reader is destroyed, and the reader is destroyed before the
    // file it reads is closed.
    const bool ok = !reader->Failed();
    RQ::ResourceManager::Destroy(reader);
    FILE_closeblocking(file, kFilePriorityDefault);
    return ok;
  }

  // The registry is looked up on each call and not kept in the fixture, because a shutdown leaves
  // no current registry and a cached pointer would outlive it.
  static StripRegistry& Registry() { return *StripRegistry::Get(); }
  // One type of the id, maximum points and lifetime (ticks), straight into the registry.
  static void Type(int32_t id, uint32_t maxPoints, float lifetime) {
    // Only three fields are set, so the resource and the two parameters keep their defaults. The
    // lifetime is stored in ticks here, while a stream gives it in seconds.
    StripType& type = Registry().AppendType();
    type.id = id;
    type.maxPoints = maxPoints;
    type.lifetime = lifetime;
  }
  // Copies the strip's point indices, oldest first, so that they can be compared with a plain
  // list.
  static std::vector<uint16_t> Points(const CEffectStrip& strip) {
    return std::vector<uint16_t>(strip.Points().begin(), strip.Points().end());
  }
  static RQ::Vector3 V(float x) { return RQ::Vector3(x, 0.0f, 0.0f); }

  datagen::GeneratedDataRoot data_;
};

TEST_F(StripsTest, StripTypeRecordsTakeTheirDefaultsAndTheSixKeys) {
  // The field holds the hashed key of the resource name as a number, so the hash is written into
  // the JSON in decimal.
  const std::string texture = std::to_string(RQ::NameKey("StripTex").value);
  // The keys of "full" set, in order, the id, the resource, the first and second parameter, the
  // maximum points and the lifetime. The seventh key, #12345678, is unknown: it must be passed
  // over without failing the read or changing a value.
  ASSERT_TRUE(ReadStream(R"({"name": "StripTex", "type": "RawThing", "fields": [
                                {"key": "Data", "type": 9, "hex": "0a0b0c0d"}]},
                            {"name": "plain", "type": "StripType", "fields": []},
                            {"name": "full", "type": "StripType", "fields": [
                                {"key": "#e9915eb8", "type": 4, "i32": [-7]},
                                {"key": "#2f424725", "type": 5, "u32": [)" + texture + R"(]},
                                {"key": "#8c1a452f", "type": 8, "f32": [0.5]},
                                {"key": "#f54de50f", "type": 8, "f32": [2.5]},
                                {"key": "#6ea8b1aa", "type": 5, "u32": [3]},
                                {"key": "#3de73088", "type": 8, "f32": [1.5]},
                                {"key": "#12345678", "type": 5, "u32": [99]}]},
                            {"name": "missing", "type": "StripType", "fields": [
                                {"key": "#2f424725", "type": 5, "u32": [4]}]})"));
  const std::vector<StripType>& types = Registry().Types();
  // This is an assertion because the checks below index the three types in stream order.
  ASSERT_EQ(types.size(), 3u);
  // A record without fields still makes a type: id 0, no resource, 64 points, and a lifetime of 0,
  // which means that its points do not age.
  EXPECT_EQ(types[0].id, 0);
  EXPECT_EQ(types[0].resource, nullptr);
  EXPECT_EQ(types[0].firstParameter, 0.0f);
  EXPECT_EQ(types[0].secondParameter, 0.0f);
  EXPECT_EQ(types[0].maxPoints, 64u);
  EXPECT_EQ(types[0].lifetime, 0.0f);
  EXPECT_EQ(types[1].id, -7);
  uint32_t size = 0;
  EXPECT_EQ(types[1].resource, FindResourceByKey(RQ::NameKey("StripTex").value, &size));
  EXPECT_NE(types[1].resource, nullptr);
  EXPECT_EQ(types[1].firstParameter, 0.5f);
  EXPECT_EQ(types[1].secondParameter, 2.5f);
  EXPECT_EQ(types[1].maxPoints, 3u);
  // The lifetime is converted at 59.94 ticks a second: 1.5 seconds become 89.91 ticks.
  EXPECT_FLOAT_EQ(types[1].lifetime, 89.91f);
  EXPECT_EQ(types[2].resource, nullptr) << "a name no resource has";
  Registry().InitPointPool(8);
  // The strip is found by the type's id, -7, not by its place in the list, and takes over the
  // type's parameter and lifetime.
  CEffectStrip* strip = Registry().CreateStrip(-7);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->GetFirstParameter(), 0.5f);
  EXPECT_FLOAT_EQ(strip->Lifetime(), 89.91f);
  EXPECT_TRUE(strip->IsInScene());
  // An id that no type has gives null, and the destroy call below accepts null too.
  EXPECT_EQ(Registry().CreateStrip(12345), nullptr);
  Registry().DestroyStrip(strip);
  Registry().DestroyStrip(nullptr);
  // The teardown empties the types and the pool.
  Registry().LevelTeardown();
  EXPECT_TRUE(Registry().Types().empty());
  EXPECT_EQ(Registry().PoolSize(), 0u);
  EXPECT_EQ(Registry().FreeHead(), kStripNoPoint);
}

TEST_F(StripsTest, ThePointPoolHoldsFewerThan65535RecordsAllFreeFromRecordZero) {
  // Points are addressed by 16-bit indices and one value is reserved for kStripNoPoint, so
  // requests are capped at 0xFFFE, or 65534 records with the indices 0 to 65533. Asking for 0xFFFF
  // or 0x12345 gives that same number.
  const struct {
    uint32_t asked;
    uint32_t made;
  } kCases[] = {{0, 0}, {1, 1}, {5, 5}, {0xFFFE, 0xFFFE}, {0xFFFF, 0xFFFE}, {0x12345, 0xFFFE}};
  // With the real pools the RENDER pool (300 KB) holds about 8,500 points: a larger pool is
  // refused whole and leaves none; from the C runtime every case fits.
  const bool realPools = GetMemoryManager().GetBacking() == MemoryManager::Backing::kPools;
  for (const auto& kase : kCases) {
    auto c = kase;
    // 300 KB are 307200 bytes. A case that needs more is expected to make no points at all, not as
    // many as would fit.
    if (realPools && c.made * sizeof(StripPoint) > 300u * 1024u) c.made = 0;
    // The pool is made anew in each round without a teardown in between, so each call also has to
    // replace the pool before it.
    Registry().InitPointPool(c.asked);
    EXPECT_EQ(Registry().PoolSize(), c.made) << c.asked;
    EXPECT_EQ(Registry().FreeCount(), c.made) << c.asked;
    EXPECT_EQ(Registry().FreeHead(), c.made == 0 ? kStripNoPoint : 0) << c.asked;
    // The records are looked at only when the pool has the expected size, since Point gives null
    // for an index outside it and would be dereferenced here.
    if (c.made > 0 && Registry().PoolSize() == c.made) {
      // The free list runs upwards from record 0 and ends at the last record. In a pool of one,
      // record 0 is both first and last, so its link is already the end mark.
      EXPECT_EQ(Registry().Point(0)->nextFree, c.made > 1 ? 1 : kStripNoPoint);
      EXPECT_EQ(Registry().Point(static_cast<uint16_t>(c.made - 1))->nextFree, kStripNoPoint);
      EXPECT_EQ(Registry().Point(static_cast<uint16_t>(c.made - 1))->ownIndex, c.made - 1);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(Registry().Point(0)) % 16, 0u);
    }
    // The first index past the end gives null. For an empty pool that is index 0.
    EXPECT_EQ(Registry().Point(static_cast<uint16_t>(c.made)), nullptr);
  }
  Registry().LevelTeardown();
}

TEST_F(StripsTest, AFullStripReusesItsOldestPointAndAnAgelessOneNeverLosesAny) {
  Registry().InitPointPool(16);
  Type(1, 3, 0.0f);
  CEffectStrip* strip = Registry().CreateStrip(1);
  ASSERT_NE(strip, nullptr);
  std::vector<StripPoint*> made;
  // The first three calls take the records 0, 1 and 2. The fourth finds the strip at its maximum
  // of 3, so record 0 is given up and comes back as the newest point, which leaves the order 1, 2,
  // 0.
  for (int i = 0; i < 4; ++i) made.push_back(strip->AddPoint(V(static_cast<float>(i)), V(10.0f + i), 0, 0));
  EXPECT_EQ(made[3], made[0]) << "the fourth takes the first's record";
  EXPECT_EQ(strip->PointCount(), 3);
  EXPECT_EQ(Points(*strip), (std::vector<uint16_t>{1, 2, 0}));
  // The reused record must carry the values of the fourth call, 3 and 10 + 3, and nothing of the
  // first.
  EXPECT_EQ(made[3]->position.x, 3.0f);
  EXPECT_EQ(made[3]->vector.x, 13.0f);
  // Three of the 16 records are in use. Recycling did not draw a fourth from the pool.
  EXPECT_EQ(Registry().FreeCount(), 13u);
  strip->Update(1e6f);  // lifetime 0: no ageing
  EXPECT_EQ(strip->PointCount(), 3);
  Registry().DestroyStrip(strip);
  EXPECT_EQ(Registry().FreeCount(), 16u) << "destroyed, its points are free again";
}

TEST_F(StripsTest, PointsAgeAndExpireOldestFirstBackToTheFrontOfTheFreeList) {
  Registry().InitPointPool(8);
  // The maximum of 10 is well above the two points used, so ageing is the only thing that removes
  // points here.
  Type(2, 10, 10.0f);
  CEffectStrip* strip = Registry().CreateStrip(2);
  ASSERT_NE(strip, nullptr);
  strip->AddPoint(V(0), V(0), 0, 0);  // record 0
  strip->Update(4.0f);
  strip->AddPoint(V(1), V(0), 0, 0);  // record 1, life 10
  strip->Update(5.0f);                // record 0 at 1, record 1 at 5
  EXPECT_EQ(strip->PointCount(), 2);
  // Record 0 goes from 1 to 0 and expires on reaching zero exactly, while record 1 goes from 5 to
  // 4 and stays.
  strip->Update(1.0f);  // record 0 reaches 0
  EXPECT_EQ(Points(*strip), (std::vector<uint16_t>{1}));
  EXPECT_EQ(Registry().FreeHead(), 0);
  strip->Update(3.5f);
  EXPECT_EQ(strip->PointCount(), 1);
  // Record 1 had 4 ticks left, and 4 - 3.5 leaves 0.5.
  EXPECT_FLOAT_EQ(Registry().Point(1)->life, 0.5f);
  strip->Update(0.5f);
  EXPECT_EQ(strip->PointCount(), 0);
  // Record 1 is freed after record 0 and goes in front of it, so the head moves to 1.
  EXPECT_EQ(Registry().FreeHead(), 1);
  EXPECT_EQ(Registry().FreeCount(), 8u);
  Registry().DestroyStrip(strip);
}

TEST_F(StripsTest, AnExhaustedPoolGivesAnEmptyStripNothingAndAnotherItsOwnOldest) {
  // The pool of 2 is smaller than the maximum of 10 points per strip, so the pool runs out before
  // a strip is full.
  Registry().InitPointPool(2);
  Type(3, 10, 0.0f);
  Type(4, 0, 0.0f);
  CEffectStrip* first = Registry().CreateStrip(3);
  CEffectStrip* second = Registry().CreateStrip(3);
  CEffectStrip* none = Registry().CreateStrip(4);
  ASSERT_TRUE(first != nullptr && second != nullptr && none != nullptr);
  StripPoint* a = first->AddPoint(V(1), V(1), 0, 0);
  StripPoint* b = first->AddPoint(V(2), V(2), 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The second strip has no point of its own to recycle, and it must not take one from the first
  // strip. The call therefore gives null, as does the update below, which would have to add a
  // point.
  EXPECT_EQ(second->AddPoint(V(3), V(3), 0, 0), nullptr);
  EXPECT_EQ(second->UpdateLastPoint(V(3), V(3), 0, 0), nullptr);
  second->AddBreak();
  EXPECT_EQ(second->PointCount(), 0);
  EXPECT_EQ(first->AddPoint(V(4), V(4), 0, 0), a) << "its own oldest, moved to the newest end";
  EXPECT_EQ(Points(*first), (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(first->PointCount(), 2);
  // A type that holds no point never takes one.
  EXPECT_EQ(none->AddPoint(V(5), V(5), 0, 0), nullptr);
  EXPECT_EQ(none->PointCount(), 0);
  // The strip holds 1, 0 from oldest to newest. Record 1 is freed first and record 0 is then put
  // before it, so the head is 0.
  first->ReleasePoints();
  EXPECT_EQ(first->PointCount(), 0);
  EXPECT_EQ(Registry().FreeCount(), 2u);
  EXPECT_EQ(Registry().FreeHead(), 0) << "released oldest first, each to the front";
  for (CEffectStrip* strip : {first, second, none}) Registry().DestroyStrip(strip);
}

TEST_F(StripsTest, ABreakIsAddedOnceAndTheLastPointMovesUnlessItIsABreak) {
  Registry().InitPointPool(8);
  Type(5, 10, 30.0f);
  CEffectStrip* strip = Registry().CreateStrip(5);
  ASSERT_NE(strip, nullptr);
  strip->AddBreak();
  EXPECT_EQ(strip->PointCount(), 0) << "no point: no break";
  // With nothing to move, the update acts like an add and the point starts with the full lifetime
  // of 30.
  StripPoint* first = strip->UpdateLastPoint(V(1), V(2), 0, 0);  // no point: added
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->life, 30.0f);
  strip->Update(10.0f);
  // The same record is returned with the new position and vector. Its life stays at 30 - 10 = 20,
  // so moving the last point does not keep it alive.
  EXPECT_EQ(strip->UpdateLastPoint(V(7), V(8), 0, 0), first);
  EXPECT_EQ(first->position.x, 7.0f);
  EXPECT_EQ(first->vector.x, 8.0f);
  EXPECT_EQ(first->life, 20.0f) << "moved, not renewed";
  strip->AddBreak();
  // The newest point is already a break, so this second call changes nothing and the count stays
  // at 2.
  strip->AddBreak();
  EXPECT_EQ(strip->PointCount(), 2);
  // A break takes a record from the pool like any other point, counts towards the strip's points
  // and has its own life.
  StripPoint* brk = Registry().Point(strip->Points().back());
  EXPECT_EQ(brk->isBreak, 1);
  EXPECT_EQ(brk->life, 30.0f);
  // The break is returned but keeps its position and its mark. Drawing on after a break takes an
  // AddPoint, as below.
  EXPECT_EQ(strip->UpdateLastPoint(V(9), V(9), 0, 0), brk);
  EXPECT_EQ(brk->isBreak, 1);
  EXPECT_NE(brk->position.x, 9.0f);
  StripPoint* after = strip->AddPoint(V(3), V(3), 0, 0);
  EXPECT_EQ(after->isBreak, 0);
  EXPECT_EQ(strip->PointCount(), 3);
  Registry().DestroyStrip(strip);
}

TEST_F(StripsTest, ANewPoolOrTheTeardownLeavesNoStripHoldingOldIndices) {
  Registry().InitPointPool(8);
  Type(6, 10, 5.0f);
  CEffectStrip* strip = Registry().CreateStrip(6);
  ASSERT_NE(strip, nullptr);
  // The strip now holds the indices 0 to 5, most of which lie outside the pool of 2 made next.
  for (int i = 0; i < 6; ++i) strip->AddPoint(V(0), V(0), 0, 0);
  // Making a pool has to empty the live strips as well, or their old indices would point at
  // missing records or at records that the new free list counts as free.
  Registry().InitPointPool(2);
  EXPECT_EQ(strip->PointCount(), 0);
  EXPECT_EQ(Registry().FreeCount(), 2u);
  strip->AddPoint(V(0), V(0), 0, 0);
  // The teardown removes the pool and the types but not the strip itself. The strip stays usable
  // as an empty one until it is destroyed below.
  Registry().LevelTeardown();
  EXPECT_EQ(strip->PointCount(), 0);
  strip->Update(100.0f);
  EXPECT_EQ(strip->AddPoint(V(0), V(0), 0, 0), nullptr) << "no pool";
  Registry().DestroyStrip(strip);
}

TEST_F(StripsTest, TheModuleRegistersItsHandlerOnceAndTheShutdownTakesItBack) {
  const uint32_t* keyRef = nullptr;
  const uint32_t key = RQ::NameKey("StripType").value;
  StripTypeHandler* handler = Strips_Handler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(RQ::ResourceTypes_Find(key, &keyRef), handler);
  // A second start must keep the handler that is already registered.
  Strips_Init();
  EXPECT_EQ(Strips_Handler(), handler);
  // The handler asks for no field buffer, gives null when asked to allocate one and turns a chunk
  // down.
  EXPECT_FALSE(handler->WantsFieldBuffer());
  EXPECT_EQ(handler->AllocateFieldBuffer(nullptr, 0, 8), nullptr);
  EXPECT_FALSE(handler->OnFieldChunk(nullptr, 0, nullptr));
  Strips_Shutdown();
  EXPECT_EQ(Strips_Handler(), nullptr);
  EXPECT_EQ(StripRegistry::Current(), nullptr);
  // The pointer is only compared here, not used, because the handler may be gone after the
  // shutdown.
  EXPECT_NE(RQ::ResourceTypes_Find(key, &keyRef), handler);
  // The module is started again so that TearDown's shutdown finds it running.
  Strips_Init();
}

}  // namespace
}  // namespace strips_test
