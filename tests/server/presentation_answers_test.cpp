// The presentation nodes on the server's own answers. Two slow-motion nodes on the server's
// clock and its StopEvent to the owner: a newer request releases the first node and keeps
// running, the clock's run-out releases the second, a node's Stop ends its own effect, and a
// node gone while it holds the clock is never told anything. A sound emitter on the real sound
// events over a recording audio back end: its sound at its place, the end its instance reports,
// and no call back once it is gone; the sound zone and the music fade in the audio layer.

#include <gtest/gtest.h>

#include <memory>

#include "audio/audio_system.h"
#include "audio/sound_events.h"
#include "logic/level_node_services.h"
#include "logic/logic_fixture.h"
#include "logic/presentation_nodes.h"
#include "server/match/level_node_install.h"
#include "server/match/mp_game_services.h"
#include "server/match/slow_motion.h"
#include "support/audio_test_back_end.h"
#include "system/memory_manager.h"

namespace presentation_answers_test {
namespace {

using logic_fixture::Placed;

// 1 s in, 2 s held, 0.5 s out at 25 %; the second 0.5 s held at 50 %.
// The emitter plays alias 0x5eed5eed to its end; the zone is 12; the fade a box.
const char* const kSlowDatabase = R"({"classes": [
  {"name": "Node", "properties": [{"name": "#42daa93f", "type": 4}, {"name": "#7f29e296", "type": 4},
    {"name": "#9ef51a14", "type": 4}, {"name": "#88eedf25", "type": 4},
    {"name": "#2bbfa8f1", "type": 3}, {"name": "#b48929f3", "type": 3},
    {"name": "#7de3cb58", "type": 3}, {"name": "#659c2b04", "type": 3},
    {"name": "#055e59c6", "type": 3}, {"name": "#d184e98f", "type": 4},
    {"name": "#f89e4bd3", "type": 3}]}],
 "instances": [
  {"name": "emitter", "class": "Node", "transform": [1,0,0, 0,1,0, 0,0,1, 4,5,6],
   "values": {"#2bbfa8f1": 1592614637, "#b48929f3": 1, "#7de3cb58": 1}},
  {"name": "zone", "class": "Node", "values": {"#659c2b04": 12}},
  {"name": "fade", "class": "Node", "transform": [1,0,0, 0,1,0, 0,0,1, 7,8,9],
   "values": {"#055e59c6": 2, "#d184e98f": -2.0, "#f89e4bd3": 30}},
  {"name": "first", "class": "Node", "values": {"#42daa93f": 1.0, "#7f29e296": 2.0,
    "#9ef51a14": 0.5, "#88eedf25": 25.0}},
  {"name": "second", "class": "Node", "values": {"#7f29e296": 0.5, "#88eedf25": 50.0}}]})";

template <typename Node>
struct Made {
  explicit Made(const char* instance) : placed(instance) {
    EXPECT_TRUE(Node_Factory<Node>(&placed.object, 0, kFactoryCreate, 0));
  }
  ~Made() { Node_Factory<Node>(&placed.object, 0, kFactoryRelease, 0); }
  std::string State() const { return placed.holder.Get(0)->GetName(); }
  void Send(uint32_t id) { placed.holder.SendMessage(static_cast<int32_t>(id), 0, 0, 0); }
  Node* operator->() const {
    return static_cast<Node*>(
        CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(placed.holder.Get(0))));
  }
  Placed placed;
};
using SlowNode = Made<SlowMotionNode>;

