// The presentation nodes that reach the sound layer and the slow-motion clock: the sound
// emitter as a table of event scripts against a sound layer that records plays and stops,
// the sound zone, the music fade zone's record for each shape, and the slow-motion node's
// requests and releases.

#include "logic/presentation_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/level_node_services.h"
#include "logic/logic_fixture.h"
#include "object/entity/event_timer.h"

namespace presentation_nodes_test {
namespace {

using logic_fixture::Placed;

// The database below writes this alias in decimal, as 1592614637, so the two must change together.
constexpr uint32_t kAlias = 0x5EED5EEDu;
// The sound layer's notices: a start, and a sound that played to its end.
constexpr uint32_t kSoundStartedNotice = 0x01;
constexpr uint32_t kSoundEndedFinished = 0x10;

// One class carries the properties of all four node types, and an instance sets just those its
// test needs. Some are shared: "#6672b460" makes both the sound emitter "once" and the fade zone
// "fade_box" one shot.
const char* const kPresentationDatabase = R"({"classes": [
  {"name": "Node", "properties": [{"name": "#2bbfa8f1", "type": 3}, {"name": "#b48929f3", "type": 3},
    {"name": "#d758f9d3", "type": 3}, {"name": "#c3539091", "type": 3},
    {"name": "#6672b460", "type": 3}, {"name": "#7de3cb58", "type": 3},
    {"name": "#6a291f3b", "type": 3}, {"name": "#1c597aad", "type": 4},
    {"name": "#659c2b04", "type": 3}, {"name": "#f89e4bd3", "type": 3},
    {"name": "#458a3954", "type": 3}, {"name": "#055e59c6", "type": 3},
    {"name": "#3cd06b6c", "type": 4}, {"name": "#5a5fc396", "type": 4},
    {"name": "#c5af0932", "type": 4}, {"name": "#d184e98f", "type": 4},
    {"name": "#a683d919", "type": 4}, {"name": "#3f8a88a3", "type": 4},
    {"name": "#42daa93f", "type": 4}, {"name": "#7f29e296", "type": 4},
    {"name": "#9ef51a14", "type": 4}, {"name": "#88eedf25", "type": 4}]}],
 "instances": [
  {"name": "emitter", "class": "Node", "transform": [1,0,0, 0,1,0, 0,0,1, 4,5,6],
   "values": {"#2bbfa8f1": 1592614637, "#b48929f3": 1}},
  {"name": "disabled", "class": "Node", "values": {"#2bbfa8f1": 1592614637}},
  {"name": "everywhere", "class": "Node", "values": {"#2bbfa8f1": 1592614637, "#c3539091": 1}},
  {"name": "once", "class": "Node", "values": {"#2bbfa8f1": 1592614637, "#b48929f3": 1,
    "#6672b460": 1}},
  {"name": "to_end", "class": "Node", "values": {"#2bbfa8f1": 1592614637, "#b48929f3": 1,
    "#7de3cb58": 1}},
  {"name": "restarts", "class": "Node", "values": {"#2bbfa8f1": 1592614637, "#b48929f3": 1,
    "#d758f9d3": 1}},
  {"name": "repeats", "class": "Node", "values": {"#2bbfa8f1": 1592614637, "#b48929f3": 1,
    "#6a291f3b": 1, "#1c597aad": 0.5}},
  {"name": "repeats_now", "class": "Node", "values": {"#2bbfa8f1": 1592614637, "#b48929f3": 1,
    "#6a291f3b": 1}},
  {"name": "zone", "class": "Node", "values": {"#659c2b04": 7}},
  {"name": "zone_far", "class": "Node", "values": {"#659c2b04": 120}},
  {"name": "fade_sphere", "class": "Node", "transform": [1,0,0, 0,1,0, 0,0,1, 1,2,3],
   "values": {"#f89e4bd3": 40, "#458a3954": 3, "#055e59c6": 0, "#3cd06b6c": 9.0,
    "#5a5fc396": 8.0}},
  {"name": "fade_capsule", "class": "Node", "values": {"#f89e4bd3": 50, "#055e59c6": 1,
    "#3cd06b6c": 2.0, "#5a5fc396": 3.0, "#c5af0932": 4.0}},
  {"name": "fade_box", "class": "Node", "transform": [0,1,0, -1,0,0, 0,0,1, 7,8,9],
   "values": {"#055e59c6": 2, "#d184e98f": -1.5, "#a683d919": 2.5, "#3f8a88a3": -3.5,
    "#6672b460": 1}},
  {"name": "slow", "class": "Node", "values": {"#42daa93f": 1.0, "#7f29e296": 2.0,
    "#9ef51a14": 0.5, "#88eedf25": 25.0}}]})";

