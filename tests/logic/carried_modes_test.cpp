// The carry, zone and delivery modes on generated levels (the mode, its zone triggers and
// item spawns) with fake round rules and a fake pick-up pool: the item's spawn, pick-up and
// drop, carry's period and limit, the zone countdown and its half-rate decay, and delivery's
// target draw, capture and respawn.

#include "logic/carried_modes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/random.h"
#include "engine/resource_types.h"
#include "object/base/deferred_release.h"
#include "object/props/static_object.h"
#include "object/props/static_object_types.h"
#include "object/render/render_node.h"
#include "object/scene/scene_root.h"
#include "physics_kit/physics_kit.h"
#include "loading/datagen_files.h"
#include "logic/ctf_mode.h"
#include "logic/logic_fixture.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/spawning/spawned_objects.h"
#include "player/avatar.h"

namespace {

// Time is counted in these units: a level value of 2 is expected back as a period of 2 * 59.94 =
// 119.88, so passing this constant to Update advances a mode by one second.
constexpr float kCarriedTestSecond = 59.94f;
// The mode's own group. Each zone trigger lists it after its zone id, and Zone() sends its
// messages to it.
constexpr uint32_t kCarriedTestGroup = 100;

// The modes' class names hash to their types.
constexpr const char* kCarryClass = "MODEMGMOEEGKOMAAAAAA";
constexpr const char* kZoneClass = "MODEGCCAOMKCMKAEAAAA";
constexpr const char* kDeliveryClass = "MODEOKIEICEGGGEAAAAA";

// One BasicTrigger of a test level: its Group ids and its place on the x axis. The tests list the
// zone id first and kCarriedTestGroup second, as in {301, 100}.
struct CarriedTrigger {
  std::vector<uint32_t> groups;
  float x;
};

// The mode with its values, zone triggers (world 1..) and `spawns` item spawns at y = 50.
std::string CarriedTestLevel(const char* modeClass, const std::string& values,
                             const std::vector<CarriedTrigger>& triggers, int spawns) {
  // modeClass is compared with kZoneClass by pointer, not by text, so callers must pass the
  // constant itself. Only then is "#6ec9ee6a" declared as type 4, which the zone tests fill with
  // 4.0 where the delivery tests write whole numbers. The mode is written as the first instance,
  // which gives it world index 0.
  std::string json = R"({"classes": [
    {"name": "Base", "properties": [{"name": "Group", "type": 6}]},
    {"name": ")" + std::string(modeClass) + R"(", "parent": "Base", "properties": [
      {"name": "#c032d856", "type": 3}, {"name": "#75c39e85", "type": 3},
      {"name": "#5fe63d2f", "type": 6}, {"name": "#74f36fc4", "type": 6},
      {"name": "#6ec9ee6a", "type": )" +
                     std::string(modeClass == kZoneClass ? "4" : "3") + R"(},
      {"name": "#5adaf19a", "type": 3}]},
    {"name": "BasicTrigger", "parent": "Base"},
    {"name": "FlagSpawn", "parent": "Base"}],
   "instances": [
    {"name": "mode", "class": ")" + std::string(modeClass) + R"(", "values": {)" + values +
                     "}}";
  int n = 0;
  for (const CarriedTrigger& t : triggers) {
    std::string ids;
    // Joins the ids with commas, so {301, 100} becomes "301, 100"; an empty list gives an empty
    // array.
    for (uint32_t id : t.groups) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    json += R"(, {"name": "zone_)" + std::to_string(n++) + R"(", "class": "BasicTrigger",
      "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, )" + std::to_string(t.x) +
            R"(, 0.0, 0.0], "values": {"Group": [)" + ids + "]}}";
  }
  // Spawn i stands at x = i and y = 50, so a test can tell from the recorded position that a spawn
  // point was used and which one. Group 900 is listed by no mode in these levels.
  for (int i = 0; i < spawns; ++i) {
    json += R"(, {"name": "spawn_)" + std::to_string(i) + R"(", "class": "FlagSpawn",
      "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, )" + std::to_string(i) +
            R"(.0, 50.0, 0.0], "values": {"Group": [900]}})";
  }
  return json + "]}";
}

// A player with a fixed team and slot that keeps the carrier flag and state word the mode writes,
// so that a test can read them back.
class CarriedTestPlayer final : public CAvatar {
 public:
  // The parameters are team, then slot, while the initialisers follow the members' order, slot
  // first. Two swapped integers would compile without complaint.
  CarriedTestPlayer(int32_t team, int32_t slotIndex) : slot_(slotIndex), team_(team) {}
  int32_t GetTeam() const override { return team_; }
  int32_t GetSlotIndex() const override { return slot_; }
  float GetHealth() const override { return health; }
  bool IsFlagCarrier() const override { return carrier_; }
  void SetFlagCarrier(bool on) override { carrier_ = on; }
  uint32_t GetGameStateWord() const override { return word_; }
  void SetGameStateWord(uint32_t word) override { word_ = word; }
  // Open to the tests: setting it to 0 is how an occupant is made dead.
  float health = 100.0f;

 private:
  int32_t slot_;
  int32_t team_;
  bool carrier_ = false;
  uint32_t word_ = 0;
};

// Stands in for the round rules. It keeps the scores the mode asks for and records the calls the
// tests look at. With realPool set, pick-ups go on to the base class and the real pool; otherwise
// the fake makes its own slots.
class CarriedFakeServices : public GameModeServices {
 public:
  int32_t ScoreLimit() override { return limit; }
  bool IsRoundEndPending() override { return pending; }
  void EndRound(int32_t team, CGameObject* winner, float, uint8_t, uint8_t, uint8_t) override {
    // Only the first end is recorded until a test clears pending, so a count of one in ends does
    // not show that the mode called just once.
    if (pending) return;
    ends.push_back({team, winner});
    pending = true;
  }
  void SetGameMode(int32_t c) override { code = c; }
  void QueueIntoScene(CGameObject*) override {}
  bool IsTeamGame() override { return teamGame; }
  // Sides count from 0 here, but players' teams count from 1: team 1 scores in teamScores[0] and
  // team 2 in teamScores[1].
  int32_t TeamScore(int32_t side) override { return teamScores[side == 0 ? 0 : 1]; }
  bool PlayerScore(int32_t slot, GameModeScore* out) override {
    // The bounds match the eight entries of points. On failure the output is left untouched.
    if (slot < 0 || slot > 7) return false;
    out->points = points[slot];
    return true;
  }
  // The score rises before the call returns, so a mode that awards first and then asks for the
  // score sees the new total. The object must be a player, and without teams his slot must lie in
  // 0 to 7, as neither is checked here.
  void AwardPoints(CGameObject* object, int32_t n) override {
    awards.push_back({object, n});
    const PlayerInterface* p = object->AsPlayerInterface();
    if (teamGame) {
      teamScores[p->GetTeam() == 1 ? 0 : 1] += n;
    } else {
      points[p->GetSlotIndex()] += n;
    }
  }
  // There is no ground to look for: the result is an upright placement at the given x and y. The z
  // is not carried over and stays 0, so the tests compare only x and y of a spawn.
  void SnapToGround(const RQ::Vector3& at, RQ::Matrix4* out) override {
    out->Identity();
    out->m[12] = at.x;
    out->m[13] = at.y;
  }
  void PlayAnnouncerEvent(int32_t event, int32_t team) override {
    announced.push_back({event, team});
  }
  void PlayAnnouncerTeamEvent(int32_t event, int32_t index) override {
    teamEvents.push_back({event, index});
  }
  SpawnedSlot* SpawnPickup(const RQ::Matrix4& placement, int32_t model, uint32_t kind,
                           uintptr_t owner) override {
    // Both branches add to spawns, so tests can count and locate items with either pool.
    if (realPool) {
      SpawnedSlot* slot = GameModeServices::SpawnPickup(placement, model, kind, owner);
      spawns.push_back({model, placement.Row(3)});
      return slot;
    }
    // The slots are held by unique_ptr so that the pointers given to the mode stay valid as the
    // vector grows. Until spawns is cleared, slots[i] belongs to spawns[i].
    slots.emplace_back(new SpawnedSlot());
    SpawnedSlot* slot = slots.back().get();
    slot->flags = SpawnedSlot::kInUseBit;
    // Never read: only told apart.
    slot->object = reinterpret_cast<CStaticObject*>(&objectTags[slots.size() % 64]);
    slot->description.category = kind;
    spawns.push_back({model, placement.Row(3)});
    return slot;
  }
  void ReleasePickup(SpawnedSlot* slot) override {
    // Recorded before the slot is given up. A fake slot only loses its flags and stays allocated,
    // so a test can still compare its address afterwards.
    released.push_back(slot);
    if (realPool) {
      GameModeServices::ReleasePickup(slot);
      return;
    }
    slot->flags = 0;
  }

  bool realPool = false;
  // At -1 the carry test's round ends at the level's own "#75c39e85" value of 3. The tests that
  // set 2 here leave that value out of their levels.
  int32_t limit = -1;
  int32_t code = 0;
  bool pending = false;
  bool teamGame = true;
  int32_t teamScores[2] = {0, 0};
  int32_t points[8] = {};
  // The team and the winning object: a team win comes with a null object, a win without teams with
  // the player.
  std::vector<std::pair<int32_t, CGameObject*>> ends;
  std::vector<std::pair<CGameObject*, int32_t>> awards;
  std::vector<std::pair<int32_t, int32_t>> announced;
  std::vector<std::pair<int32_t, int32_t>> teamEvents;
  std::vector<std::unique_ptr<SpawnedSlot>> slots;
  std::vector<std::pair<int32_t, RQ::Vector3>> spawns;
  std::vector<SpawnedSlot*> released;
  // Only the addresses count. The first slot takes tag 1, the 64th wraps to tag 0 and the 65th
  // shares tag 1 again.
  char objectTags[64] = {};
};

// Builds a small level around one mode and lets a test act as the players and triggers. Build
// makes the world, Player adds someone with a script record, and Zone sends that record to the
// mode as a trigger would. The fixture owns the players and the fake, so both outlive TearDown.
class CarriedModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Timers and subscriptions are global, so leftovers of an earlier test are dropped before
    // anything new is set up.
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&fake_);
    ASSERT_TRUE(ScriptSystem_Init(false));
    // A fixed seed makes the draws of spawn point and target repeat from run to run, which the
    // check that every allowed target turns up relies on.
    RandomSetState(12345);
  }
  void TearDown() override {
    // The world goes first, while the script system, the database and the services its objects use
    // are still there. The services pointer is reset because fake_ dies with the fixture.
    World_Clear();
    records_.clear();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
  }
  // Replaces the level and returns its mode, or null if the class name did not produce a Mode. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value, so callers
  // must test the result themselves. The tests expect the item to be spawned already on return.
  template <typename Mode>
  Mode* Build(const char* modeClass, const std::string& values,
              const std::vector<CarriedTrigger>& triggers, int spawns = 1) {
    World_Clear();
    // The database was loaded from block_'s memory, so it is unloaded before that buffer is
    // replaced.
    FlexProp_UnloadDatabase();
    block_ = datagen::GenerateBlock("flexprop",
                                    CarriedTestLevel(modeClass, values, triggers, spawns));
    EXPECT_FALSE(block_.empty());
    EXPECT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    EXPECT_TRUE(World_BuildObjects());
    Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
    auto* mode = dynamic_cast<Mode*>(CurrentGameMode());
    EXPECT_NE(mode, nullptr);
    return mode;
  }
  CarriedTestPlayer* Player(int32_t team, int32_t slot, float x = 0.0f) {
    players_.emplace_back(new CarriedTestPlayer(team, slot));
    CarriedTestPlayer* p = players_.back().get();
    p->SetPosition(RQ::Vector3(x, 0.0f, 0.0f));
    // The trigger messages name a player by his script record, not by his object, so each player
    // gets one and records_ remembers the pair.
    ScriptObject* record = nullptr;
    EXPECT_EQ(ScriptObject_Create("", &record, p, nullptr), 0);
    records_.push_back({p, record});
    return p;
  }
  // Zone trigger i (world i + 1) tells the mode of an entry or an exit.
  void Zone(uint32_t message, int i, CGameObject* who) {
    // World 0 is the mode and the triggers follow in the order the test lists them, so i = 2 is
    // world 3.
    auto* trigger = static_cast<ScriptObject*>(World_At(1 + i)->runtime);
    ASSERT_NE(trigger, nullptr);
    ScriptObject* record = nullptr;
    for (auto& [o, r] : records_) {
      if (o == who) record = r;
    }
    // Every zone shares this group, so what tells the mode which zone was entered is the trigger
    // passed along. Someone not made by Player() would be sent as a null record.
    Message_SendToObject(message, kCarriedTestGroup, trigger, 0,
                         reinterpret_cast<uintptr_t>(record), 0);
  }

  CarriedFakeServices fake_;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<CarriedTestPlayer>> players_;
  std::vector<std::pair<CGameObject*, ScriptObject*>> records_;
};

