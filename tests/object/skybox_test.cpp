// The skybox: construction from the sky words (none, one, two layers), the view's background
// switch through its hook, phases by rate, and its life in the scene: the current camera, a new
// skybox replacing the old, the level's end and the module's release, and the diagnostic line
// of each sky box made.

#include "object/props/skybox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "object/base/deferred_release.h"
#include "object/level/level_world.h"
#include "object/scene/scene_root.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace skybox_test {
namespace {

struct SkyboxSwitch {
  void* view;
  uint8_t value;
};
// The hook is a lambda without captures, so it has no other place to put what it sees. SetUp
// empties the list, and tests clear it again just before the calls they want to count.
std::vector<SkyboxSwitch> gSkyboxSwitches;

class SkyboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryManager_Startup();
    // Releases still waiting from earlier work are carried out before the queue is set up anew,
    // and the scene is reset after that, so each test starts without leftovers of the one before.
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    gSkyboxSwitches.clear();
    Skybox_InstallBackgroundHook(
        [](void* view, uint8_t value) { gSkyboxSwitches.push_back({view, value}); });
  }
  void TearDown() override {
    // The skybox goes first, while the recording hook is still installed, because its end switches
    // the background once more. The shape map is cleared last: the model arrays are constants at
    // fixed addresses, so entries left behind would be met again by the next test.
    Skybox_Release();
    Skybox_InstallBackgroundHook(nullptr);
    SceneRoot::ResetScene();
    ShapeMap_Clear();
  }
};

// Two shape records of a bare header (no parts, no tracks).
const uint32_t kSkyboxModelA[64] = {};
// Same contents as the first model but a different address, which is enough to make it a separate
// record: shapes are looked up by address.
const uint32_t kSkyboxModelB[64] = {};
constexpr uint32_t kSkyboxModelSize = sizeof kSkyboxModelA;

TEST_F(SkyboxTest, LayersRatesAndPhasesFollowTheSkyWords) {
  // A phase is the sum of rate times time: two updates of 0.5 at rate 2 give 2, and at rate -1
  // they give -1. The one-layer row passes a second rate of 3 and still expects 0, because the
  // rate of a missing layer is not taken over.
  struct SkyboxCase {
    const char* name;
    SkyboxSettings settings;
    bool enabled;
    bool second;
    float firstPhase;   // after two updates of 0.5
    float secondPhase;
  } cases[] = {
      {"no sky model", {nullptr, kSkyboxModelB, {1, 2, 3}, 2.0f, 3.0f, 0, kSkyboxModelSize}, false,
       false, 2.0f * 0.0f, 0.0f},
      {"one layer", {kSkyboxModelA, nullptr, {1, 2, 3}, 2.0f, 3.0f, kSkyboxModelSize, 0}, true, false,
       2.0f, 0.0f},
      {"two layers",
       {kSkyboxModelA, kSkyboxModelB, {1, 2, 3}, 2.0f, 3.0f, kSkyboxModelSize, kSkyboxModelSize}, true,
       true, 2.0f, 3.0f},
      {"second of rate 0",
       {kSkyboxModelA, kSkyboxModelB, {0, 0, 0}, -1.0f, 0.0f, kSkyboxModelSize, kSkyboxModelSize}, true,
       true, -1.0f, 0.0f},
  };
  // The address of this integer serves as the view. The tests compare the pointer that reaches the
  // hook and do not look at what it points to.
  int view = 0;
  for (const auto& c : cases) {
    gSkyboxSwitches.clear();
    CSkybox sky(&view, c.settings);
    EXPECT_EQ(sky.IsEnabled(), c.enabled) << c.name;
    EXPECT_EQ(sky.HasSecondLayer(), c.second) << c.name;
    // Construction switches the background exactly once and with the value 1, with or without a
    // sky model. The list is cleared at the top of the loop, so the switch made when the previous
    // row's skybox ended is not counted.
    ASSERT_EQ(gSkyboxSwitches.size(), 1u) << c.name;
    EXPECT_EQ(gSkyboxSwitches[0].view, &view);
    EXPECT_EQ(gSkyboxSwitches[0].value, 1);
    sky.Update(0.5f);
    sky.Update(0.5f);
    EXPECT_FLOAT_EQ(sky.FirstPhase(), c.firstPhase) << c.name;
    EXPECT_FLOAT_EQ(sky.SecondPhase(), c.secondPhase) << c.name;
    EXPECT_EQ(sky.SecondInstance().IsBound(), c.second) << c.name;
    if (c.enabled) {
      EXPECT_TRUE(sky.FirstInstance().IsBound());
      EXPECT_TRUE(sky.FirstInstance().AttachPointsValid()) << "a bare header is a sound record";
      EXPECT_EQ(sky.FirstInstance().FirstFlag(), 0);
      EXPECT_EQ(sky.FirstInstance().SecondFlag(), 0) << "a shape instance starts with flags 1, 0, 1";
      EXPECT_EQ(sky.FirstInstance().ThirdFlag(), 0);
      // Elements 12 and 14 are the x and z of the movement row. The rest of the placement starts
      // as the identity, with or without a sky model, which the check of element 0 after the
      // branch covers.
      EXPECT_EQ(sky.Placement().m[12], c.settings.position.x);
      EXPECT_EQ(sky.Placement().m[14], c.settings.position.z);
    } else {
      EXPECT_FALSE(sky.FirstInstance().IsBound());
      EXPECT_EQ(sky.FirstRate(), 0.0f) << "a disabled sky reads nothing else";
    }
    EXPECT_EQ(sky.Placement().m[0], 1.0f);
  }
}

