// The smart-object actions on real smart objects, scene and timers, with recording services
// for what lies above: the catalogue, messages, sounds, lights, the scene walk, the entry's
// placement, hit points, the explosion, gags, the action timer, the player actions without a
// local player, and a transition that destroys its object and goes on.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/entity/message.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "smart_object/level_smart_objects.h"
#include "smart_object/smart_object_actions.h"
#include "smart_object/smart_object_registries.h"
#include "smart_object/smart_object_services.h"
#include "smart_object_fixture.h"
#include "weapons/thrown_test_support.h"
#include "physics_kit/physics_kit.h"

namespace {

using sotest::RecordingAction;

// Run() looks these ids up in the catalogue. The gag test writes its ids out in place, and the
// destroying action appears here only inside kActionTypes, as "#5746c3bd".
constexpr uint32_t kActSendMessage = 0x9844332Bu;
constexpr uint32_t kActPlaySound = 0x148EF289u;
constexpr uint32_t kActStopSound = 0x0C7DDC27u;
constexpr uint32_t kActAttachToObject = 0xC05EDEE4u;
constexpr uint32_t kActMoveToRoot = 0xD78B3B1Cu;
constexpr uint32_t kActAttachPlayer = 0xE218D7AEu;
constexpr uint32_t kActDetachPlayer = 0x15C3BBB5u;
constexpr uint32_t kActSpawnLight = 0x147FF6F5u;
constexpr uint32_t kActStopLight = 0x403A6D9Au;
constexpr uint32_t kActAimProjGenerators = 0xA798873Du;
constexpr uint32_t kActPlaceAtEntry = 0xF16AEF75u;
constexpr uint32_t kActTransformFromEntry = 0x64DADE25u;
constexpr uint32_t kActTurnLikeEntry = 0xABFEE30Fu;
constexpr uint32_t kActFullHitPoints = 0xAD46921Bu;
constexpr uint32_t kActExplode = 0xCB253575u;
constexpr uint32_t kActTimer = 0x7392B093u;
constexpr uint32_t kActEnterRigSeat = 0x6ACC64F9u;

// All three events start from ac_idle. Ring and Noted lead back to it and differ only in the text
// they record, so a test can tell which one arrived. Doom puts the destroying action between two
// recorded lines and again at the end, which shows both that the text runs on after a destroy and
// that a second destroy is harmless. The 80 hit points are the figure the full-hit-points action
// must restore.
const char* kActionTypes = R"({
  "states": [
    {"name": "ac_idle", "flags": ["physics", "initial"], "categories": ["Player", "#4d163001", "#9f418371", "#cb41d8f7", "#3a5d68a8", "#3fd71a0d",
                    "#e84f776a", "#41531fef", "SmartObjects"],
     "transitions": ["ac_ring", "ac_doom", "ac_noted"]},
    {"name": "ac_gone"}],
  "transitions": [
    {"name": "ac_ring", "target": "ac_idle", "event": "Ring", "actions": ["ActRec rang"]},
    {"name": "ac_doom", "target": "ac_gone", "event": "Doom",
     "actions": ["ActRec before", "#5746c3bd", "ActRec after", "#5746c3bd"]},
    {"name": "ac_noted", "target": "ac_idle", "event": "Noted", "actions": ["ActRec noted"]}],
  "types": [{"name": "ac_crate", "hit_points": 80, "states": ["ac_idle", "ac_gone"]}]})";

// What the actions ask of the layers above, recorded.
class RecordingServices : public SmartObjectServices {
 public:
  // Returns whatever handle the test has set, 0 included, so a test can check that a key is
  // registered by the act of playing and not by a non-zero handle.
  uintptr_t PlaySound(uint32_t alias, CSmartObject*) override {
    played.push_back(alias);
    return nextHandle;
  }
  void StopSound(uintptr_t handle) override { stopped.push_back(handle); }
  // The light's handle is simply the address of lightObject, and 0 when the test has set none.
  // LightObject() turns the same number back into the pointer, so the two casts must stay a
  // matching pair.
  uintptr_t SpawnLight(uint32_t definition) override {
    spawnedLights.push_back(definition);
    return lightObject != nullptr ? reinterpret_cast<uintptr_t>(lightObject) : 0;
  }
  CGameObject* LightObject(uintptr_t light) override { return reinterpret_cast<CGameObject*>(light); }
  void ReleaseLight(uintptr_t light) override { released.push_back(light); }
  // Keeps the three arguments in call order, because the aiming test relies on the first entry
  // belonging to the first id in the list.
  bool AimProjGenerator(ScriptObject* instance, CSmartObject* source, uint32_t point) override {
    aimed.push_back({instance, source, point});
    return true;
  }
  struct Aim {
    ScriptObject* instance;
    CSmartObject* source;
    uint32_t point;
  };
  uintptr_t nextHandle = 0;
  CGameObject* lightObject = nullptr;
  std::vector<uint32_t> played, spawnedLights;
  std::vector<uintptr_t> stopped, released;
  std::vector<Aim> aimed;
};

