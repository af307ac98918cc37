#pragma once

// The soldier a player drives. It has no skeleton of its own and is not a character: what can
// be seen of it are the objects it holds (first-person arms, carried weapons and, in
// multiplayer, an avatar body). The level's step "Player" builds one for the level's own
// player, and the networked player derives from it. Main thread only, inside the frame's
// scene update.
//
// Operations whose behaviour belongs to the movement, look, weapon, health and state
// machine code answer nothing, 0 or false until that code lands (TODO(pending) below).

#include <cstdint>
#include <vector>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/entity/csa_list.h"
#include "object/entity/volume_tracker.h"
#include "object/scene/game_object.h"
#include "player/character/avatar_body.h"
#include "player/character/character.h"
#include "player/hit_zones.h"
#include "player/player_bullet_volume.h"
#include "player/player_interface.h"
#include "player/player_squad.h"
#include "player/squad_command.h"
#include "anim/runtime_rigs/rig_user.h"

class CAvatarBody;
class CDamageMessage;
class CPlayer;
class CPlayerArms;
class CPlayerWeapon;
class CRigUser;
class CSoldier;
class CSAEntry;
class PlayerTargetTracking;
class CWeapon;
class NetAvatar;
class PlayerPhantomListener;
class PlayerProxyListener;
namespace PhysicsKit {
class Shape;
class SlidingShapeProxy;
}  // namespace PhysicsKit
class NetPlayer;
class SwitchWeaponState;
struct PlayerSlot;
struct SpawnedSlot;
struct StaticCollisionDescription;


// The player's bits of m_flags (the movement, stance and weapon code set the others).
namespace PlayerFlag {
constexpr uint32_t kCrouched = 0x1;
constexpr uint32_t kInAir = 0x2;
constexpr uint32_t kSupported = 0x4;
constexpr uint32_t kSightsBlocked = 0x8;
constexpr uint32_t kHeldInPlace = 0x10;
constexpr uint32_t kHeavyGravity = 0x20;
constexpr uint32_t kInvulnerable = 0x40;
constexpr uint32_t kWeaponLowered = 0x80;
constexpr uint32_t kLifeBit100 = 0x100;
constexpr uint32_t kLifeBit200 = 0x200;
constexpr uint32_t kNoInput = 0x400;
constexpr uint32_t kDead = 0x800;
constexpr uint32_t kOnMountedGun = 0x2000;
constexpr uint32_t kStrafing = 0x4000;
constexpr uint32_t kWalking = 0x8000;
constexpr uint32_t kRunning = 0x10000;
constexpr uint32_t kIdle = 0x20000;
constexpr uint32_t kAimHeld = 0x40000;
constexpr uint32_t kFireHeldOff = 0x80000;
constexpr uint32_t kSprinting = 0x100000;
constexpr uint32_t kSwitchingWeapon = 0x200000;
constexpr uint32_t kFiredThisUpdate = 0x400000;
constexpr uint32_t kHidden = 0x800000;
constexpr uint32_t kUpdateBit1000000 = 0x1000000;
constexpr uint32_t kAimingDownSights = 0x2000000;
constexpr uint32_t kFiredThisFrame = 0x4000000;
constexpr uint32_t kStanceLocked = 0x8000000;
constexpr uint32_t kLookInput = 0x10000000;
constexpr uint32_t kFireNotAllowed = 0x20000000;
constexpr uint32_t kProne = 0x80000000;
// At construction and for every new life.
constexpr uint32_t kInitial = kLifeBit100 | kLifeBit200 | kIdle;
}  // namespace PlayerFlag

// Player script messages the player sends itself or its states.
namespace PlayerMessage {
constexpr int32_t kFire = 4;
constexpr int32_t kReload = 5;
constexpr int32_t kUseWeapon = 7;
constexpr int32_t kMoveCode = 0xF;
constexpr int32_t kItemReleased = 40;
constexpr int32_t kCameraShake = 0x33;
constexpr int32_t kDidNotFire = 0x41;
constexpr int32_t kNoBit1000000 = 0x42;
}  // namespace PlayerMessage

// The squad that follows the player outside multiplayer (player_squad.h).
using PlayerSquadFollow = PlayerSquad;
// Objects within reach that the physics step collects: a fixed-capacity ring of weak
// references with a chain of free entries, its storage from the GAME pool.
struct PlayerHitList {
  static constexpr int32_t kEntries = 8;
  struct Link {
    Link* prev = nullptr;
    Link* next = nullptr;
  };
  struct Entry : Link {
    CWeakRef<CGameObject> object;
  };

  PlayerHitList() { sentinel.prev = sentinel.next = &sentinel; }
  ~PlayerHitList() { Release(); }
  PlayerHitList(const PlayerHitList&) = delete;
  PlayerHitList& operator=(const PlayerHitList&) = delete;

  // Takes storage for `entries` from the GAME pool under the tag; without it the list holds
  // nothing (capacity 0).
  void Init(const char* listTag, uint32_t entries);
  // Empties the list and gives its storage back.
  void Release();
  // False when full.
  bool Add(CGameObject* object);
  void Remove(Entry* entry);
  // The first entry that refers to the object; false when there is none.
  bool RemoveObject(const CGameObject* object);
  void Clear();
  Entry* First() const { return Next(&sentinel); }
  Entry* Next(const Link* link) const {
    return link->next == &sentinel ? nullptr : static_cast<Entry*>(link->next);
  }
  bool Contains(const CGameObject* object) const;

  const char* tag = "";
  uint32_t count = 0;
  uint32_t capacity = 0;
  Entry* storage = nullptr;
  Link* freeChain = nullptr;
  Link sentinel;
  CWeakRef<CGameObject> spare;
  uint8_t ownsStorage = 0;
  int32_t poolId = -1;
};

