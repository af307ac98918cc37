// The state-object triggers: the irradiance volume's id on every kind of entry and leave, the
// level switch on a player's entry only, KillMessage for good, and the node with no behaviour.

#include "logic/state_object_triggers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "logic/logic_fixture.h"
#include "logic/node_services_fake.h"
#include "object/scene/game_object.h"
#include "object/scene/world_update.h"

namespace {

using logic_fixture::Placed;

// The groups 960, 961 and 962 are repeated as plain numbers in the tests, so both places must
// change together. "walker" has no group because it only stands for whoever enters; its address is
// passed with the event.
const char* const kStateTriggerDatabase = R"({"classes": [
  {"name": "IrradianceVolumeTrigger", "properties": [
    {"name": "Group", "type": 6}, {"name": "#12cbee6a", "type": 3}]},
  {"name": "SwitchLevelTrigger", "properties": [
    {"name": "Group", "type": 6}, {"name": "#ea0c9a57", "type": 3}]},
  {"name": "AIComponentTest", "properties": [{"name": "Group", "type": 6}]},
  {"name": "Walker", "properties": [{"name": "Group", "type": 6}]}],
 "instances": [
  {"name": "glow", "class": "IrradianceVolumeTrigger", "values": {"Group": [960], "#12cbee6a": 42}},
  {"name": "exit", "class": "SwitchLevelTrigger", "values": {"Group": [961], "#ea0c9a57": 1234567}},
  {"name": "probe", "class": "AIComponentTest", "values": {"Group": [962]}},
  {"name": "walker", "class": "Walker", "values": {}}]})";

// Keeps each requested map id in order instead of switching levels, so a test can see repeated
// requests as well as the id.
class LightAndSwitchServices : public node_fake::RecordingNodeServices {
 public:
  void SwitchLevel(uint32_t mapId) override { switches.push_back(mapId); }
  std::vector<uint32_t> switches;
};

// An object that records the volumes it is told it entered (+id) and left (-id).
class VolumeWatcher final : public CGameObject {
 public:
  void AddLight(int32_t id) override { volumes.push_back(id); }
  // The sign is the only mark of a leave, so a volume used with this class needs an id other than
  // 0.
  void RemoveLight(int32_t id) override { volumes.push_back(-id); }
  std::vector<int32_t> volumes;
};

class StateTriggerTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kStateTriggerDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetLevelNodeServices(&services_);
  }
  void TearDown() override {
    // The services are a member of the fixture, so the global pointer is cleared before they are
    // destroyed.
    SetLevelNodeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }
  LightAndSwitchServices services_;
};

TEST_F(StateTriggerTest, TheIrradianceVolumeTellsTheEnteringObjectItsIdUntilKilled) {
  Placed walker("walker", "Walker");
  VolumeWatcher watcher;
  // The trigger is given the record, not the object, and finds the watcher through this handle.
  walker.object.m_handle.SetSubject(&watcher);
  Placed bare("probe", "AIComponentTest");  // a record with no object behind it
  Placed placed("glow", "IrradianceVolumeTrigger");
  ASSERT_TRUE(IrradianceVolumeTrigger_Factory(&placed.object, kIrradianceVolumeTriggerTypeHash,
                                              kFactoryCreate, 0));
  ASSERT_NE(placed.holder.Get(0), nullptr);
  // Passes the record's address as the event's data, the form the trigger reads it in. A null
  // record becomes 0.
  auto send = [&](uint32_t id, ScriptObject* who) {
    placed.holder.SendMessage(static_cast<int32_t>(id), 0x5150, reinterpret_cast<uintptr_t>(who),
                              0);
  };
  // Each of the six events is sent three times, but only the walker's record leads to an object.
  // Eighteen sends therefore leave six entries, 42 and -42 for each of the three kinds of visitor.
  for (uint32_t id : {kPlayerEnterEvent, kPlayerLeaveEvent, kCharacterEnterEvent,
                      kCharacterLeaveEvent, kObjectEnterEvent, kObjectLeaveEvent}) {
    send(id, &walker.object);
    send(id, &bare.object);   // nothing to tell
    send(id, nullptr);        // no record at all
  }
  EXPECT_EQ(watcher.volumes, (std::vector<int32_t>{42, -42, 42, -42, 42, -42}));
  // A spawned soldier's record stands for its spawner's record of the soldier.
  VolumeWatcher spawnedSoldier;
  SpawnedSoldierNode spawnedRecord;
  spawnedRecord.Watch(&spawnedSoldier);
  // The handle now leads to another record and not to the object itself. The trigger has to go one
  // step further, to the soldier that record watches, and tell it the id.
  walker.object.m_handle.SetSubject(&spawnedRecord);
  send(kCharacterEnterEvent, &walker.object);
  send(kCharacterLeaveEvent, &walker.object);
  EXPECT_EQ(spawnedSoldier.volumes, (std::vector<int32_t>{42, -42}));
  // The watcher is put back before the kill, so that an entry wrongly reported afterwards would
  // land in its list and raise the size above 6.
  walker.object.m_handle.SetSubject(&watcher);
  Message_SendToObject(kKillMessage, 960, nullptr, 0, 0, 0);
  send(kPlayerEnterEvent, &walker.object);
  EXPECT_EQ(watcher.volumes.size(), 6u);
  // Triggered again it stays inactive: only KillMessage has a handler there.
  Message_SendToObject(kTriggerMessage, 960, nullptr, 0, 0, 0);
  send(kObjectEnterEvent, &walker.object);
  EXPECT_EQ(watcher.volumes.size(), 6u);
  IrradianceVolumeTrigger_Factory(&placed.object, kIrradianceVolumeTriggerTypeHash,
                                  kFactoryRelease, 0);
  // The watcher is declared after the walker and so is destroyed first. Clearing the handle keeps
  // the record from pointing at a dead object.
  walker.object.m_handle.SetSubject(nullptr);
}