TEST_F(CarriedModesTest, TheItemSpawnsOnASpawnPointDropsUnderItsCarrierAndNeedsASpawn) {
  // Five spawn points are one more than the mode keeps. The fifth stands at x = 4, so the check
  // for x below 4 further down shows it was left out.
  auto* mode = Build<MPGameModeCarry>(kCarryClass, R"("Group": [100], "#c032d856": 2)", {}, 5);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(fake_.code, kGameModeCodeCarry);
  EXPECT_EQ(ActiveCarriedObjective(), mode);
  // Four points at most; the item on one of them, upright.
  EXPECT_EQ(mode->SpawnPointCount(), kCarrySpawnCapacity);
  ASSERT_EQ(fake_.spawns.size(), 1u);
  EXPECT_EQ(fake_.spawns[0].first, static_cast<int32_t>(kCarriedItemModel));
  EXPECT_FLOAT_EQ(fake_.spawns[0].second.y, 50.0f);
  EXPECT_LT(fake_.spawns[0].second.x, 4.0f);
  EXPECT_EQ(fake_.slots[0]->description.category, static_cast<uint32_t>(kCarriedItemKind));
  EXPECT_TRUE(mode->CanPickUp(9, nullptr));
  CarriedTestPlayer* a = Player(1, 0, 7.0f);
  mode->OnPickUp(kCarriedItemKind, a, nullptr, false);
  EXPECT_TRUE(a->IsFlagCarrier());
  EXPECT_EQ(a->GetGameStateWord(), static_cast<uint32_t>(kCarriedItemKind));
  EXPECT_EQ(mode->Holder(), a);
  EXPECT_EQ(fake_.announced.back(), std::make_pair(kCarryAnnounceTaken, 1));
  // He dies: the item lies under him, he carries nothing.
  a->SetPosition(RQ::Vector3(30.0f, -4.0f, 9.0f));
  mode->OnCarrierDropped(a);
  EXPECT_FALSE(a->IsFlagCarrier());
  EXPECT_EQ(mode->Holder(), nullptr);
  ASSERT_EQ(fake_.spawns.size(), 2u);
  EXPECT_FLOAT_EQ(fake_.spawns[1].second.x, 30.0f);
  EXPECT_FLOAT_EQ(fake_.spawns[1].second.y, -4.0f);
  // Taking the dropped item releases its pick-up, once.
  CarriedTestPlayer* x = Player(2, 1);
  mode->OnPickUp(kCarriedItemKind, x, nullptr, true);
  // The size of 1 also shows that the first pick-up, taken with false as the last argument, was
  // left for the caller to release, as Grant does below.
  ASSERT_EQ(fake_.released.size(), 1u);
  EXPECT_EQ(fake_.released[0], fake_.slots[1].get());
  EXPECT_EQ(mode->ItemPickup(), nullptr);
  // No spawn point: no item.
  fake_.spawns.clear();
  auto* bare = Build<MPGameModeCarry>(kCarryClass, R"("Group": [100])", {}, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(fake_.spawns.empty());
  bare->SpawnObjective();
  EXPECT_TRUE(fake_.spawns.empty());
}

TEST_F(CarriedModesTest, CarryScoresEachPeriodAndEndsAtLeastAtTheLimit) {
  struct Case {
    const char* name;
    bool teamGame;
    int32_t before;
    bool ends;
  };
  // The limit is 3 and a period brings one point: 0 becomes 1 and play goes on, 2 becomes 3 and
  // ends it, and 7 becomes 8, which an equality test would miss.
  const Case cases[] = {
      {"team, below", true, 0, false},
      {"team, reaching it", true, 2, true},
      {"team, past it by kills", true, 7, true},
      {"no teams, reaching it", false, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so the address registered in SetUp stays right while scores, records and
    // the pending end start afresh for each case.
    fake_ = CarriedFakeServices();
    fake_.teamGame = c.teamGame;
    auto* mode = Build<MPGameModeCarry>(kCarryClass,
                                        R"("Group": [100], "#c032d856": 2, "#75c39e85": 3)", {});
    ASSERT_NE(mode, nullptr);
    EXPECT_FLOAT_EQ(mode->ScorePeriod(), 2.0f * kCarriedTestSecond);
    CarriedTestPlayer* x = Player(2, 3);
    // Player x has team 2 and slot 3, so these are his two possible scores; teamGame decides which
    // one counts.
    fake_.teamScores[1] = c.before;
    fake_.points[3] = c.before;
    mode->OnPickUp(kCarriedItemKind, x, nullptr, false);
    mode->Update(kCarriedTestSecond);
    EXPECT_TRUE(fake_.awards.empty());
    // The point comes when the hold time reaches the period.
    mode->Update(kCarriedTestSecond);
    ASSERT_EQ(fake_.awards.size(), 1u);
    if (c.ends) {
      ASSERT_EQ(fake_.ends.size(), 1u);
      EXPECT_EQ(fake_.ends[0].first, c.teamGame ? 2 : 1);
      EXPECT_EQ(fake_.ends[0].second, c.teamGame ? nullptr : static_cast<CGameObject*>(x));
      EXPECT_EQ(mode->Holder(), nullptr);
    } else {
      EXPECT_TRUE(fake_.ends.empty());
      EXPECT_EQ(mode->Holder(), x);
    }
  }
}

TEST_F(CarriedModesTest, TheZoneCountdownRunsInOnesOwnZoneAndDecaysAtHalfRate) {
  // Listens on both allied zones to count the enable messages they get when their team takes the
  // item.
  logic_fixture::Recorder alliedZones({301, 302});
  auto* mode = Build<MPGameModeZone>(
      kZoneClass, R"("Group": [100], "#5fe63d2f": [301, 302], "#74f36fc4": [401, 402],
        "#6ec9ee6a": 4.0)",
      {{{301, 100}, 10.0f}, {{302, 100}, 20.0f}, {{401, 100}, -10.0f}, {{402, 100}, -20.0f}});
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(fake_.code, kGameModeCodeZone);
  EXPECT_EQ(mode->AlliedZone(1), 302u);
  EXPECT_EQ(mode->AxisZone(0), 401u);
  EXPECT_EQ(mode->AlliedPointCount(), 2);
  EXPECT_EQ(mode->AxisPointCount(), 2);
  EXPECT_FLOAT_EQ(mode->TargetTime(), 4.0f * kCarriedTestSecond);
  CarriedTestPlayer* a = Player(1, 0);
  // Standing in his own zone, then taking the item: the countdown starts at once.
  Zone(kTriggerMessage, 0, a);
  EXPECT_TRUE(mode->IsOccupant(a));
  // The enemy's zone does not list him.
  Zone(kTriggerMessage, 2, a);
  mode->OnPickUp(kCarriedItemKind, a, nullptr, false);
  EXPECT_EQ(mode->CarrierTeam(), 1);
  EXPECT_TRUE(mode->Running());
  EXPECT_EQ(mode->Carrier(), a);
  int32_t enables = 0;
  for (const logic_fixture::Heard& h : alliedZones.heard) enables += h.id == kEnableMessage;
  EXPECT_EQ(enables, 2);
  EXPECT_EQ(fake_.announced,
            (std::vector<std::pair<int32_t, int32_t>>{{kZoneAnnounceTaken, 1},
                                                      {kZoneAnnounceCountdown, 1}}));
  // With 4 seconds to reach, the progress runs 2, then 1 after two seconds outside at half rate,
  // then 3, then 4. The return is through the team's other zone, 302, which serves as well as the
  // first.
  mode->Update(2.0f * kCarriedTestSecond);
  // Out: the progress decays at half rate; back in, it goes on from there.
  Zone(kStopMessage, 0, a);
  EXPECT_FALSE(mode->Running());
  mode->Update(2.0f * kCarriedTestSecond);
  EXPECT_FLOAT_EQ(mode->Progress(), 1.0f * kCarriedTestSecond);
  Zone(kTriggerMessage, 1, a);
  EXPECT_TRUE(mode->Running());
  mode->Update(2.0f * kCarriedTestSecond);
  EXPECT_TRUE(fake_.ends.empty());
  mode->Update(1.0f * kCarriedTestSecond);
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].first, 1);
  EXPECT_EQ(fake_.ends[0].second, nullptr);
}

TEST_F(CarriedModesTest, AZoneCarrierWhoDiesDropsTheItemAndStopsTheCountdown) {
  logic_fixture::Recorder axisZones({401});
  auto* mode = Build<MPGameModeZone>(
      kZoneClass, R"("Group": [100], "#5fe63d2f": [301], "#74f36fc4": [401],
        "#6ec9ee6a": 4.0)",
      {{{301, 100}, 10.0f}, {{401, 100}, -10.0f}});
  ASSERT_NE(mode, nullptr);
  CarriedTestPlayer* x = Player(2, 1, -10.0f);
  // He holds the item but has entered no zone yet, so nothing runs until the trigger message
  // below.
  mode->OnPickUp(kCarriedItemKind, x, nullptr, false);
  EXPECT_FALSE(mode->Running());
  Zone(kTriggerMessage, 1, x);
  ASSERT_TRUE(mode->Running());
  mode->Update(kCarriedTestSecond);
  mode->OnCarrierDropped(x);
  EXPECT_FALSE(mode->Running());
  EXPECT_EQ(mode->CarrierTeam(), 0);
  EXPECT_FALSE(x->IsFlagCarrier());
  EXPECT_FLOAT_EQ(fake_.spawns.back().second.x, -10.0f);
  int32_t disables = 0;
  for (const logic_fixture::Heard& h : axisZones.heard) disables += h.id == kDisableMessage;
  EXPECT_EQ(disables, 1);
  // A dead occupant is no longer one.
  x->health = 0.0f;
  // No stop message is sent for him, so the mode has to notice his zero health by itself.
  mode->Update(1.0f);
  EXPECT_FALSE(mode->IsOccupant(x));
}

