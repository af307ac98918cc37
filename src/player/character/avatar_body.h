#pragma once

// The body of a player's soldier: the visible, animated and hit-testable skinned character
// that a player holds. It follows the transform, velocity and actions its owner feeds it,
// composes its animation names from stance, motion, action and the last hit zone and plays
// them from its weapon's set on two layers, holds the owner's weapon in its right hand, takes
// the hits of bullets by hit zone and fades out when it dies.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "anim/anim_graph_instance.h"
#include "anim/body_masks.h"
#include "anim/soldier/soldier_aim.h"
#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "player/character/character.h"
#include "player/hit_zones.h"

class CDamageMessage;
class CWeapon;

class CAvatarBody : public CSkinnedCharacter, public AnimLayerFinishHandler {
 public:
  CAvatarBody();
  ~CAvatarBody() override;

  // The weapon types whose hits on a body count once a quarter second.
  static constexpr uint32_t kRifleGrenadeType = 0x3d07d75cu;
  static constexpr uint32_t kSecondLimitedType = 0xf45e50d5u;
  static constexpr double kCountedHitWindow = 0.25;
  // The hit reaction's action.
  static constexpr int32_t kHitAction = 6;
  // In 100: a head hit knocks the drop model off below it.
  static constexpr int32_t kKnockOffChance = 60;
  static constexpr float kKnockOffFactor = 0.75f;

  CAvatarBody* AsAvatarBody() override { return this; }
  using CGameObject::AsAvatarBody;

  // A bullet's hit: tested against the hit zones, scaled by zone from the player tuning,
  // delivered to the body's player and counted for the shooter. The own player's bullets,
  // misses and covered zones fly on; a dead player's body takes nothing.
  void OnHitBy(CGameObject* source, ContactList& hit) override;

  // Throws the drop model off along the velocity's direction; false without one, once it is
  // lost, or when no thrown object results. The lost flag is the caller's.
  bool DropHeldItem(const RQ::Vector3& velocity);
  // DropHeldItem, then the drop model counts as lost whatever it answered.
  bool DropHeldItemOnce(const RQ::Vector3& velocity);
  bool DropModelLost() const { return m_dropModelLost != 0; }
  // The zone of the last hit; kHitZoneShapeNone before any (and after ClearActionKind).
  HitZoneIndex LastHitZone() const { return m_lastHitZone; }
  // Where the hit handling stores the zone of a hit (kHitZoneShapeNone: none).
  void SetLastHitZone(HitZoneIndex zone) { m_lastHitZone = zone; }

  // The layers of the body's animation.
  static constexpr int32_t kBaseLayer = 0;
  static constexpr int32_t kUpperBodyLayer = 1;
  static constexpr int32_t kNoHitZone = 21;

  // --- Overrides ---
  void Update(float ticks) override;
  void UpdateAnimation(float ticks) override;
  void UpdateInactive(float ticks) override;
  void SetupSkeleton() override;
  void OnSetupDone() override {}
  void SetCollisionLayer(uint8_t layer) override;
  float GetDetailScale() override { return m_nearFade; }
  // The owner's answer; never on a networked side that is not the game's server.
  bool IsDamageable() const override;
  bool AttachAtJoint(CGameObject* object, const char* jointName, uint32_t markerHash) override;
  CGameObject* DetachAtJoint(const char* jointName) override;
  bool AttachModel(uint32_t modelId, const char* jointName, uint32_t markerHash) override;
  // A finished base clip ends a turn and re-selects the base once; a finished upper clip
  // re-selects the upper layer. A dead body re-selects nothing.
  void OnLayerFinished(Kesta::Character::JointMask* mask) override;

  // --- Own virtual operations ---
  virtual bool GetAimPoint(RQ::Vector3& out) const {
    out = m_aimPoint;
    return true;
  }
  virtual void SpareBodyHook1() {}
  virtual void SpareBodyHook2() {}

