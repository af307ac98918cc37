#pragma once

// The actions that carry a grenade back: "PGAA" picks it up into the soldier's left hand while
// its state plays and throws it when the state ends; "KGAA" kicks it at its first update. Both
// are state actions that hold the grenade weakly; the throw goes along the soldier's forward
// axis and upward. While one holds the grenade, the soldier AI's grenade byte stays 1; an
// action deleted before it lets go (the grenade destroyed, a hit's reset) clears it, so that
// the soldier's actions can be reset again. Main thread only.

#include <cstdint>

#include "ai/ai_state_actions.h"
#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/weak_ref.h"

class CGameObject;
class CSoldierAI;
class CThrownBullet;

namespace GrenadeReturn {
// The attachment point of the left hand ("JO_object_L").
constexpr uint32_t kHandPoint = 0x4847CD96u;
constexpr float kSpeedMin = 0.15f;
constexpr float kSpeedMax = 0.2f;
constexpr float kElevationMinDegrees = 15.0f;
constexpr float kElevationMaxDegrees = 25.0f;
// The throw of speed u at elevation alpha (radians) in the frame of the soldier's world
// matrix: (0, u cos alpha, u sin alpha) through rows 0 to 2.
RQ::Vector3 ThrowVelocity(const RQ::Matrix4& soldierWorld, float speed, float elevation);
// The same with a speed and an elevation drawn from the AI's source.
RQ::Vector3 DrawThrowVelocity(const RQ::Matrix4& soldierWorld);
}  // namespace GrenadeReturn

// What the two share: the grenade, and the soldier AI whose byte it keeps.
class CAIGrenadeCarryAction : public CAIStateAction {
 public:
  // The grenade byte is cleared unless the action let go already.
  ~CAIGrenadeCarryAction() override;
  // The grenade held, the byte set for the AI.
  void Hold(CSoldierAI* ai, CGameObject* grenade);
  CGameObject* Grenade() const { return m_grenade.get(); }

 protected:
  // The byte cleared and the throw given: the action has let go.
  void LetGo(CSoldierAI* ai);

  CWeakRef<CGameObject> m_grenade;
  CSoldierAI* m_holder = nullptr;
  bool m_holding = false;
};

class CAIGrenadeThrowBackAction final : public CAIGrenadeCarryAction {
 public:
  uint32_t GetTypeCode() const override { return AIActionCode::kGrenadeReturn; }
  bool Update(float dt, CSoldierAI* ai) override;
  bool Validate() override { return true; }
};

class CAIGrenadeKickAction final : public CAIGrenadeCarryAction {
 public:
  uint32_t GetTypeCode() const override { return AIActionCode::kGrenadeKick; }
  bool Update(float dt, CSoldierAI* ai) override;
};