TEST_F(CarriedModesTest, DeliveryNeverTargetsTheZoneNearestThePickUp) {
  const std::vector<CarriedTrigger> three = {
      {{501, 100}, 0.0f}, {{502, 100}, 100.0f}, {{503, 100}, 200.0f}};
  auto* mode = Build<MPGameModeDelivery>(
      kDeliveryClass, R"("Group": [501, 502, 503, 100], "#6ec9ee6a": 2, "#5adaf19a": 1)", three);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(fake_.code, kGameModeCodeDelivery);
  // The mode's own group id 100 is a zone id too, one without a trigger of its own.
  EXPECT_EQ(mode->ZoneCount(), 4);
  EXPECT_EQ(mode->ZonePointCount(), 3);
  for (int zone = 0; zone < 3; ++zone) {
    SCOPED_TRACE(zone);
    bool seen[4] = {};
    for (int i = 0; i < 40; ++i) {
      // Each player stands one unit past a zone: for zone 1 he is at x = 101, at distances of 101,
      // 1 and 99, so zone 1 is the one ruled out. Every pick-up draws again, without a drop in
      // between.
      CarriedTestPlayer* p = Player(1, 0, 100.0f * static_cast<float>(zone) + 1.0f);
      mode->OnPickUp(kCarriedItemKind, p, nullptr, false);
      ASSERT_GE(mode->TargetIndex(), 0);
      ASSERT_LT(mode->TargetIndex(), 3);
      seen[mode->TargetIndex()] = true;
      EXPECT_EQ(mode->TargetZone(), mode->ZoneId(mode->TargetIndex()));
    }
    EXPECT_FALSE(seen[zone]);
    EXPECT_FALSE(seen[3]);
    // Forty draws must bring up both of the other zones, so a mode that always chose the same one
    // would fail.
    EXPECT_EQ(static_cast<int>(seen[0]) + seen[1] + seen[2], 2);
  }
  // One zone: it is the target. None: no target.
  auto* one = Build<MPGameModeDelivery>(kDeliveryClass, R"("Group": [501, 100])",
                                        {{{501, 100}, 0.0f}});
  ASSERT_NE(one, nullptr);
  one->OnPickUp(kCarriedItemKind, Player(1, 0), nullptr, false);
  EXPECT_EQ(one->TargetZone(), 501u);
  auto* none = Build<MPGameModeDelivery>(kDeliveryClass, R"("Group": [100])", {});
  ASSERT_NE(none, nullptr);
  none->OnPickUp(kCarriedItemKind, Player(1, 0), nullptr, false);
  EXPECT_EQ(none->TargetZone(), 0u);
  EXPECT_EQ(none->TargetIndex(), -1);
}

TEST_F(CarriedModesTest, ADeliveryScoresRespawnsTheItemAndEndsAtTheLimit) {
  // The limit comes from the round rules here, at two deliveries of one point each.
  fake_.limit = 2;
  logic_fixture::Recorder target({502});
  auto* mode = Build<MPGameModeDelivery>(
      kDeliveryClass, R"("Group": [501, 502, 100], "#6ec9ee6a": 2, "#5adaf19a": 1)",
      {{{501, 100}, 0.0f}, {{502, 100}, 100.0f}});
  ASSERT_NE(mode, nullptr);
  EXPECT_FLOAT_EQ(mode->CaptureTime(), 2.0f * kCarriedTestSecond);
  EXPECT_FLOAT_EQ(mode->RespawnDelay(), 1.0f * kCarriedTestSecond);
  // At x = 1 he is nearest to 501, which leaves 502 as the only possible target, so the test does
  // not depend on the draw.
  CarriedTestPlayer* a = Player(1, 0, 1.0f);
  mode->OnPickUp(kCarriedItemKind, a, nullptr, false);
  ASSERT_EQ(mode->TargetZone(), 502u);
  // The nearest zone is no target; the target starts the capture.
  Zone(kTriggerMessage, 0, a);
  EXPECT_FALSE(mode->Capturing());
  Zone(kTriggerMessage, 1, a);
  ASSERT_TRUE(mode->Capturing());
  EXPECT_EQ(mode->Capturer(), a);
  mode->Update(kCarriedTestSecond);
  // Out and back: the progress decayed at half rate.
  Zone(kStopMessage, 1, a);
  mode->Update(kCarriedTestSecond);
  EXPECT_FLOAT_EQ(mode->Progress(), 0.5f * kCarriedTestSecond);
  // Progress goes on from 0.5 to 1.5 of the 2 seconds, so no point yet; the five steps of a tenth
  // in the loop bring the rest.
  Zone(kTriggerMessage, 1, a);
  mode->Update(1.0f * kCarriedTestSecond);
  EXPECT_TRUE(fake_.awards.empty());
  // The point, then in tenths of a second the wait: the decay runs beside it, so the item
  // comes back after about twice the delay.
  const size_t spawnsBefore = fake_.spawns.size();
  int32_t frames = 0;
  // Each step adds 0.1 second to the wait and the half-rate decay takes back 0.05, so a delay of
  // one second needs close to 20 steps instead of 10. The cap of 100 stops the loop if no item
  // comes back.
  while (fake_.spawns.size() == spawnsBefore && frames < 100) {
    mode->Update(0.1f * kCarriedTestSecond);
    ++frames;
    if (frames == 5) {
      ASSERT_EQ(fake_.awards.size(), 1u);
      EXPECT_FALSE(a->IsFlagCarrier());
      EXPECT_TRUE(mode->RespawnPending());
      EXPECT_TRUE(fake_.ends.empty());
    }
  }
  int32_t disables = 0;
  for (const logic_fixture::Heard& h : target.heard) disables += h.id == kDisableMessage;
  // One message in all, although he also stepped out of the target once before the capture was
  // complete.
  EXPECT_EQ(disables, 1);
  // Five tenths to the point, then some nineteen for a delay of ten.
  EXPECT_GE(frames, 5 + 18);
  EXPECT_LE(frames, 5 + 20);
  EXPECT_FALSE(mode->RespawnPending());
  // The second delivery reaches the limit.
  a->SetPosition(RQ::Vector3(1.0f, 0.0f, 0.0f));
  mode->OnPickUp(kCarriedItemKind, a, nullptr, false);
  Zone(kTriggerMessage, 1, a);
  mode->Update(2.0f * kCarriedTestSecond);
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].first, 1);
  // A drop under a carrier ends his capture.
  fake_.pending = false;
  mode->OnPickUp(kCarriedItemKind, a, nullptr, false);
  Zone(kTriggerMessage, 1, a);
  ASSERT_TRUE(mode->Capturing());
  mode->OnCarrierDropped(a);
  EXPECT_FALSE(mode->Capturing());
  EXPECT_EQ(mode->Capturer(), nullptr);
}

