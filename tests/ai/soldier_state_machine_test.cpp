// The soldier's state machine on real soldiers of the AI scene: the first update starts the
// idle through the enter only; a target found in Idle moves it to FixedFire within the same
// call (its own post, nested) with the stack cleared; a killing hit goes on to Dead within the
// one delivery; a wound waits for the stack to drain; FixedFire without a target queues
// nothing until it is sent back to Idle; a lethal second hit in Wounded is found by its update;
// a dead soldier queues nothing; the machine its level class makes has no AI and does nothing;
// a machine destroyed while an event is being delivered is not called by that delivery.

#include "ai/soldier_state_machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "action_trace.h"
#include "ai/ai_state_actions.h"
#include "ai/fire_steps.h"
#include "ai/tactics.h"
#include "ai_scene.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/entity/world.h"

namespace soldier_state_machine_test {
namespace {

using aiscene::Scene;
using Levels = std::vector<std::string>;
using SM = CSoldierStateMachine;
namespace Ev = SoldierMachineEvent;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kRigState = 0xF1AEu;
const std::string kIdleLine = "STAT 0x7482a144 in 0x7c161a2b";

class SoldierMachineScene : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(scene.SetUp()); }
  void TearDown() override { scene.TearDown(); }
  static CSoldierAI& AI(CSoldier* soldier) { return Scene::AI(soldier); }
  static CAIActionStack& Stack(CSoldier* soldier) { return *AI(soldier).GetActionStack(); }
  static SM& Machine(CSoldier* soldier) { return *AI(soldier).StateMachine(); }
  static void Send(CSoldier* soldier, uint32_t id) {
    Machine(soldier).GetReceiver().HandleEvent(CSimpleMessage(id));
  }
  // Damage as the level delivers it: to the soldier, which hands it to its AI.
  static void Hit(CSoldier* soldier, float amount, CGameObject* source) {
    CDamageMessage message;
    message.SetSource(source, soldier, amount);
    message.kind = kDamageBulletHit;
    message.team = 2;
    message.amount = amount;
    soldier->GetEventReceiver()->HandleEvent(message);
  }
  // An armed soldier holding a fixed-fire rig (also its idle rig), with an enemy ahead.
  CSoldier* Rifleman() {
    CSoldier* soldier = scene.Soldier(1, {0, 0, 0});
    if (soldier == nullptr) return nullptr;
    CRuntimeRig* rig = scene.Rig(0x1u, kRigState, {0, 0, 0});
    rig->SetFlags(kAIFixedFireRigFlag);
    AI(soldier).GetRigUser()->SetRig(rig);
    return soldier;
  }
  CSoldier* Enemy() { return scene.Soldier(2, {1, 10, 0}, kPi); }
  Scene scene;
};

TEST_F(SoldierMachineScene, TheFirstUpdateStartsTheIdleThroughItsEnterAlone) {
  CSoldier* soldier = Rifleman();
  ASSERT_NE(soldier, nullptr);
  EXPECT_EQ(Machine(soldier).State(), &SM::kInactive) << "made in Inactive";
  EXPECT_EQ(Machine(soldier).GetSoldierAI(), &AI(soldier));
  EXPECT_STREQ(Machine(soldier).GetReceiver().GetName(), "Inactive");
  // Damage and the return to Idle mean nothing yet.
  Hit(soldier, 10.0f, nullptr);
  Send(soldier, Ev::kReturnToIdle);
  EXPECT_EQ(Machine(soldier).State(), &SM::kInactive);
  // A target is there already, but the Idle update does not run on the event that enters Idle.
  CSoldier* enemy = Enemy();
  Scene::Aim(soldier, enemy);
  Stack(soldier).Clear();
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(Machine(soldier).State(), &SM::kIdle);
  EXPECT_STREQ(Machine(soldier).GetReceiver().GetName(), "Idle");
  EXPECT_EQ(aitrace::Levels(Stack(soldier)), Levels{kIdleLine});
}

TEST_F(SoldierMachineScene, IdleQueuesTheIdleAgainWhenDrainedAndGoesToFixedFireForATarget) {
  CSoldier* soldier = Rifleman();
  ASSERT_NE(soldier, nullptr);
  Send(soldier, Ev::kUpdate);
  // Drained: the idle again; while it plays, nothing more.
  Stack(soldier).Clear();
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(aitrace::Levels(Stack(soldier)), Levels{kIdleLine});
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(aitrace::Levels(Stack(soldier)), Levels{kIdleLine});
  // The machine's own post is handled inside the update that found the target.
  Scene::Aim(soldier, Enemy());
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(Machine(soldier).State(), &SM::kFixedFire);
  EXPECT_TRUE(Stack(soldier).IsEmpty()) << "the idle was cleared";
  // Its next update runs the fixed-fire step at the target ahead.
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(Machine(soldier).State(), &SM::kFixedFire);
  ASSERT_FALSE(Stack(soldier).IsEmpty());
  // While the step's actions are queued, the update queues nothing more.
  const Levels queued = aitrace::Levels(Stack(soldier));
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(aitrace::Levels(Stack(soldier)), queued);
}

