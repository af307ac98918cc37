// The mesh-actor emitter on a generated property database with real mesh actors from their
// pool, on injected ticks: its settings, the on and off events (also through a real send to
// its group), the threshold loop with several emissions per update and the live maximum, the
// one-tick floor of the interval, the placement of each actor by the entry's transform, the
// actor's deletion freeing its place, the factory's create and destroy, and 10,000 draws
// inside each shape.

#include "render/mesh_actor_emitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/base/anim_random.h"
#include "object/base/deferred_release.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/gag_registry.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/props/mesh_actor.h"
#include "object/scene/scene_root.h"
#include "render/world_object_registry.h"

namespace emitter_test {
namespace {

// Drives a mesh-actor emitter made by its factory from a generated database, advancing it by
// chosen tick counts and comparing live actors, clock and random draws. Database writes the
// entries, the fixture loads them and prepares the scene, registries and actor pool, and Placed
// ties an entry, a holder and an object together for the factory's create and release. A Placed
// needs the loaded database, so it is built inside a test after SetUp. The random state is shared
// by the whole program, and the tests seed or replay it to count draws. The last two tests use no
// fixture.
constexpr float kSecond = 59.94f;

// Emitters by name: their six settings, a shape and its sizes. Each entry sits at (100, 200,
// 300) turned a quarter about z (x to y), in group 77.
std::string Database() {
  // The entries differ in the one thing their test needs: a maximum of 100 that does not get in
  // the way of counting thresholds, a maximum of -1, or a shape number, 7, that the emitter does
  // not know.
  const char* const kEmitters[][2] = {
      {"one_second", R"("#3543808e": 1, "#5c038e93": 1.0, "#0dfa35ce": 1.0, "#a2278f58": 3,
          "#f0728df0": "fx/meshes/sparks.mat", "#055e59c6": 2, "#d184e98f": 0.0,
          "#a683d919": 0.0, "#3f8a88a3": 0.0)"},
      {"idle", R"("#3543808e": 0, "#5c038e93": 1.0, "#0dfa35ce": 2.0, "#a2278f58": 2,
          "#f0728df0": "sparks", "#055e59c6": 0, "#3cd06b6c": 2.0)"},
      {"zero_interval", R"("#3543808e": 1, "#5c038e93": 0.0, "#0dfa35ce": 0.0, "#a2278f58": 100,
          "#f0728df0": "sparks", "#055e59c6": 1, "#3cd06b6c": 1.0)"},
      {"none_live", R"("#3543808e": 1, "#5c038e93": 0.1, "#0dfa35ce": 0.1, "#a2278f58": -1,
          "#f0728df0": "sparks", "#055e59c6": 0)"},
      {"no_shape", R"("#3543808e": 1, "#5c038e93": 1.0, "#0dfa35ce": 1.0, "#a2278f58": 5,
          "#f0728df0": "sparks", "#055e59c6": 7)"},
  };
  std::string instances;
  for (const auto& e : kEmitters) {
    if (!instances.empty()) instances += ", ";
    // The transform is four rows of three, the last being the position. They reappear in the
    // actor's matrix as m[1] = 1, m[4] = -1 and 100, 200, 300 at m[12] to m[14].
    instances += std::string(R"({"name": ")") + e[0] +
                 R"(", "class": "MeshActorEmitter", "transform": [0, 1, 0, -1, 0, 0, 0, 0, 1, 100, 200, 300],
                    "values": {"Group": [77], )" + e[1] + "}}";
  }
  return R"({"classes": [{"name": "MeshActorEmitter", "properties": [
      {"name": "Group", "type": 6}, {"name": "#3543808e", "type": 1},
      {"name": "#5c038e93", "type": 4}, {"name": "#0dfa35ce", "type": 4},
      {"name": "#a2278f58", "type": 3}, {"name": "#f0728df0", "type": 2},
      {"name": "#055e59c6", "type": 3}, {"name": "#3cd06b6c", "type": 4},
      {"name": "#c5af0932", "type": 4}, {"name": "#5a5fc396", "type": 4},
      {"name": "#d184e98f", "type": 4}, {"name": "#a683d919", "type": 4},
      {"name": "#3f8a88a3", "type": 4}]}], "instances": [)" +
         instances + "]}";
}