// A child of the player that follows its position, takes the collision layer 255 and passes
// the hits it receives on to the player.
class CPlayerHitProxy : public CGameObject {
 public:
  explicit CPlayerHitProxy(CPlayer* owner) : m_owner(owner) {}
  // Takes the player's position.
  void Update(float ticks) override;
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  uint8_t GetCollisionLayer() const override { return m_layer; }
  void SetCollisionLayer(uint8_t layer) override { m_layer = layer; }
  CPlayer* Owner() const { return m_owner; }

 private:
  CPlayer* m_owner;
  uint8_t m_layer = 255;
};

class CPlayer : public PlayerInterface, public CGameObject {
 public:
  static constexpr float kPitchLimit = 1.48353f;  // 85 degrees
  static constexpr float kPitchRest = -0.04363323f;
  static constexpr float kSecondsPerTick = 0.016683351f;
  static constexpr float kDegreesToRadians = 0.017453292f;
  static constexpr uint32_t kMountedGunClass = 0x8EE65D66u;
  static constexpr uint32_t kEyeJointHash = 0xde46b4d6u;

  CPlayer();
  ~CPlayer() override;

  // --- Kind queries of both bases ---
  CPlayer* AsPlayer() override { return this; }
  using CPlayerBase::AsPlayer;
  CPlayerBase* AsPlayerBase() override { return this; }
  using CGameObject::AsPlayerBase;
  PlayerInterface* AsPlayerInterface() override { return this; }
  using CGameObject::AsPlayerInterface;
  CPlayer* GetLocalPlayer() override { return this; }
  CGameObject* GetPlayerObject() override { return this; }
  using PlayerInterface::GetPlayerObject;

  // --- Player operations, in table order ---
  // Joining the level, a spawn at the side's start and death (player_spawn.cpp).
  virtual void OnAddedToScene();
  // Only when the player can act; a refused spawn changes nothing.
  void Spawn() override;
  virtual void Die();
  virtual const RQ::Vector3& LookAtPoint(const RQ::Vector3& point, float ticks);
  virtual void LookAtObject(CGameObject* object, float ticks);
  virtual void StopLookAt() { m_lookAtTimer = 0.0f; }
  float GetHealth() const override { return m_health; }
  float GetMaxHealth() const override;
  // Clamped between the floor (5 under the invulnerability option, the protected health
  // during spawn protection, else 0) and the maximum; true when health changed.
  bool SetHealth(float value) override;
  // Amount negative for damage; false (and nothing else runs) for 0 or while invulnerable.
  virtual bool ApplyDamage(float amount, CDamageMessage* record);
  bool AddHealth(float delta) override;
  bool TestFlags(uint32_t mask) const override { return (m_flags & mask) != 0; }
  // The mask 0x800000 alone also hides the arms and every carried weapon.
  void SetFlags(uint32_t mask) override;
  void ClearFlags(uint32_t mask) override;
  CWeapon* GetCurrentWeapon() const override;
  CWeapon* GetSlotWeapon1() const override;
  CWeapon* GetSlotWeapon2() const override;
  CWeapon* GetSlotWeapon3() const override;
  virtual bool SpareQueryA() const { return false; }
  // The aim trigger's value, 0 to 255, every frame (player_aim.cpp).
  virtual void SetAiming(uint8_t value);
  virtual void NextWeapon();
  virtual void SelectThrownWeapon();
  virtual void Fire();
  virtual void ReloadThrownWeapon();
  virtual void Reload();
  virtual void UseWeapon();
  virtual void SpareOperationA() {}
  virtual void UseMedkit();
  virtual float GetWeaponSpread() const { return m_weaponSpread; }
  virtual int32_t GetPlayerIndex() const { return m_playerIndex; }
  // 1 outside multiplayer; in multiplayer the slot's team byte plus 1.
  int32_t GetTeam() const override;
  CGameObject* GetCamera() const override;
  // Where the player looks from: the camera's world matrix, or the eye's placement for a
  // player without a camera (a hosted game's players have none).
  const RQ::Matrix4& ViewPlacement() const;
  virtual CGameObject* GetHitProxy() { return &m_hitProxy; }
  // An explosion's toss: the body throws its drop model off along the direction.
  virtual void DropHeldItem(const RQ::Vector3& position, const RQ::Vector3& direction,
                            float radius, float r);
  virtual void SetStateTimer(float seconds) { m_stateTimer = seconds; }
  virtual float GetStateTimer() const { return m_stateTimer; }
  virtual bool IsItemBlocked() const { return m_itemBlocked != 0; }
  virtual void SetItemBlocked(bool on) { m_itemBlocked = on ? 1 : 0; }
  virtual bool IsBodyActionOn() const { return m_bodyActionOn != 0; }
  virtual void SetBodyAction(bool on);
  virtual uint32_t GetBodyActionKind() const { return m_bodyActionKind; }
  virtual void SetBodyActionKind(uint32_t kind);
  virtual void SetBodyActionValue(uint32_t value);
  virtual int32_t GetClassIndex() const { return m_classIndex; }
  // A new life at a start of the group.
  virtual void Respawn(int32_t startGroup);
  virtual void ResetForNewLife(bool full, int32_t startGroup);
  // Damage the player deals itself (positive amount).
  // A kind-5 message to the player's own states, then camera shake kind 3; false (and no
  // shake) without a script holder.
  virtual bool TakeDamage(float amount);
  // Damage from the multiplayer rules (negative for damage) with its record: delivered to the
  // script holder. True when it was delivered.
  bool TakeDamage(float amount, const CDamageMessage& message) override;
  virtual void MarkClassChanged();
  virtual const char* GetTeamName();
  virtual bool IsOnGround() const;
  virtual void StartItemTimer();
  virtual int32_t GetInputPort() const;
  // The arms' eye point in the world; false without arms or without the point.
  virtual bool GetHeadPosition(RQ::Vector3& out) const;
  virtual int32_t GetTeamId() const { return GetTeam(); }
  virtual bool SpareQueryB() const { return false; }
  virtual void Move(float forward, float strafe, float jump);
  // The frame's look: inputs shaped by the curves, stance, scheme, turbo, half-step, aim and
  // ramp, then integrated (player_look.cpp).
  virtual void Look(float pitchInput, float yawInput);
  virtual float GetWeaponSpeedFactor() const;
  virtual void ApplyClassTuning();
  virtual void SetBodyFlagA();
  virtual void ClearBodyFlagA();
  virtual void NetworkHookA() {}
  virtual void SetBodyFlagB();
  virtual void ClearBodyFlagB();
  virtual void NetworkHookB() {}
  virtual void NetworkHookC() {}
  virtual void NetworkHookD() {}
  // False (nothing changed) when refused or blocked; stance 3 is taken and answers false.
  virtual bool ChangeStance(int32_t stance, bool force);
  virtual void NetworkHookE() {}
  // The weapon pickup a context action offers, for the weapon in hand; true when a swap began.
  virtual bool SwapForPickup(CSAEntry* entry);
  // Resets the entry of the id in place; nothing for an id not listed.
  virtual void RemoveCSA(uintptr_t id);
  // Out of play for a scripted scene (player_placement.cpp). Off again restores neither the
  // camera nor the hidden flag: the spawn that follows does.
  virtual void SetPaused(bool on, uint32_t value);
  // Passed on to the avatar body in multiplayer while there is one; nothing otherwise.
  virtual void SetBodyActionCode(int32_t code);
  virtual void SetBodyWeapon(CWeapon* weapon);
  virtual void SetBodyStance(int32_t stance);
  virtual void SetBodyJumping(bool on);
  virtual void SetBodySights(bool on);
  virtual void SetBodyLean(float peek, float lean);
  virtual void SetBodyDamage(const CDamageMessage* record);
  virtual void SpareOperationB() {}
  virtual bool CanAct() const;
  virtual void ResetLoadout();
  virtual void OnSpawnPlaced();
  // What a pickup gives, from its slot's description (a copy the caller keeps) and its slot;
  // true when it is used up.
  virtual bool HandleWeaponPickup(CGameObject* object, StaticCollisionDescription& info,
                                  SpawnedSlot* slot);
  virtual void OnDamaged(const CDamageMessage* record);
  virtual void GiveLoadout();
  virtual float GetYawSensitivity() const;
  virtual float GetPitchSensitivity() const;
  virtual void GiveUpgradeWeapons();
  virtual void ApplyWeaponSway(float ticks);
  virtual void PhysicsStep(float ticks);

