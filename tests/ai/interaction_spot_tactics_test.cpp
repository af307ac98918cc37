// The interaction-spot tactics on real soldiers of the tactics scene: a soldier in a spot (the
// spot flag, whatever the kind) plays the action and exit states; in a stand-and-fire spot
// (its kind, whatever the flags) the clip is set to 30 and the 30-round burst runs beside the
// action state; the spot search by alignment with the squad direction (equal alignment: the
// first listed; 40 degrees off: the locomotion tactic's, not stand-and-fire's), the nearest
// for the distance-based tactic, never a spot behind, never the soldier's own occupied spot,
// never one whose listener does not answer, and no search without a squad.

#include "ai/interaction_spot_tactics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/rig_trigger.h"
#include "tactic_scene.h"

namespace interaction_spot_tactics_test {
namespace {

using tacticscene::TacticScene;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kSpotState = 0x5B07u;

// Answers the rig-trigger query with its trigger (none: silent).
class TriggerListener final : public CRigListener {
 public:
  explicit TriggerListener(CRigTrigger* trigger) : m_trigger(trigger) {}
  uintptr_t OnRigMessage(const CMessage& message) override {
    if (message.GetTypeId() == CRigTriggerQuery::kTypeId && m_trigger != nullptr) {
      static_cast<CRigTriggerQuery&>(const_cast<CMessage&>(message)).result = m_trigger;
    }
    return 0;
  }

 private:
  CRigTrigger* m_trigger;
};

class InteractionSpotTest : public TacticScene {
 protected:
  // A spot of the kind in the rig grid, answered by a trigger without a filter (or by none).
  CRuntimeRig* Spot(uint32_t kind, const RQ::Vector3& at, bool answered = true) {
    CRuntimeRig* rig = scene.Rig(kind, kSpotState, at, 0.0f);
    rig->SetFlags(RigFlag::kInGrid);
    rig->SetListener(answered ? &m_answering : &m_silent);
    m_spots.push_back(rig);
    return rig;
  }
  void TearDown() override {
    for (CRuntimeRig* rig : m_spots) rig->SetListener(nullptr);
    TacticScene::TearDown();
  }
  // The soldier at the origin, its squad position ahead of it along +y.
  CSoldier* Walker() {
    CSoldier* soldier = Member(1, {0, 0, 0});
    if (soldier != nullptr) Place(soldier, RQ::Vector3(0, 20, 0));
    return soldier;
  }
  // A point d from the soldier's feet at the angle (degrees, left positive) off +y.
  static RQ::Vector3 Off(CSoldier* soldier, float d, float degrees) {
    const RQ::Vector3 p = AI(soldier).GetOwnerPosition();
    const float a = degrees * kPi / 180.0f;
    return RQ::Vector3(p.x - d * std::sin(a), p.y + d * std::cos(a), p.z);
  }

