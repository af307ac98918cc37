// Animated lights on the scene and a real camera: the manager's 128 live lights kept dense as
// they are released (also after ReleaseAll emptied the list), the definition table, the key
// walks of every kind (once, loop, back and forth, random) with one to five keys, the three
// interpolation modes and which colour components each writes, the distance fade from the
// scene's first camera, the followed object's codes, the pool-size line, and the level data's
// light node types that are accepted and ignored.

#include "render/anim_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/base/deferred_release.h"
#include "object/data/object_registries.h"
#include "object/data/world_entry.h"
#include "object/scene/scene_root.h"
#include "render/camera.h"
#include "render/level_render.h"

namespace anim_lights_test {
namespace {

constexpr float kTicksPerSecond = 59.94f;

// A definition of the kind and mode with n keys and period seconds per key: key k of the first
// table is (k + 1) x (1, 10, 100, 1000), of the second table its negative. Keys at n and past
// it hold 1e6, so that a read past the table shows.
struct Definition {
  float values[AnimLightValue::kCount] = {};
  Definition(int kind, int mode, int n, float period) {
    values[AnimLightValue::kKind] = static_cast<float>(kind);
    values[AnimLightValue::kLightType] = 7.0f;
    values[AnimLightValue::kInnerRadius] = 10.0f;
    values[AnimLightValue::kOuterRadius] = 20.0f;
    values[AnimLightValue::kMode] = static_cast<float>(mode);
    values[AnimLightValue::kMinPeriod] = period;
    values[AnimLightValue::kMaxPeriod] = period;
    values[AnimLightValue::kJitter] = 50.0f;
    values[AnimLightValue::kKeyCount] = static_cast<float>(n);
    for (int k = 0; k < kAnimLightMaxKeys; ++k) {
      for (int c = 0; c < 4; ++c) {
        const float v = k < n ? (k + 1) * std::pow(10.0f, static_cast<float>(c)) : 1e6f;
        values[AnimLightValue::kFirstTable + 4 * k + c] = v;
        values[AnimLightValue::kSecondTable + 4 * k + c] = -v;
      }
    }
  }
  float Key(int k, int c) const { return values[AnimLightValue::kFirstTable + 4 * k + c]; }
};

RQ::Matrix4 At(float x, float y, float z) {
  RQ::Matrix4 m;
  m.Identity();
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

class AnimLightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneRoot::ResetScene();
    if (!DeferredRelease::HasList()) DeferredRelease::Init();
    RandomSetState(kRandomInitialState);
    Manager().ReleaseAll();
    Manager().FreeDefinitions();
    Manager().Init(0);
  }
  void TearDown() override {
    Manager().ReleaseAll();
    Manager().FreeDefinitions();
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
  }
  static CAnimLightManager& Manager() { return CAnimLightManager::Get(); }
  // Ticks until the deferred releases have run.
  static void Release() {
    for (int i = 0; i < 3; ++i) DeferredRelease::Tick();
  }
};

TEST_F(AnimLightsTest, The129thSpawnIsRefusedAndAReleaseMovesTheLastLightIntoItsSlot) {
  Definition definition(kAnimLightStatic, kAnimLightLinear, 1, 1.0f);
  Manager().AddDefinition(definition.values, 0x1234u);
  EXPECT_EQ(Manager().SpawnLight(0x9999u, At(0, 0, 0)), nullptr) << "an unknown definition";
  std::vector<CAnimLight*> lights;
  for (int i = 0; i < MAX_NUM_ANIM_LIGHTS; ++i) {
    CAnimLight* light = Manager().SpawnLight(0x1234u, At(static_cast<float>(i), 0, 0));
    ASSERT_NE(light, nullptr) << i;
    EXPECT_EQ(light->Index(), i);
    lights.push_back(light);
  }
  EXPECT_EQ(SceneRoot::AnimLightCount(), MAX_NUM_ANIM_LIGHTS);
  EXPECT_TRUE(lights[5]->IsInScene());
  EXPECT_EQ(lights[5]->WorldMatrix().m[12], 5.0f);
  EXPECT_EQ(lights[5]->LightType(), 7.0f);
  EXPECT_EQ(Manager().SpawnLight(0x1234u, At(0, 0, 0)), nullptr);

  Manager().DestroyLight(lights[5]);
  EXPECT_FALSE(lights[5]->IsInScene());
  EXPECT_EQ(Manager().LiveCount(), MAX_NUM_ANIM_LIGHTS) << "until its release runs";
  Release();
  EXPECT_EQ(Manager().LiveCount(), MAX_NUM_ANIM_LIGHTS - 1);
  EXPECT_EQ(Manager().LiveAt(5), lights.back());
  EXPECT_EQ(lights.back()->Index(), 5);
  CAnimLight* next = Manager().SpawnLight(0x1234u, At(0, 0, 0));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Index(), MAX_NUM_ANIM_LIGHTS - 1);
  // Releasing the last live light moves nothing.
  Manager().DestroyLight(next);
  Release();
  EXPECT_EQ(Manager().LiveCount(), MAX_NUM_ANIM_LIGHTS - 1);
  EXPECT_EQ(Manager().LiveAt(MAX_NUM_ANIM_LIGHTS - 2), lights[MAX_NUM_ANIM_LIGHTS - 2]);
  Manager().DestroyLight(nullptr);
}

