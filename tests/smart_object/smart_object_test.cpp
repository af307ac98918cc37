// Smart objects on the real Bullet world and projectile manager, their types read from a
// generated stream: set-up and the inert object, bodies and motion types, both drive paths,
// bullets (the object's own, forces, pass-through, team states against each team), thrown
// projectiles, the threshold walk, delayed destruction, the clip's end, the gag's wait, the AI
// target, the smart-object question, Destroy inside its own action text and the live list.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/entity/message.h"
#include "object/scene/world_update.h"
#include "physics/collision_filter.h"
#include "smart_object/level_smart_objects.h"
#include "smart_object/smart_object_registries.h"
#include "smart_object_fixture.h"
#include "weapons/thrown_test_support.h"

namespace {

using sotest::RecordingAction;

// The length of one tick in seconds, which makes about 59.94 ticks to a second.
constexpr float kTicksToSeconds = 0.016683351f;

// The order of states inside a type matters, because tests pick a state by its index: for barrel 0
// is whole, 1 dented and 2 wreck. The barrel moves on at the 100 % and 0 % thresholds, while the
// gauge's transitions lead back to steady, so its state stays put and only the recorded events
// show what fired. The gauge does not give its minimum hit as a number but names the property that
// holds it.
const char* kTypes = R"({
  "thresholds": [{"name": "t0", "percentage": 0, "event": "Zero"},
                 {"name": "t50", "percentage": 50, "event": "Half"},
                 {"name": "t100", "percentage": 100, "event": "Hit100"}],
  "states": [
    {"name": "steady", "flags": ["physics", "initial"],
     "categories": ["Player", "#3a5d68a8", "#3fd71a0d", "#9f418371", "#4d163001"],
     "transitions": ["s_hit", "s_half", "s_zero", "s_ask"]},
    {"name": "whole", "flags": ["physics", "initial"], "transitions": ["w_dent"]},
    {"name": "dented", "flags": ["physics", "pass_through"], "team": "ALLIES",
     "transitions": ["d_wreck"]},
    {"name": "wreck", "flags": ["physics", "dynamic"], "density": "Wood"},
    {"name": "watcher", "flags": ["ai", "initial"], "team": "AXIS", "clip_end": "ClipEnded",
     "transitions": ["x_clip", "x_kill", "x_open"]},
    {"name": "open", "transitions": ["o_back"]},
    {"name": "greeter", "flags": ["initial"], "transitions": ["g_setup", "g_touch"]}],
  "transitions": [
    {"name": "s_hit", "target": "steady", "event": "Hit100", "actions": ["Rec Hit100"]},
    {"name": "s_half", "target": "steady", "event": "Half", "actions": ["Rec Half"]},
    {"name": "s_zero", "target": "steady", "event": "Zero", "actions": ["Rec Zero"]},
    {"name": "s_ask", "target": "steady", "event": "Ask", "actions": ["Rec asked"]},
    {"name": "w_dent", "target": "dented", "event": "Hit100", "actions": ["Rec dented"]},
    {"name": "d_wreck", "target": "wreck", "event": "Zero", "actions": ["Rec wrecked"]},
    {"name": "x_clip", "target": "watcher", "event": "ClipEnded", "actions": ["Rec ClipEnded"]},
    {"name": "x_kill", "target": "watcher", "event": "Kill", "actions": ["Kill", "Rec after"]},
    {"name": "x_open", "target": "open", "event": "Open"},
    {"name": "o_back", "target": "watcher", "event": "Back"},
    {"name": "g_setup", "target": "greeter", "event": "#9750ed52", "actions": ["Rec setup"]},
    {"name": "g_touch", "target": "greeter", "event": "#d93ca11d", "actions": ["Rec touched"]}],
  "types": [
    {"name": "gauge", "hit_points": 100, "minimum_hits": "BarrelMin", "states": ["steady"],
     "thresholds": ["t0", "t50", "t100"]},
    {"name": "barrel", "hit_points": 100, "states": ["whole", "dented", "wreck"],
     "thresholds": ["t0", "t100"]},
    {"name": "watcher", "hit_points": 60, "states": ["watcher", "open"]},
    {"name": "greeter", "hit_points": 1, "states": ["greeter"]}]})";

// Owns a bullet for the sake of its team number. Team 1 is the side that the "ALLIES" state
// spares, and 2 is the other.
class TeamShooter : public CGameObject {
 public:
  explicit TeamShooter(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }

 private:
  int32_t team_;
};