// Rounds over the real spawned-object pool: the item is one of its pick-ups throughout.
class CarriedRoundsTest : public CarriedModesTest {
 protected:
  void SetUp() override {
    CarriedModesTest::SetUp();
    // Set after the base SetUp and before any Build, so that every item of these tests comes from
    // the real pool.
    fake_.realPool = true;
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    RQ::ResourceTypes_Init();
    StaticObjectType_Register();
    CStaticObjectTypeHandler& handler = *StaticObjectTypes_Handler();
    // Registers a single static object type under the item's model key by calling the handler
    // directly, as loading would, so the pool can create the item without a resource file.
    const uint32_t typeKey = kStaticObjectTypeKey;
    const RQ::TypeSummaryCount count{1, -1};
    handler.OnTypeSummary(&typeKey, &count);
    ASSERT_TRUE(handler.OnEntryBegin(&typeKey, kCarriedItemModel));
    handler.OnEntryEnd(&typeKey, kCarriedItemModel);
    RenderNodePools_Create();
    StaticObjectTypes_FixUp();
    StaticObjectPools_Create();
    PhysicsKit::CreatePhysicsWorld();
    // The pool comes last, after the types, render nodes, static objects and physics world set up
    // above.
    ASSERT_TRUE(SpawnedObjectPool::Create(0));
  }
  void TearDown() override {
    // Taken down from the top: the world's objects, then the pool, then the releases still
    // waiting, and only after that the physics world and the pools beneath. The base TearDown
    // clears the world again, by then already empty.
    World_Clear();
    SpawnedObjectPool::Destroy();
    DeferredRelease::FlushAll();
    PhysicsKit::ReleasePhysicsWorld();
    StaticObjectPools_Destroy();
    RenderNodePools_Destroy();
    StaticObjectType_Unregister();
    RQ::ResourceTypes_Shutdown();
    SceneRoot::ResetScene();
    CarriedModesTest::TearDown();
  }
  // What a pick-up grant does: the mode learns the taker, the grant releases the pick-up.
  static void Grant(MPCarriedObjectiveMode* mode, CGameObject* player) {
    // The slot is fetched first because the mode may forget its pick-up once it is told of the
    // taker. Passing false leaves the release to the last line here.
    SpawnedSlot* slot = mode->ItemPickup();
    ASSERT_NE(slot, nullptr);
    mode->OnPickUp(kCarriedItemKind, player, slot->Object(), false);
    SpawnedObjectPool::Release(slot);
  }
};