  CRigTrigger m_trigger{nullptr};
  TriggerListener m_answering{&m_trigger};
  TriggerListener m_silent{nullptr};
  std::vector<CRuntimeRig*> m_spots;
  CLocomotionICSTactic locomotion;
  CDistanceBasedLocomotionICSTactic nearest;
  CStandAndFireICSTactic standAndFire;
};

TEST_F(InteractionSpotTest, InASpotTheActionAndExitStatesPlayAndTheExitLeavesTheRig) {
  for (uint32_t kind : {InteractionSpot::kLocomotionKind, 0x1234u}) {
    SCOPED_TRACE(kind);
    CSoldier* soldier = Walker();
    ASSERT_NE(soldier, nullptr);
    CRuntimeRig* spot = scene.Rig(kind, kSpotState, AI(soldier).GetOwnerPosition());
    spot->SetFlags(InteractionSpot::kSpotRigFlag);
    AI(soldier).GetRigUser()->SetRig(spot);
    for (CTactic* tactic : {static_cast<CTactic*>(&locomotion), static_cast<CTactic*>(&nearest)}) {
      // The exit state deleted with the stack took the soldier out of the spot.
      AI(soldier).GetActionStack()->Clear();
      AI(soldier).GetRigUser()->SetRig(spot);
      EXPECT_TRUE(tactic->Run(&AI(soldier)));
      EXPECT_EQ(Stack(soldier), (std::vector<std::string>{"STAT 0xb7344b14 in 0x00005b07",
                                                          "STAT 0xa29c69ba in 0x00005b07 leave"}));
    }
    AI(soldier).GetActionStack()->Clear();
    scene.Release(soldier);
  }
}

TEST_F(InteractionSpotTest, AStandAndFireSpotFillsTheClipAndFiresThirtyBesideTheActionState) {
  CSoldier* soldier = Walker();
  ASSERT_NE(soldier, nullptr);
  soldier->GetWeapon(0)->SetClip(5);
  // No spot flag: the kind alone counts.
  CRuntimeRig* spot = scene.Rig(InteractionSpot::kStandAndFireKind, kSpotState, AI(soldier).GetOwnerPosition());
  AI(soldier).GetRigUser()->SetRig(spot);
  EXPECT_TRUE(standAndFire.Run(&AI(soldier)));
  EXPECT_EQ(soldier->GetWeapon(0)->Clip(), 30);
  EXPECT_EQ(Stack(soldier), (std::vector<std::string>{"STAT 0xb7344b14 in 0x00005b07 + STAF 30 rounds",
                                                      "STAT 0xa29c69ba in 0x00005b07 leave"}));
  const auto* burst = static_cast<const CAIFireBurstAction*>(AI(soldier).GetActionStack()->Level(0)->next);
  EXPECT_EQ(burst->Mode(), InteractionSpot::kBurstMode);
}

TEST_F(InteractionSpotTest, TheSearchTakesTheBestAlignedOrTheNearestButNeverOneBehind) {
  CSoldier* soldier = Walker();
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* far = Spot(InteractionSpot::kLocomotionKind, Off(soldier, 9.0f, 0));
  CRuntimeRig* near = Spot(InteractionSpot::kLocomotionKind, Off(soldier, 3.0f, 0));
  Spot(InteractionSpot::kLocomotionKind, Off(soldier, 1.5f, 180.0f));  // behind, and nearest
  CRuntimeRig* found = nullptr;
  ASSERT_TRUE(nearest.FindSpot(&AI(soldier), &found));
  EXPECT_EQ(found, near) << "the nearest not behind";
  ASSERT_TRUE(locomotion.FindSpot(&AI(soldier), &found));
  // Equal alignment: the first the query lists.
  RigQuery query;
  const RQ::Vector3 p = AI(soldier).GetOwnerPosition();
  query.centre[0] = p.x, query.centre[1] = p.y, query.centre[2] = p.z;
  query.radius = query.outerRadius = 10.0f;
  query.kind = InteractionSpot::kLocomotionKind;
  RigQuery* answer = RuntimeRig_Handler()->FindRigs(&query);
  ASSERT_NE(answer, nullptr);
  AttachResults(&query, answer);
  CRuntimeRig* firstListed = nullptr;
  for (uint32_t i = 0; i < query.count && firstListed == nullptr; ++i) {
    if (query.results[i] == far || query.results[i] == near) firstListed = query.results[i];
  }
  EXPECT_EQ(found, firstListed);

  // Moving there: a run with the squad's leg.
  EXPECT_TRUE(locomotion.Run(&AI(soldier)));
  const std::vector<std::string> levels = Stack(soldier);
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels[0].rfind("LOCO", 0), 0u) << levels[0];
}

TEST_F(InteractionSpotTest, FortyDegreesOffSuitsTheLocomotionTacticButNotStandAndFire) {
  CSoldier* soldier = Walker();
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* walkSpot = Spot(InteractionSpot::kLocomotionKind, Off(soldier, 5.0f, 40.0f));
  Spot(InteractionSpot::kStandAndFireKind, Off(soldier, 5.0f, 40.0f));
  CRuntimeRig* found = nullptr;
  ASSERT_TRUE(locomotion.FindSpot(&AI(soldier), &found));
  EXPECT_EQ(found, walkSpot);
  EXPECT_FALSE(standAndFire.FindSpot(&AI(soldier), &found)) << "cos 40 = 0.766 is below 0.85";
  CRuntimeRig* straight = Spot(InteractionSpot::kStandAndFireKind, Off(soldier, 6.0f, 20.0f));
  ASSERT_TRUE(standAndFire.FindSpot(&AI(soldier), &found));
  EXPECT_EQ(found, straight);
}

TEST_F(InteractionSpotTest, OccupiedUnansweredOrSquadlessSpotsAreNoCandidates) {
  CSoldier* soldier = Walker();
  ASSERT_NE(soldier, nullptr);
  CRuntimeRig* own = Spot(InteractionSpot::kLocomotionKind, Off(soldier, 3.0f, 0));
  AI(soldier).GetRigUser()->EnterRig(own, 0);
  AI(soldier).GetRigUser()->SetRig(own);
  ASSERT_EQ(own->GetOccupant(), AI(soldier).GetRigUser());
  Spot(InteractionSpot::kLocomotionKind, Off(soldier, 4.0f, 0), false);
  CRuntimeRig* found = nullptr;
  EXPECT_FALSE(nearest.FindSpot(&AI(soldier), &found));
  // Its own spot has no spot flag here: nothing to go to, declined.
  EXPECT_FALSE(locomotion.Run(&AI(soldier)));

  CSoldier* alone = Member(1, {2, 0, 0}, 0.0f, false);
  Spot(InteractionSpot::kLocomotionKind, Off(alone, 3.0f, 0));
  EXPECT_FALSE(nearest.FindSpot(&AI(alone), &found)) << "no squad, no spot";
  AI(soldier).GetRigUser()->LeaveRig();
}

}  // namespace
}  // namespace interaction_spot_tactics_test
