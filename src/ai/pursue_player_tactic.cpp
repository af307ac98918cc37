#include "ai/pursue_player_tactic.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "ai/ai_actions.h"
#include "ai/ai_random.h"
#include "ai/path_moves.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_perception.h"
#include "anim/runtime_rigs/rig_user.h"
#include "ai/ai_state_actions.h"
#include "object/entity/ai_tracked_objects.h"
#include "platform/print.h"

namespace {

constexpr float kPursueNoLimit = 3.4028235e38f;
constexpr float kPursueRadiansPerDegree = 0.017453292f;

// (x, y) turned about the vertical by the angle.
RQ::Vector3 TurnedAboutVertical(const RQ::Vector3& v, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return RQ::Vector3(v.x * c - v.y * s, v.x * s + v.y * c, v.z);
}

RQ::Vector3 TrackedPosition(const CAITrackedObject* object) {
  RQ::Vector3 p(0.0f, 0.0f, 0.0f);
  object->GetPosition(&p);
  return p;
}

// The test build says the program's first pursuit decision once.
void ReportFirstDecision(CSoldierAI* a, const char* decision) {
#if defined(AGFX_TEST_HOOKS)
  static bool reported = false;
  if (reported) return;
  reported = true;
  PRINT_print(kPrintChannelGeneral, "CPursuePlayerTactic - soldier '%s' first %s\n", a->OwnerName(),
              decision);
#else
  (void)a, (void)decision;
#endif
}

// The test build says every leg the pursuit queues, and every other decision when it differs
// from the soldier's last one, with where the soldier and its target stand, whether the target
// is seen and its health: the off-line tests follow a chase by it.
void ReportStep(CSoldierAI* a, const char* decision, const RQ::Vector3* goal) {
#if defined(AGFX_TEST_HOOKS)
  // The last decision said of each AI (a new AI at a released one's address may skip one
  // line). Main thread only.
  static std::unordered_map<const CSoldierAI*, const char*> lastDecision;
  const auto last = lastDecision.find(a);
  if (goal == nullptr && last != lastDecision.end() && last->second == decision) return;
  lastDecision[a] = decision;
  const RQ::Vector3 at = a->GetOwnerPosition();
  char leg[96] = "";
  if (goal != nullptr) {
    std::snprintf(leg, sizeof leg, " to (%.2f, %.2f, %.2f)", static_cast<double>(goal->x),
                  static_cast<double>(goal->y), static_cast<double>(goal->z));
  }
  const CAITargetTracker& k = a->Perception().Tracker();
  const CAITrackedObject* t = k.GetTarget();
  char target[128] = ", no target";
  if (t != nullptr) {
    const RQ::Vector3 p = TrackedPosition(t);
    std::snprintf(target, sizeof target, ", its target at (%.2f, %.2f, %.2f) %s, health %g",
                  static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z),
                  k.IsVisible() ? "seen" : "unseen", static_cast<double>(t->GetHealth()));
  }
  PRINT_print(kPrintChannelGeneral, "CPursuePlayerTactic - soldier '%s' %s at (%.2f, %.2f, %.2f)%s%s\n",
              a->OwnerName(), decision, static_cast<double>(at.x), static_cast<double>(at.y),
              static_cast<double>(at.z), leg, target);
#else
  (void)a, (void)decision, (void)goal;
#endif
}

constexpr const char* kHolds = "holds";
constexpr const char* kHoldsSeen = "holds, seen";
constexpr const char* kGivesUp = "gives up";
constexpr const char* kChases = "chases";
constexpr const char* kSearches = "searches";

}  // namespace