// A placed emitter's record, made by the factory.
struct Placed {
  // The checks here are of the EXPECT kind because gtest's fatal ones return from the function,
  // which a constructor does not allow. A failure is thus reported and construction goes on.
  explicit Placed(const char* name) : holder("MeshActorEmitter") {
    EXPECT_TRUE(FindInstanceByName(&entry.instance, name)) << name;
    // The entry and the object point at each other, and the object at the holder, before the
    // factory runs, since it is given nothing but the object.
    entry.runtime = &object;
    object.m_pInstance = &entry;
    object.m_pHolder = &holder;
    EXPECT_TRUE(MeshActorEmitter_Factory(&object, kMeshActorEmitterTypeHash, kFactoryCreate, 0));
    emitter = dynamic_cast<CMeshActorEmitter*>(holder.Get(0));
    EXPECT_NE(emitter, nullptr) << name;
  }
  // The destructor's body runs before the members are destroyed, so the factory still finds entry,
  // holder and object whole.
  ~Placed() { MeshActorEmitter_Factory(&object, kMeshActorEmitterTypeHash, kFactoryRelease, 0); }
  // A copy would hold pointers into the first record and release its emitter a second time.
  Placed(const Placed&) = delete;
  Placed& operator=(const Placed&) = delete;
  WorldEntry entry;
  CComponentHolder holder;
  ScriptObject object;
  CMeshActorEmitter* emitter = nullptr;
};

class EmitterTest : public ::testing::Test {
 protected:
  // The block is generated once for the suite, while each test loads it afresh into the database.
  static void SetUpTestSuite() { block_ = datagen::GenerateBlock("flexprop", Database()); }
  // Releases left over from an earlier test are flushed before the queue is set up again, and the
  // actor handler comes last, once scene, queue and registry exist. The fixed seed makes each
  // test's draws repeat.
  void SetUp() override {
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    SceneRoot::ResetScene();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    ASSERT_TRUE(GagRegistry_Create());
    CreateMeshActorTypeHandler();
    RandomUnitFloat_SetState(12345u);
  }
  // The actor handler goes first and the flush follows, so releases it queued end while registry,
  // scene and database still exist. One test has deleted the handler itself by now, so a second
  // delete must do no harm.
  void TearDown() override {
    DeleteMeshActorTypeHandler();
    DeferredRelease::FlushAll();
    GagRegistry_Destroy();
    SceneRoot::ResetScene();
    FlexProp_UnloadDatabase();
  }
  // The watches stand in the order of emission, with the newest at the end; the threshold test
  // relies on that when it compares positions.
  static std::vector<CGameObject*> Actors(const CMeshActorEmitter& emitter) {
    std::vector<CGameObject*> actors;
    for (const auto* w = emitter.FirstWatch(); w != nullptr; w = w->next) {
      actors.push_back(static_cast<CGameObject*>(w->Subject()));
    }
    return actors;
  }
  static std::vector<uint8_t> block_;
};
std::vector<uint8_t> EmitterTest::block_;

