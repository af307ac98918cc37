// The damage volume and the explosion node as their level data configures them: points inside,
// on and outside each shape (a rotated box still on the world axes), the addressed rule, the
// spread of checks between triggers of one frame, the group filter, an avatar's receiver.

#include "logic/damage_nodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "logic/logic_fixture.h"
#include "logic/node_services_fake.h"

namespace {

using logic_fixture::Placed;

// Shared by the instances "sphere" and "inactive"; a message sent to this group is an addressed
// one for them.
constexpr uint32_t kDamageGroup = 500;

// Shape 0 is a sphere, 1 a cylinder and 2 a box; 7 is none of them. The cylinder runs from 1 below
// to 3 above its centre, and the box values are half sizes, so 1, 2, 3 spans -1 to 1, -2 to 2 and
// -3 to 3. "#a3503e39" is damage per second, and "inactive" differs from "sphere" only by lacking
// "#3543808e", the value that makes a trigger start active. NaN and Infinity are put in on
// purpose, to show that such values do no harm.
const char* const kDamageDatabase = R"({"classes": [
  {"name": "DirectDamageTrigger", "properties": [
    {"name": "Group", "type": 6}, {"name": "#3543808e", "type": 3},
    {"name": "#055e59c6", "type": 3}, {"name": "#3cd06b6c", "type": 4},
    {"name": "#c5af0932", "type": 4}, {"name": "#5a5fc396", "type": 4},
    {"name": "#d184e98f", "type": 4}, {"name": "#a683d919", "type": 4},
    {"name": "#3f8a88a3", "type": 4}, {"name": "#a3503e39", "type": 4},
    {"name": "#681e73a6", "type": 6}]},
  {"name": "ExplosionNode", "properties": [
    {"name": "Group", "type": 6}, {"name": "#3cd06b6c", "type": 4},
    {"name": "#1664515a", "type": 4}, {"name": "#bd50b5ed", "type": 3}]},
  {"name": "Walker", "properties": [{"name": "Group", "type": 6}]}],
 "instances": [
  {"name": "sphere", "class": "DirectDamageTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, 10,0,0],
   "values": {"Group": [500], "#3543808e": 1, "#055e59c6": 0, "#3cd06b6c": 2.0,
              "#a3503e39": 40.0}},
  {"name": "sphere2", "class": "DirectDamageTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, 10,0,0],
   "values": {"Group": [501], "#3543808e": 1, "#055e59c6": 0, "#3cd06b6c": 2.0,
              "#a3503e39": 8.0}},
  {"name": "cylinder", "class": "DirectDamageTrigger",
   "values": {"#3543808e": 1, "#055e59c6": 1, "#3cd06b6c": 2.0, "#c5af0932": -1.0,
              "#5a5fc396": 3.0, "#a3503e39": 40.0}},
  {"name": "box", "class": "DirectDamageTrigger",
   "values": {"#3543808e": 1, "#055e59c6": 2, "#d184e98f": 1.0, "#a683d919": 2.0,
              "#3f8a88a3": 3.0, "#a3503e39": 40.0}},
  {"name": "rotated", "class": "DirectDamageTrigger", "transform": [0,1,0, -1,0,0, 0,0,1, 0,0,0],
   "values": {"#3543808e": 1, "#055e59c6": 2, "#d184e98f": 1.0, "#a683d919": 3.0,
              "#3f8a88a3": 1.0, "#a3503e39": 40.0}},
  {"name": "badshape", "class": "DirectDamageTrigger",
   "values": {"#3543808e": 1, "#055e59c6": 7, "#3cd06b6c": 100.0, "#a3503e39": 40.0}},
  {"name": "nanradius", "class": "DirectDamageTrigger",
   "values": {"#3543808e": 1, "#055e59c6": 0, "#3cd06b6c": NaN, "#a3503e39": 40.0}},
  {"name": "nandamage", "class": "DirectDamageTrigger",
   "values": {"#3543808e": 1, "#055e59c6": 0, "#3cd06b6c": 100.0, "#a3503e39": Infinity}},
  {"name": "inactive", "class": "DirectDamageTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, 10,0,0],
   "values": {"Group": [500], "#055e59c6": 0, "#3cd06b6c": 2.0, "#a3503e39": 40.0}},
  {"name": "filtered", "class": "DirectDamageTrigger", "transform": [1,0,0, 0,1,0, 0,0,1, 10,0,0],
   "values": {"#3543808e": 1, "#055e59c6": 0, "#3cd06b6c": 2.0, "#a3503e39": 40.0,
              "#681e73a6": [55]}},
  {"name": "blast", "class": "ExplosionNode", "transform": [1,0,0, 0,1,0, 0,0,1, 1,2,3],
   "values": {"Group": [600], "#3cd06b6c": 6.0, "#1664515a": 120.0, "#bd50b5ed": 4}},
  {"name": "nanblast", "class": "ExplosionNode",
   "values": {"Group": [601], "#3cd06b6c": NaN, "#1664515a": 120.0}},
  {"name": "negblast", "class": "ExplosionNode",
   "values": {"Group": [602], "#3cd06b6c": -1.0, "#1664515a": 120.0}},
  {"name": "friend", "class": "Walker", "values": {"Group": [54, 55]}}]})";

