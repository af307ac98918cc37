// The actions that put a soldier's body to work: the heading of a direction, the mounted-gun
// weights and the crouching poses as tables; then, on real soldiers of the AI scene (the real
// animation controller over the generated Locomotion bank), the state action's requests,
// timing, rig holding, turning and leaving, the mounted-gun action's weights, the locomotion
// action's walk along a path, and what MountGun and QueueIdleState queue or refuse.

#include "ai/ai_state_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ai/ai_actions.h"
#include "ai_scene.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "engine/math/quaternion.h"
#include "engine/name_hash.h"

namespace ai_state_actions_test {
namespace {

namespace kc = Kesta::Character;

constexpr float kHalfPi = 1.5707963f;
constexpr float kPi = 3.14159265f;
// An entry of the Locomotion bank that plays once, for about a second.
const uint32_t kLocomotionSet = Crc32String("Locomotion");
const uint32_t kWalkEntry = Crc32String("WALK");

// Headings grow from +y toward -x and wrap into [0, 360), so they behave like atan2(-x, y) in
// degrees: (3, 3) gives -45, which wraps to 315, and (-2, -2) gives 135. The length of the
// direction does not matter, as the (0, 7) row shows.
TEST(StateActionHeading, DirectionsGiveTheirHeadingsInDegrees) {
  struct Row {
    float x, y, degrees;
  } rows[] = {
      {0.0f, 1.0f, 0.0f},     {1.0f, 0.0f, 270.0f},  {-1.0f, 0.0f, 90.0f},
      {0.0f, -1.0f, 180.0f},  {0.0f, 7.0f, 0.0f},    {3.0f, 3.0f, 315.0f},
      {-2.0f, -2.0f, 135.0f}, {1e-20f, 1.0f, 0.0f},  // 360 becomes 0
  };
  for (const Row& row : rows) {
    const float h = AIHeadingDegrees(row.x, row.y);
    EXPECT_NEAR(h, row.degrees, 1e-3f) << row.x << ", " << row.y;
    // The upper bound is exclusive. For (1e-20, 1) the angle is a tiny negative number, and adding
    // 360 to it rounds to exactly 360 in a float, so the wrap has to be checked again after the
    // addition.
    EXPECT_LT(h, 360.0f);
  }
}

// The weights are fractions of the gun's reach, not angles: the rows fit yaw / 60 degrees and
// pitch / 40 degrees, each held within 0.98 either way. Positive yaw is toward +x of an unturned
// gun, the opposite sense to a heading, and positive pitch is up.
TEST(StateActionGunWeights, YawAndPitchFollowTheTargetWithinTheirLimits) {
  // The gun frame stands 0.3 above the rig: a target at that height straight ahead is (0, 0).
  const float kTan20 = std::tan(20.0f * kPi / 180.0f);
  const float kTan60 = std::tan(60.0f * kPi / 180.0f);
  // Worked rows: the target (5, 8.66) lies atan(5 / 8.66) = 30 degrees aside, and 30 / 60 = 0.5; a
  // rise of 3.64 over 10 ahead is 20 degrees, and 20 / 40 = 0.5. The turned gun at heading pi / 2
  // looks along -x, so a target 10 to that side is dead ahead.
  struct Row {
    const char* name;
    RQ::Vector3 rig;
    float facing;
    RQ::Vector3 target;
    float yaw, pitch;
  } rows[] = {
      {"straight ahead", {0, 0, 0}, 0.0f, {0, 10, 0.3f}, 0.0f, 0.0f},
      {"ahead of a turned gun", {2, 3, 1}, kHalfPi, {-8, 3, 1.3f}, 0.0f, 0.0f},
      {"90 degrees aside", {0, 0, 0}, 0.0f, {10, 0, 0.3f}, 0.98f, 0.0f},
      {"90 degrees the other way", {0, 0, 0}, 0.0f, {-10, 0, 0.3f}, -0.98f, 0.0f},
      {"30 degrees aside", {0, 0, 0}, 0.0f, {5, 5 * std::sqrt(3.0f), 0.3f}, 0.5f, 0.0f},
      {"20 degrees up", {0, 0, 0}, 0.0f, {0, 10, 0.3f + 10 * kTan20}, 0.0f, 0.5f},
      {"60 degrees up: held at 40", {0, 0, 0}, 0.0f, {0, 10, 0.3f + 10 * kTan60}, 0.0f, 0.98f},
      {"60 degrees down: held at 40", {0, 0, 0}, 0.0f, {0, 10, 0.3f - 10 * kTan60}, 0.0f, -0.98f},
      {"on the gun itself", {1, 1, 0}, 0.0f, {1, 1, 0.3f}, 0.0f, 0.0f},
  };
  for (const Row& row : rows) {
    // With the target on the gun frame itself the direction has no length. The result must then be
    // plain zeros, since a NaN would fail both comparisons.
    const AIGunWeights w = AIGunAimWeights(row.rig, row.facing, row.target);
    EXPECT_NEAR(w.yaw, row.yaw, 1e-4f) << row.name;
    EXPECT_NEAR(w.pitch, row.pitch, 1e-4f) << row.name;
  }
}

TEST(StateActionPoses, TheThirtyFourCrouchingPosesGiveStanceOne) {
  const uint32_t crouching[] = {
      0x0CC0E920, 0x0FCD71C0, 0x1FAA7769, 0x494009B9, 0x559953C0, 0x62C5C7C6, 0x671209F5,
      0x6B2B9DAA, 0x708E349E, 0x74A74C0A, 0x7B0F22B6, 0x7B4F20D8, 0x7E13227F, 0x818D7E45,
      0x88EC4611, 0x90FB7D42, 0x951871A6, 0x9571C9E7, 0x9F2A76E1, 0xA5B0D99B, 0xB1887CDB,
      0xB6BB3CF5, 0xB83D1611, 0xC2DEBFEC, 0xC88FFCFC, 0xCB58C367, 0xDB6C5DE4, 0xE166ED08,
      0xE387E6D8, 0xE913B27B, 0xF0488A24, 0xFADFBA3A, 0xFB28548A, 0xFC92DABF};
  // The count guards the table: a row dropped or added by accident would otherwise pass unnoticed,
  // because the loop only checks what is listed.
  ASSERT_EQ(sizeof(crouching) / sizeof(crouching[0]), 34u);
  for (uint32_t pose : crouching) {
    EXPECT_EQ(AIPose_Stance(pose), 1u) << std::hex << pose;
    // A neighbouring hash is another pose.
    EXPECT_EQ(AIPose_Stance(pose + 1), 2u) << std::hex << pose + 1;
  }
  EXPECT_EQ(Crc32String("CROUCH"), AIPose::kCrouch) << "the upper-case name hash";
  // Stance 2 is the answer for whatever is not in the crouching table, including 0 and the largest
  // hash, so an unknown pose stands.
  for (uint32_t standing : {0u, AIPose::kIdle, AIPose::kMountGun, 0xFFFFFFFFu}) {
    EXPECT_EQ(AIPose_Stance(standing), 2u) << std::hex << standing;
  }
}

class StateActionScene : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a half-built scene. TearDown still
  // follows, and the scene's own ready flag then decides what there is to release.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.SetUp()); }
  void TearDown() override { scene.TearDown(); }
  static CSoldierAI& AI(CSoldier* soldier) { return aiscene::Scene::AI(soldier); }
  // Where the soldier stands: its feet.
  static RQ::Vector3 Where(CSoldier* soldier) { return soldier->FootPosition(); }
  // A rig's forward axis, from its rotation.
  static RQ::Vector3 Forward(const CRuntimeRig* rig) {
    // Row 1 of the rotation is the rig's local y axis in world space, the way it faces: (0, 1, 0)
    // at heading 0 and (-1, 0, 0) at heading pi / 2.
    RQ::Matrix4 m;
    RQ::Quaternion(rig->rotation[0], rig->rotation[1], rig->rotation[2], rig->rotation[3]).ToMatrix(m);
    return m.Row(1);
  }
  aiscene::Scene scene;
};

TEST_F(StateActionScene, ALoopingUntimedActionAsksAgainEachTimeItsStateEnds) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* rig = scene.Rig(0x12345u, kLocomotionSet, {0, 0, 0});
  CSoldierAI& ai = AI(soldier);
  // The push already runs Init, so the state, the posture and the rig's occupant can be checked
  // before any frame. No state is passed here, which is why the rig's own is used.
  CAIStateAction* action = PushStateAction(&ai, rig, kWalkEntry, nullptr, kNoVoiceEvent);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->State(), kLocomotionSet) << "the rig's state";
  EXPECT_EQ(action->GetStateHash(), kWalkEntry) << "the pose names it";
  EXPECT_EQ(rig->GetOccupant(), ai.GetRigUser()) << "Init enters the rig";
  EXPECT_EQ(ai.GetPosture(), 2) << "a standing pose";
  action->loop = 1;

  scene.Frame();
  EXPECT_EQ(action->Requests(), 1);
  // Entering and holding are two steps: the push makes the soldier the rig's occupant, and only
  // the first update makes the rig the one its rig user holds.
  EXPECT_EQ(ai.GetRigUser()->GetRig(), rig) << "the first update holds the soldier in the rig";
  // The clip plays about a second; each end brings one new request, and the action stays.
  std::vector<int> requestFrames;
  // Frame 1 has already run, so the count goes on from 2. Up to frame 200 is about 3.3 seconds,
  // enough for a clip of about a second to end at least twice.
  for (int frame = 2; frame <= 200; ++frame) {
    const int before = action->Requests();
    scene.Frame();
    if (action->Requests() != before) requestFrames.push_back(frame);
  }
  ASSERT_EQ(ai.GetActionStack()->Count(), 1) << "never finished";
  ASSERT_GE(requestFrames.size(), 2u);
  // Thirty frames are half a second, well under the clip's length. The bound leaves room for
  // blending but catches an action that asks again on every update.
  EXPECT_GT(requestFrames[0], 30) << "not before the clip ended";
  EXPECT_GT(requestFrames[1] - requestFrames[0], 30);
}