// Listens under one id (its instance, when given, speaks for it) and records the types.
class ListeningReceiver : public CEventReceiver {
 public:
  // The subscription is made in the constructor's body, after id_ and instance_ are set, because
  // the overrides below answer from those two members.
  ListeningReceiver(uint32_t id, ScriptObject* instance = nullptr) : id_(id), instance_(instance) {
    SubscribeEvent(this);
  }
  void HandleEvent(const CMessage& message) override { types.push_back(message.GetTypeId()); }
  ScriptObject* GetInstance() const override { return instance_; }
  // One subscription, so GetSubscriptionId() can ignore its index and give the same id back.
  int32_t GetSubscriptionCount() const override { return 1; }
  uint32_t GetSubscriptionId(int32_t) const override { return id_; }
  std::vector<uint32_t> types;

 private:
  uint32_t id_;
  ScriptObject* instance_;
};

// A plain scene object with a name of its own, used for the attach targets, the light and the
// avatar. It copies the name, so the text passed in need not outlive the call.
class NamedObject : public CGameObject {
 public:
  explicit NamedObject(const char* name) : name_(name) {}
  const char* GetName() const override { return name_.c_str(); }

 private:
  std::string name_;
};

// Each test gets a loaded property database, the types of kActionTypes and a services_ recorder
// installed globally. Make() then builds crates whose entry, script object, spawner and object are
// held in four parallel lists, and Run() executes a single catalogue action on one of them without
// going through a transition.
class ActionWorld : public thrownbullettest::ThrownTest {
 protected:
  // The generated bytes are kept for the whole suite, since SetUpTestSuite() runs once. SetUp()
  // loads a copy of them, so what one test's database does to its bytes cannot reach the next
  // test.
  static std::vector<uint8_t>& Block() {
    static std::vector<uint8_t> block;
    return block;
  }
  // A transform is three axis triples followed by the position. For "tower" that puts 1 in m[1],
  // -1 in m[4] and (4, 5, 6) in m[12] to m[14], values the placement test looks for. "other" is
  // unturned, stands at x = 2 and has empty lists, which gives the tests their case of a list with
  // nothing in it.
  static void SetUpTestSuite() {
    Block() = datagen::GenerateBlock("flexprop", R"({
      "classes": [{"name": "ActSpot", "parent": null, "properties": [
          {"name": "Msgs", "type": 6}, {"name": "Group", "type": 6}, {"name": "Gens", "type": 6},
          {"name": "Alias", "type": 3}, {"name": "Delay", "type": 4}]}],
      "instances": [
        {"name": "tower", "class": "ActSpot",
         "transform": [0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6],
         "values": {"Msgs": [11, 12, 13], "Group": [601, 602], "Gens": [700, 0],
                    "Alias": 99, "Delay": 0.5}},
        {"name": "other", "class": "ActSpot", "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 0],
         "values": {"Msgs": [], "Group": [], "Gens": []}}]})");
  }
  // The resource types and the manager must exist before the stream is read, because reading it
  // fills the manager. The ActRec lines in the stream name rec_, a member that is already
  // constructed when SetUp() runs.
  void SetUp() override {
    ThrownTest::SetUp();
    RQ::ResourceTypes_Init();
    SmartObjectTypeManager::Create();
    StopAllTimers();
    ClearAllSubscriptions();
    copy_ = Block();
    ASSERT_TRUE(FlexProp_LoadDatabase(copy_.data(), copy_.size(), nullptr, 0));
    data_.Generate(std::string(R"({"level_x.str": {"stream": {"smart_objects": )") +
                   kActionTypes + "}}}");
    // ASSERT stops SetUp() here if the types did not load, so the test body does not run against
    // an empty manager.
    ASSERT_TRUE(streamtest::ReadStreamFile("level_x.str", nullptr));
    SmartObjectRegistries_Reserve();
    SetSmartObjectServices(&services_);
  }
  // Takes things down from the user to the used: the scene lets go of the objects, the objects
  // die, queued releases are flushed, and then spawners, scripts and entries go in that order
  // because each points to the next. The services pointer is cleared because services_ dies with
  // the fixture while the global would remain.
  void TearDown() override {
    SceneRoot::ResetScene();
    objects_.clear();
    DeferredRelease::FlushAll();
    spawners_.clear();
    scripts_.clear();
    entries_.clear();
    SmartObjectRegistries_LevelReset();
    SetSmartObjectServices(nullptr);
    FlexProp_UnloadDatabase();
    StopAllTimers();
    ClearAllSubscriptions();
    SmartObjectTypeManager::Delete();
    RQ::ResourceTypes_Shutdown();
    ThrownTest::TearDown();
  }

  // A crate placed at the entry, in the scene.
  CSmartObject* Make(const char* placed = "tower") {
    // The entry, script and spawner refer to one another by raw pointer. They live on the heap
    // under unique_ptr, so moving the owners into the lists, or the lists growing, leaves those
    // addresses unchanged.
    auto entry = std::make_unique<WorldEntry>();
    // EXPECT and not ASSERT, because ASSERT can be used only in a function that returns void.
    EXPECT_TRUE(FindInstanceByName(&entry->instance, placed)) << placed;
    auto script = std::make_unique<ScriptObject>();
    script->m_pInstance = entry.get();
    spawners_.push_back(std::unique_ptr<CSmartObjectSpawner>(new CSmartObjectSpawner(script.get())));
    entries_.push_back(std::move(entry));
    scripts_.push_back(std::move(script));
    objects_.push_back(std::make_unique<CSmartObject>());
    CSmartObject* object = objects_.back().get();
    // A null parent puts the object at the top level of the scene, where the attach and explosion
    // tests need it.
    QueueAttach(object, nullptr);
    object->BindToPlacedObject(spawners_.back().get());
    // State index -1 leaves the choice to the type, which starts in its initial state, ac_idle.
    object->SetupInstance(Crc32String("ac_crate"), nullptr, -1);
    return object;
  }
  // Runs the action by id with the parameters (kept as texts).
  static void Run(uint32_t id, CSmartObject* object, std::vector<std::string> params = {}) {
    // A failed ASSERT here leaves Run() alone; the calling test carries on.
    SmartObjectAction* action = SmartObjectActions_Find(id);
    ASSERT_NE(action, nullptr);
    // Unused slots stay null, which is how an action sees that an optional parameter was left out.
    // There must be no more than kSmartObjectMaxParams parameters. The pointers refer to strings
    // in params and die when Run() returns, so an action that acts later, like the timer, cannot
    // rely on them.
    const char* texts[kSmartObjectMaxParams] = {};
    for (std::size_t i = 0; i < params.size(); ++i) texts[i] = params[i].c_str();
    action->Execute(object, texts);
  }
  // Hands over the first parameter of each ActRec call and empties the list, so a second call
  // reports only what happened since the first.
  std::vector<std::string> Recorded() {
    std::vector<std::string> out;
    for (const auto& call : rec_.calls) out.push_back(call.params[0]);
    rec_.calls.clear();
    return out;
  }

  // The name must match the one used in kActionTypes. The limits 0 and 1 allow the single word
  // that each line carries.
  RecordingAction rec_{"ActRec", 0, 1};
  RecordingServices services_;
  datagen::GeneratedDataRoot data_;
  std::vector<uint8_t> copy_;
  std::vector<std::unique_ptr<WorldEntry>> entries_;
  std::vector<std::unique_ptr<ScriptObject>> scripts_;
  std::vector<std::unique_ptr<CSmartObjectSpawner>> spawners_;
  std::vector<std::unique_ptr<CSmartObject>> objects_;
};

