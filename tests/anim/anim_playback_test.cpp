// Playback tasks: counted references, the context stack, joint sets, clips (time, loops,
// events, holds, root motion), queues, the reference pose and the null task.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/anim_math.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/playback_tasks.h"
#include "anim_playback_records.h"
#include "anim_playback_world.h"
#include "anim_skeleton_records.h"
#include "support/oracle_vector_file.h"

namespace {

namespace kc = Kesta::Character;
using PlaybackTask::Animation;
using PlaybackTask::AnimEvent;
using PlaybackTask::TaskRef;

// Start runs before every test body and Stop after it, so each test gets a fresh level table,
// two-joint skeleton, context on the stack and empty event log. The tests use those members
// directly through the second base. A failed ASSERT in Start is a fatal failure in SetUp, so gtest
// skips the body but still runs Stop.
struct PlaybackFixture : ::testing::Test, PlaybackWorld {
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

// Splits the 32-bit value into two 16-bit halves, as the event stores it: 0x00020007 gives
// valueLow 7 and valueHigh 2. With the default type the event is an ordinary one that the listener
// hears.
AnimEvent PlaybackEventAt(uint16_t frame, uint16_t type = 0x1000, uint32_t value = 0) {
  AnimEvent event;
  event.frame = frame;
  event.type = type;
  event.valueLow = static_cast<uint16_t>(value & 0xFFFF);
  event.valueHigh = static_cast<uint16_t>(value >> 16);
  return event;
}

// A task that lets its last holder go while it advances.
struct PlaybackSelfDropTask : PlaybackTask::Task {
  TaskRef Clone() override { return TaskRef(); }
  bool IsFallback() override { return false; }
  void Advance(float, kc::JointPose*) override {
    // This drops the test's only reference. The next line still reads a member of this object,
    // which is valid only while the caller holds a reference of its own.
    holder->Reset();
    advancedAfterDrop = RefCount();
  }
  // Borrowed, and not checked for null: the test must set it before the task advances.
  TaskRef* holder = nullptr;
  uint32_t advancedAfterDrop = 0;
};

TEST(AnimPlaybackRefs, SelfAssignmentKeepsTheTaskAndCallAdvanceOutlivesTheLastHolder) {
  TaskRef task(new PlaybackSelfDropTask());
  ASSERT_TRUE(task);
  TaskRef& alias = task;
  // The count is 1 here, so an assignment that released the old task before taking the new one
  // would delete the very task it is about to keep.
  task = alias;
  ASSERT_TRUE(task);
  EXPECT_EQ(task->RefCount(), 1u);
  TaskRef copy = task;
  EXPECT_EQ(task->RefCount(), 2u);
  // Both sides already hold the same task, so the reference gained and the one released must
  // cancel out and leave 2.
  copy = task;
  EXPECT_EQ(task->RefCount(), 2u);
  // Back to one outside reference, so that the Reset inside Advance really lets the last holder
  // go.
  copy.Reset();

  // The concrete type is needed to set its holder field. The pointer counts for nothing, so it
  // must not be used once the call below has returned.
  auto* raw = static_cast<PlaybackSelfDropTask*>(task.get());
  raw->holder = &task;
  // The call's own reference keeps the task alive through its advance (ASan sees a misuse).
  PlaybackTask::PlaybackTask_CallAdvance(task, 1.0f, nullptr);
  // The holder was this very variable, so the task emptied it from inside its own advance.
  EXPECT_FALSE(task);
}

TEST(AnimPlaybackContext, ScopesNestByDepthAndThe33rdPushIsRefused) {
  // Depths below are counted from 0, so anything an earlier test left on the stack has to go
  // first.
  AnimContext_Reset();
  AnimContext contexts[kAnimContextStackDepth + 1];
  {
    AnimContextScope outer(&contexts[0]);
    ASSERT_TRUE(outer.Pushed());
    {
      AnimContextScope inner(&contexts[1]);
      EXPECT_EQ(AnimContext_Top(), &contexts[1]);
      EXPECT_EQ(AnimContext_Depth(), 2u);
    }
    // The inner scope has ended and popped its context, which uncovers the outer one.
    EXPECT_EQ(AnimContext_Top(), &contexts[0]);
    std::vector<std::unique_ptr<AnimContextScope>> scopes;
    // Starts at 1 because the outer scope already fills the first slot. The vector keeps the
    // scopes alive, since a scope pops its context when it is destroyed.
    for (uint32_t i = 1; i < kAnimContextStackDepth; ++i) {
      scopes.push_back(std::make_unique<AnimContextScope>(&contexts[i]));
      ASSERT_TRUE(scopes.back()->Pushed()) << i;
    }
    EXPECT_EQ(AnimContext_Depth(), kAnimContextStackDepth);
    // The stack is full, so this scope pushes nothing and the top stays the last context that was
    // accepted.
    AnimContextScope refused(&contexts[kAnimContextStackDepth]);
    EXPECT_FALSE(refused.Pushed());
    EXPECT_EQ(AnimContext_Top(), &contexts[kAnimContextStackDepth - 1]);
  }
  EXPECT_EQ(AnimContext_Depth(), 0u);
  EXPECT_EQ(AnimContext_Top(), nullptr);
  AnimContext_Pop();  // an empty stack stays empty
  EXPECT_EQ(AnimContext_Depth(), 0u);
}

TEST(AnimPlaybackJointSet, RangesFollowAddsRemovesAndSetOperations) {
  struct JointSetRangeCase {
    const char* name;
    std::vector<int32_t> add;
    std::vector<int32_t> remove;
    // The range is half open: first is the lowest member and end is one past the highest, so {40,
    // 3, 63} gives 3 and 64. An emptied set goes back to 0 and 0.
    int32_t first, end;
  };
  const std::vector<JointSetRangeCase> cases = {
      {"empty", {}, {}, 0, 0},
      {"one", {5}, {}, 5, 6},
      {"spread over both words", {40, 3, 63}, {}, 3, 64},
      {"only member removed", {7}, {7}, 0, 0},
      {"first removed", {2, 9, 20}, {2}, 9, 21},
      {"last removed", {2, 9, 20}, {20}, 2, 10},
      {"middle removed", {2, 9, 20}, {9}, 2, 21},
      {"negative and too large ignored", {-1, 64, 4}, {-3}, 4, 5},
  };
  for (const auto& c : cases) {
    kc::JointSet set;
    // Results are ignored on purpose in this loop: joints such as -1 and 64 are refused and must
    // leave the range as it was.
    for (int32_t j : c.add) set.Add(j);
    for (int32_t j : c.remove) set.Remove(j);
    EXPECT_EQ(set.first, c.first) << c.name;
    EXPECT_EQ(set.end, c.end) << c.name;
  }
  kc::JointSet none;
  EXPECT_FALSE(none.Add(-1));
  EXPECT_FALSE(none.Remove(-1));

  kc::JointSet a;
  kc::JointSet b;
  for (int32_t j : {1, 4, 40}) a.Add(j);
  for (int32_t j : {4, 33, 50}) b.Add(j);
  // The sets {1, 4, 40} and {4, 33, 50} share only joint 4, hence the range 4 to 5. Their union
  // runs from 1 to 50, so its end is 51. Each operation works on a copy, which leaves a and b as
  // inputs for the next.
  kc::JointSet both = a;
  both.Intersect(b);
  EXPECT_EQ(both.first, 4);
  EXPECT_EQ(both.end, 5);
  kc::JointSet either = a;
  either.Union(b);
  EXPECT_EQ(either.first, 1);
  EXPECT_EQ(either.end, 51);
  kc::JointSet disjoint = a;
  kc::JointSet far;
  far.Add(60);
  disjoint.Intersect(far);
  // Nothing is shared with {60}, and an empty range is recognised by first and end being equal,
  // whatever their value.
  EXPECT_EQ(disjoint.first, disjoint.end);
}

TEST_F(PlaybackFixture, JointSetNamesAndComplementsUseTheBoundSkeleton) {
  kc::JointSet set;
  // Names can only be looked up, and a complement only be bounded, against a skeleton, so the set
  // is bound to one first.
  set.Init(skeleton.get());
  EXPECT_TRUE(set.AddJointByName("hips"));
  // The skeleton has no such joint. The failed add leaves the set alone, so the range below still
  // covers only the hips at index 1.
  EXPECT_FALSE(set.AddJointByName("knee"));
  EXPECT_EQ(set.first, 1);
  EXPECT_EQ(set.end, 2);
  kc::JointSet rest;
  rest.Init(skeleton.get());
  // The complement is taken among the skeleton's joints 0 and 1, not over all the bits a set can
  // hold, so only joint 0 is left.
  rest.SetComplement(set);
  EXPECT_TRUE(rest.Contains(0));
  EXPECT_FALSE(rest.Contains(1));
  EXPECT_FALSE(rest.Contains(2));  // past the skeleton's two joints
  EXPECT_EQ(rest.first, 0);
  EXPECT_EQ(rest.end, 1);
  EXPECT_TRUE(set.RemoveJointByName("hips"));
  EXPECT_EQ(set.first, set.end);
}

TEST_F(PlaybackFixture, EffectiveMaskIntersectsTheStateMaskWithTheLevelOfDetailMask) {
  // With neither a state mask nor a level of detail mask there is nothing to restrict, and null
  // says so.
  EXPECT_EQ(GetEffectiveMask(&context), nullptr);
  kc::JointMask state;
  state.Init(instance, 0, 0);
  state.Joints().Add(0);
  state.Joints().Add(1);
  // The state mask is in force for as long as this scope lives. The test replaces it with null
  // further down to reach the case without a state mask.
  kc::JointMaskInForceScope inForce(&state);
  EXPECT_EQ(GetEffectiveMask(&context), &state.Joints());
  kc::JointMask lod;
  lod.Init(instance, 0, 0);
  lod.Joints().Add(1);
  instance.SetLodMask(&lod);
  EXPECT_EQ(GetEffectiveMask(&context), &state.Joints());  // the context does not use it yet
  context.m_useSkeletonMask = true;
  // {0, 1} and {1} intersect to {1}. The result is built in the context's scratch set, so neither
  // mask is changed and the pointer refers to storage inside the context.
  const kc::JointSet* both = GetEffectiveMask(&context);
  ASSERT_EQ(both, &context.m_scratchSet);
  EXPECT_FALSE(both->Contains(0));
  EXPECT_TRUE(both->Contains(1));
  // With the state mask gone there is nothing to intersect, so the level of detail mask's own set
  // comes back instead of the scratch set.
  kc::SetJointMaskInForce(nullptr);
  EXPECT_EQ(GetEffectiveMask(&context), &lod.Joints());
  // The instance belongs to the fixture and outlives the local mask, so the pointer has to be
  // cleared before the mask is destroyed.
  instance.SetLodMask(nullptr);
}

TEST_F(PlaybackFixture, LoopCountsDecideHowLongAClipPlays) {
  struct PlaybackLoopCase {
    // 0 loops for ever and reports a duration of 1e9; any other count here gives that many times
    // the clip's 1.0 s.
    int32_t loops;
    float duration;
    // The steps add up on one clip. With two loops it still plays at 1.998 s and has stopped at
    // 1.9995 s; with one it has stopped at 0.999 s. A finite clip therefore counts as finished
    // slightly before its exact end, which absorbs rounding in the summed steps.
    std::vector<std::pair<float, bool>> stepsAndPlaying;
  };
  const std::vector<PlaybackLoopCase> cases = {
      {0, 1e9f, {{0.5f, true}, {10.0f, true}, {1000.0f, true}}},
      {2, 2.0f, {{1.0f, true}, {0.998f, true}, {0.0015f, false}, {1.0f, false}}},
      {1, 1.0f, {{0.999f, false}}},
  };
  for (const auto& c : cases) {
    TaskRef clip = MakeClip(kPlaybackWalkClip, c.loops);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->GetDuration(), c.duration) << c.loops;
    for (const auto& [step, playing] : c.stepsAndPlaying) {
      clip->Advance(step, nullptr);
      EXPECT_EQ(clip->IsPlaying(), playing) << c.loops << " at " << Clip(clip)->Elapsed();
      // The local time stays within the clip's 1.0 s however far the elapsed time has run, even
      // after a step of 1000 s.
      EXPECT_GE(Clip(clip)->LocalTime(), 0.0f);
      EXPECT_LE(Clip(clip)->LocalTime(), 1.0f);
    }
  }
}

TEST_F(PlaybackFixture, ZeroLengthClipsStayAtTheirStartAndReturn) {
  for (int32_t loops : {0, 2}) {
    TaskRef clip = MakeClip(kPlaybackEmptyClip, loops, {PlaybackEventAt(0)});
    ASSERT_TRUE(clip);
    EXPECT_EQ(Clip(clip)->ClipDuration(), 0.0f);
    kc::JointPose pose[kc::kPoseJoints];
    // Even frames advance without a pose and odd ones with one, so both paths meet the zero
    // length. Wrapping a time by a length of 0 has no usable result, which is why the local time
    // must stay pinned at 0.
    for (int frame = 0; frame < 5; ++frame) clip->Advance(1e6f, frame % 2 ? pose : nullptr);
    EXPECT_EQ(Clip(clip)->LocalTime(), 0.0f) << loops;
    // A finite loop count ends at 0, which counts as playing; an endless one plays on.
    EXPECT_TRUE(clip->IsPlaying()) << loops;
  }
  // Each clip's event fired once.
  EXPECT_EQ(log.frames, (std::vector<uint16_t>{0, 0}));
}

TEST_F(PlaybackFixture, EventsFireOnceInsideAndAcrossCycles) {
  struct PlaybackEventCase {
    const char* name;
    int32_t loops;
    std::vector<float> steps;
    // Frames in firing order, at 30 frames a second. For the steps 0.9 and 0.2 the first passes
    // frames 0, 10 and 20; the second runs to 1.1 s, passing frame 30 at 1.0 s and then frame 0 of
    // the next cycle. A step of exactly one cycle from 0.5 s fires 20, 30, 0 and 10.
    std::vector<uint16_t> fired;
  };
  // Events at frames 0, 10, 20 and 30 (the last frame) of a 1.0 s clip.
  const std::vector<PlaybackEventCase> cases = {
      {"inside one cycle", 0, {0.2f, 0.2f}, {0, 10}},
      {"the last frame", 1, {0.5f, 0.5f}, {0, 10, 20, 30}},
      {"after the end nothing more", 1, {1.0f, 0.5f, 0.5f}, {0, 10, 20, 30}},
      {"across the end of a loop", 0, {0.9f, 0.2f}, {0, 10, 20, 30, 0}},
      {"a whole cycle in one step", 0, {0.5f, 1.0f}, {0, 10, 20, 30, 0, 10}},
      {"a zero step at the start", 0, {0.0f, 0.0f, 0.1f}, {0}},
  };
  for (const auto& c : cases) {
    // The log belongs to the fixture and would otherwise carry over the frames of the case before.
    log.frames.clear();
    TaskRef clip = MakeClip(kPlaybackStillClip, c.loops,
                            {PlaybackEventAt(0), PlaybackEventAt(10), PlaybackEventAt(20), PlaybackEventAt(30)});
    for (float step : c.steps) clip->Advance(step, nullptr);
    EXPECT_EQ(log.frames, c.fired) << c.name;
  }
}

// An hour of a 0.8 s clip that loops for ever, at 30 frames a second: each event fires on the
// frame where the clip's own (wrapped) time, which the pose follows, passes it, and on no other;
// so an event in the cycle fires once a cycle, 4500 times in the hour.
TEST_F(PlaybackFixture, EventsOfAnEndlessClipStayWithItsTimeForAnHour) {
  const uint16_t frame = 12;  // 0.4 s
  const float at = frame / 30.0f;
  TaskRef clip = MakeClip(kPlaybackShortClip, 0, {PlaybackEventAt(frame)});
  PlaybackTask::Animation* animation = Clip(clip);
  ASSERT_FLOAT_EQ(animation->ClipDuration(), 0.8f);
  // 108000 advances. The 0.8 s clip takes 24 of them a cycle, which makes 4500 cycles.
  const int frames = 30 * 3600;
  int fired = 0;
  int misplaced = 0;
  for (int i = 0; i < frames; ++i) {
    const float before = animation->LocalTime();
    // Emptied before each advance, so that its size afterwards is the number of events of this one
    // step.
    log.frames.clear();
    clip->Advance(1.0f / 30.0f, nullptr);
    const float after = animation->LocalTime();
    // The stretch [before, after), through the clip's end when the time went back.
    const bool due = after >= before ? (at >= before && at < after) : (at >= before || at < after);
    fired += static_cast<int>(log.frames.size());
    // Every mismatch is counted, but only the first five are printed, so a steady drift does not
    // flood the output with thousands of failures.
    if (static_cast<int>(log.frames.size()) != (due ? 1 : 0) && ++misplaced <= 5) {
      ADD_FAILURE() << "frame " << i << ": " << log.frames.size() << " events for the stretch " << before << " to "
                    << after;
    }
  }
  EXPECT_EQ(misplaced, 0);
  // Rounding in the summed steps can move the last cycle's event just over the end of the hour,
  // hence the tolerance of 1. The exact placing is checked by the misplaced count.
  EXPECT_NEAR(fired, 4500, 1);
}

TEST_F(PlaybackFixture, MarkersSetTheTagAndMutedEventsReachNoListener) {
  TaskRef clip = MakeClip(kPlaybackStillClip, 0,
                          {PlaybackEventAt(5, PlaybackTask::kMarkerEvent, 0x00020007u),
                           PlaybackEventAt(20, PlaybackTask::kMarkerEvent, 9)});
  // The markers are read when the events are attached, so they are known before the clip has
  // advanced at all.
  EXPECT_EQ(clip->m_firstMarker, 7u);  // the low half only
  EXPECT_EQ(clip->m_lastMarker, 9u);
  context.m_eventsMuted = true;
  // 0.2 s is frame 6, just past the marker at frame 5. Muting holds back the listener only: the
  // tag is still set, and with all 32 bits of the value, unlike the first marker.
  clip->Advance(0.2f, nullptr);
  EXPECT_EQ(context.m_currentTag, 0x00020007u);
  EXPECT_TRUE(log.frames.empty());
  context.m_eventsMuted = false;
  // Goes on to 0.7 s, or frame 21, and so passes the marker at frame 20, which the listener now
  // hears too.
  clip->Advance(0.5f, nullptr);
  EXPECT_EQ(context.m_currentTag, 9u);
  EXPECT_EQ(log.frames, (std::vector<uint16_t>{20}));
}

TEST_F(PlaybackFixture, AHeldClipNeitherAdvancesNorPlaysAndKeepsItsLastMarker) {
  TaskRef clip = MakeClip(kPlaybackWalkClip, 0,
                          {PlaybackEventAt(0, PlaybackTask::kMarkerEvent, 3), PlaybackEventAt(12, PlaybackTask::kHoldEvent),
                           PlaybackEventAt(25, PlaybackTask::kMarkerEvent, 4)});
  // The hold event takes effect as soon as it is attached; the clip never has to reach its frame
  // 12.
  EXPECT_TRUE(Clip(clip)->Held());
  EXPECT_FALSE(clip->IsPlaying());
  for (int i = 0; i < 3; ++i) clip->Advance(0.3f, nullptr);
  EXPECT_EQ(Clip(clip)->Elapsed(), 0.0f);
  // The tag is that of the last marker, at frame 25, although the clip's time never leaves 0.
  // Nothing is sent to the listener, not even for the marker at frame 0.
  EXPECT_EQ(context.m_currentTag, 4u);
  EXPECT_TRUE(log.frames.empty());
}

TEST_F(PlaybackFixture, NegativeAndNaNStepsCountAsZero) {
  TaskRef clip = MakeClip(kPlaybackWalkClip, 0);
  clip->Advance(0.25f, nullptr);
  clip->Advance(-1.0f, nullptr);
  // Added as it is, a NaN would stay in the elapsed time for good. 0.25 is exact in binary, so the
  // checks below can compare for equality.
  clip->Advance(std::numeric_limits<float>::quiet_NaN(), nullptr);
  EXPECT_EQ(Clip(clip)->Elapsed(), 0.25f);
  EXPECT_EQ(Clip(clip)->LocalTime(), 0.25f);
}

TEST_F(PlaybackFixture, AdvancingWithoutAPoseSamplesNothing) {
  TaskRef clip = MakeClip(kPlaybackWalkClip, 0, {PlaybackEventAt(3)});
  clip->Advance(0.5f, nullptr);
  EXPECT_EQ(log.frames, (std::vector<uint16_t>{3}));
  kc::JointPose pose[kc::kPoseJoints];
  // A value the bind pose does not have, to show that sampling writes the hips anew instead of
  // leaving them untouched.
  pose[1].translation[0] = 42.0f;
  clip->Advance(0.1f, pose);
  // The clip names only the root; the hips keep their bind pose.
  EXPECT_EQ(pose[1].translation[2], 1.0f);
  EXPECT_EQ(pose[1].translation[0], 0.0f);
}

// The root's translation and turn as the walk clip stores them at time t.
void PlaybackWalkRootAt(float t, float* p, float* q) {
  // The keys 0, 1 and 2 lie half a second apart, which is 2 units a second.
  p[0] = 2.0f * t;
  p[1] = p[2] = 0.0f;
  // The clip turns 90 degrees in a second and a quaternion holds half the angle, hence 45 degrees
  // times t: at 0.5 s the half angle is 22.5 and the turn 45 degrees.
  const float half = 45.0f * t * 3.14159265f / 180.0f;
  q[0] = q[1] = 0.0f;
  q[2] = std::sin(half);
  q[3] = std::cos(half);
}

TEST_F(PlaybackFixture, RootMotionOfSampleAtIsTheStepSinceTheLastSampleAcrossTheWrap) {
  TaskRef clip = MakeClip(kPlaybackWalkClip, 0);
  kc::JointPose pose[kc::kPoseJoints];
  // From 0 to 0.5: 1.0 along x in the clip's start frame, a 22.5 degree turn.
  clip->Advance(0.5f, pose);
  EXPECT_NEAR(pose[0].translation[0], 1.0f, 2e-3);
  EXPECT_NEAR(pose[0].translation[1], 0.0f, 2e-3);
  // The z part is the sine of half the turn. The argument comes to 22.5 degrees, which belongs to
  // the clip's 45 degree key at 0.5 s.
  EXPECT_NEAR(pose[0].rotation[2], std::sin(22.5f * 3.14159265f / 360.0f * 2.0f), 2e-3);
  // Each step is expressed in the frame the root has turned to so far.
  clip->Advance(0.25f, pose);
  float expected[3];
  // From 0.5 to 0.75 s the clip moves 0.25 * 2 = 0.5 along its own x axis.
  const float d[3] = {0.5f, 0.0f, 0.0f};
  float acc[4];
  float p[3];
  PlaybackWalkRootAt(0.5f, p, acc);  // accumulated turn so far, from a start at identity
  float inverse[4];
  kc::QuatInverse(inverse, acc);
  // Turning the step back by the 45 degrees reached so far gives about (0.354, -0.354, 0).
  PlaybackTask::QuatRotate(expected, inverse, d);
  EXPECT_NEAR(pose[0].translation[0], expected[0], 3e-3);
  EXPECT_NEAR(pose[0].translation[1], expected[1], 3e-3);
  // Across the end: 0.75 -> 0.25 goes forward through the end (0.5 + 0.5), never backwards.
  clip->Advance(0.5f, pose);
  float pos[3] = {pose[0].translation[0], pose[0].translation[1], pose[0].translation[2]};
  // The length does not depend on the frame the step is expressed in. It alone cannot tell forward
  // from backward, since 0.5 - 1.5 has length 1 as well; the sign of the angle below does that.
  const float length = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1]);
  EXPECT_NEAR(length, 1.0f, 5e-3);
  const float angle = 2.0f * std::atan2(pose[0].rotation[2], pose[0].rotation[3]);
  EXPECT_NEAR(angle, 45.0f * 3.14159265f / 180.0f, 3e-3);  // a forward turn, not -90
}