struct Play {
  uint32_t alias;
  RQ::Vector3 position;
  uint32_t category;
  uint32_t emitter;
};

// Stands in for the engine's services: it records each request and keeps just enough state, the
// next handle, the fade record and the slow-motion owner, to answer the nodes' questions.
class SoundLayer final : public LevelNodeServices {
 public:
  bool IsNetworked() override { return networked; }
  int32_t PlayEmitterSound(uint32_t alias, const RQ::Vector3& position, uint32_t category,
                           uint32_t emitter) override {
    plays.push_back({alias, position, category, emitter});
    // A positive answer counts up, so each play gets its own handle: 5, 6, 7. Zero or a negative
    // value is returned unchanged every time and stands for a play that makes no sound.
    return answer > 0 ? answer++ : answer;
  }
  void StopSound(int32_t handle) override { stops.push_back(handle); }
  void SetSoundZone(int32_t zone) override { zones.push_back(zone); }
  void SetMusicVolume(float volume, float seconds) override {
    volumes.push_back({volume, seconds});
  }
  // Hands back the record last set, so values a node leaves alone carry over from one write to the
  // next, even between nodes.
  MusicFadeRecord GetMusicFade() override { return fade; }
  void SetMusicFade(const MusicFadeRecord& record) override { fade = record; }
  void SetSlowMotionFor(float in, float hold, float out, float scale,
                        ScriptObject* newOwner) override {
    requests.push_back({in, hold, out, scale});
    owner = newOwner;
  }
  void CancelSlowMotion() override {
    ++cancels;
    owner = nullptr;
  }
  ScriptObject* SlowMotionOwner() override { return owner; }
  void ForgetSlowMotionOwner(ScriptObject* gone) override {
    // The owner is cleared only if it is the one that is going; the call is counted either way.
    if (owner == gone) owner = nullptr;
    ++forgotten;
  }

  bool networked = false;
  int32_t answer = 5;
  std::vector<Play> plays;
  std::vector<int32_t> stops;
  std::vector<int32_t> zones;
  std::vector<std::pair<float, float>> volumes;
  MusicFadeRecord fade;
  std::vector<std::vector<float>> requests;
  ScriptObject* owner = nullptr;
  int cancels = 0;
  int forgotten = 0;
};

class PresentationNodesTest : public logic_fixture::LogicTest {
 protected:
  // The database is generated once for the suite, as the tests only read it.
  static void SetUpTestSuite() { Generate(kPresentationDatabase); }
  void SetUp() override {
    logic_fixture::LogicTest::SetUp();
    SetLevelNodeServices(&sound_);
  }
  void TearDown() override {
    SetLevelNodeServices(nullptr);
    logic_fixture::LogicTest::TearDown();
  }

