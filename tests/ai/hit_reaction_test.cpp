// The hit reaction and agony on real soldiers of the AI scene (the real animation controller
// over the generated Locomotion bank, real rigs): what each branch of the two tactics queues, as
// codes, poses, flags and levels; the death pose by the last damage; the death pose action's
// locomotion frame by rig kind, its run to the end of its state and its end when the state
// cannot play; the full update's death whatever the tactics list holds; the removal 2.0 s after
// the pose; and a soldier released while its pose plays.

#include "ai/hit_reaction.h"

#include <gtest/gtest.h>

#include <vector>

#include "ai/ai_actions.h"
#include "ai/ai_state_actions.h"
#include "ai/damage_record.h"
#include "ai/tactics.h"
#include "ai_scene.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "engine/name_hash.h"
#include "object/base/deferred_release.h"

namespace hit_reaction_test {
namespace {

// Does double duty: it is the state given to the rigs the tests create, and the value a queued
// action's State() is compared with, so the two must stay the same hash.
const uint32_t kLocomotionSet = Crc32String("Locomotion");
// The one entry of the bank that plays once, for about a second.
const uint32_t kWalkEntry = Crc32String("WALK");
// Matches none of the kinds named in the mode table further down, where it is expected to give
// mode 3, the same as kCover.
constexpr uint32_t kOtherRigKind = 0x12345u;

// Holds one scene and the two tactics under test. GoogleTest builds a new fixture object for each
// test, so soldiers and rigs from one test do not reach the next.
class HitReactionScene : public ::testing::Test {
 protected:
  // A fatal assertion inside scene.SetUp() only returns from that call, so the wrapper is what
  // stops this function too. Both tactics are checked for null here because the tests dereference
  // them without looking again.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scene.SetUp());
    ASSERT_TRUE(TacticsList_RegisterType());
    hit = Tactic_FindByCrc(TacticHash::kHitReaction);
    agony = Tactic_FindByCrc(TacticHash::kAgony);
    ASSERT_NE(hit, nullptr);
    ASSERT_NE(agony, nullptr);
  }
  // Undoes SetUp in reverse order, so the scene is gone before the list type is unregistered.
  // GoogleTest calls this even when SetUp failed part way.
  void TearDown() override {
    scene.TearDown();
    TacticsList_UnregisterType();
  }
  static CSoldierAI& AI(CSoldier* soldier) { return aiscene::Scene::AI(soldier); }
  // A rig of the kind, its state the bank's, with the flags; the soldier holds it, which makes
  // it one its rig user selects.
  CRuntimeRig* HeldRig(CSoldier* soldier, uint32_t flags, uint32_t kind = kOtherRigKind) {
    // The rig is placed at the soldier's feet, and its flags are written before the soldier takes
    // it. Null comes back if the scene gives no rig, and then the soldier holds nothing.
    CRuntimeRig* rig = scene.Rig(kind, kLocomotionSet, soldier->FootPosition());
    if (rig == nullptr) return nullptr;
    rig->flags = flags;
    AI(soldier).GetRigUser()->SetRig(rig);
    return rig;
  }
  // Lists the codes from level 0, the front, to the last level. An expected {kPose, kDie}
  // therefore means that the pose runs first and the death waits behind it.
  static std::vector<uint32_t> Codes(CSoldierAI& ai) {
    std::vector<uint32_t> codes;
    const CAIActionStack* stack = ai.GetActionStack();
    for (int32_t i = 0; i < stack->Count(); ++i) codes.push_back(stack->Level(i)->GetTypeCode());
    return codes;
  }
  // Writes straight into the damage record, so no damage is delivered and the soldier is not yet
  // marked dead. Only the tactic run or the frame that follows can turn the zero health into a
  // death.
  static void Lethal(CSoldierAI& ai, const CDamageMessage& last) {
    ai.GetDamageRecord()->lastDamage = last;
    ai.GetDamageRecord()->health = 0.0f;
  }

