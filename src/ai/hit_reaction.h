#pragma once

// How a soldier's body answers its health: the hit reaction plays a short wound state after a
// hit and, once the health has run out, the death pose at a death rig followed by the death
// that removes the soldier; the agony tactic keeps a critically wounded soldier writhing and,
// when it leaves that state, lets it get up or finishes it. Main thread only.

#include <cstdint>

#include "ai/ai_state_actions.h"
#include "ai/tactics.h"
#include "anim/anim_graph_instance.h"
#include "engine/math/vector.h"

class CRuntimeRig;
class CSoldierAI;

// Rig flags the two tactics ask of a soldier's rigs.
namespace AIReactionRigFlag {
constexpr uint32_t kAgony = 0x200000u;
constexpr uint32_t kWound = 0x400000u;
constexpr uint32_t kDeath = 0x800000u;
}  // namespace AIReactionRigFlag

namespace AIReactionPose {
constexpr uint32_t kWound = 0xB7C04189u;
// Death when the killing damage had a point (area damage).
constexpr uint32_t kDeathAtPoint = 0xD62017DDu;
// Death by lethal damage with a source, by its side word (not 0, 0).
constexpr uint32_t kDeathSourceSided = 0x36FB5993u;
constexpr uint32_t kDeathSourceFront = 0x14751057u;
constexpr uint32_t kDeathOther = 0xCF2F2659u;
constexpr uint32_t kAgony = 0x96BF32DBu;
constexpr uint32_t kGetUp = 0x02AFEF1Du;
}  // namespace AIReactionPose

// How long the death waits after its pose before the soldier goes.
constexpr float kAIDeathDelaySeconds = 2.0f;

// The death pose of the killing damage.
uint32_t AIDeathPoseOf(const CDamageMessage& last);

// "VDAT": the death pose, played once at the death rig; it ends when the animation reports the
// end of the state, or at once when the soldier's controller cannot play it.
class CAIDeathPoseAction final : public CAITargetedAction {
 public:
  // The point and the detail flag are kept for what the pose may want of them; nothing reads
  // them.
  CAIDeathPoseAction(CRuntimeRig* rig, uint32_t state, uint32_t pose, const RQ::Vector3& point,
                     bool fullDetail);
  // An occupant of the rig that holds another leaves this rig's chain; the request goes with
  // the action.
  ~CAIDeathPoseAction() override;
  uint32_t GetTypeCode() const override { return AIActionCode::kDeathPose; }
  bool Update(float dt, CSoldierAI* ai) override;

  CRuntimeRig* Rig() const { return m_rig; }
  uint32_t State() const { return m_state; }
  uint32_t PoseHash() const { return m_pose; }
  bool Active() const { return m_active != 0; }
  const RQ::Vector3& Point() const { return m_point; }
  bool FullDetail() const { return m_fullDetail != 0; }

 private:
  class RequestOwner final : public CAnimationWatcher {
   public:
    explicit RequestOwner(CAIDeathPoseAction& action) : m_action(action) {}
    void OnAnimationFinished() override { m_action.m_active = 0; }

   private:
    CAIDeathPoseAction& m_action;
  };

  RequestOwner m_requestOwner{*this};
  uint8_t m_active = 0;
  uint8_t m_fullDetail = 0;
  uint32_t m_state = 0;
  uint32_t m_pose = 0;
  RQ::Vector3 m_point{0.0f, 0.0f, 0.0f};
  // As the state action's: the soldier's actions go before its rig user and the level's rigs.
  CRuntimeRig* m_rig = nullptr;
};

class CHitReactionTactic final : public CTactic {
 public:
  explicit CHitReactionTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface* ai) override;
  bool RunAmbient(CSoldierAIInterface* ai) override { return Run(ai); }
};

class CAgonyTactic final : public CTactic {
 public:
  explicit CAgonyTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface* ai) override;
};