TEST_F(EmitterTest, TheSettingsAreReadOnceAndTheNameQueriesAnswerTheirOwn) {
  Placed placed("one_second");
  CMeshActorEmitter& e = *placed.emitter;
  EXPECT_TRUE(e.Active());
  EXPECT_FLOAT_EQ(e.MinInterval(), kSecond);
  EXPECT_FLOAT_EQ(e.MaxInterval(), kSecond);
  EXPECT_EQ(e.MaxLive(), 3);
  // The stored path fx/meshes/sparks.mat is cut down to its bare name before hashing, so it gives
  // the same type as the plain sparks of the other entries.
  EXPECT_EQ(e.ActorType(), Crc32String("sparks"));
  EXPECT_EQ(e.ShapeKind(), 2u);
  // Clock and interval are 0 because the first interval is drawn by an update and not at creation.
  EXPECT_EQ(e.Clock(), 0.0f);
  EXPECT_EQ(e.Interval(), 0.0f);
  // Both bases have a GetName, so the cast picks one: the event receiver answers the state, the
  // game object the entry's name.
  EXPECT_STREQ(static_cast<CEventReceiver&>(e).GetName(), "ACTIVE");
  EXPECT_STREQ(static_cast<CGameObject&>(e).GetName(), "one_second");
  EXPECT_EQ(e.GetInstance(), &placed.object);
  EXPECT_EQ(static_cast<CGameObject&>(e).GetEventReceiver(), static_cast<CEventReceiver*>(&e));
  EXPECT_TRUE(e.IsInScene());
  EXPECT_GT(e.SubscriptionEntries(), 0);
  // Its group hears the off event.
  CEvent off(kMeshActorEmitterOffEvent, 1);
  // 77 is the Group value of every entry in Database; the event reaches the emitter through its
  // subscription and not by a direct call.
  off.AddRecipient(77);
  SendEvent(off);
  EXPECT_FALSE(e.Active());
  EXPECT_STREQ(static_cast<CEventReceiver&>(e).GetName(), "INACTIVE");
}

// The steps form one sequence and each starts from the state the last one left. Event 2 switches
// on and 3 off, like the two named events; 1 is sent to an active emitter and leaves it active,
// and an unknown id changes nothing.
TEST_F(EmitterTest, TheEventsSwitchOnlyFromTheOtherState) {
  Placed placed("idle");
  CMeshActorEmitter& e = *placed.emitter;
  const struct {
    uint32_t id;
    bool after;
  } kSteps[] = {{kMeshActorEmitterOffEvent, false}, {3, false}, {0x12345678u, false},
                {kMeshActorEmitterOnEvent, true},   {2, true},  {kMeshActorEmitterOnEvent, true},
                {1, true},                          {3, false}, {2, true},
                {kMeshActorEmitterOffEvent, false}};
  for (const auto& step : kSteps) {
    e.HandleEvent(CEvent(step.id, 0));
    EXPECT_EQ(e.Active(), step.after) << std::hex << step.id;
  }
  // A stopped clock means that switching on later does not bring a burst for the time spent
  // inactive.
  e.Update(100.0f);
  EXPECT_EQ(e.Clock(), 0.0f) << "an inactive emitter keeps its clock";
  EXPECT_EQ(e.WatchCount(), 0);
}

// Thresholds lie at 0, 59.94, 119.88, 179.82 and 239.76 ticks. The clock at 60 has passed two and
// at 120 a third; at 180 the fourth is passed too, but three actors already live.
TEST_F(EmitterTest, EachUpdateEmitsForEveryThresholdPassedWhileFewerThanTheMaximumLive) {
  Placed placed("one_second");
  CMeshActorEmitter& e = *placed.emitter;
  const struct {
    float dt;
    int live;
  } kUpdates[] = {{60.0f, 2}, {60.0f, 3}, {60.0f, 3}};
  for (const auto& u : kUpdates) {
    e.Update(u.dt);
    EXPECT_EQ(e.WatchCount(), u.live);
  }
  // The last emission moves on to 179.82 although that threshold made no actor, so a full emitter
  // does not save up emissions for later.
  EXPECT_FLOAT_EQ(e.LastEmission(), 3 * kSecond);
  EXPECT_FLOAT_EQ(e.Clock(), 180.0f);
  // One actor deleted: the next threshold passed emits again.
  std::vector<CGameObject*> actors = Actors(e);
  ASSERT_EQ(actors.size(), 3u);
  // Releasing the actor takes its watch out of the list at once, with no update in between.
  ASSERT_TRUE(ReleasePooledObject(actors[1]));
  EXPECT_EQ(e.WatchCount(), 2);
  e.Update(59.0f);  // 239 < 239.76
  EXPECT_EQ(e.WatchCount(), 2);
  e.Update(1.0f);
  EXPECT_EQ(e.WatchCount(), 3);
  const std::vector<CGameObject*> now = Actors(e);
  // The two survivors keep their order and move up, and the new actor is last.
  EXPECT_EQ(now[0], actors[0]);
  EXPECT_EQ(now[1], actors[2]);
  // Every actor stands at the entry: the box of no size puts it there, the entry's axes kept.
  for (CGameObject* actor : now) {
    EXPECT_TRUE(actor->IsInScene());
    const RQ::Matrix4& m = actor->WorldMatrix();
    EXPECT_EQ(m.m[12], 100.0f);
    EXPECT_EQ(m.m[13], 200.0f);
    EXPECT_EQ(m.m[14], 300.0f);
    EXPECT_EQ(m.m[1], 1.0f);
    EXPECT_EQ(m.m[4], -1.0f);
  }
}

