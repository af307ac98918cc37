#include "ai/path_moves.h"

#include <cmath>
#include <vector>

#include "ai/ai_actions.h"
#include "ai/ai_events.h"
#include "ai/ai_fire_control.h"
#include "ai/ai_path.h"
#include "ai/ai_random.h"
#include "ai/ai_state_actions.h"
#include "ai/fire_steps.h"
#include "ai/soldier_ai.h"
#include "anim/locomotion/locomotion_path.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "physics/collision_queries.h"
#include "player/character/soldier.h"

namespace {

namespace kc = Kesta::Character;

constexpr int32_t kWalkSpeedClass = 3;
constexpr float kSpeedJitter = 0.1f;
// A soldier standing higher than this above the start is put down from the start's height.
constexpr float kGroundStepUp = 0.85f;
constexpr float kGroundReach = 2.0f;
constexpr uint32_t kGroundFilter = 0x13u;
// Short paths (movement modes 0 and 1) walk; long ones (2) take the asked speed.
constexpr uint32_t kLongPathMode = 2;

bool MoveFinite3(const float* p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}
RQ::Vector3 MoveVector(const float* p) { return RQ::Vector3(p[0], p[1], p[2]); }
void MoveFloats(const RQ::Vector3& v, float* out) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

bool RigPositionFinite(const CRuntimeRig* rig) {
  if (rig == nullptr) return true;
  float p[3];
  rig->GetPosition(p);
  return MoveFinite3(p);
}

kc::MoveTarget TargetAt(const float* p, float speed) {
  kc::MoveTarget target(p);
  target.SetSpeed(speed);
  return target;
}

void FaceAs(kc::MoveTarget& target, const RigPointCandidate& record) {
  target.SetFacing(RigRecord_GetHeading(record), record.pose);
}

// A rig state with no target; true when the stack took it.
CAIStateAction* PushRigState(CSoldierAI& ai, CRuntimeRig* rig, uint32_t tag) {
  CAIStateAction* state = PushStateAction(&ai, rig, tag, nullptr, kNoVoiceEvent);
  if (state != nullptr) AIEvents_RaiseAnswer(ai.GetTeam());
  return state;
}

// The leg's locomotion as a level of its own, with fire while moving when asked: false when
// the stack refused it.
bool PushLocomotion(CSoldierAI& ai, const kc::MoveTarget& from, const kc::MoveTarget& to,
                    uint8_t mode, const std::vector<kc::AimTarget>& points, bool engageTarget) {
  auto* move = new CAILocomotionAction(from, to, mode);
  if (move == nullptr) return false;
  for (const kc::AimTarget& point : points) move->AppendPathPoint(point);
  move->MakeTransition();
  if (!ai.GetActionStack()->PushChain(move)) return false;
  if (engageTarget) AttachMoveFire(&ai, move);
  AIEvents_RaiseAnswer(ai.GetTeam());
  return true;
}

// The request of a move from where the soldier stands, leaving the rig it holds.
NavPathRequest RequestFrom(CSoldierAI& ai, const RQ::Vector3& goal) {
  NavPathRequest q;
  MoveFloats(ai.GetOwner()->FootPosition(), q.start);
  MoveFloats(goal, q.goal);
  q.owner = &ai;
  q.startRig = ai.GetRigUser()->GetRig();
  q.goalRig = nullptr;
  q.faceGoalRig = 0;
  q.allowOffMesh = 1;
  q.listSelector = 0;
  q.pathLength = 0.0f;
  q.partial = 0;
  return q;
}

}  // namespace

bool PathPointAtDistance(CSoldierAI& ai, const CAIPath& path, bool longPath, float pathLength,
                         float legLength, int32_t& index, RQ::Vector3& point) {
  const CAIPath::List list = path.WriteList();
  const int32_t k = path.Count(list);
  const RQ::Vector3 standing = ai.GetOwner() != nullptr ? ai.GetOwner()->FootPosition()
                                                         : ai.GetOwnerPosition();
  if (legLength >= pathLength) {
    index = k - 1;
    // An empty list has no last waypoint: the leg ends where the soldier stands.
    point = k > 0 ? MoveVector(path.At(list, k - 1)->ExitPosition()) : standing;
    return false;
  }
  float leg = legLength;
  // The leg after this one is left at least half a leg long.
  if (longPath && legLength * 0.5f > pathLength - legLength) leg = pathLength - legLength * 0.5f;
  RQ::Vector3 p = standing;
  float sum = 0.0f;
  for (int32_t i = 0; i < k; ++i) {
    const RQ::Vector3 e = MoveVector(path.At(list, i)->EntryPosition());
    const RQ::Vector3 step = e - p;
    const float length = step.Length();
    sum += length;
    if (sum >= leg) {
      // Back along the step from its end by what the sum overshoots.
      point = length > 0.0f ? e - step * ((sum - leg) / length) : e;
      index = i;
      return true;
    }
    p = e;
  }
  index = k - 1;
  point = p;
  return false;
}

