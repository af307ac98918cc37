// The world update in the server: the level's Objects step makes the physics world and the
// teardown releases it, the start-up's world services answer from the game settings and the
// round state, and the frame steps the scene and the physics every frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/clock.h"
#include "game_doubles.h"
#include "host/time_source.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "object/scene/world_update.h"
#include "physics_kit/physics_kit.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/level/level_services.h"
#include "server/match/game_frame.h"
#include "server/match/world_update_services.h"
#include "system/memory_manager.h"

namespace {

// The multiplayer doubles with the real world update.
class RealWorldUpdate : public testdoubles::FakeServices {
 public:
  // The fake notes the delta first, then the real update is called by its qualified name. The
  // recorded value is thus the one the frame passed in, before any limit is applied to it.
  void UpdateWorld(float delta) override {
    FakeServices::UpdateWorld(delta);
    MPGameServices::UpdateWorld(delta);
  }
};

// Runs only the physics world's level steps.
class PhysicsOnlyLevelServices : public LevelServices {
 public:
  // All other operations are dropped silently, so the fixture needs no other level subsystem.
  void Run(LevelOp op) override {
    if (op == LevelOp::kCreatePhysicsWorld || op == LevelOp::kReleasePhysicsWorld) {
      LevelServices::Run(op);
    }
  }
};

class Counter : public CGameObject {
 public:
  void Update(float) override { ++updates; }
  int updates = 0;
};

class Shell : public CProjectile {
 public:
  // The base version is not called, yet the shell is still expected to travel, so its motion must
  // not depend on this hook.
  void PostPhysicsUpdate(float) override { ++moves; }
  int moves = 0;
};

// The step observer is a plain function with no state of its own, so the count has to be global;
// the test that uses it sets it to 0 first.
int gSteps = 0;
void CountStep(float) { ++gSteps; }

class WorldUpdateFrameTest : public ::testing::Test {
 protected:
  // The manual time source goes in before both clocks start, so that they take their first reading
  // from it and not from real time.
  void SetUp() override {
    MemoryManager_Startup();
    testdoubles::ResetGameState();
    SceneRoot::ResetScene();
    SetTimeSource(&clock_);
    RQ::Clock_Init();
    StartFrameClock();
  }
  // Runs after a failed assertion too, so it drops the observer and the physics world whatever the
  // body left. The clock is started again once the default time source is back.
  void TearDown() override {
    PhysicsKit::SetStepObserver(nullptr);
    level_.Run(LevelOp::kReleasePhysicsWorld);
    SetWorldUpdateServices(nullptr);
    SceneRoot::ResetScene();
    SetTimeSource(nullptr);
    RQ::Clock_Init();
    testdoubles::ResetGameState();
  }
  // Time moves before the update; the other way round, the first frame would see no time pass.
  void Frame() {
    clock_.Advance(kFramePeriodNanoseconds);
    UpdateGameFrame();
  }

  ManualTimeSource clock_{kNanosecondsPerSecond};
  RealWorldUpdate services_;
  PhysicsOnlyLevelServices level_;
};

TEST_F(WorldUpdateFrameTest, TheObjectsStepMakesTheWorldAndTheTeardownReleasesIt) {
  ASSERT_FALSE(PhysicsKit::HasPhysicsWorld());
  level_.Run(LevelOp::kCreatePhysicsWorld);
  EXPECT_TRUE(PhysicsKit::HasPhysicsWorld());
  level_.Run(LevelOp::kReleasePhysicsWorld);
  EXPECT_FALSE(PhysicsKit::HasPhysicsWorld());
}

TEST_F(WorldUpdateFrameTest, TheServersWorldServicesFollowTheSettingsAndTheRound) {
  SetWorldUpdateServices(&ServerWorldUpdateServices());
  WorldUpdateServices& services = CurrentWorldUpdateServices();
  // All four combinations are tried through one reference, so the answers must be read live and
  // neither may follow the other.
  for (bool multiplayer : {false, true}) {
    for (bool pending : {false, true}) {
      GetCoreGame().SetMultiplayer(multiplayer);
      services_.roundEndPending = pending;
      EXPECT_EQ(services.IsMultiplayer(), multiplayer);
      EXPECT_EQ(services.IsRoundEndPending(), pending);
    }
  }
}

TEST_F(WorldUpdateFrameTest, AHundredFramesStepTheSceneAndThePhysicsEveryFrame) {
  SetWorldUpdateServices(&ServerWorldUpdateServices());
  level_.Run(LevelOp::kCreatePhysicsWorld);
  PhysicsKit::AddPlane({0, 0, 1}, 0.0f);
  // Half a unit to each side and starting at height 3, the box should settle with its centre at
  // 0.5 above the plane at 0.
  PhysicsKit::Collidable* box =
      PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {0, 0, 3}, PhysicsKit::Quat{}, 1.0f);
  gSteps = 0;
  PhysicsKit::SetStepObserver(CountStep);
  Counter counter;
  Shell shell;
  shell.SetCollisionLayer(CProjectile::kNoCollisionLayer);
  shell.SetVelocity(RQ::Vector3(0.1f, 0, 0));
  QueueAttach(&counter, nullptr);
  QueueAttach(&shell, nullptr);

  for (int i = 0; i < 100; ++i) Frame();

  ASSERT_EQ(services_.worldDeltas.size(), 100u);
  int expectedSteps = 0;
  float travelled = 0.0f;
  for (float delta : services_.worldDeltas) {
    ASSERT_GT(delta, 0.0f);
    // Expectations come from the recorded deltas, limited to 6 ticks: a delta of 8 would count as
    // 6 and move the shell 0.6.
    expectedSteps += PhysicsSubStepsFor(std::min(delta, 6.0f)).count;
    travelled += 0.1f * std::min(delta, 6.0f);
  }
  EXPECT_EQ(gSteps, expectedSteps);
  EXPECT_EQ(counter.updates, 100);
  EXPECT_EQ(shell.moves, 100);
  RQ::Vector3 at;
  shell.GetPosition(at);
  EXPECT_NEAR(at.x, travelled, 1e-3f);
  EXPECT_NEAR(box->Position().z, 0.5f, 0.05f) << "fell and came to rest on the ground";
}

}  // namespace