// Runs smart objects without attaching them to the scene. Spawners are prepared once per test from
// three placed entries, and Make() binds any number of objects to them, so several objects in one
// test can share an entry and its position.
class SmartObjectWorld : public thrownbullettest::ThrownTest {
 protected:
  static std::vector<uint8_t>& Block() {
    static std::vector<uint8_t> block;
    return block;
  }
  // "plain" supplies the position (5, 6, 7) that many tests calculate from. "delayed" holds the 30
  // that comes back as the length of the destruction timer, and "minimum" holds the 25 that
  // becomes the gauge's minimum hit.
  static void SetUpTestSuite() {
    Block() = datagen::GenerateBlock("flexprop", R"({
      "classes": [{"name": "Placed", "parent": null, "properties": [
          {"name": "Group", "type": 6}, {"name": "#56cddb60", "type": 3},
          {"name": "#55fa7718", "type": 3}, {"name": "BarrelMin", "type": 3}]}],
      "instances": [
        {"name": "plain", "class": "Placed", "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7],
         "values": {"Group": [300], "#56cddb60": 0, "#55fa7718": 0}},
        {"name": "delayed", "class": "Placed",
         "values": {"Group": [301], "#56cddb60": 1, "#55fa7718": 30}},
        {"name": "minimum", "class": "Placed", "values": {"BarrelMin": 25}}]})");
  }
  void SetUp() override {
    ThrownTest::SetUp();
    RQ::ResourceTypes_Init();
    SmartObjectTypeManager::Create();
    StopAllTimers();
    ClearAllSubscriptions();
    copy_ = Block();
    ASSERT_TRUE(FlexProp_LoadDatabase(copy_.data(), copy_.size(), nullptr, 0));
    // The order fixes the indices used later: Make() takes 0 or 1, and entries_[2] is the node
    // with the minimum hit.
    for (const char* name : {"plain", "delayed", "minimum"}) {
      auto entry = std::make_unique<WorldEntry>();
      ASSERT_TRUE(FindInstanceByName(&entry->instance, name)) << name;
      auto script = std::make_unique<ScriptObject>();
      script->m_pInstance = entry.get();
      spawners_.push_back(std::make_unique<CSmartObjectSpawner>(script.get()));
      entries_.push_back(std::move(entry));
      scripts_.push_back(std::move(script));
    }
    data_.Generate(std::string(R"({"level_a.str": {"stream": {"smart_objects": )") + kTypes +
                   "}}}");
    ASSERT_TRUE(streamtest::ReadStreamFile("level_a.str", nullptr));
    // Comes after the stream is read, because the gauge's record that receives the 25 is created
    // by reading it.
    SmartObjectTypeManager::Get()->OnMinimumHitsNode(entries_[2].get());
    // Makes a line of the action text destroy the object that is running the text. The lambda
    // captures nothing, as the hook is a bare function pointer.
    kill_.onExecute = [](CSmartObject* object, const char* const*) { object->Destroy(1); };
  }
  // Objects go first, then whatever they queued for release, and then the spawners, scripts and
  // entries they were bound to, each before the thing it points to.
  void TearDown() override {
    objects_.clear();
    DeferredRelease::FlushAll();
    spawners_.clear();
    scripts_.clear();
    entries_.clear();
    FlexProp_UnloadDatabase();
    StopAllTimers();
    ClearAllSubscriptions();
    SmartObjectTypeManager::Delete();
    RQ::ResourceTypes_Shutdown();
    ThrownTest::TearDown();
  }

  // A smart object bound to the placed entry (0 plain, 1 delayed) and set up with the type.
  CSmartObject* Make(const char* type, int32_t placed = 0, int32_t stateIndex = -1) {
    objects_.push_back(std::make_unique<CSmartObject>());
    CSmartObject* object = objects_.back().get();
    object->BindToPlacedObject(spawners_[static_cast<std::size_t>(placed)].get());
    object->SetupInstance(Crc32String(type), nullptr, stateIndex);
    return object;
  }
  static const SOBState* State(const char* name) {
    return SmartObjectTypeManager::Get()->FindState(Crc32String(name));
  }
  // Compares record addresses, so the test is exact. A misspelt state name gives null, which would
  // match an object that has no state.
  static bool In(const CSmartObject* object, const char* state) { return object->CurrentState() == State(state); }
  std::vector<std::string> Recorded() {
    std::vector<std::string> out;
    for (const auto& call : rec_.calls) out.push_back(call.params[0]);
    rec_.calls.clear();
    return out;
  }
  // Delivers a hit directly with a contact made by hand, so no physics step or ray is involved and
  // the object's position does not matter. The object is always the first party of the contact and
  // the projectile the second.
  static void HitWith(CSmartObject* object, CProjectile* projectile) {
    ContactList contact;
    contact.firstObject = static_cast<CGameObject*>(object);
    contact.secondObject = static_cast<CGameObject*>(projectile);
    contact.AddContact(RQ::Vector3(0, -1, 0), RQ::Vector3(0.5f, 0.0f, 0.0f), 0.0f);
    object->OnHitBy(projectile, contact);
    contact.Clear();
  }
  // A bullet of the test type from the origin along +y at 2 m per tick, ray word 4.
  static CProjectileBullet* Shoot(CGameObject* owner) {
    CProjectile* p = ProjectileManager::Instance().Fire(
        weapontest::kBulletTypeId, 3, true, RQ::Vector3(0, 0, 0), RQ::Vector3(0, 1, 0), 2.0f, 4,
        0.0f, owner, kProjectileNewNetworkId);
    EXPECT_NE(p, nullptr);
    return p != nullptr ? p->AsProjectileBullet() : nullptr;
  }
  // Asks the physics body and not the object, so a test sees what the drive or a push really gave
  // it. The object must have a body.
  static RQ::Vector3 BodyVelocity(const CSmartObject* object) {
    const PhysicsKit::Vec3 v = PhysicsKit::LinearVelocity(object->Body().Body());
    return RQ::Vector3(v.x, v.y, v.z);
  }

  RecordingAction rec_{"Rec", 0, 1};
  RecordingAction kill_{"Kill", 0, 0};
  datagen::GeneratedDataRoot data_;
  std::vector<uint8_t> copy_;
  std::vector<std::unique_ptr<WorldEntry>> entries_;
  std::vector<std::unique_ptr<ScriptObject>> scripts_;
  std::vector<std::unique_ptr<CSmartObjectSpawner>> spawners_;
  std::vector<std::unique_ptr<CSmartObject>> objects_;
};