  // --- Game-object operations the player replaces ---
  void Update(float ticks) override;
  void PostPhysicsUpdate(float ticks) override;
  // Offers the other object of a touch as a pickup when its layer is 13.
  void OnContact(ContactList& contact) override;
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override;
  RQ::Vector3& GetPosition(RQ::Vector3& out) const override;
  bool QueryBool(uint32_t /*value*/) const override { return false; }
  uint8_t GetCollisionLayer() const override { return 2; }
  // Passed to the script holder; message 0x33 also shakes the camera.
  void SendScriptMessage(int32_t messageId, uintptr_t data) override;
  ScriptObject* GetScriptObjectRef() override { return m_scriptHolder; }
  // Made at the first life, listed again at each.
  CAITrackedObject* GetAITrackable() override { return m_aiTracked; }
  // The rig user the player enters rigs through.
  CRigUser* GetRigUser() const { return m_rigUser; }
  // The player's target choice (from the AI's maker), or null.
  PlayerTargetTracking* AITargetTracking() const { return m_aiTargetTracking; }
  // Outside multiplayer none; in multiplayer without networking ""; else the slot's name.
  const char* GetName() const override;
  bool IsDamageable() const override { return true; }
  // The base's damage operation, for callers that only know a game object: the record's
  // amount through the player's own.
  void ApplyDamage(CDamageMessage& damage) override;

  // --- The multiplayer rules' calls ---
  // The avatar body, as a character.
  CCharacter* GetCharacter() override;
  NetAvatar* GetNetAvatar() override { return nullptr; }
  // The player slot index.
  virtual int32_t GetIndex() const { return GetPlayerIndex(); }
  int32_t GetPlayerTeam() const override { return GetTeam(); }
  int32_t GetSlotIndex() const override { return GetIndex(); }
  void RespawnNow() override { Respawn(kFirstStartGroup); }
  void ResetAndRespawn() override { Respawn(kFirstStartGroup); }
  // The second row of the world matrix.
  virtual RQ::Vector3 GetForward() const;
  RQ::Vector3 GetPlayerForward() const override { return GetForward(); }
  // The working valueY of the weapon in hand; 0 without one.
  float GetMeleeWeaponDamage() const override;

  // --- Health, damage and sound cues ---
  // When this player's hits last counted in the statistics (hits of some weapons count once
  // a quarter second).
  CountedHitClock& LastCountedHit() { return m_lastCountedHit; }
  // One-shot charges: a hit on a body takes the victim's whole health while one is left.
  void SetOneShotCharges(int32_t charges) { m_oneShotCharges = charges; }
  int32_t OneShotCharges() const { return m_oneShotCharges; }
  // Uses one charge; false (and nothing used) when none is left.
  bool UseOneShotCharge();
  // A projectile struck the player (outside multiplayer; the network handles those hits).
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  // After the states applied a hit: marks the hit for the weapon spread.
  virtual void ReactToDamage(const CDamageMessage& message, bool crossedLowHealth);
  // A kind-4 message from the player to the target's script holder; false when it has none.
  bool SendDirectedDamage(CGameObject* target, float amount);
  void RemoveMedkits(int32_t count);
  void AddMedkits(int32_t count);
  // The eight sectors of a hit direction for the network avatars.
  static int32_t DirectionToOctant(const RQ::Vector3& direction);
  // A feedback cue 0 to 30; others, and cue 6, play nothing.
  void PlaySoundCue(uint32_t cue);

