/*
 * Gives a soldier standing in a flagged rig the states its spot calls for. RunAmbient checks the
 * soldier and the rig, then QueueAmbientStates sends the rig's listener a query message, reads the
 * trigger from its result and pushes the states onto the soldier's action stack. A trigger already
 * marked used yields the idle state alone; otherwise the action state is pushed, with an exit
 * state unless the option byte is set.
 */
#include "ai/ambient_tactic.h"

#include "ai/ai_actions.h"
#include "ai/ai_state_actions.h"
#include "ai/rig_trigger.h"
#include "ai/soldier_ai.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"

namespace {

constexpr uint32_t kStandingPosture = 2;

}  // namespace

bool CAmbientTactic::RunAmbient(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  CRuntimeRig* rig = a->GetRigUser()->GetRig();
  if (rig == nullptr || (rig->GetFlags() & AmbientTactic::kRigFlag) == 0) return false;
  if (!QueueAmbientStates(a, rig, false)) return false;
  CAIParamBlock* block = a->GetTimerBlock();
  // A new key with no timers: the timers themselves are left as they are.
  if (block->GetKey() != AmbientTactic::kTimerKey) block->Reset(AmbientTactic::kTimerKey, 0);
  return true;
}

bool CAmbientTactic::QueueAmbientStates(CSoldierAI* a, CRuntimeRig* rig, bool gunFlag) {
  if (a == nullptr || rig == nullptr) return false;
  CRigListener* listener = rig->GetListener();
  if (listener == nullptr) return false;
  CRigTriggerQuery query;
  listener->OnRigMessage(query);
  const CRigTrigger* trigger = query.result;
  // Only a rig trigger's spot has states to play.
  if (trigger == nullptr) return false;
  CAIStateAction* first = new CAIStateAction();
  if (first == nullptr) return true;
  const bool used = trigger->UsedMark();
  first->Init(a, rig, used ? AmbientTactic::kIdlePose : AmbientTactic::kActionPose, 0);
  a->posture = kStandingPosture;
  // A refused push still returns true, since false tells RunAmbient that the spot has no states
  // and its timer block must stay untouched.
  if (!a->GetActionStack()->PushChain(first)) return true;
  if (used) return true;
  first->SetPendingGunFlag(trigger->HasStarted() && gunFlag);
  if (!trigger->OptionByte()) {
    if (CAIStateAction* exit =
            PushStateAction(a, rig, AmbientTactic::kExitPose, nullptr, kNoVoiceEvent)) {
      exit->leaveRigAtEnd = 1;
      exit->SetPendingGunFlag(false);
    }
  }
  return true;
}
