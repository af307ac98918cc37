// The server's bot settings as the composition root installs them: the spawner made for a round
// and the soldier spawner read the game settings.

#include <gtest/gtest.h>

#include "game_doubles.h"
#include "object/scene/scene_root.h"
#include "player/bot_spawner.h"
#include "server/data/core_game.h"
#include "server/match/world_update_services.h"
#include "system/memory_manager.h"

namespace {

class BotSpawnerInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    testdoubles::ResetGameState();
    SceneRoot::ResetScene();
  }
  void TearDown() override {
    // The test never deletes the spawners it creates, so the level is ended here, while the bot
    // services are still installed.
    BotSpawner_LevelEnd();
    // The installed source outlives a single test; clearing it brings back the off-line answer
    // that the first expectation relies on.
    BotSpawner_InstallServices(nullptr);
    SceneRoot::ResetScene();
    testdoubles::ResetGameState();
  }
};

TEST_F(BotSpawnerInstallTest, TheRoundsSettingsAreTheServers) {
  EXPECT_FALSE(BotSpawner_SessionNetworked()) << "no settings: an off-line game";
  BotSpawner_InstallServices(&ServerBotSettings);
  GetCoreGame().Settings().networked = 1;
  EXPECT_TRUE(BotSpawner_SessionNetworked());
  GetCoreGame().Settings().networked = 0;
  EXPECT_FALSE(BotSpawner_SessionNetworked());

  const struct {
    bool teamGame;
    int32_t bots;
  } cases[] = {{true, 4}, {false, 4}};
  // The bot count is four in both modes, while Team1Looks follows the mode: 1 in a team game, 0
  // otherwise. The networked flag is still 0 from the check above, so each spawner's own settings
  // must read false.
  for (const auto& c : cases) {
    GetCoreGame().SetMultiplayer(true);
    GetCoreGame().SetTeamGame(c.teamGame);
    CBotSpawner* bots = CBotSpawner::Create();
    ASSERT_NE(bots, nullptr);
    EXPECT_EQ(bots->TeamGame(), c.teamGame);
    EXPECT_EQ(bots->EntryCount(), c.bots);
    EXPECT_FALSE(bots->Settings().networked);
    EXPECT_EQ(bots->Team1Looks(), c.teamGame ? 1 : 0);
  }
}

}  // namespace
