// The weapon station as its level data configures it: entry and leave lists, the offer to the
// level's player, one shots, the swap of weapons on use, the controllable station's trigger and
// stop, KillMessage for good, and a station that holds no weapon.

#include "logic/weapon_station.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/logic_fixture.h"
#include "logic/node_services_fake.h"

namespace {

using logic_fixture::Heard;
using logic_fixture::Placed;
using logic_fixture::Recorder;

// Runs one table of cases against a real station built from generated level data. Each case resets
// the recording services, creates the station through its factory, sends it a list of steps and
// notes its active state after every step. The ids heard in the station's group and the calls made
// to the services are then compared with the row. Player and use events go straight to the holder,
// while trigger, stop and kill are addressed to the group.
constexpr uint32_t kStationGroup = 970;
// These match the decimal ids in the database lists: 193 is 0xC1, 194 is 0xC2 and 195 is 0xC3.
// They must stay consecutive, because the test picks them out of the group's traffic by range.
constexpr uint32_t kStationIn = 0xC1, kStationOut = 0xC2, kStation49 = 0xC3;

// #6e9fa2d0 carries the weapon type, 10 in every instance but "empty", which leaves it out and so
// tests type 0.
const char* const kStationDatabase = R"({"classes": [
  {"name": "PlayerWeaponTrigger", "properties": [
    {"name": "Group", "type": 6}, {"name": "#6e9fa2d0", "type": 3},
    {"name": "#3e7f4c73", "type": 6}, {"name": "#93264b9f", "type": 6},
    {"name": "#32a8d7ff", "type": 6}, {"name": "#6672b460", "type": 3},
    {"name": "#5861a04c", "type": 3}, {"name": "#3543808e", "type": 3},
    {"name": "#c6bc1e65", "type": 3}, {"name": "#007707b5", "type": 3}]}],
 "instances": [
  {"name": "plain", "class": "PlayerWeaponTrigger", "values": {"Group": [970], "#6e9fa2d0": 10,
    "#3e7f4c73": [193], "#93264b9f": [194], "#32a8d7ff": [195]}},
  {"name": "oncequiet", "class": "PlayerWeaponTrigger", "values": {"Group": [970],
    "#6e9fa2d0": 10, "#6672b460": 1}},
  {"name": "once", "class": "PlayerWeaponTrigger", "values": {"Group": [970], "#6e9fa2d0": 10,
    "#6672b460": 1, "#3e7f4c73": [193]}},
  {"name": "held", "class": "PlayerWeaponTrigger", "values": {"Group": [970], "#6e9fa2d0": 10,
    "#5861a04c": 1, "#c6bc1e65": 1, "#007707b5": 1, "#6672b460": 1,
    "#3e7f4c73": [193], "#93264b9f": [194]}},
  {"name": "controlled", "class": "PlayerWeaponTrigger", "values": {"Group": [970],
    "#6e9fa2d0": 10, "#5861a04c": 1, "#3543808e": 1, "#007707b5": 1, "#93264b9f": [194]}},
  {"name": "empty", "class": "PlayerWeaponTrigger", "values": {"Group": [970]}}]})";

// Stands in for the player's inventory and the pickup spawner, keeping the order of calls so that
// a swap can be checked step by step.
class StationServices : public node_fake::RecordingNodeServices {
 public:
  bool HasStationWeapon(CPlayer&, uint32_t type) override { return type == carried; }
  void GiveStationWeapon(CPlayer&, uint32_t type) override { given.push_back(type); }
  void SpawnStationPickup(uint32_t type, const RQ::Matrix4&, ScriptObject*) override {
    pickups.push_back(type);
  }
  // The default equals no weapon type used here, so the player carries nothing the station offers
  // unless a case says otherwise.
  uint32_t carried = 0xFFFFFFFFu;
  std::vector<uint32_t> given;
  std::vector<uint32_t> pickups;
};

enum class StationStep { kEnter, kLeave, kUse10, kUse20, kRespawn, kEvent49, kTrigger, kStop,
                         kKill };

struct StationCase {
  const char* what;
  const char* instance;
  std::vector<StationStep> steps;
  std::vector<std::string> trail;  // the active child after each step
  std::vector<uint32_t> heard;
  // Counts offers made, not offers standing: enter then leave still expects 1, and enter, leave,
  // enter on the quiet one shot expects 2.
  int32_t offers;
  std::vector<uint32_t> given;
  std::vector<uint32_t> pickups;
  // Kept last with a default so that rows can omit it; a single row sets it, to 10.
  uint32_t carried = 0xFFFFFFFFu;
};

class WeaponStationTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kStationDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetGameModeServices(&scene_);
    SetLevelNodeServices(&services_);
    scene_.players = {&player_};
  }
  // The services are fixture members reached through global pointers, so these are cleared before
  // the members die.
  void TearDown() override {
    SetLevelNodeServices(nullptr);
    SetGameModeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }
  node_fake::Scene scene_;
  StationServices services_;
  node_fake::LocalPlayer player_;
};

// Any active child other than the active state reads as "Inactive"; "none" means the station has
// no active child at all.
std::string StationState(const PlayerWeaponTrigger& station) {
  const EventStateObject* active = station.Active();
  if (active == nullptr) return "none";
  return active->GetStateId() == NodeState_ActiveId() ? "Active" : "Inactive";
}

