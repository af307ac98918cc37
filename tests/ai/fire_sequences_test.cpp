// The fire control's action sequences on real soldiers of the AI scene: the stance choice by
// the target's distance and sight and timer 0; the stance fire, timed stance, mounted-gun fire
// and close strike read back from the stack as levels of codes with their poses, targets, loops,
// times, slots and gun flags; the mounted-gun burst's range over many draws and a range given
// the wrong way round; and sequences that meet a full stack.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "ai/ai_actions.h"
#include "ai/ai_fire_actions.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_state_actions.h"
#include "ai/soldier_ai.h"
#include "ai_scene.h"
#include "engine/random.h"

namespace fire_sequences_test {
namespace {

using aiscene::Scene;

// The table holds codes 0 to 6, one pair of poses each. Code 7 is the first past its end, and
// 0xFFFFFFFF shows that the bound also holds for the largest unsigned code; both must give 0 from
// either lookup rather than read beyond the table.
TEST(FireSequenceTables, StanceCodesGiveTheirPosePairsAndZeroPastTheTable) {
  struct Row {
    uint32_t code, firing, follow;
  } rows[] = {{0, 0x09A4FC58, 0x7F4B7DC2}, {1, 0x74A74C0A, 0xB83D1611}, {2, 0x0CC0E920, 0xE387E6D8},
              {3, 0xC2DEBFEC, 0x62C5C7C6}, {4, 0x559953C0, 0xB1887CDB}, {5, 0xC72C315D, 0x89D37491},
              {6, 0xECA15EB5, 0x6DAF6A60}, {7, 0, 0},                   {0xFFFFFFFF, 0, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(AIStanceFirePose(row.code), row.firing) << row.code;
    EXPECT_EQ(AIStanceFollowPose(row.code), row.follow) << row.code;
  }
}

TEST(FireSequenceTables, TenThousandDrawsOfThreeToFiveFillSixToTenAndAReversedRangeGivesTwiceMin) {
  // A fixed generator state makes the ten thousand draws the same on every run, so a failure can
  // be repeated.
  RandomSetState(0x2468ACEu);
  std::set<uint32_t> seen;
  for (int i = 0; i < 10000; ++i) {
    const uint32_t n = AIMountedGunBurst(3, 5, RandomNext());
    // These bounds are asserts so that the first value out of range ends the test instead of
    // reporting thousands of failures.
    ASSERT_GE(n, 6u);
    ASSERT_LE(n, 10u);
    seen.insert(n);
  }
  // The bounds alone would pass for a constant result; the set shows that both ends and every
  // value between them are reached.
  EXPECT_EQ(seen, (std::set<uint32_t>{6, 7, 8, 9, 10}));
  // The result runs from twice lo to twice hi, and the draw picks within it by remainder. For 3 to
  // 5 that is 6 to 10, five values: draw 4 gives 6 + 4 = 10, and draw 5 wraps round to 6. Reversed
  // bounds ignore the draw, so 5 to 3 gives 10 for both of its draws. A wholly negative range
  // gives 0 rounds, not a huge unsigned number.
  struct Row {
    int32_t lo, hi;
    uint32_t draw, rounds;
  } rows[] = {{3, 5, 0, 6},          {3, 5, 4, 10},         {3, 5, 5, 6},
              {3, 5, 0xFFFFFFFF, 6},  // 4294967295 mod 5 = 0
              {5, 3, 12345, 10},      {4, 4, 7, 8},          {5, 3, 0xFFFFFFFF, 10},
              {0, 0, 99, 0},          {-3, -1, 3, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(AIMountedGunBurst(row.lo, row.hi, row.draw), row.rounds)
        << row.lo << ".." << row.hi << " draw " << row.draw;
  }
}

// Reads a soldier's action stack back as plain data. A level is a chain of actions linked through
// next, and level 0 is the front one, which runs before those behind it.
class FireSequenceScene : public aiscene::SceneTest {
 protected:
  // The codes of each level's chain.
  static std::vector<std::vector<uint32_t>> Levels(CSoldier* soldier) {
    std::vector<std::vector<uint32_t>> levels;
    for (int32_t i = 0; i < Stack(soldier).Count(); ++i) {
      levels.emplace_back();
      for (CAIAction* a = Stack(soldier).Level(i); a != nullptr; a = a->next) {
        levels.back().push_back(a->GetTypeCode());
      }
    }
    return levels;
  }
  // Gives null when the level has fewer actions than the index asks for. The callers cast the
  // result without a check, so they must compare the codes of all levels first.
  static CAIAction* At(CSoldier* soldier, int32_t level, int32_t index) {
    CAIAction* a = Stack(soldier).Level(level);
    for (int32_t i = 0; i < index && a != nullptr; ++i) a = a->next;
    return a;
  }
};

// With a target, timer 0 is set to 16 whether or not the target is seen, and the crouch needs it
// unseen and at least 10 away: 10 crouches, 8 does not. Without a target the timer is left as it
// was and decides alone: 15 crouches, 14.9 does not.
TEST_F(FireSequenceScene, TheStanceIsCrouchedOnlyForAnUnseenFarTargetOrNoneWhileTimerZeroHolds) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  struct Row {
    const char* name;
    float targetY;  // 0: no target
    bool visible;
    float timer0;
    float timer0After;
    uint8_t crouch;
  } rows[] = {
      {"unseen at 12", 12.0f, false, 0.0f, 16.0f, 1}, {"unseen at 8", 8.0f, false, 0.0f, 16.0f, 0},
      {"seen at 12", 12.0f, true, 0.0f, 16.0f, 0},    {"unseen at 10", 10.0f, false, 3.0f, 16.0f, 1},
      {"none, timer 14.9", 0.0f, false, 14.9f, 14.9f, 0},
      {"none, timer 15", 0.0f, false, 15.0f, 15.0f, 1},
      {"none, timer 0", 0.0f, false, 0.0f, 0.0f, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* target = row.targetY != 0.0f ? scene.Soldier(2, {0, row.targetY, 0}) : nullptr;
    Scene::Aim(soldier, target, row.visible);
    AI(soldier).GetTimerBlock()->Set(0, row.timer0);
    // Starts from the opposite of the expected stance, so a row cannot pass on a value left by the
    // row before or on a call that writes nothing.
    Fire(soldier).crouchVariant = 1 - row.crouch;
    Fire(soldier).prepared = 0;
    Fire(soldier).PrepareStance();
    EXPECT_EQ(Fire(soldier).prepared, 1);
    EXPECT_EQ(AI(soldier).GetTimerBlock()->Get(0), row.timer0After);
    EXPECT_EQ(Fire(soldier).crouchVariant, row.crouch);
    // The same soldier serves every row, so its aim is dropped before the target is released;
    // otherwise it would stay aimed at a soldier that is gone.
    Scene::Aim(soldier, nullptr);
    if (target != nullptr) scene.Release(target);
  }
}

// Each step queues one sequence on an emptied stack, compares the shape of the whole stack, then
// checks the fields of the single actions.
TEST_F(FireSequenceScene, EachSequenceQueuesItsLevels) {
  using L = std::vector<std::vector<uint32_t>>;
  const uint32_t STAT = AIActionCode::kState, AIDA = AIActionCode::kVoice,
                 STAF = AIActionCode::kFireBurst, MMGT = AIActionCode::kMountedGun,
                 WEAA = AIActionCode::kWeaponChore;
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  CSoldier* enemy = scene.Soldier(2, {0, 3, 0});
  ASSERT_NE(soldier, nullptr);
  ASSERT_NE(enemy, nullptr);
  CRuntimeRig* rig = scene.Rig(0x1u, 0xABCDu, {0, 0, 0});
  // The stance burst takes its length from this range as it stands, 3 to 5 rounds, while the
  // mounted gun doubles it to 6 to 10.
  AI(soldier).burstMin = 3;
  AI(soldier).burstMax = 5;

  // In the expected levels each inner list is one level and its codes are the actions chained in
  // it. The mounted gun puts three actions in a single level, while the close strike needs two
  // levels so that its release waits for the wind-up.
  struct Step {
    const char* name;
    int which;  // 0 stance fire, 1 timed stance, 2 mounted gun, 3 close strike
    uint32_t code;
    L levels;
  } steps[] = {
      {"stance fire 2", 0, 2, {{STAT}, {STAF, STAT}}},
      {"stance fire past the table", 0, 9, {{STAT}, {STAF, STAT}}},
      {"timed stance 4", 1, 4, {{STAT}}},
      {"mounted gun", 2, 0, {{STAF, STAT, MMGT}}},
      {"close strike", 3, 0, {{STAT, AIDA}, {STAT, WEAA}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Stack(soldier).Clear();
    // The mounted-gun step leaves the posture at 2, so each step starts again from 1.
    AI(soldier).posture = 1;
    switch (step.which) {
      case 0: Fire(soldier).QueueStanceFire(step.code, enemy, rig); break;
      case 1: Fire(soldier).QueueTimedStance(step.code, enemy, rig, 2.5f); break;
      case 2: Fire(soldier).QueueMountedGunFire(enemy, rig); break;
      default: Fire(soldier).QueueCloseStrike(enemy, rig); break;
    }
    // This has to be an assert: the casts below rely on each action being of the type its code
    // names, and on its being there at all.
    ASSERT_EQ(Levels(soldier), step.levels);
    if (step.which == 0) {
      auto* firing = static_cast<CAIStateAction*>(At(soldier, 0, 0));
      auto* burst = static_cast<CAIFireBurstAction*>(At(soldier, 1, 0));
      auto* follow = static_cast<CAIStateAction*>(At(soldier, 1, 1));
      // For code 9 both sides are 0, so a code past the table still queues the full sequence, only
      // with zero poses.
      EXPECT_EQ(firing->PoseHash(), AIStanceFirePose(step.code));
      EXPECT_EQ(firing->Target(), enemy);
      EXPECT_EQ(firing->loop, 0);
      EXPECT_EQ(burst->WeaponSlot(), 0u);
      EXPECT_GE(burst->Rounds(), 3u);
      EXPECT_LE(burst->Rounds(), 5u);
      EXPECT_EQ(follow->PoseHash(), AIStanceFollowPose(step.code));
      EXPECT_EQ(follow->Target(), enemy);
      EXPECT_EQ(follow->loop, 1) << "it loops beside the burst";
      EXPECT_EQ(follow->Rig(), rig);
      EXPECT_EQ(follow->State(), 0xABCDu) << "the rig's state";
    } else if (step.which == 1) {
      auto* stance = static_cast<CAIStateAction*>(At(soldier, 0, 0));
      EXPECT_EQ(stance->PoseHash(), AIStanceFirePose(step.code));
      EXPECT_EQ(stance->loop, 1);
      EXPECT_EQ(stance->timed, 1);
      // The 2.5 passed in is stored multiplied by 59.94: 2.5 * 59.94 = 149.85.
      EXPECT_FLOAT_EQ(stance->timeLeft, 149.85f);
    } else if (step.which == 2) {
      auto* burst = static_cast<CAIFireBurstAction*>(At(soldier, 0, 0));
      auto* fire = static_cast<CAIStateAction*>(At(soldier, 0, 1));
      auto* aim = static_cast<CAIMountedGunAction*>(At(soldier, 0, 2));
      EXPECT_EQ(burst->WeaponSlot(), 2u);
      EXPECT_GE(burst->Rounds(), 6u);
      EXPECT_LE(burst->Rounds(), 10u);
      EXPECT_EQ(fire->PoseHash(), kAIMountedGunFirePose);
      EXPECT_EQ(fire->loop, 1);
      EXPECT_EQ(fire->Target(), enemy);
      EXPECT_EQ(rig->GetOccupant(), AI(soldier).GetRigUser()) << "the gun rig is entered";
      EXPECT_EQ(AI(soldier).GetPosture(), 2);
      EXPECT_EQ(aim->GunRig(), rig);
      EXPECT_EQ(aim->Target(), enemy);
    } else {
      auto* windUp = static_cast<CAIStateAction*>(At(soldier, 0, 0));
      auto* voice = static_cast<CAIVoiceAction*>(At(soldier, 0, 1));
      auto* release = static_cast<CAIStateAction*>(At(soldier, 1, 0));
      auto* chore = static_cast<CAIWeaponChoreAction*>(At(soldier, 1, 1));
      EXPECT_EQ(windUp->PoseHash(), kAICloseStrikeWindUpPose);
      EXPECT_EQ(voice->VoiceEvent(), 2u);
      EXPECT_EQ(release->PoseHash(), kAICloseStrikeReleasePose);
      EXPECT_EQ(chore->Chore(), CAIWeaponChoreAction::kStrike);
      // The wind-up raises the soldier's mounted-gun flag, the release lowers it.
      soldier->SetUsingMountedGun(false);
      // The flag was cleared just above, so only the wind-up running in this frame can have raised
      // it.
      scene.Frame();
      EXPECT_TRUE(soldier->UsingMountedGun());
      // Removes the wind-up's level by hand instead of waiting for its pose to end, which brings
      // the release to the front for the next frame.
      Stack(soldier).PopFront();
      scene.Frame();
      EXPECT_FALSE(soldier->UsingMountedGun());
    }
  }
}

// The stack is filled with single-action levels until only the wanted number is free. A sequence
// whose push is refused must stop there; if it went on chaining its remaining actions, they would
// land on whichever level happened to be last.
TEST_F(FireSequenceScene, ASequenceThatMeetsAFullStackStopsAndJoinsNoOtherLevel) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* rig = scene.Rig(0x1u, 0xABCDu, {0, 0, 0});
  AI(soldier).burstMin = 3;
  AI(soldier).burstMax = 5;
  struct Row {
    const char* name;
    int free;  // levels left free
    int which;
    int levelsAfter;
  } rows[] = {
      {"stance fire, one free", 1, 0, 25}, {"stance fire, none free", 0, 0, 25},
      {"mounted gun, none free", 0, 2, 25}, {"close strike, one free", 1, 3, 25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack(soldier).Clear();
    for (int i = 0; i < CAIActionStack::kLevels - row.free; ++i) {
      ASSERT_TRUE(Stack(soldier).PushChain(new CAIVoiceAction(kNoVoiceEvent)));
    }
    // The last filler level, the one a stray action would join: with 25 levels and one left free
    // it is level 23, with none free level 24.
    CAIAction* foreign = Stack(soldier).Level(CAIActionStack::kLevels - row.free - 1);
    switch (row.which) {
      case 0: Fire(soldier).QueueStanceFire(1, nullptr, rig); break;
      case 2: Fire(soldier).QueueMountedGunFire(nullptr, rig); break;
      default: Fire(soldier).QueueCloseStrike(nullptr, rig); break;
    }
    // With one level free the first level of the sequence still goes in and only the second is
    // refused, so the count is 25 in these rows too.
    EXPECT_EQ(Stack(soldier).Count(), row.levelsAfter);
    EXPECT_EQ(foreign->next, nullptr) << "nothing joined the last level that was there";
  }
  Stack(soldier).Clear();
}

}  // namespace
}  // namespace fire_sequences_test