TEST_F(SoldierMachineScene, FixedFireWithoutATargetWaitsForTheReturnToIdle) {
  CSoldier* soldier = Rifleman();
  ASSERT_NE(soldier, nullptr);
  CSoldier* enemy = Enemy();
  Send(soldier, Ev::kUpdate);
  Scene::Aim(soldier, enemy);
  Send(soldier, Ev::kUpdate);
  ASSERT_EQ(Machine(soldier).State(), &SM::kFixedFire);
  Scene::Aim(soldier, nullptr);
  Send(soldier, Ev::kUpdate);
  Send(soldier, Ev::kGoFixedFire);
  EXPECT_EQ(Machine(soldier).State(), &SM::kFixedFire);
  EXPECT_TRUE(Stack(soldier).IsEmpty()) << "no target, nothing queued";
  Send(soldier, Ev::kReturnToIdle);
  EXPECT_EQ(Machine(soldier).State(), &SM::kIdle);
  EXPECT_EQ(aitrace::Levels(Stack(soldier)), Levels{kIdleLine}) << "the enter of Idle";
}

// A killing hit from Idle or FixedFire: Wounded, the hit reaction (which declares the death),
// then Dead, all within the delivery of the one damage message.
TEST_F(SoldierMachineScene, AKillingHitGoesThroughWoundedToDeadWithinOneDelivery) {
  // The hit reaction the machine runs: of it so far only the death of a soldier without health.
  ASSERT_TRUE(TacticsList_RegisterType());
  for (bool firing : {false, true}) {
    SCOPED_TRACE(firing ? "from FixedFire" : "from Idle");
    CSoldier* soldier = Rifleman();
    CSoldier* enemy = Enemy();
    ASSERT_NE(enemy, nullptr);
    Send(soldier, Ev::kUpdate);
    if (firing) {
      Scene::Aim(soldier, enemy);
      Send(soldier, Ev::kUpdate);
      ASSERT_EQ(Machine(soldier).State(), &SM::kFixedFire);
    }
    Hit(soldier, AI(soldier).Health() + 1.0f, enemy);
    EXPECT_EQ(Machine(soldier).State(), &SM::kDead);
    EXPECT_TRUE(AI(soldier).IsDead()) << "the hit reaction ran, with the health after the hit";
    // Dead is final.
    for (uint32_t id : {Ev::kUpdate, Ev::kGoFixedFire, Ev::kReturnToIdle, Ev::kDamage}) {
      Send(soldier, id);
      EXPECT_EQ(Machine(soldier).State(), &SM::kDead);
    }
    scene.Release(enemy);
    scene.Release(soldier);
  }
  TacticsList_UnregisterType();
}

TEST_F(SoldierMachineScene, AWoundWaitsForTheStackThenFiresAndALethalSecondHitEndsInDead) {
  CSoldier* soldier = Rifleman();
  CSoldier* enemy = Enemy();
  ASSERT_NE(enemy, nullptr);
  Send(soldier, Ev::kUpdate);
  Scene::Aim(soldier, enemy);
  CRuntimeRig* rig = AI(soldier).GetRigUser()->GetRig();
  ASSERT_NE(PushStateAction(&AI(soldier), rig, 0x1234u, nullptr, kNoVoiceEvent), nullptr);
  Hit(soldier, 10.0f, enemy);
  EXPECT_EQ(Machine(soldier).State(), &SM::kWounded);
  EXPECT_FALSE(AI(soldier).IsDead());
  // Still playing: it stays.
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(Machine(soldier).State(), &SM::kWounded);
  // Drained: the next update posts FixedFire.
  Stack(soldier).Clear();
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(Machine(soldier).State(), &SM::kFixedFire);

  // Wounded again; a second hit there is not heard, however lethal.
  Hit(soldier, 10.0f, enemy);
  ASSERT_EQ(Machine(soldier).State(), &SM::kWounded);
  ASSERT_NE(PushStateAction(&AI(soldier), rig, 0x1234u, nullptr, kNoVoiceEvent), nullptr);
  Hit(soldier, AI(soldier).Health() + 1.0f, enemy);
  EXPECT_EQ(Machine(soldier).State(), &SM::kWounded);
  EXPECT_LE(AI(soldier).Health(), 0.0f);
  // Its update finds no health left and ends in Dead, not in FixedFire, stack or no stack.
  Send(soldier, Ev::kUpdate);
  EXPECT_EQ(Machine(soldier).State(), &SM::kDead);
}