TEST_F(EmitterTest, ALongFirstUpdatePassesEveryThresholdAndEmitsUpToTheMaximum) {
  Placed placed("one_second");
  CMeshActorEmitter& e = *placed.emitter;
  e.Update(250.0f);
  // A threshold counts as passed even at the maximum: five lie within 250 ticks, three actors are
  // made, and the last emission is still 4 x 59.94 = 239.76.
  EXPECT_FLOAT_EQ(e.LastEmission(), 4 * kSecond) << "thresholds 0, 59.94, ... 239.76: five";
  EXPECT_EQ(e.WatchCount(), 3);
}

// Without the floor of one tick, an interval of 0 would never carry the threshold past the clock
// and the loop would not end.
TEST_F(EmitterTest, AnIntervalOfNoLengthIsOneTickAndANegativeMaximumLetsNoneLive) {
  Placed zero("zero_interval");
  zero.emitter->Update(10.0f);
  EXPECT_EQ(zero.emitter->WatchCount(), 11) << "thresholds 0, 1, ... 10";
  EXPECT_EQ(zero.emitter->Interval(), 1.0f);
  Placed none("none_live");
  // At 0.1 s, or 5.994 ticks, 17 thresholds fall within the 100 ticks, and the maximum of -1
  // blocks every one of them.
  none.emitter->Update(100.0f);
  EXPECT_EQ(none.emitter->WatchCount(), 0);
}

TEST_F(EmitterTest, WithoutAnActorNoWatchIsAddedAndNoPointIsDrawn) {
  Placed placed("one_second");
  DeleteMeshActorTypeHandler();  // MeshActorType_Create answers null
  // The draws are counted by replay: the state is put back and one draw is made, and both ways
  // must end in the same state. A point drawn for an actor that was not made would leave the
  // update further along.
  const uint32_t before = RandomUnitFloat_GetState();
  placed.emitter->Update(1.0f);  // threshold 0: one interval drawn, no point
  EXPECT_EQ(placed.emitter->WatchCount(), 0);
  const uint32_t after = RandomUnitFloat_GetState();
  RandomUnitFloat_SetState(before);
  RandomUnitFloat();
  EXPECT_EQ(RandomUnitFloat_GetState(), after) << "the interval's draw only";
  EXPECT_FLOAT_EQ(placed.emitter->Interval(), kSecond) << "the drawn interval stays";
}

TEST_F(EmitterTest, AnUnknownShapeDrawsNoPointAndPlacesTheActorAtTheEntry) {
  Placed placed("no_shape");
  const uint32_t before = RandomUnitFloat_GetState();
  // One tick passes threshold 0 alone, so there is a single actor and a single interval to account
  // for.
  placed.emitter->Update(1.0f);
  ASSERT_EQ(placed.emitter->WatchCount(), 1);
  const uint32_t after = RandomUnitFloat_GetState();
  RandomUnitFloat_SetState(before);
  RandomUnitFloat();
  EXPECT_EQ(RandomUnitFloat_GetState(), after) << "the interval's draw only";
  const RQ::Matrix4& m = Actors(*placed.emitter)[0]->WorldMatrix();
  EXPECT_EQ(m.m[12], 100.0f);
  EXPECT_EQ(m.m[14], 300.0f);
}

