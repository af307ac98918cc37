// The hint, note, entry, touch, start-stop and colour-zone nodes as a table of event trails
// and the states they pass through; and the soldier signal node with a local player and the
// character factory's soldiers of both sides.

#include "logic/hint_nodes.h"

#include <gtest/gtest.h>

#include "logic/presentation_nodes.h"
#include "object/entity/event_timer.h"
#include "player/player.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "logic/logic_fixture.h"
#include "object/base/deferred_release.h"
#include "object/entity/damage_message.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier.h"
#include "player/character_factory.h"
#include "player/soldier_spawner.h"

namespace {

using logic_fixture::Placed;

// Drives script nodes through messages and compares the name of the state each one reports, or the
// timer, colour or marker it holds. The tests take their instances by name from one generated
// property database. A test places an instance, has the node's factory create the node on the
// placed object, and reaches it as entry 0 of the object's holder. Messages go in through that
// holder, so creation has to come first. The same factory is called again to release the node
// while the placed object is still in scope.
const char* const kHintDatabase = R"({"classes": [
  {"name": "Hint", "properties": [{"name": "#b48929f3", "type": 3}, {"name": "#6672b460", "type": 3},
    {"name": "#c500fb4d", "type": 3}, {"name": "#3543808e", "type": 3},
    {"name": "#90786e43", "type": 3}, {"name": "#e60b1c40", "type": 3},
    {"name": "#0c8e5d1e", "type": 3}, {"name": "#5eb87a8b", "type": 4},
    {"name": "#686dc93a", "type": 4}, {"name": "#9e0864df", "type": 3},
    {"name": "#0e65886a", "type": 3}]},
  {"name": "Spawner", "properties": [{"name": "Team", "type": 3}]}],
 "instances": [
  {"name": "plain", "class": "Hint", "values": {}},
  {"name": "enabled", "class": "Hint", "values": {"#b48929f3": 1}},
  {"name": "enabled_once", "class": "Hint", "values": {"#b48929f3": 1, "#6672b460": 1}},
  {"name": "flagged", "class": "Hint", "values": {"#c500fb4d": 1}},
  {"name": "flagged_once", "class": "Hint", "values": {"#c500fb4d": 1, "#6672b460": 2}},
  {"name": "once", "class": "Hint", "values": {"#6672b460": 1}},
  {"name": "colours", "class": "Hint", "values": {"#90786e43": 300, "#e60b1c40": 20,
    "#0c8e5d1e": 30, "#5eb87a8b": 1.5, "#686dc93a": 2.5}},
  {"name": "starts", "class": "Hint", "values": {"#3543808e": 1}},
  {"name": "gate_open_once", "class": "Hint", "values": {"#b48929f3": 1, "#6672b460": 1}},
  {"name": "switch_on", "class": "Hint", "values": {"#9e0864df": 1}},
  {"name": "emitter", "class": "Hint", "values": {"#0e65886a": 5}},
  {"name": "emitter_zero", "class": "Hint", "values": {}},
  {"name": "marker", "class": "Hint", "transform": [1,0,0, 0,1,0, 0,0,1, 7,8,9],
   "values": {"#c500fb4d": 1, "#3543808e": 1}},
  {"name": "allied", "class": "Spawner", "values": {"Team": 1}},
  {"name": "axis", "class": "Spawner", "values": {"Team": 2}}]})";

class HintNodesTest : public logic_fixture::LogicTest {
 protected:
  // Runs once for the suite, so the tests share one database. Changing an instance affects each
  // row or test that names it; "plain" alone serves many node types.
  static void SetUpTestSuite() { Generate(kHintDatabase); }
};

using Factory = bool (*)(ScriptObject*, uint32_t, int32_t, uintptr_t);

// One row of the table: a node type on one instance, the state it is created in, and the messages
// that follow.
struct Trail {
  // Only a label for failure output; the factory decides which node is made.
  const char* node;
  Factory factory;
  // Has to match an instance name in kHintDatabase, because the properties set there choose the
  // branch under test.
  const char* instance;
  // The state straight after creation, before any message is sent.
  const char* initial;
  // The steps run on one node without a reset, so each starts from the state the previous one
  // left. A repeated name means the event must not move the node.
  std::vector<std::pair<uint32_t, const char*>> steps;  // event, state after it
};

