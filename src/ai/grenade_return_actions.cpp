/*
 * Holds a grenade for a soldier and sends it off with a drawn velocity. Hold must come before the
 * first Update, which ends at once without a grenade. LetGo then clears the soldier's byte and
 * throws, and the destructor clears the byte only if LetGo was never reached.
 */
#include "ai/grenade_return_actions.h"

#include <cmath>

#include "ai/ai_random.h"
#include "ai/soldier_ai.h"
#include "object/scene/game_object.h"
#include "object/scene/projectile.h"
#include "player/character/soldier.h"
#include "weapons/thrown_bullet.h"

namespace {

constexpr float kThrowRadiansPerDegree = 0.017453292f;

CThrownBullet* AsThrown(CGameObject* object) {
  CProjectile* projectile = object != nullptr ? object->AsProjectile() : nullptr;
  return projectile != nullptr ? projectile->AsThrownBullet() : nullptr;
}

}  // namespace

namespace GrenadeReturn {

// At speed 0.2 and 20 degrees, about 0.188 goes along the forward row and 0.068 along the up row.
RQ::Vector3 ThrowVelocity(const RQ::Matrix4& world, float speed, float elevation) {
  const float y = speed * std::cos(elevation);
  const float z = speed * std::sin(elevation);
  return world.Row(1) * y + world.Row(2) * z;
}

RQ::Vector3 DrawThrowVelocity(const RQ::Matrix4& world) {
  const float speed = AIRandom_RangeFloat(kSpeedMin, kSpeedMax);
  const float elevation =
      AIRandom_RangeFloat(kElevationMinDegrees, kElevationMaxDegrees) * kThrowRadiansPerDegree;
  return ThrowVelocity(world, speed, elevation);
}

}  // namespace GrenadeReturn

// LetGo resets m_holding, so deleting a finished action cannot clear a byte that a later one has
// set. The holder is a plain pointer and must outlive the action.
CAIGrenadeCarryAction::~CAIGrenadeCarryAction() {
  // Left at 1, the byte would refuse every later reset of the soldier's actions.
  if (m_holding && m_holder != nullptr) m_holder->grenadeByte = 0;
  m_grenade.Assign(nullptr);
}

void CAIGrenadeCarryAction::Hold(CSoldierAI* ai, CGameObject* grenade) {
  m_grenade.Assign(grenade);
  m_holder = ai;
  m_holding = ai != nullptr;
  if (ai != nullptr) ai->grenadeByte = 1;
}

// The byte is cleared before the grenade is looked at, so it is freed even when there is nothing
// left to throw.
void CAIGrenadeCarryAction::LetGo(CSoldierAI* ai) {
  if (ai != nullptr) ai->grenadeByte = 0;
  m_holding = false;
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  CThrownBullet* grenade = AsThrown(m_grenade.get());
  if (soldier != nullptr && grenade != nullptr) {
    grenade->SetVelocity(GrenadeReturn::DrawThrowVelocity(soldier->WorldMatrix()));
  }
}

bool CAIGrenadeThrowBackAction::Update(float dt, CSoldierAI* ai) {
  CGameObject* grenade = m_grenade.get();
  if (grenade == nullptr) return false;
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  // Read before the base update, which could change it.
  const bool first = started == 0;
  if (CAIStateAction::Update(dt, ai)) {
    if (soldier == nullptr) return true;
    if (first) {
      grenade->QueueAttachToPoint(soldier, 0, GrenadeReturn::kHandPoint);
    } else {
      RQ::Matrix4 hand;
      if (soldier->GetAttachPoint(GrenadeReturn::kHandPoint, hand)) grenade->SetWorldMatrix(hand);
    }
    return true;
  }
  // Detaches the grenade from the hand before LetGo gives it a velocity.
  grenade->QueueMoveToRoot();
  LetGo(ai);
  return false;
}

bool CAIGrenadeKickAction::Update(float dt, CSoldierAI* ai) {
  if (m_grenade.get() == nullptr) return false;
  // A refused kick state kicks nothing.
  if (!CAIStateAction::Update(dt, ai)) return false;
  LetGo(ai);
  return false;
}
