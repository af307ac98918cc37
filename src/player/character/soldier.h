#pragma once

// The computer-controlled soldier of games that are not networked: its AI drives it, it holds
// up to three weapons in its hands and on its body, hangs objects at its joints, drops its
// weapon and an item from its side's drop table when it dies, and takes the hits of bullets by
// hit zone. The dedicated server never makes one in a hosted game: its pool exists only
// off-line. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "anim/soldier/soldier_anim_controller.h"
#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/entity/event_receiver.h"
#include "player/character/character.h"
#include "player/character/soldier_ai_interface.h"
#include "weapons/weapon.h"

class CAITrackedObject;

// The collision layer and the hit-zone phantom's group of a soldier of the side.
uint8_t SoldierLayerForSide(int32_t side, bool multiplayer);
uint32_t SoldierGroupForSide(int32_t side, bool multiplayer);
// The factor of held objects near the camera at the distance: 1 from 1 m, else
// 2 x (distance - 0.5), at least 0.
float SoldierNearFade(float distance);
// A dropped weapon's velocity from its last move over the last ticks, its length capped;
// zero for ticks not above 0 or anything not finite.
RQ::Vector3 SoldierDropVelocity(const RQ::Vector3& now, const RQ::Vector3& before, float lastTicks,
                                float cap);
// The model the special mode stows on the back for the kind (6, 8, 9), else 0.
uint32_t SoldierBackModel(uint32_t kind);

// What a weapon model's markers answer for a hash.
struct SoldierMarkerAnswer {
  enum Kind { kNoMarkers, kMissing, kFound };
  Kind kind = kNoMarkers;
  RQ::Matrix4 matrix;
};
SoldierMarkerAnswer SoldierFindMarker(const CWeapon& weapon, uint32_t hash);

// An order's two words and the flag that asks for the AI's reaction, as another message of the
// order's id (the name-pair gag's) points at them with its associated object.
struct SoldierOrderWords {
  uint32_t words[2] = {0, 0};
  uint8_t flag = 0;
};

// The AI's order: two words and the flag that asks for its reaction.
class CSoldierOrderMessage final : public CMessage {
 public:
  uint32_t GetTypeId() const override { return 0x8C29DA54u; }
  uint32_t words[2] = {0, 0};
  uint8_t flag = 0;
};

// An object to hang under the receiver, identity-placed. The "give object" gag sends its like
// (the object as the associated object).
class CAttachObjectMessage final : public CMessage {
 public:
  explicit CAttachObjectMessage(CGameObject* object) : m_object(object) {}
  uint32_t GetTypeId() const override { return 0x156B3781u; }
  uintptr_t GetAssociatedObject() const override { return reinterpret_cast<uintptr_t>(m_object); }

 private:
  CGameObject* m_object;
};

class CSoldier : public CSkinnedCharacter {
 public:
  // The skeleton scale every soldier is given.
  static constexpr float kSkeletonScale = 1.092f;
  // What a hit does to the soldier's counters: the window that counts hits together, the hold
  // of a lowered combat level (the stun timer, in ticks), the threat of a shooter whose bullet
  // missed.
  static constexpr float kHitCountWindow = 0.25f;
  static constexpr float kCombatHoldTicks = 29.97f;
  static constexpr float kMissThreat = 25.0f;
  // Weapons of this category count once a quarter second.
  static constexpr int32_t kLimitedCategory = 8;
  static constexpr double kCountedHitWindow = 0.25;
  // The damage every bullet does with the one-shot switch on.
  static constexpr float kOneShotDamage = 1000.0f;
  // A kill farther than this (squared) is a far one.
  static constexpr float kFarKillSquared = 900.0f;
  // The player state flag under which a soldier's hits go uncounted.
  static constexpr uint32_t kUncountedFlag = 0x2000;
  // Voice events.
  static constexpr int32_t kVoiceHit = 0;
  static constexpr int32_t kVoiceDropPoint = 1;
  static constexpr int32_t kVoiceKilledAllied = 8;
  static constexpr int32_t kVoiceKilledAxis = 17;