// Rows for the same node type differ mainly in their instance, so a pair of rows isolates the
// effect of one property. Ignored events are listed as well as effective ones, which catches a
// transition that fires too early or out of a final state.
TEST_F(HintNodesTest, EachNodeTakesItsTableTransitions) {
  const uint32_t enter = kPlayerEnterEvent, leave = kPlayerLeaveEvent, kill = kKillMessage;
  const uint32_t enable = kEnableMessage, disable = kDisableMessage, trigger = kTriggerMessage;
  // For example, "enabled" and "enabled_once" both start the hint node in Enabled and differ only
  // in #6672b460. An entry leaves the first Enabled and turns the second Deaf, where a later
  // enable has no effect. Likewise "flagged_once" sets #c500fb4d and goes Deaf on entry, while
  // "once" lacks it, stays EnabledOneShot on entry and goes Deaf only on the trigger.
  const Trail trails[] = {
      {"hint", Node_Factory<PlayerHintNode>, "plain", "Disabled",
       {{enter, "Disabled"}, {enable, "Enabled"}, {enter, "Enabled"}, {disable, "Disabled"},
        {kill, "Deaf"}, {enable, "Deaf"}}},
      {"hint", Node_Factory<PlayerHintNode>, "enabled_once", "Enabled",
       {{enter, "Deaf"}, {enable, "Deaf"}}},
      {"hint", Node_Factory<PlayerHintNode>, "enabled", "Enabled", {{enter, "Enabled"}}},
      {"note", Node_Factory<PlayerNoteNode>, "plain", "NotYetTriggered",
       {{enter, "NotYetTriggered"}, {kill, "Complete"}, {enter, "Complete"}}},
      {"entry", Node_Factory<PlayerEntryNode>, "plain", "Enabled",
       {{enter, "Enabled"}, {trigger, "Enabled"}, {disable, "Disabled"}, {trigger, "Disabled"},
        {enable, "Enabled"}, {kill, "Deaf"}}},
      {"entry once", Node_Factory<PlayerEntryOnceNode>, "flagged_once", "EnabledOneShot",
       {{enter, "Deaf"}}},
      {"entry once", Node_Factory<PlayerEntryOnceNode>, "once", "EnabledOneShot",
       {{enter, "EnabledOneShot"}, {trigger, "Deaf"}}},
      {"entry once", Node_Factory<PlayerEntryOnceNode>, "flagged", "Enabled",
       {{enter, "Enabled"}, {trigger, "Enabled"}, {disable, "Disabled"}, {enable, "Enabled"}}},
      {"touch", Node_Factory<TouchNode>, "plain", "Enabled",
       {{enter, "Enabled"}, {disable, "Disabled"}, {enter, "Disabled"}, {enable, "Enabled"},
        {kill, "Deaf"}}},
      {"touch", Node_Factory<TouchNode>, "once", "Enabled", {{trigger, "Deaf"}}},
      {"start-stop", Node_Factory<StartStopNode>, "plain", "Inactive",
       {{kStartEvent, "Inactive"}, {kInitialiseEvent, "Active"}, {kStopMessage, "Active"},
        {kStopEvent, "Active"}}},
      {"colour zone", Node_Factory<ColourZoneNode>, "plain", "Inactive",
       {{kInitialiseEvent, "Inactive"}, {enter, "Active"}, {leave, "Inactive"},
        {enter, "Active"}, {kill, "Complete"}}},
      {"colour zone", Node_Factory<ColourZoneNode>, "once", "Inactive",
       {{enter, "Active"}, {leave, "Done"}, {enter, "Done"}}},
      {"signal", Node_Factory<SoldierSignalNode>, "plain", "Inactive",
       {{kInitialiseEvent, "Inactive"}, {trigger, "Active"}, {kStopMessage, "Inactive"},
        {kStartEvent, "Active"}}},
      {"signal", Node_Factory<SoldierSignalNode>, "starts", "Inactive",
       {{kInitialiseEvent, "Active"}}},
      {"cue zone", Node_Factory<CueZoneNode>, "plain", "Active",
       {{trigger, "Active"}, {enter, "Active"}, {leave, "Active"}, {kill, "Complete"}}},
      {"cue zone", Node_Factory<CueZoneNode>, "once", "Active", {{enter, "Done"}, {trigger, "Done"}}},
      {"cue pulse", Node_Factory<CuePulseNode>, "plain", "InActive",
       {{trigger, "InActive"}, {enter, "InActive"}, {kill, "Complete"}}},
      {"cue pulse", Node_Factory<CuePulseNode>, "once", "InActive",
       {{trigger, "Active"}, {kStopMessage, "InActive"}}},
      {"cue gate", Node_Factory<CueGateNode>, "once", "Idle",
       {{enter, "Idle"}, {leave, "Idle"}, {trigger, "Idle"}, {enter, "Complete"}}},
      {"cue gate", Node_Factory<CueGateNode>, "gate_open_once", "Idle",
       {{kStopMessage, "Idle"}, {enter, "Idle"}, {enable, "Complete"}}},
      {"cue switch", Node_Factory<CueSwitchNode>, "switch_on", "Active",
       {{kStopEvent, "Inactive"}, {kStartEvent, "Active"}, {kStopMessage, "Inactive"}}},
      {"cue switch", Node_Factory<CueSwitchNode>, "plain", "Inactive", {{trigger, "Active"}}},
  };
  for (const Trail& trail : trails) {
    // All rows share the expectations below, so without this trace a failure would not tell which
    // row it came from.
    SCOPED_TRACE(std::string(trail.node) + " " + trail.instance);
    // A fresh object for each row keeps one trail's final state out of the next.
    Placed placed(trail.instance);
    ASSERT_TRUE(trail.factory(&placed.object, 0, kFactoryCreate, 0));
    // This pointer is kept for the whole trail, so a state change must leave the same receiver in
    // place, even on reaching Deaf or Complete.
    CEventReceiver* node = placed.holder.Get(0);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->GetName(), trail.initial);
    for (const auto& step : trail.steps) {
      // The table holds ids as unsigned values while the holder takes a signed one; the cast keeps
      // the same 32 bits.
      placed.holder.SendMessage(static_cast<int32_t>(step.first), 0, 0, 0);
      // A mismatch does not stop the trail, so the remaining steps and the release still run. The
      // event id is printed in hex.
      EXPECT_STREQ(node->GetName(), step.second) << std::hex << step.first;
    }
    trail.factory(&placed.object, 0, kFactoryRelease, 0);
  }
}

