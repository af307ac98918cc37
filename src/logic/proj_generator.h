#pragma once

// The level's emplaced guns: the projectile generator fires real projectiles of a weapon type
// from its level object in bursts and pauses, at the first player, at marked level objects or
// at AI-tracked objects of a side, solving the launch of arcing projectiles; the projectile
// target is the marker it aims at, switched on and off. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "logic/node_framework.h"
#include "object/entity/event_timer.h"

class CMeshActor;
class CStaticObject;
struct WeaponDefinition;

constexpr uint32_t kProjTargetTypeHash = 0x52C72FB8u;
constexpr uint32_t kProjGeneratorTypeHash = 0x653075A2u;

// The generator's properties.
constexpr uint32_t kGenPropWeaponType = 0x8C97120Au;     // int
constexpr uint32_t kGenPropWeaponName = 0x9F0798CEu;     // string: its base name's hash wins
constexpr uint32_t kGenPropRetarget = 0x3D90EB26u;       // float seconds
constexpr uint32_t kGenPropBurstMin = 0xC70EEE44u;       // float seconds
constexpr uint32_t kGenPropBurstMax = 0x0B03954Bu;
constexpr uint32_t kGenPropPauseMin = 0x0E8B7ECBu;
constexpr uint32_t kGenPropPauseMax = 0xB7ADE5BAu;
constexpr uint32_t kGenPropStartDelay = 0x55E6A0BCu;     // float seconds
constexpr uint32_t kGenPropAimCone = 0xE83080D4u;        // float degrees: the half angle
constexpr uint32_t kGenPropMarkStep = 0x0F5F25DDu;       // float per shot
constexpr uint32_t kGenPropRandom = 0x29970E08u;         // bool: random, not nearest
constexpr uint32_t kGenPropAimPlayer = 0xB117D33Bu;      // bool
constexpr uint32_t kGenPropAimObjects = 0x14FBE435u;     // bool
constexpr uint32_t kGenPropObjectIds = 0xBAA082BCu;      // id list
constexpr uint32_t kGenPropAimTracked = 0xE94DDA3Du;     // bool
constexpr uint32_t kGenPropTrackedSide = 0x43A08CC6u;    // uint
constexpr uint32_t kGenPropVisuals = 0x2C7F3620u;        // bool
constexpr uint32_t kGenPropFlashModel = 0x822450A9u;     // string
constexpr uint32_t kGenPropMeshActor = 0xB8D31F36u;      // string

// Its timer events and codes.
constexpr uint32_t kGenFireEvent = 0x28;
constexpr uint32_t kGenRetargetEvent = 0x29;
constexpr uint32_t kGenStartEvent = 0x2A;
constexpr uint32_t kGenFlashEvent = 0x2C;
constexpr uint32_t kGenBurstOver = 0x548A2653u;
constexpr uint32_t kGenPauseOver = 0x81452B10u;

// Gravity per tick squared (9.8 m/s² at 59.94 ticks a second).
constexpr float kGenGravity = 0.002727675f;
// The first player's aim point above his feet.
constexpr float kGenPlayerAimRaise = 0.75f;

// x turned by the angle about the unit axis w.
RQ::Vector3 ProjGenerator_Turn(const RQ::Vector3& x, const RQ::Vector3& w, float angle);
// The launch direction of an arcing projectile of that speed (metres per tick) towards the
// offset: one whose flight passes through it; the quarter turn (θ = π/4) when no root serves.
RQ::Vector3 ProjGenerator_SolveLaunch(const RQ::Vector3& offset, float speed);
// A thrown projectile's world matrix for its unit direction at the position.
RQ::Matrix4 ProjGenerator_ThrownMatrix(const RQ::Vector3& d, const RQ::Vector3& position);

// What the generator asks of the AI's tracked objects (index 0 to 199): by default the AI's
// registry (object/entity/ai_tracked_objects.h); tests install their own (null: the default).
struct ProjTrackedObjects {
  // False for an index without an object; else its health, side and aim point.
  bool (*at)(int32_t index, float* health, uint32_t* side, RQ::Vector3* aim) = nullptr;
};
void ProjGenerator_InstallTracked(const ProjTrackedObjects* tracked);

