/*
 * Decides whether a soldier should man a machine gun and what to do once there. Run turns away
 * soldiers who may not, then either operates the gun rig already held or looks for the nearest
 * usable one and sends the soldier to it. Both paths share CanUseGun, which ties a gun to the
 * squad's position and to what its arc covers. They also share slot 0 of the soldier's timer
 * block, which limits how long the gun fires before a pause. A rig leads to its gun's limits and
 * filter through a query to the rig's listener.
 */
#include "ai/mounted_gun_tactic.h"

#include <cmath>

#include "ai/ai_actions.h"
#include "ai/ai_aimer.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_state_actions.h"
#include "ai/ai_target_tracker.h"
#include "ai/mounted_gun.h"
#include "ai/path_moves.h"
#include "ai/rig_trigger.h"
#include "ai/soldier_ai.h"
#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/scalar.h"
#include "engine/math/vector.h"
#include "object/entity/ai_tracked_objects.h"
#include "object/entity/message.h"
#include "player/character/soldier.h"
#include "player/player_services.h"

namespace {

constexpr float kGunDegreesToRadians = 0.017453292f;
constexpr float kGunQuarterTurn = 1.5707964f;
constexpr float kGunDefaultArrival = 8.0f;
constexpr float kGunNeverSeen = 9999.0f;
constexpr float kGunFarAway = 3.4028235e38f;
constexpr float kGunSearchCost = 1.5f;
constexpr int32_t kGunRunSpeedClass = 2;
constexpr float kGunMoveLeg = 15.0f;

// Within the arc of its two limits (degrees): the + limit bounds positive angles, the - limit
// the size of negative ones, both strictly.
bool WithinLimits(float d, float plusDegrees, float minusDegrees) {
  // A + limit of 60 degrees is about 1.047 radians, so 1.0 is inside and 1.05 is outside. An angle
  // of exactly 0 is tested against the - limit.
  if (d > 0.0f) return plusDegrees * kGunDegreesToRadians > d;
  return minusDegrees * kGunDegreesToRadians > -d;
}

CAITrackedObject* GunTarget(CSoldierAI* a) { return a->Perception().Tracker().GetTarget(); }

CGameObject* GunTargetObject(const CAITrackedObject* t) {
  return t != nullptr ? t->GetOwner() : nullptr;
}

}  // namespace

// Asks whoever listens to the rig, so the rig needs no knowledge of guns. The result is null
// without a listener or when the answer is not a mounted gun's game object; callers must check it.
CMountedGun* CMountedGunTactic::GunOfRig(CRuntimeRig* gun) {
  CRigListener* listener = gun != nullptr ? gun->GetListener() : nullptr;
  if (listener == nullptr) return nullptr;
  CQueryMessage query(kQueryMountedGun);
  listener->OnRigMessage(query);
  return CMountedGun::FromGameObject(reinterpret_cast<CGameObject*>(query.answer));
}

bool CMountedGunTactic::SquadArrival(CSoldierAI* a, RQ::Vector3* position, float* radius) {
  const SquadMember* member = a != nullptr ? a->GetSquadMember() : nullptr;
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  if (squad == nullptr) return false;
  if (position != nullptr) *position = member->GetPosition();
  if (radius != nullptr) {
    const SquadObjectiveList& points = squad->Objectives();
    // A missing objective or a radius that is not positive ends up as the default of 8. Either
    // output pointer may be null.
    const float r = points.Current() != nullptr ? points.GetRadius() : 0.0f;
    *radius = r > 0.0f ? r : kGunDefaultArrival;
  }
  return true;
}