TEST(SmartObjectActionCatalogue, AllThirtyOneAreRegisteredOnceWithTheirParameterLimits) {
  struct Row {
    uint32_t id;
    uint32_t minimum, maximum;
  };
  // The rows are in catalogue order as well as complete: row i must equal
  // kSmartObjectActionIds[i]. Counting from 0, row 9 is the move to the root that the attach test
  // calls action 9.
  const Row rows[] = {
      {0x9844332B, 2, 2}, {0x5746C3BD, 0, 0}, {0xB22AC053, 2, 3}, {0x01B0EFA7, 1, 1},
      {0x148EF289, 2, 3}, {0x0C7DDC27, 1, 1}, {0x29589DDE, 7, 11}, {0xD3DEE924, 0, 0},
      {0xC05EDEE4, 1, 2}, {0xD78B3B1C, 1, 1}, {0xE218D7AE, 0, 1}, {0x15C3BBB5, 0, 0},
      {0x147FF6F5, 2, 3}, {0x403A6D9A, 1, 1}, {0x4CDE679F, 2, 3}, {0x189BFCF0, 1, 1},
      {0xA798873D, 1, 2}, {0xF16AEF75, 0, 0}, {0x64DADE25, 0, 0}, {0xABFEE30F, 0, 0},
      {0xAD46921B, 0, 0}, {0xCB253575, 1, 2}, {0x4483E964, 1, 1}, {0x71683B71, 1, 1},
      {0x0BE1B2D9, 0, 0}, {0xC640D987, 0, 0}, {0xDCC82547, 0, 0}, {0x61CFB4DE, 0, 0},
      {0x5DABF71C, 0, 0}, {0x7392B093, 2, 2}, {0x6ACC64F9, 0, 1}};
  ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 31u);
  std::set<const SmartObjectAction*> distinct;
  for (std::size_t i = 0; i < 31; ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(kSmartObjectActionIds[i], row.id) << i;
    const SmartObjectAction* action = SmartObjectActions_Find(row.id);
    ASSERT_NE(action, nullptr) << std::hex << row.id;
    EXPECT_EQ(action->Id(), row.id);
    EXPECT_EQ(action->MinParams(), row.minimum) << std::hex << row.id;
    EXPECT_EQ(action->MaxParams(), row.maximum) << std::hex << row.id;
    distinct.insert(action);
  }
  // Finding 31 different pointers shows that no two ids share one action object, which the
  // comparisons row by row would not reveal directly.
  EXPECT_EQ(distinct.size(), 31u);
  EXPECT_EQ(SmartObjectActions_Catalogued(), 31);
}