// An unknown type must not stop the calls that other systems make on the object. Damage, an event,
// a bullet and an update are all tried, and hit points stay at the 0 they began with.
TEST_F(SmartObjectWorld, AnUnknownTypeLeavesAnInertObject) {
  CSmartObject* object = Make("no_such_type");
  EXPECT_EQ(object->Type(), nullptr);
  EXPECT_EQ(object->CurrentState(), nullptr);
  EXPECT_FALSE(object->Body().HasBody());
  CDamageMessage damage;
  damage.amount = 500.0f;
  object->ApplyDamage(damage);
  object->ApplyDamageAmount(500.0f);
  object->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Hit100")));
  HitWith(object, Shoot(nullptr));
  object->PostPhysicsUpdate(2.0f);
  EXPECT_FLOAT_EQ(object->HitPoints(), 0.0f);
  EXPECT_TRUE(Recorded().empty());
  // Still bound: its name and place are the placed entry's.
  EXPECT_STREQ(object->GetName(), "plain");
  EXPECT_FLOAT_EQ(object->WorldMatrix().m[13], 6.0f);
}

TEST_F(SmartObjectWorld, SetUpAndATouchReachTheStatesTransitionsAsEvents) {
  CSmartObject* greeter = Make("greeter");
  EXPECT_EQ(Recorded(), std::vector<std::string>{"setup"});
  ContactList touch;
  // An empty contact is enough: the touch event comes from the call itself and not from contact
  // points.
  greeter->OnContact(touch);
  EXPECT_EQ(Recorded(), std::vector<std::string>{"touched"});
  // Set up again with the same type: the event comes again, the instance record stays one.
  SmartObjectInstance* instance = greeter->Instance();
  // A repeated set-up must reuse the instance record. A second record for one object would show
  // here as a different pointer.
  greeter->SetupInstance(Crc32String("greeter"), nullptr, 0);
  EXPECT_EQ(greeter->Instance(), instance);
  EXPECT_EQ(Recorded(), std::vector<std::string>{"setup"});
}

TEST_F(SmartObjectWorld, StatesGiveBodiesMotionTypesAndLayers) {
  struct Row {
    const char* type;
    int32_t index;
    const char* state;
    bool body;
    int32_t motion;
    uint32_t layer;
  };
  // The watcher's state lacks the physics flag and so has no body, yet it still reports the
  // keyframed motion type. Only wreck carries the dynamic flag. The barrel and watcher states list
  // no categories and report the no-collision layer.
  const Row rows[] = {
      {"barrel", -1, "whole", true, PhysicsKit::kMotionKeyframed, kSOBNoCollisionLayer},
      {"barrel", 2, "wreck", true, PhysicsKit::kMotionDynamic, kSOBNoCollisionLayer},
      // An index past the list takes the initial state.
      {"barrel", 9, "whole", true, PhysicsKit::kMotionKeyframed, kSOBNoCollisionLayer},
      {"watcher", -1, "watcher", false, PhysicsKit::kMotionKeyframed, kSOBNoCollisionLayer},
      // Layer 0 of a state that is not dynamic collides as layer 30.
      {"gauge", -1, "steady", true, PhysicsKit::kMotionKeyframed, kSmartObjectDefaultLayer},
  };
  for (const Row& row : rows) {
    CSmartObject* object = Make(row.type, 0, row.index);
    EXPECT_TRUE(In(object, row.state)) << row.state;
    EXPECT_EQ(object->Body().HasBody(), row.body) << row.state;
    EXPECT_EQ(object->MotionType(), row.motion) << row.state;
    EXPECT_EQ(object->GetCollisionLayer(), row.layer) << row.state;
    EXPECT_FLOAT_EQ(object->HitPoints(), static_cast<float>(object->Type()->hitPoints));
  }
  // The body stands where the placed entry put the object.
  RQ::Matrix4 at;
  // Make() appends, so objects_[0] is the barrel from the first row.
  objects_[0]->Body().GetTransform(at);
  EXPECT_NEAR(at.m[12], 5.0f, 1e-5f);
  EXPECT_NEAR(at.m[14], 7.0f, 1e-5f);
}