  // --- What the owner drives ---
  // Out of view under the scene root, collision layer 19; the skin shown at once unless -1.
  void SetOwner(CGameObject* owner, int32_t skin);
  CGameObject* GetOwner() const { return m_owner.get(); }
  // Position and target heading from the matrix; the first after a reset shows the body.
  void SetTransform(const RQ::Matrix4& matrix);
  // Codes 2 and 5 fire, 3 weapon ready while moving, 4 reload, 6 hit, 7 death, 8 melee,
  // 9 jump start, 10 jump end, 0 none.
  void SetAction(int32_t action);
  // Stance 0 prone, 1 crouch, 2 stand; anything else is refused.
  void SetPoseIndex(int32_t stance);
  void SetPoseFlag(bool ironSights);
  void SetJumping(bool on, bool allowed);
  void SetLean(float peek, float lean);
  // The aim's slope held to the stance's range; a point on the body keeps the previous one.
  void SetAimPoint(const RQ::Vector3& point);
  void ClearActionKind() { m_lastHitZone = kHitZoneShapeNone; }
  void SetHeldWeapon(CWeapon* weapon);
  CWeapon* HeldWeapon() const;
  void StowOnBack(uint32_t modelId);
  void DestroyLumbarAttachment();
  void SetSkinHidden(bool hidden);
  void SetNearFade(float factor);
  bool GetHeadMatrix(RQ::Matrix4& out) const;
  bool GetJointPoint(RQ::Vector3& out) const;
  // The hit zones between the points, the segment run on 3 m past `to`; true only for a hit
  // that no world geometry (filter 0x4003) covers. A zero segment answers false.
  bool HitTest(const RQ::Vector3& from, const RQ::Vector3& to, CharacterZoneHit* hit,
               RQ::Vector3* point, RQ::Vector3* normal);
  // The end of its owner's shot countdown: the body has no answer to give it.
  void OnCountdownExpired() {}
  // A new life: active, shown, standing, both layers chosen afresh.
  void ResetForSpawn();
  // Detaches the held weapon and the stowed model, then ResetForSpawn.
  void RemoveHeldWeapon();
  // Seconds of the death clip still to play while dead; else 0.
  float GetRemainingTime() const;
  void SetDisplayMode(int32_t mode);
  void SetDetailLevel(uint32_t level);
  // The body keeps a copy of the last damage its player took.
  void SetDamageRecord(const CDamageMessage& message);

  // --- Animation selection ---
  void SelectAnimation(int32_t layer);
  void ApplyPendingRequests();
  void UpdateMovementDirection();
  void ApplyTransform();
  // Turn step in degrees (0, +-45, +-90, +-180) from the shown heading a to the target b.
  static int32_t QuantizeTurn(float a, float b);
  // The set of the held weapon's class (0 for one the table lacks).
  static uint32_t AnimationSetFor(uint32_t heldWeaponType);

  // --- Read back ---
  int32_t Action() const { return m_action; }
  int32_t PreviousAction() const { return m_previousAction; }
  int32_t Stance() const { return m_bodyStance; }
  int32_t TargetStance() const { return m_targetStance; }
  int32_t PoseIndex() const { return m_targetStance; }
  bool PoseFlag() const { return m_ironSights != 0; }
  bool IsJumping() const { return m_jump != 0; }
  bool IsInactive() const { return m_inactive != 0; }
  bool IsFadedOut() const { return m_fadedOut != 0; }
  bool IsDead() const { return m_dead != 0; }
  bool IsTurning() const { return m_turning != 0; }
  bool UpperBodyBusy() const { return m_upperBusy != 0; }
  float Peek() const { return m_peek; }
  float HalfLean() const { return m_halfLean; }
  const RQ::Vector3& AimPoint() const { return m_aimPoint; }
  const RQ::Vector3& BodyPosition() const { return m_position; }
  float TargetHeading() const { return m_targetHeading; }
  float ShownHeading() const { return m_shownHeading; }
  float MoveAngle() const { return m_moveAngle; }
  // The current sector's backward weight, and 1 while the body moves (else 0).
  float BackwardWeight() const { return m_backwardWeight; }
  float MovingWeight() const { return m_movingWeight; }
  int32_t DirectionSector() const { return m_sector; }
  int32_t DirectionValue() const { return m_directionValue; }
  int32_t TurnStep() const { return m_turnStep; }
  uint32_t HeldWeaponType() const { return m_heldWeaponType; }
  uint32_t DetailLevel() const { return m_detailLevel; }
  int32_t DisplayModeCopy() const { return m_displayMode; }
  int32_t SkinIndex() const { return m_skinIndex; }
  bool SkinShown() const { return m_skinShown != 0; }
  float NearFade() const { return m_nearFade; }
  int32_t Appearance() const { return m_appearance; }
  void SetAppearance(int32_t value) { m_appearance = value; }
  // The last request of a layer: {set, animation}; the flag says it waits to be played again.
  uint32_t PendingSet(int32_t layer) const { return m_pendingSet[layer & 1]; }
  uint32_t PendingAnimation(int32_t layer) const { return m_pendingAnim[layer & 1]; }
  bool PendingFlag(int32_t layer) const { return m_pendingFlag[layer & 1] != 0; }
  // Every selection the body played, counted.
  uint32_t Selections() const { return m_selections; }
  AvatarRenderNode& RenderGroup() { return m_renderGroup; }
  Kesta::Character::PlaybackTaskHandle& AimTask() { return m_aimTask; }
  const CDamageMessage& DamageRecord() const;