bool CPursuePlayerTactic::Run(CSoldierAIInterface* ai) {
  CSoldierAI* a = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  if (a == nullptr) return true;
  CAITargetTracker& k = a->Perception().Tracker();
  if (a->Perception().IsVisible() && a->orderMode != 1 && a->orderMode != 2) {
    CAITrackedObject* t = k.GetTarget();
    if (t == nullptr || k.Distance() > kSeenStopDistance || k.IsVisible()) {
      ReportFirstDecision(a, kHoldsSeen);
      k.RequestDropAndReset();
      a->ResetActions();
      Hold(a);
      ReportStep(a, kHoldsSeen, nullptr);
      return true;
    }
  }
  CAITrackedObject* t = k.GetTarget();
  if (t != nullptr && k.TimeSinceSeen(t) > kGiveUpSeconds) {
    ReportFirstDecision(a, kGivesUp);
    GiveUp(a);
    ReportStep(a, kGivesUp, nullptr);
  } else if (t != nullptr) {
    ReportFirstDecision(a, kChases);
    Chase(a, t);
  } else {
    ReportFirstDecision(a, kSearches);
    Search(a);
  }
  return true;
}

void CPursuePlayerTactic::Hold(CSoldierAI* a) {
  CSoldierRigUser* user = a->GetRigUser();
  CRuntimeRig* rig = user->SelectRig(kAIIdleRigFlag, user->GetOwner());
  // No state action without a rig to hold the soldier in.
  if (rig == nullptr) return;
  const uint32_t pose = a->GetPosture() < 2 ? kCrouchPose : kStandPose;
  PushStateAction(a, rig, pose, nullptr, kNoVoiceEvent);
}

void CPursuePlayerTactic::GiveUp(CSoldierAI* a) {
  a->Perception().Tracker().RequestDropAndReset();
  Hold(a);
}

bool CPursuePlayerTactic::ChaseGoal(const RQ::Vector3& soldier, const RQ::Vector3& target,
                                    float sinceSeen, RQ::Vector3* goal) {
  const RQ::Vector3 d = target - soldier;
  const float dist = d.Length();
  if (!(dist > kHoldDistance)) return false;
  RQ::Vector3 offset;
  if (dist > kChaseDistance || std::fabs(d.z) > kChaseHeight) {
    // Within the distance but far above or below: the scale is negative and the soldier
    // backs off.
    offset = d * ((dist - kChaseDistance) / dist);
  } else {
    if (!(sinceSeen > kCircleAfterSeconds)) return false;
    offset = TurnedAboutVertical(d, kCircleTurn);
  }
  // The goal stands at the target's height: the soldier's plus the target's would leave the
  // walkable surface.
  *goal = RQ::Vector3(soldier.x + offset.x, soldier.y + offset.y, target.z);
  return true;
}

void CPursuePlayerTactic::Chase(CSoldierAI* a, CAITrackedObject* target) {
  const RQ::Vector3 soldier = a->GetOwnerPosition();
  RQ::Vector3 goal;
  if (ChaseGoal(soldier, TrackedPosition(target), a->Perception().Tracker().TimeSinceSeen(target),
                &goal) &&
      SoldierAI_MoveToPoint(a, goal, Tactic_GetMoveSpeed(a), true, kChaseLeg, kPursueNoLimit)) {
    ReportStep(a, kChases, &goal);
    return;
  }
  Hold(a);
  ReportStep(a, kHolds, nullptr);
}

void CPursuePlayerTactic::Search(CSoldierAI* a) {
  CAITrackedObject* enemy = a->Perception().Tracker().FindFirstEnemy();
  if (enemy != nullptr) {
    const float angle = AIRandom_RangeFloat(0.0f, 359.0f) * kPursueRadiansPerDegree;
    const RQ::Vector3 goal = TrackedPosition(enemy) +
                             TurnedAboutVertical(RQ::Vector3(0.0f, kSearchDistance, 0.0f), angle);
    if (SoldierAI_MoveToPoint(a, goal, Tactic_GetMoveSpeed(a), false, kPursueNoLimit,
                              kPursueNoLimit)) {
      ReportStep(a, kSearches, &goal);
      return;
    }
  }
  Hold(a);
  ReportStep(a, kHolds, nullptr);
}