// Allocation counts are compared with those taken at the start, so objects left over from
// elsewhere do not matter.
TEST_F(EmitterTest, TheDestroyEndsItsOwnEmitterAndLeavesItsActors) {
  const uint32_t emitters = CMeshActorEmitter::AllocatedCount();
  const uint32_t watches = CMeshActorEmitter::WatchesAllocated();
  std::vector<CGameObject*> actors;
  {
    Placed placed("one_second");
    EXPECT_EQ(CMeshActorEmitter::AllocatedCount(), emitters + 1);
    // The clock at 60 has passed the thresholds 0 and 59.94, which makes the two actors and two
    // watches expected below.
    placed.emitter->Update(60.0f);
    actors = Actors(*placed.emitter);
    EXPECT_EQ(CMeshActorEmitter::WatchesAllocated(), watches + 2);
  }
  // The inner scope has ended, and Placed has released the emitter. Its watches go with it, but
  // the actors belong to the scene and stay.
  EXPECT_EQ(CMeshActorEmitter::AllocatedCount(), emitters);
  EXPECT_EQ(CMeshActorEmitter::WatchesAllocated(), watches);
  ASSERT_EQ(actors.size(), 2u);
  for (CGameObject* actor : actors) EXPECT_TRUE(actor->IsInScene()) << "the actors stay";
  // A record whose creation failed holds no component: the destroy skips it.
  WorldEntry entry;
  CComponentHolder holder("MeshActorEmitter");
  ScriptObject object;
  object.m_pInstance = &entry;
  object.m_pHolder = &holder;
  // The factory answers true in all three cases: a release with an empty holder, a request number
  // it does not handle, and a create without an object. None of them may leave an emitter behind.
  EXPECT_TRUE(MeshActorEmitter_Factory(&object, kMeshActorEmitterTypeHash, kFactoryRelease, 0));
  EXPECT_TRUE(MeshActorEmitter_Factory(&object, kMeshActorEmitterTypeHash, 5, 0));
  EXPECT_TRUE(MeshActorEmitter_Factory(nullptr, kMeshActorEmitterTypeHash, kFactoryCreate, 0));
  EXPECT_EQ(CMeshActorEmitter::AllocatedCount(), emitters);
}