  template <typename Node>
  struct Made {
    // The object is placed before the factory runs on it. The destructor body releases the node
    // before the placed member is destroyed, so the release still finds its object.
    explicit Made(const char* instance) : placed(instance) {
      EXPECT_TRUE(Node_Factory<Node>(&placed.object, 0, kFactoryCreate, 0));
    }
    ~Made() { Node_Factory<Node>(&placed.object, 0, kFactoryRelease, 0); }
    // Goes from the holder's first component to its state machine and from there to the owning
    // node. The cast is unchecked, so it relies on the node having been made as this same type.
    Node* operator->() const {
      return static_cast<Node*>(
          CStateMachineEntity::FromOwner(CStateMachineEntity::FromComponent(placed.holder.Get(0))));
    }
    const char* State() const { return placed.holder.Get(0)->GetName(); }
    void Send(uint32_t id) { placed.holder.SendMessage(static_cast<int32_t>(id), 0, 0, 0); }
    Placed placed;
  };

  SoundLayer sound_;
};

constexpr uint32_t kEnter = kPlayerEnterEvent, kLeave = kPlayerLeaveEvent;
// Zero is a mark and not an event: the script loop advances the timers instead of sending it, so
// no real event with id 0 could be used in a script.
constexpr uint32_t kWait = 0;  // one tick of the timers

// After each step: the plays and stops so far, the handle and the state.
struct Step {
  uint32_t event;
  // Plays and stops are running totals for the whole script, so a step that does nothing repeats
  // the values before it. The handle is the current one, -1 when there is none.
  size_t plays;
  std::vector<int32_t> stops;
  int32_t handle;
  const char* state;
};
struct Script {
  const char* name;
  const char* instance;
  bool networked;
  int32_t answer;  // the first handle the sound layer gives; 0 or less: silent
  std::vector<Step> steps;
};