TEST_F(SmartObjectWorld, AKeyframedBodyIsDrivenToTheObjectAndADynamicOneLeadsIt) {
  CSmartObject* still = Make("barrel");
  // The base version moves the object and leaves its body behind at x = 5, which opens the gap of
  // 10 that the drive has to close.
  still->CGameObject::SetPosition(RQ::Vector3(15.0f, 6.0f, 7.0f));
  // A step that is not positive, or not a number, drives nothing.
  for (float dt : {0.0f, -1.0f, std::nanf("")}) {
    still->PostPhysicsUpdate(dt);
    EXPECT_FLOAT_EQ(BodyVelocity(still).x, 0.0f) << dt;
  }
  still->PostPhysicsUpdate(2.0f);
  // The velocity is the gap divided by the step in seconds: 10 / (2 x 0.016683351) is about 299.7,
  // just enough to arrive within the step.
  EXPECT_NEAR(BodyVelocity(still).x, 10.0f / (2.0f * kTicksToSeconds), 0.01f);

  CSmartObject* loose = Make("barrel", 0, 2);
  RQ::Matrix4 moved;
  moved.Identity();
  moved.m[12] = -3.0f;
  moved.m[13] = 4.0f;
  // For a dynamic state the direction is reversed. The body is moved first, and the update copies
  // its place to the object.
  loose->Body().PlaceAt(moved);
  loose->PostPhysicsUpdate(2.0f);
  EXPECT_NEAR(loose->WorldMatrix().m[12], -3.0f, 1e-5f);
  EXPECT_NEAR(loose->WorldMatrix().m[13], 4.0f, 1e-5f);
  // SetPosition places the body at once.
  loose->SetPosition(RQ::Vector3(1.0f, 2.0f, 3.0f));
  RQ::Matrix4 placed;
  loose->Body().GetTransform(placed);
  EXPECT_NEAR(placed.m[12], 1.0f, 1e-5f);
  // Impulses move only a dynamic state's body.
  still->ApplyImpulse(RQ::Vector3(0, 1, 0), 5.0f, 0.0f);
  loose->ApplyImpulse(RQ::Vector3(0, 1, 0), 5.0f, 0.0f);
  EXPECT_GT(BodyVelocity(loose).y, 0.0f);
  RQ::Vector3 velocity;
  EXPECT_GT(loose->GetVelocity(velocity).y, 0.0f);
}

TEST_F(SmartObjectWorld, BulletsDamageByTeamPushDynamicBodiesAndPassWhereTheStateSays) {
  TeamShooter allied(1), axis(2);
  // The object's own bullet passes through and does nothing.
  CSmartObject* barrel = Make("barrel");
  CProjectileBullet* own = Shoot(barrel);
  // Hit by its own bullet the barrel keeps its 100 points, and KeepGoing() tells the bullet to fly
  // on.
  HitWith(barrel, own);
  EXPECT_TRUE(own->KeepGoing());
  EXPECT_FLOAT_EQ(barrel->HitPoints(), 100.0f);

  // A bullet (damage 100) from full health fires the 100 % threshold: dented, and at 0 % the
  // 0 % one as well, all from one hit: the barrel is a wreck.
  HitWith(barrel, Shoot(&axis));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"dented", "wrecked"}));
  EXPECT_TRUE(In(barrel, "wreck"));
  EXPECT_FLOAT_EQ(barrel->HitPoints(), 0.0f);

  // The dented state spares its own side (Allied).
  struct Row {
    CGameObject* shooter;
    float hitPoints;
  };
  // A bullet without an owner counts as no friend, so it does the same damage as one from the
  // other side.
  const Row rows[] = {{&allied, 100.0f}, {&axis, 0.0f}, {nullptr, 0.0f}};
  for (const Row& row : rows) {
    CSmartObject* dented = Make("barrel", 0, 1);
    HitWith(dented, Shoot(row.shooter));
    EXPECT_FLOAT_EQ(dented->HitPoints(), row.hitPoints);
    // The two damaging rows each record "wrecked"; dropping it keeps the rows apart.
    rec_.calls.clear();
  }
  // A team-0 state takes damage from every side.
  CSmartObject* whole = Make("barrel");
  HitWith(whole, Shoot(&allied));
  EXPECT_FLOAT_EQ(whole->HitPoints(), 0.0f);

  // A bullet pushes a dynamic body with velocity x damage x 10 over the step; a keyframed
  // one not at all.
  CSmartObject* wreck = Make("barrel", 0, 2);
  CProjectileBullet* push = Shoot(&axis);
  RQ::Vector3 flight;
  push->GetVelocity(flight);
  // The mass comes from the state's record, where it follows from the density, so the expected
  // speed holds whatever the material weighs.
  const float mass = State("wreck")->mass;
  HitWith(wreck, push);
  // The impulse is divided by the mass to give a speed: flight x 100 damage x 10 x step length /
  // mass.
  EXPECT_NEAR(BodyVelocity(wreck).y, flight.y * 100.0f * 10.0f * PhysicsStepLength() / mass,
              1e-3f);
  CSmartObject* keyframed = Make("gauge");
  HitWith(keyframed, Shoot(&axis));
  EXPECT_FLOAT_EQ(BodyVelocity(keyframed).y, 0.0f);
}