TEST_F(PlaybackFixture, MotionDeltaTurnAngleAndSampleReportTheRoot) {
  TaskRef clip = MakeClip(kPlaybackWalkClip, 1);
  float delta[3];
  // The motion over the whole clip, from the first key to the last: 2 along x and a quarter turn,
  // without any advance before it.
  clip->GetMotionDelta(delta);
  EXPECT_NEAR(delta[0], 2.0f, 1e-3);
  EXPECT_NEAR(clip->GetTurnAngle(), 3.14159265f / 2.0f, 2e-3);
  float motion[3];
  float heading = 0.0f;
  kc::JointPose pose[kc::kPoseJoints];
  clip->Sample(0.0f, 0.5f, pose, motion, &heading);
  EXPECT_NEAR(motion[0], 1.0f, 1e-3);
  EXPECT_NEAR(heading, 45.0f * 3.14159265f / 180.0f, 2e-3);  // the 45 degree key
  // Sample moves the elapsed time to the end of the stretch but leaves the local time where it
  // was.
  EXPECT_EQ(Clip(clip)->LocalTime(), 0.0f);
  EXPECT_EQ(Clip(clip)->Elapsed(), 0.5f);
}

TEST_F(PlaybackFixture, SeekFiresTheStretchAcrossTheEnd) {
  TaskRef clip = MakeClip(kPlaybackStillClip, 0, {PlaybackEventAt(3), PlaybackEventAt(27)});
  // The target lies before the start, so the stretch runs through the clip's end: frame 27 at 0.9
  // s fires first, then frame 3 at 0.1 s. Pose, motion and heading may each be null.
  clip->Seek(0.8f, 0.2f, nullptr, nullptr, nullptr);
  EXPECT_EQ(log.frames, (std::vector<uint16_t>{27, 3}));
  EXPECT_EQ(Clip(clip)->Elapsed(), 0.2f);
}

