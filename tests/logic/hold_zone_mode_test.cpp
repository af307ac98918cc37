// The hold-zone mode on a generated level (the mode and its zone trigger) with fake round
// rules: control in team games, the holder without teams, the strict scoring period, the
// limit reached or passed, slots that close up under an occupant, and a leaver.

#include "logic/hold_zone_mode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loading/datagen_files.h"
#include "logic/ctf_mode.h"
#include "logic/logic_fixture.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "player/avatar.h"

namespace {

constexpr uint32_t kHoldTestModeGroup = 100;
constexpr uint32_t kHoldTestZone = 300;
constexpr float kHoldTestSecond = 59.94f;

// The mode (period 1 s, limit 3) and its zone; the class name's hash is the mode's type.
const char* const kHoldTestLevel = R"({"classes": [
    {"name": "Base", "properties": [{"name": "Group", "type": 6}]},
    {"name": "MODEAKKCOKGECAEAAAAA", "parent": "Base", "properties": [
      {"name": "#c032d856", "type": 3}, {"name": "#75c39e85", "type": 3}]},
    {"name": "BasicTrigger", "parent": "Base"}],
   "instances": [
    {"name": "hold", "class": "MODEAKKCOKGECAEAAAAA",
     "values": {"Group": [300, 100], "#c032d856": 1, "#75c39e85": 3}},
    {"name": "zone", "class": "BasicTrigger", "values": {"Group": [300]}}]})";

class HoldTestPlayer final : public CAvatar {
 public:
  HoldTestPlayer(int32_t team, int32_t slotIndex) : slot(slotIndex), team_(team) {}
  int32_t GetTeam() const override { return team_; }
  int32_t GetSlotIndex() const override { return slot; }
  float GetHealth() const override { return health; }
  int32_t slot;
  float health = 100.0f;

 private:
  int32_t team_;
};

struct HoldEnd {
  int32_t team;
  CGameObject* winner;
};

class HoldFakeServices : public GameModeServices {
 public:
  int32_t ScoreLimit() override { return limit; }
  bool IsRoundEndPending() override { return pending; }
  // As the round rules: one end, then it is pending.
  void EndRound(int32_t team, CGameObject* winner, float, uint8_t, uint8_t, uint8_t) override {
    if (pending) return;
    ends.push_back({team, winner});
    pending = true;
  }
  void SetGameMode(int32_t c) override { code = c; }
  void QueueIntoScene(CGameObject*) override {}
  bool IsTeamGame() override { return teamGame; }
  int32_t TeamScore(int32_t side) override { return teamScores[side == 0 ? 0 : 1]; }
  bool PlayerScore(int32_t slot, GameModeScore* out) override {
    if (slot < 0 || slot > 7) return false;
    out->points = points[slot];
    return true;
  }
  // As the core's award: the team's score in a team game, else the player's points.
  void AwardPoints(CGameObject* object, int32_t n) override {
    awards.push_back({object, n});
    const PlayerInterface* p = object->AsPlayerInterface();
    if (teamGame) {
      teamScores[p->GetTeam() == 1 ? 0 : 1] += n;
    } else {
      points[p->GetSlotIndex()] += n;
    }
  }
  void PlayAnnouncerEvent(int32_t event, int32_t team) override {
    announced.push_back({event, team});
  }
  void PlayAnnouncerTeamEvent(int32_t event, int32_t index) override {
    teamEvents.push_back({event, index});
  }
  void PlaySoundEvent(uint32_t alias) override { sounds.push_back(alias); }

  int32_t limit = -1;
  int32_t code = 0;
  bool pending = false;
  bool teamGame = true;
  int32_t teamScores[2] = {0, 0};
  int32_t points[8] = {};
  std::vector<HoldEnd> ends;
  std::vector<std::pair<CGameObject*, int32_t>> awards;
  std::vector<std::pair<int32_t, int32_t>> announced;
  std::vector<std::pair<int32_t, int32_t>> teamEvents;
  std::vector<uint32_t> sounds;
};

class HoldZoneModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopAllTimers();
    ClearAllSubscriptions();
    SetGameModeServices(&fake_);
    ASSERT_TRUE(ScriptSystem_Init(false));
  }
  void TearDown() override {
    World_Clear();
    records_.clear();
    ScriptSystem_Shutdown();
    FlexProp_UnloadDatabase();
    SetGameModeServices(nullptr);
    StopAllTimers();
    ClearAllSubscriptions();
  }
  MPGameModeHoldZone* Build() {
    FlexProp_UnloadDatabase();
    block_ = datagen::GenerateBlock("flexprop", kHoldTestLevel);
    EXPECT_FALSE(block_.empty());
    EXPECT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    EXPECT_TRUE(World_BuildObjects());
    MPGameModeHoldZone* mode = CurrentHoldZoneMode();
    EXPECT_NE(mode, nullptr);
    return mode;
  }
  HoldTestPlayer* Player(int32_t team, int32_t slot) {
    players_.emplace_back(new HoldTestPlayer(team, slot));
    HoldTestPlayer* p = players_.back().get();
    ScriptObject* record = nullptr;
    EXPECT_EQ(ScriptObject_Create("", &record, p, nullptr), 0);
    records_.push_back({p, record});
    return p;
  }
  // The zone's trigger tells the mode of an entry (TriggerMessage) or an exit (StopMessage).
  void Zone(uint32_t message, CGameObject* who) {
    auto* trigger = static_cast<ScriptObject*>(World_At(1)->runtime);
    ASSERT_NE(trigger, nullptr);
    ScriptObject* record = nullptr;
    for (auto& [o, r] : records_) {
      if (o == who) record = r;
    }
    ASSERT_NE(record, nullptr);
    Message_SendToObject(message, kHoldTestModeGroup, trigger, 0,
                         reinterpret_cast<uintptr_t>(record), 0);
  }
  void Enter(CGameObject* who) { Zone(kTriggerMessage, who); }
  void Leave(CGameObject* who) { Zone(kStopMessage, who); }
  void ClearHeard() {
    fake_.announced.clear();
    fake_.teamEvents.clear();
    fake_.sounds.clear();
  }

  HoldFakeServices fake_;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<HoldTestPlayer>> players_;
  std::vector<std::pair<CGameObject*, ScriptObject*>> records_;
};

TEST_F(HoldZoneModeTest, TheModeReadsItsZoneAndTellsItAtTheLevelStart) {
  logic_fixture::Recorder zone({kHoldTestZone});
  MPGameModeHoldZone* mode = Build();
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(fake_.code, kGameModeCodeHoldZone);
  EXPECT_EQ(mode->Zone(), kHoldTestZone);
  EXPECT_EQ(mode->ScorePeriod(), 1);
  EXPECT_EQ(mode->ScoreLimit(), 3);
  EXPECT_EQ(mode->ControllingSide(), -1);
  Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
  int32_t told = 0;
  for (const logic_fixture::Heard& heard : zone.heard) {
    if (heard.id == kHoldZoneSetUpMessage) ++told;
  }
  EXPECT_EQ(told, 1);
}