TEST_F(StateActionScene, ATimedActionEndsAfterItsTimeWhateverTheAnimationDoes) {
  // The time is taken off in each update and the action finishes once none is left: 30.5 ticks
  // leave 0.5 after frame 30, so frame 31 ends it. Even 0 ticks needs one update, because the
  // finish is decided there.
  struct Row {
    float ticks;
    int frames;  // the update that finishes it
  } rows[] = {{0.0f, 1}, {1.0f, 1}, {30.0f, 30}, {30.5f, 31}};
  for (const Row& row : rows) {
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CAIStateAction* action =
        PushStateAction(&AI(soldier), scene.Rig(0x1u, kLocomotionSet, {0, 0, 0}), kWalkEntry,
                        nullptr, kNoVoiceEvent);
    ASSERT_NE(action, nullptr);
    action->timed = 1;
    action->timeLeft = row.ticks;
    // With looping on, the end of the clip cannot finish the action, so the time is the only thing
    // that can.
    action->loop = 1;
    const int frames = scene.RunUntil([&] { return AI(soldier).GetActionStack()->IsEmpty(); }, 100);
    EXPECT_EQ(frames, row.frames) << row.ticks << " ticks";
  }
}

TEST_F(StateActionScene, InitTakesTheCrouchStanceAndAGivenStateOverTheRigs) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* rig = scene.Rig(0x1u, 0xABCDu, {0, 0, 0});
  CSoldierAI& ai = AI(soldier);
  // This action is never pushed, so the test owns it and deletes it itself; pushed actions belong
  // to the stack.
  auto* crouched = new CAIStateAction();
  crouched->Init(&ai, rig, AIPose::kCrouch, 0x5555u);
  EXPECT_EQ(ai.GetPosture(), 1);
  // The state given to Init wins over the rig's 0xABCD; the rig's state is only used when none is
  // given.
  EXPECT_EQ(crouched->State(), 0x5555u);
  EXPECT_TRUE(crouched->IsReady());
  delete crouched;
  // Without a rig there is no state to ask for: the action is not ready and ends at once.
  CAIStateAction* bare = PushStateAction(&ai, nullptr, AIPose::kCrouch, nullptr, kNoVoiceEvent);
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(bare->IsReady());
  scene.Frame();
  EXPECT_TRUE(ai.GetActionStack()->IsEmpty());
}