TEST_F(SoldierMachineScene, ADeadSoldiersMachineQueuesNothing) {
  for (const StateDef* state : {&SM::kIdle, &SM::kFixedFire}) {
    SCOPED_TRACE(state->m_name);
    CSoldier* soldier = Rifleman();
    CSoldier* enemy = Enemy();
    ASSERT_NE(enemy, nullptr);
    Send(soldier, Ev::kUpdate);
    if (state == &SM::kFixedFire) {
      Scene::Aim(soldier, enemy);
      Send(soldier, Ev::kUpdate);
    }
    ASSERT_EQ(Machine(soldier).State(), state);
    Stack(soldier).Clear();
    AI(soldier).OnKilled(true);
    Scene::Aim(soldier, enemy);
    Send(soldier, Ev::kUpdate);
    EXPECT_TRUE(Stack(soldier).IsEmpty());
    scene.Release(enemy);
    scene.Release(soldier);
  }
}

// What the level class's factory makes: a machine of the placed object with no AI; it moves
// between its states on the events, and its callbacks do nothing.
TEST(SoldierMachineFactory, TheLevelClassMakesAMachineWithoutAIThatDoesNothing) {
  ASSERT_TRUE(SoldierStateMachine_RegisterClass());
  const bool built = FactoryMap_IsBuilt();
  if (!built) FactoryMap_Build(false);
  const ObjectFactory* factory = Factory_Find(kSoldierStateMachineClassHash);
  if (!built) FactoryMap_Clear();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->kind, 1u);
  ASSERT_EQ(factory->create, &SoldierStateMachine_Factory);
  CComponentHolder holder("SoldierStateMachine");
  ScriptObject object;
  object.m_pHolder = &holder;
  EXPECT_TRUE(factory->create(&object, kSoldierStateMachineClassHash, kFactoryCreate, 0));
  auto* machine = static_cast<SM*>(SM::FromComponent(holder.Get(0)));
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->GetSoldierAI(), nullptr);
  EXPECT_EQ(machine->GetScriptObject(), &object);
  const uint32_t path[] = {Ev::kUpdate, Ev::kUpdate, Ev::kDamage, Ev::kUpdate, Ev::kGoFixedFire,
                           Ev::kUpdate, Ev::kReturnToIdle, Ev::kUpdate, Ev::kDamage, Ev::kDied};
  const StateDef* states[] = {&SM::kIdle,      &SM::kIdle,      &SM::kWounded, &SM::kWounded,
                                  &SM::kFixedFire, &SM::kFixedFire, &SM::kIdle,    &SM::kIdle,
                                  &SM::kWounded,   &SM::kDead};
  for (size_t i = 0; i < sizeof path / sizeof path[0]; ++i) {
    machine->GetReceiver().HandleEvent(CSimpleMessage(path[i]));
    EXPECT_EQ(machine->State(), states[i]) << i;
  }
  EXPECT_TRUE(factory->create(&object, kSoldierStateMachineClassHash, kFactoryRelease, 0));
}

// Subscribed before the soldiers' machines, it releases the second soldier (its AI and its
// machine) while the broadcast is under way.
class Releaser final : public CEventReceiver {
 public:
  explicit Releaser(std::function<void()> act) : m_act(std::move(act)) { SubscribeEvent(this); }
  ~Releaser() override { UnsubscribeAll(this); }
  void HandleEvent(const CMessage& message) override {
    if (message.GetTypeId() == Ev::kUpdate && m_act) std::exchange(m_act, nullptr)();
  }

 private:
  std::function<void()> m_act;
};

TEST_F(SoldierMachineScene, AMachineDestroyedDuringADeliveryIsNotCalledByIt) {
  CSoldier* second = nullptr;
  Releaser releaser([&] { scene.Release(second); });
  CSoldier* first = Rifleman();
  second = Rifleman();
  ASSERT_NE(second, nullptr);
  const int32_t living = SoldierAI_LiveCount();
  CEvent update(Ev::kUpdate, 0);
  SendEvent(update);
  EXPECT_EQ(SoldierAI_LiveCount(), living - 1) << "the second soldier went in the delivery";
  EXPECT_EQ(Machine(first).State(), &SM::kIdle) << "and the first still heard it";
}

}  // namespace
}  // namespace soldier_state_machine_test