// Every test places an instance, makes its node through the factory, moves the timers on and reads
// what the fake players or services recorded. The database is shared by the whole suite, while the
// shared tick and both service pointers are set up anew for each test.
class DamageNodesTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kDamageDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    // The triggers share the tick of the last check in static state, which would otherwise carry
    // over from one test to the next.
    DirectDamageTrigger::ResetSharedTick();
    SetGameModeServices(&scene_);
    SetLevelNodeServices(&services_);
  }
  void TearDown() override {
    // The services are unhooked before the base class tears down, and before the two fakes die
    // with the fixture.
    SetLevelNodeServices(nullptr);
    SetGameModeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }
  template <typename Node>
  static CEventReceiver* Make(Placed& placed, uint32_t typeHash) {
    // The factory creates the node inside the placed object's holder, where it is component 0. The
    // tests pair this with Unmake while the placed object is still alive.
    EXPECT_TRUE(Node_Factory<Node>(&placed.object, typeHash, kFactoryCreate, 0));
    return placed.holder.Get(0);
  }
  template <typename Node>
  static void Unmake(Placed& placed, uint32_t typeHash) {
    Node_Factory<Node>(&placed.object, typeHash, kFactoryRelease, 0);
  }

  node_fake::Scene scene_;
  // Supplies the frame number and the random answers, and records the random ranges asked for and
  // the explosions.
  node_fake::RecordingNodeServices services_;
};

struct VolumePoint {
  const char* instance;
  RQ::Vector3 point;
  bool inside;
};

