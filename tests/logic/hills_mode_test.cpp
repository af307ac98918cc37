// The hills mode and its hills on a generated level (the "ObjectiveHill" node and its hill
// triggers) with fake round rules: capture, loss and contest of a hill, the per-hill line,
// the countdown of the team that owns every hill, a hill changing hands within a frame, the
// capacities and a leaver.

#include "logic/hills_mode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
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

constexpr float kHillsTestSecond = 59.94f;
constexpr uint32_t kHillsTestFirstId = 401;

// The mode (capture 2 s, countdown 3 s) over `hills` ids from 401 and a trigger per hill, at
// x = 10 * (i + 1), whose announcer index is i (`firstAnnouncer` for hill 0). The hill triggers
// are basic triggers by their trigger class.
std::string HillsTestLevel(int hills, uint32_t firstAnnouncer = 0) {
  std::string ids;
  for (int i = 0; i < hills; ++i) {
    ids += (i == 0 ? "" : ", ") + std::to_string(kHillsTestFirstId + static_cast<uint32_t>(i));
  }
  std::string json = R"({"classes": [
    {"name": "Base", "properties": [{"name": "Group", "type": 6}]},
    {"name": "ObjectiveHill", "parent": "Base", "properties": [
      {"name": "#9d06233c", "type": 4}, {"name": "#c7dbf822", "type": 4}]},
    {"name": "BlitzkriegTrigger", "parent": "Base", "properties": [
      {"name": "TriggerClass", "type": 2}, {"name": "#a7e8eb9d", "type": 3}]}],
   "instances": [
    {"name": "hills", "class": "ObjectiveHill",
     "values": {"Group": [)" + ids + R"(], "#9d06233c": 2.0, "#c7dbf822": 3.0}})";
  for (int i = 0; i < hills; ++i) {
    const uint32_t announcer = i == 0 ? firstAnnouncer : static_cast<uint32_t>(i);
    json += R"(, {"name": "hill_)" + std::to_string(i) + R"(", "class": "BlitzkriegTrigger",
      "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, )" + std::to_string(10 * (i + 1)) +
            R"(.0, 0.0, 2.0], "values": {"Group": [)" +
            std::to_string(kHillsTestFirstId + static_cast<uint32_t>(i)) +
            R"(], "TriggerClass": "BasicTrigger", "#a7e8eb9d": )" + std::to_string(announcer) + "}}";
  }
  return json + "]}";
}

class HillsTestPlayer final : public CAvatar {
 public:
  explicit HillsTestPlayer(int32_t team) : team_(team) {}
  int32_t GetTeam() const override { return team_; }
  float GetHealth() const override { return health; }
  float health = 100.0f;

 private:
  int32_t team_;
};

class HillsFakeServices : public GameModeServices {
 public:
  bool IsRoundEndPending() override { return pending; }
  void EndRound(int32_t team, CGameObject* winner, float delay, uint8_t, uint8_t,
                uint8_t) override {
    ends.push_back({team, winner, delay});
  }
  void SetGameMode(int32_t c) override { code = c; }
  void QueueIntoScene(CGameObject*) override {}
  void PlayAnnouncerEvent(int32_t event, int32_t team) override {
    announced.push_back({event, team});
  }
  void PlayAnnouncerHillLine(int32_t kind, int32_t index, int32_t team) override {
    hillLines.push_back({kind, index, team});
  }
  void PlaySoundEvent(uint32_t alias) override { sounds.push_back(alias); }

  int32_t code = 0;
  bool pending = false;
  std::vector<std::tuple<int32_t, CGameObject*, float>> ends;
  std::vector<std::pair<int32_t, int32_t>> announced;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> hillLines;
  std::vector<uint32_t> sounds;
};

class HillsModeTest : public ::testing::Test {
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
  // Builds the level and starts the round.
  MPGameModeHills* Build(int hills, uint32_t firstAnnouncer = 0) {
    FlexProp_UnloadDatabase();
    block_ = datagen::GenerateBlock("flexprop", HillsTestLevel(hills, firstAnnouncer));
    EXPECT_FALSE(block_.empty());
    EXPECT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    EXPECT_TRUE(World_BuildObjects());
    Message_SendToObject(kLevelStartMessage, 0, nullptr, 0, 0, 0);
    MPGameModeHills* mode = HillsGameMode();
    EXPECT_NE(mode, nullptr);
    return mode;
  }
  HillsTestPlayer* Player(int32_t team) {
    players_.emplace_back(new HillsTestPlayer(team));
    HillsTestPlayer* p = players_.back().get();
    ScriptObject* record = nullptr;
    EXPECT_EQ(ScriptObject_Create("", &record, p, nullptr), 0);
    records_.push_back({p, record});
    return p;
  }
  // Hill i's trigger tells of an entry (TriggerMessage) or an exit (StopMessage).
  void Hill(uint32_t message, int i, CGameObject* who) {
    auto* trigger = static_cast<ScriptObject*>(World_At(1 + i)->runtime);
    ASSERT_NE(trigger, nullptr);
    ScriptObject* record = nullptr;
    for (auto& [o, r] : records_) {
      if (o == who) record = r;
    }
    ASSERT_NE(record, nullptr);
    Message_SendToObject(message, kHillsTestFirstId + static_cast<uint32_t>(i), trigger, 0,
                         reinterpret_cast<uintptr_t>(record), 0);
  }
  // A frame: the mode, then each hill, as the scene runs them.
  static void Frame(MPGameModeHills* mode, float dt) {
    mode->Update(dt);
    for (int32_t i = 0; i < mode->HillCount(); ++i) mode->Hill(i)->Update(dt);
  }