  static constexpr int32_t kWeaponSlots = 3;
  static constexpr int16_t kWeaponRounds = 999;
  static constexpr uint32_t kDefaultSpecialKind = 8;
  static constexpr float kIdleTimerStart = 3.0f;
  static constexpr int32_t kDropMessage = 60;
  // Engine messages of the receiver.
  static constexpr uint32_t kAttachObjectMessage = 0x156B3781u;
  static constexpr uint32_t kOrderMessage = 0x8C29DA54u;
  static constexpr uint32_t kFloatMessage = 0x5156CE44u;
  static constexpr uint32_t kDropPointMessage = 0x5DCDD460u;
  // Markers and the weapon whose grip is its left-hand marker.
  static constexpr uint32_t kPrimaryHandMarker = 0x4C83C769u;
  static constexpr uint32_t kLeftHandMarker = 0xDC5290AFu;
  static constexpr uint32_t kGripMarker = 0xE6E804D5u;
  static constexpr uint32_t kLeftGripWeapon = 0xED497BEAu;
  static constexpr uint32_t kHeadJoint = 0xBFED3C6Au;
  // The drop of a dead soldier.
  static constexpr float kDropProbeDepth = 2.0f;
  static constexpr uint32_t kDropProbeFilter = 19;
  static constexpr float kDropLift = 0.1f;
  static constexpr float kDropSpeedCap = 4.0f;
  static constexpr float kPickupFade = 23.0f;
  static constexpr float kPickupFadeDelay = 0.8695652f;
  static constexpr float kPropFade = 5.0f;
  static constexpr float kPropFadeDelay = 0.4f;
  static constexpr uint32_t kAmmoItem = 0x071D3027u;
  // The special mode's sounds and back models (kind 6, 8, 9).
  static constexpr uint32_t kSpecialOnSound = 0xEEBFE1A5u;
  static constexpr uint32_t kSpecialOffSound = 0x171F2227u;
  // The rig kind in which the proxy still follows the ground (the name hash of "Melee").
  static constexpr uint32_t kMeleeRigKind = 0x0E2654A5u;
  // The proxy's modes: it meets the players' proxies, or nothing.
  static constexpr uint32_t kProxyModeCollides = 1;
  static constexpr uint32_t kProxyModeNothing = 0;
  // The level object's side property.
  static constexpr uint32_t kSideProperty = 0x64D20921u;
  // The middle of the proxy's box above its base point (its capsule stands 0 to 1.8 m).
  static constexpr float kProxyMidHeight = 0.9f;

  CSoldier();
  // The statistics of a dead soldier, the AI shut down, the proxy, the owned joint's object
  // and the owned prop; then the skinned character's part.
  ~CSoldier() override;

  // --- Game object ---
  // The local player forgets the soldier as a target; the factory takes the element back.
  void OnReleased() override;
  void Update(float ticks) override;
  bool UpdateBudgeted(float ticks) override;
  void UpdateOverBudget(float ticks) override;
  void PostPhysicsUpdate(float ticks) override;
  void SendScriptMessage(int32_t messageId, uintptr_t data) override;
  CSoldier* AsSoldier() override { return this; }
  using CGameObject::AsSoldier;
  CSoldierAIInterface* GetAI() override { return m_pAI; }
  // What the AI sees of the soldier: made with its AI, gone with the soldier.
  CAITrackedObject* GetAITrackable() override;
  CEventReceiver* GetEventReceiver() override { return &m_receiver; }
  void AddLight(int32_t lightIndex) override;
  void RemoveLight(int32_t lightIndex) override;
  // A bullet's hit by zone, or a thrown projectile's touch.
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  bool IsDamageable() const override { return true; }
  // The proxy moves the soldier; an impulse does nothing.
  void ApplyImpulse(const RQ::Vector3&, float, float) override {}
  // The middle of the proxy's box, 0.9 m above the feet: what a generic caller (a look-at, a
  // reach, a direction) takes as the soldier's place. Before the proxy first stands with the
  // soldier, or without one, the middle of the box it has there.
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override;
  using CSkinnedCharacter::GetPosition;
  // The feet: the world position, which the AI, the level logic, the aim assistance and the
  // blast's cover test read as the soldier's position.
  RQ::Vector3 FootPosition() const { return WorldMatrix().Row(3); }