TEST_F(DamageNodesTest, EachShapeHoldsItsPointsOnTheWorldAxes) {
  const float kNaN = std::nanf("");
  // The sphere's near misses are worked out from its radius of 2 around x = 10: (11.5, 1.2) gives
  // 2.25 + 1.44 = 3.69, below 4, while (11.5, 1.4) gives 2.25 + 1.96 = 4.21, above it. For the
  // cylinder, (1.5, 1.5) gives 4.5 and is outside although each coordinate alone is below 2.
  // Surfaces and corners count as inside. A NaN in the point or in the radius counts as outside.
  const VolumePoint points[] = {
      {"sphere", {10.0f, 0.0f, 0.0f}, true},
      {"sphere", {12.0f, 0.0f, 0.0f}, true},  // on the surface
      {"sphere", {10.0f, 0.0f, -2.0f}, true},
      {"sphere", {12.01f, 0.0f, 0.0f}, false},
      {"sphere", {11.5f, 1.2f, 0.0f}, true},
      {"sphere", {11.5f, 1.4f, 0.0f}, false},
      {"sphere", {kNaN, 0.0f, 0.0f}, false},
      {"cylinder", {1.9f, 0.0f, 2.9f}, true},
      {"cylinder", {0.0f, 2.0f, -1.0f}, true},  // on the rim of the bottom
      {"cylinder", {0.0f, 0.0f, 3.0f}, true},
      {"cylinder", {0.0f, 0.0f, 3.01f}, false},
      {"cylinder", {0.0f, 0.0f, -1.01f}, false},
      {"cylinder", {1.5f, 1.5f, 0.0f}, false},
      {"box", {1.0f, 2.0f, 3.0f}, true},  // a corner
      {"box", {-1.0f, -2.0f, -3.0f}, true},
      {"box", {1.01f, 0.0f, 0.0f}, false},
      {"box", {0.0f, 2.01f, 0.0f}, false},
      {"box", {0.0f, 0.0f, -3.01f}, false},
      // Turned a quarter about z, the box still spans 1 along x and 3 along y.
      {"rotated", {0.0f, 2.5f, 0.0f}, true},
      {"rotated", {2.5f, 0.0f, 0.0f}, false},
      {"badshape", {0.0f, 0.0f, 0.0f}, false},
      {"nanradius", {0.0f, 0.0f, 0.0f}, false},
  };
  for (const VolumePoint& p : points) {
    // Only the instance is placed and no node is made: the shape test needs just the properties
    // and a centre.
    Placed placed(p.instance, "DirectDamageTrigger");
    RQ::Vector3 centre;
    placed.entry.GetPosition(&centre);
    const FlexPropHandle properties = placed.entry.instance;
    EXPECT_EQ(DamageVolume_Contains(properties, FlexProp_GetUInt(properties, kNodePropVolumeShape),
                                    centre, p.point),
              p.inside)
        << p.instance << " (" << p.point.x << ", " << p.point.y << ", " << p.point.z << ")";
  }
}

struct DamageCase {
  const char* instance;
  RQ::Vector3 at;
  std::vector<float> damage;  // what the avatar took after one check
};

TEST_F(DamageNodesTest, AnActiveTriggerHurtsThePlayersInsideEveryFifteenTicks) {
  // A trigger of 40 a second that checks four times a second deals 10 per check. An empty list
  // means the avatar must not be hurt at all, be it for its place, a bad value, the filter or an
  // inactive trigger.
  const DamageCase cases[] = {
      {"sphere", {11.0f, 0.0f, 0.0f}, {10.0f}},
      {"sphere", {13.0f, 0.0f, 0.0f}, {}},
      {"cylinder", {0.0f, 1.0f, 2.0f}, {10.0f}},
      {"box", {0.5f, -1.5f, 2.5f}, {10.0f}},
      {"rotated", {2.5f, 0.0f, 0.0f}, {}},
      {"badshape", {0.0f, 0.0f, 0.0f}, {}},
      {"nandamage", {0.0f, 0.0f, 0.0f}, {}},
      // The filter wants group 55, which the avatar's record lacks.
      {"filtered", {10.0f, 0.0f, 0.0f}, {}},
      {"inactive", {10.0f, 0.0f, 0.0f}, {}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.instance);
    // Each case starts anew, so the check of the case before cannot put off this one's.
    DirectDamageTrigger::ResetSharedTick();
    node_fake::Avatar avatar;
    avatar.SetPosition(c.at);
    // The avatar lives for one pass of the loop, so the scene's list is replaced each time and
    // never keeps a dead pointer.
    scene_.players = {&avatar};
    Placed placed(c.instance, "DirectDamageTrigger");
    CEventReceiver* node = Make<DirectDamageTrigger>(placed, kDirectDamageTriggerTypeHash);
    ASSERT_NE(node, nullptr);
    // One tick short of the interval nothing has happened yet; the fifteenth tick brings the
    // check.
    AdvanceTimers(14.0f);
    EXPECT_TRUE(avatar.damage.empty());
    AdvanceTimers(1.0f);
    EXPECT_EQ(avatar.damage, c.damage);
    if (!c.damage.empty()) {
      // At the trigger's position, and again fifteen ticks on.
      RQ::Vector3 centre;
      placed.entry.GetPosition(&centre);
      EXPECT_FLOAT_EQ(avatar.points[0].x, centre.x);
      // One frame lets only one check through, so the frame has to move on before the trigger may
      // check again.
      ++services_.frame;
      AdvanceTimers(15.0f);
      EXPECT_EQ(avatar.damage.size(), 2u);
    }
    Unmake<DirectDamageTrigger>(placed, kDirectDamageTriggerTypeHash);
  }
}