  HillsFakeServices fake_;
  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<HillsTestPlayer>> players_;
  std::vector<std::pair<CGameObject*, ScriptObject*>> records_;
};

TEST_F(HillsModeTest, TheFactoryBuildsTheHillsAndTheTriggersPlaceThem) {
  MPGameModeHills* mode = Build(2);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(fake_.code, kGameModeCodeHills);
  EXPECT_FLOAT_EQ(mode->HillCaptureTime(), 2.0f * kHillsTestSecond);
  EXPECT_FLOAT_EQ(mode->CountdownTime(), 3.0f * kHillsTestSecond);
  ASSERT_EQ(mode->HillCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mode->HillId(i), kHillsTestFirstId + static_cast<uint32_t>(i));
    ASSERT_NE(mode->Hill(i), nullptr);
    EXPECT_EQ(mode->Hill(i)->Index(), i);
    EXPECT_FLOAT_EQ(mode->Hill(i)->Limit(), 2.0f * kHillsTestSecond);
    EXPECT_EQ(mode->Hill(i)->AnnouncerIndex(), static_cast<uint32_t>(i));
    EXPECT_FLOAT_EQ(mode->Hill(i)->HillPosition().x, 10.0f * static_cast<float>(i + 1));
  }
  EXPECT_EQ(mode->HillId(2), static_cast<uint32_t>(-1));
  // Past ten ids the rest is ignored.
  World_Clear();
  mode = Build(11);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->HillCount(), kHillsCapacity);
  EXPECT_EQ(mode->HillId(kHillsCapacity - 1), kHillsTestFirstId + 9);
}

TEST_F(HillsModeTest, AHillIsTakenLostAndRetakenByWhoeverStandsOnItAlone) {
  logic_fixture::Recorder node({kHillsTestFirstId});
  MPGameModeHills* mode = Build(2);
  ASSERT_NE(mode, nullptr);
  CObjectiveHill* hill = mode->Hill(0);
  HillsTestPlayer* a = Player(1);
  HillsTestPlayer* x = Player(2);
  Hill(kTriggerMessage, 0, a);
  Hill(kTriggerMessage, 0, a);
  EXPECT_EQ(hill->PlayerCount(), 1);
  EXPECT_EQ(hill->AlliedCount(), 1);
  auto heard = [&node](uint32_t id) {
    int32_t n = 0;
    for (const logic_fixture::Heard& h : node.heard) n += h.id == id ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 2; ++i) Frame(mode, kHillsTestSecond);
  EXPECT_EQ(hill->Owner(), 1);
  EXPECT_EQ(mode->HillOwner(0), 1);
  EXPECT_FLOAT_EQ(hill->Counter(), -2.0f * kHillsTestSecond);
  EXPECT_EQ(heard(kHillCapturedByAlliedMessage), 1);
  // One hill of two: its own line, for the taker.
  EXPECT_EQ(fake_.hillLines, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{0, 0, 1}}));
  EXPECT_EQ(fake_.sounds, std::vector<uint32_t>{kHillSound});
  // Held at the limit while he stays.
  Frame(mode, kHillsTestSecond);
  EXPECT_FLOAT_EQ(hill->Counter(), -2.0f * kHillsTestSecond);
  // Contested: the counter stands.
  Hill(kTriggerMessage, 0, x);
  Frame(mode, kHillsTestSecond);
  EXPECT_FLOAT_EQ(hill->Counter(), -2.0f * kHillsTestSecond);
  // The Allied player dead (listed, uncounted): the Axis player alone loses it at 0 ...
  a->health = 0.0f;
  for (int i = 0; i < 2; ++i) Frame(mode, kHillsTestSecond);
  EXPECT_EQ(hill->Owner(), 0);
  EXPECT_EQ(mode->HillOwner(0), 0);
  EXPECT_EQ(heard(kHillLostMessage), 1);
  EXPECT_EQ(hill->PlayerCount(), 2);
  // ... and takes it a capture time later.
  Frame(mode, kHillsTestSecond);
  EXPECT_EQ(hill->Owner(), 0);
  Frame(mode, kHillsTestSecond);
  EXPECT_EQ(hill->Owner(), 2);
  EXPECT_FLOAT_EQ(hill->Counter(), 2.0f * kHillsTestSecond);
  EXPECT_EQ(heard(kHillCapturedByAxisMessage), 1);
  // A leave for somebody not listed changes nothing; a leaver is forgotten.
  Hill(kStopMessage, 0, Player(1));
  EXPECT_EQ(hill->PlayerCount(), 2);
  GameModes_ForgetPlayer(a);
  EXPECT_EQ(hill->PlayerCount(), 1);
  Hill(kStopMessage, 0, x);
  EXPECT_EQ(hill->PlayerCount(), 0);
}