TEST_F(StateActionScene, ThePendingGunFlagReachesTheSoldierAtTheNextUpdate) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CAIStateAction* action = PushStateAction(&AI(soldier), scene.Rig(0x1u, kLocomotionSet, {0, 0, 0}),
                                           kWalkEntry, nullptr, kNoVoiceEvent);
  ASSERT_NE(action, nullptr);
  action->loop = 1;
  // The setter only records the wish. The soldier changes in the action's next update, hence the
  // check on both sides of the frame.
  action->SetPendingGunFlag(true);
  EXPECT_FALSE(soldier->UsingMountedGun());
  scene.Frame();
  EXPECT_TRUE(soldier->UsingMountedGun());
  // Clearing has to be carried over too, so a pending false is not the same as nothing pending.
  action->SetPendingGunFlag(false);
  scene.Frame();
  EXPECT_FALSE(soldier->UsingMountedGun());
}

TEST_F(StateActionScene, TheDestructorLeavesTheRigsItShouldAndNoOthers) {
  // The rule under test: an action gives up its rig when the soldier never came to hold it, or
  // when leaveRigAtEnd is set. Otherwise the soldier stays in the rig, ready for whatever action
  // comes next.
  struct Row {
    const char* name;
    bool updated;        // the soldier came to hold the action's rig
    bool leaveRigAtEnd;
    bool occupiedAfter;  // the action's rig
    bool holdsAfter;     // the soldier's rig user still holds a rig
  } rows[] = {
      {"entered but never held", false, false, false, false},
      {"held, kept", true, false, true, true},
      {"held, left at the end", true, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    CRuntimeRig* rig = scene.Rig(0x1u, kLocomotionSet, {0, 0, 0});
    CAIStateAction* action = PushStateAction(&ai, rig, kWalkEntry, nullptr, kNoVoiceEvent);
    ASSERT_NE(action, nullptr);
    action->loop = 1;
    action->leaveRigAtEnd = row.leaveRigAtEnd ? 1 : 0;
    if (row.updated) scene.Frame();
    // Clearing the stack destroys the action, and its destructor does the leaving that the next
    // two checks look for.
    ai.GetActionStack()->Clear();
    EXPECT_EQ(rig->GetOccupant() != nullptr, row.occupiedAfter);
    EXPECT_EQ(ai.GetRigUser()->GetRig() != nullptr, row.holdsAfter);
  }
}

TEST_F(StateActionScene, ARigTurnedToItsTargetFacesItFromHalfWay) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {6, 8, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  struct Row {
    const char* name;
    RQ::Vector3 rig;
    float standOff;
    bool turns;
  } rows[] = {
      {"from the origin", {0, 0, 0}, 0.0f, true},
      {"a metre short", {0, 0, 0}, 1.0f, true},
      {"from behind it", {6, 20, 0}, 2.0f, true},
      {"on the target", {6, 8, 0}, 0.0f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RQ::Vector3 target;
    target = enemy->FootPosition();
    // On the target means exactly where the soldier stands now.
    const RQ::Vector3 from = row.turns ? row.rig : target;
    // The rig starts at heading 0.3, which faces none of the targets, so a turn shows up and a rig
    // left alone can be told apart.
    CRuntimeRig* rig = scene.Rig(0x1u, kLocomotionSet, from, 0.3f);
    CAIStateAction* action = PushStateAction(&AI(soldier), rig, kWalkEntry, enemy, kNoVoiceEvent);
    ASSERT_NE(action, nullptr);
    action->turnToTarget = 1;
    action->standOff = row.standOff;
    action->loop = 1;
    scene.Frame();
    // The enemy's feet are read again because the frame updates it as well, and the rig was placed
    // by where it stood during that frame.
    target = enemy->FootPosition();
    const RQ::Vector3 placed(rig->position[0], rig->position[1], rig->position[2]);
    // From the target's own position there is no direction to normalize, so the rig must keep both
    // its heading and its place.
    if (!row.turns) {
      EXPECT_NEAR(rig->GetHeading(), 0.3f, 1e-5f) << "no direction, no turn";
      EXPECT_NEAR((placed - from).Length(), 0.0f, 1e-5f);
    } else {
      RQ::Vector3 d = target - row.rig;
      d.Normalize();
      const RQ::Vector3 forward = Forward(rig);
      EXPECT_NEAR(RQ::Dot(forward, d), 1.0f, 1e-5f) << "the rig faces its target";
      // The rig goes half way to the point standOff short of the target. From the origin to (6, 8)
      // with 1 m: the direction is (0.6, 0.8), the point is (5.4, 7.2), and the rig ends at (2.7,
      // 3.6).
      const RQ::Vector3 middle = (row.rig + target - d * row.standOff) * 0.5f;
      // The target settles on the ground by a millimetre after the update.
      EXPECT_NEAR((placed - middle).Length(), 0.0f, 5e-3f);
    }
    // The same soldier serves every row, so the stack is emptied to let the next row's action run
    // alone.
    AI(soldier).GetActionStack()->Clear();
  }
}

TEST_F(StateActionScene, TheMountedGunActionWeighsTheGunTowardTheTargetAndNeverEnds) {
  CSoldier* gunner = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {10, 10, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  CSoldierAI& ai = AI(gunner);
  scene.Aim(gunner, enemy);
  CRuntimeRig* gun = scene.Rig(0x1u, kLocomotionSet, {0, 0, 0});
  ASSERT_TRUE(ai.GetActionStack()->PushChain(new CAIMountedGunAction(gun)));
  static_cast<CAIMountedGunAction*>(ai.GetActionStack()->Level(0))->SetTarget(enemy);
  for (int i = 0; i < 30; ++i) scene.Frame();
  ASSERT_EQ(ai.GetActionStack()->Count(), 1);
  kc::SoldierAnimController& controller = *gunner->AnimController();
  RQ::Vector3 aim;
  ASSERT_TRUE(AI_TargetAimPoint(&ai, &aim));
  // The expected weights use the aim point as it is after the last frame, with the gun at the
  // origin and heading 0, where the rig was placed.
  const AIGunWeights expected = AIGunAimWeights(RQ::Vector3(0, 0, 0), 0.0f, aim);
  EXPECT_NEAR(controller.AnimParam_GetWeight8(), expected.yaw, 1e-5f);
  EXPECT_NEAR(controller.AnimParam_GetWeight12(), expected.pitch, 1e-5f);
  // A check by hand beside the computed one: (10, 10) is 45 degrees aside, and 45 / 60 = 0.75. The
  // tolerance is wide because the aim point is on the body and need not be exactly above that
  // spot.
  EXPECT_NEAR(controller.AnimParam_GetWeight8(), 0.75f, 0.05f) << "45 degrees to the gun's side";
  EXPECT_FALSE(controller.SpineAimHandle().IsEnabled()) << "the gun aims, not the spine";
}

TEST_F(StateActionScene, ALocomotionActionWalksItsPathAfterLeavingItsRig) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CSoldierAI& ai = AI(soldier);
  CRuntimeRig* rig = scene.Rig(0x1u, kLocomotionSet, {0, 0, 0});
  // Both calls are needed to stand where a finished state action would leave the soldier: one
  // makes it the rig's occupant, the other makes its rig user hold the rig.
  ai.GetRigUser()->EnterRig(rig, 0);
  ai.GetRigUser()->SetRig(rig);

  const float start[3] = {0, 0, 0}, corner[3] = {0, 6, 0}, end[3] = {-6, 6, 0};
  kc::MoveTarget to(end);
  // The end asks for heading pi / 2, which is -x, the direction of the last leg, with 722 as the
  // facing mode that the graph's current tag must show afterwards.
  to.SetFacing(kHalfPi, 722);
  auto* move = new CAILocomotionAction(kc::MoveTarget(start), to, 1);
  move->AppendPathPoint(kc::AimTarget(corner));
  // The corner is added before the transition is made, and the transition before the push, since a
  // move without one ends on its first update.
  ASSERT_TRUE(move->MakeTransition());
  ASSERT_TRUE(ai.GetActionStack()->PushChain(move));

  scene.Frame();
  EXPECT_EQ(rig->GetOccupant(), nullptr) << "the rig is left first";
  EXPECT_EQ(ai.GetRigUser()->GetRig(), nullptr);
  EXPECT_EQ(soldier->locomotionDriven, 1);
  float nearestCorner = 1e9f;
  const int frames = scene.RunUntil(
      [&] {
        // The predicate runs once after each frame, so it also serves to sample how close the walk
        // comes to the corner.
        nearestCorner = std::min(nearestCorner, (Where(soldier) - RQ::Vector3(0, 6, 0)).Length());
        return ai.GetActionStack()->IsEmpty();
      },
      900);
  ASSERT_GT(frames, 0) << "the move ended";
  // The walk rounds the corner; the straight line to the end passes 4.2 m from it.
  EXPECT_LT(nearestCorner, 1.5f) << "by way of the corner";
  EXPECT_LT((Where(soldier) - RQ::Vector3(-6, 6, 0)).Length(), 0.5f);
  EXPECT_NEAR(soldier->GetHeading(), kHalfPi, 0.05f);
  EXPECT_EQ(soldier->AnimController()->Graph().m_currentTag, 722u) << "the end's facing mode";
}

TEST_F(StateActionScene, ALocomotionActionWithoutATransitionEndsWithoutMoving) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  const float end[3] = {0, 8, 0};
  const float start[3] = {0, 0, 0};
  ASSERT_TRUE(AI(soldier).GetActionStack()->PushChain(
      new CAILocomotionAction(kc::MoveTarget(start), kc::MoveTarget(end), 1)));
  scene.Frame();
  EXPECT_TRUE(AI(soldier).GetActionStack()->IsEmpty());
  // Nothing was started: the flag that the walking test sees set to 1 stays 0 when the action ends
  // on its first update.
  EXPECT_EQ(soldier->locomotionDriven, 0);
  EXPECT_LT(Where(soldier).Length(), 0.01f);
}

TEST_F(StateActionScene, MountGunQueuesTheHoldAndTheAimOrRefuses) {
  CSoldier* gunner = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {0, 10, 0}, kPi);
  ASSERT_NE(enemy, nullptr);
  CSoldierAI& ai = AI(gunner);
  CRuntimeRig* gun = scene.Rig(0x1u, kLocomotionSet, {0, 0, 0});
  EXPECT_FALSE(MountGun(nullptr, enemy, gun));
  EXPECT_FALSE(MountGun(&ai, nullptr, gun)) << "no target";
  EXPECT_FALSE(MountGun(&ai, enemy, nullptr)) << "no gun rig";
  // A refusal must leave the stack as it was, with no half-queued hold.
  EXPECT_TRUE(ai.GetActionStack()->IsEmpty());

  // The hold lasts a random 0.25 to 1 second, turned into ticks: a fraction of 0.5 gives 0.25 +
  // 0.75 * 0.5 = 0.625 seconds, about 37.5 ticks.
  struct Row {
    float fraction;
    float ticks;
  } rows[] = {{0.0f, 0.25f * 59.94f}, {0.5f, 0.625f * 59.94f}};
  for (const Row& row : rows) {
    // The fraction is queued right before the call, with no frame between, so that no other draw
    // can take it before the hold time does.
    scene.random.Queue({row.fraction});
    ASSERT_TRUE(MountGun(&ai, enemy, gun));
    CAIStateAction* hold = static_cast<CAIStateAction*>(ai.GetActionStack()->Level(0));
    ASSERT_EQ(hold->GetTypeCode(), AIActionCode::kState);
    EXPECT_EQ(hold->PoseHash(), AIPose::kMountGun);
    EXPECT_EQ(hold->State(), kLocomotionSet);
    EXPECT_EQ(hold->Target(), enemy);
    EXPECT_EQ(hold->loop, 1);
    EXPECT_EQ(hold->timed, 1);
    EXPECT_NEAR(hold->timeLeft, row.ticks, 1e-3f);
    EXPECT_EQ(ai.GetPosture(), 2);
    // The hold and the aim form one chain on a single stack level: the timed hold plays first, and
    // the mounted-gun action waits behind it as next.
    ASSERT_NE(hold->next, nullptr);
    EXPECT_EQ(hold->next->GetTypeCode(), AIActionCode::kMountedGun);
    EXPECT_EQ(static_cast<CAIMountedGunAction*>(hold->next)->GunRig(), gun);
    ai.GetActionStack()->Clear();
  }
  // A full stack takes no more.
  for (int i = 0; i < CAIActionStack::kLevels; ++i) {
    ai.GetActionStack()->PushChain(new CAIVoiceAction(kNoVoiceEvent));
  }
  // No frame has run since the loop, so the voice actions still occupy every level and the refusal
  // comes from the full stack alone.
  EXPECT_FALSE(MountGun(&ai, enemy, gun));
  ai.GetActionStack()->Clear();
}