TEST_F(AnimLightsTest, AReleaseDueAfterReleaseAllLeavesTheEmptiedListAlone) {
  Definition definition(kAnimLightStatic, kAnimLightLinear, 1, 1.0f);
  Manager().AddDefinition(definition.values, 1u);
  CAnimLight* pending = Manager().SpawnLight(1u, At(0, 0, 0));
  CAnimLight* kept = Manager().SpawnLight(1u, At(0, 0, 0));
  ASSERT_NE(pending, nullptr);
  ASSERT_NE(kept, nullptr);
  Manager().DestroyLight(pending);
  pending->Destroy(0);  // a second Destroy does nothing more
  Manager().ReleaseAll();  // deletes `kept`, leaves the released one to its release
  EXPECT_EQ(Manager().LiveCount(), 0);
  EXPECT_EQ(SceneRoot::AnimLightCount(), 0);
  // A light of the next level takes slot 0 before the old release runs.
  CAnimLight* fresh = Manager().SpawnLight(1u, At(0, 0, 0));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Index(), 0);
  Release();
  EXPECT_EQ(Manager().LiveCount(), 1);
  EXPECT_EQ(Manager().LiveAt(0), fresh);
}

TEST_F(AnimLightsTest, DefinitionsFillTheTableOnceEachWithTheKeyCountKeptToOneToFive) {
  const struct {
    float n;
    float kept;
  } kCounts[] = {{0.0f, 1.0f}, {-3.0f, 1.0f}, {3.0f, 3.0f}, {9.0f, 5.0f}, {NAN, 1.0f}};
  for (const auto& c : kCounts) {
    Definition definition(kAnimLightLoop, kAnimLightLinear, 1, 1.0f);
    definition.values[AnimLightValue::kKeyCount] = c.n;
    Manager().FreeDefinitions();
    Manager().AddDefinition(definition.values, 5u);
    ASSERT_NE(Manager().DefinitionAt(0), nullptr);
    EXPECT_EQ(Manager().DefinitionAt(0)->values[AnimLightValue::kKeyCount], c.kept) << c.n;
    EXPECT_EQ(Manager().DefinitionAt(0)->id, 5u);
  }
  Manager().FreeDefinitions();
  Definition definition(kAnimLightStatic, kAnimLightLinear, 1, 1.0f);
  for (uint32_t i = 0; i < kAnimLightDefinitions + 1; ++i) Manager().AddDefinition(definition.values, i);
  EXPECT_EQ(Manager().DefinitionCount(), kAnimLightDefinitions);
  EXPECT_NE(Manager().SpawnLight(kAnimLightDefinitions - 1, At(0, 0, 0)), nullptr);
  EXPECT_EQ(Manager().SpawnLight(kAnimLightDefinitions, At(0, 0, 0)), nullptr) << "not taken";
  Manager().FreeDefinitions();
  EXPECT_EQ(Manager().DefinitionCount(), 0);
  EXPECT_EQ(Manager().SpawnLight(0u, At(0, 0, 0)), nullptr);
}

