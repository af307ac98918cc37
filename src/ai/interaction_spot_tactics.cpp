/*
 * Each run takes one of two branches, chosen by the rig the soldier's rig user holds at that
 * moment. In a suitable spot it queues the action and exit states; otherwise it searches for a
 * spot and orders the move there, so a visit needs one run to set off and a later one to play. The
 * search gets candidates from the rig handler, filters them through SpotAccepts and scores them
 * against the direction to the squad position. Nothing is remembered here between runs: progress
 * lies in the rig user and the action stack.
 */
#include "ai/interaction_spot_tactics.h"

#include <cmath>

#include "ai/ai_actions.h"
#include "ai/ai_fire_actions.h"
#include "ai/ai_state_actions.h"
#include "ai/path_moves.h"
#include "ai/rig_trigger.h"
#include "ai/soldier_ai.h"
#include "ai/squads.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "object/entity/ai_tracked_objects.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "weapons/weapon.h"

namespace {

constexpr float kSpotNoLimit = 3.4028235e38f;
// The run speed class.
constexpr int32_t kRunSpeedClass = 2;

// Null at any link (no soldier, no squad member, a member without a squad) gives null. FindSpot
// relies on this test when it later uses GetSquadMember() without a check of its own.
const CSquad* SquadOf(CSoldierAI* a) {
  const SquadMember* member = a != nullptr ? a->GetSquadMember() : nullptr;
  return member != nullptr ? member->GetSquad() : nullptr;
}

RQ::Vector3 SpotRigPosition(const CRuntimeRig* rig) {
  float p[3] = {0.0f, 0.0f, 0.0f};
  rig->GetPosition(p);
  return RQ::Vector3(p[0], p[1], p[2]);
}

// The test build says where a soldier sets off to and which spot it plays in.
void ReportSpot(CSoldierAI* a, const char* what, const CRuntimeRig* rig) {
#if defined(AGFX_TEST_HOOKS)
  const RQ::Vector3 p = SpotRigPosition(rig);
  PRINT_print(kPrintChannelGeneral, "InteractionSpot - soldier '%s' %s the spot at (%.2f, %.2f)\n",
              a->OwnerName(), what, p.x, p.y);
#else
  (void)a, (void)what, (void)rig;
#endif
}

// The action state, then the exit state that leaves the rig; false when the first could not
// be queued.
bool QueueSpotStates(CSoldierAI* a, CRuntimeRig* rig) {
  using namespace InteractionSpot;
  if (PushStateAction(a, rig, kActionPose, nullptr, kNoVoiceEvent) == nullptr) return false;
  ReportSpot(a, "plays in", rig);
  // Only the exit state carries the leave flag, so the soldier keeps the rig through the action
  // state.
  if (CAIStateAction* exit = PushStateAction(a, rig, kExitPose, nullptr, kNoVoiceEvent)) {
    exit->leaveRigAtEnd = 1;
  }
  // True even when the exit state could not be queued, since the action state is already queued by
  // then.
  return true;
}

}  // namespace

namespace InteractionSpot {

bool SpotAccepts(CSoldierAI* a, CRuntimeRig* rig) {
  if (a == nullptr || rig == nullptr || rig->GetOccupant() != nullptr) return false;
  CRigListener* listener = rig->GetListener();
  if (listener == nullptr) return false;
  CRigTriggerQuery query;
  // The listener answers by filling query.result.
  listener->OnRigMessage(query);
  if (query.result == nullptr) return false;
  CSoldier* soldier = a->GetOwner();
  const CAITrackedObject* tracked = soldier != nullptr ? soldier->GetAITrackable() : nullptr;
  // A soldier without a tracked object is still put to the filter, with a null group list.
  return query.result->MatchesFilter(tracked != nullptr ? tracked->GetGroupList() : nullptr);
}

// Writes out only on success.
bool FindSpot(CSoldierAI* a, uint32_t kind, float threshold, bool distanceBased, CRuntimeRig** out) {
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  if (a == nullptr || out == nullptr || handler == nullptr || SquadOf(a) == nullptr) return false;
  const RQ::Vector3 p = a->GetOwnerPosition();
  RigQuery query;
  query.centre[0] = p.x;
  query.centre[1] = p.y;
  query.centre[2] = p.z;
  query.radius = kSearchRadius;
  query.outerRadius = kSearchRadius;
  query.kind = kind;
  query.capacity = kRigQueryCapacity;
  query.cacheable = 0;
  RigQuery* answer = handler->FindRigs(&query);
  if (answer == nullptr) return false;
  AttachResults(&query, answer);
  RQ::Vector3 dir = a->GetSquadMember()->GetPosition() - p;
  // A soldier on its squad position has no direction: the zero vector stays.
  dir.Normalize();
  // With a zero dir every dot product is 0: the alignment search then finds nothing, as 0 is not
  // above either threshold, while the distance search still takes the nearest spot.
  CRuntimeRig* best = nullptr;
  float bestDot = 0.0f;
  float bestDistance = kStartDistance;
  for (uint32_t i = 0; i < query.count; ++i) {
    CRuntimeRig* rig = query.results[i];
    if (!SpotAccepts(a, rig)) continue;
    RQ::Vector3 u = SpotRigPosition(rig) - p;
    const float d = u.Length();
    // A rig exactly at the soldier's position keeps the zero vector, which avoids a division by
    // zero and scores 0.
    if (d > 0.0f) u = u * (1.0f / d);
    const float c = Dot(u, dir);
    if (c < 0.0f) continue;
    if (!distanceBased) {
      // With the squad along +x, a spot at offset (3, 4, 0) has length 5 and scores 0.6: enough
      // for the locomotion threshold of 0.45, too little for stand-and-fire's 0.85. On a tie the
      // earlier result stays.
      if (c > bestDot && c > threshold) {
        best = rig;
        bestDot = c;
      }
    } else if (d < bestDistance) {
      best = rig;
      bestDistance = d;
    }
  }
  if (best == nullptr) return false;
  *out = best;
  return true;
}

bool MoveToSpot(CSoldierAI* a, CRuntimeRig* spot) {
  const CSquad* squad = SquadOf(a);
  const Kesta::Character::LocomotionTuning* tuning = Kesta::Character::LocomotionTuning::Get();
  if (squad == nullptr || tuning == nullptr) return false;
  ReportSpot(a, "sets off to", spot);
  return SoldierAI_MoveToRig(a, spot, tuning->GetSpeed(kRunSpeedClass), true,
                             squad->GetDistanceForLevel(2), kSpotNoLimit, false, nullptr);
}

}  // namespace InteractionSpot