// The red value is deliberately too large for a byte: 300 is 256 + 44, so 44 must remain. The
// instance gives no alpha, so the 255 has to come from the node itself.
TEST_F(HintNodesTest, TheColourZoneKeepsItsColourInBytesWithFullAlpha) {
  Placed placed("colours");
  ASSERT_TRUE(Node_Factory<ColourZoneNode>(&placed.object, 0, kFactoryCreate, 0));
  // The holder hands out the receiver part of the node, so the cast goes from component to entity
  // and then to the owning node.
  auto* zone = CReceiverFirstEntity::FromOwner<ColourZoneNode>(
      CReceiverFirstEntity::FromComponent(placed.holder.Get(0)));
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->Colour()[0], 300 & 0xFF);
  EXPECT_EQ(zone->Colour()[1], 20);
  EXPECT_EQ(zone->Colour()[2], 30);
  EXPECT_EQ(zone->Colour()[3], 255);
  EXPECT_FLOAT_EQ(zone->Value(0), 1.5f);
  EXPECT_FLOAT_EQ(zone->Value(4), 2.5f);
  Node_Factory<ColourZoneNode>(&placed.object, 0, kFactoryRelease, 0);
}

// "emitter" sets #0e65886a to 5 and expects 5 between firings; "emitter_zero" leaves it out and
// expects the minimum of 1.
TEST_F(HintNodesTest, TheParticleEmitterRestartsItsTimerAtLeastATickAway) {
  for (const char* instance : {"emitter", "emitter_zero"}) {
    SCOPED_TRACE(instance);
    Placed placed(instance);
    ASSERT_TRUE(Node_Factory<ParticleEmitterNode>(&placed.object, 0, kFactoryCreate, 0));
    auto* node = static_cast<ParticleEmitterNode*>(
        CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(placed.holder.Get(0))));
    const float interval = std::string(instance) == "emitter" ? 5.0f : 1.0f;
    // Each round advances exactly one interval, so the next round finds an active timer with its
    // full time only if the firing restarted it. A timer that fired once would pass the first
    // round and fail the second.
    for (int round = 0; round < 3; ++round) {
      EXPECT_TRUE(node->Timer().IsActive());
      EXPECT_FLOAT_EQ(node->Timer().TimeLeft(), interval);
      AdvanceTimers(interval);
    }
    EXPECT_STREQ(placed.holder.Get(0)->GetName(), "EmitParticlesState");
    Node_Factory<ParticleEmitterNode>(&placed.object, 0, kFactoryRelease, 0);
  }
}