  // What the factory copies in from the body's record.
  void SetDropModel(uint32_t modelId) { m_dropModel = modelId; }
  uint32_t DropModel() const { return m_dropModel; }
  void SetBodyWords(const uint32_t (&words)[3]);
  const uint32_t* BodyWords() const { return m_bodyWords; }
  void SetVoiceSet(uint32_t voiceSet) { m_voiceSet = voiceSet; }
  uint32_t VoiceSet() const { return m_voiceSet; }

 private:
  // The name of a selection: the stance's prefix and its suffixes.
  void PlaySelection(int32_t layer, const char* name);
  void SelectBase(char* name, size_t size);
  bool SelectUpper(char* name, size_t size);
  void BeginInactiveFade();
  // The masks of the body's skeleton (built on first use).
  Kesta::Character::JointMask* LayerMask(int32_t layer) const;

  uint32_t m_dropModel = 0;
  uint32_t m_bodyWords[3] = {0, 0, 0};
  uint32_t m_voiceSet = 0;
  uint32_t m_pendingAnim[2] = {0, 0};
  uint32_t m_pendingSet[2] = {0, 0};
  uint32_t m_pendingOption[2] = {0, 0};
  uint8_t m_pendingFlag[2] = {0, 0};
  uint32_t m_detailLevel = 2;
  uint8_t m_inactiveRequest = 0;
  int32_t m_skinCopy = -1;
  uint8_t m_skinShown = 0;
  RQ::Vector3 m_aimPoint{0.0f, 0.0f, 0.0f};
  RQ::Vector3 m_position{0.0f, 0.0f, 0.0f};
  float m_targetHeading = 0.0f;
  float m_shownHeading = 0.0f;
  uint8_t m_ironSights = 0;
  float m_halfLean = 0.0f;
  float m_peek = 0.0f;
  int32_t m_appearance = -1;
  CWeakRef<CGameObject> m_owner;
  int32_t m_skinIndex = -1;
  RQ::Vector3 m_velocity{0.0f, 0.0f, 0.0f};
  float m_moveAngle = 0.0f;
  HitZoneIndex m_lastHitZone = kHitZoneShapeNone;
  int32_t m_sector = 0;
  int32_t m_directionValue = 0;
  uint8_t m_sectorFlag = 0;
  uint8_t m_prevSectorFlag = 0;
  int32_t m_prevDirectionValue = 0;
  RQ::Vector3 m_prevVelocity{0.0f, 0.0f, 0.0f};
  float m_backwardWeight = 0.0f;
  float m_movingWeight = 0.0f;
  int32_t m_action = 0;
  int32_t m_previousAction = 0;
  int32_t m_turnStep = 0;
  uint8_t m_turning = 0;
  uint8_t m_upperBusy = 0;
  uint8_t m_stopWhenStill = 0;
  uint8_t m_upperInterruptible = 0;
  uint8_t m_stopWhenMoving = 0;
  CWeakRef<CGameObject> m_heldWeapon;
  int32_t m_bodyStance = 2;
  int32_t m_targetStance = 2;
  uint8_t m_jump = 0;
  uint8_t m_jumpRequest = 0;
  uint32_t m_heldWeaponType = 0;
  uint8_t m_dropModelLost = 0;
  uint8_t m_firstSelectionMade = 0;
  uint8_t m_renderRegistered = 0;
  uint8_t m_inactive = 1;
  uint8_t m_fadedOut = 1;
  // Death selected, until ResetForSpawn.
  uint8_t m_dead = 0;
  float m_deathSeconds = 0.0f;
  // Set while a finished layer re-selects itself, so that it does so once.
  uint8_t m_finishHandled[2] = {0, 0};
  uint8_t m_transformShown = 0;
  uint8_t m_firstActiveDone = 0;
  std::unique_ptr<CDamageMessage> m_damage;
  int32_t m_displayMode = 2;
  Kesta::Character::PlaybackTaskHandle m_aimTask;
  float m_rootMotion[3] = {0.0f, 0.0f, 0.0f};
  float m_rootYaw = 0.0f;
  float m_savedRootMotion[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float m_nearFade = 1.0f;
  AvatarRenderNode m_renderGroup;
  uint32_t m_selections = 0;
};

// The owner's hold on its body: a weak pointer (a reset of the factory's pools takes the body)
// and the placement record id.
class CharacterHandle {
 public:
  static constexpr uint32_t kDefaultRecordId = 0x50B61AB4u;

  // Kind 1 of the record from the factory; true when a body was made.
  bool Create(uint32_t recordId);
  // Gives the body back to the factory; local player 0 forgets it as a target first.
  void Release();
  // The appearance when it differs; the body (or null).
  CAvatarBody* SetSkin(int32_t value);
  void SetTransform(const RQ::Matrix4& matrix);
  void RemoveHeldWeapon();
  CAvatarBody* Body() const;
  uint32_t RecordId() const { return recordId; }

  CWeakRef<CGameObject> body;
  uint32_t recordId = kDefaultRecordId;
};