TEST_F(PlaybackFixture, ClonesOfClipsAreEmptyAndNullTasksShareThemselves) {
  TaskRef clip = MakeClip(kPlaybackWalkClip, 0);
  EXPECT_FALSE(clip->Clone());
  TaskRef null = PlaybackTask::Null::Create();
  // The null task hands out itself, so a copy is just one more reference to the same object.
  EXPECT_EQ(null->Clone().get(), null.get());
  TaskRef reference = PlaybackTask::ReferencePose::Create();
  EXPECT_FALSE(reference->Clone());
  EXPECT_TRUE(reference->IsFallback());
  EXPECT_FALSE(null->IsFallback());
  EXPECT_FALSE(clip->IsFallback());
  kc::JointPose pose[kc::kPoseJoints];
  pose[1].translation[2] = 8.0f;
  reference->Advance(0.1f, pose);
  EXPECT_EQ(pose[1].translation[2], 1.0f);
  // The pose still holds what the reference pose wrote, and the null task must leave it that way.
  null->Advance(0.1f, pose);
  EXPECT_EQ(pose[1].translation[2], 1.0f);
  EXPECT_FALSE(reference->IsPlaying());
  EXPECT_FALSE(null->IsPlaying());
}

TEST_F(PlaybackFixture, AQueueMovesOnWhenItsFrontStopsAndKeepsItsLastTask) {
  TaskRef queueRef = PlaybackTask::Sequence::Create();
  auto* queue = static_cast<PlaybackTask::Sequence*>(queueRef.get());
  EXPECT_FALSE(queue->IsPlaying());
  TaskRef a = MakeClip(kPlaybackStillClip, 1, {PlaybackEventAt(0, PlaybackTask::kMarkerEvent, 11)});
  TaskRef b = MakeClip(kPlaybackStillClip, 1);
  TaskRef c = MakeClip(kPlaybackStillClip, 1, {PlaybackEventAt(9, PlaybackTask::kMarkerEvent, 12)});
  ASSERT_TRUE(queue->Append(a));
  ASSERT_TRUE(queue->Append(b));
  ASSERT_TRUE(queue->Append(c));
  // The queue takes its tag from the first marker of the clip at its front and its last marker
  // from the clip at its back.
  EXPECT_EQ(queue->m_tag, 11u);
  EXPECT_EQ(queue->m_lastMarker, 12u);
  EXPECT_EQ(queue->GetDuration(), 3.0f);
  EXPECT_TRUE(queue->IsPlaying());
  // The step ends the first clip, and the queue drops it within the same advance, so the second is
  // already at the front.
  queue->Advance(1.0f, nullptr);
  EXPECT_EQ(queue->Count(), 2u);
  EXPECT_EQ(queue->At(0), b.get());
  queue->Advance(1.0f, nullptr);
  EXPECT_EQ(queue->Count(), 1u);
  EXPECT_EQ(queue->At(0), c.get());
  // The last clip has ended after the first of these steps. It stays in the queue as the only
  // task, and its elapsed time stops at its length of 1.0 s.
  for (int i = 0; i < 3; ++i) queue->Advance(1.0f, nullptr);
  EXPECT_EQ(queue->Count(), 1u);
  EXPECT_FALSE(queue->IsPlaying());
  EXPECT_EQ(Clip(c)->Elapsed(), 1.0f);

  TaskRef replacement = MakeClip(kPlaybackWalkClip, 0);
  queue->ReplaceCurrent(replacement);
  EXPECT_EQ(queue->At(0), replacement.get());
  EXPECT_EQ(queue->Last(), replacement.get());
  // Starts at 1 because the replacement already fills one slot.
  for (uint32_t i = 1; i < PlaybackTask::Sequence::kCapacity; ++i) ASSERT_TRUE(queue->Append(PlaybackTask::Null::Create()));
  EXPECT_FALSE(queue->Append(PlaybackTask::Null::Create()));  // the 33rd is refused
  EXPECT_EQ(queue->Count(), PlaybackTask::Sequence::kCapacity);
  TaskRef copy = queue->Clone();
  ASSERT_TRUE(copy);
  // Clips do not copy; the null tasks do.
  EXPECT_EQ(static_cast<PlaybackTask::Sequence*>(copy.get())->Count(), PlaybackTask::Sequence::kCapacity - 1);
}