  // --- What the player's states ask of the weapon-switch, charge, melee, mounted-gun and arms
  // animation code; each does nothing (or refuses) until that code lands. ---
  // A switch request for the weapon: true when a switch into the switch state begins.
  virtual bool AcceptWeaponSwitch(CPlayerWeapon* wanted);
  virtual void BeginWeaponSwitch(CPlayerWeapon* from, CPlayerWeapon* to);
  virtual void ExchangeWeapons(CPlayerWeapon* from, CPlayerWeapon* to);
  virtual void FinishWeaponSwitch(CPlayerWeapon* to);
  // False when the weapon in hand cannot take the charge: the state then goes back to idle.
  virtual bool BeginDemoCharge();
  virtual void OnChargePlanted();
  // The use action (script message 0xB) on the action in focus, or leaving a mounted gun.
  virtual void RunContextAction();
  // What lies just in front of the camera: living opponents are hit, other damageable objects
  // damaged, a wall ends the strike (player_melee.cpp).
  virtual void MeleeStrike();
  void MeleeHitSoldier(CSoldier* soldier, float amount);
  void MeleeHitPlayer(CPlayer* target, float amount);
  // Leaves the gun (player_mounted_gun.cpp): unless forced, only while the gun's weapon lets it
  // go; off a gun nothing happens.
  virtual void DismountGun(bool forced);
  // Takes the gun at its transform with a weapon of the type made for it; false (nothing
  // changed) when refused or when no weapon can be made.
  bool MountGun(uint32_t gunWeaponTypeId, const RQ::Matrix4& gun);
  // True when the ray hits nothing; otherwise the hit point is written.
  bool IsRayClear(const RQ::Vector3& from, const RQ::Vector3& to, RQ::Vector3* hitPoint) const;
  // Watching another soldier (player_spectate.cpp). Null pauses the player.
  void SetSpectateTarget(CGameObject* target);
  // The next valid entry of the scene's player list after current (wrapping), or current.
  CGameObject* FindNextSpectateTarget(CGameObject* current) const;
  bool IsValidSpectateTarget(CGameObject* entry) const;
  // The arms play a spine clip (the mode is the arms' layer, the end time the event its end
  // posts, -1 none), or the current weapon's hands animation of that name; nothing without
  // arms (or, for the hands, without a current weapon).
  virtual void PlaySpineAnimation(const char* name, int32_t mode, float endTime, float blend);
  virtual void EnterArmsState(const char* name, int32_t mode, float endTime);
  // The speed of the arms' graph and of the current weapon's, each when there is one.
  void SetWeaponAnimationSpeed(float speed);
  // --- The physics proxy, its step and the pickups within reach ---
  // The proxy's capsule, phantom (with the filter word), kit proxy and listeners; any held
  // before is released first. False without a physics world.
  bool CreatePhysicsProxy(uint32_t filterWord);
  void ReleasePhysics();
  // After each step: support, landing, fall damage and the air and ground flags.
  void UpdateGroundContact();
  void CheckPickups();
  static constexpr uint32_t kDeathCameraJoint = 0x9535D2CAu;
  static constexpr int32_t kLandedMessage = static_cast<int32_t>(0xC2CD9192u);
  static constexpr int32_t kLandedControlMessage = static_cast<int32_t>(0x763500A0u);
  static constexpr uint32_t kFallVoiceEvent = 0x336CA05Cu;

  // --- Movement and stance ---
  void Sprint();
  void StopSprint();
  // Writes the strafing, walking, running and idle bits.
  void UpdateMovementFlags(float strafe, float forward);
  bool IsStrafing() const { return m_strafeInput < -0.1f || m_strafeInput > 0.1f; }
  float ApplyMoveIntensity();
  // The proxy capsule of a stance (one kit reference for the caller).
  PhysicsKit::Shape* CreateStanceShape(int32_t stance) const;
  // The speed factor of a weapon class.
  static float WeaponSpeedFactorForClass(uint32_t classId);
  // The current weapon's move factor; 1.0 without a weapon.
  virtual float GetCurrentWeaponMoveFactor() const;
  // The current weapon's two scope view angles when it aims through a scope (aim mode 3);
  // false otherwise.
  virtual bool GetScopeAngles(float* narrow, float* wide) const;
  // The scope sway's phase, shared by every player (radians).
  static float GetScopeSwayPhase();
  // Whether the capsule fits at the proxy's phantom (what of the world may block it).
  bool StanceShapeFits(PhysicsKit::Shape* shape) const;
  // The arms' spine clip of a stance change (layer 2, no notice, blend 0.15).
  virtual void PlayStanceSpine(const char* clip);
  static void SetScopeSwayPhase(float phase);