// The key pairs of successive updates, one key period each.
std::vector<std::pair<int, int>> Walk(CAnimLight& light, int updates) {
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < updates && !light.Released(); ++i) {
    pairs.emplace_back(light.KeyA(), light.KeyB());
    light.Update(kTicksPerSecond * 1.001f);
  }
  return pairs;
}

TEST_F(AnimLightsTest, EachKindWalksItsKeysAndTheOnceKindEndsAfterItsLastKey) {
  using Pairs = std::vector<std::pair<int, int>>;
  const struct {
    const char* name;
    int kind;
    int n;
    int updates;
    Pairs expected;
    bool released;
  } kCases[] = {
      // Each update passes the period once; the first update only starts the timer.
      {"once n=3", kAnimLightOnce, 3, 6, {{0, 1}, {0, 1}, {1, 2}}, true},
      {"once n=1", kAnimLightOnce, 1, 6, {{0, 1}, {0, 1}}, true},
      {"loop n=3", kAnimLightLoop, 3, 6, {{0, 1}, {0, 1}, {1, 2}, {2, 0}, {0, 1}, {1, 2}}, false},
      {"loop n=1", kAnimLightLoop, 1, 4, {{0, 1}, {0, 1}, {0, 0}, {0, 0}}, false},
      {"back and forth n=3",
       kAnimLightBackAndForth,
       3,
       7,
       {{0, 1}, {0, 1}, {1, 2}, {2, 1}, {1, 0}, {0, 1}, {1, 2}},
       false},
      {"back and forth n=1", kAnimLightBackAndForth, 1, 4, {{0, 1}, {0, 1}, {1, -1}, {0, 1}}, false},
  };
  for (const auto& c : kCases) {
    Definition definition(c.kind, kAnimLightLinear, c.n, 1.0f);
    CAnimLight light(definition.values, 0);
    EXPECT_EQ(Walk(light, c.updates), c.expected) << c.name;
    EXPECT_EQ(light.Released(), c.released) << c.name;
  }
}

TEST_F(AnimLightsTest, TheRandomKindNeverPairsAKeyWithItselfAndWithOneKeyPinsBToMinusOne) {
  Definition one(kAnimLightRandom, kAnimLightLinear, 1, 1.0f);
  CAnimLight single(one.values, 0);
  EXPECT_EQ(single.KeyA(), 0);
  EXPECT_EQ(single.KeyB(), -1);
  // Key -1 reads key 0: the colour is key 0's, never past the table.
  single.Update(kTicksPerSecond * 0.5f);
  EXPECT_FLOAT_EQ(single.Colour1()[0], one.Key(0, 0));
  for (int i = 0; i < 5; ++i) single.Update(kTicksPerSecond * 1.001f);
  EXPECT_FLOAT_EQ(single.Colour1()[2], one.Key(0, 2));

  Definition three(kAnimLightRandom, kAnimLightStep, 3, 1.0f);
  CAnimLight light(three.values, 0);
  int steps = 0;
  for (int i = 0; i < 200; ++i) {
    const std::pair<int, int> before(light.KeyA(), light.KeyB());
    ASSERT_NE(before.first, before.second) << i;
    ASSERT_GE(before.second, 0);
    ASSERT_LT(before.second, 3);
    light.Update(kTicksPerSecond * 1.001f);
    if (std::make_pair(light.KeyA(), light.KeyB()) != before) {
      ++steps;
      ASSERT_EQ(light.KeyA(), before.second) << "a step makes the old B the new A";
    }
  }
  EXPECT_EQ(steps, 199) << "one step per period passed";
}