TEST_F(CarriedRoundsTest, ACarryRoundIsWonThroughADropAndATakeOver) {
  fake_.limit = 2;
  auto* mode = Build<MPGameModeCarry>(kCarryClass, R"("Group": [100], "#c032d856": 1)", {}, 2);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
  CarriedTestPlayer* a = Player(1, 0, 5.0f);
  CarriedTestPlayer* x = Player(2, 1, 6.0f);
  Grant(mode, a);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 0);
  mode->Update(kCarriedTestSecond);
  EXPECT_EQ(fake_.teamScores[0], 1);
  // A falls; X takes the item where it lies and scores to the limit.
  mode->OnCarrierDropped(a);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 1);
  ASSERT_NE(mode->ItemPickup(), nullptr);
  Grant(mode, x);
  EXPECT_EQ(SpawnedObjectPool::ActiveCount(), 0);
  EXPECT_EQ(mode->Holder(), x);
  // The period is one second, so each update brings a point. A's earlier point belongs to the
  // other team, so X needs both of his own to reach 2.
  for (int i = 0; i < 2; ++i) mode->Update(kCarriedTestSecond);
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].first, 2);
  EXPECT_EQ(fake_.teamScores[1], 2);
}

TEST_F(CarriedRoundsTest, ADeliveryRoundRespawnsTheItemAndIsWonAtTheLimit) {
  fake_.limit = 2;
  auto* mode = Build<MPGameModeDelivery>(
      kDeliveryClass, R"("Group": [501, 502, 100], "#6ec9ee6a": 1, "#5adaf19a": 1)",
      {{{501, 100}, 0.0f}, {{502, 100}, 100.0f}});
  ASSERT_NE(mode, nullptr);
  CarriedTestPlayer* a = Player(1, 0, 1.0f);
  for (int delivery = 1; delivery <= 2; ++delivery) {
    SCOPED_TRACE(delivery);
    ASSERT_EQ(SpawnedObjectPool::ActiveCount(), 1);
    Grant(mode, a);
    ASSERT_EQ(mode->TargetZone(), 502u);
    Zone(kTriggerMessage, 1, a);
    mode->Update(kCarriedTestSecond);
    EXPECT_EQ(fake_.teamScores[0], delivery);
    Zone(kStopMessage, 1, a);
    // Whole-second steps, with room for a wait of about twice the one-second delay. The cap
    // matters after the second delivery, when the round is over and an item need not come back.
    for (int i = 0; i < 4 && SpawnedObjectPool::ActiveCount() == 0; ++i) {
      mode->Update(kCarriedTestSecond);
    }
  }
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].first, 1);
}

}  // namespace
