/*
 * Drives soldiers' bodies through three kinds of action whose Update returns true while the action
 * wants to go on. A state action enters its rig in Init; its first Update makes that rig the held
 * one and asks the controller for the state, whose finish callback clears active for later updates
 * to read. The locomotion action instead leaves the held rig and lets its transition move the
 * soldier. Each kind refreshes the target point before aiming with it. dt comes in ticks.
 */
#include "ai/ai_state_actions.h"

#include <algorithm>
#include <cmath>

#include "ai/ai_aimer.h"
#include "ai/ai_random.h"
#include "ai/cover_point_tactic.h"
#include "ai/soldier_ai.h"
#include "anim/anim_context.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "anim/soldier/soldier_state_table.h"
#include "anim/soldier/soldier_transitions.h"
#include "engine/math/matrix4.h"
#include "player/character/soldier.h"

#if defined(AGFX_TEST_HOOKS)
#include <unordered_set>

#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "platform/print.h"

namespace {

// The test build says once per soldier when it first enters a cover rig, so that a run shows
// who took cover and where. Main thread only.
void ReportFirstCover(CSoldierAI* ai, const CRuntimeRig& rig) {
  // A spawner may make several soldiers, so the AI is the key (a new AI at a released one's
  // address stays silent: the report is for a run's first covers).
  static std::unordered_set<const CSoldierAI*> covered;
  if (!covered.insert(ai).second) return;
  const ScriptObject* owner = ai->GetOwnerInstance();
  const WorldEntry* entry = owner != nullptr ? owner->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  PRINT_print(kPrintChannelGeneral,
              "CSoldierAI - soldier '%s' of team %d takes cover at (%.2f, %.2f, %.2f)\n",
              name != nullptr ? name : "", static_cast<int>(ai->GetTeam()), rig.position[0],
              rig.position[1], rig.position[2]);
}

}  // namespace
#endif