TEST_F(StateActionScene, QueueIdleStateTakesTheHeldRigAndRefusesWithoutOne) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CSoldierAI& ai = AI(soldier);
  // No rig held and none to select for the idle flag.
  EXPECT_FALSE(QueueIdleState(&ai));
  EXPECT_FALSE(QueueIdleState(nullptr));
  EXPECT_TRUE(ai.GetActionStack()->IsEmpty());
  CRuntimeRig* rig = scene.Rig(0x1u, kLocomotionSet, {0, 0, 0});
  // The soldier is put in the rig by hand, since QueueIdleState takes the rig already held.
  ai.GetRigUser()->EnterRig(rig, 0);
  ai.GetRigUser()->SetRig(rig);
  ASSERT_TRUE(QueueIdleState(&ai));
  const auto* idle = static_cast<const CAIStateAction*>(ai.GetActionStack()->Level(0));
  ASSERT_EQ(idle->GetTypeCode(), AIActionCode::kState);
  EXPECT_EQ(idle->Rig(), rig);
  // The idle state replaces the rig's own, which is the Locomotion set here.
  EXPECT_EQ(idle->State(), kAIIdleState);
  EXPECT_EQ(idle->PoseHash(), AIPose::kIdle);
  EXPECT_EQ(ai.GetPosture(), 2);
}

}  // namespace
}  // namespace ai_state_actions_test