TEST_F(PresentationNodesTest, TheSoundEmitterPlaysAndStopsAsItsScriptsSay) {
  // In the first script a second entry changes nothing while handle 5 plays, and leaving stops it.
  // Once disabled, the node ignores entry, but a trigger still plays as 6. After the kill message
  // it is "Complete" and enabling has no effect.
  const Script scripts[] = {
      {"entry plays, leaving stops", "emitter", false, 5,
       {{kEnter, 1, {}, 5, "Idle"}, {kEnter, 1, {}, 5, "Idle"}, {kLeave, 1, {5}, -1, "Idle"},
        {kDisableMessage, 1, {5}, -1, "Idle"}, {kEnter, 1, {5}, -1, "Idle"},
        {kTriggerMessage, 2, {5}, 6, "Idle"}, {kStopMessage, 2, {5, 6}, -1, "Idle"},
        {kKillMessage, 2, {5, 6}, -1, "Complete"}, {kEnableMessage, 2, {5, 6}, -1, "Complete"}}},
      {"ignoring the volume it plays when enabled and ignores leaving", "everywhere", false, 5,
       {{kEnableMessage, 1, {}, 5, "Idle"}, {kLeave, 1, {}, 5, "Idle"},
        {kDisableMessage, 1, {5}, -1, "Idle"}}},
      {"one shot is done after its first play", "once", false, 5,
       {{kEnter, 1, {}, 5, "Done"}, {kLeave, 1, {}, 5, "Done"}, {kEnter, 1, {}, 5, "Done"}}},
      {"a silent play keeps its answer and is not done", "once", false, 0,
       {{kEnter, 1, {}, 0, "Idle"}, {kLeave, 1, {}, -1, "Idle"}, {kEnter, 2, {}, 0, "Idle"}}},
      {"networked, one not enabled never plays", "disabled", true, 5,
       {{kEnableMessage, 0, {}, -1, "Idle"}, {kEnter, 0, {}, -1, "Idle"},
        {kTriggerMessage, 0, {}, -1, "Idle"}}},
      {"networked, one enabled by its data plays on entry but is not stopped by messages",
       "emitter", true, 5, {{kEnter, 1, {}, 5, "Idle"}, {kDisableMessage, 1, {}, 5, "Idle"}}},
      {"playing to its end it is not stopped by leaving", "to_end", false, 5,
       {{kEnter, 1, {}, 5, "Idle"}, {kLeave, 1, {}, 5, "Idle"}, {kEnter, 1, {}, 5, "Idle"}}},
      {"the restart message restarts only where the data allow", "restarts", false, 5,
       {{kEmitterRestartMessage, 0, {}, -1, "Idle"}, {kEnter, 1, {}, 5, "Idle"},
        {kEmitterRestartMessage, 2, {5}, 6, "Idle"}}},
      {"without the restart switch the message does nothing", "emitter", false, 5,
       {{kEnter, 1, {}, 5, "Idle"}, {kEmitterRestartMessage, 1, {}, 5, "Idle"}}},
      {"the forget message drops the handle without stopping", "emitter", false, 5,
       {{kEnter, 1, {}, 5, "Idle"}, {kEmitterForgetMessage, 1, {}, -1, "Idle"},
        {kEnter, 2, {}, 6, "Idle"}}},
      {"a retrigger delay of 0 replays a tick later", "repeats_now", false, 5,
       {{kEnter, 1, {}, 5, "Idle"}, {kWait, 2, {5}, 6, "Idle"}, {kWait, 3, {5, 6}, 7, "Idle"},
        {kLeave, 3, {5, 6, 7}, -1, "Idle"}, {kWait, 3, {5, 6, 7}, -1, "Idle"}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    // Assigning a fresh value resets the records in place, so the pointer registered in SetUp
    // stays valid.
    sound_ = SoundLayer();
    // Set before the node is made, so the script's network mode and first handle already hold
    // while it is created.
    sound_.networked = script.networked;
    sound_.answer = script.answer;
    Made<SoundEmitterNode> node(script.instance);
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      SCOPED_TRACE(i);
      if (step.event == kWait) {
        AdvanceTimers(1.0f);
      } else {
        node.Send(step.event);
      }
      EXPECT_EQ(sound_.plays.size(), step.plays);
      EXPECT_EQ(sound_.stops, step.stops);
      EXPECT_EQ(node->Handle(), step.handle);
      EXPECT_STREQ(node.State(), step.state);
    }
    for (const Play& play : sound_.plays) {
      EXPECT_EQ(play.alias, kAlias);
      EXPECT_EQ(play.category, kEmitterSoundCategory);
      EXPECT_EQ(play.emitter, node->Id());
    }
  }
}

TEST_F(PresentationNodesTest, TheSoundEmitterReplaysAfterItsDelayAndHearsOnlyItsOwnEnds) {
  uint32_t goneId = 0;
  {
    Made<SoundEmitterNode> node("repeats");
    node.Send(kEnter);
    EXPECT_FLOAT_EQ(node->ReplayTimer().TimeLeft(), 0.5f * kNodeTicksPerSecond);
    EXPECT_FLOAT_EQ(sound_.plays[0].position.y, 0.0f);
    // Half a second is 30 ticks here: after 29 there is still one play, and the next tick brings
    // the second, which first stops handle 5.
    for (int tick = 0; tick < 29; ++tick) AdvanceTimers(1.0f);
    EXPECT_EQ(sound_.plays.size(), 1u);
    AdvanceTimers(1.0f);
    EXPECT_EQ(sound_.plays.size(), 2u) << "replayed after half a second";
    EXPECT_EQ(sound_.stops, std::vector<int32_t>{5});
    // The id is kept beyond the node's life, to send an end notice later to an emitter that no
    // longer exists.
    goneId = node->Id();
  }
  Made<SoundEmitterNode> toEnd("to_end");
  Made<SoundEmitterNode> plain("emitter");
  EXPECT_NE(toEnd->Id(), goneId);
  toEnd.Send(kEnter);
  plain.Send(kEnter);
  EXPECT_FLOAT_EQ(sound_.plays.back().position.x, 4.0f) << "at the level object's place";
  SoundEmitterNode_SoundEnded(goneId, kSoundEndedFinished);
  SoundEmitterNode_SoundEnded(toEnd->Id(), kSoundStartedNotice);
  // Handles run on through the test: "repeats" used 5 and 6, so this node has 7 and the plain one
  // 8. The 7 also shows that the notice for the id that is gone reached nobody here.
  EXPECT_EQ(toEnd->Handle(), 7) << "a start notice is no end";
  SoundEmitterNode_SoundEnded(plain->Id(), kSoundEndedFinished);
  EXPECT_EQ(plain->Handle(), 8) << "one that does not play to its end keeps its handle";
  SoundEmitterNode_SoundEnded(toEnd->Id(), kSoundEndedFinished);
  EXPECT_EQ(toEnd->Handle(), -1) << "its end lets it play again";
  toEnd.Send(kEnter);
  EXPECT_EQ(toEnd->Handle(), 9);
}

TEST_F(PresentationNodesTest, TheSoundZoneSetsItsZoneAndRefusesOneOutOfRange) {
  Made<SoundZoneNode> zone("zone");
  Made<SoundZoneNode> far("zone_far");
  EXPECT_STREQ(zone.State(), "NotYetTriggered");
  zone.Send(kEnter);
  far.Send(kEnter);
  zone.Send(kEnter);
  // Three entries were sent but only two zones set: 120 is refused, so that node keeps number 0
  // and asks for nothing, while the other sets 7 on each entry.
  EXPECT_EQ(sound_.zones, (std::vector<int32_t>{7, 7}));
  EXPECT_EQ(zone->ZoneNumber(), 7);
  EXPECT_EQ(far->ZoneNumber(), 0);
  zone.Send(kKillMessage);
  zone.Send(kEnter);
  EXPECT_STREQ(zone.State(), "Complete");
  EXPECT_EQ(sound_.zones.size(), 2u);
}

TEST_F(PresentationNodesTest, TheMusicFadeZoneWritesTheRecordOfItsShape) {
  {
    Made<MusicFadeZone> sphere("fade_sphere");
    sphere.Send(kEnter);
    ASSERT_EQ(sound_.volumes.size(), 1u);
    // The data give the volume in percent, so 40 becomes 0.4; the 3 is passed on as seconds.
    EXPECT_FLOAT_EQ(sound_.volumes[0].first, 0.4f);
    EXPECT_FLOAT_EQ(sound_.volumes[0].second, 3.0f);
    EXPECT_TRUE(sound_.fade.active);
    EXPECT_EQ(sound_.fade.volumeShape, 0u);
    EXPECT_FLOAT_EQ(sound_.fade.position.z, 3.0f);
    EXPECT_FLOAT_EQ(sound_.fade.shape[0], 9.0f);
    // The sphere's data do hold 8.0 for the second value, so the 0 shows that it was left out on
    // purpose of the shape.
    EXPECT_FLOAT_EQ(sound_.fade.shape[1], 0.0f) << "a sphere writes its radius only";
    sphere.Send(kLeave);
    EXPECT_FALSE(sound_.fade.active);
    EXPECT_FLOAT_EQ(sound_.volumes[1].first, 1.0f);
    EXPECT_FLOAT_EQ(sound_.fade.shape[0], 9.0f) << "fading out writes only the switch";
    EXPECT_STREQ(sphere.State(), "Active") << "not one shot";
  }
  {
    Made<MusicFadeZone> capsule("fade_capsule");
    capsule.Send(kTriggerMessage);
    // The record still carries the sphere's values, 9.0 first, so 2, 3 and 4 can only be the
    // capsule's own.
    EXPECT_EQ(sound_.fade.volumeShape, 1u);
    EXPECT_FLOAT_EQ(sound_.fade.shape[0], 2.0f);
    EXPECT_FLOAT_EQ(sound_.fade.shape[1], 3.0f);
    EXPECT_FLOAT_EQ(sound_.fade.shape[2], 4.0f);
  }
  Made<MusicFadeZone> box("fade_box");
  box.Send(kEnter);
  EXPECT_EQ(sound_.fade.volumeShape, 2u);
  // The extents in the data are -1.5, 2.5 and -3.5; only the signs are dropped.
  EXPECT_FLOAT_EQ(sound_.fade.boxHalfExtents[0], 1.5f) << "negative extents are stored positive";
  EXPECT_FLOAT_EQ(sound_.fade.boxHalfExtents[1], 2.5f);
  EXPECT_FLOAT_EQ(sound_.fade.boxHalfExtents[2], 3.5f);
  // The twelve numbers of the transform are four rows of three. Row 0, column 1 is 1 and would be
  // -1 if rows and columns were swapped; row 3 holds the position 7, 8, 9.
  EXPECT_FLOAT_EQ(sound_.fade.transform.At(0, 1), 1.0f);
  EXPECT_FLOAT_EQ(sound_.fade.transform.At(3, 2), 9.0f);
  box.Send(kStopMessage);
  EXPECT_FALSE(sound_.fade.active);
  EXPECT_STREQ(box.State(), "Done") << "one shot: done after fading out";
  box.Send(kEnter);
  EXPECT_FALSE(sound_.fade.active);
}

TEST_F(PresentationNodesTest, TheSlowMotionNodeHoldsTheClockAndCancelsOnlyItsOwn) {
  Made<SlowMotionNode> node("slow");
  // Makes a string of the name, so the checks compare characters and not pointers.
  auto state = [&] { return std::string(node.placed.holder.Get(0)->GetName()); };
  EXPECT_EQ(state(), "Inactive");
  node.Send(kStopMessage);
  // An inactive node holds nothing, so stopping it must not cancel a slow motion that someone else
  // may have asked for.
  EXPECT_EQ(sound_.cancels, 0);
  node.Send(kTriggerMessage);
  EXPECT_EQ(state(), "Active");
  ASSERT_EQ(sound_.requests.size(), 1u);
  // The three times are turned from seconds into ticks, and the scale from percent, 25.0 becoming
  // 0.25.
  const std::vector<float> expected = {kNodeTicksPerSecond, 2.0f * kNodeTicksPerSecond,
                                       0.5f * kNodeTicksPerSecond, 0.25f};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(sound_.requests[0][i], expected[i]);
  EXPECT_EQ(sound_.owner, &node.placed.object);
  node.Send(kTriggerMessage);
  EXPECT_EQ(sound_.requests.size(), 1u) << "an active node is not triggered again";
  node.Send(kStopMessage);
  EXPECT_EQ(state(), "Inactive");
  EXPECT_EQ(sound_.cancels, 1) << "its owner stops the clock";

  node.Send(kTriggerMessage);
  // Only its address matters: it takes the place of another node's object as owner.
  ScriptObject newer;
  sound_.owner = &newer;  // a newer request replaced it
  node.Send(kStopEvent);
  EXPECT_EQ(state(), "Inactive");
  // The node becomes inactive in any case, but it asks for a cancel only while it is still the
  // owner, so the count stays at 1.
  EXPECT_EQ(sound_.cancels, 1) << "released, it leaves the newer request alone";

}

TEST_F(PresentationNodesTest, ASlowMotionNodeGoneWhileHoldingTheClockIsForgotten) {
  {
    Made<SlowMotionNode> node("slow");
    node.Send(kTriggerMessage);
    EXPECT_EQ(sound_.owner, &node.placed.object);
  }
  // Releasing the node clears the owner, so no pointer to the destroyed object remains. This goes
  // through the forget call and not through a cancel, as the two counts show.
  EXPECT_EQ(sound_.owner, nullptr);
  EXPECT_EQ(sound_.forgotten, 1);
  EXPECT_EQ(sound_.cancels, 0);
}

}  // namespace
}  // namespace presentation_nodes_test