  // --- Look, view placement and controller input (player_look.cpp, player_view.cpp) ---
  void SetYaw(float rate);
  void SetPitch(float rate);
  void ApplyRecoil(float kick, float returnSpeed);
  void SetWeaponKick(float vAdd, float vReturn, float hAdd, float hReturn);
  void UpdateWeaponKick(float dt);
  void ApplyLeanOffset(RQ::Matrix4& view) const;
  void PlaceScriptedCamera();
  // The arms model's joint by name hash (its matrix in the arms model); false without arms or
  // without the joint.
  virtual bool GetArmsJoint(uint32_t hash, RQ::Matrix4& out);
  RQ::Matrix4 ViewJointOrIdentity(uint32_t hash);
  // Aim assistance (player_aim_assist.cpp): the opponent under the released stick, and the
  // turn that goes on toward it, decaying. dt in seconds.
  virtual void FindAimAssistTarget();
  virtual void ApplyAimAssist(float* yaw, float* pitch, float dt);
  // The object the eye's view ray meets within 18 units (100 in multiplayer), with the squared
  // horizontal distance of a traced character from the ray and the hit distance; null when
  // nothing is met, or when something blocks the view of it.
  CGameObject* LookTrace(float* lateralOffsetSq, float* hitDistance);
  // The opponent the aim assistance holds the aim on; null for none.
  CGameObject* AimTarget() const { return m_aimTarget.get(); }
  void FindLookTargets(CGameObject** opponentOut, CGameObject** viewObjectOut);
  // A living soldier, or another player's living avatar body, of another team (every one when
  // this player's team code is 3).
  bool IsOpponent(CGameObject* object) const;
  // One degree of a scope's zoom per call while aiming (player_aim.cpp).
  virtual void ZoomIn();
  virtual void ZoomOut();
  // The use button: script message 0xB when there is something to use or to leave.
  virtual void Use();
  // The action the eye looks at (only a throw-back while aiming), now in focus; null for none.
  virtual CSAEntry* UpdateContextAction();
  uint8_t m_aimingValue = 0;
  // Mounted-gun aim around the gun's rest direction (-0.75 to 0.75), read by its animation.
  float m_gunAimX = 0.0f;
  float m_gunAimY = 0.0f;

  // --- Spawn, death, placement and loadout (player_spawn.cpp, player_placement.cpp) ---
  static constexpr int32_t kFirstStartGroup = 1;
  static constexpr uint32_t kStartGroupProperty = 0x3912017Au;
  static constexpr uint32_t kStartIndexProperty = 0x11D3633Au;
  static constexpr uint32_t kStartMedkitsProperty = 0x8E883391u;
  static constexpr uint32_t kSquadNameProperty = 0x0e11d0e3u;
  static constexpr float kSpawnProtectTicks = 119.88f;
  static constexpr uint32_t kAliveLayer = 31;
  static constexpr uint32_t kDeadLayer = 19;
  // Onto the group's start of the player's index (else the group's first) with a new script
  // object; without a start of the group the player stays where it is.
  virtual void PlaceAtStart(int32_t startGroup);
  void ResetForSpawn(int32_t classValue, bool giveLoadout, bool refillHealth);
  void RebuildForClass(int32_t classValue);
  // The look-at timer counts down; the point follows a look-at object while it lives.
  void UpdateLookAt(float dt);
  // When the object is the spectated one, the next one after it, or none.
  void DropSpectateTarget(CGameObject* object);
  // The ground under the player, 0.3 above the hit; false (out is the position) without one.
  bool FindDropPoint(RQ::Vector3* out) const;
  // In multiplayer the side byte of the player's slot; otherwise 1.
  uint8_t GetSide() const;
  // The proxy's phantom takes the collision layer (nothing without a proxy).
  void SetProxyLayer(uint32_t layer);
  uint32_t ProxyLayer() const;
  PlayerSquad& Squad() { return m_squadFollow; }
  // The script object of the last life, destroyed once no handler of it can be running.
  ScriptObject* m_retiredScript = nullptr;
  uint32_t m_scriptGeneration = 0;
  uint32_t m_retiredGeneration = 0;
  void DestroyRetiredScript();

  // --- Non-virtual operations ---
  void ForgetTarget(CGameObject* object);
  void ClearCSAs() { m_contextActions.Clear(); }
  // False for id 0 or a full list.
  bool AddCSA(const CSAEntry& entry) { return m_contextActions.Add(entry); }
  // Adds up to rounds to the weapon's reserve, never past its capacity minus clip and
  // reserve; the number added (0 when there is no room).
  int32_t GiveAmmo(CWeapon* weapon, int32_t rounds);
  bool CanTakeAmmo(const CWeapon* weapon) const;
  bool HasWeaponType(uint32_t typeId) const;
  CPlayerWeapon* NextSlotWeapon(CPlayerWeapon* weapon) const;
  // True without a current weapon.
  bool IsAimAssistBlocked() const;
  uint32_t GetBodyRecordId() const { return m_body.recordId; }
  // The avatar body of the player.
  void ReleaseAvatarBody();
  // Hangs the model on the body's back (with a body, in any game).
  void StowOnBody(uint32_t modelId);
  CAvatarBody* GetAvatarBody() const { return m_hasBody != 0 ? m_body.Body() : nullptr; }
  bool CanUseMountedGun() const;
  void StopSoundCue(int32_t kind);
  void ReleaseItem(CPlayerWeapon* weapon);
  void SetFieldOfView(float degrees) { m_fieldOfView = degrees; }
  void SetInvulnerable(bool on, float ticks);
  void StartShellShock(int32_t kind);
  // --- Spread, zoom, sights and the held item (player_aim.cpp) ---
  // An explosion of the strength: the spread is raised for 0.2 x strength seconds and
  // recovers slowly until 2 x strength seconds have passed.
  void SetBlastTimers(float strength);
  // A level entity hands over its item through its script holder.
  void TakeHeldItem(CGameObject* holder);
  // Facing: the direction to the object (unit) dotted with the forward axis.
  void DirectionAndDistanceTo(CGameObject* object, float* facing, float* distanceSq) const;
  // The distance along the eye's view to the first physics hit within range; the range
  // without a hit.
  float DistanceAlongView(float range) const;
  void SetPitchLimits(float min, float max);
  void ClearPitchLimits();
  void ResetPitchLimits();
  void SetYawLimits(float min, float max);
  void ClearYawLimits();
  void RecentrePitch();
  float GetSpeed() const;
  bool IsSpectating() const { return m_spectateTarget.get() != nullptr; }
  void SetInputAxes(float x, float y);

  // Script queries of the animation scripts.
  float GetHeadTurnQuery() const;
  float GetHeadLookQuery() const;
  float GetStrafeQuery() const;
  float GetLookSpeedQuery() const;
  float GetTurnSpeedQuery() const;
  float GetHitReactionBlendQuery() const { return (m_hitReaction + 1.0f) / 2.0f; }