TEST_F(HoldZoneModeTest, ASideAloneControlsTheZoneAndTheFirstEnemyResetsIt) {
  MPGameModeHoldZone* mode = Build();
  ASSERT_NE(mode, nullptr);
  HoldTestPlayer* a1 = Player(1, 0);
  HoldTestPlayer* a2 = Player(1, 1);
  HoldTestPlayer* x = Player(2, 2);
  Enter(a1);
  EXPECT_EQ(mode->ControllingSide(), 0);
  EXPECT_EQ(mode->Holder(), a1);
  EXPECT_EQ(fake_.announced, (std::vector<std::pair<int32_t, int32_t>>{{kHoldZoneAnnounceSide, 1}}));
  EXPECT_EQ(fake_.sounds, std::vector<uint32_t>{kHoldZoneSoundTaken});
  mode->Update(10.0f);
  EXPECT_FLOAT_EQ(mode->HoldTime(), 10.0f);
  // A second of the controlling side changes nothing: no line, the hold time runs on.
  ClearHeard();
  Enter(a2);
  EXPECT_EQ(mode->ControllingSide(), 0);
  EXPECT_EQ(mode->Holder(), a1);
  EXPECT_FLOAT_EQ(mode->HoldTime(), 10.0f);
  EXPECT_TRUE(fake_.announced.empty());
  EXPECT_TRUE(fake_.sounds.empty());
  // The first enemy: uncontrolled, the hold time gone.
  Enter(x);
  EXPECT_EQ(mode->ControllingSide(), -1);
  EXPECT_FLOAT_EQ(mode->HoldTime(), 0.0f);
  EXPECT_EQ(fake_.sounds, std::vector<uint32_t>{kHoldZoneSoundLost});
  mode->Update(2.0f * kHoldTestSecond);
  EXPECT_TRUE(fake_.awards.empty());
  // The Allied die: the Axis player alone takes it.
  ClearHeard();
  a1->health = 0.0f;
  a2->health = 0.0f;
  mode->Update(1.0f);
  EXPECT_EQ(mode->ControllingSide(), 1);
  EXPECT_EQ(mode->Holder(), x);
  EXPECT_EQ(fake_.announced, (std::vector<std::pair<int32_t, int32_t>>{{kHoldZoneAnnounceSide, 2}}));
  // Everybody out: uncontrolled once more.
  ClearHeard();
  Leave(x);
  EXPECT_EQ(mode->ControllingSide(), -1);
  EXPECT_EQ(fake_.sounds, std::vector<uint32_t>{kHoldZoneSoundLost});
}

TEST_F(HoldZoneModeTest, WithoutTeamsOnlyASingleLivingPlayerHoldsIt) {
  fake_.teamGame = false;
  MPGameModeHoldZone* mode = Build();
  ASSERT_NE(mode, nullptr);
  HoldTestPlayer* p = Player(3, 4);
  HoldTestPlayer* q = Player(3, 6);
  Enter(p);
  EXPECT_EQ(mode->Holder(), p);
  EXPECT_EQ(fake_.teamEvents,
            (std::vector<std::pair<int32_t, int32_t>>{{kHoldZoneAnnounceHolder, 4}}));
  EXPECT_EQ(fake_.sounds, std::vector<uint32_t>{kHoldZoneSoundTaken});
  ClearHeard();
  Enter(q);
  EXPECT_EQ(mode->Holder(), nullptr);
  EXPECT_EQ(fake_.sounds, std::vector<uint32_t>{kHoldZoneSoundLost});
  mode->Update(3.0f * kHoldTestSecond);
  EXPECT_TRUE(fake_.awards.empty());
  // The other dies: the one alive holds it and scores; his points reach the limit.
  ClearHeard();
  p->health = 0.0f;
  for (int i = 0; i < 4; ++i) mode->Update(kHoldTestSecond + 1.0f);
  EXPECT_EQ(fake_.teamEvents,
            (std::vector<std::pair<int32_t, int32_t>>{{kHoldZoneAnnounceHolder, 6}}));
  EXPECT_EQ(fake_.points[6], 3);
  // Free-for-all winners go to the round end as team 1 with the winner's object.
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(fake_.ends[0].team, 1);
  EXPECT_EQ(fake_.ends[0].winner, q);
}

