// The controller's animation requests over the seed bank: the cross-fade only for a soldier
// animated whole, the flags a request clears, and the watcher told on every frame.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_context.h"
#include "anim/anim_graph_instance.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/playback_tasks.h"
#include "anim/pose_tasks.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "anim/soldier/soldier_masks.h"
#include "engine/name_hash.h"
#include "anim_test_data.h"

namespace {

namespace kc = Kesta::Character;

struct RequestWatcher final : CAnimationWatcher {
  void OnAnimationFinished() override { ++calls; }
  int calls = 0;
};

// GraphBankWorld supplies the bank and the skeleton between Start and Stop, and the controller
// lives strictly inside that span.
class SoldierRequestTest : public ::testing::Test, protected GraphBankWorld {
 protected:
  void SetUp() override {
    Start();
    // A fatal failure inside Start returns from Start alone, so it has to be checked here before
    // the skeleton is used.
    if (HasFatalFailure()) return;
    controller = std::make_unique<kc::SoldierAnimController>(&soldier);
    controller->Init(skeleton.get());
  }
  void TearDown() override {
    controller.reset();
    kc::ClearSoldierMasks();
    Stop();
  }
  // Runs n steps of 0.05 s and drops the resulting position and heading.
  void Frames(int n) {
    float p[3];
    float h = 0;
    for (int i = 0; i < n; ++i) controller->Update(0.05f, p, &h);
  }
  // Tells a cross-fade by the type of the task on the default layer, which is looked up with a
  // null name. The duration is checked against the 0.3 s that the test requests.
  bool DefaultLayerFades() {
    auto* fade = dynamic_cast<PlaybackTask::CrossFadeTask*>(controller->Graph().FindLayer(nullptr)->m_task.get());
    if (fade != nullptr) { EXPECT_NEAR(fade->Duration(), 0.3, 1e-6); }
    return fade != nullptr;
  }

  StillAnimOwner soldier;
  std::unique_ptr<kc::SoldierAnimController> controller;
};

TEST_F(SoldierRequestTest, CrossFadesOnlyWithoutAnUpperBodyMask) {
  struct RequestCase {
    uint32_t mode;
    bool fades;
  };
  // Mode 0 comes again at the end to show that fading returns after the masked modes.
  const RequestCase cases[] = {{0, true}, {1, false}, {3, false}, {4, false}, {0, true}};
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.mode);
    controller->SetUpperBodyMode(c.mode);
    controller->RequestState(Crc32String("Graph"), Crc32String("A"), nullptr, 0.3f);
    // Lets the first state play for 0.1 s, so there is a pose to fade from.
    Frames(2);
    controller->RequestState(Crc32String("Graph"), Crc32String("Plain"), nullptr, 0.3f);
    EXPECT_EQ(DefaultLayerFades(), c.fades);
    // Half a second outlasts the 0.3 s fade, so the next case does not start in the middle of one.
    Frames(10);
  }
}

TEST_F(SoldierRequestTest, RequestClearsTheMoveFlagsAndTheWatcherHearsEveryFrame) {
  const float at[3] = {1, 2, 3};
  controller->SetLocomotionFrame(at, 0.0f, 3, false);
  // All the flags are turned on first; otherwise the checks after the request would prove nothing.
  controller->SetTrackFrame(true);
  controller->SetHasMotionTarget(true);
  RequestWatcher watcher;
  controller->RequestState(Crc32String("Graph"), Crc32String("Trans"), &watcher, 0.0f);
  EXPECT_FALSE(controller->HasMotionTarget());
  EXPECT_FALSE(controller->HasFrame());
  EXPECT_FALSE(controller->TracksFrame());
  EXPECT_EQ(controller->Watcher(), &watcher);
  Frames(3);
  // Only 0.15 s of the 0.2 s clip has played.
  EXPECT_EQ(watcher.calls, 0);
  Frames(3);  // the 0.2 s clip ends at the first of these
  EXPECT_EQ(watcher.calls, 3);
  Frames(2);
  EXPECT_EQ(watcher.calls, 5) << "told on every frame until the next request";
  {
    auto gone = std::make_unique<RequestWatcher>();
    // Takes the place of the first watcher, whose count therefore stays at 5, and is destroyed at
    // the end of this block.
    controller->SetLookTarget(gone.get());
  }
  Frames(2);  // a destroyed watcher withdrew itself
  EXPECT_EQ(controller->Watcher(), nullptr);
  EXPECT_EQ(watcher.calls, 5);
}

}  // namespace
