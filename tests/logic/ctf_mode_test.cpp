// Capture the flag on a generated level (the mode, its two bases and flag spawns) with fake
// round rules, a fake pick-up pool and fake soldier lists: pick-ups, captures, the waiting
// capturer, drops and returns, the soldiers' part, leavers and slots taken by something else.

#include "logic/ctf_mode.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "logic/logic_fixture.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/spawning/spawned_objects.h"
#include "player/avatar.h"
#include "player/character/soldier.h"

namespace {

// The group numbers must match those in the level text below, where the mode has group 100 and its
// two bases 201 and 202. The constants are not pasted into the text, so a change here needs the
// same change there.
constexpr uint32_t kCtfTestModeGroup = 100;
constexpr uint32_t kCtfTestAlliedBase = 201;
constexpr uint32_t kCtfTestAxisBase = 202;
// One second as the mode's Update counts time, in ticks. Twenty updates of this length run out the
// 20 s of a dropped flag.
constexpr float kCtfTestSecond = 59.94f;

// The level: the mode, the two bases (world 1 and 2) and the flag spawns; `axisSpawn` false
// leaves the Axis base without one.
std::string CtfTestLevel(bool axisSpawn) {
  // The order of the instances matters: the mode comes first, then the Allied base, then the Axis
  // base, because Build and Base fetch them by world index 0, 1 and 2. The flag spawns belong to a
  // base by sharing its group, not by their place in the list. They hang at height 1, so a flag
  // that ends at height 0 must have been put on the ground.
  std::string json = R"({"classes": [
    {"name": "Base", "properties": [{"name": "Group", "type": 6}]},
    {"name": "ObjectiveCTF", "parent": "Base", "properties": [
      {"name": "#d979551d", "type": 6}, {"name": "#78712ca7", "type": 6},
      {"name": "#566273c8", "type": 3}, {"name": "#c8888d5e", "type": 3},
      {"name": "#236bade2", "type": 3}]},
    {"name": "BasicTrigger", "parent": "Base"},
    {"name": "FlagSpawn", "parent": "Base"}],
   "instances": [
    {"name": "ctf", "class": "ObjectiveCTF", "values": {"Group": [100], "#d979551d": [201],
      "#78712ca7": [202], "#c8888d5e": 30, "#236bade2": 1}},
    {"name": "allied_base", "class": "BasicTrigger", "values": {"Group": [201]}},
    {"name": "axis_base", "class": "BasicTrigger", "values": {"Group": [202]}},
    {"name": "allied_flag", "class": "FlagSpawn",
     "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 10.0, 0.0, 1.0], "values": {"Group": [201]}})";
  // The Axis spawn carries a second group, 7, beside 202, so the mode has to find its base's group
  // within a list of several.
  if (axisSpawn) {
    json += R"(,
    {"name": "axis_flag", "class": "FlagSpawn",
     "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, -10.0, 0.0, 1.0], "values": {"Group": [202, 7]}})";
  }
  // Neither branch above closes the instance array, so the closing brackets are added once here
  // and the text is valid JSON with or without the Axis spawn.
  return json + "]}";
}

// One pick-up asked of the fake pool. The kind tells the flags apart, 8 for the Allied and 9 for
// the Axis one, and the place is the translation row of the placement matrix.
struct CtfSpawnCall {
  int32_t model;
  uint32_t kind;
  RQ::Vector3 at;
};

// One round end as the mode asked for it. The remaining arguments of EndRound are dropped, so no
// test here can check them.
struct CtfEndCall {
  int32_t team;
  CGameObject* winner;
};

// A player of the scene table.
class CtfTestPlayer final : public CAvatar {
 public:
  explicit CtfTestPlayer(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }
  float GetHealth() const override { return health; }
  // The carrier mark and the state word are kept as plain values, so a test reads back exactly
  // what the mode last wrote on the player.
  bool IsFlagCarrier() const override { return carrier_; }
  void SetFlagCarrier(bool on) override { carrier_ = on; }
  uint32_t GetGameStateWord() const override { return word_; }
  void SetGameStateWord(uint32_t word) override { word_ = word; }
  // Only the latest target is kept; an earlier one is overwritten.
  void SetObjectiveTarget(uint32_t key, const RQ::Vector3& at) override {
    targetKey = key;
    target = at;
  }
  float health = 100.0f;
  uint32_t targetKey = 0;
  RQ::Vector3 target;

 private:
  int32_t team_;
  bool carrier_ = false;
  uint32_t word_ = 0;
};

// Stands in for the round rules, the player table, the pick-up pool and the soldier lists at once.
// Questions are answered from the public fields, which a test fills, and requests are appended to
// lists in call order, so back() is the latest one. Nothing takes effect beyond that: after
// EndRound the mode can still be driven.
class CtfFakeServices : public GameModeServices {
 public:
  // With -1 the level's own limit counts, 0 means no limit, and a positive number goes before the
  // level's.
  int32_t ScoreLimit() override { return limit; }
  void EndRound(int32_t team, CGameObject* winner, float, uint8_t, uint8_t, uint8_t) override {
    ends.push_back({team, winner});
  }
  // The parameter hides the field of the same name, hence the explicit this.
  void SetGameMode(int32_t code) override { this->code = code; }
  int32_t ScenePlayerCount() override { return static_cast<int32_t>(players.size()); }
  // A slot outside the table gives null instead of reading past the vector.
  CGameObject* ScenePlayer(int32_t slot) override {
    return slot >= 0 && slot < ScenePlayerCount() ? players[static_cast<size_t>(slot)] : nullptr;
  }
  void QueueIntoScene(CGameObject*) override {}
  void AwardPoints(CGameObject* object, int32_t points) override {
    awards.push_back({object, points});
  }
  void SnapToGround(const RQ::Vector3& at, RQ::Matrix4* out) override {
    // The ground lies at z = 0.
    out->Identity();
    // Only x and y are copied. The height stays at the identity's 0, so a spawn at (10, 0, 1)
    // yields a flag at (10, 0, 0).
    out->m[12] = at.x;
    out->m[13] = at.y;
  }
  void PlayAnnouncerEvent(int32_t event, int32_t team) override {
    announced.push_back({event, team});
  }
  SpawnedSlot* SpawnPickup(const RQ::Matrix4& placement, int32_t model, uint32_t kind,
                           uintptr_t) override {
    // Each spawn makes a new slot that lives as long as the fixture, even after its release. Slot
    // addresses are therefore never reused, and a test may compare an old flag's pointer with a
    // new one's.
    slots.emplace_back(new SpawnedSlot());
    SpawnedSlot* slot = slots.back().get();
    slot->flags = SpawnedSlot::kInUseBit;
    // Never read: only told apart.
    slot->object = reinterpret_cast<CStaticObject*>(&objectTags[slots.size() % 64]);
    // The category is how the mode knows a slot still holds its flag; the leaver test overwrites
    // it to play a slot taken by another item.
    slot->description.category = kind;
    spawns.push_back({model, kind, placement.Row(3)});
    return slot;
  }
  // The slot is marked free but not destroyed, so pointers held by a test or in the released list
  // stay valid.
  void ReleasePickup(SpawnedSlot* slot) override {
    slot->flags = 0;
    released.push_back(slot);
  }
  // Teams other than 1 and 2 have no soldiers, so a loop over this count never asks SoldierAt for
  // one of them.
  int32_t SoldierCount(int32_t team) override {
    return static_cast<int32_t>(team == 1 ? allied.size() : team == 2 ? axis.size() : 0);
  }
  CGameObject* SoldierAt(int32_t team, int32_t index) override {
    std::vector<CGameObject*>& list = team == 1 ? allied : axis;
    return index >= 0 && index < static_cast<int32_t>(list.size())
               ? list[static_cast<size_t>(index)]
               : nullptr;
  }

  int32_t limit = -1;
  int32_t code = 0;
  std::vector<CGameObject*> players;
  std::vector<CGameObject*> allied, axis;
  std::vector<CtfEndCall> ends;
  std::vector<std::pair<CGameObject*, int32_t>> awards;
  std::vector<std::pair<int32_t, int32_t>> announced;
  // Held by pointer so that a slot keeps its address when the vector grows.
  std::vector<std::unique_ptr<SpawnedSlot>> slots;
  std::vector<CtfSpawnCall> spawns;
  std::vector<SpawnedSlot*> released;
  char objectTags[64] = {};
};

// A soldier outside any pool: built in place, as its pool would.
struct CtfSoldierBox {
  // The soldier is built inside the box's own bytes and the pointer refers to them, so a box must
  // stay where it was made. The fixture holds boxes by unique_ptr for that reason.
  CtfSoldierBox() : soldier(new (bytes) CSoldier()) {}
  // An object made by placement new is not destroyed on its own, so the destructor is called by
  // hand; the bytes go with the box.
  ~CtfSoldierBox() { soldier->~CSoldier(); }
  alignas(CSoldier) unsigned char bytes[sizeof(CSoldier)];
  CSoldier* soldier;
};

// A test builds the level first, then adds players and soldiers, and drives the mode by direct
// calls, base messages and whole seconds. The helpers keep the scene lists and the script records
// in step, so whoever is added can be seen by the mode and also named in a message.
class CtfModeTest : public ::testing::Test {
 protected:
  // Timers and subscriptions are global and outlive a test, so leftovers are cleared before
  // anything new can register.
  void SetUp() override {
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&fake_);
    ASSERT_TRUE(ScriptSystem_Init(false));
  }
  void TearDown() override {
    // The records go with the world's script objects.
    World_Clear();
    // Only the pointers are dropped here; World_Clear has already freed the records, and deleting
    // them again would be a double free.
    records_.clear();
    soldiers_.clear();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    // The global pointer must not outlive fake_, which dies with the fixture.
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
  }
  // Builds the level and starts the round.
  MPGameModeCTF* Build(bool axisSpawn = true) {
    // Tests call Build several times in a loop, so the previous database is unloaded before
    // block_, the bytes it was loaded from, is overwritten.
    FlexProp_UnloadDatabase();
    block_ = datagen::GenerateBlock("flexprop", CtfTestLevel(axisSpawn));
    EXPECT_FALSE(block_.empty());
    EXPECT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    EXPECT_TRUE(World_BuildObjects());
    // World index 0 is the mode, the first instance of the level text. Its state machine is
    // component 0 of the object's holder.
    auto* object = static_cast<ScriptObject*>(World_At(0)->runtime);
    EXPECT_NE(object, nullptr);
    // A null return means the mode was not built; callers assert on it before going on.
    if (object == nullptr || object->m_pHolder == nullptr) return nullptr;
    auto* mode = static_cast<MPGameModeCTF*>(
        CStateMachineEntity::FromComponent(object->m_pHolder->Get(0)));
    // The level start is what makes the mode spawn its flags, so a mode returned from here already
    // has them standing.
    Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
    return mode;
  }
  // Gives an object the script record by which a base message names it. The caller does not own
  // the record.
  ScriptObject* RecordOf(CGameObject* object) {
    ScriptObject* record = nullptr;
    EXPECT_EQ(ScriptObject_Create("", &record, object, nullptr), 0);
    records_.push_back(record);
    return record;
  }
  // Adds a living player at ground height to the end of the scene table. The object stays in
  // players_ until the fixture dies, even when a test empties the scene table.
  CtfTestPlayer* Player(int32_t team, float x, float y) {
    players_.emplace_back(new CtfTestPlayer(team));
    CtfTestPlayer* p = players_.back().get();
    p->SetPosition(RQ::Vector3(x, y, 0.0f));
    fake_.players.push_back(p);
    recordOf_.push_back({p, RecordOf(p)});
    return p;
  }
  // Soldiers join their side's list in the order they are made, which is the order in which
  // SoldierAt hands them out. A test can thus decide who is looked at first.
  CSoldier* Soldier(int32_t team, float x, float y) {
    soldiers_.emplace_back(new CtfSoldierBox());
    CSoldier* s = soldiers_.back()->soldier;
    s->AI().SetTeam(team);
    s->SetPosition(RQ::Vector3(x, y, 0.0f));
    (team == 1 ? fake_.allied : fake_.axis).push_back(s);
    recordOf_.push_back({s, RecordOf(s)});
    return s;
  }
  ScriptObject* Record(CGameObject* object) {
    // The search goes by object address. Objects of earlier rounds remain alive, so a new one
    // cannot share their address and pick up their outdated record.
    for (auto& [o, r] : recordOf_) {
      if (o == object) return r;
    }
    return nullptr;
  }
  // The object enters (TriggerMessage) or leaves (StopMessage) a base, as its trigger tells.
  void Base(uint32_t message, int32_t team, CGameObject* who) {
    // The trigger is sent as the message's sender, which tells the mode which base was entered,
    // and the visitor's record travels as a parameter.
    auto* trigger = static_cast<ScriptObject*>(World_At(team == 1 ? 1 : 2)->runtime);
    ASSERT_NE(trigger, nullptr);
    Message_SendToObject(message, kCtfTestModeGroup, trigger, 0,
                         reinterpret_cast<uintptr_t>(Record(who)), 0);
  }
  static void Seconds(MPGameModeCTF* mode, int n) {
    // Time passes in steps of one second instead of one long update, so the mode looks afresh at
    // who stands by a dropped flag in each of them.
    for (int i = 0; i < n; ++i) mode->Update(kCtfTestSecond);
  }
  // A flag taken from home by a player of the other team and dropped where he falls.
  void Drop(MPGameModeCTF* mode, int32_t flagTeam, CtfTestPlayer* carrier, float x, float y) {
    // The kind follows from the flag's own team, so the carrier has to be of the other one. He is
    // moved only after taking the flag, and the drop then uses his new place.
    mode->OnPickUp(flagTeam == 1 ? 8 : 9, carrier, nullptr, false);
    carrier->SetPosition(RQ::Vector3(x, y, 0.0f));
    mode->OnCarrierDropped(carrier);
  }

  CtfFakeServices fake_;
  std::vector<uint8_t> block_;
  std::vector<ScriptObject*> records_;
  std::vector<std::unique_ptr<CtfTestPlayer>> players_;
  std::vector<std::unique_ptr<CtfSoldierBox>> soldiers_;
  // Pairs each player or soldier with his record, for Record to look up.
  std::vector<std::pair<CGameObject*, ScriptObject*>> recordOf_;
};

TEST_F(CtfModeTest, TheRoundStartSpawnsEachFlagOnTheGroundAtItsBase) {
  MPGameModeCTF* mode = Build();
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(fake_.code, kGameModeCodeCtf);
  EXPECT_EQ(CurrentCtfMode(), mode);
  EXPECT_EQ(ActiveCarriedObjective(), mode);
  EXPECT_EQ(ActiveFlagModeJoinView(), mode);
  ASSERT_EQ(fake_.spawns.size(), 2u);
  EXPECT_EQ(fake_.spawns[0].model, static_cast<int32_t>(kCtfAlliedFlagModel));
  EXPECT_EQ(fake_.spawns[0].kind, 8u);
  EXPECT_FLOAT_EQ(fake_.spawns[0].at.x, 10.0f);
  // The spawn's height of 1 is gone, so the placement went through SnapToGround.
  EXPECT_FLOAT_EQ(fake_.spawns[0].at.z, 0.0f);
  EXPECT_EQ(fake_.spawns[1].model, static_cast<int32_t>(kCtfAxisFlagModel));
  EXPECT_EQ(fake_.spawns[1].kind, 9u);
  EXPECT_FLOAT_EQ(fake_.spawns[1].at.x, -10.0f);
  for (int32_t team : {1, 2}) {
    EXPECT_TRUE(mode->IsFlagAtHome(team));
    EXPECT_FALSE(mode->IsFlagCarried(team));
    EXPECT_NE(mode->FlagPickup(team), nullptr);
    const FlagJoinState state = mode->FlagOf(team);
    EXPECT_TRUE(state.atHome);
    EXPECT_EQ(state.pickup, mode->FlagPickup(team));
  }
  // A team number that is neither side's has no flag at home.
  EXPECT_FALSE(mode->IsFlagAtHome(3));
  EXPECT_FLOAT_EQ(mode->GetFlagPosition(1).x, -10.0f);  // team 1 must take the Axis flag
  EXPECT_FLOAT_EQ(mode->GetFlagPosition(2).x, 10.0f);
}

TEST_F(CtfModeTest, APlayerTakesTheEnemyFlagAndCapturesItAtHisBase) {
  const struct {
    const char* what;
    int32_t coreLimit;  // -1: the level's 1
    bool ends;
  } cases[] = {
      {"the level's limit of 1 ends the round", -1, true},
      {"the core's limit 0 is none", 0, false},
      {"the core's limit 2 holds over the level's", 2, false},
  };
  // Each case plays a whole round on a freshly built level; only the limit given by the core
  // differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.limit = c.coreLimit;
    MPGameModeCTF* mode = Build();
    ASSERT_NE(mode, nullptr);
    CtfTestPlayer* a = Player(1, -10.0f, 0.0f);
    // Made after Build, so it hears nothing of the round start, only what the take and the capture
    // send to the bases.
    logic_fixture::Recorder bases({kCtfTestAlliedBase, kCtfTestAxisBase});
    // Kind 8 is his own side's flag, which he may not pick up while it stands at home.
    EXPECT_FALSE(mode->CanPickUp(8, a));
    EXPECT_TRUE(mode->CanPickUp(9, a));
    SpawnedSlot* axisFlag = mode->FlagPickup(2);
    mode->OnPickUp(9, a, nullptr, false);
    EXPECT_TRUE(a->IsFlagCarrier());
    // The state word carries the kind of the flag he holds.
    EXPECT_EQ(a->GetGameStateWord(), 9u);
    EXPECT_EQ(a->targetKey, kCtfObjectiveTargetKey);
    EXPECT_FLOAT_EQ(a->target.x, 10.0f);  // his own flag's home
    // IsFlagCarried takes the carrying team, while IsFlagAtHome, Carrier and FlagPickup take the
    // team that owns the flag. Team 1 carrying the Axis flag is therefore asked for with 1 here
    // and 2 below.
    EXPECT_TRUE(mode->IsFlagCarried(1));
    EXPECT_FALSE(mode->IsFlagAtHome(2));
    EXPECT_EQ(mode->Carrier(2), a);
    EXPECT_EQ(mode->FlagPickup(2), nullptr);
    // The network's grant releases the pick-up itself.
    EXPECT_TRUE(fake_.released.empty());
    EXPECT_FALSE(mode->FlagOf(2).atHome);
    EXPECT_FALSE(mode->FlagOf(2).dropped);
    EXPECT_EQ(mode->FlagOf(2).carrier, a);
    a->SetPosition(RQ::Vector3(3.0f, 4.0f, 0.0f));
    // The position of a carried flag follows its carrier instead of staying where it was taken.
    EXPECT_FLOAT_EQ(mode->GetFlagPosition(1).x, 3.0f);
    // Entering the enemy's base or carrying nothing into his own scores nothing.
    Base(kTriggerMessage, 2, a);
    EXPECT_EQ(mode->Captures(1), 0);
    Base(kTriggerMessage, 1, a);
    EXPECT_EQ(mode->Captures(1), 1);
    ASSERT_EQ(fake_.awards.size(), 1u);
    EXPECT_EQ(fake_.awards[0].first, a);
    EXPECT_EQ(fake_.awards[0].second, 1);
    EXPECT_FALSE(a->IsFlagCarrier());
    EXPECT_TRUE(mode->IsFlagAtHome(2));
    EXPECT_EQ(mode->Carrier(2), nullptr);
    ASSERT_NE(mode->FlagPickup(2), nullptr);
    // The flag comes home as a new pick-up. The pool never hands out a slot twice, so the pointers
    // must differ.
    EXPECT_NE(mode->FlagPickup(2), axisFlag);
    EXPECT_EQ(fake_.spawns.back().kind, 9u);
    // The enemy base heard the take, his own the capture.
    const std::vector<logic_fixture::Heard> heard = {
        {kEnableMessage, 0, 0}, {kDisableMessage, 0, 0}};
    EXPECT_EQ(bases.heard, heard);
    if (c.ends) {
      ASSERT_EQ(fake_.ends.size(), 1u);
      EXPECT_EQ(fake_.ends[0].team, 1);
      // The round is won by the team, with no single player named as winner.
      EXPECT_EQ(fake_.ends[0].winner, nullptr);
    } else {
      EXPECT_TRUE(fake_.ends.empty());
    }
    // Walking in again with nothing scores nothing.
    Base(kTriggerMessage, 1, a);
    EXPECT_EQ(mode->Captures(1), 1);
    fake_.ends.clear();
    fake_.awards.clear();
    fake_.spawns.clear();
    fake_.released.clear();
    // Empties the world so that the next Build finds its mode at index 0 again.
    World_Clear();
  }
}

TEST_F(CtfModeTest, AWaitingCapturerScoresWhenHisFlagComesHomeByAnyRoad) {
  enum Road { kAlone, kStanding, kOwnSoldier };
  const struct {
    const char* what;
    Road road;
  } cases[] = {
      {"20 s alone", kAlone},
      {"5 s with a team mate by it", kStanding},
      {"a soldier of its side takes it home", kOwnSoldier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MPGameModeCTF* mode = Build();
    ASSERT_NE(mode, nullptr);
    CtfTestPlayer* a = Player(1, -10.0f, 0.0f);
    CtfTestPlayer* x = Player(2, 10.0f, 0.0f);
    // With the Allied flag lying at (40, 40), its team cannot capture yet. The Allied player who
    // brings the Axis flag home has to wait, and each case then brings his own flag back in
    // another way.
    Drop(mode, 1, x, 40.0f, 40.0f);
    EXPECT_TRUE(mode->IsFlagDropped(1));
    mode->OnPickUp(9, a, nullptr, false);
    Base(kTriggerMessage, 1, a);
    EXPECT_EQ(mode->Captures(1), 0);
    // Nothing was scored, but the mode remembers him and completes the capture later without his
    // entering the base again.
    EXPECT_EQ(mode->WaitingCapturer(1), a);
    switch (c.road) {
      case kAlone:
        // One second short of the 20 s, nothing may have happened; the next one returns the flag
        // and scores in the same update.
        Seconds(mode, 19);
        EXPECT_EQ(mode->Captures(1), 0);
        Seconds(mode, 1);
        break;
      case kStanding: {
        // He stands 1 m from the flag, within the 2 m that count. The capturer waits at his base
        // far away and does not help.
        CtfTestPlayer* mate = Player(1, 41.0f, 40.0f);
        Seconds(mode, 4);
        EXPECT_EQ(mode->Captures(1), 0);
        EXPECT_TRUE(mode->FlagOf(1).away);
        Seconds(mode, 1);
        (void)mate;
        break;
      }
      case kOwnSoldier:
        // Kind 8 handed to an Allied soldier is his own side's flag, so it goes straight home
        // instead of being carried.
        mode->GiveFlagToSoldier(8, Soldier(1, 0.0f, 0.0f), true);
        break;
    }
    EXPECT_EQ(mode->Captures(1), 1);
    EXPECT_EQ(mode->WaitingCapturer(1), nullptr);
    EXPECT_TRUE(mode->IsFlagAtHome(1));
    EXPECT_TRUE(mode->IsFlagAtHome(2));
    EXPECT_FALSE(mode->IsFlagDropped(1));
    EXPECT_FALSE(a->IsFlagCarrier());
    ASSERT_EQ(fake_.awards.size(), 1u);
    EXPECT_EQ(fake_.awards[0].first, a);
    fake_.awards.clear();
    // Without this, the team mate of one case would still be standing by the flag of the next.
    fake_.players.clear();
    fake_.allied.clear();
    World_Clear();
  }
}

TEST_F(CtfModeTest, ADroppedFlagReturnsAfterFiveSecondsStandingOrTwentyAlone) {
  MPGameModeCTF* mode = Build();
  ASSERT_NE(mode, nullptr);
  CtfTestPlayer* x = Player(2, 10.0f, 0.0f);
  // Starts about 28 m from where the flag will fall, so the first ten seconds run with nobody
  // near.
  CtfTestPlayer* a = Player(1, 50.0f, 50.0f);
  logic_fixture::Recorder bases({kCtfTestAlliedBase, kCtfTestAxisBase});
  Drop(mode, 1, x, 30.0f, 30.0f);
  EXPECT_FALSE(x->IsFlagCarrier());
  EXPECT_EQ(mode->Carrier(1), nullptr);
  ASSERT_NE(mode->FlagPickup(1), nullptr);
  EXPECT_FLOAT_EQ(fake_.spawns.back().at.x, 30.0f);
  EXPECT_TRUE(mode->FlagOf(1).dropped);
  EXPECT_FLOAT_EQ(mode->FlagOf(1).droppedAt.x, 30.0f);
  // A dropped flag is reported at its home.
  EXPECT_FLOAT_EQ(mode->GetFlagPosition(2).x, 10.0f);
  SpawnedSlot* dropped = mode->FlagPickup(1);
  // Ten seconds alone, then two with a team mate near (below 2 m), then he leaves: the 20 s
  // start over and the 5 s too.
  Seconds(mode, 10);
  EXPECT_FLOAT_EQ(mode->DropTimeLeft(1), 10.0f);
  // One metre off along both axes is about 1.41 m, inside the 2 m.
  a->SetPosition(RQ::Vector3(31.0f, 31.0f, 0.0f));
  Seconds(mode, 2);
  // While someone stands by, the long countdown is held at its full 20 s and only the 5 s one
  // runs: two seconds leave 3.
  EXPECT_FLOAT_EQ(mode->DropTimeLeft(1), 20.0f);
  EXPECT_FLOAT_EQ(mode->ReturnTimeLeft(1), 3.0f);
  a->SetPosition(RQ::Vector3(32.0f, 30.0f, 0.0f));  // exactly 2 m: not near
  Seconds(mode, 1);
  // Stepping away gives up the progress of the short countdown, which is back at 5, and the long
  // one starts from 20 again, 19 after this second.
  EXPECT_FLOAT_EQ(mode->ReturnTimeLeft(1), 5.0f);
  EXPECT_FLOAT_EQ(mode->DropTimeLeft(1), 19.0f);
  // A dead mate and an enemy player count for nothing.
  a->health = 0.0f;
  // The enemy player stands right on the flag, yet the long countdown goes on undisturbed.
  x->SetPosition(RQ::Vector3(30.0f, 30.0f, 0.0f));
  // Of the 19 s left, 18 pass with the flag still lying there; the last one brings it home.
  Seconds(mode, 18);
  EXPECT_TRUE(mode->IsFlagDropped(1));
  Seconds(mode, 1);
  EXPECT_FALSE(mode->IsFlagDropped(1));
  EXPECT_TRUE(mode->IsFlagAtHome(1));
  ASSERT_FALSE(fake_.released.empty());
  // The lying pick-up is given back to the pool before the flag stands at home, or there would be
  // two of them.
  EXPECT_EQ(fake_.released.back(), dropped);
  EXPECT_FLOAT_EQ(fake_.spawns.back().at.x, 10.0f);
  ASSERT_FALSE(fake_.announced.empty());
  EXPECT_EQ(fake_.announced.back(), std::make_pair(kCtfAnnounceReturned, 1));

  // Standing from the first second: five of them.
  a->health = 100.0f;
  Drop(mode, 1, x, 30.0f, 30.0f);
  // Half a metre away, so the short countdown starts with the very first second after the drop.
  a->SetPosition(RQ::Vector3(30.5f, 30.0f, 0.0f));
  Seconds(mode, 4);
  EXPECT_TRUE(mode->IsFlagDropped(1));
  Seconds(mode, 1);
  EXPECT_FALSE(mode->IsFlagDropped(1));
  EXPECT_TRUE(mode->IsFlagAtHome(1));
}

TEST_F(CtfModeTest, AnEnemySoldierByADroppedFlagTakesItBeforeAnyReturn) {
  MPGameModeCTF* mode = Build();
  ASSERT_NE(mode, nullptr);
  CtfTestPlayer* x = Player(2, 10.0f, 0.0f);
  CtfTestPlayer* a = Player(1, 30.0f, 30.0f);
  Drop(mode, 1, x, 30.0f, 30.0f);
  a->SetPosition(RQ::Vector3(30.0f, 30.0f, 0.0f));
  // Made before the living soldier, and lying exactly on the flag, so a search that ignored health
  // would pick him.
  CSoldier* dead = Soldier(2, 30.0f, 30.0f);
  dead->AI().GetStatus().health = 0.0f;
  CSoldier* soldier = Soldier(2, 31.0f, 30.5f);
  // The Allied player by the flag would return it after 5 s. Four seconds are enough for the
  // soldier, about 1.1 m away, to take it first.
  Seconds(mode, 4);
  // The dead one went first in the list and took nothing.
  EXPECT_EQ(mode->SoldierCarrier(1), soldier);
  EXPECT_FALSE(mode->IsFlagDropped(1));
  EXPECT_FALSE(mode->IsFlagAtHome(1));
  // Asked by the carrying team: the Allied flag is in Axis hands.
  EXPECT_TRUE(mode->IsFlagCarried(2));
  EXPECT_EQ(mode->FlagPickup(1), nullptr);
  EXPECT_FLOAT_EQ(mode->GetFlagPosition(2).x, 31.0f);
  // He carries it into his base while his own flag is at home.
  Base(kTriggerMessage, 2, soldier);
  EXPECT_EQ(mode->Captures(2), 1);
  EXPECT_EQ(mode->SoldierCarrier(1), nullptr);
  EXPECT_TRUE(mode->IsFlagAtHome(1));
  // Soldiers score no points; the level's limit of 1 ends the round.
  EXPECT_TRUE(fake_.awards.empty());
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].team, 2);
  // A soldier entering the enemy base takes the flag standing there.
  CSoldier* raider = Soldier(2, 10.0f, 0.0f);
  Base(kTriggerMessage, 1, raider);
  EXPECT_EQ(mode->SoldierCarrier(1), raider);
  // Dying, he drops it where he fell.
  raider->SetPosition(RQ::Vector3(12.0f, 3.0f, 0.0f));
  mode->OnSoldierCarrierDropped(raider);
  EXPECT_TRUE(mode->IsFlagDropped(1));
  EXPECT_EQ(mode->SoldierCarrier(1), nullptr);
  EXPECT_FLOAT_EQ(fake_.spawns.back().at.x, 12.0f);
}