TEST_F(HillsModeTest, TheTeamThatOwnsEveryHillWinsWhenItsCountdownEnds) {
  MPGameModeHills* mode = Build(2);
  ASSERT_NE(mode, nullptr);
  HillsTestPlayer* a = Player(1);
  Hill(kTriggerMessage, 0, a);
  Hill(kTriggerMessage, 1, a);
  for (int i = 0; i < 2; ++i) Frame(mode, kHillsTestSecond);
  ASSERT_EQ(mode->AllHillsOwner(), 1);
  // The capture that gave him every hill says no hill line: the countdown's line does.
  EXPECT_EQ(fake_.hillLines.size(), 1u);
  EXPECT_FALSE(mode->Running());
  // Another round end pending does not touch the countdown.
  fake_.pending = true;
  Frame(mode, kHillsTestSecond);
  EXPECT_TRUE(mode->Running());
  EXPECT_EQ(fake_.announced,
            (std::vector<std::pair<int32_t, int32_t>>{{kHillsAnnounceCountdown, 1}}));
  EXPECT_FLOAT_EQ(mode->Elapsed(), 0.0f);
  for (int i = 0; i < 2; ++i) Frame(mode, kHillsTestSecond);
  EXPECT_TRUE(fake_.ends.empty());
  Frame(mode, kHillsTestSecond);
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(std::get<0>(fake_.ends[0]), 1);
  EXPECT_EQ(std::get<1>(fake_.ends[0]), nullptr);
  EXPECT_FLOAT_EQ(std::get<2>(fake_.ends[0]), kGameModeRoundEndDelayTicks);
  EXPECT_TRUE(mode->Done());
  // Done: nothing moves any more.
  HillsTestPlayer* x = Player(2);
  a->health = 0.0f;
  Hill(kTriggerMessage, 0, x);
  for (int i = 0; i < 5; ++i) Frame(mode, kHillsTestSecond);
  EXPECT_EQ(mode->HillOwner(0), 1);
  EXPECT_EQ(fake_.ends.size(), 1u);
}

TEST_F(HillsModeTest, AFrameWithoutOneOwnerStopsTheCountdownAndAStraightChangeRestartsIt) {
  // Several hills: a change of owner passes through a frame where nobody owns them all.
  MPGameModeHills* mode = Build(2);
  ASSERT_NE(mode, nullptr);
  mode->Hill(0)->OnCaptured(1);
  mode->Hill(1)->OnCaptured(1);
  mode->Update(1.0f);
  mode->Update(10.0f);
  EXPECT_FLOAT_EQ(mode->Elapsed(), 10.0f);
  mode->SetHillOwner(0, 0);
  mode->Update(1.0f);
  EXPECT_FALSE(mode->Running());
  // One hill captured straight from one team by the other within a frame: the countdown is
  // the new owner's, from zero, with its line.
  World_Clear();
  fake_.announced.clear();
  mode = Build(1);
  ASSERT_NE(mode, nullptr);
  mode->Hill(0)->OnCaptured(1);
  mode->Update(1.0f);
  mode->Update(100.0f);
  EXPECT_FLOAT_EQ(mode->Elapsed(), 100.0f);
  mode->Hill(0)->OnCaptured(2);
  mode->Update(100.0f);
  EXPECT_TRUE(mode->Running());
  EXPECT_FLOAT_EQ(mode->Elapsed(), 0.0f);
  EXPECT_EQ(fake_.announced, (std::vector<std::pair<int32_t, int32_t>>{
                                 {kHillsAnnounceCountdown, 1}, {kHillsAnnounceCountdown, 2}}));
  mode->Update(100.0f);
  EXPECT_TRUE(fake_.ends.empty());
  mode->Update(100.0f);
  ASSERT_EQ(fake_.ends.size(), 1u);
  EXPECT_EQ(std::get<0>(fake_.ends[0]), 2);
}

TEST_F(HillsModeTest, AnAnnouncerIndexOutsideTheLinesPlaysNothing) {
  MPGameModeHills* mode = Build(2, 5);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->Hill(0)->AnnouncerIndex(), 5u);
  mode->Hill(0)->OnCaptured(2);
  EXPECT_TRUE(fake_.hillLines.empty());
  EXPECT_EQ(fake_.sounds, std::vector<uint32_t>{kHillSound});
  mode->Hill(1)->OnCaptured(1);
  EXPECT_EQ(fake_.hillLines, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{0, 1, 1}}));
}

}  // namespace