// The first parameter names the message and the second the target. With '@' the text names a list
// property of the placed entry: "@Msgs" sends 11, 12 and 13 in that order to one target, and
// "@Group" sends one message to both 601 and 602. The receiver under 603 shows that ids outside
// the list are left out.
TEST_F(ActionWorld, SendMessageSendsListsInOrderToLiteralAndGroupTargets) {
  CSmartObject* object = Make();
  ListeningReceiver door(Crc32String("door"));
  ListeningReceiver first(601), second(602), stranger(603);
  Run(kActSendMessage, object, {"@Msgs", "door"});
  EXPECT_EQ(door.types, (std::vector<uint32_t>{11, 12, 13}));
  Run(kActSendMessage, object, {"Open", "@Group"});
  EXPECT_EQ(first.types, (std::vector<uint32_t>{Crc32String("Open")}));
  EXPECT_EQ(second.types, (std::vector<uint32_t>{Crc32String("Open")}));
  EXPECT_TRUE(stranger.types.empty());
  // A list named without '@' is a literal message name; an empty list sends nothing.
  CSmartObject* other = Make("other");
  door.types.clear();
  Run(kActSendMessage, other, {"@Msgs", "door"});
  EXPECT_TRUE(door.types.empty());
}

// A playing sound is remembered by key and object together. "@Alias" reads 99 from the entry and
// "99" is the same alias written out, but the second call plays nothing because "hum" is already
// taken on this object.
TEST_F(ActionWorld, SoundsPlayOncePerKeyAndStopOnlyWhatPlayed) {
  CSmartObject* object = Make();
  services_.nextHandle = 0;  // the server's handle still marks the key
  Run(kActPlaySound, object, {"@Alias", "hum"});
  Run(kActPlaySound, object, {"99", "hum"});
  EXPECT_EQ(services_.played, (std::vector<uint32_t>{99}));
  // Without a key each play is a new sound, never registered.
  Run(kActPlaySound, object, {"7", ""});
  Run(kActPlaySound, object, {"7", ""});
  EXPECT_EQ(services_.played, (std::vector<uint32_t>{99, 7, 7}));
  // Alias 0 plays nothing.
  Run(kActPlaySound, object, {"0", "other"});
  EXPECT_EQ(services_.played.size(), 3u);
  // The same key on another object is another pair.
  CSmartObject* other = Make("other");
  // A handle unlike the first one, so the stop calls below show which pair was looked up.
  services_.nextHandle = 42;
  Run(kActPlaySound, other, {"5", "hum"});
  EXPECT_EQ(services_.played.size(), 4u);

  Run(kActStopSound, object, {"never"});
  EXPECT_TRUE(services_.stopped.empty());
  Run(kActStopSound, other, {"hum"});
  // The first stop removed the pair, so this one finds nothing and 42 is recorded once.
  Run(kActStopSound, other, {"hum"});
  EXPECT_EQ(services_.stopped, (std::vector<uintptr_t>{42}));
  // The stored handle was 0 and it is still passed on, so a stop must look at whether the pair
  // exists and not at the handle's value.
  Run(kActStopSound, object, {"hum"});
  EXPECT_EQ(services_.stopped, (std::vector<uintptr_t>{42, 0}));
  // Stopped, the key plays again.
  Run(kActPlaySound, object, {"99", "hum"});
  EXPECT_EQ(services_.played.size(), 5u);
}

