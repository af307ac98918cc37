#include "ai/hit_reaction.h"

#include "ai/ai_actions.h"
#include "ai/damage_record.h"
#include "ai/soldier_ai.h"
#include "anim/anim_system.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "object/entity/damage_message.h"
#include "platform/print.h"
#include "player/character/soldier.h"

namespace {

CRuntimeRig* SelectReactionRig(CSoldierAI* ai, uint32_t flag) {
  CSoldierRigUser* user = ai->GetRigUser();
  return user != nullptr ? user->SelectRig(flag, user->GetOwner()) : nullptr;
}

// A state action of the rig's state, on a new level, played without a cross-fade when asked.
// No rig, no action: a state without its rig would hold the soldier nowhere.
void PushReactionState(CSoldierAI* ai, CRuntimeRig* rig, uint32_t pose, bool noBlend) {
  if (rig == nullptr) return;
  CAIStateAction* action = new CAIStateAction();
  if (action == nullptr) return;
  action->Init(ai, rig, pose, 0);
  ai->posture = 2;
  if (noBlend) action->blend = 0.0f;
  ai->GetActionStack()->PushChain(action);
}

bool Die(CSoldierAI* ai) {
  // A corpse has had its death: a second pose and removal would report it twice and destroy
  // the soldier twice.
  if (ai->IsDead()) return true;
  ai->ResetActions();
  ai->OnKilled(true);
  CAIActionStack* stack = ai->GetActionStack();
  const CDamageMessage& last = ai->GetDamageRecord()->lastDamage;
  PRINT_print(kPrintChannelGeneral,
              "CSoldierAI - soldier '%s' of team %d falls with death pose 0x%08x\n",
              ai->OwnerName(), ai->GetTeam(), AIDeathPoseOf(last));
  // Without a death rig the soldier still dies, only without a pose.
  if (CRuntimeRig* rig = SelectReactionRig(ai, AIReactionRigFlag::kDeath)) {
    CAIAction* pose = new CAIDeathPoseAction(rig, rig->GetAnimGraph(), AIDeathPoseOf(last),
                                             last.point, ai->GetCombatLevel() <= 1);
    if (pose != nullptr) stack->PushChain(pose);
  }
  CAIDeathAction* death = new CAIDeathAction();
  if (death != nullptr) {
    death->SetDelay(kAIDeathDelaySeconds);
    stack->PushChain(death);
  }
  return true;
}

}  // namespace

uint32_t AIDeathPoseOf(const CDamageMessage& last) {
  if (last.hasPoint != 0) return AIReactionPose::kDeathAtPoint;
  if (last.kind == kDamageKind9) {
    return last.side != 0 ? AIReactionPose::kDeathSourceSided : AIReactionPose::kDeathSourceFront;
  }
  return AIReactionPose::kDeathOther;
}

// ---- the death pose ----

CAIDeathPoseAction::CAIDeathPoseAction(CRuntimeRig* rig, uint32_t state, uint32_t pose,
                                       const RQ::Vector3& point, bool fullDetail)
    : m_fullDetail(fullDetail ? 1 : 0), m_state(state), m_pose(pose), m_point(point), m_rig(rig) {}

CAIDeathPoseAction::~CAIDeathPoseAction() {
  if (m_rig == nullptr) return;
  CRigUser* occupant = m_rig->GetOccupant();
  if (occupant != nullptr && occupant->GetRig() != m_rig) occupant->LeaveRigChain(m_rig);
  // The request owner goes with the action; its observable part withdraws the request.
}

bool CAIDeathPoseAction::Update(float, CSoldierAI* ai) {
  if (started == 0) {
    CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
    Kesta::Character::SoldierAnimController* controller =
        soldier != nullptr ? soldier->AnimController() : nullptr;
    const AnimSystem* system = AnimSystem_Get();
    // A state the controller cannot play would never report its end.
    if (controller == nullptr || system == nullptr || !system->HasAnimation(m_state, m_pose)) {
      return false;
    }
    m_active = 1;
    if (m_rig != nullptr) {
      CSoldierRigUser* user = ai->GetRigUser();
      if (user->GetRig() != m_rig) {
        if (CRuntimeRig* held = user->GetRig()) user->LeaveRigChain(held);
        user->SetRig(m_rig);
      }
    }
    controller->RequestState(m_state, m_pose, &m_requestOwner, 0.0f);
    if (m_rig != nullptr) {
      controller->SetLocomotionFrame(m_rig->position, m_rig->GetHeading(),
                                     AIRigFrameMode(m_rig->GetDefinitionType()), true);
    }
  }
  return m_active != 0;
}

// ---- the tactics ----

bool CHitReactionTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  if (a->GetDamageRecord()->health <= 0.0f) return Die(a);
  if (!a->IsWounded()) return false;
  a->SetWounded(false);
  PushReactionState(a, SelectReactionRig(a, AIReactionRigFlag::kWound), AIReactionPose::kWound,
                    true);
  return true;
}

bool CAgonyTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  AIDamageRecord* record = a->GetDamageRecord();
  if (record->state == AIDamageRecord::kCritical) {
    PushReactionState(a, SelectReactionRig(a, AIReactionRigFlag::kAgony), AIReactionPose::kAgony,
                      false);
    return true;
  }
  if ((record->flags & AIDamageRecord::kBecameCritical) == 0) return false;
  if (record->state == AIDamageRecord::kDead) {
    // Finished: a bleed of nothing to the soldier, which lets its own damage handling end it.
    CDamageMessage finish;
    finish.InitBleed(0.0f);
    CSoldier* owner = a->GetOwner();
    if (CEventReceiver* receiver = owner != nullptr ? owner->GetEventReceiver() : nullptr) {
      receiver->HandleEvent(finish);
    }
    return true;
  }
  if (CRuntimeRig* rig = SelectReactionRig(a, AIReactionRigFlag::kAgony)) {
    PushStateAction(a, rig, AIReactionPose::kGetUp, nullptr, kNoVoiceEvent);
  }
  record->flags &= ~AIDamageRecord::kBecameCritical;
  return true;
}