TEST_F(DamageNodesTest, TheFilterLetsThroughAPlayerOfASharedGroup) {
  Placed walker("friend", "Walker");
  node_fake::Avatar avatar;
  avatar.SetPosition({10.0f, 0.0f, 0.0f});
  // The avatar's own record carries the walker's groups.
  struct Recorded : node_fake::Avatar {
    ScriptObject* record = nullptr;
    ScriptObject* GetScriptObjectRef() override { return record; }
  };
  Recorded grouped;
  // The walker's record holds groups 54 and 55. One group in common with the filter's 55 is
  // enough; the extra 54 does not matter.
  grouped.record = &walker.object;
  grouped.SetPosition({10.0f, 0.0f, 0.0f});
  // Both stand at the centre of the sphere, so only the record can make the difference between
  // them.
  scene_.players = {&avatar, &grouped};
  Placed placed("filtered", "DirectDamageTrigger");
  Make<DirectDamageTrigger>(placed, kDirectDamageTriggerTypeHash);
  AdvanceTimers(15.0f);
  EXPECT_TRUE(avatar.damage.empty());
  EXPECT_EQ(grouped.damage, std::vector<float>{10.0f});
  Unmake<DirectDamageTrigger>(placed, kDirectDamageTriggerTypeHash);
}

// The level's own player takes the damage through its script holder's component.
class HeldPlayer final : public CPlayer {
 public:
  ScriptObject* GetScriptObjectRef() override { return record; }
  ScriptObject* record = nullptr;
};

TEST_F(DamageNodesTest, TheLevelsPlayerIsHurtThroughItsHolder) {
  logic_fixture::Recorder component({});
  CComponentHolder holder("Player");
  ASSERT_TRUE(holder.Append(&component));
  ScriptObject record;
  record.m_pHolder = &holder;
  HeldPlayer player;
  player.record = &record;
  player.SetPosition({10.5f, 0.0f, 0.0f});
  node_fake::Avatar outside;
  // Stands first in the table and far outside, so the trigger has to go on past him to reach the
  // player.
  outside.SetPosition({30.0f, 0.0f, 0.0f});
  scene_.players = {&outside, &player};
  Placed placed("sphere", "DirectDamageTrigger");
  Make<DirectDamageTrigger>(placed, kDirectDamageTriggerTypeHash);
  // Anything heard while the scene was put together is dropped, so the single message counted
  // below comes from the check.
  component.heard.clear();
  AdvanceTimers(15.0f);
  ASSERT_EQ(component.heard.size(), 1u);
  EXPECT_EQ(component.heard[0].id, CDamageMessage::kTypeId);
  EXPECT_TRUE(outside.damage.empty());
  Unmake<DirectDamageTrigger>(placed, kDirectDamageTriggerTypeHash);
  // The component is a local object and must be out of the message system before it goes.
  UnsubscribeAll(&component);
}

