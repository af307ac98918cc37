// The rig animation zone on real soldiers of the AI scene with their full AI and action
// stacks, over a generated property database: who it accepts (team 2, the "Filter" groups),
// collecting and serving (serve count 2, queue clear, a soldier collected once),
// leaving and being destroyed in a record, a player entering; and the "PAAA" action's three
// levels on the soldier's rig (in the rig's state: the test zones name no template), its timed
// looping hold and the rig it needs.

#include "ai/rig_animation_zone.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "action_trace.h"
#include "ai/soldier_ai.h"
#include "ai_scene.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "loading/datagen_files.h"
#include "logic/logic_fixture.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/entity/world.h"

namespace rig_animation_zone_test {
namespace {

using aiscene::Scene;
using Lines = std::vector<std::string>;
namespace ZEv = RigZoneEvent;

// "axis": team 2, served at once; "queued": team 1, collected, two served; "grouped": the
// Filter groups; "held": start, hold 2.5 s and end; "untimed": hold time 0.
const char* const kDatabase = R"({"classes": [
  {"name": "Zone", "properties": [
    {"name": "#64d20921", "type": 1}, {"name": "#0fa3067f", "type": 2},
    {"name": "#951304e2", "type": 1}, {"name": "#887c81e0", "type": 4},
    {"name": "#5e695e6b", "type": 3}, {"name": "#ac60e303", "type": 3},
    {"name": "#74da8154", "type": 3}, {"name": "#5e07a053", "type": 3},
    {"name": "#3543808e", "type": 3}, {"name": "#78685a2b", "type": 6}]}],
 "instances": [
  {"name": "axis", "class": "Zone", "values": {"#64d20921": 2, "#951304e2": 5,
    "#887c81e0": 1.0, "#74da8154": 1, "#3543808e": 1}},
  {"name": "queued", "class": "Zone", "values": {"#64d20921": 1, "#951304e2": 2,
    "#887c81e0": 1.0, "#5e695e6b": 1, "#74da8154": 1}},
  {"name": "grouped", "class": "Zone", "values": {"#64d20921": 3, "#78685a2b": [12]}},
  {"name": "anyone", "class": "Zone", "values": {"#64d20921": 3}},
  {"name": "held", "class": "Zone", "values": {"#64d20921": 1, "#887c81e0": 2.5,
    "#ac60e303": 1, "#74da8154": 1, "#5e07a053": 1}},
  {"name": "untimed", "class": "Zone", "values": {"#64d20921": 1, "#887c81e0": 0.0,
    "#74da8154": 1}}]})";

class RigZoneScene : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    block_ = datagen::GenerateBlock("flexprop", kDatabase);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  }
  void TearDown() override {
    for (auto& placed : placed_) {
      RigAnimationZone_Factory(&placed->object, kRigAnimationZoneClassHash, kFactoryRelease, 0);
    }
    placed_.clear();
    records_.clear();
    scene.TearDown();
    FlexProp_UnloadDatabase();
  }
  CRigAnimationZone& Zone(const char* name) {
    placed_.push_back(std::make_unique<logic_fixture::Placed>(name, "Zone"));
    logic_fixture::Placed& placed = *placed_.back();
    EXPECT_TRUE(
        RigAnimationZone_Factory(&placed.object, kRigAnimationZoneClassHash, kFactoryCreate, 0));
    auto& zone =
        *static_cast<CRigAnimationZone*>(CRigAnimationZone::FromComponent(placed.holder.Get(0)));
    zone.HandleEvent(CSimpleMessage(ZEv::kLevelStart));
    return zone;
  }
  // A soldier of the side with its own level record (the record the zone messages name).
  CSoldier* Soldier(int32_t team) {
    CSoldier* soldier = scene.Soldier(team, {0, 0, 0});
    records_.push_back(std::make_unique<ScriptObject>());
    records_.back()->m_handle.SetSubject(soldier);
    recordOf_[soldier] = records_.back().get();
    return soldier;
  }
  void Send(CRigAnimationZone& zone, uint32_t id, CGameObject* object) {
    ScriptObject* record = recordOf_.count(object) != 0 ? recordOf_[object] : nullptr;
    if (record == nullptr) {
      records_.push_back(std::make_unique<ScriptObject>());
      records_.back()->m_handle.SetSubject(object);
      record = recordOf_[object] = records_.back().get();
    }
    zone.HandleEvent(CComponentMessage(id, reinterpret_cast<uintptr_t>(record), 0, 0));
  }
  static bool Animated(CSoldier* soldier) {
    const CAIActionStack& stack = *Scene::AI(soldier).GetActionStack();
    return stack.Count() == 1 && stack.Level(0)->GetTypeCode() == CRigAnimationAction::kTypeCode;
  }

  Scene scene;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<logic_fixture::Placed>> placed_;
  std::vector<std::unique_ptr<ScriptObject>> records_;
  std::map<const CGameObject*, ScriptObject*> recordOf_;
};