  // --- Character ---
  float GetDetailScale() override { return m_nearFade; }
  void SetupSkeleton() override;
  void CreatePhysicsPhantom(const CharacterShapeSet* shapeSet) override;
  // The animation controller's skeleton and graph stand for the character's own.
  Kesta::Character::SkeletonInstance* GetSkeleton() override { return &m_controller.Skeleton(); }
  Kesta::Character::SkeletonInstance* GetPoseSkeleton() override { return &m_controller.Skeleton(); }
  AnimGraphInstance* GetAnimGraph() override { return &m_controller.Graph(); }
  // The controller over the ticks; the soldier takes the heading and place it gives.
  void UpdateAnimation(float ticks) override;
  // The same place without the visibility latch.
  void UpdateInactive(float ticks) override;
  void UpdateBounds() override {}
  CGameObject* DetachAtJoint(const char* jointName) override;
  void FadeOut(float duration) override;

  // --- Own operations ---
  void DropWeapon() override;
  void DropHeldObjects() override;
  // A static object of the model hung at the joint; false when nothing was hung.
  bool AttachModel(uint32_t modelId, const char* jointName, uint32_t markerHash) override;
  uint32_t GetSpecialKind() const { return m_specialKind; }
  void SetSpecialKind(uint32_t kind);
  bool IsSpecialMode() const { return m_specialMode != 0; }
  void SetSpecialMode(bool on);
  void SetSoldierFlag(uint8_t flag) { m_soldierFlag = flag; }
  uint8_t GetSoldierFlag() const { return m_soldierFlag; }
  // The first free attachment record's index, -1.
  int32_t FindFreeAttachmentIndex() const;

  // The weapon of the type in the slot, with 999 rounds; the slot is kept when none can be
  // made, and a slot outside 0-2 is refused (false).
  bool CreateWeapon(int32_t slot, uint32_t typeId);
  void DestroyWeapon(int32_t slot);
  CWeapon* GetWeapon(int32_t slot) const;
  CWeapon* GetWeaponForState() const;
  void AttachWeaponsToHands();
  void SetupWeaponGrip(CWeapon* weapon, const char* jointName);
  bool GetGripWorldMatrix(RQ::Matrix4& out);
  bool GetHeadMatrix(RQ::Matrix4& out);
  void SetLeftHandHidden(bool hidden);
  void SetHeavyWeaponHidden(bool hidden);
  void SetUsingMountedGun(bool on);
  void SetCombatLevel(int32_t level);
  void InitAI(uint32_t squadHash, uint32_t archetypeKey);
  void SetNameAndRank(uint32_t archetypeId);
  using CGameObject::GetName;
  const char16_t* GetName();
  const char16_t* GetRank();
  // The name in printable ASCII for log lines (others as '?'), cut to fit.
  void NameForLog(char* out, size_t size);
  void DestroyLumbarObject();
  void StowOnBack(uint32_t modelId);
  void UpdateWeapons(float ticks);
  bool AnyWeaponBusy(float ticks) const;
  const RQ::Vector3& GetStoredVector() const { return m_storedVector; }
  void HideOwnedProp();
  bool GetAnimEventFlag() const { return m_animEventFlag != 0; }
  // The proxy on the layer of the side (255 without collide); false when it cannot be built.
  bool CreateProxy(bool collide);
  // The side of the soldier's level object (its side property); the AI's for a soldier
  // without one.
  int32_t SideProperty() const;
  // The item of the side's drop table at the matrix; false when it returned early.
  bool DropItem(const RQ::Matrix4& matrix);
  // The AI's side, with the proxy (built again on the side's layer) and the phantom's group
  // that follow it.
  void SetTeam(int32_t team);
  // The joint the primary weapon is held at.
  const char* PrimaryHand() const;
  // The mounted gun being used: its holding object and the value it gave.
  void SetMountedGunLink(CGameObject* holder, uint32_t value);
  CGameObject* MountedGunHolder() const { return m_mountedGunHolder.get(); }