TEST_F(DamageNodesTest, TwoTriggersOfOneFrameCheckOneAfterTheOther) {
  node_fake::Avatar avatar;
  avatar.SetPosition({10.0f, 0.0f, 0.0f});
  scene_.players = {&avatar};
  // Both triggers cover the same sphere and are made in the same tick, so their timers run out
  // together.
  Placed first("sphere", "DirectDamageTrigger");
  Placed second("sphere2", "DirectDamageTrigger");
  Make<DirectDamageTrigger>(first, kDirectDamageTriggerTypeHash);
  Make<DirectDamageTrigger>(second, kDirectDamageTriggerTypeHash);
  // Fixes the retry delay at 3 ticks, inside the range the trigger asks for.
  services_.randomAnswer = 3.0f;
  AdvanceTimers(15.0f);
  // One checked; the other drew its retry between 1 and 5 ticks.
  ASSERT_EQ(avatar.damage.size(), 1u);
  ASSERT_EQ(services_.randomAsked.size(), 1u);
  EXPECT_EQ(services_.randomAsked[0], (std::pair<float, float>(1.0f, 5.0f)));
  ++services_.frame;
  // The retry is due 3 ticks after the refused check: at 2.9 it has not come, and the last 0.1
  // brings it.
  AdvanceTimers(2.9f);
  EXPECT_EQ(avatar.damage.size(), 1u);
  AdvanceTimers(0.1f);
  ASSERT_EQ(avatar.damage.size(), 2u);
  // 40 and 8 a second, a quarter each check, in either order.
  EXPECT_FLOAT_EQ(avatar.damage[0] + avatar.damage[1], 12.0f);
  Unmake<DirectDamageTrigger>(first, kDirectDamageTriggerTypeHash);
  Unmake<DirectDamageTrigger>(second, kDirectDamageTriggerTypeHash);
}

TEST_F(DamageNodesTest, OnlyAddressedMessagesStartAndStopIt) {
  node_fake::Avatar avatar;
  avatar.SetPosition({10.0f, 0.0f, 0.0f});
  scene_.players = {&avatar};
  Placed placed("inactive", "DirectDamageTrigger");
  CEventReceiver* node = Make<DirectDamageTrigger>(placed, kDirectDamageTriggerTypeHash);
  std::vector<std::string> trail;
  // The constructor's timer runs out unheard while inactive.
  AdvanceTimers(15.0f);
  trail.push_back(node->GetName());
  // Group 0 addresses nobody in particular. The trigger must ignore it, as the name trail and the
  // 30 ticks without damage show.
  Message_SendToObject(kTriggerMessage, 0, nullptr, 0, 0, 0);  // a broadcast
  trail.push_back(node->GetName());
  AdvanceTimers(30.0f);
  EXPECT_TRUE(avatar.damage.empty());
  Message_SendToObject(kTriggerMessage, kDamageGroup, nullptr, 0, 0, 0);
  trail.push_back(node->GetName());
  // The interval counts from the addressed start, so the first damage comes 15 ticks after it,
  // however long the trigger was idle before.
  AdvanceTimers(15.0f);
  EXPECT_EQ(avatar.damage.size(), 1u);
  // A broadcast stop is ignored just like a broadcast start; only the addressed one below makes
  // the trigger inactive.
  Message_SendToObject(kStopMessage, 0, nullptr, 0, 0, 0);
  trail.push_back(node->GetName());
  Message_SendToObject(kStopMessage, kDamageGroup, nullptr, 0, 0, 0);
  trail.push_back(node->GetName());
  ++services_.frame;
  // Time for three more checks, none of which may come after the stop.
  AdvanceTimers(45.0f);
  EXPECT_EQ(avatar.damage.size(), 1u);
  Message_SendToObject(kKillMessage, kDamageGroup, nullptr, 0, 0, 0);
  trail.push_back(node->GetName());
  EXPECT_EQ(trail, (std::vector<std::string>{"Inactive", "Inactive", "Active", "Active",
                                             "Inactive", "Complete"}));
  Unmake<DirectDamageTrigger>(placed, kDirectDamageTriggerTypeHash);
}

