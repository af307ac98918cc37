#pragma once

// The actions that put a soldier's body to work through its animation controller: "STAT" plays
// an animation state of a runtime rig and holds the soldier in that rig, "MMGT" turns a mounted
// gun toward the current target through the gun-aim weights, and "LOCO" walks or runs the
// soldier along a path with a movement transition. All three follow a target object (weakly)
// and refresh its position every update. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "ai/ai_actions.h"
#include "anim/anim_graph_instance.h"
#include "anim/locomotion/anim_state.h"
#include "anim/locomotion/locomotion_path.h"
#include "engine/math/vector.h"
#include "object/base/weak_ref.h"

class CGameObject;
class CRuntimeRig;
class CSoldierAI;

// Rig kinds (name hashes of the definitions' kind names) the state action tells apart.
namespace AIRigKind {
constexpr uint32_t kCover = 0x4CC9A9C1u;
constexpr uint32_t kFixedFire = 0xB6817D76u;
constexpr uint32_t kHitReaction = 0xBF324EEDu;
}  // namespace AIRigKind

namespace AIPose {
constexpr uint32_t kCrouch = 0x708E349Eu;
constexpr uint32_t kMountGun = 0xCAC38865u;
constexpr uint32_t kIdle = 0x7482A144u;
}  // namespace AIPose
constexpr uint32_t kAIIdleState = 0x7C161A2Bu;
// The rig flag of the rigs a soldier idles in when it holds none.
constexpr uint32_t kAIIdleRigFlag = 0x200000u;

// How the locomotion layer holds a soldier that starts a state in a rig of the kind: 1 for
// fixed fire, 0 for hit reaction, 3 for the cover rig and every other kind.
uint32_t AIRigFrameMode(uint32_t kind);

// Whether the pose is one of the 34 crouching ones (the soldier's stance word 1, else 2).
bool AIPose_IsCrouch(uint32_t pose);
// The stance word a state action of that pose gives its soldier.
uint32_t AIPose_Stance(uint32_t pose);

// The heading in degrees, [0, 360), of a planar direction: 0 along +y, 90 along -x, 270 along +x.
// The direction is normalised first unless its length is 0.
float AIHeadingDegrees(float x, float y);

// The mounted-gun weights toward a point: yaw and pitch in [-0.98, 0.98], from the angles of the
// point in the gun's frame (turned by the facing about the vertical, its origin the rig's place
// raised by 0.3): yaw to 60 degrees aside, pitch to 40 degrees up or down.
struct AIGunWeights {
  float yaw = 0.0f;
  float pitch = 0.0f;
};
AIGunWeights AIGunAimWeights(const RQ::Vector3& rigPosition, float rigFacing,
                             const RQ::Vector3& target);

// What the three kinds share: a pending change of the soldier's mounted-gun flag, the object
// to face or aim at and its position as last seen.
class CAITargetedAction : public CAIAction {
 public:
  void SetTarget(CGameObject* target) { m_target = target; }
  CGameObject* Target() const { return m_target.get(); }
  bool HasTarget() const { return m_target.get() != nullptr; }
  const RQ::Vector3& TargetPosition() const { return m_targetPosition; }
  // The AI's current target's aim point as the AI sees it; zero without a target.
  void RefreshTargetPosition(CSoldierAI* ai);
  // The soldier's mounted-gun flag becomes the value at the next update.
  void SetPendingGunFlag(bool value) {
    m_gunFlagPending = 1;
    m_gunFlagValue = value ? 1 : 0;
  }

 protected:
  // Applies a pending gun-flag change to the AI's soldier.
  void ApplyPendingGunFlag(CSoldierAI* ai);

  uint8_t m_gunFlagPending = 0;
  uint8_t m_gunFlagValue = 0;
  CWeakRef<CGameObject> m_target;
  RQ::Vector3 m_targetPosition{0.0f, 0.0f, 0.0f};
};

// "STAT": plays a state (the rig's unless given) with a pose on the soldier's controller, and
// holds the soldier in the rig while it plays. It ends when the animation reports the end of
// the state, or, timed, after its time; looping, it asks for the state again each time it ends.
class CAIStateAction : public CAITargetedAction {
 public:
  CAIStateAction();
  // A rig this action entered but the soldier never held is left; with leaveRigAtEnd, the
  // soldier leaves its own rig too. The request to the controller goes with the action.
  ~CAIStateAction() override;