bool LocomotionICS_Run(CSoldierAIInterface* ai, bool distanceBased) {
  using namespace InteractionSpot;
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  CRuntimeRig* rig = a->GetRigUser()->GetRig();
  // In a spot whatever its kind.
  if (rig != nullptr && (rig->GetFlags() & kSpotRigFlag) != 0) return QueueSpotStates(a, rig);
  // A held rig without the spot flag does not stop the search; the variable is reused for the
  // answer.
  if (!InteractionSpot::FindSpot(a, kLocomotionKind, kLocomotionThreshold, distanceBased, &rig)) {
    return false;
  }
  return MoveToSpot(a, rig);
}

// Run does not come through here: LocomotionICS_Run calls the free function itself, so a different
// kind or threshold has to be set in both places.
bool CLocomotionICSTactic::FindSpot(CSoldierAI* a, CRuntimeRig** out) const {
  using namespace InteractionSpot;
  return InteractionSpot::FindSpot(a, kLocomotionKind, kLocomotionThreshold, IsDistanceBased(), out);
}

bool CDistanceBasedLocomotionICSTactic::FindSpot(CSoldierAI* a, CRuntimeRig** out) const {
  using namespace InteractionSpot;
  return InteractionSpot::FindSpot(a, kLocomotionKind, kLocomotionThreshold, IsDistanceBased(), out);
}

bool CStandAndFireICSTactic::FindSpot(CSoldierAI* a, CRuntimeRig** out) const {
  using namespace InteractionSpot;
  return InteractionSpot::FindSpot(a, kStandAndFireKind, kStandAndFireThreshold, false, out);
}

bool CStandAndFireICSTactic::Run(CSoldierAIInterface* ai) {
  using namespace InteractionSpot;
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return false;
  CRuntimeRig* rig = a->GetRigUser()->GetRig();
  // The kind is compared, not the spot flag, so a soldier in a locomotion spot goes on to search
  // for a stand-and-fire one.
  if (rig != nullptr && rig->GetDefinitionType() == kStandAndFireKind) {
    CAIActionStack* stack = a->GetActionStack();
    CAIStateAction* action = new CAIStateAction();
    if (action == nullptr) return false;
    action->Init(a, rig, kActionPose, 0);
    action->SetTarget(nullptr);
    if (!stack->PushChain(action)) return false;
    CSoldier* soldier = a->GetOwner();
    if (CWeapon* weapon = soldier != nullptr ? soldier->GetWeapon(0) : nullptr) {
      // The clip is set to the burst's 30 rounds only after the action state was accepted, so a
      // refused push leaves the weapon as it was.
      weapon->SetClip(static_cast<int16_t>(kBurstRounds));
    }
    // The burst runs while the action state plays.
    stack->AppendToBack(new CAIFireBurstAction(kBurstRounds, 0, kBurstMode));
    if (CAIStateAction* exit = PushStateAction(a, rig, kExitPose, nullptr, kNoVoiceEvent)) {
      exit->leaveRigAtEnd = 1;
    }
    return true;
  }
  // Inside the class this name means the two-argument method, which hides the namespace's function
  // despite the using-directive.
  if (!FindSpot(a, &rig)) return false;
  return MoveToSpot(a, rig);
}
