#include "server/match/player_services_install.h"

#include <gtest/gtest.h>

#include "player/player_services.h"
#include "server/data/game_loop_flags.h"
#include "game_doubles.h"

namespace {

class PlayerServicesInstallTest : public testdoubles::GameStateTest {
 protected:
  void TearDown() override {
    GetGameLoopFlags().idle = 0;
    SetPlayerServices(nullptr);
    testdoubles::GameStateTest::TearDown();
  }
};

TEST_F(PlayerServicesInstallTest, TheInstalledServicesAnswerFromTheCoreGameAndTheLoop) {
  InstallPlayerServices();
  ASSERT_TRUE(PlayerServicesInstalled());
  PlayerServices& services = GetPlayerServices();
  Core().SetMultiplayer(true);
  EXPECT_TRUE(services.IsMultiplayer());
  Core().SetMultiplayer(false);
  EXPECT_FALSE(services.IsMultiplayer());
  Settings().difficulty = 2;
  EXPECT_EQ(services.GetDifficulty(), 2);
  Settings().slots[3].side = 0xFF;  // the stored -1
  EXPECT_EQ(services.GetSlotTeamByte(3), -1);
  EXPECT_EQ(services.GetSlotTeamByte(32), 0);
  EXPECT_EQ(services.GetSlotTeamByte(-1), 0);
  EXPECT_FALSE(services.IsLobby());
  GetGameLoopFlags().idle = 1;
  EXPECT_TRUE(services.IsLobby());
  SetPlayerServices(nullptr);
  EXPECT_FALSE(PlayerServicesInstalled());
}

}  // namespace