TEST_F(HintNodesTest, TheMapMarkerHoldsOneOfTheFirstPlayersMarkersWhileActive) {
  SceneRoot::ResetScene();
  // Declared outside the inner block so that it outlives the node, whose release frees a marker in
  // this player.
  CPlayer player;
  ASSERT_TRUE(QueueAddPlayer(&player));
  // The player is only queued until this flush, which must therefore come before the node looks
  // for a first player.
  SceneRoot::FlushSceneOps();
  const RQ::Vector3 taken(1, 1, 1);
  // With slot 1 occupied, the node has to find a free slot instead of taking the first.
  EXPECT_EQ(player.m_markers.Add(taken), 1) << "another holds the first marker";
  {
    Placed placed("marker");
    ASSERT_TRUE(Node_Factory<MapMarkerNode>(&placed.object, 0, kFactoryCreate, 0));
    CEventReceiver* node = placed.holder.Get(0);
    auto* marker = CReceiverFirstEntity::FromOwner<MapMarkerNode>(
        CReceiverFirstEntity::FromComponent(node));
    EXPECT_STREQ(node->GetName(), "InactiveState");
    placed.holder.SendMessage(static_cast<int32_t>(kLevelStartMessage), 0, 0, 0);
    EXPECT_STREQ(node->GetName(), "ActiveState") << "it starts active";
    // Stops the test on a wrong slot, as the checks below read slot 2 directly.
    ASSERT_EQ(marker->MarkerSlot(), 2);
    EXPECT_TRUE(player.m_markers.At(2).used);
    // The instance's transform ends in 7, 8, 9, its position, so y is 8.
    EXPECT_FLOAT_EQ(player.m_markers.At(2).position.y, 8.0f);
    placed.holder.SendMessage(static_cast<int32_t>(kStopMessage), 0, 0, 0);
    EXPECT_FALSE(player.m_markers.At(2).used);
    // Slots count from 1, which leaves 0 to mean that no marker is held.
    EXPECT_EQ(marker->MarkerSlot(), 0);
    placed.holder.SendMessage(static_cast<int32_t>(kPlayerEnterEvent), 0, 0, 0);
    EXPECT_EQ(marker->MarkerSlot(), 2) << "an entry starts it (its guard is set)";
    // Destroyed while active, it frees its marker.
    Node_Factory<MapMarkerNode>(&placed.object, 0, kFactoryRelease, 0);
  }
  EXPECT_FALSE(player.m_markers.At(2).used);
  // The marker added by hand survives, so the node released only its own.
  EXPECT_TRUE(player.m_markers.At(1).used);
  // Without a first player it holds none.
  SceneRoot::ResetScene();
  Placed alone("marker");
  ASSERT_TRUE(Node_Factory<MapMarkerNode>(&alone.object, 0, kFactoryCreate, 0));
  alone.holder.SendMessage(static_cast<int32_t>(kTriggerMessage), 0, 0, 0);
  EXPECT_EQ(CReceiverFirstEntity::FromOwner<MapMarkerNode>(
                CReceiverFirstEntity::FromComponent(alone.holder.Get(0)))
                ->MarkerSlot(),
            0);
  Node_Factory<MapMarkerNode>(&alone.object, 0, kFactoryRelease, 0);
}

}  // namespace
