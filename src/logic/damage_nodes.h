#pragma once

// The level's damage volume, which hurts every player inside it four times a second while it
// is active, and the explosion node, which makes an explosion at its place whenever it is
// triggered. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/node_framework.h"
#include "object/entity/event_timer.h"
#include "weapons/explosion.h"

class CGameObject;

constexpr uint32_t kDirectDamageTriggerTypeHash = 0xB1A521DFu;  // "DirectDamageTrigger"
constexpr uint32_t kExplosionNodeTypeHash = 0x8226D723u;

// The volume's properties (its shape is kNodePropVolumeShape).
constexpr uint32_t kVolumePropRadius = 0x3CD06B6Cu;     // float
constexpr uint32_t kVolumePropBottom = 0xC5AF0932u;     // float, above the centre
constexpr uint32_t kVolumePropTop = 0x5A5FC396u;        // float, above the centre
constexpr uint32_t kVolumePropHalfX = 0xD184E98Fu;      // float
constexpr uint32_t kVolumePropHalfY = 0xA683D919u;      // float
constexpr uint32_t kVolumePropHalfZ = 0x3F8A88A3u;      // float
constexpr uint32_t kVolumeShapeSphere = 0;
constexpr uint32_t kVolumeShapeCylinder = 1;
constexpr uint32_t kVolumeShapeBox = 2;
// The damage trigger's own.
constexpr uint32_t kDamagePropPerSecond = 0xA3503E39u;  // float
constexpr uint32_t kDamagePropGroupFilter = 0x681E73A6u;  // id list
// The explosion node's.
constexpr uint32_t kExplosionPropStrength = 0x1664515Au;  // float: the damage
constexpr uint32_t kExplosionPropType = 0xBD50B5EDu;      // uint: the damage kind

// The checks a damage trigger makes, and what it waits between them.
constexpr float kDamageTickTicks = 15.0f;
constexpr float kDamageRetryLowTicks = 1.0f;
constexpr float kDamageRetryHighTicks = 5.0f;

// Whether the point lies inside the volume of that shape centred at the centre, on the world
// axes. False for any shape but sphere, cylinder and box, and for non-finite numbers.
bool DamageVolume_Contains(FlexPropHandle properties, uint32_t shape, const RQ::Vector3& centre,
                           const RQ::Vector3& point);

class DirectDamageTrigger final : public CLightNode {
 public:
  explicit DirectDamageTrigger(ScriptObject* object);
  ~DirectDamageTrigger() override;

  static const StateDef kCompleteState;
  static const StateDef kAllStates;
  static const StateDef kInactiveState;
  static const StateDef kActiveState;

  static DirectDamageTrigger* FromOwner(void* owner) {
    return CReceiverFirstEntity::FromOwner<DirectDamageTrigger>(owner);
  }

  void StartTicking() { tickTimer_.StartTimer(kDamageTickTicks, kTimerEvent, this); }
  void Tick();
  float DamagePerTick() const { return damagePerTick_; }
  const CEventTimer& TickTimer() const { return tickTimer_; }

  // The statics all damage triggers share: the frame of the last check and whether one ran.
  static void ResetSharedTick();

 private:
  void Damage(CGameObject* player, const RQ::Vector3& centre);

  CEventTimer tickTimer_;
  float damagePerTick_ = 0.0f;
};

class ExplosionNode final : public CLightNode {
 public:
  explicit ExplosionNode(ScriptObject* object);
  ~ExplosionNode() override;

  static const StateDef kActiveState;

  static ExplosionNode* FromOwner(void* owner) {
    return CReceiverFirstEntity::FromOwner<ExplosionNode>(owner);
  }
  void Explode();
  const CExplosion& LastExplosion() const { return explosion_; }

 private:
  CExplosion explosion_;
};