  aiscene::Scene scene;
  CTactic* hit = nullptr;
  CTactic* agony = nullptr;
};

// Zero health outranks the wounded bit: with both set, the row still expects the pose and the
// death, not the wound. A missing rig drops only the action that needs one, and the tactic still
// answers true.
TEST_F(HitReactionScene, HealthAndTheWoundedBitChooseTheBranch) {
  using Code = std::vector<uint32_t>;
  const uint32_t kStat = AIActionCode::kState, kPose = AIActionCode::kDeathPose,
                 kDie = AIActionCode::kDeath;
  struct Row {
    const char* name;
    float health;
    bool wounded, dead, rigs;
    bool acts;
    Code queued;
  } rows[] = {
      {"healthy", 0.1f, false, false, true, false, {}},
      {"wounded", 0.1f, true, false, true, true, {kStat}},
      {"wounded without a wound rig", 0.1f, true, false, false, true, {}},
      {"health 0", 0.0f, false, false, true, true, {kPose, kDie}},
      {"health 0 and wounded", 0.0f, true, false, true, true, {kPose, kDie}},
      {"health 0 without a death rig", 0.0f, false, false, false, true, {kDie}},
      {"already dead", 0.0f, false, true, true, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    // One rig carries both flags, so which action gets queued depends on health and the wounded
    // bit, not on which rig happens to be at hand.
    CRuntimeRig* rig = row.rigs ? HeldRig(soldier, AIReactionRigFlag::kWound | AIReactionRigFlag::kDeath)
                                : nullptr;
    // Marks the soldier dead before the run, which makes the tactic answer true with an empty
    // stack. This is the same guard that keeps a second run from queuing another death.
    if (row.dead) ai.OnKilled(true);
    ai.GetDamageRecord()->health = row.health;
    if (row.wounded) ai.SetWounded(true);
    // Starts from a posture other than the 2 expected after the wound, so the later check proves
    // that the tactic changed it.
    ai.posture = 1;
    EXPECT_EQ(hit->Run(&ai), row.acts);
    EXPECT_EQ(Codes(ai), row.queued);
    // In the rows that start alive with zero health, it is the run above that must have marked the
    // soldier dead; the last row was already dead.
    EXPECT_EQ(ai.IsDead(), row.health <= 0.0f);
    // Checked for survivors only. It includes the row without a wound rig, where nothing is queued
    // and the bit must still be cleared.
    if (row.health > 0.0f) {
      EXPECT_FALSE(ai.IsWounded()) << "the bit is consumed";
    }
    if (row.queued == Code{kStat}) {
      auto* wound = static_cast<CAIStateAction*>(ai.GetActionStack()->Level(0));
      EXPECT_EQ(wound->PoseHash(), AIReactionPose::kWound);
      EXPECT_EQ(wound->Rig(), rig);
      EXPECT_EQ(wound->State(), kLocomotionSet) << "the rig's state";
      EXPECT_EQ(wound->blend, 0.0f);
      EXPECT_EQ(ai.GetPosture(), 2);
      EXPECT_EQ(rig->GetOccupant(), ai.GetRigUser());
      // With the bit gone and health at 0.1, the soldier now looks like the healthy row, so the
      // tactic declines and the next one may act.
      EXPECT_FALSE(hit->Run(&ai)) << "one reaction per wounded bit";
    }
    // The emptiness test must come first, since back() on an empty vector is undefined. The death
    // is the last level with or without a pose before it, hence Count() - 1 below.
    if (!row.queued.empty() && row.queued.back() == kDie) {
      auto* death = static_cast<CAIDeathAction*>(ai.GetActionStack()->Level(
          ai.GetActionStack()->Count() - 1));
      EXPECT_EQ(death->Delay(), kAIDeathDelaySeconds);
      // Asked again, the corpse answers and queues nothing more.
      EXPECT_TRUE(hit->Run(&ai));
      EXPECT_EQ(Codes(ai), row.queued);
    }
    scene.Release(soldier);
  }
}

// A point outranks a side: kind 9 with a point and side 2 gives the point pose. Without a point,
// kind 9 splits on the side, 1 giving the sided pose and 0 the front one. The bullet row has side
// 3 and still gets the general pose.
TEST_F(HitReactionScene, TheDeathPoseFollowsTheLastDamage) {
  CSoldier* source = scene.Soldier(2, {0, 20, 0});
  ASSERT_NE(source, nullptr);
  struct Row {
    const char* name;
    uint32_t kind;
    bool point;
    uint32_t side;
    uint32_t pose;
  } rows[] = {
      {"area damage", kDamageAtPoint, true, 0, AIReactionPose::kDeathAtPoint},
      {"kind 9 with a point", kDamageKind9, true, 2, AIReactionPose::kDeathAtPoint},
      {"kind 9 from a side", kDamageKind9, false, 1, AIReactionPose::kDeathSourceSided},
      {"kind 9 from the front", kDamageKind9, false, 0, AIReactionPose::kDeathSourceFront},
      {"a bullet from a side", kDamageBulletHit, false, 3, AIReactionPose::kDeathOther},
      {"bleeding", kDamageBleed, false, 0, AIReactionPose::kDeathOther},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    CRuntimeRig* rig = HeldRig(soldier, AIReactionRigFlag::kDeath);
    CDamageMessage last;
    if (row.point) {
      last.InitAtPoint(source, nullptr, 100.0f, RQ::Vector3(1.0f, 2.0f, 0.5f));
    } else {
      last.InitFromSource(source, 100.0f);
    }
    // Kind and side are written after the Init call, so the row's values have the last word over
    // whatever that call put there.
    last.kind = row.kind;
    last.side = row.side;
    Lethal(ai, last);
    ASSERT_TRUE(hit->Run(&ai));
    // Two levels, the pose and the death behind it. The casts and Level(0) below rely on this
    // count, so it is fatal.
    ASSERT_EQ(ai.GetActionStack()->Count(), 2);
    auto* pose = static_cast<CAIDeathPoseAction*>(ai.GetActionStack()->Level(0));
    ASSERT_EQ(pose->GetTypeCode(), AIActionCode::kDeathPose);
    EXPECT_EQ(pose->PoseHash(), row.pose);
    EXPECT_EQ(pose->Rig(), rig);
    EXPECT_EQ(pose->State(), kLocomotionSet);
    EXPECT_TRUE(pose->FullDetail());
    if (row.point) {
      EXPECT_EQ(pose->Point().y, 2.0f);
    }
    // No frame has run since the pose was queued, so this hash is still 0 although State() already
    // names the state to be played.
    EXPECT_EQ(pose->GetStateHash(), 0u);
    scene.Release(soldier);
  }
}

// The bit outlives the run while the soldier is critical or dead, so those rows act twice. For a
// hurt soldier the first run uses it up: it queues the getting up if there is a rig, clears the
// bit, and the second run declines.
TEST_F(HitReactionScene, AgonyByStateAndTheBecameCriticalBit) {
  using Rec = AIDamageRecord;
  struct Row {
    const char* name;
    uint32_t state;
    bool became;
    bool rig;
    bool acts, actsAgain;
    uint32_t pose;  // of the state actions queued; 0: none
    bool becameAfter;
    bool bleeds;
  } rows[] = {
      {"critical", Rec::kCritical, false, true, true, true, AIReactionPose::kAgony, false, false},
      {"critical with the bit", Rec::kCritical, true, true, true, true, AIReactionPose::kAgony, true, false},
      {"critical without a rig", Rec::kCritical, false, false, true, true, 0, false, false},
      {"got up", Rec::kHurt, true, true, true, false, AIReactionPose::kGetUp, false, false},
      {"got up without a rig", Rec::kHurt, true, false, true, false, 0, false, false},
      {"died critical", Rec::kDead, true, true, true, true, 0, true, true},
      {"hurt", Rec::kHurt, false, true, false, false, 0, false, false},
      {"dead, never critical", Rec::kDead, false, true, false, false, 0, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    if (row.rig) HeldRig(soldier, AIReactionRigFlag::kAgony);
    Rec* record = ai.GetDamageRecord();
    record->state = row.state;
    if (row.became) record->flags |= Rec::kBecameCritical;
    if (row.state == Rec::kDead) record->health = 0.0f;
    // Seeds the record with an amount of 5, so that finding a bleed of 0 afterwards proves a new
    // message replaced this one.
    record->lastDamage.InitFromSource(nullptr, 5.0f);
    ai.posture = 1;
    // Twice: the critical soldier writhes at every run, the dead one bleeds at every run.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(agony->Run(&ai), run == 0 ? row.acts : row.actsAgain) << "run " << run;
    }
    const CAIActionStack* stack = ai.GetActionStack();
    if (row.pose != 0) {
      ASSERT_GE(stack->Count(), 1);
      auto* action = static_cast<CAIStateAction*>(stack->Level(0));
      EXPECT_EQ(action->GetTypeCode(), AIActionCode::kState);
      EXPECT_EQ(action->PoseHash(), row.pose);
      EXPECT_EQ(ai.GetPosture(), 2);
      // Both runs add a level for a critical soldier, giving 2. The one getting up stays at 1
      // because its second run finds the bit cleared.
      EXPECT_EQ(stack->Count(), row.state == Rec::kCritical ? 2 : 1);
    } else {
      EXPECT_EQ(stack->Count(), 0);
    }
    EXPECT_EQ((record->flags & Rec::kBecameCritical) != 0, row.becameAfter);
    if (row.bleeds) {
      EXPECT_EQ(record->lastDamage.kind, kDamageBleed) << "the zero bleed reached the soldier";
      EXPECT_EQ(record->lastDamage.amount, 0.0f);
    }
    scene.Release(soldier);
  }
}

// The pose is pushed directly, without the tactic, so the rig kind alone varies between rows and
// the frame's mode can be traced to it.
TEST_F(HitReactionScene, TheDeathPoseHoldsTheSoldierByTheRigKind) {
  struct Row {
    uint32_t kind;
    uint32_t mode;
  } rows[] = {{AIRigKind::kCover, 3}, {AIRigKind::kFixedFire, 1}, {AIRigKind::kHitReaction, 0},
              {kOtherRigKind, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    // Placed away from the soldier's spot and not given to him, so holding it after the frame must
    // be the work of the action's first update.
    CRuntimeRig* rig = scene.Rig(row.kind, kLocomotionSet, {1, 1, 0});
    ASSERT_TRUE(ai.GetActionStack()->PushChain(
        new CAIDeathPoseAction(rig, kLocomotionSet, kWalkEntry, RQ::Vector3(), true)));
    scene.Frame();
    auto* pose = static_cast<CAIDeathPoseAction*>(ai.GetActionStack()->Level(0));
    ASSERT_NE(pose, nullptr);
    EXPECT_TRUE(pose->Active());
    EXPECT_EQ(ai.GetRigUser()->GetRig(), rig) << "the first update holds the soldier in it";
    const auto& frame = soldier->AnimController()->Frame();
    EXPECT_EQ(frame.mode, row.mode);
    EXPECT_EQ(frame.smooth, 1);
    scene.Release(soldier);
  }
}

TEST_F(HitReactionScene, APlayablePoseRunsToItsEndThenTheSoldierGoesTwoSecondsLater) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CSoldierAI& ai = AI(soldier);
  CRuntimeRig* rig = scene.Rig(kOtherRigKind, kLocomotionSet, {0, 0, 0});
  ASSERT_TRUE(ai.GetActionStack()->PushChain(
      new CAIDeathPoseAction(rig, kLocomotionSet, kWalkEntry, RQ::Vector3(), true)));
  auto* death = new CAIDeathAction();
  death->SetDelay(kAIDeathDelaySeconds);
  ASSERT_TRUE(ai.GetActionStack()->PushChain(death));
  // Marks the death by hand because this test never lowers the health in the record, and nothing
  // else here would report the soldier killed.
  ai.OnKilled(true);
  const int poseFrames = scene.RunUntil(
      [&] { return ai.GetActionStack()->GetFrontTypeCode() == AIActionCode::kDeath; }, 300);
  // The lower bound tells a clip that really played from a pose that ended at once, as happens in
  // the next test.
  EXPECT_GT(poseFrames, 30) << "the clip plays about a second";
  EXPECT_EQ(ai.GetRigUser()->GetRig(), rig) << "the soldier stays in the rig it fell in";
  // The weak reference reads null once the soldier is destroyed, so the wait below can watch for
  // that without touching a dead pointer.
  CWeakRef<CGameObject> body(soldier);
  // Taken when the death action reaches the front, so the time measured from here leaves out the
  // clip.
  const double fell = scene.Now();
  const int deathFrames = scene.RunUntil([&] { return body.get() == nullptr; }, 400);
  ASSERT_GT(deathFrames, 0) << "the death action destroys the soldier";
  // Allows one tick less than the delay, since both times are read on frame boundaries. With a
  // delay of 2.0 s the removal must fall between one tick short of 2.0 and 2.2.
  EXPECT_GE(scene.Now() - fell, kAIDeathDelaySeconds - 1.0 / aiscene::kTicksPerSecond);
  EXPECT_LT(scene.Now() - fell, kAIDeathDelaySeconds + 0.2);
  scene.Release(soldier);
}

// Two ways to be unplayable, queued together: a valid rig and state with a pose the bank lacks,
// then a playable clip with no rig and state 0. One frame removes one level, so the count goes
// from 2 to 1 to 0.
TEST_F(HitReactionScene, APoseTheControllerCannotPlayEndsAtOnce) {
  CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
  ASSERT_NE(soldier, nullptr);
  CSoldierAI& ai = AI(soldier);
  CRuntimeRig* rig = scene.Rig(kOtherRigKind, kLocomotionSet, {0, 0, 0});
  ASSERT_TRUE(ai.GetActionStack()->PushChain(new CAIDeathPoseAction(
      rig, kLocomotionSet, AIReactionPose::kDeathOther, RQ::Vector3(), true)));
  ASSERT_TRUE(ai.GetActionStack()->PushChain(
      new CAIDeathPoseAction(nullptr, 0, kWalkEntry, RQ::Vector3(), true)));
  scene.Frame();
  EXPECT_EQ(ai.GetActionStack()->Count(), 1) << "a state the bank lacks";
  scene.Frame();
  EXPECT_EQ(ai.GetActionStack()->Count(), 0) << "no rig, no state";
  scene.Release(soldier);
}

// Covers agony placed ahead of the reaction, a list without the reaction, and no list at all. The
// death must come from the update itself, since the last two cases offer no hit reaction to queue
// it.
TEST_F(HitReactionScene, TheFullUpdateKillsWhateverTheListHolds) {
  TacticsList withAgonyFirst;
  withAgonyFirst.Add(agony);
  withAgonyFirst.Add(hit);
  TacticsList withoutTheReaction;
  withoutTheReaction.Add(agony);
  TacticsList* lists[] = {&withAgonyFirst, &withoutTheReaction, nullptr};
  for (TacticsList* list : lists) {
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    ai.SetTacticsList(list);
    // Dead and critical before: agony would answer at every run and the stack never empty.
    AIDamageRecord* record = ai.GetDamageRecord();
    // This state and the bit below form the "died critical" case, in which agony answers true at
    // every run and would keep a later tactic from its turn.
    record->state = AIDamageRecord::kDead;
    record->flags |= AIDamageRecord::kBecameCritical;
    CDamageMessage last;
    last.InitFromSource(nullptr, 100.0f);
    Lethal(ai, last);
    scene.Frame();
    EXPECT_TRUE(ai.IsDead());
    EXPECT_EQ(ai.GetActionStack()->GetFrontTypeCode(), AIActionCode::kDeath)
        << "no death rig: the death alone";
    scene.Release(soldier);
  }
}

// The two passes reach a playing action by different routes: the wound through the tactic, the
// death pose pushed directly with the clip that lasts about a second.
TEST_F(HitReactionScene, ASoldierReleasedWhileItsPoseAndWoundPlayLeavesNothingBehind) {
  for (const bool wound : {false, true}) {
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    CSoldierAI& ai = AI(soldier);
    CRuntimeRig* rig = HeldRig(soldier, AIReactionRigFlag::kDeath | AIReactionRigFlag::kWound);
    if (wound) {
      ai.SetWounded(true);
      ASSERT_TRUE(hit->Run(&ai));
      ASSERT_EQ(ai.GetActionStack()->Count(), 1);
    } else {
      ASSERT_TRUE(ai.GetActionStack()->PushChain(
          new CAIDeathPoseAction(rig, kLocomotionSet, kWalkEntry, RQ::Vector3(), true)));
    }
    // Five frames are enough for the action to start and take the rig, yet far fewer than the clip
    // needs, so the release lands in the middle of the pose.
    for (int i = 0; i < 5; ++i) scene.Frame();
    ASSERT_EQ(ai.GetActionStack()->Count(), 1) << "still playing";
    scene.Release(soldier);
    // A held rig points back at the soldier's rig user. If the release left that pointer in place,
    // the rig would refer to a destroyed object and look taken to the next soldier.
    EXPECT_EQ(rig->GetOccupant(), nullptr) << "the rig is free again";
  }
}

}  // namespace
}  // namespace hit_reaction_test