TEST_F(CtfModeTest, ALeaverIsForgottenAndASlotTakenBySomethingElseIsNotReleased) {
  MPGameModeCTF* mode = Build();
  ASSERT_NE(mode, nullptr);
  CtfTestPlayer* a = Player(1, -10.0f, 0.0f);
  CtfTestPlayer* x = Player(2, 10.0f, 0.0f);
  Drop(mode, 1, x, 40.0f, 40.0f);
  mode->OnPickUp(9, a, nullptr, false);
  Base(kTriggerMessage, 1, a);
  ASSERT_EQ(mode->WaitingCapturer(1), a);
  ASSERT_EQ(mode->Carrier(2), a);
  // The leaver is both the waiting capturer and the carrier of the Axis flag. Both references must
  // go, since the mode would otherwise keep a pointer to a player who has left.
  GameModes_ForgetPlayer(a);
  EXPECT_EQ(mode->WaitingCapturer(1), nullptr);
  EXPECT_EQ(mode->Carrier(2), nullptr);
  EXPECT_EQ(mode->FlagOf(2).carrier, nullptr);
  // The Allied flag returns after its 20 s, which would have completed the capture had he still
  // been waiting.
  Seconds(mode, 20);
  EXPECT_TRUE(mode->IsFlagAtHome(1));
  EXPECT_EQ(mode->Captures(1), 0);
  EXPECT_TRUE(fake_.awards.empty());

  // The Allied flag's slot is taken over by a dropped weapon (the pool's doing): the mode no
  // longer calls it its flag and leaves it alone.
  SpawnedSlot* slot = mode->FlagPickup(1);
  ASSERT_NE(slot, nullptr);
  // The slot is still in use and at the same address; only its category tells that it no longer
  // holds a flag.
  slot->description.category = 4;
  EXPECT_EQ(mode->FlagPickup(1), nullptr);
  EXPECT_EQ(mode->FlagOf(1).pickup, nullptr);
  // Cleared so that the loop below sees only releases made after the slot changed hands.
  fake_.released.clear();
  Drop(mode, 1, x, 40.0f, 40.0f);
  Seconds(mode, 20);
  for (SpawnedSlot* gone : fake_.released) EXPECT_NE(gone, slot);
  EXPECT_TRUE(mode->IsFlagAtHome(1));
}

TEST_F(CtfModeTest, ABaseWithoutFlagSpawnGetsNoFlagAndGivesNothing) {
  MPGameModeCTF* mode = Build(false);
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(fake_.spawns.size(), 1u);
  EXPECT_EQ(fake_.spawns[0].kind, 8u);
  EXPECT_FALSE(mode->HasFlagHome(2));
  EXPECT_EQ(mode->FlagPickup(2), nullptr);
  CSoldier* soldier = Soldier(1, -10.0f, 0.0f);
  // He walks into the Axis base, but with no flag spawn there is nothing for him to take.
  Base(kTriggerMessage, 2, soldier);
  EXPECT_EQ(mode->SoldierCarrier(2), nullptr);
  EXPECT_FALSE(mode->IsFlagCarried(1));
}

}  // namespace