// Here the bullet finds its target through the physics world instead of HitWith(). The gauge
// stands at y = 20 on the bullet's path, and its box reaches one unit down from there, so the
// bullet ends near 19.
TEST_F(SmartObjectWorld, ARayOfTheWorldFindsTheBodyAndTheObjectTakesTheHit) {
  CSmartObject* gauge = Make("gauge");
  gauge->SetPosition(RQ::Vector3(0.0f, 20.0f, 0.0f));
  // Checked first so that a change in the collision filter is reported as such and not as a bullet
  // that missed.
  ASSERT_TRUE(CGameCollisionFilter::RayHits(4, kSmartObjectDefaultLayer));
  TeamShooter shooter(2);
  CProjectileBullet* bullet = Shoot(&shooter);
  bullet->PostPhysicsUpdate(1.0f);
  EXPECT_FLOAT_EQ(gauge->HitPoints(), 0.0f);
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"Hit100", "Half", "Zero"}));
  // The bullet ends at the box's face (within the kit's margin).
  EXPECT_NEAR(bullet->EndPoint().y, 19.0f, 0.2f);
}

// Both gauges are in line, at 20 and 40. The first shot ends at the near one and leaves the far
// one at 100; the second damages both and ends at the far one's face, 40 - 1 = 39.
TEST_F(SmartObjectWorld, ABulletGoesOnThroughAPassThroughStateAndStillDamagesIt) {
  CSmartObject* near = Make("gauge");
  CSmartObject* far = Make("gauge");
  near->SetPosition(RQ::Vector3(0.0f, 20.0f, 0.0f));
  far->SetPosition(RQ::Vector3(0.0f, 40.0f, 0.0f));
  // Without the flag the near one stops the bullet.
  TeamShooter shooter(2);
  CProjectileBullet* stopped = Shoot(&shooter);
  stopped->PostPhysicsUpdate(1.0f);
  EXPECT_FLOAT_EQ(near->HitPoints(), 0.0f);
  EXPECT_FLOAT_EQ(far->HitPoints(), 100.0f);
  EXPECT_FALSE(stopped->KeepGoing());
  // With it (the state's record as the table holds it) the bullet reaches the far one too.
  const_cast<SOBState*>(State("steady"))->flags |= kSOBFlagPassThrough;
  // The first shot left it at 0; back at full health, the second shot's damage can be seen.
  near->SetHitPoints(100.0f);
  CProjectileBullet* through = Shoot(&shooter);
  through->PostPhysicsUpdate(1.0f);
  EXPECT_FLOAT_EQ(near->HitPoints(), 0.0f);
  EXPECT_FLOAT_EQ(far->HitPoints(), 0.0f);
  EXPECT_NEAR(through->EndPoint().y, 39.0f, 0.2f);
}

// A thrown projectile is treated differently from a bullet. Where the state lets it through, it
// hurts the object and is moved on; where it does not, it bounces and does no damage at all, so
// whole keeps its 100.
TEST_F(SmartObjectWorld, AThrownProjectileHurtsAndPassesOnlyWhereTheStateLetsItThrough) {
  CSmartObject* dented = Make("barrel", 0, 1);
  CThrownBullet* through = Throw(RQ::Vector3(0, 0, 0), RQ::Vector3(0, 1, 0));
  ASSERT_NE(through, nullptr);
  RQ::Vector3 before;
  through->GetPosition(before);
  HitWith(dented, through);
  EXPECT_FLOAT_EQ(dented->HitPoints(), 0.0f);
  RQ::Vector3 after;
  through->GetPosition(after);
  EXPECT_NE(after.y, before.y);  // nudged past the object

  CSmartObject* whole = Make("barrel");
  CThrownBullet* bounced = Throw(RQ::Vector3(0, 0, 0), RQ::Vector3(0, 1, 0));
  HitWith(whole, bounced);
  EXPECT_FLOAT_EQ(whole->HitPoints(), 100.0f);
  // One entry in total: the dented barrel was wrecked, and the bounce off the whole one fired
  // nothing.
  EXPECT_TRUE(Recorded() == std::vector<std::string>{"wrecked"});
}

TEST_F(SmartObjectWorld, ThresholdsFireFromTheHighestDownOnlyAboveTheMinimumHit) {
  // The gauge's minimum hit is 25 (the node's "BarrelMin").
  struct Row {
    std::vector<float> hits;
    std::vector<std::string> fired;
    float hitPoints;
  };
  // A hit must exceed 25 to count, so 25 leaves the gauge at 100 and 26 brings it to 74. A
  // threshold fires when a hit takes the points past it, once on the way down: in the last row 30
  // gives 70 and Hit100, 26 gives 44 and Half, and another 26 gives 18 and nothing new. Hit points
  // are not held at 0, as 150 leaves -50.
  const Row rows[] = {
      {{25.0f}, {}, 100.0f},
      {{26.0f}, {"Hit100"}, 74.0f},
      {{60.0f}, {"Hit100", "Half"}, 40.0f},
      {{150.0f}, {"Hit100", "Half", "Zero"}, -50.0f},
      {{30.0f, 30.0f}, {"Hit100", "Half"}, 40.0f},
      {{30.0f, 26.0f, 26.0f}, {"Hit100", "Half"}, 18.0f},
  };
  for (const Row& row : rows) {
    CSmartObject* gauge = Make("gauge");
    EXPECT_EQ(gauge->Type()->minimumHits, 25);
    for (float hit : row.hits) gauge->ApplyDamageAmount(hit);
    EXPECT_EQ(Recorded(), row.fired) << row.hits.size() << " hits, first " << row.hits[0];
    EXPECT_FLOAT_EQ(gauge->HitPoints(), row.hitPoints) << row.hits[0];
  }
}