class ProjTarget final : public CStateMachineEntity {
 public:
  explicit ProjTarget(ScriptObject* object);
  ~ProjTarget() override;
  static const StateDef kActiveState;
  static const StateDef kInactiveState;
  static ProjTarget* FromOwner(void* owner) {
    return static_cast<ProjTarget*>(CStateMachineEntity::FromOwner(owner));
  }
  // The target of a level object, or null.
  static ProjTarget* Of(const ScriptObject* object);
  bool targetActive = false;
};

class ProjGenerator final : public CStateMachineEntity {
 public:
  explicit ProjGenerator(ScriptObject* object);
  ~ProjGenerator() override;

  static const StateDef kInactiveState;
  static const StateDef kIdleState;
  static const StateDef kActiveState;
  static ProjGenerator* FromOwner(void* owner) {
    return static_cast<ProjGenerator*>(CStateMachineEntity::FromOwner(owner));
  }

  // The table's callbacks.
  void SetUp();
  void StartCountdown();
  void EnterActive();
  void Fire();
  void Retarget();
  void BurstOver();
  void PauseOver();
  void HideFlash();

  // The aim: a unit direction and the distance.
  struct Aim {
    RQ::Vector3 direction;
    float distance;
  };
  Aim ChooseAim();

  bool Firing() const { return firing_; }
  bool SetupDone() const { return setupDone_; }
  bool IsBullet() const { return isBullet_; }
  int32_t Shots() const { return shots_; }
  uint8_t LastKind() const { return lastKind_; }
  float LastPower() const { return lastPower_; }
  const RQ::Vector3& LastDirection() const { return lastDirection_; }
  ScriptObject* TargetObject() const { return targetObject_; }
  int32_t TargetIndex() const { return targetIndex_; }
  float FireIntervalSeconds() const { return fireInterval_; }
  const CEventTimer& FireTimer() const { return fireTimer_; }
  const CEventTimer& RetargetTimer() const { return retargetTimer_; }
  const CEventTimer& BurstTimer() const { return burstTimer_; }
  const CEventTimer& FlashTimer() const { return flashTimer_; }
  CStaticObject* FlashObject() const { return flashObject_; }
  CMeshActor* MeshActor() const { return meshActor_; }

 private:
  struct Choice;
  void BuildVisuals();
  // The flash shown for a tick and the mesh actor activated at each shot.
  void ShowFlash();
  float BurstLength() const;
  float PauseLength() const;
  void Offer(Choice& choice, const RQ::Vector3& p, ScriptObject* object, int32_t index) const;
  bool InCone(const RQ::Vector3& p, Aim* aim) const;

  CEventTimer fireTimer_, retargetTimer_, flashTimer_, burstTimer_, startTimer_;
  uint32_t weaponType_ = 0;
  RQ::Matrix4 transform_;
  float spreadMin_ = 0.0f, spreadMax_ = 0.0f;
  float fireInterval_ = 0.0f;
  float retargetInterval_ = 0.0f;
  bool firing_ = true;
  float burstMin_ = 0.0f, burstMax_ = 0.0f, pauseMin_ = 0.0f, pauseMax_ = 0.0f;
  float startDelay_ = 0.0f;
  float aimConeCos_ = 0.0f;
  float markStep_ = 0.0f, markAccumulator_ = 0.0f;
  bool isBullet_ = false;
  bool setupDone_ = false;
  const WeaponDefinition* weaponDefinition_ = nullptr;
  bool retargetNow_ = true;
  ScriptObject* targetObject_ = nullptr;
  int32_t targetIndex_ = -1;
  CStaticObject* flashObject_ = nullptr;
  CMeshActor* meshActor_ = nullptr;
  int32_t shots_ = 0;
  uint8_t lastKind_ = 0;
  float lastPower_ = 0.0f;
  RQ::Vector3 lastDirection_{0.0f, 0.0f, 0.0f};
};