TEST_F(StateTriggerTest, TheSwitchNamesItsLevelOnEachPlayersEntryUntilKilled) {
  Placed placed("exit", "SwitchLevelTrigger");
  ASSERT_TRUE(SwitchLevelTrigger_Factory(&placed.object, kSwitchLevelTriggerTypeHash,
                                         kFactoryCreate, 0));
  // A character's entry and a player's leaving are both ignored. The switch goes by the event
  // alone, so no record needs to be passed, not even for the entries that count below.
  placed.holder.SendMessage(static_cast<int32_t>(kCharacterEnterEvent), 0, 0, 0);
  placed.holder.SendMessage(static_cast<int32_t>(kPlayerLeaveEvent), 0, 0, 0);
  EXPECT_TRUE(services_.switches.empty());
  placed.holder.SendMessage(static_cast<int32_t>(kPlayerEnterEvent), 0, 0, 0);
  placed.holder.SendMessage(static_cast<int32_t>(kPlayerEnterEvent), 0, 0, 0);
  // Two entries give two requests: the switch does not disarm itself after the first one, and only
  // the kill ends it.
  EXPECT_EQ(services_.switches, (std::vector<uint32_t>{1234567u, 1234567u}));
  Message_SendToObject(kKillMessage, 961, nullptr, 0, 0, 0);
  placed.holder.SendMessage(static_cast<int32_t>(kPlayerEnterEvent), 0, 0, 0);
  EXPECT_EQ(services_.switches.size(), 2u);
  SwitchLevelTrigger_Factory(&placed.object, kSwitchLevelTriggerTypeHash, kFactoryRelease, 0);
}

TEST_F(StateTriggerTest, TheComponentTestNodeHearsNothing) {
  Placed placed("probe", "AIComponentTest");
  ASSERT_TRUE(AIComponentTest_Factory(&placed.object, kAIComponentTestTypeHash, kFactoryCreate, 0));
  // The dynamic cast checks that the factory made this very type, and the null check that follows
  // covers an empty slot too.
  auto* node = dynamic_cast<AIComponentTest*>(placed.holder.Get(0));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetStateId(), Crc32String("AIComponentTest"));
  // Sent to a node without handlers; the node must still be there and answer the query below.
  Message_SendToObject(kKillMessage, 962, nullptr, 0, 0, 0);
  FlexPropHandle instance = nullptr;
  // The reference has to lead back to the instance the node was placed from, even though this node
  // does nothing with its data.
  EXPECT_EQ(*node->GetInstanceRef(&instance), placed.entry.instance);
  AIComponentTest_Factory(&placed.object, kAIComponentTestTypeHash, kFactoryRelease, 0);
}

}  // namespace