class PresentationAnswersTest : public logic_fixture::LogicTest {
 protected:
  static void SetUpTestSuite() { Generate(kSlowDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetMPGameServices(nullptr);
    CancelSlowMotion();
    SetLevelNodeServices(&ServerLevelNodeServices());
  }
  void TearDown() override {
    CancelSlowMotion();
    SetLevelNodeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }
  // Frames of one tick until the clock has run out; how many ran.
  static int RunOut(int maxFrames) {
    int frames = 0;
    while (frames < maxFrames && GetSlowMotion().remaining > 0.0f) {
      float delta = 1.0f;
      UpdateSlowMotion(delta);
      ++frames;
    }
    float delta = 1.0f;
    UpdateSlowMotion(delta);  // the frame that finds it over
    return frames;
  }
};

TEST_F(PresentationAnswersTest, ANewerRequestReleasesTheFirstNodeAndTheRunOutTheSecond) {
  SlowNode first("first");
  SlowNode second("second");
  first.Send(kTriggerMessage);
  EXPECT_EQ(first.State(), "Active");
  EXPECT_EQ(GetSlowMotion().owner, &first.placed.object);
  EXPECT_FLOAT_EQ(GetSlowMotion().scale, 0.25f);
  EXPECT_FLOAT_EQ(GetSlowMotion().remaining, 3.5f * kNodeTicksPerSecond);

  second.Send(kTriggerMessage);
  EXPECT_EQ(first.State(), "Inactive") << "told StopEvent when replaced";
  EXPECT_EQ(second.State(), "Active");
  EXPECT_EQ(GetSlowMotion().owner, &second.placed.object);
  EXPECT_FLOAT_EQ(GetSlowMotion().scale, 0.5f) << "the released node leaves the newer request";
  EXPECT_FLOAT_EQ(GetSlowMotion().remaining, 0.5f * kNodeTicksPerSecond);

  float delta = 2.0f;
  UpdateSlowMotion(delta);
  EXPECT_FLOAT_EQ(delta, 1.0f) << "the hold runs at half speed";
  EXPECT_EQ(RunOut(100), 28) << "the unscaled frames count off";
  EXPECT_EQ(second.State(), "Inactive") << "the run-out tells its owner";
  EXPECT_EQ(GetSlowMotion().owner, nullptr);
  EXPECT_FLOAT_EQ(GetSlowMotion().factor, 1.0f);

  // Triggered again, its own Stop ends the effect at once.
  first.Send(kTriggerMessage);
  EXPECT_GT(GetSlowMotion().remaining, 0.0f);
  first.Send(kStopMessage);
  EXPECT_EQ(first.State(), "Inactive");
  EXPECT_FLOAT_EQ(GetSlowMotion().remaining, 0.0f);
  EXPECT_EQ(GetSlowMotion().owner, nullptr);
  delta = 2.0f;
  UpdateSlowMotion(delta);
  EXPECT_FLOAT_EQ(delta, 2.0f);
}

TEST_F(PresentationAnswersTest, ANodeGoneWhileHoldingTheClockIsNeverToldAnything) {
  auto node = std::make_unique<SlowNode>("first");
  node->Send(kTriggerMessage);
  ASSERT_EQ(GetSlowMotion().owner, &node->placed.object);
  node.reset();
  EXPECT_EQ(GetSlowMotion().owner, nullptr);
  EXPECT_GT(GetSlowMotion().remaining, 0.0f) << "the effect itself runs on";
  // Any message to the freed holder would be a use after free.
  EXPECT_GT(RunOut(1000), 0);
  EXPECT_FLOAT_EQ(GetSlowMotion().factor, 1.0f);
}

TEST_F(PresentationAnswersTest, TheEmitterPlaysOnTheSoundEventsAndHearsItsEndUntilItIsGone) {
  MemoryManager_Startup();  // the event tables come from the AUDIO pool
  audiotest::RecordingBackEnd backEnd;
  backEnd.listEveryAlias = true;
  audiotest::ScopedBackEnd installed(backEnd);
  RQSoundEntry* instance = nullptr;
  {
    Made<SoundEmitterNode> emitter("emitter");
    emitter.Send(kPlayerEnterEvent);
    ASSERT_EQ(backEnd.starts.size(), 1u);
    EXPECT_EQ(backEnd.starts[0].alias, 0x5EED5EEDu);
    const int32_t handle = emitter->Handle();
    EXPECT_GT(handle, 0);
    instance = backEnd.Instance(static_cast<uint32_t>(handle));
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->callback, nullptr);
    EXPECT_EQ(instance->callbackMask & kSoundNotifyFinished, kSoundNotifyFinished);
    instance->callback(instance, kSoundNotifyStarted);
    EXPECT_EQ(emitter->Handle(), handle) << "a start is no end";
    instance->callback(instance, kSoundNotifyFinished);
    EXPECT_EQ(emitter->Handle(), -1) << "played to its end, it may play again";
    emitter.Send(kPlayerEnterEvent);
    EXPECT_EQ(backEnd.starts.size(), 2u);
    instance = backEnd.Instance(static_cast<uint32_t>(emitter->Handle()));
    ASSERT_NE(instance, nullptr);
  }
  // Gone while its sound plays: the end reaches nobody (a use after free otherwise).
  instance->callback(instance, kSoundNotifyFinished);
}

TEST_F(PresentationAnswersTest, TheZoneAndTheFadeGoToTheAudioLayer) {
  MemoryManager_Startup();  // the audio system comes from the AUDIO pool
  ASSERT_NE(RQAudio_CreateSystem(), nullptr);
  const SoundFadeState before = SoundFadeState_Get();
  {
    Made<SoundZoneNode> zone("zone");
    zone.Send(kPlayerEnterEvent);
    EXPECT_EQ(RQAudio_GetZone(), 12);
    Made<MusicFadeZone> fade("fade");
    fade.Send(kPlayerEnterEvent);
    const SoundFadeState& state = SoundFadeState_Get();
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.volumeShape, 2u);
    EXPECT_FLOAT_EQ(state.position[1], 8.0f);
    EXPECT_FLOAT_EQ(state.transform[14], 9.0f);
    EXPECT_FLOAT_EQ(state.boxHalfExtents[0], 2.0f);
    fade.Send(kPlayerLeaveEvent);
    EXPECT_FALSE(SoundFadeState_Get().active);
    EXPECT_FLOAT_EQ(SoundFadeState_Get().boxHalfExtents[0], 2.0f);
  }
  SoundFadeState_Get() = before;
  RQAudio_SetZone(0);
  RQAudio_DeleteSystem();
}

}  // namespace
}  // namespace presentation_answers_test