  // Inventory helpers for the loadout code and tests.
  void AddToInventory(CPlayerWeapon* weapon);
  int32_t InventoryCount() const { return static_cast<int32_t>(m_inventory.size()); }
  size_t InventoryCapacity() const { return m_inventory.capacity(); }
  // The inventory weapon's hidden bit (0x4) and the arms' hidden byte, as the hidden flag
  // alone sets them.
  bool IsInventoryWeaponHidden(int32_t index) const;
  bool AreArmsHidden() const;

  // --- The held weapons' script, inventory and switching (gun_script, player_inventory,
  // weapon_switch) ---
  static constexpr uint32_t kDefaultArmsType = 0xa994d8adu;
  static constexpr uint32_t kWeaponAttachJoint = 0xb248f0f5u;  // "JO_object_R"
  static constexpr uint16_t kFullAmmo = 65535;
  // The move values a gun's fire sets while it fires.
  void SetFireMoveValues(float speed, float acceleration) {
    m_fireMoveSpeed = speed;
    m_fireMoveAcceleration = acceleration;
  }
  int32_t FindWeaponIndex(uint32_t typeId) const;
  int32_t IndexOfWeapon(const CPlayerWeapon* weapon) const;
  CPlayerWeapon* FindWeapon(uint32_t typeId) const;
  // Listed, in a slot, the item or the mounted gun's weapon.
  bool IsHeldWeapon(const CPlayerWeapon* weapon) const;
  // A weapon of the type with the ammunition, listed while the list has room (else only
  // answered); null when none can be made, or when it has no CWeapon.
  CPlayerWeapon* AddWeapon(uint32_t typeId, int32_t ammo);
  void ClearInventory();
  void ResetInventory();
  void SetPrimaryWeapon(uint32_t weaponId, int32_t ammo, bool equip);
  void SetGrenadeWeapon(uint32_t weaponId, int32_t ammo);
  void SetItemWeapon(uint32_t typeId);
  // Nothing for an empty slot or a weapon of the type already there; 65535 rounds: full.
  void ReplaceSlotWeapon(uint32_t typeId, bool primarySlot, uint16_t ammo);
  void ReplaceGrenade(uint32_t typeId);
  void SignalA(int32_t value) override;
  void SignalB(int32_t value) override;
  // The weapon in hand reported it is down with no switch or charge waiting (a switch cut
  // short by death, a charge or an activation): it is drawn again.
  void RedrawPutAwayWeapon();
  // The exchange of the weapon in hand; null does nothing.
  void SetCurrentWeapon(CPlayerWeapon* weapon);
  void ZoomTo(float target, float speed);
  // New arms of the type under the player (earlier ones go, deferred, even when the type makes
  // none); hidden when the player hides new arms and they are not attached.
  virtual CPlayerArms* CreateArms(uint32_t typeId, bool attach);
  // The arms type of a uniform (0 for one the table lacks).
  virtual uint32_t ArmsTypeForUniform(uint32_t uniform) const;
  float m_fireMoveSpeed = 0.0f;
  float m_fireMoveAcceleration = 0.0f;