TEST_F(AnimLightsTest, LinearBlendsWriteThreeComponentsAndOnlyWholeCopiesWriteTheFourth) {
  // Loop with two keys, one second each, half a second into the first key.
  Definition linear(kAnimLightLoop, kAnimLightLinear, 2, 1.0f);
  CAnimLight blend(linear.values, 0);
  blend.Update(kTicksPerSecond * 0.5f);  // blends at t = 0, then the timer is 0.5 s
  blend.Update(0.0f);                    // t = 0.5
  const float half = 0.5f;
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(blend.Colour1()[c], linear.Key(0, c) * (1 - half) + linear.Key(1, c) * half,
                1e-3f * linear.Key(1, c))
        << c;
    EXPECT_NEAR(blend.Colour2()[c], -(linear.Key(0, c) * (1 - half) + linear.Key(1, c) * half),
                1e-3f * linear.Key(1, c));
  }
  EXPECT_EQ(blend.Colour1()[3], 0.0f) << "the fourth is never blended";
  EXPECT_EQ(blend.Colour2()[3], 0.0f);

  const struct {
    const char* name;
    int kind;
    int mode;
    float ticks;  // of the one update after the first
    int key;      // whose four components both colours hold
  } kWhole[] = {
      {"static", kAnimLightStatic, kAnimLightLinear, 1.0f, 0},
      {"step before the period", kAnimLightLoop, kAnimLightStep, 1.0f, 0},
      // 2.5 s then a step leave the timer 1.5 s into a 1 s key.
      {"linear past the period", kAnimLightOnce, kAnimLightLinear, kTicksPerSecond * 2.5f, 2},
  };
  for (const auto& c : kWhole) {
    Definition definition(c.kind, c.mode, 3, 1.0f);
    CAnimLight light(definition.values, 0);
    light.Update(c.ticks);
    light.Update(0.0f);
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(light.Colour1()[k], definition.Key(c.key, k)) << c.name << " " << k;
      EXPECT_FLOAT_EQ(light.Colour2()[k], -definition.Key(c.key, k)) << c.name << " " << k;
    }
  }
}

TEST_F(AnimLightsTest, TheFirstCameraFadesTheLightBetweenItsTwoRadii) {
  CCamera camera;
  camera.SetWorldMatrix(At(100.0f, 0.0f, 0.0f));
  ASSERT_TRUE(QueueAddCamera(&camera));
  Definition definition(kAnimLightStatic, kAnimLightLinear, 1, 1.0f);  // r1 10, r2 20
  const float mid = std::sqrt((10.0f * 10.0f + 20.0f * 20.0f) / 2.0f);
  const struct {
    const char* name;
    float distance;
    float scale;
  } kCases[] = {
      {"inside", 3.0f, 1.0f},     {"at r1", 10.0f, 1.0f},   {"half in squared distance", mid, 0.5f},
      {"at r2", 20.0f, 0.0f},     {"beyond", 50.0f, 0.0f},
  };
  for (const auto& c : kCases) {
    CAnimLight light(definition.values, 0);
    light.SetWorldMatrix(At(100.0f, c.distance, 0.0f));
    light.Update(1.0f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(light.Colour1()[k], definition.Key(0, k) * c.scale, 1e-4f * definition.Key(0, k))
          << c.name << " " << k;
      EXPECT_NEAR(light.Colour2()[k], -definition.Key(0, k) * c.scale, 1e-4f * definition.Key(0, k));
    }
    EXPECT_EQ(light.Colour1()[3], definition.Key(0, 3)) << "the fourth is not faded";
  }
  SceneRoot::ResetScene();
  // No camera: no fade at any distance.
  CAnimLight far(definition.values, 0);
  far.SetWorldMatrix(At(1000.0f, 0.0f, 0.0f));
  far.Update(1.0f);
  EXPECT_EQ(far.Colour1()[0], definition.Key(0, 0));
}

TEST_F(AnimLightsTest, EveryKindModeAndKeyCountStaysInsideItsTable) {
  // Outside a table's keys lie values of 1e6: a colour that shows one read past the table.
  for (int kind = -1; kind <= 5; ++kind) {
    for (int mode = -1; mode <= 3; ++mode) {
      for (int n = 1; n <= kAnimLightMaxKeys; ++n) {
        for (float period : {0.0f, 0.3f, 1.0f}) {
          Definition definition(kind, mode, n, period);
          CAnimLight light(definition.values, 0);
          for (int step = 0; step < 40 && !light.Released(); ++step) {
            light.Update(step % 3 == 0 ? 7.0f : 23.0f);
            for (int c = 0; c < 4; ++c) {
              const float low = definition.Key(0, c);
              const float high = definition.Key(n - 1, c);
              const float v = light.Colour1()[c];
              ASSERT_TRUE(std::isfinite(v)) << kind << " " << mode << " " << n << " " << period;
              // A key past the table holds 1e6.
              ASSERT_LT(std::fabs(v), 1e5f) << kind << " " << mode << " " << n << " " << period;
              // The jittered blend of a timer past its period may reach beyond the end key
              // (its window lies past the period); the others stay between the keys.
              if (mode == kAnimLightJittered) continue;
              ASSERT_TRUE(v == 0.0f || (v >= low * 0.999f && v <= high * 1.001f))
                  << "kind " << kind << " mode " << mode << " n " << n << " period " << period
                  << " component " << c << " value " << v;
              ASSERT_EQ(light.Colour2()[c], -v);
            }
          }
        }
      }
    }
  }
}

