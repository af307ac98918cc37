// The death-from-above tactic on real soldiers of the tactics scene: in its rig, the reload of
// an empty clip, bursts before 3.0 s of the firing clock, pause poses until 6.0 s, the clock
// set back at 6.0 s, the no-target poses with their reset-timer action; the rig's facing (59
// degrees usable, 60 not); a rig that does not face the target left to the next tactic; the
// search's refusals (no squad, a rig whose listener does not answer); and the reset-timer
// action itself.

#include "ai/death_from_above_tactic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/ai_fire_control.h"
#include "ai/tactic_rig_trigger.h"
#include "tactic_scene.h"

namespace death_from_above_tactic_test {
namespace {

using tacticscene::TacticScene;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kRigState = 0xDFA0u;
constexpr float kDegree = kPi / 180.0f;

// A listener that answers nothing.
class SilentListener final : public CRigListener {
 public:
  uintptr_t OnRigMessage(const CMessage&) override {
    ++asked;
    return 0;
  }
  int asked = 0;
};

// Answers the tactic-trigger query with its trigger.
class TacticTriggerListener final : public CRigListener {
 public:
  explicit TacticTriggerListener(CTacticRigTrigger* trigger) : m_trigger(trigger) {}
  uintptr_t OnRigMessage(const CMessage& message) override {
    if (message.GetTypeId() == CTacticRigTriggerQuery::kTypeId) {
      static_cast<CTacticRigTriggerQuery&>(const_cast<CMessage&>(message)).result = m_trigger;
    }
    return 0;
  }