  // The names other callers know these by.
  void SetBombCarrier(bool on) { SetSoldierFlag(on ? 1 : 0); }
  bool HasBomb() const { return m_soldierFlag != 0; }
  uint32_t CarriedFlagKind() const { return m_specialKind; }
  bool IsCarrying() const { return IsSpecialMode(); }
  void StartFadeOut(float duration) { FadeOut(duration); }
  void SetLeftHandObjectVisible(bool visible) { SetLeftHandHidden(!visible); }
  float DisplayValue() const { return m_highlightAlpha; }

  // Throws the drop model off along the velocity's direction and marks it lost; false without
  // one, once it is lost, or when no thrown object results.
  bool DropHeldItem(const RQ::Vector3& velocity);

  // The first player's position, kept for the AI; without a first player or a trackable part
  // of it the kept value stays. Copied to out.
  void CacheTargetPlayerPosition(RQ::Vector3& out);
  const RQ::Vector3& CachedTargetPosition() const { return m_cachedTargetPosition; }

  CSoldierAIInterface& AI() { return *m_pAI; }
  bool DropModelLost() const { return m_dropThrown != 0; }
  float HitCountWindow() const { return m_hitCountWindow; }
  int32_t WindowHitCount() const { return m_windowHitCount; }
  float CombatHoldTimer() const { return m_stunTimer; }
  float StunTimer() const { return m_stunTimer; }
  void SetStunTimer(float ticks) { m_stunTimer = ticks; }
  float NearFade() const { return m_nearFade; }
  bool HighlightFlag() const { return m_highlight != 0; }
  float IdleTimer() const { return m_idleTimer; }
  float Timer() const { return m_timer; }
  void SetTimer(float seconds, uint32_t companion) {
    m_timer = seconds;
    m_timerCompanion = companion;
  }
  uint32_t TimerCompanion() const { return m_timerCompanion; }
  const RQ::Matrix4& StoredWorldMatrix() const { return m_storedWorld; }
  void SetStoredWorldMatrix(const RQ::Matrix4& matrix) { m_storedWorld = matrix; }
  void SetLastTicks(float ticks) { m_lastTicks = ticks; }
  void SetPreviousWeaponPosition(const RQ::Vector3& p) { m_previousWeaponPosition = p; }
  bool VisibleLatched() const { return m_visible != 0; }
  bool LeftHandHidden() const { return m_leftHidden != 0; }
  bool HeavyWeaponHidden() const { return m_heavyHidden != 0; }
  int32_t GripRecord() const { return m_gripRecord; }
  bool GripSet() const { return m_gripSet != 0; }
  const RQ::Matrix4& GripOffset() const { return m_gripOffset; }
  uint32_t NameId() const { return m_nameId; }
  uint32_t RankId() const { return m_rankId; }
  bool UsingMountedGun() const { return m_mountedGun != 0; }
  int32_t RightHandJoint() const { return m_rightHandJoint; }
  int32_t OwnedJoint() const { return m_ownedJoint; }
  float Drift() const { return m_drift; }
  void SetDrift(float drift) { m_drift = drift; }
  bool ReloadFlag() const { return m_reloadFlag != 0; }
  void SetReloadFlag(bool on) { m_reloadFlag = on ? 1 : 0; }
  uint32_t MountedGunValue() const { return m_mountedGunValue; }
  float MountedGunAim(int index) const { return m_mountedGunAim[index & 1]; }
  void SetMountedGunAim(float a, float b) {
    m_mountedGunAim[0] = a;
    m_mountedGunAim[1] = b;
  }
  void SetHighlight(bool on, float alpha) {
    m_highlight = on ? 1 : 0;
    m_highlightAlpha = alpha;
  }
  void SetStoredVector(const RQ::Vector3& v) { m_storedVector = v; }
  void SetAnimEventFlag(bool on) { m_animEventFlag = on ? 1 : 0; }

