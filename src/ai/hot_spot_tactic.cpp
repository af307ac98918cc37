/*
 * Gets a soldier away from a danger that covers its squad position. Run sorts the soldier's
 * distance from the centre into three cases: inside the radius it flees, in the band just beyond
 * it crouches, and farther out it does nothing.
 */
#include "ai/hot_spot_tactic.h"

#include <cfloat>

#include "ai/ai_dangers.h"
#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "ai/tactic_operations.h"

bool CHotSpotTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  RQ::Vector3 p;
  a->GetEffectivePosition(p);
  const CAIDanger* danger = a->Perception().Danger();
  if (danger == nullptr) return false;
  const SquadMember* member = Tactic_SquadMemberOf(a);
  if (member == nullptr) return false;
  const RQ::Vector3 c = danger->position;
  const float r = danger->radius;
  const float ds = Vec3_DistanceSquared(p, c);
  // Only a danger on the squad's own position concerns the soldier.
  if (Vec3_DistanceSquared(member->GetPosition(), c) > r * r) return false;
  // Compared as squares: a radius of 4 crouches from 16 to 25, so a soldier 4.5 away (20.25)
  // crouches.
  const float band = (r + HotSpot::kCrouchBand) * (r + HotSpot::kCrouchBand);
  if (ds >= r * r && ds <= band) {
    Tactic_PushRigState(a, Tactic_SelectRig(a, HotSpot::kRigFlag), HotSpot::kCrouchPose, nullptr);
    return true;
  }
  if (ds > band) return false;
  RQ::Vector3 flee;
  GetApproachPoint(flee, a, c, r + HotSpot::kFleeMargin);
  return SoldierAI_MoveToPoint(a, flee, Tactic_GetMoveSpeed(a), false, 15.0f, FLT_MAX);
}