bool SoldierAI_MoveAlongPath(NavPathRequest& q, float speed, bool engageTarget, float legLength,
                             float maxPathLength, bool keepStartFacing) {
  CSoldierAI* ai = q.owner != nullptr ? q.owner->GetSoldierAI() : nullptr;
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  if (soldier == nullptr) return false;
  // Tactics and rig data may hand over what no path can be made of.
  if (!std::isfinite(speed) || !std::isfinite(legLength) || !std::isfinite(maxPathLength) ||
      !MoveFinite3(q.start) || !MoveFinite3(q.goal) || !RigPositionFinite(q.startRig) ||
      !RigPositionFinite(q.goalRig)) {
    return false;
  }
  CAIPath& path = *ai->GetPath();
  if (path.Compute(q) != 1) return false;
  if (!std::isfinite(q.pathLength) || q.pathLength > maxPathLength) return false;

  float v = q.movementMode == kLongPathMode
                ? speed
                : kc::LocomotionTuning::Get()->GetSpeed(kWalkSpeedClass);
  v *= 1.0f + AIRandom_RangeFloat(-kSpeedJitter, kSpeedJitter);

  int32_t n = -1;
  RQ::Vector3 end;
  q.partial = PathPointAtDistance(*ai, path, q.movementMode == kLongPathMode, q.pathLength,
                                  legLength, n, end)
                  ? 1
                  : 0;
  if (n < 1) return false;

  // The leg: up to the first rig on the way, else to its end (the goal rig's approach when
  // the leg runs to the goal).
  const CAIPath::List list = path.WriteList();
  const bool startApproach = q.startApproachUsed != 0;
  const bool endApproach = q.partial == 0 && q.endApproachUsed != 0;
  const float* S = startApproach ? q.startApproach.position : q.start;
  float P[3];
  MoveFloats(end, P);
  const float* E = endApproach ? q.endApproach.position : P;
  CAIWaypoint* stopRig = nullptr;
  int32_t points = 0;
  for (; points < n; ++points) {
    CAIWaypoint* w = path.At(list, points);
    if (!MoveFinite3(w->EntryPosition())) return false;
    if (w->Rig() != nullptr) {
      stopRig = w;
      break;
    }
  }
  if (!MoveFinite3(S) || !MoveFinite3(P) || !MoveFinite3(E)) return false;
  if (stopRig != nullptr && !MoveFinite3(stopRig->ExitPosition())) return false;

  kc::MoveTarget from = TargetAt(S, v);
  if (startApproach) {
    if (!keepStartFacing) FaceAs(from, q.startApproach);
    if (CAIStateAction* leave = PushRigState(*ai, q.startRig, q.startApproach.state)) {
      leave->leaveRigAtEnd = 1;
    }
  }
  kc::MoveTarget to = TargetAt(E, v);
  if (endApproach) FaceAs(to, q.endApproach);
  const uint8_t mode = ai->GetCombatLevel() == 0 ? 1 : 0;

  // A soldier standing well above the start (on a rig's ledge) is put down from the start.
  float ground[3];
  MoveFloats(ai->GetOwnerPosition(), ground);
  if (ground[2] > from.position[2] + kGroundStepUp) ground[2] = from.position[2];
  if (ProbeGround(ground, kGroundReach, kGroundFilter)) soldier->SetPosition(MoveVector(ground));

  std::vector<kc::AimTarget> via;
  via.reserve(static_cast<size_t>(points) + 1);
  for (int32_t i = 0; i < points; ++i) {
    kc::AimTarget point(path.At(list, i)->EntryPosition());
    point.SetValue(v);
    via.push_back(point);
  }

  if (stopRig != nullptr) {
    // The leg ends at the rig's entry; its entry and exit states follow, and the caller's
    // next move goes on from the exit.
    const auto* rigPoint = static_cast<const CAIRigWaypoint*>(stopRig);
    kc::MoveTarget atRig = TargetAt(rigPoint->entry.position, v);
    FaceAs(atRig, rigPoint->entry);
    if (!PushLocomotion(*ai, from, atRig, mode, via, engageTarget)) return false;
    PushRigState(*ai, rigPoint->rig, rigPoint->entry.state);
    if (CAIStateAction* exit = PushRigState(*ai, rigPoint->rig, rigPoint->exit.state)) {
      exit->leaveRigAtEnd = 1;
    }
    q.partial = 1;
    return true;
  }

  if (endApproach) {
    kc::AimTarget last(P);
    last.SetValue(v);
    via.push_back(last);
  }
  if (!PushLocomotion(*ai, from, to, mode, via, engageTarget)) return false;
  if (endApproach) PushRigState(*ai, q.goalRig, q.endApproach.state);
  return true;
}

bool SoldierAI_MoveToPoint(CSoldierAI* ai, const RQ::Vector3& point, float speed,
                           bool engageTarget, float legLength, float maxPathLength) {
  if (ai == nullptr || ai->GetOwner() == nullptr) return false;
  NavPathRequest q = RequestFrom(*ai, point);
  return SoldierAI_MoveAlongPath(q, speed, engageTarget, legLength, maxPathLength, false);
}

bool SoldierAI_MoveToRig(CSoldierAI* ai, CRuntimeRig* rig, float speed, bool engageTarget,
                         float legLength, float maxPathLength, bool faceRig,
                         NavPathRequest* out) {
  if (ai == nullptr || ai->GetOwner() == nullptr || rig == nullptr) return false;
  float at[3];
  rig->GetPosition(at);
  NavPathRequest q = RequestFrom(*ai, MoveVector(at));
  q.goalRig = rig;
  q.faceGoalRig = faceRig ? 1 : 0;
  const RQ::Vector3 standing = ai->GetOwner()->FootPosition();
  const bool keepStartFacing = rig->GetDefinitionType() == kAIFixedFireRigKind &&
                               (MoveVector(at) - standing).LengthSq() < kAIKeepFacingDistanceSq;
  const bool moved =
      SoldierAI_MoveAlongPath(q, speed, engageTarget, legLength, maxPathLength, keepStartFacing);
  if (out != nullptr) *out = q;
  return moved;
}