  // What the factory copies in from the soldier's record.
  void SetNameKey(uint32_t key) { m_nameKey = key; }
  uint32_t NameKey() const { return m_nameKey; }
  void SetRecordId(uint32_t id) { m_recordId = id; }
  uint32_t RecordId() const { return m_recordId; }
  void SetDropModel(uint32_t modelId) { m_dropModel = modelId; }
  uint32_t DropModel() const { return m_dropModel; }
  void SetBodyWords(const uint32_t (&words)[3]);
  const uint32_t* BodyWords() const { return m_bodyWords; }
  void SetSoldierWords(const uint32_t (&words)[2]);
  const uint32_t* SoldierWords() const { return m_soldierWords; }
  void SetVoiceSet(uint32_t voiceSet) { m_voiceSet = voiceSet; }
  uint32_t VoiceSet() const { return m_voiceSet; }
  // The spawner object that made the soldier (not owned; null for one no spawner made), its
  // context and the item it drops when it dies, as the soldier spawner gives them.
  void SetSpawner(CGameObject* spawner) { m_pSpawner = spawner; }
  CGameObject* Spawner() const { return m_pSpawner; }
  void SetSpawnerContext(uintptr_t context) { m_spawnerContext = context; }
  uintptr_t SpawnerContext() const { return m_spawnerContext; }
  void SetOnDeathDrop(uint32_t itemId) { m_onDeathDrop = itemId; }
  uint32_t OnDeathDrop() const { return m_onDeathDrop; }
  // The skeleton data the animation controller was set up from.
  void SetControllerSkeleton(const Kesta::Character::Skeleton* skeleton) {
    m_pControllerSkeleton = skeleton;
  }
  const Kesta::Character::Skeleton* ControllerSkeleton() const { return m_pControllerSkeleton; }

  // Plain fields the player's soldier-facing code reads and writes.
  uint8_t aimAllowed = 1;
  uint8_t locomotionDriven = 0;
  uint8_t followFlags = 0;
  uint32_t characterState = 0;
  // The voice line a level zone has the soldier speak: the zone (null when none), the state
  // (2 while speaking) and the position of the scene's first player when the line began.
  struct VoiceLine {
    CEventReceiver* zone = nullptr;
    int32_t state = 0;
    RQ::Vector3 position{0.0f, 0.0f, 0.0f};
    uint8_t positionSet = 0;
  };
  VoiceLine voiceLine;
  // The flags the soldier's animation events set for its AI (the first: Set/GetAnimEventFlag).
  void SetSecondAnimFlag(bool on) { m_secondAnimFlag = on ? 1 : 0; }
  bool SecondAnimFlag() const { return m_secondAnimFlag != 0; }
  // The soldier's own animation controller: the AI's animation requests go to it.
  Kesta::Character::SoldierAnimController* AnimController() { return &m_controller; }
  // Whether the AI holds the soldier in a rig that places it (the proxy then neither follows
  // the ground nor moves the soldier).
  bool InRigMode() const { return m_rigMode != 0; }
  // Whether the proxy stands where the soldier stands (it has since its first update).
  bool ProxyPlaced() const { return m_proxyPlaced != 0; }

 private:
  // The soldier's receiver part: the engine messages it answers.
  class Receiver final : public CEventReceiver {
   public:
    explicit Receiver(CSoldier* owner) : m_owner(owner) {}
    void HandleEvent(const CMessage& message) override;

   private:
    CSoldier* m_owner;
  };