// The 30 damage fires Hit100 and changes the state to dented. The points stay at 100 - 30 = 70,
// because only set-up fills them and entering a state does not.
TEST_F(SmartObjectWorld, HitPointsSurviveStateChangesAndDamageMessagesArriveAsEvents) {
  CSmartObject* barrel = Make("barrel");
  CDamageMessage damage;
  damage.amount = 30.0f;
  barrel->Receiver()->HandleEvent(damage);
  EXPECT_TRUE(In(barrel, "dented"));
  EXPECT_FLOAT_EQ(barrel->HitPoints(), 70.0f);
  // A bare event of the damage id carries no amount.
  barrel->Receiver()->HandleEvent(CSimpleMessage(CDamageMessage::kTypeId));
  EXPECT_FLOAT_EQ(barrel->HitPoints(), 70.0f);
  // The ignored ids reach no transition.
  barrel->Receiver()->HandleEvent(CSimpleMessage(kSmartObjectIgnoredA));
  EXPECT_TRUE(In(barrel, "dented"));
}

// The delay needs an entry that asks for it, damage given at a point, and a hit that kills. While
// the timer runs the hit points stay at 20, and a second blast changes nothing.
TEST_F(SmartObjectWorld, LethalPointDamageDelaysTheDestructionOnceAndIgnoresTheMinimumHit) {
  CSmartObject* gauge = Make("gauge", 1);
  gauge->SetHitPoints(20.0f);  // at or below the minimum hit of 25
  CDamageMessage blast;
  blast.InitAtPoint(nullptr, nullptr, 40.0f, RQ::Vector3(0, 0, 0));
  gauge->ApplyDamage(blast);
  EXPECT_TRUE(gauge->DestructionPending());
  // The 30 is the "delayed" entry's value taken as ticks.
  EXPECT_FLOAT_EQ(gauge->DestructionTimer().TimeLeft(), 30.0f);
  AdvanceTimers(10.0f);
  gauge->ApplyDamage(blast);  // no second timer, no restart
  EXPECT_FLOAT_EQ(gauge->DestructionTimer().TimeLeft(), 20.0f);
  EXPECT_FLOAT_EQ(gauge->HitPoints(), 20.0f);
  AdvanceTimers(20.0f);
  // The result is 0 and not 20 - 40 = -20, so the timer's end takes what is left and does not
  // replay the blast. Those 20 points are less than the minimum hit of 25, which an ordinary hit
  // of that size would not get past.
  EXPECT_FLOAT_EQ(gauge->HitPoints(), 0.0f);
  // The points fall from 20 % to 0 %, so the 50 % and 100 % thresholds are already behind and stay
  // silent.
  EXPECT_EQ(Recorded(), std::vector<std::string>{"Zero"});

  // Without the property, or for damage that is no point damage, the hit is applied now.
  CSmartObject* plain = Make("gauge", 0);
  plain->ApplyDamage(blast);
  EXPECT_FALSE(plain->DestructionPending());
  EXPECT_FLOAT_EQ(plain->HitPoints(), 60.0f);
  CSmartObject* direct = Make("gauge", 1);
  CDamageMessage shot;
  shot.amount = 150.0f;
  direct->ApplyDamage(shot);
  EXPECT_FALSE(direct->DestructionPending());
  // Also bound to the delayed entry and also lethal, so it is the missing point that makes this
  // damage act at once.
  EXPECT_FLOAT_EQ(direct->HitPoints(), -50.0f);
}

// The smallest clip that moves: two frames, length 1, sliding along z in absolute positions
// without turning.
class StepClip : public CTransformClip {
 public:
  int32_t FrameCount() const override { return 2; }
  float Length() const override { return 1.0f; }
  bool HasTranslation() const override { return true; }
  bool IsRelative() const override { return false; }
  RQ::Vector3 FirstTranslation() const override { return RQ::Vector3(); }
  RQ::Vector4 FirstRotation() const override { return RQ::Vector4(0, 0, 0, 1); }
  RQ::Vector4 RotationAt(float) const override { return RQ::Vector4(0, 0, 0, 1); }
  RQ::Vector3 TranslationAt(float t) const override { return RQ::Vector3(0, 0, t); }
  RQ::Vector3 TranslationAtSecondForm(float t) const override { return RQ::Vector3(0, 0, t); }
};