TEST_F(ActionWorld, LightsAttachUnderTheObjectOncePerKeyAndStopByKey) {
  CSmartObject* object = Make();
  // No light made: nothing registered.
  Run(kActSpawnLight, object, {"torch", "glow"});
  EXPECT_EQ(services_.spawnedLights, (std::vector<uint32_t>{Crc32String("torch")}));
  EXPECT_FALSE(SmartObjectRegistries_Get(SmartObjectRegistryKind::kLight)
                   .Contains(Crc32String("glow"), object));
  NamedObject light("light");
  QueueAttach(&light, nullptr);
  services_.lightObject = &light;
  Run(kActSpawnLight, object, {"torch", "glow", "top"});
  EXPECT_EQ(light.Parent(), object);
  // The key is in use, so the definition is not even asked for: the count stays at two, one failed
  // and one successful spawn.
  Run(kActSpawnLight, object, {"torch", "glow"});
  EXPECT_EQ(services_.spawnedLights.size(), 2u);
  Run(kActStopLight, object, {"other"});
  EXPECT_TRUE(services_.released.empty());
  Run(kActStopLight, object, {"glow"});
  EXPECT_EQ(services_.released, (std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(&light)}));
  // The light is a local and the object outlives it until TearDown(), so it has to leave the
  // object and the scene before this scope ends.
  light.QueueMoveToRoot();
  SceneRoot::ResetScene();
}

// The object bears the name "tower" from its entry and also has a child of that name, so both are
// matches that must be passed over; attaching to either would close a loop in the tree. Of the
// remaining two, c comes after its parent a in the walk and wins.
TEST_F(ActionWorld, AttachToObjectTakesTheLastNameMatchIgnoringCaseAndSkipsItself) {
  CSmartObject* object = Make();
  NamedObject a("Tower"), c("TOWER"), mine("tower"), unrelated("Crane");
  QueueAttach(&a, nullptr);
  QueueAttach(&c, &a);
  QueueAttach(&unrelated, nullptr);
  QueueAttach(&mine, object);
  Run(kActAttachToObject, object, {"tower"});
  EXPECT_EQ(object->Parent(), &c);
  EXPECT_EQ(mine.Parent(), object);
  // With no match the earlier parent stays; the action does not fall back to the root.
  Run(kActAttachToObject, object, {"nobody"});
  EXPECT_EQ(object->Parent(), &c);
  // Action 9 takes it back to the root keeping its place.
  const RQ::Matrix4 before = object->WorldMatrix();
  Run(kActMoveToRoot, object, {"x"});
  EXPECT_TRUE(SceneRoot::IsTopLevel(object));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(object->WorldMatrix().m[i], before.m[i], 1e-5f) << i;
  // The four named objects are locals, so the scene has to drop them before they are destroyed.
  SceneRoot::ResetScene();
}