TEST_F(WeaponStationTest, FollowsItsTablesForEachConfiguration) {
  using S = StationStep;
  // The first pickup of type 10 comes from creation, before any step. In the swap row, use with 20
  // gives out 10 and leaves 20 behind, then use with 10 gives out 20, so given is {10, 20} while
  // pickups stays {10}. The type 0 station has nothing to give on the first use but keeps the 20,
  // which the second use hands out.
  const StationCase cases[] = {
      {"entry sends and offers, leave sends and withdraws", "plain",
       {S::kEnter, S::kLeave, S::kEvent49}, {"Active", "Active", "Active"},
       {kStationIn, kStationOut, kStation49}, 1, {}, {10}},
      {"a quiet one shot offers on every entry and stays active", "oncequiet",
       {S::kEnter, S::kLeave, S::kEnter}, {"Active", "Active", "Active"}, {}, 2, {}, {10}},
      {"a one shot with an entry list goes inactive after sending it", "once",
       {S::kEnter, S::kLeave, S::kEnter}, {"Inactive", "Inactive", "Inactive"}, {kStationIn}, 1,
       {}, {10}},
      {"using it twice swaps back", "plain", {S::kUse20, S::kUse10},
       {"Active", "Active"}, {}, 0, {10, 20}, {10}},
      {"a player who carries the weapon sends it inactive", "plain", {S::kEnter},
       {"Inactive"}, {kStationIn}, 0, {}, {10}, 10},
      {"event 0x27 shows the pickup again", "plain", {S::kRespawn}, {"Active"}, {}, 0, {},
       {10, 10}},
      {"held back, a trigger with a player inside sends the entry list and a one shot stays "
       "inactive", "held", {S::kEnter, S::kTrigger}, {"Inactive", "Inactive"}, {kStationIn}, 0,
       {}, {10}},
      {"held back and empty, a trigger activates it", "held", {S::kTrigger, S::kStop},
       {"Active", "Active"}, {kStationOut}, 0, {}, {10}},
      {"a stop with nobody inside sends the leave list", "controlled", {S::kStop},
       {"Inactive"}, {kStationOut}, 0, {}, {10}},
      {"after KillMessage no trigger brings it back", "controlled",
       {S::kKill, S::kTrigger}, {"Inactive", "Inactive"}, {}, 0, {}, {10}},
      {"a station of weapon type 0 spawns and gives nothing", "empty", {S::kUse20, S::kUse10},
       {"Active", "Active"}, {}, 0, {20}, {}},
  };
  for (const StationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigning in place keeps the address registered in SetUp valid while dropping the previous
    // case's records. It has to precede the factory call, whose pickup is part of the expectation.
    services_ = StationServices();
    services_.carried = c.carried;
    // Listens before the station exists, so messages sent during creation would be caught too.
    Recorder group({kStationGroup});
    Placed placed(c.instance, "PlayerWeaponTrigger");
    ASSERT_TRUE(PlayerWeaponTrigger_Factory(&placed.object, kPlayerWeaponTriggerTypeHash,
                                            kFactoryCreate, 0));
    auto* station = dynamic_cast<PlayerWeaponTrigger*>(placed.holder.Get(0));
    ASSERT_NE(station, nullptr);
    std::vector<std::string> trail;
    for (StationStep step : c.steps) {
      switch (step) {
        case S::kEnter: placed.holder.SendMessage(kPlayerEnterEvent, 0x77, 0, 0); break;
        case S::kLeave: placed.holder.SendMessage(kPlayerLeaveEvent, 0x78, 0, 0); break;
        // The first parameter is the weapon type the player hands over in exchange.
        case S::kUse10: placed.holder.SendMessage(kCSAUseEvent, 10, 0, 0); break;
        case S::kUse20: placed.holder.SendMessage(kCSAUseEvent, 20, 0, 0); break;
        case S::kRespawn: placed.holder.SendMessage(kStationRespawnEvent, 0, 0, 0); break;
        case S::kEvent49: placed.holder.SendMessage(kStationEvent49, 0, 0, 0); break;
        case S::kTrigger:
          Message_SendToObject(kTriggerMessage, kStationGroup, nullptr, 0, 0, 0);
          break;
        case S::kStop: Message_SendToObject(kStopMessage, kStationGroup, nullptr, 0, 0, 0); break;
        case S::kKill: Message_SendToObject(kKillMessage, kStationGroup, nullptr, 0, 0, 0); break;
      }
      // Read straight after the send, so the expected trail relies on messages being handled
      // before the send returns.
      trail.push_back(StationState(*station));
    }
    EXPECT_EQ(trail, c.trail);
    std::vector<uint32_t> heard;
    for (const Heard& h : group.heard) {
      // Trigger, stop and kill are sent to this same group, so only the ids from the station's own
      // lists are kept.
      if (h.id >= kStationIn && h.id <= kStation49) heard.push_back(h.id);
    }
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(static_cast<int32_t>(services_.offers.size()), c.offers);
    EXPECT_EQ(services_.given, c.given);
    EXPECT_EQ(services_.pickups, c.pickups);
    // Only the first offer is examined; it must be keyed by the placed object's address.
    if (!services_.offers.empty()) {
      EXPECT_EQ(services_.offers[0].id, reinterpret_cast<uintptr_t>(&placed.object));
      EXPECT_EQ(services_.offers[0].priority, 8);
      EXPECT_EQ(services_.offers[0].actionHash, 0x16654D3Au);
    }
    // The EXPECT checks above do not return on failure, so the station is still released here
    // while its object is alive.
    PlayerWeaponTrigger_Factory(&placed.object, kPlayerWeaponTriggerTypeHash, kFactoryRelease, 0);
  }
}

}  // namespace