  // A thrown projectile's touch: a message of no damage, and the soldier's voice.
  void TakeThrownTouch(CGameObject* shooter);
  // The latch's half; the second to be set shows the soldier once.
  void SetVisibleLatch(int half);
  // The driver of the proxy by the rig the AI occupies, and its mode by the AI's record and the
  // rig's flags.
  void ChooseProxyMode();
  // The AI found the soldier dead: one line on "general", then the spawner hears of it.
  void ReportDeath(const CDamageMessage* cause);
  // The heading and place the controller gave; a place that is not finite is not taken.
  void TakeAnimationPlace(const float position[3], float heading);
  void UpdateNearFade();
  bool IsOwnWeapon(const CGameObject* object) const;
  void DetachAndDestroy(const char* jointName);
  void SpawnDrop(const RQ::Matrix4& at, uint32_t item, uint32_t amount, uint32_t kind);
  void DestroyAI();
  uint32_t DroppedWeaponOf(const CWeapon* weapon) const;
  void ChooseNameLazily();

  Receiver m_receiver;
  uint32_t m_nameId = 0;
  uint32_t m_rankId = 0;
  uint32_t m_nameKey = 0;
  // The looked-up texts, copied: the look-up's buffer is overwritten by its next call.
  std::u16string m_nameText;
  std::u16string m_rankText;
  uint8_t m_hasName = 0;
  uint8_t m_hasRank = 0;
  uint32_t m_recordId = 0;
  int32_t m_gripRecord = 0;
  RQ::Matrix4 m_gripOffset;
  uint8_t m_gripSet = 0;
  float m_drift = 0.0f;
  float m_timer = 0.0f;
  uint32_t m_timerCompanion = 0;
  uint32_t m_bodyWords[3] = {0, 0, 0};
  uint32_t m_soldierWords[2] = {0, 0};
  uintptr_t m_spawnerContext = 0;
  Kesta::Character::SoldierAnimController m_controller;
  int32_t m_ownedJoint = -1;
  float m_nearFade = 1.0f;
  uint8_t m_highlight = 0;
  float m_highlightAlpha = 0.0f;
  RQ::Vector3 m_storedVector{0.0f, 0.0f, 0.0f};
  // The mounted gun: its holding object, weakly, and the value it gave.
  CWeakRef<CGameObject> m_mountedGunHolder;
  uint32_t m_mountedGunValue = 0;
  float m_mountedGunAim[2] = {0.0f, 0.0f};
  uint8_t m_mountedGun = 0;
  uint8_t m_animEventFlag = 0;
  // Weak: a pool reset at level end may take the weapons before the soldier.
  CWeakRef<CWeapon> m_weapons[kWeaponSlots];
  uint8_t m_leftHidden = 0;
  uint8_t m_heavyHidden = 0;
  int32_t m_rightHandJoint = -1;
  uint32_t m_dropModel = 0;
  uint8_t m_dropThrown = 0;
  RQ::Vector3 m_previousWeaponPosition{0.0f, 0.0f, 0.0f};
  float m_lastTicks = 0.0f;
  RQ::Matrix4 m_storedWorld;
  uint8_t m_reloadFlag = 0;
  float m_idleTimer = kIdleTimerStart;
  float m_stunTimer = 0.0f;
  uint32_t m_voiceSet = 0;
  uint8_t m_visibleOnce = 0;
  uint8_t m_visible = 0;
  CSoldierLeastAI m_leastAI;
  CSoldierAIInterface* m_pAI = &m_leastAI;
  CAITrackedObject* m_aiTracked = nullptr;
  uint32_t m_specialKind = kDefaultSpecialKind;
  uint8_t m_specialMode = 0;
  uint8_t m_soldierFlag = 0;

  CGameObject* m_pSpawner = nullptr;
  uint32_t m_onDeathDrop = 0;
  RQ::Vector3 m_cachedTargetPosition{0.0f, 0.0f, 0.0f};
  const Kesta::Character::Skeleton* m_pControllerSkeleton = nullptr;
  float m_hitCountWindow = 0.0f;
  int32_t m_windowHitCount = 0;
  uint8_t m_secondAnimFlag = 0;
  uint8_t m_rigMode = 0;
  uint8_t m_proxyPlaced = 0;
};
