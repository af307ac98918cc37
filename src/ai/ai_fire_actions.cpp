/*
 * Runs the weapon side of a soldier's queued actions. Each Update gets its weapon and target
 * through the AI, and its result tells whether the action goes on: true keeps it, false ends it.
 * The two firing actions remember the AI on their first update and drive its one shared aimer, so
 * they must look at whether a burst is running. The chore action keeps no state and does its work
 * in a single update.
 */
#include "ai/ai_fire_actions.h"

#include <cmath>

#include "ai/ai_aimer.h"
#include "ai/ai_fire_control.h"
#include "ai/soldier_ai.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/entity/ai_tracked_objects.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "weapons/weapon.h"

namespace {

// The square of 0.001: a target this close horizontally gives no usable direction, and dividing by
// its length could blow up.
constexpr float kMoveFireNearZeroSq = 0.000001f;
constexpr float kMoveFireTicksPerSecond = 59.94f;

CWeapon* ChoreWeapon(CSoldierAI* ai, int32_t slot) {
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  return soldier != nullptr ? soldier->GetWeapon(slot) : nullptr;
}

// Whether the AI's current target lies in the soldier's front half, horizontally.
bool TargetAhead(CSoldierAI* ai) {
  CAITrackedObject* target = AI_CurrentTarget(ai);
  CSoldier* soldier = ai->GetOwner();
  if (target == nullptr || soldier == nullptr) return false;
  const RQ::Vector3 from = soldier->FootPosition();
  RQ::Vector3 to;
  target->GetPosition(&to);
  RQ::Vector3 flat(to.x - from.x, to.y - from.y, 0.0f);
  const float lengthSq = flat.LengthSq();
  // Written as a negated comparison so that a NaN length is refused too; the second test refuses
  // infinity.
  if (!(lengthSq >= kMoveFireNearZeroSq) || !std::isfinite(lengthSq)) return false;
  flat = flat * (1.0f / std::sqrt(lengthSq));
  return RQ::Dot(flat, soldier->WorldMatrix().Row(1)) > 0.0f;
}

// The test build says each strike that reached its target, with the target's health before and
// after it, so that a run can tell a strike's damage from a shot's.
void ReportStrike(CSoldierAI* ai, const CAITrackedObject& target, float amount, float before) {
#if defined(AGFX_TEST_HOOKS)
  const CGameObject* owner = target.GetOwner();
  // The null test must stay first, since the next one calls through the owner.
  const char* kind = owner == nullptr                ? "object"
                     : owner->AsSoldier() != nullptr ? "soldier"
                                                     : "player";
  PRINT_print(kPrintChannelGeneral,
              "CSoldierAI - soldier '%s' of team %d strikes a %s of team %d for %g: health %g "
              "to %g\n",
              ai->OwnerName(), static_cast<int>(ai->GetTeam()), kind,
              static_cast<int>(target.GetSide()), static_cast<double>(amount),
              static_cast<double>(before), static_cast<double>(target.GetHealth()));
#else
  (void)ai, (void)target, (void)amount, (void)before;
#endif
}

}  // namespace

bool CAIFireBurstAction::Update(float /*dt*/, CSoldierAI* ai) {
  // The burst starts on the first update, not in the constructor, so an action still waiting in
  // the stack does not touch the aimer.
  if (m_ai == nullptr) {
    m_ai = ai;
    if (m_ai == nullptr) return false;
    m_ai->GetFireControl()->Aimer().StartBurst(m_rounds, m_weaponSlot, m_mode);
  }
  const CAIAimer& aimer = m_ai->GetFireControl()->Aimer();
  const CWeapon* weapon = ChoreWeapon(m_ai, static_cast<int32_t>(m_weaponSlot));
  // A missing weapon counts as idle; otherwise losing it in mid-burst could keep the action from
  // finishing.
  const bool weaponIdle = weapon == nullptr || !(weapon->RefireTimer() > 0.0f);
  return !(!aimer.Bursting() && weaponIdle);
}

bool CAIMoveFireAction::Update(float dt, CSoldierAI* ai) {
  if (m_ai == nullptr) m_ai = ai;
  if (m_ai == nullptr) return true;
  CAIFireControl& fire = *m_ai->GetFireControl();
  CAIAimer& aimer = fire.Aimer();
  if (aimer.Bursting()) {
    if (!TargetAhead(m_ai)) {
      // Clearing the delay lets a new burst start as soon as a target is in front again.
      aimer.StopFiring();
      m_refireDelay = 0.0f;
    }
    return true;
  }
  // dt is in ticks already, so the delay is spent by the next update after a burst.
  if (m_refireDelay > 0.0f) m_refireDelay -= dt * kMoveFireTicksPerSecond;
  if (m_refireDelay > 0.0f) return true;
  const CWeapon* weapon = ChoreWeapon(m_ai, 0);
  if (weapon == nullptr || weapon->Clip() <= 0) return true;
  if (!m_ai->Perception().Tracker().IsVisible() || !TargetAhead(m_ai)) return true;
  const uint32_t rounds = fire.PickBurstLength();
  if (rounds == 0) return true;
  aimer.StartBurst(rounds, 0, 0);
  // Set when the burst starts but not counted down during it, because the bursting branch above
  // returns first.
  m_refireDelay = kRefireDelay;
  return true;
}

bool CAIWeaponChoreAction::Update(float /*dt*/, CSoldierAI* ai) {
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  if (soldier == nullptr) return false;
  switch (m_chore) {
    case kReload:
      AIRefillWeapon(soldier->GetWeapon(0));
      // Cleared even when slot 0 is empty, so the request does not stay up for a weapon that is
      // gone.
      ai->reloadWanted = 0;
      break;
    case kHideLeftHand:
      soldier->SetLeftHandObjectVisible(false);
      break;
    case kStrike: {
      const CRuntimeRig* rig = ai->GetRigUser()->GetRig();
      CAITrackedObject* target = AI_CurrentTarget(ai);
      const CWeapon* weapon = soldier->GetWeapon(0);
      // Without a rig there is no place to strike from, without a weapon nothing to strike with.
      if (rig == nullptr || target == nullptr || weapon == nullptr) break;
      RQ::Vector3 at;
      target->GetPosition(&at);
      const float dx = at.x - rig->position[0];
      const float dy = at.y - rig->position[1];
      const float dz = at.z - rig->position[2];
      // Reach is 0.5 m horizontally, not included, and 1 m up or down, included. A target off by
      // (0.3, 0.3, 0.5) gives 0.18 and is struck; one off by (0.4, 0.4, 0.5) gives 0.32 and is
      // missed.
      if (dx * dx + dy * dy < kStrikeReachSq && std::fabs(dz) <= kStrikeHeight) {
        // Read before the attack, because OnAttacked may change it and the report needs both
        // values.
        const float before = target->GetHealth();
        target->OnAttacked(soldier, weapon->Working().valueY);
        ReportStrike(ai, *target, weapon->Working().valueY, before);
      }
      break;
    }
    default:
      break;
  }
  return false;
}
