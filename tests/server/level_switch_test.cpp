// The level switch as the server answers it: in a networked game the named level becomes
// current and the lobby moves to its map inside the same lobby game; off-line the level is
// loaded again as the current one; an id the level list lacks changes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/name_hash.h"
#include "game_doubles.h"
#include "logic/level_node_services.h"
#include "server/data/game_loop_flags.h"
#include "server/data/level_list.h"
#include "server/match/level_node_install.h"
#include "server/match/round_end.h"
#include "server/match/slow_motion.h"
#include "system/memory_manager.h"

namespace {

class SwitchRoundEndServices : public RoundEndServices {
 public:
  SwitchRoundEndServices() { SetRoundEndServices(this); }
  ~SwitchRoundEndServices() override { SetRoundEndServices(nullptr); }
  void ChangeLobbyMap(int32_t code) override { lobbyMaps.push_back(code); }
  std::vector<int32_t> lobbyMaps;
};

class LevelSwitchTest : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    MemoryManager_Startup();
    LevelList& levels = GetLevelList();
    made_ = !levels.Exists();
    if (made_) levels.Create(4);
    before_ = levels.CurrentRecord();
    for (const char* name : {"2_132", "2_245"}) {
      ASSERT_NE(levels.AddLevel(name, kLevelTypeMultiplayer), nullptr) << name;
    }
    levels.MakeCurrentByName("2_132");
  }
  void TearDown() override {
    LevelList& levels = GetLevelList();
    if (made_) {
      levels.Free();
    } else if (before_ != nullptr) {
      levels.MakeCurrent(before_->nameHash);
    }
    GameStateTest::TearDown();
  }
  static int32_t CurrentCode() {
    const LevelRecord* current = GetLevelList().CurrentRecord();
    return current != nullptr ? current->levelNumber : 0;
  }
  SwitchRoundEndServices roundEnd_;
  bool made_ = false;
  const LevelRecord* before_ = nullptr;
};

TEST_F(LevelSwitchTest, HostedTheNamedLevelBecomesCurrentInsideTheLobbyGame) {
  Core().SetMultiplayer(true);
  Settings().networked = 1;
  LevelNodeServices& services = ServerLevelNodeServices();
  services.SwitchLevel(Crc32StringUpper("2_245"));
  EXPECT_EQ(CurrentCode(), 245);
  EXPECT_EQ(roundEnd_.lobbyMaps, std::vector<int32_t>{245});
  EXPECT_EQ(GetGameLoopFlags().levelEnded, 1);
  // No exit request: that would end the session and the program.
  EXPECT_EQ(GetGameLoopFlags().exitRequested, 0);
  EXPECT_EQ(GetGameLoopFlags().quit, 0);
  // A second player walking in during the same frame changes nothing more.
  services.SwitchLevel(Crc32StringUpper("2_132"));
  EXPECT_EQ(CurrentCode(), 245);
  EXPECT_EQ(roundEnd_.lobbyMaps.size(), 1u);
}

TEST_F(LevelSwitchTest, OfflineTheNamedLevelIsLoadedNext) {
  ServerLevelNodeServices().SwitchLevel(Crc32StringUpper("2_245"));
  EXPECT_EQ(CurrentCode(), 245);
  EXPECT_TRUE(roundEnd_.lobbyMaps.empty());
  EXPECT_EQ(GetGameLoopFlags().levelChangeRequested, 1);
  EXPECT_EQ(GetGameLoopFlags().levelEnded, 1);
}

TEST_F(LevelSwitchTest, AnIdTheLevelListLacksChangesNothing) {
  Core().SetMultiplayer(true);
  Settings().networked = 1;
  ServerLevelNodeServices().SwitchLevel(Crc32StringUpper("2_999"));
  EXPECT_EQ(CurrentCode(), 132);
  EXPECT_TRUE(roundEnd_.lobbyMaps.empty());
  EXPECT_EQ(GetGameLoopFlags().levelEnded, 0);
}

TEST_F(LevelSwitchTest, TheServerAnswersTheGagsSlowMotionAndTheGameKind) {
  LevelNodeServices& services = ServerLevelNodeServices();
  EXPECT_FALSE(services.IsMultiplayer());
  Core().SetMultiplayer(true);
  EXPECT_TRUE(services.IsMultiplayer());
  services.SetSlowMotion(10.0f, 20.0f, 30.0f, 0.25f);
  EXPECT_FLOAT_EQ(GetSlowMotion().scale, 0.25f);
  EXPECT_FLOAT_EQ(GetSlowMotion().rampIn, 10.0f);
  EXPECT_FLOAT_EQ(GetSlowMotion().hold, 20.0f);
  EXPECT_FLOAT_EQ(GetSlowMotion().rampOut, 30.0f);
  CancelSlowMotion();
}

}  // namespace