// Three placement actions are told apart by what they leave alone. Turning like the entry changes
// the axes and keeps x = 1, while taking the whole transform brings both the entry's x = 4 and its
// m[4] = -1.
TEST_F(ActionWorld, PlacementHitPointsAndTheExplosionActOnTheObject) {
  CSmartObject* object = Make();
  // Moved away, then back to the entry's position (turned as the entry says).
  object->SetPosition(RQ::Vector3(10, 10, 10));
  Run(kActPlaceAtEntry, object);
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[12], 4.0f);
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[14], 6.0f);
  RQ::Matrix4 flat;
  flat.Identity();
  flat.m[12] = 1.0f;
  object->SetWorldMatrix(flat);
  Run(kActTurnLikeEntry, object);
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[1], 1.0f);  // the entry's turn
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[12], 1.0f);  // its own place
  Run(kActTransformFromEntry, object);
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[12], 4.0f);
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[4], -1.0f);

  object->SetHitPoints(3.0f);
  Run(kActFullHitPoints, object);
  EXPECT_FLOAT_EQ(object->HitPoints(), 80.0f);

  // The real explosion at the object damages a second smart object 2 m away.
  CSmartObject* neighbour = Make("other");
  Run(kActPlaceAtEntry, neighbour);
  // The object now stands at the origin and the neighbour at its entry's x = 2, inside the 3 given
  // to the explosion.
  flat.m[12] = 0.0f;
  object->SetWorldMatrix(flat);
  PhysicsKit::StepPhysicsWorld(0.0f);
  Run(kActExplode, object, {"3"});
  EXPECT_LT(neighbour->HitPoints(), 80.0f);
  // A point that is not finite explodes nothing.
  const float hp = neighbour->HitPoints();
  RQ::Matrix4 bad = flat;
  bad.m[12] = std::nanf("");
  // The qualified name calls the base version directly, past any override in CSmartObject, so the
  // NaN gets into the matrix the explosion takes its point from.
  object->CGameObject::SetWorldMatrix(bad);
  Run(kActExplode, object, {"3"});
  EXPECT_FLOAT_EQ(neighbour->HitPoints(), hp);
  SceneRoot::ResetScene();
}

// At 59.94 ticks to the second, the first timer would end at 59.94 and the second, started at 30,
// ends at 59.97. Both times lie before the check at 60, so if the restart had left the first timer
// running, "rang" would show up beside "noted".
TEST_F(ActionWorld, TheTimerRestartedDeliversOnlyTheLastEvent) {
  CSmartObject* object = Make();
  Run(kActTimer, object, {"1", "Ring"});
  AdvanceTimers(30.0f);
  Run(kActTimer, object, {"@Delay", "Noted"});  // 0.5 s = 29.97 ticks
  AdvanceTimers(29.0f);
  EXPECT_TRUE(Recorded().empty());
  AdvanceTimers(1.0f);
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"noted"}));
  // Another 120 ticks show that the timer fires once and does not repeat.
  AdvanceTimers(120.0f);
  EXPECT_TRUE(Recorded().empty());
  SceneRoot::ResetScene();
}

// The list [700, 0] is worked through in order, so the first aim belongs to the receiver under 700
// and the rest come from the 0.
TEST_F(ActionWorld, ProjectileGeneratorsAreAimedPerListedSubscriberAndEveryoneForIdZero) {
  CSmartObject* object = Make();
  ScriptObject a, b;
  ListeningReceiver first(700, &a), other(701, &b);
  Run(kActAimProjGenerators, object, {"@Gens", "muzzle"});
  // 700 reaches its one subscriber; 0 reaches every receiver with an instance.
  ASSERT_GE(services_.aimed.size(), 3u);
  EXPECT_EQ(services_.aimed[0].instance, &a);
  EXPECT_EQ(services_.aimed[0].source, object);
  EXPECT_EQ(services_.aimed[0].point, Crc32String("muzzle"));
  std::set<ScriptObject*> everyone;
  for (std::size_t i = 1; i < services_.aimed.size(); ++i) everyone.insert(services_.aimed[i].instance);
  EXPECT_TRUE(everyone.count(&a) == 1 && everyone.count(&b) == 1);
  services_.aimed.clear();
  // Without '@' the text is a name to hash and not a list, and nobody listens under that hash.
  Run(kActAimProjGenerators, object, {"Gens"});
  EXPECT_TRUE(services_.aimed.empty());
  SceneRoot::ResetScene();
}

