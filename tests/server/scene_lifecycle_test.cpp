// What the session's sequences do with the scene and the detail-level manager: the session
// start makes the manager with the session's bands, a level restart resets it, and the
// teardown destroys it before the scene deletes its cameras and players.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_doubles.h"
#include "object/scene/lod_manager.h"
#include "object/scene/scene_root.h"
#include "server/level/level_services.h"
#include "server/level/world_lifecycle.h"
#include "server/match/game_frame.h"
#include "system/memory_manager.h"

namespace {

// Runs only the scene's end for real; notes whether the manager was still there then.
class SceneServices : public LevelServices {
 public:
  void Run(LevelOp op) override {
    if (op != LevelOp::kSceneLevelEnd) return;
    managerAtSceneEnd = CLodManager::Instance() != nullptr;
    LevelServices::Run(op);
  }
  void SendMessageToObject(uint32_t) override {}
  void LocalPlayerLevelEnd(int32_t) override {}
  void RemoveFromAvatarManager(int32_t) override {}
  void PlaceAtStart(int32_t) override {}
  void SetCameraPlanes(float, float) override {}
  int32_t ScenePlayerCount() override { return 0; }
  RQ::Vector3 FirstPlayerPosition() override { return RQ::Vector3(); }
  CCompartmentStreamer* Streamer() override { return nullptr; }

  bool managerAtSceneEnd = true;
};

class Player : public CGameObject {
 public:
  explicit Player(int* deletions) : deletions_(deletions) {}
  ~Player() override { ++*deletions_; }

 private:
  int* deletions_;
};

class SceneLifecycle : public testdoubles::GameStateTest {
 protected:
  void SetUp() override {
    GameStateTest::SetUp();
    MemoryManager_Startup();  // the manager lives in the GAME pool
    CLodManager::Destroy();
    SceneRoot::ResetScene();
  }
  void TearDown() override {
    CLodManager::Destroy();
    SceneRoot::ResetScene();
    GameStateTest::TearDown();
  }
};

TEST_F(SceneLifecycle, TheSessionMakesTheManagerWithItsBandsAndTheTeardownEndsBoth) {
  for (bool networked : {false, true}) {
    Settings().networked = networked ? 1 : 0;
    ResetMPSession();
    ASSERT_NE(CLodManager::Instance(), nullptr);
    // 50 m: level 2 with the local bands, 3 with the networked ones.
    EXPECT_EQ(CLodManager::Instance()->MainLevelAt(50.0f), networked ? 3 : 2);

    int deletions = 0;
    QueueAddPlayer(new Player(&deletions));
    SceneServices services;
    TeardownWorld(false, services);
    EXPECT_FALSE(services.managerAtSceneEnd) << "destroyed before the scene's end";
    EXPECT_EQ(CLodManager::Instance(), nullptr);
    EXPECT_EQ(deletions, 1) << "the scene deleted its player";
    EXPECT_EQ(SceneRoot::PlayerCount(), 0);
  }
}

TEST_F(SceneLifecycle, ALevelRestartResetsTheManager) {
  CLodManager::Create(false);
  CLodManager* manager = CLodManager::Instance();
  ASSERT_NE(manager, nullptr);
  manager->Update(0.0f);
  ASSERT_TRUE(manager->Evaluated());
  SceneServices services;
  ReloadLevel(services);
  EXPECT_EQ(CLodManager::Instance(), manager);
  EXPECT_FALSE(manager->Evaluated());
  EXPECT_EQ(manager->Timer(), 0.5f) << "the next update evaluates";
}

}  // namespace