TEST_F(AnimLightsTest, AFollowedObjectsMovesPlaceTheLightAndItsEndDestroysIt) {
  Definition definition(kAnimLightStatic, kAnimLightLinear, 1, 1.0f);
  Manager().AddDefinition(definition.values, 3u);
  CAnimLight* light = Manager().SpawnLight(3u, At(0, 0, 0));
  ASSERT_NE(light, nullptr);
  auto* target = new CGameObject();
  target->SetWorldMatrix(At(4.0f, 5.0f, 6.0f));
  light->Follow(target);
  EXPECT_EQ(light->Followed(), target);
  target->Notify(2);
  EXPECT_EQ(light->WorldMatrix().m[13], 5.0f);
  target->SetWorldMatrix(At(7.0f, 8.0f, 9.0f));
  target->Notify(1);
  EXPECT_EQ(light->WorldMatrix().m[14], 9.0f);
  light->ResetTransform();
  EXPECT_EQ(light->WorldMatrix().m[12], 0.0f);
  EXPECT_EQ(light->QueryZero(), 0);
  EXPECT_EQ(light->AsAnimLight(), light);
  delete target;  // code 8
  EXPECT_TRUE(light->Released());
  Release();
  EXPECT_EQ(Manager().LiveCount(), 0);
}

TEST_F(AnimLightsTest, APoolSizeAbove128IsReportedAtEveryInitAndChangesNothing) {
  const std::string kLine =
      "CAnimLightManager::Init: AnimLightPoolSize is greater than maximum allowed anim lights.  "
      "Clamping to MAX_NUM_ANIM_LIGHTS.\n";
  for (uint32_t size : {0u, 128u, 129u, 0xFFFFFFFFu}) {
    testing::internal::CaptureStdout();
    AnimLights_LevelInit(size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), size > 128u ? kLine : "") << size;
    EXPECT_EQ(Manager().LiveCount(), 0);
  }
}

TEST_F(AnimLightsTest, TheLevelsEndAndRestartReleaseEveryLightAndDefinition) {
  Definition definition(kAnimLightLoop, kAnimLightLinear, 2, 1.0f);
  for (void (*hook)() : {&AnimLights_LevelEnd, &AnimLights_Reset}) {
    Manager().AddDefinition(definition.values, 8u);
    ASSERT_NE(Manager().SpawnLight(8u, At(0, 0, 0)), nullptr);
    ASSERT_NE(Manager().SpawnLight(8u, At(0, 0, 0)), nullptr);
    hook();
    EXPECT_EQ(Manager().LiveCount(), 0);
    EXPECT_EQ(Manager().DefinitionCount(), 0);
    EXPECT_EQ(SceneRoot::AnimLightCount(), 0);
  }
}

TEST(AnimLightModules, TheLightNodeTypesAreAcceptedAndLeaveTheTableEmpty) {
  EXPECT_TRUE(AnimLights_NodeTypesRegistered());
  NodeTypeMap_Build();
  for (const char* name : {"AnimLightDef", "DynamicLightTuning"}) {
    const NodeType* type = NodeType_Find(Crc32String(name));
    ASSERT_NE(type, nullptr) << name;
    WorldEntry entry;
    EXPECT_TRUE(NodeType_Create(name, &entry)) << name;
  }
  EXPECT_EQ(CAnimLightManager::Get().DefinitionCount(), 0);
  AnimLights_SetStarted();
  EXPECT_TRUE(AnimLights_Started());
  DynamicLights_Init();
  DynamicLights_Shutdown();
  EXPECT_FALSE(DynamicLights_Started());
}

}  // namespace
}  // namespace anim_lights_test
