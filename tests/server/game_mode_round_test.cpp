// The game modes meet the round rules: the installed services answer from the core game, a
// deathmatch over a score table schedules one round end through the real EndRound, the round
// end takes the live mode's outcome value, and a level reload resets the live mode's round
// before the round flags are set.

#include <gtest/gtest.h>

#include <vector>

#include "game_doubles.h"
#include "logic/game_mode_services.h"
#include "logic/score_limit_modes.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "server/data/level_list.h"
#include "server/level/level_services.h"
#include "server/level/world_lifecycle.h"
#include "server/match/game_frame.h"
#include "server/match/game_mode_install.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/round_end.h"
#include "system/memory_manager.h"

namespace {

// The round rules' own EndRound and pending flag; everything else stays the fake's.
class GameModeRoundRealEnd : public testdoubles::FakeServices {
 public:
  void EndRound(int32_t team, CGameObject* winner, float delay, uint8_t freeze, uint8_t outcome,
                uint8_t explicitLevel) override {
    MPGameServices::EndRound(team, winner, delay, freeze, outcome, explicitLevel);
  }
  bool IsRoundEndPending() override { return MPGameServices::IsRoundEndPending(); }
};

// A mode that notes the round-idle flag its ResetRound saw.
class GameModeRoundProbe final : public MPGameMode {
 public:
  explicit GameModeRoundProbe(ScriptObject* object) : MPGameMode(object) { Start(&kIdle); }
  void ResetRound() override { seen.push_back(GetCoreGame().roundWaiting); }
  void Update(float) override {}
  std::vector<int32_t> seen;
  static const StateDef kIdle;
};
const StateDef GameModeRoundProbe::kIdle = {"Idle", nullptr, nullptr, nullptr, nullptr, 0};

// A level reload whose steps do nothing.
class GameModeRoundLevel : public LevelServices {
 public:
  void Run(LevelOp) override {}
  void SendMessageToObject(uint32_t) override {}
  void LocalPlayerLevelEnd(int32_t) override {}
  void RemoveFromAvatarManager(int32_t) override {}
  void PlaceAtStart(int32_t) override {}
  void SetCameraPlanes(float, float) override {}
  int32_t ScenePlayerCount() override { return 0; }
  RQ::Vector3 FirstPlayerPosition() override { return RQ::Vector3(); }
  CCompartmentStreamer* Streamer() override { return nullptr; }
};

// A mode's level object without properties: its own holder, no world entry.
struct GameModeRoundObject {
  GameModeRoundObject() : holder("Mode") { object.m_pHolder = &holder; }
  CComponentHolder holder;
  ScriptObject object;
};

class GameModeRoundTest : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    ClearRoundEndPending();
    SceneRoot::ResetScene();
    SetGameModeServices(&ServerGameModeServices());
  }
  void TearDown() override {
    ClearRoundEndPending();
    SceneRoot::ResetScene();
    ClearAllSubscriptions();
    GameStateTest::TearDown();
  }
};

TEST_F(GameModeRoundTest, TheInstalledServicesAnswerFromTheCoreGame) {
  ASSERT_TRUE(GameModeServicesInstalled());
  GameModeServices& services = CurrentGameModeServices();
  EXPECT_EQ(services.ScoreLimit(), -1);
  Core().SetScoreLimit(5);
  EXPECT_EQ(services.ScoreLimit(), 5);
  services.SetGameMode(12);
  EXPECT_EQ(Core().GetGameMode(), 12);
  Core().DrawFlag() = 1;
  services.ClearDrawFlag();
  EXPECT_EQ(Core().DrawFlag(), 0);
  Core().roundWaiting = 1;
  EXPECT_TRUE(services.IsRoundIdle());
  Core().SetTeamScore(0, 7);
  Core().SetTeamScore(1, 9);
  EXPECT_EQ(services.TeamScore(0), 7);
  EXPECT_EQ(services.TeamScore(1), 9);
  EXPECT_EQ(services.TeamScore(2), 0);

  Settings().playerScores[31] = ScoreRecord{4, 2, 6, 8};
  GameModeScore score;
  ASSERT_TRUE(services.PlayerScore(31, &score));
  EXPECT_EQ(score.killScore, 4);
  EXPECT_EQ(score.deaths, 2);
  EXPECT_EQ(score.unused, 6);
  EXPECT_EQ(score.points, 8);
  for (int32_t outside : {-1, 32}) {
    GameModeScore untouched{1, 1, 1, 1};
    EXPECT_FALSE(services.PlayerScore(outside, &untouched)) << outside;
    EXPECT_EQ(untouched.killScore, 1) << outside;
  }
  Core().SetMultiplayer(true);
  EXPECT_TRUE(services.IsLocalMultiplayer());
  Settings().networked = 1;
  EXPECT_FALSE(services.IsLocalMultiplayer());
}

