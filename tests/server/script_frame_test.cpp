// The script system in the frame and around a level: the frame's scaled delta advances the
// event timers before the deferred releases, the level start stops every timer, and the
// teardown leaves neither a timer nor a subscription behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/clock.h"
#include "game_doubles.h"
#include "host/time_source.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/level/script_system.h"
#include "server/base/frame_clock.h"
#include "server/level/level_services.h"
#include "server/level/world_lifecycle.h"
#include "server/match/game_frame.h"
#include "server/match/slow_motion.h"
#include "system/memory_manager.h"

namespace {

// The multiplayer doubles, but with the real world services.
class RealWorldServices : public testdoubles::FakeServices {
 public:
  void WorldFrameServices(float delta) override {
    serviceDeltas.push_back(delta);
    MPGameServices::WorldFrameServices(delta);
  }
  std::vector<float> serviceDeltas;
};

// Runs only the script system's own level steps for real.
class ScriptOnlyLevelServices : public LevelServices {
 public:
  void Run(LevelOp op) override {
    ran.push_back(op);
    if (op == LevelOp::kScriptSystemShutdown || op == LevelOp::kStartScriptSystem) {
      LevelServices::Run(op);
    }
  }
  std::vector<LevelOp> ran;
};

class Waiter : public CEventReceiver {
 public:
  void HandleEvent(const CMessage& message) override { messages.push_back(message.GetTypeId()); }
  std::vector<uint32_t> messages;
};

class ScriptFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();  // sends and timer passes take their lists from the pools
    testdoubles::ResetGameState();
    StopAllTimers();
    ClearAllSubscriptions();
    SetTimeSource(&clock_);
    RQ::Clock_Init();
    StartFrameClock();
  }
  void TearDown() override {
    StopAllTimers();
    ClearAllSubscriptions();
    SetTimeSource(nullptr);
    RQ::Clock_Init();
    testdoubles::ResetGameState();
  }
  // A frame whose work takes the whole frame, so that pacing never blocks.
  void Frame() {
    clock_.Advance(kFramePeriodNanoseconds);
    UpdateGameFrame();
  }

  ManualTimeSource clock_{kNanosecondsPerSecond};
  RealWorldServices services;
};

TEST_F(ScriptFrameTest, ATimerFiresAfterItsTicksOfScaledFrames) {
  SetSlowMotion(0.0f, 1000.0f, 0.0f, 0.5f, nullptr);  // about one tick a frame
  Waiter waiter;
  CEventTimer timer;
  timer.StartTimer(3.0f, 0x51u, &waiter);
  const uint32_t scriptFrames = ScriptSystem_FrameCount();
  int firedInFrame = 0;
  for (int frame = 1; frame <= 8 && firedInFrame == 0; ++frame) {
    Frame();
    if (!waiter.messages.empty()) firedInFrame = frame;
  }
  // 1.0 + 0.999 + 0.999 ticks stay short of 3; unscaled frames (2.0 + 1.998) would have
  // fired it in the second.
  EXPECT_EQ(firedInFrame, 4);
  EXPECT_EQ(waiter.messages, (std::vector<uint32_t>{0x51u}));
  EXPECT_EQ(services.serviceDeltas, services.worldDeltas) << "the same scaled delta";
  EXPECT_EQ(ScriptSystem_FrameCount(), scriptFrames + 4);
}

TEST_F(ScriptFrameTest, ALevelStartsWithNoTimerAndEndsWithNoTimerOrSubscription) {
  Waiter waiter;
  SubscribeEvent(&waiter);
  CEventTimer before, during;
  before.StartTimer(100.0f, 1, &waiter);
  ScriptOnlyLevelServices level;
  level.Run(LevelOp::kStartScriptSystem);
  EXPECT_FALSE(before.IsActive());
  EXPECT_EQ(ScriptSystem_FrameCount(), 3u);

  during.StartTimer(100.0f, 2, &waiter);
  Frame();
  ASSERT_EQ(ActiveTimerCount(), 1);
  TeardownWorld(false, level);
  EXPECT_EQ(std::count(level.ran.begin(), level.ran.end(), LevelOp::kScriptSystemShutdown), 1);
  EXPECT_EQ(ActiveTimerCount(), 0);
  EXPECT_FALSE(during.IsActive());
  EXPECT_TRUE(GetEventSubscriptions().empty());
  EXPECT_EQ(waiter.SubscriptionEntries(), 0);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(waiter.messages.empty());
}

}  // namespace