TEST_F(SmartObjectWorld, AStatesClipPlaysOnAPropThatTellsTheObjectWhenItEnds) {
  StepClip clip;
  // The clip must be in the state's record before Make(), because entering the state is what
  // creates the prop and starts it.
  const_cast<SOBState*>(State("watcher"))->clip = &clip;
  CSmartObject* watcher = Make("watcher");
  CAnimatedProp* prop = watcher->Prop();
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->GetAnimPlayer().Clip(), &clip);
  prop->GetAnimPlayer().Advance(2.0f);
  EXPECT_EQ(Recorded(), std::vector<std::string>{"ClipEnded"});
  // When the clip ends the object is told and lets go of the prop. The test's own pointer is the
  // one still used below.
  EXPECT_EQ(watcher->Prop(), nullptr);
  // SetOwner() returns the previous owner; null shows that the player no longer points to the
  // object.
  EXPECT_EQ(prop->GetAnimPlayer().SetOwner(nullptr), nullptr);
  // Its clip over, the prop destroys itself at its next update.
  prop->Update(1.0f);
  EXPECT_TRUE(prop->DestroyRequested());
  // The clip is a local and dies before TearDown() runs, so the record must not keep its address.
  const_cast<SOBState*>(State("watcher"))->clip = nullptr;
}

// Starts a wait and clears the flag, which makes the gag stop at this step until the wait is over.
class WaitingAction : public CGagAction {
 public:
  void Run(CScriptEntity* entity, bool* continueFlag) override {
    entity->Wait(10.0f);
    *continueFlag = false;
  }
};
// Leaves the flag as it is, so the gag would run on. The count lives in the test, because the
// action is handed to the gag.
class CountingAction : public CGagAction {
 public:
  explicit CountingAction(int* runs) : runs_(runs) {}
  void Run(CScriptEntity*, bool*) override { ++*runs_; }

 private:
  int* runs_;
};

// The gag waits as step 0 and counts as step 1, so runs goes up only when a wait has ended by
// itself. After the first wait it is 1; the second wait is stopped, and 20 further ticks, twice
// its length, leave it at 1.
TEST_F(SmartObjectWorld, AGagWaitsOnTheObjectsTimerAndAStopEndsTheWait) {
  int runs = 0;
  CScriptedGag gag(Crc32String("gag"), "gag");
  gag.SetAction(new WaitingAction(), 0);
  gag.SetAction(new CountingAction(&runs), 1);
  CSmartObject* watcher = Make("watcher");
  watcher->Script()->RunGag(&gag, 0);
  EXPECT_EQ(watcher->GagWaitEvent(), kMsgWaitTimerExpired);
  EXPECT_EQ(runs, 0);
  AdvanceTimers(10.0f);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(watcher->GagWaitEvent(), 0u);
  // Stopped while it waits: the timer stops, the wait is gone, nothing more runs.
  watcher->Script()->RunGag(&gag, 0);
  watcher->Script()->StopGag();
  EXPECT_FALSE(watcher->GagTimer().IsActive());
  EXPECT_EQ(watcher->GagWaitEvent(), 0u);
  AdvanceTimers(20.0f);
  EXPECT_EQ(runs, 1);
}

TEST_F(SmartObjectWorld, TheAITargetLivesWithTheTrackableStateAndAnswersForTheObject) {
  CSmartObject* watcher = Make("watcher");
  CSmartObjectAITarget* target = watcher->AITarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetSide(), 2);
  EXPECT_FLOAT_EQ(target->GetHealth(), 60.0f);
  // 40 less the distance, never below 0; the object stands at (5, 6, 7).
  struct Row {
    RQ::Vector3 asker;
    float threat;
  };
  // Distances 0, 10 and 80 give 40, 30 and a value of -40 that is held at 0.
  const Row rows[] = {{{5, 6, 7}, 40.0f}, {{5, 16, 7}, 30.0f}, {{5, 86, 7}, 0.0f}};
  for (const Row& row : rows) EXPECT_NEAR(target->GetThreat(row.asker), row.threat, 1e-4f);
  RQ::Vector3 aim;
  target->GetAimPoint(0.5f, RQ::Vector3(5, 16, 7), &aim);
  // The aim point moves sideways by sin(angle) x distance. The asker is 10 away along y, so z
  // becomes 7 + 0.479 x 10, about 11.79, and the height stays as it was.
  EXPECT_NEAR(aim.z, 7.0f + std::sin(0.5f) * 10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(aim.y, 6.0f);
  // The group list is the placed entry's while the object has a script object; none here.
  EXPECT_EQ(target->GetGroupList(), nullptr);
  // A state that is not trackable takes the target away.
  watcher->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Open")));
  // The state "open" has no ai flag, so the target is gone and the pointer taken above must not be
  // used any more. Going back to watcher has to supply a target again.
  EXPECT_TRUE(In(watcher, "open"));
  EXPECT_EQ(watcher->AITarget(), nullptr);
  watcher->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Back")));
  ASSERT_NE(watcher->AITarget(), nullptr);
}

TEST_F(SmartObjectWorld, TheQuestionIsAnsweredWithTheObjectAndNoStateIsAppliedAgain) {
  CSmartObject* gauge = Make("gauge");
  // Kept for comparison: if a state were applied again, its body would be built anew and the
  // pointer could differ.
  PhysicsKit::Collidable* body = gauge->Body().Body();
  CQueryMessage question(kQuerySmartObject);
  gauge->Receiver()->HandleEvent(question);
  EXPECT_EQ(question.answer, reinterpret_cast<uintptr_t>(gauge));
  EXPECT_EQ(gauge->Body().Body(), body);
  // A self transition of the data runs its text only: the body stays the same.
  gauge->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Ask")));
  EXPECT_EQ(Recorded(), std::vector<std::string>{"asked"});
  EXPECT_EQ(gauge->Body().Body(), body);
  // A plain message of that id has no answer place: nothing is written anywhere.
  gauge->Receiver()->HandleEvent(CSimpleMessage(kQuerySmartObject));
}