std::string PlaybackOracleHex(const kc::Channel& channel) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (uint32_t i = 0; i < channel.GetSize(); ++i) {
    // High digit first, two digits a byte, so the text keeps the order of the stored bytes.
    hex += kDigits[channel.RecordBytes()[i] >> 4];
    hex += kDigits[channel.RecordBytes()[i] & 15];
  }
  return hex;
}

// The walk clip's stored channels, then the root motion of a run of advances (the wrap among
// them), seeks and samples, for the NumPy oracle of tests/oracles.
TEST(OracleVectors, PlaybackRootMotion) {
  VectorFile out("anim_root_motion.txt");
  OPEN_OR_SKIP(out);
  // gtest does not allow TEST and TEST_F in one suite, so this test starts and stops a world of
  // its own instead of using the fixture.
  PlaybackWorld world;
  world.Start();
  const auto* data = dynamic_cast<const kc::AnimationData*>(kc::GetLevelAnimationTable()->Find(kPlaybackWalkClip));
  ASSERT_NE(data, nullptr);
  std::string frames;
  // Joined by commas into a single word, 0,15,30 for this clip, so that it stays one column of the
  // line.
  for (uint32_t i = 0; i < data->Keys()->Count(); ++i) frames += (i ? "," : "") + std::to_string(data->Keys()->Frame(i));
  const auto* translation = dynamic_cast<const kc::F3Channel*>(data->Translation(0));
  ASSERT_NE(translation, nullptr);
  std::string components;
  for (int i = 0; i < 3; ++i) {
    components += std::string(translation->Component(i)->GetTypeName()) + "=" +
                  PlaybackOracleHex(*translation->Component(i)) + (i < 2 ? "/" : "");
  }
  out.Word("clip").Word(frames.c_str()).Floats({data->Duration()}).Word(data->Rotation(0)->GetTypeName());
  out.Word(PlaybackOracleHex(*data->Rotation(0)).c_str()).Word(components.c_str()).End();

  struct PlaybackOracleStep {
    const char* op;
    float a, b;
  };
  // The steps share one clip, so each starts from the state the last one left. The first three
  // advances reach 0.85 s and the fourth crosses the end to 0.15 s. A zero step, backward
  // stretches and a sample of no length are among them.
  const std::vector<PlaybackOracleStep> steps = {
      {"advance", 0.1f, 0}, {"advance", 0.3f, 0},  {"advance", 0.45f, 0}, {"advance", 0.3f, 0},
      {"advance", 0.0f, 0}, {"advance", 0.95f, 0}, {"sample", 0.2f, 0.6f}, {"sample", 0.7f, 0.1f},
      {"advance", 0.2f, 0}, {"seek", 0.9f, 0.3f},  {"advance", 0.25f, 0}, {"seek", 0.1f, 0.5f},
      {"advance", 0.8f, 0}, {"sample", 0.4f, 0.4f}, {"advance", 0.33f, 0},
  };
  TaskRef clip = world.MakeClip(kPlaybackWalkClip, 0);
  for (const auto& step : steps) {
    // A fresh pose for each step, so that no output line can show values left over from the step
    // before.
    kc::JointPose pose[kc::kPoseJoints];
    // An advance reports no motion or heading, so these zeros fill its columns and every step line
    // has the same width.
    float motion[3] = {0, 0, 0};
    float heading = 0.0f;
    if (std::string(step.op) == "advance") {
      clip->Advance(step.a, pose);
    } else if (std::string(step.op) == "seek") {
      clip->Seek(step.a, step.b, pose, motion, &heading);
    } else {
      clip->Sample(step.a, step.b, pose, motion, &heading);
    }
    const float* d = pose[0].translation;
    const float* q = pose[0].rotation;
    out.Word("step").Word(step.op).Floats({step.a, step.b, d[0], d[1], d[2], q[0], q[1], q[2], q[3]});
    out.Floats({motion[0], motion[1], motion[2], heading}).End();
  }
  // The clip is let go while the systems it was made from are still running; Stop ends the level
  // and shuts them down.
  clip.Reset();
  world.Stop();
}

}  // namespace