  // --- Fields (named as their users name them) ---
  RQ::Vector3 m_velocity{0.0f, 0.0f, 0.0f};
  float m_fallTopZ = -99999.0f;
  int32_t m_classIndex = -1;
  uint8_t m_bodyActionOn = 0;
  uint32_t m_bodyActionKind = 0;
  uint32_t m_bodyActionValue = 0;
  uint8_t m_itemBlocked = 0;
  uint32_t m_itemTeam = 1;
  char m_teamName[16] = {};
  CharacterHandle m_body;
  uint8_t m_hasBody = 0;
  uint8_t m_bodyFlagA = 0;
  uint8_t m_bodyFlagB = 0;
  uint8_t m_itemTimerOn = 0;
  float m_itemTimer = 0.0f;
  CWeakRef<CGameObject> m_spectateTarget;
  float m_spectateHeading = 0.0f;
  float m_spectateDistance = 0.0f;
  uint8_t m_classChanged = 0;
  uint8_t m_classWeaponsPending = 0;
  uint32_t m_viewSide = 0;
  uint32_t m_viewMode = 0;
  uint8_t m_paused = 0;
  uint32_t m_pauseValue = 0;
  int32_t m_cameraIndex = 0;
  float m_strafeInput = 0.0f;
  float m_pitchRate = 0.0f;
  float m_pitch = 0.0f;
  float m_headPitch = 0.0f;
  float m_headPitchMin = 0.0f;
  float m_headPitchMax = 0.0f;
  float m_pitchRateInput = 0.0f;
  float m_yawRate = 0.0f;
  float m_yaw = 0.0f;
  float m_headYaw = 0.0f;
  float m_headYawMin = 0.0f;
  float m_headYawMax = 0.0f;
  float m_hitReaction = 0.0f;
  uint8_t m_pitchLimited = 1;
  float m_pitchMin = -kPitchLimit;
  float m_pitchMax = kPitchLimit;
  uint8_t m_yawLimited = 0;
  float m_yawMin = 0.0f;
  float m_yawMax = 0.0f;
  float m_fieldOfView = 0.0f;
  float m_recoilReturnSpeed = 0.0f;
  float m_recoilKick = 0.0f;
  float m_recoilOffset = 0.0f;
  float m_weaponKickVReturn = 0.0f;
  float m_weaponKickVAdd = 0.0f;
  float m_weaponKickV = 0.0f;
  float m_weaponKickHReturn = 0.0f;
  float m_weaponKickHAdd = 0.0f;
  float m_weaponKickH = 0.0f;
  float m_swayX = 0.0f;
  float m_swayY = 0.0f;
  RQ::Vector3 m_previousPosition{0.0f, 0.0f, 0.0f};
  RQ::Vector3 m_targetPosition{0.0f, 0.0f, 0.0f};
  uint8_t m_recoilApplied = 0;
  float m_lookPrevInput[2] = {0.0f, 0.0f};
  float m_prevMoveInput[2] = {0.0f, 0.0f};
  uint8_t m_lockToggle = 0;
  // Weak: each is read again on later frames, when the object may be gone.
  CWeakRef<CGameObject> m_lockTarget;
  CWeakRef<CGameObject> m_viewObject;
  CGameObject* m_viewSoldier = nullptr;
  float m_lookTraceOffset = 0.0f;
  float m_lookTraceDistance = 0.0f;
  uint32_t m_flags = PlayerFlag::kInitial;
  uint32_t m_previousFlags = 0;
  float m_lastDt = 0.0f;
  CPlayerWeapon* m_currentWeapon = nullptr;
  CPlayerWeapon* m_weaponSlot1 = nullptr;
  CPlayerWeapon* m_weaponSlot2 = nullptr;
  CPlayerWeapon* m_weaponSlot3 = nullptr;
  CPlayerWeapon* m_weaponSlot4 = nullptr;
  CPlayerWeapon* m_itemWeapon = nullptr;
  CPlayerWeapon* m_previousWeapon = nullptr;
  CGameObject* m_itemHolder = nullptr;
  uint32_t m_weaponTypeMask = 0;
  CPlayerArms* m_arms = nullptr;
  uint32_t m_pendingWeaponType = 0;
  uint8_t m_equipRequested = 0;
  uint8_t m_dropOnSwitch = 0;
  std::vector<CPlayerWeapon*> m_inventory;
  ScriptObject* m_scriptHolder = nullptr;
  CWeakRef<CGameObject> m_weakRef1;
  CVolumeTracker m_volumeTracker;
  // Set on a networked player: its bullet volume follows the player's world position rather
  // than its GetPosition.
  uint8_t m_volumeAtWorldPosition = 0;
  CPlayerHitProxy m_hitProxy{this};
  uint16_t m_surfaceType = 41;
  uint32_t m_loopSound = 0;
  uint8_t m_loopSoundKeep = 0;
  uint8_t m_sightOutPending = 0;
  float m_lookSpeedByStance[2][4] = {{0.3f, 1.0f, 1.0f, 1.0f}, {0.3f, 1.0f, 1.0f, 1.0f}};
  float m_moveIntensity = 0.0f;
  // Weak: a destroyed object ends the look-at.
  CWeakRef<CGameObject> m_lookAtObject;
  uint8_t m_lookAtHasObject = 0;
  RQ::Vector3 m_lookAtPoint{0.0f, 0.0f, 0.0f};
  float m_lookAtTimer = 0.0f;
  PhysicsKit::SlidingShapeProxy* m_proxy = nullptr;
  PhysicsKit::Shape* m_proxyShape = nullptr;  // one kit reference
  RQ::Vector3 m_groundNormal{0.0f, 0.0f, 0.0f};
  RQ::Vector3 m_lastGroundNormal{0.0f, 0.0f, 0.0f};
  PlayerProxyListener* m_groundListener = nullptr;
  PlayerPhantomListener* m_phantomListener = nullptr;
  uint64_t m_proxyWorldSerial = 0;  // the world the proxy was made in
  uint8_t m_standingOnCharacter = 0;  // the ground listener's flag
  float m_weaponSpread = 0.0f;
  float m_blastTime = 0.0f;
  float m_blastRecoverTime = 0.0f;
  uint8_t m_wasHit = 0;
  float m_regenDelay = 0.0f;
  float m_regenRate = 0.0f;
  float m_health = 0.0f;
  float m_protectedHealth = 0.0f;
  uint8_t m_deathLatched = 0;
  CAITrackedObject* m_aiTracked = nullptr;
  PlayerTargetTracking* m_aiTargetTracking = nullptr;
  int32_t m_medkitCount = 0;
  CountedHitClock m_lastCountedHit;
  int32_t m_oneShotCharges = 0;
  uint8_t m_medkitOffered = 0;
  CWeakRef<CGameObject> m_medkitOfferTarget;
  float m_medkitOfferTimer = 0.0f;
  float m_heartbeatTime = 0.0f;
  RQ::Vector3 m_deathPosition{0.0f, 0.0f, 0.0f};
  float m_stateTimer = 0.0f;
  int32_t m_stance = 2;
  float m_moveCodeDelay = 0.0f;
  RQ::Vector3 m_stepPosition{0.0f, 0.0f, 0.0f};
  uint8_t m_wasIdle = 1;
  int32_t m_moveCode = 0;
  float m_stillTime = 0.0f;
  float m_movingTime = 0.0f;
  float m_airTime = 0.0f;
  int32_t m_playerIndex = 0;
  float m_leanAmount = 0.0f;
  float m_leanAmountPrev = 0.0f;
  float m_leanHeight = 0.0f;
  float m_leanHeightPrev = 0.0f;
  float m_fieldOfViewTarget = 0.0f;
  float m_fieldOfViewRate = 0.0f;
  uint8_t m_resetInput = 0;
  uint8_t m_inputWasReset = 0;
  float m_protectTimer = 0.0f;
  CPlayerWeapon* m_mountedGunWeapon = nullptr;
  CWeakRef<CGameObject> m_mountedGun;
  float m_gunView[6] = {};
  // Weak: a weapon destroyed while the player is seated is not handed back.
  CWeakRef<CGameObject> m_weaponBeforeGun;
  float m_savedPitchMin = 0.0f;
  float m_savedPitchMax = 0.0f;
  float m_savedYawMin = 0.0f;
  float m_savedYawMax = 0.0f;
  float m_savedPitch = 0.0f;
  float m_savedYaw = 0.0f;
  uint8_t m_savedPitchLimitsOn = 0;
  uint8_t m_savedYawLimited = 0;
  RQ::Vector3 m_moveInput{0.0f, 0.0f, 0.0f};
  float m_lookInput[3] = {0.0f, 0.0f, 0.0f};
  RQ::Matrix4 m_mountMatrix;
  uint8_t m_onRig = 0;
  CPlayerRigUser m_ownRigUser;
  CRigUser* m_rigUser = &m_ownRigUser;
  float m_armsMountOffset[3] = {0.0f, 0.0f, 0.0f};  // TODO(pending): the arms' mount offset
  CSAList m_contextActions;
  uintptr_t m_currentContextAction = 0;  // an id, pointer-sized as the list's
  SquadCommand m_squadCommand;
  ShellShockState m_shellShock;
  PlayerMarkers m_markers;
  PlayerSquadFollow m_squadFollow;
  PlayerHitList m_pickupHits;
  PlayerHitList m_grenadeHits;
  uint32_t m_pickupCursor = 0;
  uint32_t m_frozenFrames = 0;
  float m_sprintHold = 0.0f;
  uint8_t m_sprinting = 0;
  float m_stamina = 100.0f;
  float m_sprintFactor = 1.0f;
  uint8_t m_sprintLatch = 0;
  float m_lookSpeed = 0.0f;
  uint8_t m_lookSlowed = 0;
  uint8_t m_isMultiplayer = 0;
  uint8_t m_classChangeNotice = 0;
  uint8_t m_classChangeRequested = 0;
  uint8_t m_classChangePending = 0;
  uint8_t m_hideNewArms = 1;
  float m_pitchCentreTime = 0.0f;
  float m_pitchCentreSpeed = 0.0f;
  float m_pitchRest = kPitchRest;
  RQ::Vector3 m_aimPoint{0.0f, 0.0f, 0.0f};
  uint8_t m_aimPointValid = 0;
  float m_aimInputRing[3][2] = {};
  float m_aimInputAverage[2] = {};
  uint32_t m_aimInputIndex = 0;
  CWeakRef<CGameObject> m_aimTarget;
  float m_aimDecay = 0.0f;
  float m_aimAssistCone;
  float m_lookRamp[2] = {};