namespace {

namespace kc = Kesta::Character;

constexpr float kStateTickSeconds = 0.016683351f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kGunRaise = 0.3f;
constexpr float kGunYawLimit = 60.0f;
constexpr float kGunPitchLimit = 40.0f;
// This is 1 / kGunPitchLimit, so the two have to change together; otherwise the pitch limit no
// longer maps to 1 before the last clamp.
constexpr float kGunPitchScale = 0.025f;
constexpr float kGunWeightLimit = 0.98f;
constexpr float kMountMinSeconds = 0.25f;
constexpr float kMountMaxSeconds = 1.0f;

// Sorted, for the binary search.
constexpr uint32_t kCrouchPoses[] = {
    0x0CC0E920u, 0x0FCD71C0u, 0x1FAA7769u, 0x494009B9u, 0x559953C0u, 0x62C5C7C6u, 0x671209F5u,
    0x6B2B9DAAu, 0x708E349Eu, 0x74A74C0Au, 0x7B0F22B6u, 0x7B4F20D8u, 0x7E13227Fu, 0x818D7E45u,
    0x88EC4611u, 0x90FB7D42u, 0x951871A6u, 0x9571C9E7u, 0x9F2A76E1u, 0xA5B0D99Bu, 0xB1887CDBu,
    0xB6BB3CF5u, 0xB83D1611u, 0xC2DEBFECu, 0xC88FFCFCu, 0xCB58C367u, 0xDB6C5DE4u, 0xE166ED08u,
    0xE387E6D8u, 0xE913B27Bu, 0xF0488A24u, 0xFADFBA3Au, 0xFB28548Au, 0xFC92DABFu,
};

// The kinds whose rigs hold the soldier at their frame for as long as the state plays.
constexpr uint32_t kSnappingRigKinds[] = {0x229A398Eu, 0xA2A77435u, 0xA1C898CEu, 0xECC71B87u,
                                          0x7F596CE6u};

// Rounding can leave a normalised component just past 1, for which acos and asin return NaN; the
// clamp keeps their argument in range.
float StateClampUnit(float v) { return std::min(1.0f, std::max(-1.0f, v)); }
float StateClamp(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }

bool IsSnappingKind(uint32_t kind) {
  return std::find(std::begin(kSnappingRigKinds), std::end(kSnappingRigKinds), kind) !=
         std::end(kSnappingRigKinds);
}

// The soldier is held at the rig's place and facing.
void HoldAtRig(kc::SoldierAnimController& controller, const CRuntimeRig* rig, uint32_t mode,
               bool smooth) {
  if (rig == nullptr) return;
  controller.SetLocomotionFrame(rig->position, rig->GetHeading(), mode, smooth);
}

bool StateFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

// The search relies on ascending order: a hash inserted out of place can be missed, and its pose
// would then get stance 2 instead of 1.
bool AIPose_IsCrouch(uint32_t pose) {
  return std::binary_search(std::begin(kCrouchPoses), std::end(kCrouchPoses), pose);
}

uint32_t AIRigFrameMode(uint32_t kind) {
  if (kind == AIRigKind::kFixedFire) return 1;
  if (kind == AIRigKind::kHitReaction) return 0;
  return 3;
}

uint32_t AIPose_Stance(uint32_t pose) { return AIPose_IsCrouch(pose) ? 1u : 2u; }

float AIHeadingDegrees(float x, float y) {
  const float length = std::sqrt(x * x + y * y);
  if (length != 0.0f) {
    x /= length;
    y /= length;
  }
  // acos covers only 0 to 180 degrees, so the sign of x picks the half: (-1, 0) gives 90, while
  // (1, 0) gives 360 - 90 = 270. A zero vector is not normalised and comes out as 90.
  float h = std::acos(StateClampUnit(y)) * kDegreesPerRadian;
  if (x > 0.0f) h = 360.0f - h;
  // A tiny positive x beside a y of 1 gives 360 - 0; folding it to 0 keeps the result below 360.
  if (h == 360.0f) h = 0.0f;
  return h;
}

AIGunWeights AIGunAimWeights(const RQ::Vector3& rigPosition, float rigFacing,
                             const RQ::Vector3& target) {
  const RQ::Vector3 origin(rigPosition.x, rigPosition.y, rigPosition.z + kGunRaise);
  const RQ::Vector3 d = target - origin;
  const float c = std::cos(rigFacing);
  const float s = std::sin(rigFacing);
  // Into the gun's frame: the rows of its rotation are its axes.
  float x = d.x * c + d.y * s;
  const float y = -d.x * s + d.y * c;
  float z = d.z;
  const float length = std::sqrt(x * x + y * y + z * z);
  if (length != 0.0f) {
    x /= length;
    z /= length;
  }
  AIGunWeights weights;
  // x is the sine of the angle aside and z that of the angle up. A target 30 degrees aside gives
  // 30 / 60 = 0.5, and one 20 degrees up gives 20 * 0.025 = 0.5; from 58.8 degrees aside or 39.2
  // up the weight stays at 0.98.
  const float yawDegrees = std::asin(StateClampUnit(x)) * kDegreesPerRadian;
  const float pitchDegrees = std::asin(StateClampUnit(z)) * kDegreesPerRadian;
  weights.yaw = StateClamp(StateClamp(yawDegrees, -kGunYawLimit, kGunYawLimit) / kGunYawLimit,
                      -kGunWeightLimit, kGunWeightLimit);
  weights.pitch = StateClamp(StateClamp(pitchDegrees, -kGunPitchLimit, kGunPitchLimit) * kGunPitchScale,
                        -kGunWeightLimit, kGunWeightLimit);
  return weights;
}

// ---- the targeted action ----

void CAITargetedAction::RefreshTargetPosition(CSoldierAI* ai) {
  // The point comes from what the AI is targeting, not from m_target, which HasTarget and
  // TurnRigToTarget read.
  m_targetPosition = RQ::Vector3(0.0f, 0.0f, 0.0f);
  if (ai != nullptr) AI_TargetAimPoint(ai, &m_targetPosition);
}

void CAITargetedAction::ApplyPendingGunFlag(CSoldierAI* ai) {
  if (m_gunFlagPending == 0) return;
  m_gunFlagPending = 0;
  if (CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr) {
    soldier->SetUsingMountedGun(m_gunFlagValue != 0);
  }
}

// ---- the state action ----

CAIStateAction::CAIStateAction() = default;

CAIStateAction::~CAIStateAction() {
  if (m_rig == nullptr) return;
  // The destructor is handed no AI, so the rig's occupant stands for the soldier. On an unoccupied
  // rig it stops here, and leaveRigAtEnd has no effect.
  CRigUser* occupant = m_rig->GetOccupant();
  if (occupant == nullptr) return;
  if (occupant->GetRig() != m_rig) occupant->LeaveRigChain(m_rig);
  if (leaveRigAtEnd != 0) {
    if (CRuntimeRig* held = occupant->GetRig()) occupant->LeaveRigChain(held);
    occupant->SetRig(nullptr);
  }
}

// Entering the rig here does not yet make it the held one; Update does that when it asks for the
// state. With state 0 and no rig, m_state becomes 0, IsReady is false and the first Update ends
// the action.
void CAIStateAction::Init(CSoldierAI* ai, CRuntimeRig* rig, uint32_t pose, uint32_t state) {
  m_rig = rig;
  m_pose = pose;
  m_state = state != 0 ? state : rig != nullptr ? rig->GetAnimGraph() : 0;
  if (ai == nullptr) return;
  if (rig != nullptr) ai->GetRigUser()->EnterRig(rig, static_cast<uint32_t>(ai->GetTeam()));
#if defined(AGFX_TEST_HOOKS)
  if (rig != nullptr && rig->GetDefinitionType() == CoverPointTactic::kCoverRigKind) {
    ReportFirstCover(ai, *rig);
  }
#endif
  ai->posture = AIPose_Stance(pose);
}

bool CAIStateAction::Update(float dt, CSoldierAI* ai) {
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  // Without a state to ask for, or a soldier to play it, no end would ever be reported.
  if (soldier == nullptr || !IsReady()) return false;
  kc::SoldierAnimController& controller = *soldier->AnimController();
  const uint32_t kind = m_rig != nullptr ? m_rig->GetDefinitionType() : 0;

  ApplyPendingGunFlag(ai);
  // The first update asks for the state, and a looping action asks again once the finish callback
  // has cleared active. Without loop, active stays 0 and, unless the action is timed, ends it
  // below.
  if (started == 0 || (loop != 0 && active == 0)) {
    active = 1;
    if (m_rig != nullptr) {
      CSoldierRigUser* user = ai->GetRigUser();
      if (user->GetRig() != m_rig) {
        // The old rig's chain is left before m_rig becomes the held one. While m_rig stays held,
        // the destructor leaves it only if leaveRigAtEnd is set.
        if (CRuntimeRig* held = user->GetRig()) user->LeaveRigChain(held);
        user->SetRig(m_rig);
      }
    }
    controller.RequestState(m_state, m_pose, &m_requestOwner, blend);
    ++m_requests;
    HoldAtRig(controller, m_rig, AIRigFrameMode(kind), true);
  }
  // After the smooth placement at the start, the listed kinds put the soldier back on the rig's
  // frame in each update. This stops once active is 0, even if a timed action is still running.
  if (active != 0 && (IsSnappingKind(kind) || snapOnlyListedRigs == 0)) {
    HoldAtRig(controller, m_rig, 3, false);
  }

  RefreshTargetPosition(ai);
  // The spine follows the target; the head looks where the soldier's animation events say.
  kc::PlaybackTaskHandle& spine = controller.SpineAimHandle();
  // With a target but aimAllowed at 0 neither branch runs, and the spine keeps the setting of an
  // earlier update.
  if (!HasTarget()) {
    spine.SetEnabled(false);
  } else if (soldier->aimAllowed != 0) {
    spine.SetEnabled(true);
    const float at[3] = {m_targetPosition.x, m_targetPosition.y, m_targetPosition.z};
    spine.SetTarget(at);
  }
  if (soldier->GetAnimEventFlag()) {
    controller.EnableAim();
    RQ::Vector3 player;
    soldier->CacheTargetPlayerPosition(player);
    const float at[3] = {player.x, player.y, player.z};
    controller.SetAimTarget(at);
  } else {
    controller.DisableAim();
  }
  if (turnToTarget != 0 && HasTarget()) TurnRigToTarget(ai);
  // The controller keeps no state-parameter record for the soldier's movement value yet, so
  // none is written.

  if (timed != 0) {
    // Time alone ends a timed action: it outlasts its animation and stops a looping one too. With
    // 29.97 ticks left and a dt of 1, the 30th update returns false.
    timeLeft -= dt;
    return timeLeft > 0.0f;
  }
  return loop != 0 || active != 0;
}

// Update calls this only with a target and a soldier present; both are used here without a test.
void CAIStateAction::TurnRigToTarget(CSoldierAI* ai) {
  if (m_rig == nullptr) return;
  // The target's place on the ground: a soldier's own position is its proxy's middle, which
  // would lift the rig off the floor.
  const RQ::Vector3 p = Target()->WorldMatrix().Row(3);
  const RQ::Vector3 r(m_rig->position[0], m_rig->position[1], m_rig->position[2]);
  RQ::Vector3 d = p - r;
  // A target on the rig, or straight above or below it, gives no heading to turn to.
  if (!StateFinite(d) || d.x * d.x + d.y * d.y == 0.0f) return;
  d.Normalize();
  // The rig goes halfway to the point standOff short of the target. With the rig at 0, the target
  // 10 m away and a standOff of 2, it lands at (0 + 8) / 2 = 4; from 4 the next turn gives 6, then
  // 7, closing on 8.
  const RQ::Vector3 middle = (r + p - d * standOff) * 0.5f;
  const float h = AIHeadingDegrees(d.x, d.y) * kRadiansPerDegree;
  RQ::Matrix4 placed;
  placed.SetRotationZ(h);
  placed.m[12] = middle.x;
  placed.m[13] = middle.y;
  placed.m[14] = middle.z;
  m_rig->SetTransform(placed);
  HoldAtRig(*ai->GetOwner()->AnimController(), m_rig, 3, true);
}

// ---- the mounted-gun action ----

bool CAIMountedGunAction::Update(float, CSoldierAI* ai) {
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  if (soldier == nullptr) return true;
  kc::SoldierAnimController& controller = *soldier->AnimController();
  // The gun is turned through the two weights, so the spine's own aim is switched off, even when
  // no target is left.
  controller.SpineAimHandle().SetEnabled(false);
  RefreshTargetPosition(ai);
  if (!HasTarget() || m_gunRig == nullptr) return true;
  const RQ::Vector3 rig(m_gunRig->position[0], m_gunRig->position[1], m_gunRig->position[2]);
  const AIGunWeights weights = AIGunAimWeights(rig, m_gunRig->GetHeading(), m_targetPosition);
  controller.AnimParam_SetWeight8(weights.yaw);
  controller.AnimParam_SetWeight12(weights.pitch);
  return true;
}

// ---- the locomotion action ----

CAILocomotionAction::CAILocomotionAction(const kc::MoveTarget& from, const kc::MoveTarget& to,
                                         uint8_t mode)
    : m_from(from), m_to(to), m_mode(mode) {}

CAILocomotionAction::~CAILocomotionAction() = default;

void CAILocomotionAction::AppendPathPoint(const kc::AimTarget& point) { m_path.push_back(point); }

bool CAILocomotionAction::MakeTransition() {
  m_transition.reset(kc::CreateTransition(m_mode != 0, &m_from, &m_path, &m_to));
  return m_transition != nullptr;
}

bool CAILocomotionAction::Update(float dt, CSoldierAI* ai) {
  CSoldier* soldier = ai != nullptr ? ai->GetOwner() : nullptr;
  // Without a transition the soldier must not be moved.
  if (soldier == nullptr || m_transition == nullptr) return false;
  kc::SoldierAnimController& controller = *soldier->AnimController();
  AnimContextScope scope(&controller.Graph());
  if (!scope.Pushed()) return true;
  kc::BuildSoldierStateTable(kc::LocomotionTuning::Get(), &controller.Skeleton(),
                             kc::GetSoldierStateFactory());
  if (started == 0) {
    CSoldierRigUser* user = ai->GetRigUser();
    if (CRuntimeRig* held = user->GetRig()) {
      user->LeaveRigChain(held);
      user->SetRig(nullptr);
    }
    // The transition reaches the soldier through m_mover, so the object has to be set before
    // Begin.
    m_mover.object = soldier;
    m_transition->Begin(&m_mover, &m_from, &m_path, &m_to, &controller);
    controller.SetHasMotionTarget(true);
    soldier->locomotionDriven = 1;
  }
  RefreshTargetPosition(ai);
  const bool aim = HasTarget();
  m_transition->SetAimEnabled(aim);
  if (aim) {
    const float at[3] = {m_targetPosition.x, m_targetPosition.y, m_targetPosition.z};
    m_transition->SetAimPoint(at);
  }
  // The transition is stepped in seconds: 2 ticks become about 0.0334 s. When it is done, a
  // destination with a facing hands its mode to the graph as the current tag.
  const bool done = m_transition->Update(dt * kStateTickSeconds, &controller);
  if (done && m_to.HasFacing()) controller.Graph().m_currentTag = m_to.GetMode();
  return !done;
}

// ---- creation ----

bool MountGun(CSoldierAI* ai, CGameObject* target, CRuntimeRig* gunRig) {
  if (ai == nullptr || target == nullptr || gunRig == nullptr) return false;
  const float t = AIRandom_RangeFloat(kMountMinSeconds, kMountMaxSeconds);
  auto* hold = new CAIStateAction();
  if (hold == nullptr) return false;
  hold->Init(ai, gunRig, AIPose::kMountGun, 0);
  hold->SetTarget(target);
  hold->loop = 1;
  hold->timed = 1;
  // A draw of 0.5 s becomes 29.97 ticks. Looping repeats the gun rig's state for that long, since
  // Update checks the time before it looks at loop.
  hold->timeLeft = t * 59.94f;
  CAIActionStack* stack = ai->GetActionStack();
  if (!stack->PushChain(hold)) return false;
  auto* aim = new CAIMountedGunAction(gunRig);
  if (aim != nullptr) {
    aim->SetTarget(target);
    stack->AppendToBack(aim);
  }
  return true;
}

bool QueueIdleState(CSoldierAI* ai) {
  if (ai == nullptr) return false;
  CSoldierRigUser* user = ai->GetRigUser();
  CRuntimeRig* rig = user->GetRig();
  if (rig == nullptr) rig = user->SelectRig(kAIIdleRigFlag, user->GetOwner());
  if (rig == nullptr) return false;
  auto* idle = new CAIStateAction();
  if (idle == nullptr) return false;
  // Neither loop nor timed is set, so the idle action ends with its animation.
  idle->Init(ai, rig, AIPose::kIdle, kAIIdleState);
  return ai->GetActionStack()->PushChain(idle);
}