TEST_F(HoldZoneModeTest, ThePointNeedsMoreThanThePeriodAndTheLimitIsAtLeast) {
  struct Case {
    const char* name;
    int32_t coreLimit;  // -1: the level's 3
    int32_t scoreBefore;
    bool pending;
    int32_t awards;  // after the two updates
    bool ends;
  };
  const Case cases[] = {
      {"below the limit", -1, 0, false, 1, false},
      {"reaching it", -1, 2, false, 1, true},
      // Kills pushed the score past the limit: the next point ends the round all the same.
      {"past it by kills", -1, 5, false, 1, true},
      {"no limit (Off)", 0, 5, false, 1, false},
      {"a round end pending elsewhere", -1, 2, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World_Clear();
    fake_ = HoldFakeServices();
    fake_.limit = c.coreLimit;
    fake_.pending = c.pending;
    fake_.teamScores[1] = c.scoreBefore;
    MPGameModeHoldZone* mode = Build();
    ASSERT_NE(mode, nullptr);
    HoldTestPlayer* x = Player(2, 1);
    Enter(x);
    // Exactly the period is not yet more than it.
    mode->Update(kHoldTestSecond);
    EXPECT_TRUE(fake_.awards.empty());
    mode->Update(1.0f);
    EXPECT_EQ(static_cast<int32_t>(fake_.awards.size()), c.awards);
    if (c.awards > 0) {
      EXPECT_EQ(fake_.awards[0], std::make_pair(static_cast<CGameObject*>(x), 1));
      EXPECT_FLOAT_EQ(mode->HoldTime(), 0.0f);
    }
    if (c.ends) {
      ASSERT_EQ(fake_.ends.size(), 1u);
      EXPECT_EQ(fake_.ends[0].team, 2);
      EXPECT_EQ(fake_.ends[0].winner, nullptr);
    } else {
      EXPECT_TRUE(fake_.ends.empty());
    }
  }
}

TEST_F(HoldZoneModeTest, OccupantsAreHeldByIdentityNotBySlot) {
  MPGameModeHoldZone* mode = Build();
  ASSERT_NE(mode, nullptr);
  HoldTestPlayer* a = Player(1, 1);
  Enter(a);
  ASSERT_EQ(mode->ControllingSide(), 0);
  // Somebody before him leaves the game: his slot closes up to 0, and a joiner takes slot 1,
  // comes in and goes out. He is still inside and the zone still his side's.
  a->slot = 0;
  HoldTestPlayer* joiner = Player(2, 1);
  Enter(joiner);
  EXPECT_EQ(mode->OccupantCount(), 2);
  EXPECT_EQ(mode->ControllingSide(), -1);
  Leave(joiner);
  EXPECT_EQ(mode->OccupantCount(), 1);
  EXPECT_EQ(mode->ControllingSide(), 0);
  // Each once: a second entry of his is no second occupant.
  Enter(a);
  EXPECT_EQ(mode->OccupantCount(), 1);
  // A message of somebody unknown or dead is nothing.
  Message_SendToObject(kTriggerMessage, kHoldTestModeGroup, nullptr, 0, 0, 0);
  EXPECT_EQ(mode->OccupantCount(), 1);
}

TEST_F(HoldZoneModeTest, ALeaverIsForgottenAndTheCapacityHolds) {
  MPGameModeHoldZone* mode = Build();
  ASSERT_NE(mode, nullptr);
  HoldTestPlayer* a = Player(1, 0);
  Enter(a);
  ASSERT_EQ(mode->Holder(), a);
  GameModes_ForgetPlayer(a);
  EXPECT_EQ(mode->OccupantCount(), 0);
  EXPECT_EQ(mode->Holder(), nullptr);
  mode->Update(1.0f);
  EXPECT_EQ(mode->ControllingSide(), -1);
  // A holder who goes while his side stays: the side's other player holds it and scores.
  HoldTestPlayer* b = Player(1, 1);
  HoldTestPlayer* c = Player(1, 2);
  Enter(b);
  Enter(c);
  ASSERT_EQ(mode->Holder(), b);
  GameModes_ForgetPlayer(b);
  mode->Update(kHoldTestSecond + 1.0f);
  ASSERT_EQ(fake_.awards.size(), 1u);
  EXPECT_EQ(fake_.awards[0].first, c);
  // Past 32 occupants the rest is ignored.
  for (int32_t i = 0; i < 40; ++i) Enter(Player(1, i % 32));
  EXPECT_EQ(mode->OccupantCount(), kHoldZoneOccupantCapacity);
}

}  // namespace