TEST_F(DamageNodesTest, TheExplosionNodeExplodesAtItsPlaceOnEveryTrigger) {
  Placed placed("blast", "ExplosionNode");
  CEventReceiver* node = Make<ExplosionNode>(placed, kExplosionNodeTypeHash);
  Message_SendToObject(kTriggerMessage, 600, nullptr, 0, 0, 0);
  Message_SendToObject(kTriggerMessage, 600, nullptr, 0, 0, 0);
  // One explosion per message: the first trigger does not use the node up. The second one is
  // examined, so its values must still be complete.
  ASSERT_EQ(services_.explosions.size(), 2u);
  const CExplosion& e = services_.explosions[1];
  EXPECT_FLOAT_EQ(e.radius, 6.0f);
  EXPECT_FLOAT_EQ(e.damage, 120.0f);
  EXPECT_EQ(e.damageKind, 4);
  EXPECT_FLOAT_EQ(e.position.x, 1.0f);
  EXPECT_FLOAT_EQ(e.position.y, 2.0f);
  EXPECT_FLOAT_EQ(e.position.z, 3.0f);
  EXPECT_STREQ(node->GetName(), "Active");
  // The good node is released first, so the messages below go out with only a bad one alive.
  Unmake<ExplosionNode>(placed, kExplosionNodeTypeHash);
  // A radius that is no distance explodes nothing.
  for (const char* name : {"nanblast", "negblast"}) {
    Placed bad(name, "ExplosionNode");
    Make<ExplosionNode>(bad, kExplosionNodeTypeHash);
    Message_SendToObject(kTriggerMessage, 0, nullptr, 0, 0, 0);
    Unmake<ExplosionNode>(bad, kExplosionNodeTypeHash);
  }
  // Still the two from the good node; neither the NaN nor the negative radius added any.
  EXPECT_EQ(services_.explosions.size(), 2u);
}

TEST(ExplosionSizes, EachClassHasItsRadiusAndDamage) {
  // Sizes 1 to 5 have their own row. Any other number tried here, whether 0, just past the end or
  // negative, falls back to radius 5 and damage 100.
  const struct {
    int32_t size;
    float radius;
    float damage;
  } rows[] = {{1, 7.5f, 150.0f}, {2, 10.0f, 200.0f}, {3, 15.0f, 250.0f}, {4, 25.0f, 500.0f},
              {5, 50.0f, 1000.0f}, {0, 5.0f, 100.0f}, {6, 5.0f, 100.0f}, {-3, 5.0f, 100.0f}};
  for (const auto& row : rows) {
    EXPECT_FLOAT_EQ(CExplosion::ExplosionRadiusForSize(row.size), row.radius) << row.size;
    const CExplosion e = CExplosion::CExplosionOfSize(row.size, {1.0f, 2.0f, 3.0f});
    EXPECT_FLOAT_EQ(e.radius, row.radius) << row.size;
    EXPECT_FLOAT_EQ(e.damage, row.damage) << row.size;
    // An explosion made from its size alone carries no damage kind, marked by -1.
    EXPECT_EQ(e.damageKind, -1);
  }
}

// The bomb's blast (a game-mode service) goes the way of the level nodes' explosions.
TEST(GameModeExplosions, AModesExplosionIsHandedToTheLevelNodesExplosions) {
  node_fake::RecordingNodeServices nodes;
  SetLevelNodeServices(&nodes);
  // The plain base class and not a fake, because its own ApplyExplosion is what is tested.
  GameModeServices modes;
  // Size 2 would by itself give radius 10 and damage 200. The 12 and 300 passed here differ from
  // that, so the checks below show that the caller's numbers win over the size's.
  modes.ApplyExplosion({4.0f, 5.0f, 6.0f}, 2, 12.0f, 300.0f, nullptr);
  // Unhooked before the first assertion, which may leave the test early, so the global pointer
  // cannot be left on a local object.
  SetLevelNodeServices(nullptr);
  ASSERT_EQ(nodes.explosions.size(), 1u);
  const CExplosion& e = nodes.explosions[0];
  EXPECT_EQ(e.sizeClass, 2);
  EXPECT_FLOAT_EQ(e.radius, 12.0f);
  EXPECT_FLOAT_EQ(e.damage, 300.0f);
  EXPECT_FLOAT_EQ(e.position.x, 4.0f);
  EXPECT_FLOAT_EQ(e.position.z, 6.0f);
  EXPECT_EQ(e.instigator, nullptr);
}

}  // namespace