TEST_F(SmartObjectWorld, DestroyInsideItsOwnTextLetsTheLaterLinesRunAndActsOnce) {
  objects_.clear();
  // Created with a bare new because Destroy() passes it to the deferred release, which deletes it;
  // a unique_ptr in objects_ would delete it again.
  auto* watcher = new CSmartObject();
  watcher->BindToPlacedObject(spawners_[0].get());
  watcher->SetupInstance(Crc32String("watcher"), nullptr, -1);
  watcher->ActionTimer().StartTimer(100.0f, 1, watcher->Receiver());
  // Taken with the action timer running. One fewer afterwards shows that Destroy() stops the timer
  // itself instead of leaving it to the destructor.
  const int32_t timersBefore = ActiveTimerCount();
  watcher->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Kill")));
  EXPECT_TRUE(watcher->IsDestroyed());
  // The kill line is recorded by kill_, so rec_ holds just the line that ran after it.
  EXPECT_EQ(Recorded(), std::vector<std::string>{"after"});
  EXPECT_EQ(ActiveTimerCount(), timersBefore - 1);
  watcher->Destroy(1);  // once only
  // The deferred release deletes it (ASan sees any later use).
  DeferredRelease::FlushAll();
  EXPECT_FALSE(gLiveSmartObjects.Contains(watcher));
}

// Builds two objects one after the other in the same memory, so anything filed under the first
// one's address would be taken for the second one's. The destructor has to clear the timer, the
// registries and the live list.
TEST_F(SmartObjectWorld, AReusedElementInheritsNothingOfTheObjectBefore) {
  objects_.clear();
  // One element of storage, as the pool hands it out again.
  alignas(CSmartObject) unsigned char storage[sizeof(CSmartObject)];
  auto* first = new (storage) CSmartObject();
  first->BindToPlacedObject(spawners_[1].get());
  first->SetupInstance(Crc32String("watcher"), nullptr, -1);
  first->ActionTimer().StartTimer(50.0f, 1, first->Receiver());
  SmartObjectRegistries_Get(SmartObjectRegistryKind::kSound).GetOrInsert(3, first) = 9;
  ASSERT_NE(first->AITarget(), nullptr);
  const int32_t timers = ActiveTimerCount();
  first->~CSmartObject();
  EXPECT_EQ(ActiveTimerCount(), timers - 1);
  auto* second = new (storage) CSmartObject();
  EXPECT_EQ(second->Type(), nullptr);
  EXPECT_EQ(second->AITarget(), nullptr);
  EXPECT_EQ(second->Instance(), nullptr);
  EXPECT_FALSE(second->Body().HasBody());
  EXPECT_FALSE(second->ActionTimer().IsActive());
  // first and second have equal addresses, so this finds the old sound unless the first destructor
  // removed it.
  EXPECT_FALSE(SmartObjectRegistries_Get(SmartObjectRegistryKind::kSound).Contains(3, second));
  EXPECT_EQ(second->Receiver()->SubscriptionEntries(), 0);
  // Its events reach nothing: it has no type.
  second->Receiver()->HandleEvent(CSimpleMessage(Crc32String("Kill")));
  EXPECT_FALSE(second->IsDestroyed());
  second->~CSmartObject();
  EXPECT_FALSE(gLiveSmartObjects.Contains(second));
}

// The object past the limit is still built and usable, it is just not listed. The indices used
// below count on a list that starts empty.
TEST_F(SmartObjectWorld, TheLiveListHoldsThirtyTwoAndClosesItsGaps) {
  objects_.clear();
  const int32_t before = gLiveSmartObjects.count;
  std::vector<std::unique_ptr<CSmartObject>> many;
  for (int i = 0; i < 33; ++i) many.push_back(std::make_unique<CSmartObject>());
  EXPECT_EQ(kLiveSmartObjectCapacity, 32);
  EXPECT_EQ(gLiveSmartObjects.count, kLiveSmartObjectCapacity);
  EXPECT_TRUE(gLiveSmartObjects.Contains(many[31].get()));
  EXPECT_FALSE(gLiveSmartObjects.Contains(many[32].get()));
  CSmartObject* third = many[2].get();
  CSmartObject* fourth = many[3].get();
  // Destroys the third object while the later ones live on. The fourth moves down into slot 2, so
  // the list keeps its order and has no hole. From here third is only an address to search for.
  many.erase(many.begin() + 2);
  EXPECT_FALSE(gLiveSmartObjects.Contains(third));
  EXPECT_EQ(gLiveSmartObjects.entries[2], fourth);
  // This also destroys the object that never got a place; its destructor must not lower the count.
  many.clear();
  EXPECT_EQ(gLiveSmartObjects.count, before);
}

}  // namespace