  // The rig's state unless `state` is not 0; the soldier's rig user enters the rig with the
  // AI's team, and the AI's stance word follows the pose.
  void Init(CSoldierAI* ai, CRuntimeRig* rig, uint32_t pose, uint32_t state);
  uint32_t GetTypeCode() const override { return AIActionCode::kState; }
  // The pose names what the soldier is doing (the wound handling asks for it).
  uint32_t GetStateHash() const override { return m_pose; }
  uint32_t State() const { return m_state; }
  bool Update(float dt, CSoldierAI* ai) override;
  bool IsReady() const override { return m_state != 0 && m_pose != 0; }
  bool Validate() override { return loop != 0 || active != 0; }

  CRuntimeRig* Rig() const { return m_rig; }
  uint32_t PoseHash() const { return m_pose; }
  // How often the state was asked of the controller.
  int32_t Requests() const { return m_requests; }

  uint8_t active = 1;
  uint8_t leaveRigAtEnd = 0;
  uint8_t turnToTarget = 0;
  // Metres short of the target that a turned rig is placed toward.
  float standOff = 0.0f;
  uint8_t timed = 0;
  // Ticks.
  float timeLeft = 0.0f;
  uint8_t loop = 0;
  float blend = 0.5f;
  // 0: every rig holds the soldier at its frame while the state plays, not only the listed kinds.
  uint8_t snapOnlyListedRigs = 1;

 private:
  // Told by the controller when the requested state has ended.
  class RequestOwner final : public CAnimationWatcher {
   public:
    explicit RequestOwner(CAIStateAction& action) : m_action(action) {}
    void OnAnimationFinished() override { m_action.active = 0; }

   private:
    CAIStateAction& m_action;
  };

  void TurnRigToTarget(CSoldierAI* ai);

  RequestOwner m_requestOwner{*this};
  uint32_t m_state = 0;
  uint32_t m_pose = 0;
  CRuntimeRig* m_rig = nullptr;
  int32_t m_requests = 0;
};

// "MMGT": turns the gun of its rig toward the target; it never ends by itself.
class CAIMountedGunAction final : public CAITargetedAction {
 public:
  explicit CAIMountedGunAction(CRuntimeRig* gunRig) : m_gunRig(gunRig) {}
  uint32_t GetTypeCode() const override { return AIActionCode::kMountedGun; }
  bool Update(float dt, CSoldierAI* ai) override;
  CRuntimeRig* GunRig() const { return m_gunRig; }

 private:
  CRuntimeRig* m_gunRig = nullptr;
};

// "LOCO": moves the soldier from one move target to another through the path points with the
// movement transition its creator made; it ends when the transition is done.
class CAILocomotionAction final : public CAITargetedAction {
 public:
  CAILocomotionAction(const Kesta::Character::MoveTarget& from,
                      const Kesta::Character::MoveTarget& to, uint8_t mode);
  ~CAILocomotionAction() override;
  uint32_t GetTypeCode() const override { return AIActionCode::kLocomotion; }
  bool Update(float dt, CSoldierAI* ai) override;
  virtual void AppendPathPoint(const Kesta::Character::AimTarget& point);
  // The transition for the move (mode 0: a path follower); false when none could be made,
  // and the action then ends at its first update without moving the soldier.
  bool MakeTransition();

  const Kesta::Character::MoveTarget& From() const { return m_from; }
  const Kesta::Character::MoveTarget& To() const { return m_to; }
  const std::vector<Kesta::Character::AimTarget>& Path() const { return m_path; }
  uint8_t Mode() const { return m_mode; }
  Kesta::Character::MovementTransition* Transition() const { return m_transition.get(); }

 private:
  // The transition moves the soldier it is given through this.
  class Mover final : public Kesta::Character::MovementOwner {
   public:
    CGameObject* GetMovingObject() override { return object; }
    CGameObject* object = nullptr;
  };

  Kesta::Character::MoveTarget m_from;
  std::vector<Kesta::Character::AimTarget> m_path;
  Kesta::Character::MoveTarget m_to;
  uint8_t m_mode = 0;
  std::unique_ptr<Kesta::Character::MovementTransition> m_transition;
  Mover m_mover;
};

// A state action and a mounted-gun action on the gun rig for a soldier taking the gun, held for
// a random 0.25 to 1 s: false without a target or a gun rig, or when the stack has no room.
bool MountGun(CSoldierAI* ai, CGameObject* target, CRuntimeRig* gunRig);
// The idle state on the rig the soldier holds, or else on the rig its rig user selects for the
// idle flag: false when there is no such rig or no room for the action.
bool QueueIdleState(CSoldierAI* ai);