// The lambdas capture nothing and so convert to plain function pointers, which lets one table hold
// shapes with different numbers of sizes. The sphere uses only the first; the cylinder takes a
// radius about y, a low end and a range, so 1.5 and 4 give heights from 1.5 to 5.5.
TEST(EmitterShapes, TenThousandDrawsLieInsideEachShapeAndReachItsEdges) {
  RandomUnitFloat_SetState(777u);
  const struct {
    const char* name;
    RQ::Vector3 (*draw)(float a, float b, float c);
    float a, b, c;
    // Inside the shape of the absolute sizes.
    bool (*inside)(const RQ::Vector3& p, float a, float b, float c);
  } kShapes[] = {
      {"sphere", [](float r, float, float) { return Emitter_SpherePoint(r); }, 3.0f, 0, 0,
       [](const RQ::Vector3& p, float r, float, float) {
         // The factor 1.0001 allows for float rounding at the very edge of the radius.
         return p.x * p.x + p.y * p.y + p.z * p.z <= r * r * 1.0001f;
       }},
      {"sphere of negative radius", [](float r, float, float) { return Emitter_SpherePoint(r); }, -3.0f, 0, 0,
       [](const RQ::Vector3& p, float r, float, float) {
         return p.x * p.x + p.y * p.y + p.z * p.z <= r * r * 1.0001f;
       }},
      {"cylinder", [](float r, float low, float range) { return Emitter_CylinderPoint(r, low, range); }, 2.0f,
       1.5f, 4.0f,
       [](const RQ::Vector3& p, float r, float low, float range) {
         return p.x * p.x + p.z * p.z <= r * r * 1.0001f && p.y >= std::fabs(low) &&
                p.y <= std::fabs(low) + std::fabs(range);
       }},
      {"cylinder of negative sizes",
       [](float r, float low, float range) { return Emitter_CylinderPoint(r, low, range); }, -2.0f, -1.5f, -4.0f,
       [](const RQ::Vector3& p, float r, float low, float range) {
         return p.x * p.x + p.z * p.z <= r * r * 1.0001f && p.y >= std::fabs(low) &&
                p.y <= std::fabs(low) + std::fabs(range);
       }},
      {"box", [](float x, float y, float z) { return Emitter_BoxPoint(x, y, z); }, 1.0f, -2.0f, 5.0f,
       [](const RQ::Vector3& p, float x, float y, float z) {
         return std::fabs(p.x) <= std::fabs(x) && std::fabs(p.y) <= std::fabs(y) && std::fabs(p.z) <= std::fabs(z);
       }},
  };
  for (const auto& shape : kShapes) {
    float reach[6] = {0, 0, 0, 0, 0, 0};  // the farthest draw along -x, +x, -y, +y, -z, +z
    for (int i = 0; i < 10000; ++i) {
      const RQ::Vector3 p = shape.draw(shape.a, shape.b, shape.c);
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << shape.name;
      ASSERT_TRUE(shape.inside(p, shape.a, shape.b, shape.c))
          << shape.name << " " << p.x << " " << p.y << " " << p.z;
      const float values[3] = {p.x, p.y, p.z};
      for (int axis = 0; axis < 3; ++axis) {
        // The even places hold the lowest value on an axis and the odd ones the highest.
        reach[2 * axis] = std::fmin(reach[2 * axis], values[axis]);
        reach[2 * axis + 1] = std::fmax(reach[2 * axis + 1], values[axis]);
      }
    }
    // The draws spread over the shape, not onto a point or a plane.
    for (int axis = 0; axis < 3; ++axis) {
      // The narrowest shape is the box along x, from -1 to 1, so 0.8 asks for less than half of
      // its width.
      EXPECT_GT(reach[2 * axis + 1] - reach[2 * axis], 0.8f) << shape.name << " axis " << axis;
    }
  }
  // A negative size draws the very same points as its absolute value.
  RandomUnitFloat_SetState(99u);
  const RQ::Vector3 positive = Emitter_CylinderPoint(2.0f, 1.0f, 3.0f);
  RandomUnitFloat_SetState(99u);
  const RQ::Vector3 negative = Emitter_CylinderPoint(-2.0f, -1.0f, -3.0f);
  EXPECT_EQ(positive.x, negative.x);
  EXPECT_EQ(positive.y, negative.y);
  EXPECT_EQ(positive.z, negative.z);
}

TEST(EmitterModule, TheFactoryAndTheWeatherNodeAreRegisteredAndTheRegistryStaysEmpty) {
  EXPECT_TRUE(MeshActorEmitter_Registered());
  // The map has to be built before the lookup, as the node type map is before NodeType_Create
  // below.
  FactoryMap_Build(false);
  const ObjectFactory* factory = Factory_Find(kMeshActorEmitterTypeHash);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->kind, 1u);
  NodeTypeMap_Build();
  WorldEntry entry;
  EXPECT_TRUE(NodeType_Create("WeatherNode", &entry));
  WorldObjectRegistry_Create();
  WorldObjectRegistry* registry = WorldObjectRegistry::Get();
  ASSERT_NE(registry, nullptr);
  WorldObjectRegistry_Create();
  EXPECT_EQ(WorldObjectRegistry::Get(), registry) << "made once";
  RQ::Matrix4 m;
  m.Identity();
  // Add, Remove and Clear can be called, but the count stays 0, so nothing may expect to find an
  // object here after adding it.
  WorldObjectRegistry_Add(5, m, 1, 2);
  EXPECT_EQ(registry->Count(), 0u) << "nothing enters a record";
  WorldObjectRegistry_Remove(5);
  WorldObjectRegistry_Clear();
  WorldObjectRegistry_Delete();
  EXPECT_EQ(WorldObjectRegistry::Get(), nullptr);
  // Clearing has to be harmless after the registry has been deleted, when Get answers null.
  WorldObjectRegistry_Clear();
}

}  // namespace
}  // namespace emitter_test