TEST_F(SkyboxTest, WithoutASkyModelNothingIsBoundAndThePhaseStays) {
  // Without a sky model the rate stays 0, so the first phase stays 0 too.
  CSkybox sky(nullptr, SkyboxSettings{nullptr, nullptr, {}, 4.0f, 4.0f});
  // Had the rate of 4 been taken from the settings, one update of 1.0 would bring the phase to 4.
  sky.Update(1.0f);
  EXPECT_EQ(sky.FirstPhase(), 0.0f);
  EXPECT_FALSE(sky.FirstInstance().IsBound());
  EXPECT_FALSE(sky.SecondInstance().IsBound());
}

TEST_F(SkyboxTest, SetEnabledSwitchesTheBackgroundTheOtherWay) {
  CSkybox sky(nullptr, SkyboxSettings{kSkyboxModelA, nullptr, {}, 0, 0, kSkyboxModelSize, 0});
  // The view is given the reverse of the flag: turning the sky off sends 1 and turning it on sends
  // 0.
  sky.SetEnabled(false);
  EXPECT_FALSE(sky.IsEnabled());
  EXPECT_EQ(Skybox_LastBackgroundSwitch(), 1);
  sky.SetEnabled(true);
  EXPECT_TRUE(sky.IsEnabled());
  EXPECT_EQ(Skybox_LastBackgroundSwitch(), 0);
}

TEST_F(SkyboxTest, TheLevelsSkyboxIsTheCameraAndANewOneReplacesIt) {
  Skybox_Attach(SkyboxSettings{kSkyboxModelA, nullptr, {}, 1.0f, 0, kSkyboxModelSize, 0});
  CSkybox* first = Skybox_Current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  EXPECT_EQ(SceneRoot::CurrentCamera(), first);

  // The attach replaces the current skybox without a release in between, so the first pointer must
  // not be read after this call.
  Skybox_Attach(
      SkyboxSettings{kSkyboxModelB, kSkyboxModelA, {}, 1.0f, 2.0f, kSkyboxModelSize, kSkyboxModelSize});
  CSkybox* second = Skybox_Current();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->HasSecondLayer());
  EXPECT_EQ(SceneRoot::CurrentCamera(), second);

  // Cleared here so that the single switch counted below is the one made when the level's end
  // destroys the skybox.
  gSkyboxSwitches.clear();
  RenderNodes_End();
  EXPECT_EQ(Skybox_Current(), nullptr) << "it goes with the level";
  EXPECT_EQ(SceneRoot::CurrentCamera(), nullptr) << "and leaves the camera slot";
  ASSERT_EQ(gSkyboxSwitches.size(), 1u);
  EXPECT_EQ(gSkyboxSwitches[0].value, 1);

  // The started flag is raised to show that Skybox_Release lowers it as well as dropping the
  // skybox. Empty settings still make a skybox object, just a disabled one, so a null check does
  // not tell whether a sky is shown.
  WorldObjects_SetStarted();
  EXPECT_TRUE(WorldObjects_Started());
  Skybox_Attach(SkyboxSettings{});
  ASSERT_NE(Skybox_Current(), nullptr);
  EXPECT_FALSE(Skybox_Current()->IsEnabled());
  Skybox_Release();
  EXPECT_EQ(Skybox_Current(), nullptr);
  EXPECT_FALSE(WorldObjects_Started());
}

// The operator's diagnostics ("general") say each sky box made, with its layers, place and
// rates; nothing is said with the channel off.
TEST_F(SkyboxTest, EachSkyBoxMadeIsSaidOnTheGeneralChannel) {
  // The line reports what the skybox kept, not what it was given. With one layer the second rate
  // of 3 prints as 0.000, and without a first model the place and both rates print as zeros even
  // though the settings name a second model.
  struct {
    SkyboxSettings settings;
    const char* line;
  } cases[] = {
      {{kSkyboxModelA, kSkyboxModelB, {0.0f, -1.5f, 50.0f}, 0.5f, 0.25f, kSkyboxModelSize,
        kSkyboxModelSize},
       "Skybox_AttachWith - sky box made: layers 2, at 0.00 -1.50 50.00, rates 0.500 0.250\n"},
      {{kSkyboxModelA, nullptr, {1.0f, 2.0f, 3.0f}, 2.0f, 3.0f, kSkyboxModelSize, 0},
       "Skybox_AttachWith - sky box made: layers 1, at 1.00 2.00 3.00, rates 2.000 0.000\n"},
      {{nullptr, kSkyboxModelB, {1.0f, 2.0f, 3.0f}, 2.0f, 3.0f},
       "Skybox_AttachWith - sky box made: layers 0, at 0.00 0.00 0.00, rates 0.000 0.000\n"},
  };
  PRINT_setchannel(kPrintChannelGeneral, true);
  for (const auto& c : cases) {
    // Each attach is captured separately and compared as a whole, so replacing the skybox from the
    // row before must not print anything of its own.
    testing::internal::CaptureStdout();
    Skybox_Attach(c.settings);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  // The channel setting outlives the test, so it has to be turned off again. The loop uses EXPECT,
  // which carries on after a failure, so this line is still reached.
  PRINT_setchannel(kPrintChannelGeneral, false);
  testing::internal::CaptureStdout();
  Skybox_Attach(cases[0].settings);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace skybox_test