TEST_F(RigZoneScene, ItAcceptsByTeamOrByItsFilterGroups) {
  CRigAnimationZone& axis = Zone("axis");
  CRigAnimationZone& grouped = Zone("grouped");
  CRigAnimationZone& anyone = Zone("anyone");
  CSoldier* allied = Soldier(1);
  CSoldier* german = Soldier(2);
  struct Row {
    CRigAnimationZone* zone;
    CSoldier* soldier;
    bool accepts;
  } rows[] = {
      {&axis, allied, false}, {&axis, german, true},
      {&grouped, german, false},  // a filter and a soldier without groups
      {&anyone, allied, true}, {&anyone, nullptr, false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.zone->Accepts(row.soldier), row.accepts);
  // Active and not queueing: an accepted soldier is animated as it enters, an Allied one not.
  ASSERT_STREQ(axis.StateName(), "Active");
  Send(axis, ZEv::kSoldierEntered, allied);
  Send(axis, ZEv::kSoldierEntered, german);
  EXPECT_FALSE(Animated(allied));
  EXPECT_TRUE(Animated(german));
  EXPECT_EQ(axis.Count(), 0u) << "served at once, not collected";
  // A player's body (no soldier) entering is ignored.
  CAvatarBody* body = scene.PlayerBody(nullptr, {3, 0, 0});
  Send(axis, ZEv::kSoldierEntered, body);
  EXPECT_EQ(axis.Count(), 0u);
}

TEST_F(RigZoneScene, QueuedSoldiersAreServedOnlyByTheServeCountAndStayInTheirRecords) {
  CRigAnimationZone& zone = Zone("queued");
  ASSERT_STREQ(zone.StateName(), "Inactive");
  std::vector<CSoldier*> soldiers;
  for (int i = 0; i < 3; ++i) {
    soldiers.push_back(Soldier(1));
    Send(zone, ZEv::kSoldierEntered, soldiers.back());
  }
  Send(zone, ZEv::kSoldierEntered, soldiers[0]);
  EXPECT_EQ(zone.Count(), 3u) << "a soldier already held is not collected again";
  zone.HandleEvent(CSimpleMessage(ZEv::kActivate));
  EXPECT_STREQ(zone.StateName(), "Active");
  for (CSoldier* s : soldiers) EXPECT_FALSE(Animated(s)) << "a queueing zone waits to be told";
  zone.HandleEvent(CSimpleMessage(ZEv::kServe));
  EXPECT_TRUE(Animated(soldiers[0]));
  EXPECT_TRUE(Animated(soldiers[1]));
  EXPECT_FALSE(Animated(soldiers[2])) << "serve count 2";
  EXPECT_EQ(zone.Record(0), soldiers[0]) << "served soldiers stay";
  // The first leaves: its record empties; served again, the second and (now) nobody else.
  Send(zone, ZEv::kSoldierLeft, soldiers[0]);
  EXPECT_EQ(zone.Count(), 2u);
  EXPECT_EQ(zone.Record(0), nullptr);
  // A soldier destroyed in its record empties it without the count going down.
  scene.Release(soldiers[1]);
  EXPECT_EQ(zone.Record(1), nullptr);
  EXPECT_EQ(zone.Count(), 2u);
  zone.HandleEvent(CSimpleMessage(ZEv::kServe));
  EXPECT_FALSE(Animated(soldiers[2]));
  // Disabled keeps its records and hears nothing more.
  zone.HandleEvent(CSimpleMessage(ZEv::kDisable));
  Send(zone, ZEv::kSoldierLeft, soldiers[2]);
  EXPECT_EQ(zone.Record(2), soldiers[2]);
}

TEST_F(RigZoneScene, TheActionQueuesItsPosesOnTheSoldiersRig) {
  CRigAnimationZone& held = Zone("held");
  CRigAnimationZone& untimed = Zone("untimed");
  struct Case {
    const char* name;
    CRigAnimationZone* zone;
    bool rig;
    Lines levels;
  } cases[] = {
      {"start, timed hold, end", &held, true,
       {"STAT 0x4e2402de in 0x00005678", "STAT 0xb7344b14 in 0x00005678 loop for 149.85",
        "STAT 0xa29c69ba in 0x00005678 leave"}},
      {"hold time 0: an untimed hold", &untimed, true, {"STAT 0xb7344b14 in 0x00005678"}},
      {"no rig: the action just ends", &held, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSoldier* soldier = Soldier(1);
    CSoldierAI& ai = Scene::AI(soldier);
    if (c.rig) {
      CRuntimeRig* rig = scene.Rig(0x1234u, 0x5678u, {0, 1, 0});
      rig->flags = CRigAnimationAction::kRigFlag | 0x2u;
      ai.GetRigUser()->SetRig(rig);
    }
    c.zone->QueueAnimation(soldier);
    ASSERT_TRUE(Animated(soldier));
    CAIAction* action = ai.GetActionStack()->Level(0);
    EXPECT_FALSE(action->Update(1.0f, &ai)) << "PAAA ends at its first update";
    Lines levels = aitrace::Levels(*ai.GetActionStack());
    levels.erase(levels.begin());  // the PAAA itself, ended but not yet popped
    EXPECT_EQ(levels, c.levels);
    ai.GetActionStack()->Clear();
    ai.GetRigUser()->LeaveRig();
    scene.Release(soldier);
  }
}

}  // namespace
}  // namespace rig_animation_zone_test