// What a joining player's snapshot reads of the round comes from the core game, its settings,
// the round clock, the level list and the game manager.
TEST_F(GameModeRoundTest, TheInstalledServicesAnswerWhatAJoinerLearns) {
  GameModeServices& services = CurrentGameModeServices();
  Core().SetGameMode(13);
  EXPECT_EQ(services.GameModeCode(), 13);
  Settings().timeLimitMinutes = 15;
  Settings().dmFragLimit = 25;
  Settings().activePointLimit = 4;
  EXPECT_EQ(services.TimeLimitMinutes(), 15);
  EXPECT_EQ(services.DeathmatchFragLimit(), 25);
  EXPECT_EQ(services.ModeScoreLimit(), 4);
  GetRoundState().timeLeftTicks = 1234.5f;
  EXPECT_EQ(services.RoundTicksLeft(), 1234.5f);

  MemoryManager_Startup();
  LevelList& levels = GetLevelList();
  const bool made = !levels.Exists();
  if (made) levels.Create(2);
  const LevelRecord* before = levels.CurrentRecord();
  if (made) {
    EXPECT_EQ(services.LevelCode(), 0) << "no level is current";
  }
  ASSERT_NE(levels.AddLevel("2_245", kLevelTypeMultiplayer), nullptr);
  levels.MakeCurrentByName("2_245");
  EXPECT_EQ(services.LevelCode(), 245);
  if (made) {
    levels.Free();
  } else if (before != nullptr) {
    levels.MakeCurrent(before->nameHash);
  }

  MPGameMgr* manager = MPGameMgr::Instance();
  const bool created = manager == nullptr;
  if (created) MPGameMgr::Create();
  ASSERT_NE(MPGameMgr::Instance(), nullptr);
  MPGameMgr::Instance()->Reset(false, 5.0f, 0, 0, 0);
  EXPECT_FALSE(services.RespawnTimersRun());
  MPGameMgr::Instance()->Reset(true, 5.0f, 0, 0, 0);
  EXPECT_TRUE(services.RespawnTimersRun());
  MPGameMgr::Instance()->Reset(false, 5.0f, 0, 0, 0);
  SceneRoot::ResetScene();
  if (created) MPGameMgr::Delete();
}

TEST_F(GameModeRoundTest, ADeathmatchSchedulesOneRoundEndThroughTheRealEndRound) {
  GameModeRoundRealEnd rules;
  Core().SetMultiplayer(true);
  Core().SetScoreLimit(3);
  // Slot 1 reaches the limit first (slot 2 as well, later in the scan).
  Settings().playerScores[0] = ScoreRecord{1, 0, 0, 0};
  Settings().playerScores[1] = ScoreRecord{4, 1, 0, 0};
  Settings().playerScores[2] = ScoreRecord{5, 0, 0, 0};
  CGameObject players[3];
  for (CGameObject& player : players) ASSERT_TRUE(QueueAddPlayer(&player));
  ASSERT_EQ(SceneRoot::PlayerCount(), 3);

  GameModeRoundObject level;
  GameMode_Factory<MPGameModeDeathmatch, kGameModeCodeDeathmatch>(&level.object, 0,
                                                                  kFactoryCreate, 0);
  ASSERT_NE(level.holder.Get(0), nullptr);
  EXPECT_EQ(Core().GetGameMode(), kGameModeCodeDeathmatch);
  ASSERT_NE(CurrentGameMode(), nullptr);
  // Its scene part went to the scene through the round rules' queue.
  ASSERT_EQ(rules.attached.size(), 1u);
  EXPECT_EQ(rules.attached[0], &CurrentGameMode()->GameObjectPart());

  for (int frame = 0; frame < 3; ++frame) CurrentGameMode()->GameObjectPart().Update(1.0f);
  ASSERT_TRUE(IsRoundEndPending());
  const RoundEndController& controller = GetRoundEndController();
  EXPECT_EQ(controller.winningTeam, 0);
  EXPECT_EQ(controller.winner, &players[1]);
  EXPECT_FLOAT_EQ(controller.delayTicks, 299.7f);
  EXPECT_EQ(controller.freezePlayers, 1);
  EXPECT_EQ(controller.outcome, 1);
  // One request: the controller went into the scene once.
  ASSERT_EQ(rules.attached.size(), 2u);

  // The round end's first update takes the live mode's value (no property: 0).
  GetRoundEndController().Update(1.0f);
  EXPECT_EQ(GetRoundEndController().outcomeValue, 0);

  GameMode_Factory<MPGameModeDeathmatch, kGameModeCodeDeathmatch>(&level.object, 0,
                                                                  kFactoryRelease, 0);
  EXPECT_EQ(CurrentGameMode(), nullptr);
  EXPECT_EQ(RoundEndOutcomeValue(1), -1);
}

TEST_F(GameModeRoundTest, AReloadResetsTheLiveModesRoundBeforeTheRoundFlags) {
  GameModeRoundObject level;
  GameModeRoundProbe* mode = nullptr;
  Node_Factory<GameModeRoundProbe>(&level.object, 0, kFactoryCreate, 0);
  mode = static_cast<GameModeRoundProbe*>(CStateMachineEntity::FromComponent(level.holder.Get(0)));
  ASSERT_NE(mode, nullptr);
  GameModeRoundLevel services;

  Core().roundWaiting = 7;
  ReloadLevel(services);
  EXPECT_TRUE(mode->seen.empty()) << "single player: no round";

  Core().SetMultiplayer(true);
  Core().roundWaiting = 7;
  ReloadLevel(services);
  EXPECT_EQ(mode->seen, std::vector<int32_t>{7});
  EXPECT_EQ(Core().roundWaiting, 0);
  Node_Factory<GameModeRoundProbe>(&level.object, 0, kFactoryRelease, 0);
}

}  // namespace