bool CMountedGunTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  // No soldier mans a gun in a multiplayer game.
  if (GetPlayerServices().IsMultiplayer()) return false;
  if (a->orderMode > 0) return false;
  const SquadMember* member = a->GetSquadMember();
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  if (squad != nullptr && squad->Objectives().CurrentHasFlags(SquadObjectiveFlag::kFollowPlayer)) {
    return false;
  }
  CRuntimeRig* held = a->GetRigUser()->GetRig();
  // A held gun is tested again on each run, so a soldier whose squad or target has moved out of
  // reach goes on to look for another.
  if (held != nullptr && (held->GetFlags() & kGunRigFlag) != 0 && CanUseGun(a, held)) {
    return OperateGun(a, held);
  }
  return GoToGun(a);
}

bool CMountedGunTactic::OperateGun(CSoldierAI* a, CRuntimeRig* gun) {
  CAITrackedObject* target = GunTarget(a);
  CAIParamBlock* timers = a->GetTimerBlock();
  timers->Reset(kTimerKey, 1);
  if (FireGun(a, target, gun)) return true;
  // Reached when FireGun refuses, which includes a used-up firing window; setting slot 0 to the
  // pause value starts the next cycle.
  timers->Set(0, kPause);
  if (MountGun(a, GunTargetObject(target), gun)) return true;
  PushStateAction(a, gun, kIdleGunPose, GunTargetObject(target), kIdleVoice);
  return true;
}

bool CMountedGunTactic::FireGun(CSoldierAI* a, CAITrackedObject* target, CRuntimeRig* gun) {
  const CAITargetTracker& tracker = a->Perception().Tracker();
  if (target == nullptr || tracker.GetTarget() == nullptr) return false;
  if (!tracker.IsVisible()) {
    // A target other than the tracked one counts as unseen for 9999, while the tracked one may be
    // fired at for a short time after it was last visible.
    const float hidden = tracker.IsTarget(target) ? tracker.TimeSinceSeen(target) : kGunNeverSeen;
    if (!tracker.WasVisible() || !(hidden < kSeenLimit)) return false;
  }
  CAIParamBlock* timers = a->GetTimerBlock();
  const float window = timers->Get(0);
  if (window >= kFiringWindow) return false;
  // Lifts a negative time to 0, so that firing starts with the full window ahead of it.
  if (window < 0.0f) timers->Set(0, 0.0f);
  a->GetFireControl()->QueueMountedGunFire(GunTargetObject(target), gun);
  return true;
}

bool CMountedGunTactic::CanUseGun(CSoldierAI* a, CRuntimeRig* gun) {
  RQ::Vector3 o;
  float r = 0.0f;
  // A soldier without a squad has no place to man a gun from.
  if (gun == nullptr || !SquadArrival(a, &o, &r)) return false;
  const float dx = gun->position[0] - o.x;
  const float dy = gun->position[1] - o.y;
  // Measured flat from the squad position, ignoring height. With a radius of 8, offsets of 6 and 5
  // pass (61 against 64), while 6 and 6 fail (72).
  if (dx * dx + dy * dy > r * r) return false;
  if (GunTarget(a) != nullptr) {
    RQ::Vector3 aim;
    // A target without an aim point rules the gun out; it does not fall back to the squad's
    // facing, which is used only when there is no target.
    if (!AI_TargetAimPoint(a, &aim)) return false;
    return GunCoversPoint(gun, aim);
  }
  return GunCoversYaw(gun, a->GetSquadMember()->GetFacing());
}

bool CMountedGunTactic::GoToGun(CSoldierAI* a) {
  CRuntimeRig* gun = nullptr;
  if (!FindMountedGun(a, &gun)) return false;
  const Kesta::Character::LocomotionTuning* tuning = Kesta::Character::LocomotionTuning::Get();
  const float speed = tuning != nullptr ? tuning->GetSpeed(kGunRunSpeedClass) : 0.0f;
  const bool ok =
      SoldierAI_MoveToRig(a, gun, speed, false, kGunMoveLeg, kGunFarAway, false, nullptr);
  if (ok) {
    CAIParamBlock* timers = a->GetTimerBlock();
    timers->Reset(kTimerKey, 1);
    // Set only once the move is accepted, so a refused move leaves the timers as they were.
    timers->Set(0, kPause);
  }
  return ok;
}

