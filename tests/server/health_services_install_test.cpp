// The server's answers to what the player's health, cues and states ask: team game, player
// count, the first player's statistics, friendly fire, the level end and a pending level
// change, and the game manager's placement.
#include <gtest/gtest.h>

#include "game_doubles.h"
#include "player/player_services.h"
#include "server/data/game_loop_flags.h"
#include "server/match/player_services_install.h"
#include "server/match/session_services.h"

namespace {

class HealthServicesInstallTest : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    testdoubles::GameStateTest::SetUp();
    SetPlayerServices(&ServerPlayerServices());
  }
  void TearDown() override {
    GameLoopFlags& flags = GetGameLoopFlags();
    flags.levelEnded = 0;
    flags.levelChangeRequested = 0;
    SetPlayerServices(nullptr);
    testdoubles::GameStateTest::TearDown();
  }
};

TEST_F(HealthServicesInstallTest, SettingsStatisticsAndTheLoopAnswerFromTheCoreGame) {
  ASSERT_TRUE(PlayerServicesInstalled());
  PlayerServices& services = GetPlayerServices();
  Core().SetTeamGame(true);
  EXPECT_TRUE(services.IsTeamGame());
  Core().SetTeamGame(false);
  EXPECT_FALSE(services.IsTeamGame());
  Core().SetNumPlayers(3);
  EXPECT_EQ(services.GetPlayerCount(), 3);
  EXPECT_FALSE(services.IsInvulnerabilityOn());

  services.AddPlayerStat(0, 5, 0, 1);
  services.AddPlayerStat(0, 5, 0, 1);
  EXPECT_EQ(services.GetPlayerStat(0, 5, 0), 2);
  services.SetPlayerStat(0, 5, 0, 0);
  EXPECT_EQ(services.GetPlayerStat(0, 5, 0), 0);
  services.SetPlayerStat(4, 5, 0, 9);  // only the first player keeps a record
  EXPECT_EQ(services.GetPlayerStat(4, 5, 0), 0);
  services.AddPlayerStat(0, 10, 0, 1);
  EXPECT_EQ(Core().GetPlayerStats().Get(10, -1), 1);  // its total

  EXPECT_FALSE(services.TakePendingLevelChange());
  GetGameLoopFlags().levelChangeRequested = 1;
  EXPECT_TRUE(services.TakePendingLevelChange());
  EXPECT_EQ(GetGameLoopFlags().levelChangeRequested, 0);
  EXPECT_FALSE(services.TakePendingLevelChange());
  services.SetLevelEnded();
  EXPECT_EQ(GetGameLoopFlags().levelEnded, 1);
  // No manager before the multiplayer game creates one: the player spawns itself.
  EXPECT_FALSE(services.AddPlayerToGame(nullptr));
}

TEST_F(HealthServicesInstallTest, FriendlyFireIsTheServersOneRule) {
  PlayerServices& services = GetPlayerServices();
  for (int32_t type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    Core().SetFriendlyFireType(type);
    float victim = -1.0f, attacker = -1.0f;
    float expectVictim = -1.0f, expectAttacker = -1.0f;
    const int32_t answered = services.ApplyFriendlyFire(20.0f, 1, 2, &victim, &attacker);
    const int32_t expected = ApplyFriendlyFire(20.0f, 1, 2, &expectVictim, &expectAttacker);
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(victim, expectVictim);
    EXPECT_EQ(attacker, expectAttacker);
  }
}

}  // namespace
