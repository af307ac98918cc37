// The ambient tactic on real soldiers: it acts only above combat level 1, only for a soldier
// in a rig flagged as an ambient spot, and only when the rig's listener is a rig trigger;
// anything else is left to the next tactic with the timer block as it was.

#include "ai/ambient_tactic.h"

#include <gtest/gtest.h>

#include "ai/tactics.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "tactic_scene.h"

namespace ambient_tactic_test {
namespace {

using tacticscene::TacticScene;

// A rig listener that is no trigger: it hears the query and answers nothing.
class Bystander final : public CRigListener {
 public:
  uintptr_t OnRigMessage(const CMessage& message) override {
    ++heard;
    lastType = message.GetTypeId();
    return 0;
  }
  int heard = 0;
  uint32_t lastType = 0;
};

class AmbientTacticTest : public TacticScene {
 protected:
  CAmbientTactic tactic{"Tactic:AmbientICSTactic"};
};

TEST_F(AmbientTacticTest, OnlyAnAmbientSpotWhoseListenerIsATriggerIsPlayed) {
  Bystander bystander;
  struct Row {
    const char* name;
    bool inRig;
    uint32_t flags;
    bool listener;
    int heard;
  } rows[] = {
      {"in no rig", false, 0, false, 0},
      {"a rig without the ambient flag", true, 0x2u, true, 0},
      {"an ambient spot without a listener", true, AmbientTactic::kRigFlag, false, 0},
      {"an ambient spot whose listener is no trigger", true, AmbientTactic::kRigFlag, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member(2, {0, 0, 0});
    CSoldierAI& ai = AI(soldier);
    CRuntimeRig* rig = scene.Rig(0x1CEu, 0x1CEu, ai.GetOwnerPosition());
    rig->SetFlags(row.flags);
    if (row.listener) rig->SetListener(&bystander);
    if (row.inRig) {
      ai.GetRigUser()->EnterRig(rig, 2);
      ai.GetRigUser()->SetRig(rig);
    }
    ai.GetTimerBlock()->Reset(5, 1);
    ai.GetTimerBlock()->Set(0, 3.0f);
    bystander.heard = 0;
    EXPECT_FALSE(tactic.RunAmbient(&ai));
    EXPECT_EQ(bystander.heard, row.heard);
    if (row.heard > 0) {
      EXPECT_EQ(bystander.lastType, 0x480947D2u) << "the rig trigger query";
    }
    EXPECT_TRUE(ai.GetActionStack()->IsEmpty());
    EXPECT_EQ(ai.GetTimerBlock()->GetKey(), 5u);
    EXPECT_EQ(ai.GetTimerBlock()->Get(0), 3.0f);
    ai.GetRigUser()->LeaveRig();
    ai.GetRigUser()->SetRig(nullptr);
    rig->SetListener(nullptr);
    scene.Release(soldier);
  }
}

TEST_F(AmbientTacticTest, AtCombatLevelOneOrBelowTheListNeverAsksItsAmbientDecision) {
  Bystander bystander;
  CSoldier* soldier = Member(2, {0, 0, 0});
  CSoldierAI& ai = AI(soldier);
  CRuntimeRig* rig = scene.Rig(0x1CEu, 0x1CEu, ai.GetOwnerPosition());
  rig->SetFlags(AmbientTactic::kRigFlag);
  rig->SetListener(&bystander);
  ai.GetRigUser()->EnterRig(rig, 2);
  ai.GetRigUser()->SetRig(rig);
  bystander.heard = 0;  // what entering the rig told it
  TacticsList list;
  list.Add(&tactic);
  for (int32_t level : {0, 1}) {
    SCOPED_TRACE(level);
    ai.SetCombatLevel(level);
    EXPECT_EQ(list.Run(&ai), nullptr);
    EXPECT_EQ(bystander.heard, 0) << "its full-detail decision declines without asking";
  }
  ai.SetCombatLevel(2);
  EXPECT_EQ(list.Run(&ai), nullptr);
  EXPECT_EQ(bystander.heard, 1);
  ai.GetRigUser()->LeaveRig();
  ai.GetRigUser()->SetRig(nullptr);
  rig->SetListener(nullptr);
}

}  // namespace
}  // namespace ambient_tactic_test