bool CMountedGunTactic::FindMountedGun(CSoldierAI* a, CRuntimeRig** out) {
  RQ::Vector3 o;
  float r = 0.0f;
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  if (handler == nullptr || !SquadArrival(a, &o, &r)) return false;
  const RQ::Vector3 p = a->GetOwnerPosition();
  RigQuery query;
  query.centre[0] = o.x;
  query.centre[1] = o.y;
  query.centre[2] = o.z;
  query.radius = r;
  // A squad radius of 8 searches out to 12, but CanUseGun below still refuses a gun beyond 8.
  query.outerRadius = r * kGunSearchCost;
  query.kind = kGunRigKind;
  query.capacity = kRigQueryCapacity;
  query.cacheable = 1;
  const RigQuery* found = handler->FindRigs(&query);
  if (found == nullptr || found->count == 0) return false;
  float best = kGunFarAway;
  CRuntimeRig* chosen = nullptr;
  for (uint32_t i = 0; i < found->count; ++i) {
    CRuntimeRig* gun = found->results[i];
    // A cached list holds rigs of every kind.
    if (gun == nullptr || gun->GetDefinitionType() != kGunRigKind) continue;
    if (!GunAvailable(a, gun) || !CanUseGun(a, gun)) continue;
    const float dx = gun->position[0] - p.x;
    const float dy = gun->position[1] - p.y;
    const float d = dx * dx + dy * dy;
    // The nearest gun to the soldier wins, although the range is measured from the squad. The
    // strict comparison keeps the first of two equally near guns.
    if (d < best) {
      best = d;
      chosen = gun;
    }
  }
  if (chosen == nullptr) return false;
  *out = chosen;
  return true;
}

bool CMountedGunTactic::GunAvailable(CSoldierAI* a, CRuntimeRig* gun) {
  // The occupant is tested first, so a manned gun is refused before its listener is queried.
  if (gun == nullptr || gun->GetOccupant() != nullptr) return false;
  const CMountedGun* answer = GunOfRig(gun);
  if (answer == nullptr) return false;
  return answer->MatchesFilter(RigFilter_SoldierGroups(a->GetOwner()));
}

bool CMountedGunTactic::GunCoversYaw(CRuntimeRig* gun, float heading) {
  const CMountedGun* answer = GunOfRig(gun);
  if (answer == nullptr) return false;
  // Wrapping matters across the half turn: heading 3.0 against a gun at -3.0 differs by 6.0, which
  // wraps to about -0.28 and so lies inside a 60 degree limit.
  const float d = RQ::WrapAngle(heading - gun->GetHeading());
  return WithinLimits(d, answer->YawLimitPlus(), answer->YawLimitMinus());
}

bool CMountedGunTactic::GunCoversPitch(CRuntimeRig* gun, float angle) {
  const CMountedGun* answer = GunOfRig(gun);
  if (answer == nullptr) return false;
  const float d = RQ::WrapAngle(angle);
  return WithinLimits(d, answer->PitchLimitPlus(), answer->PitchLimitMinus());
}

bool CMountedGunTactic::GunCoversPoint(CRuntimeRig* gun, const RQ::Vector3& point) {
  if (gun == nullptr) return false;
  const float vx = point.x - gun->position[0];
  const float vy = point.y - gun->position[1];
  const float vz = point.z - gun->position[2];
  if (!GunCoversYaw(gun, RQ::Heading(vx, vy))) return false;
  // Pitch comes from the flat distance and the height. The quarter turn makes a level point read
  // as 0 and one 45 degrees above read as about +0.785, which suits limits that lie around zero.
  return GunCoversPitch(gun, RQ::Heading(std::sqrt(vx * vx + vy * vy), vz) + kGunQuarterTurn);
}
