// The ambient tactic on real soldiers: it acts only above combat level 1, only for a soldier
// in a rig flagged as an ambient spot, and only when the rig's listener is a rig trigger;
// anything else is left to the next tactic with the timer block as it was. On a real rig
// trigger (a level object of the property database, started and active): the used mark plays
// the idle state alone; otherwise the action state, then the exit state that leaves the rig
// unless the trigger's option byte keeps the soldier there.

#include "ai/ambient_tactic.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ai/ai_state_actions.h"
#include "ai/rig_trigger.h"
#include "ai/tactics.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "logic/logic_fixture.h"
#include "object/data/property_database.h"
#include "object/entity/script_object.h"
#include "player/character/soldier.h"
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

// Three spots: one marked when it activates, one that lets the soldier go after the action
// and one whose option byte keeps it.
const char* const kTriggers = R"({"classes": [
  {"name": "RigTrigger", "properties": [
    {"name": "#016db2d0", "type": 3}, {"name": "#5e695e6b", "type": 3},
    {"name": "#3543808e", "type": 3}]}],
 "instances": [
  {"name": "marked", "class": "RigTrigger", "values": {"#3543808e": 1, "#5e695e6b": 1}},
  {"name": "leaving", "class": "RigTrigger", "values": {"#3543808e": 1}},
  {"name": "keeping", "class": "RigTrigger", "values": {"#3543808e": 1, "#016db2d0": 1}}]})";

class AmbientTriggerTest : public AmbientTacticTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AmbientTacticTest::SetUp());
    block_ = datagen::GenerateBlock("flexprop", kTriggers);
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
  }
  void TearDown() override {
    for (CRuntimeRig* rig : spots_) rig->SetListener(nullptr);
    for (auto& placed : placed_) {
      RigTrigger_Factory(&placed->object, kRigTriggerClassHash, kFactoryRelease, 0);
    }
    placed_.clear();
    AmbientTacticTest::TearDown();
    FlexProp_UnloadDatabase();
  }
  // The trigger of the instance, started (active, as its data says), heard by an ambient spot
  // at the point.
  CRuntimeRig* Spot(const char* name, const RQ::Vector3& at, CRigTrigger** made) {
    placed_.push_back(std::make_unique<logic_fixture::Placed>(name, "RigTrigger"));
    logic_fixture::Placed& placed = *placed_.back();
    EXPECT_TRUE(RigTrigger_Factory(&placed.object, kRigTriggerClassHash, kFactoryCreate, 0));
    auto* trigger = static_cast<CRigTrigger*>(CRigTrigger::FromComponent(placed.holder.Get(0)));
    trigger->HandleEvent(CSimpleMessage(RigTriggerEvent::kLevelStart));
    EXPECT_STREQ(trigger->StateName(), "Active");
    CRuntimeRig* rig = scene.Rig(0x1CEu, 0x1CEu, at);
    rig->SetFlags(AmbientTactic::kRigFlag);
    rig->SetListener(trigger);
    spots_.push_back(rig);
    *made = trigger;
    return rig;
  }

  std::vector<uint8_t> block_;
  std::vector<std::unique_ptr<logic_fixture::Placed>> placed_;
  std::vector<CRuntimeRig*> spots_;
};

TEST_F(AmbientTriggerTest, TheTriggerChoosesIdleOrActionAndWhetherTheExitLeavesTheRig) {
  const std::string idle = "STAT 0xeab158a1 in 0x000001ce";
  const std::string action = "STAT 0xb7344b14 in 0x000001ce";
  const std::string exitLeaving = "STAT 0xa29c69ba in 0x000001ce leave";
  struct Row {
    const char* name;
    bool used;
    bool option;
    std::vector<std::string> levels;  // front first
  } rows[] = {
      {"marked", true, false, {idle}},
      {"leaving", false, false, {action, exitLeaving}},
      {"keeping", false, true, {action}},
  };
  float x = 0.0f;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CSoldier* soldier = Member(2, {x, 0, 0});
    CSoldierAI& ai = AI(soldier);
    CRigTrigger* trigger = nullptr;
    CRuntimeRig* rig = Spot(row.name, ai.GetOwnerPosition(), &trigger);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->UsedMark(), row.used);
    EXPECT_EQ(trigger->OptionByte(), row.option);
    ai.GetRigUser()->EnterRig(rig, 2);
    ai.GetRigUser()->SetRig(rig);
    // A soldier still flagged on a gun: the action state clears the flag, the idle leaves it.
    soldier->SetUsingMountedGun(true);
    ai.GetTimerBlock()->Reset(4, 1);
    ai.GetTimerBlock()->Set(0, 2.5f);
    ASSERT_TRUE(tactic.RunAmbient(&ai));
    EXPECT_EQ(Stack(soldier), row.levels) << "the exit is a level behind the action";
    EXPECT_EQ(ai.posture, 2u) << "standing";
    EXPECT_EQ(ai.GetTimerBlock()->GetKey(), AmbientTactic::kTimerKey);
    EXPECT_EQ(ai.GetTimerBlock()->Count(), 0) << "a new key with no timers";
    CAIAction* head = ai.GetActionStack()->Level(0);
    ASSERT_NE(head, nullptr);
    head->Update(1.0f / 60.0f, &ai);
    EXPECT_EQ(soldier->UsingMountedGun(), row.used)
        << "the action state's pending flag is the started word and the tactic's false";
    ai.GetActionStack()->Clear();
    ai.GetRigUser()->LeaveRig();
    ai.GetRigUser()->SetRig(nullptr);
    x += 3.0f;
  }
}

TEST_F(AmbientTriggerTest, AKeyAlreadyOneKeepsTheTimers) {
  CSoldier* soldier = Member(2, {0, 0, 0});
  CSoldierAI& ai = AI(soldier);
  CRigTrigger* trigger = nullptr;
  CRuntimeRig* rig = Spot("keeping", ai.GetOwnerPosition(), &trigger);
  ai.GetRigUser()->EnterRig(rig, 2);
  ai.GetRigUser()->SetRig(rig);
  ai.GetTimerBlock()->Reset(AmbientTactic::kTimerKey, 2);
  ai.GetTimerBlock()->Set(0, 1.5f);
  ai.GetTimerBlock()->Set(1, 0.75f);
  ASSERT_TRUE(tactic.RunAmbient(&ai));
  EXPECT_EQ(ai.GetTimerBlock()->GetKey(), AmbientTactic::kTimerKey);
  EXPECT_EQ(ai.GetTimerBlock()->Count(), 2);
  EXPECT_EQ(ai.GetTimerBlock()->Get(0), 1.5f);
  EXPECT_EQ(ai.GetTimerBlock()->Get(1), 0.75f);
  ai.GetActionStack()->Clear();
  ai.GetRigUser()->LeaveRig();
  ai.GetRigUser()->SetRig(nullptr);
}

}  // namespace
}  // namespace ambient_tactic_test