 protected:
  // The steps of the two updates that other code builds; the updates call them in order.
  // TODO(pending): each does nothing until its code lands.
  // The lock target's steps (player_aim_assist.cpp).
  virtual CGameObject* RunViewTrace();
  virtual bool PassesLockTest(CGameObject* candidate);
  virtual void ComputeAimPoint();
  virtual void TurnTowardAimPoint();
  virtual void UpdateRigUser() {}
  virtual void UpdateSquadCommand(float ticks);
  virtual void UpdateShellShock(float ticks);
  virtual void PlaceView(uint32_t viewMode);
  virtual void UpdateWeaponSpread(float ticks);
  // Death latch, heartbeat and regeneration (player_pickups.cpp).
  virtual void UpdateHealth(float ticks);
  virtual void UpdateFieldOfView(float ticks);
  virtual void UpdateMedkitOffer(float ticks);
  virtual void UpdateFootsteps(float ticks);
  virtual void UpdateMoveIntensity();
  // The body takes the player's transform and aims where the player looks.
  virtual void UpdateAvatarBody();
  virtual void ResetPhysicsPosition();
  // A new body for the slot's uniform; an earlier one is released first.
  virtual void CreateAvatarBody();
  virtual void TryPickUp(CGameObject* object);
  // The arms' death-camera joint in the world; false without arms or without the joint.
  virtual bool GetDeathCameraJoint(RQ::Vector3& out);
  // A still grenade in reach, at the player's height, is offered to be thrown back.
  virtual void OfferThrowBack(CGameObject* grenade);
  // Weapons and arms held for a life go back to the factory (destroyed, deferred).
  virtual void ReleaseHeldObject(CCharacter* object);

  // The bullet volume: set up with the player, released in its teardown.
  CPlayerBulletVolume m_bulletVolume;

 private:
  // A weapon without its CWeapon goes back at once; null then.
  CPlayerWeapon* MakeWeapon(uint32_t typeId, int32_t ammo);
  // Every reference to the weapon moves to the replacement (the previous weapon without one
  // to slot 1), and the list loses it or puts the replacement in its place.
  void ForgetWeapon(CPlayerWeapon* gone, CPlayerWeapon* replacement);
  void DiscardWeapon(CPlayerWeapon* weapon, CPlayerWeapon* replacement);
  void AttachToArms(CPlayerWeapon* weapon);
  void SquadFollowCheck(float seconds);
  void ShakeCamera(uintptr_t data);
  // The melee statistics (the player's own in multiplayer, else the local record) and sounds.
  void AddMeleeStat(int32_t stat);
  void PlayMeleeSound(uint32_t alias);
  // The gun's two arcs in degrees (0 when it does not answer); the weapon a dismount hands back.
  void GetMountedGunArcs(float* right, float* left) const;
  CPlayerWeapon* WeaponForDismount() const;
  // The context actions' own steps (player_context_actions.cpp).
  bool ThrowBack(CSAEntry* entry);
  void GiveMedkit(CSAEntry* entry);
  void WithdrawMedkitOffer();
  void TellFocusLost(uintptr_t id);
  // Message 75 with the value and the instance record of the player's script object.
  void SendActionUsed(const CSAEntry& entry, uintptr_t value);
  // The ammunition rule of an ammunition pickup.
  bool TakeAmmunition(CPlayerWeapon* first, CPlayerWeapon* second, int32_t amount);
  bool TakeWeaponPickup(CGameObject* object, StaticCollisionDescription& info, SpawnedSlot* slot);
};

// The player's switch state, or null before its state machine is made.
SwitchWeaponState* PlayerSwitchState(const CPlayer& player);

// True while the player code ends its level: kills are not counted then.
bool PlayerCode_IsLevelEnding();