TEST_F(ActionWorld, ALocalFirstPlayerMountsAndDismountsAndAnAvatarFirstIsLeftAlone) {
  CSmartObject* object = Make();
  {
    // The inner block ends the player's life before the avatar is added, so the avatar becomes the
    // first entry.
    CPlayer player;
    ASSERT_TRUE(QueueAddPlayer(&player));
    // Adding a player is queued; the flush makes it take effect before the actions look for the
    // first player.
    SceneRoot::FlushSceneOps();
    // A known starting value. Mounting must turn it into 0x810 and dismounting must bring exactly
    // 0x300 back.
    player.m_flags = 0x300;
    // Not on this object yet: the dismount does nothing.
    Run(kActDetachPlayer, object);
    EXPECT_EQ(player.m_flags, 0x300u);
    Run(kActAttachPlayer, object, {"seat"});
    EXPECT_EQ(player.Parent(), object);
    EXPECT_EQ(player.m_flags, 0x810u);
    Run(kActDetachPlayer, object);
    EXPECT_TRUE(SceneRoot::IsTopLevel(&player));
    EXPECT_EQ(player.m_flags, 0x300u);
    // Without a rig on the object there is no seat to enter.
    Run(kActEnterRigSeat, object, {"driver"});
    EXPECT_EQ(player.m_onRig, 0);
    EXPECT_EQ(player.m_flags, 0x300u);
    SceneRoot::ResetScene();
  }
  // A first entry that is no local player (a console's avatar on the server) stays put.
  NamedObject avatar("avatar");
  ASSERT_TRUE(QueueAddPlayer(&avatar));
  SceneRoot::FlushSceneOps();
  Run(kActAttachPlayer, object, {"seat"});
  Run(kActEnterRigSeat, object, {"driver"});
  EXPECT_EQ(avatar.Parent() == object, false);
  EXPECT_EQ(object->FirstChild(), nullptr);
  SceneRoot::ResetScene();
}

// The lookup is installed as a plain function pointer, which cannot carry a test's state, so the
// hashes go into a global that the test clears first.
std::vector<uint32_t> gAskedGags;
CScriptedGag* RecordGagLookup(uint32_t nameHash) {
  gAskedGags.push_back(nameHash);
  // Answering null means no gag is found, so the test sees the hash that was asked for without
  // starting anything.
  return nullptr;
}

TEST_F(ActionWorld, GagsStartByNameHashOrByPathAndStop) {
  CSmartObject* object = Make();
  gAskedGags.clear();
  ScriptEntity_InstallGagLookup(&RecordGagLookup);
  Run(0x4483E964u, object, {"Intro"});
  // The path form drops the folder and the extension before hashing, so gags\Outro.gag asks for
  // the hash of "Outro".
  Run(0x71683B71u, object, {"gags\\Outro.gag"});
  Run(0x4483E964u, object, {""});
  Run(0x71683B71u, object, {""});
  ScriptEntity_InstallGagLookup(nullptr);
  EXPECT_EQ(gAskedGags, (std::vector<uint32_t>{Crc32String("Intro"), Crc32String("Outro")}));
  CScriptedGag gag(Crc32String("Intro"), "Intro");
  // The gag is a local set directly on the script. The stop action must clear the pointer, which
  // would otherwise outlive the gag.
  object->Script()->SetGag(&gag, 0);
  Run(0x0BE1B2D9u, object);
  EXPECT_EQ(object->Script()->m_pGag, nullptr);
}

TEST_F(ActionWorld, ADestroyInsideTheTextLetsLaterLinesRunAndTheObjectGoesOnce) {
  CSmartObject* object = Make();
  // Ownership is given up here; if the list kept it, TearDown() would delete the object a second
  // time.
  objects_.back().release();  // the deferred release deletes it
  object->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Doom")));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"before", "after"}));
  EXPECT_TRUE(object->IsDestroyed());
  // Destroyed but not yet deleted: the object stays in the live list until the deferred release
  // gets to it, which takes at most three ticks here.
  EXPECT_TRUE(gLiveSmartObjects.Contains(object));
  for (int i = 0; i < 3; ++i) DeferredRelease::Tick();
  EXPECT_FALSE(gLiveSmartObjects.Contains(object));
  SceneRoot::ResetScene();
}

}  // namespace