 private:
  CTacticRigTrigger* m_trigger;
};

class DeathFromAboveTest : public TacticScene {
 protected:
  // The soldier in a death-from-above rig facing +y, an enemy 10 ahead as its target.
  void InRig(bool withTarget) {
    soldier = Member(1, {0, 0, 0});
    ASSERT_NE(soldier, nullptr);
    const RQ::Vector3 at = AI(soldier).GetOwnerPosition();
    rig = scene.Rig(CDeathFromAboveTactic::kRigKind, kRigState, at, 0.0f);
    AI(soldier).GetRigUser()->SetRig(rig);
    enemy = scene.Soldier(2, {at.x, at.y + 10, 0}, kPi);
    ASSERT_NE(enemy, nullptr);
    if (withTarget) aiscene::Scene::Aim(soldier, enemy, true);
  }
  std::vector<std::string> Levels() { return Stack(soldier, {{enemy, "enemy"}}); }
  CSoldier* soldier = nullptr;
  CSoldier* enemy = nullptr;
  CRuntimeRig* rig = nullptr;
  CDeathFromAboveTactic tactic;
};

TEST_F(DeathFromAboveTest, InItsRigTheSoldierReloadsFiresOrPausesByTheFiringClock) {
  const std::string pose = "STAT 0x624be5f6 in 0x0000dfa0 at enemy";
  const std::string burst = "STAF 4 rounds + STAT 0x05318b76 in 0x0000dfa0 at enemy loop";
  struct Row {
    const char* name;
    bool target;
    int16_t clip;
    float clock;
    float draw;
    std::vector<std::string> levels;
    float clockAfter;
  } rows[] = {
      {"2.99 s: a burst", true, 30, 2.99f, 0.5f, {pose, burst}, 2.99f},
      {"3.0 s: a pause", true, 30, 3.0f, 0.5f, {"STAT 0x2bf67965 in 0x0000dfa0"}, 3.0f},
      {"3.0 s, a low draw: the other pause", true, 30, 3.0f, 0.24f, {"STAT 0x1b7e1d44 in 0x0000dfa0"}, 3.0f},
      {"5.99 s: a pause", true, 30, 5.99f, 0.25f, {"STAT 0x2bf67965 in 0x0000dfa0"}, 5.99f},
      {"6.0 s: the clock back to 0 and a burst", true, 30, 6.0f, 0.5f, {pose, burst}, 0.0f},
      {"clip empty: the reload whatever the clock", true, 0, 1.0f, 0.5f,
       {"STAT 0x2bf67965 in 0x0000dfa0", "WEAA", "RTAA"}, 1.0f},
      {"no target, a low draw", false, 30, 1.0f, 0.24f, {"STAT 0x396ef49e in 0x0000dfa0", "RTAA"}, 1.0f},
      {"no target", false, 30, 1.0f, 0.25f, {"STAT 0x2bf67965 in 0x0000dfa0", "RTAA"}, 1.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(InRig(row.target));
    soldier->GetWeapon(0)->SetClip(row.clip);
    CAIParamBlock& timers = *AI(soldier).GetTimerBlock();
    timers.Reset(CDeathFromAboveTactic::kTimerKey, CDeathFromAboveTactic::kTimerCount);
    timers.Set(0, row.clock);
    // The pose draw, or the burst length's (4 of 3 to 5).
    scene.random.Queue({row.target && row.clip > 0 && (row.clock < 3.0f || row.clock >= 6.0f) ? 0.5f
                                                                                               : row.draw});
    EXPECT_TRUE(tactic.Run(&AI(soldier)));
    EXPECT_EQ(Levels(), row.levels);
    EXPECT_FLOAT_EQ(timers.Get(0), row.clockAfter);
    scene.random.Clear();
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

TEST_F(DeathFromAboveTest, ARigFacesAPointWithinSixtyDegreesStrictly) {
  // Across the wrap at -pi the heading's rounding blurs the exact limit: a hair past it there.
  for (const auto& [facing, limit] : std::vector<std::pair<float, float>>{{0.0f, 60.0f}, {2.0f, 60.0f},
                                                                         {-3.0f, 60.05f}}) {
    for (const auto& [degrees, faces] :
         std::vector<std::pair<float, bool>>{{0.0f, true}, {59.0f, true}, {-59.0f, true},
                                             {limit, false}, {-limit, false}, {180.0f, false}}) {
      SCOPED_TRACE(std::to_string(facing) + " " + std::to_string(degrees));
      CRuntimeRig* r = scene.Rig(CDeathFromAboveTactic::kRigKind, kRigState, {1, 2, 0}, facing);
      // The point ahead of a placement turned that much further.
      const RQ::Vector3 ahead = hitworld::Placement(0, 0, 0, facing + degrees * kDegree).Row(1);
      EXPECT_EQ(CDeathFromAboveTactic::RigFacesPoint(r, RQ::Vector3(1 + 5 * ahead.x, 2 + 5 * ahead.y, 3)),
                faces);
    }
  }
}

TEST_F(DeathFromAboveTest, ARigNotFacingTheTargetIsLeftToTheNextTacticWithTheSoldierInIt) {
  ASSERT_NO_FATAL_FAILURE(InRig(true));
  // The target behind the rig.
  CSoldier* behind = scene.Soldier(2, {0, -10, 0}, 0.0f);
  aiscene::Scene::Aim(soldier, behind, true);
  EXPECT_FALSE(tactic.Run(&AI(soldier)));
  EXPECT_TRUE(Levels().empty());
  EXPECT_EQ(AI(soldier).GetRigUser()->GetRig(), rig);
}

TEST_F(DeathFromAboveTest, TheSearchDeclinesWithoutASquadOrAnAnsweringTrigger) {
  SilentListener silent;
  CRuntimeRig* near = scene.Rig(CDeathFromAboveTactic::kRigKind, kRigState, {2, 0, 0}, 0.0f);
  near->SetFlags(RigFlag::kInGrid);
  near->SetListener(&silent);
  CSoldier* member = Member(1, {0, 0, 0});
  ASSERT_NE(member, nullptr);
  CRuntimeRig* found = nullptr;
  EXPECT_FALSE(CDeathFromAboveTactic::FindJumpRig(&AI(member), &found));
  EXPECT_GT(silent.asked, 0) << "the rig was listed and its listener asked";
  EXPECT_FALSE(tactic.Run(&AI(member)));
  EXPECT_TRUE(Stack(member).empty());

  CSoldier* alone = Member(1, {0, 0, 0}, 0.0f, false);
  silent.asked = 0;
  EXPECT_FALSE(CDeathFromAboveTactic::FindJumpRig(&AI(alone), &found));
  EXPECT_EQ(silent.asked, 0) << "no squad, no search";
  near->SetListener(nullptr);
}

TEST_F(DeathFromAboveTest, TheRigNearestTheSoldierFacingTheTargetIsTakenAndItsOwnRigCounts) {
  // A trigger without a filter takes every soldier.
  CTacticRigTrigger trigger(nullptr);
  TacticTriggerListener answering(&trigger);
  CSoldier* member = Member(1, {0, 0, 0});
  ASSERT_NE(member, nullptr);
  // The squad position 3 behind the soldier (the search reaches 8 round it), the target 20
  // ahead.
  Place(member, RQ::Vector3(0, -3, 0));
  CSoldier* target = scene.Soldier(2, {0, 20, 0}, kPi);
  aiscene::Scene::Aim(member, target, true);
  std::vector<CRuntimeRig*> rigs;
  const auto rigAt = [&](const RQ::Vector3& at, float heading) {
    CRuntimeRig* r = scene.Rig(CDeathFromAboveTactic::kRigKind, kRigState, at, heading);
    r->SetFlags(RigFlag::kInGrid);
    r->SetListener(&answering);
    rigs.push_back(r);
    return r;
  };
  // Nearer the squad position, farther from the soldier; nearer the soldier; nearest, but
  // turned away from the target.
  rigAt({0, -5, 0}, 0.0f);
  CRuntimeRig* nearSoldier = rigAt({0, 2.5f, 0}, 0.0f);
  rigAt({1, 0, 0}, kPi);
  CRuntimeRig* found = nullptr;
  ASSERT_TRUE(CDeathFromAboveTactic::FindJumpRig(&AI(member), &found));
  EXPECT_EQ(found, nearSoldier) << "nearest to the soldier among the facing rigs";

  // Held by the soldier's own user it is still a candidate; taken by another, not.
  CSoldier* other = Member(1, {3, 0, 0});
  AI(other).GetRigUser()->EnterRig(nearSoldier, 0);
  ASSERT_TRUE(CDeathFromAboveTactic::FindJumpRig(&AI(member), &found));
  EXPECT_NE(found, nearSoldier);
  AI(other).GetRigUser()->LeaveRigChain(nearSoldier);
  AI(member).GetRigUser()->EnterRig(nearSoldier, 0);
  ASSERT_TRUE(CDeathFromAboveTactic::FindJumpRig(&AI(member), &found));
  EXPECT_EQ(found, nearSoldier);

  // The run to it (the soldier lets go of it first), then the arrival pose and the clock's
  // reset.
  EXPECT_TRUE(tactic.Run(&AI(member)));
  const std::vector<std::string> levels = Stack(member);
  ASSERT_GE(levels.size(), 3u);
  EXPECT_EQ(levels[0].rfind("LOCO", 0), 0u) << levels[0];
  EXPECT_EQ(levels[levels.size() - 2], "STAT 0x1b7e1d44 in 0x0000dfa0");
  EXPECT_EQ(levels.back(), "RTAA");
  EXPECT_EQ(AI(member).GetTimerBlock()->GetKey(), CDeathFromAboveTactic::kTimerKey);
  // The scene's rigs outlive its soldiers: none may name a soldier's user at the end.
  AI(member).GetActionStack()->Clear();
  for (CRuntimeRig* r : rigs) {
    r->SetListener(nullptr);
    r->SetOccupant(nullptr);
  }
}

TEST_F(DeathFromAboveTest, TheResetTimerActionSetsItsTimerOnceAndIndexMinusOneNothing) {
  CSoldier* member = Member(1, {0, 0, 0});
  ASSERT_NE(member, nullptr);
  CAIParamBlock& timers = *AI(member).GetTimerBlock();
  timers.Reset(1, 2);
  timers.Set(0, 4.5f);
  timers.Set(1, 2.0f);
  CResetTimerAction unset;
  EXPECT_EQ(unset.GetTypeCode(), 0x52544141u);
  EXPECT_FALSE(unset.Update(1.0f, &AI(member))) << "finished after one update";
  EXPECT_FLOAT_EQ(timers.Get(0), 4.5f);
  CDeathFromAboveTactic::PushResetTimerAction(&AI(member));
  EXPECT_EQ(Stack(member), (std::vector<std::string>{"RTAA"}));
  AI(member).GetActionStack()->Run(1.0f, &AI(member));
  EXPECT_FLOAT_EQ(timers.Get(0), 0.0f);
  EXPECT_FLOAT_EQ(timers.Get(1), 2.0f);
  EXPECT_TRUE(AI(member).GetActionStack()->IsEmpty());
}

}  // namespace
}  // namespace death_from_above_tactic_test
