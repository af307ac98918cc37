#pragma once

// The game-side weapon: ammunition, fire state, heat, spread and muzzle of one gun, which
// launches projectiles through the projectile manager. Every shooter (computer soldiers, the
// player's weapon objects, mounted guns, networked avatars) holds its weapons as CWeapon
// objects built in the "Weapons" pool; the holder updates its weapon itself once a frame.
// Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/weak_ref.h"
#include "object/props/static_object.h"

class CProjectile;
struct WeaponModifier;

// The firing block that weapon type records embed and every weapon copies as its working
// values. The keys are the name hashes the record readers and the modifiers address it by.
struct WeaponDefinition {
  uint32_t typeId = 0;
  int16_t clipSize = 0;               // 0x32a20f02; 0: fires straight from the reserve
  int16_t refireDelay = 0;            // 0xdd5c06d9; ticks added to the refire timer per shot
  float heatPerShot = 0.0f;           // 0xbe787d19
  float heatLimit = 1.0f;             // 0x50fb5a9b
  float muzzleSpeed = 0.0f;           // 0x22ccf15c; metres per tick
  uint32_t projectileTypeId = 0;      // one of the four projectile keys
  uint32_t weaponClassId = 0;         // 0x4f2c21a8
  const void* modelInstance = nullptr;  // the record's shape instance
  float valueU = 0.0f;                // 0xbf7475f1
  float minSpread = 0.0f;             // 0x0cacdcbb; radians
  float aiSpreadFactor = 0.0f;        // 0x50eb9816
  float fireMoveSpeed = 0.0f;         // 0x3264ca0a
  float fireMoveAcceleration = 0.0f;  // 0x6af99558
  float valueZ = 0.0f;                // 0x6cdeefb8; modifiers only
  int16_t valueV = 0;                 // 0x83ec6c6d
  int16_t valueW = 1;
  uint32_t stateWord = 0;
  uint8_t projectileIsBullet = 1;
  int16_t pelletsPerShot = 0;         // 0xcbe25099
  int16_t maxRounds = 0;              // 0xd0622602
  uint8_t flagA = 0;                  // 0x6428f6ed
  uint8_t flagB = 0;                  // 0x150b90a4; melee allowed (weapon scripts)
  uint8_t flagC = 1;                  // 0x6adeaab8
  uint8_t reloadOnlyWhenEmpty = 0;    // 0x1c85a824
  uint8_t automatic = 0;              // 0x87b71023
  float valueY = 0.0f;                // 0x1de165e4; the melee strike's amount
  uint32_t spare[4] = {0, 0, 0, 0};   // spare[0]: the player weapon's recoil angle in degrees
};

// Field keys of the definition.
namespace WeaponKey {
constexpr uint32_t kClipSize = 0x32a20f02u;
constexpr uint32_t kRefireDelay = 0xdd5c06d9u;
constexpr uint32_t kHeatPerShot = 0xbe787d19u;
constexpr uint32_t kHeatLimit = 0x50fb5a9bu;
constexpr uint32_t kMuzzleSpeed = 0x22ccf15cu;
constexpr uint32_t kWeaponClassId = 0x4f2c21a8u;
constexpr uint32_t kValueU = 0xbf7475f1u;
constexpr uint32_t kMinSpread = 0x0cacdcbbu;
constexpr uint32_t kAiSpreadFactor = 0x50eb9816u;
constexpr uint32_t kFireMoveSpeed = 0x3264ca0au;
constexpr uint32_t kFireMoveAcceleration = 0x6af99558u;
constexpr uint32_t kValueZ = 0x6cdeefb8u;
constexpr uint32_t kValueV = 0x83ec6c6du;
constexpr uint32_t kPelletsPerShot = 0xcbe25099u;
constexpr uint32_t kMaxRounds = 0xd0622602u;
constexpr uint32_t kFlagA = 0x6428f6edu;
constexpr uint32_t kFlagB = 0x150b90a4u;
constexpr uint32_t kFlagC = 0x6adeaab8u;
constexpr uint32_t kReloadOnlyWhenEmpty = 0x1c85a824u;
constexpr uint32_t kAutomatic = 0x87b71023u;
constexpr uint32_t kValueY = 0x1de165e4u;
}  // namespace WeaponKey

// Weapon classes the weapon itself tells apart.
constexpr uint32_t kWeaponClassMountedGun = 0x8ee65d66u;
constexpr uint32_t kWeaponClassGrenade = 0xed497beau;
// The muzzle joint and marker of weapon models.
constexpr uint32_t kWeaponMuzzleJoint = 0xe6e804d5u;
// Script messages to the owner: a player's pellet left, the refire timer ran out.
constexpr int32_t kWeaponPelletFiredMessage = 17;
constexpr int32_t kWeaponRefireReadyMessage = 18;
// Projectile layer of a weapon whose owner has no shooting layer.
constexpr uint8_t kWeaponNoLayer = 255;
constexpr int32_t kWeaponMaxModifiers = 8;
constexpr int32_t kWeaponPoolCapacity = 64;

// What the constructor is given.
struct WeaponCreateInfo {
  uint32_t typeId = 0;
  const WeaponDefinition* definition = nullptr;
  CGameObject* owner = nullptr;
  int16_t ammunition = 0;
};

// Fire states.
enum WeaponFireState : int32_t {
  kWeaponFireAutomatic = 0,
  kWeaponFireHolding = 1,
  kWeaponFireSingle = 2,
  kWeaponFireSingleAlt = 3,
};

class CWeapon : public CStaticObject {
 public:
  // Flags A.
  static constexpr uint8_t kSeededShotPending = 0x01;
  static constexpr uint8_t kReloading = 0x02;
  static constexpr uint8_t kNotifyAmmoArrival = 0x04;
  static constexpr uint8_t kFiredThisFrame = 0x08;
  static constexpr uint8_t kEndlessReserve = 0x10;
  static constexpr uint8_t kMuzzleFlashVisible = 0x20;
  static constexpr uint8_t kMuzzleFlashRequested = 0x40;
  static constexpr uint8_t kLastShotBullet = 0x80;
  // Flags B.
  static constexpr uint8_t kUnlimitedAmmo = 0x02;
  static constexpr uint8_t kScriptFlag3 = 0x08;
  static constexpr uint8_t kScriptFlag4 = 0x10;
  static constexpr uint8_t kOverheated = 0x20;

  explicit CWeapon(const WeaponCreateInfo& info);
  ~CWeapon() override;

  // Lets the placed object go, destroys the muzzle flash and the muzzle light, then the
  // static object's destruction.
  void Destroy(int32_t delayFrames) override;
  // The scene walk does not update a weapon: its holder calls HolderUpdate.
  void Update(float dt) override;
  void PostPhysicsUpdate(float dt) override;
  bool IsWeapon() const override { return true; }
  CWeapon* AsWeapon() override { return this; }
  using CStaticObject::AsWeapon;
  virtual RQ::Vector3& GetMuzzlePosition(RQ::Vector3& out) const;

  // The weapon's frame (dt in ticks), called by its holder once a frame: fire states,
  // cooling and the muzzle flash.
  void HolderUpdate(float dt);
  // One trigger pull (the caller gates on reload, ammunition and burst).
  void Fire();
  // A shot that its holder reports rather than decides (a networked player's console says
  // its player fired): fired at once, with that throw strength, when the weapon could have
  // fired it: a round in the clip (an empty clip first takes the reserve's rounds, as the
  // console reloads), no reload in progress, not overheated, and the refire timer no more
  // than `refireLeeway` ticks ahead. False, with nothing fired, otherwise.
  bool FireReportedShot(float throwStrength, float refireLeeway);

  // What a holder keeps of a weapon it puts away, to give to a new weapon of the type.
  struct FiringState {
    int16_t clip = 0;
    int16_t reserve = 0;
    float refireTimer = 0.0f;
    float heat = 0.0f;
    bool overheated = false;
  };
  FiringState GetFiringState() const;
  // Takes a kept state back as it stands `ticks` later: the refire timer and the heat have run
  // down as the weapon's frame runs them.
  void RestoreFiringState(const FiringState& state, float ticks);
  // Fully loaded again: the clip filled and the reserve at its cap (a new life's weapon).
  void Refill();

  // Stores state and throw strength; the fuse unless it is -1.
  void SetFireState(int32_t state, float throwStrength, float fuse);
  void Reload();
  void LoadOneRound();
  void UseRound();
  void AddAmmo(int16_t count, bool silent);
  int32_t GetCapacity() const;
  int32_t GetReserveCapacity() const;
  void SetUnlimitedAmmo(bool on);
  // A networked avatar's seeded shot.
  void SetNetValue(uint32_t seed);
  // Before the first one of equal or higher priority, then recomputed. False when the list
  // holds eight or the modifier is null.
  bool InsertModifier(const WeaponModifier* modifier);
  const WeaponModifier* GetModifier(int32_t index) const;
  void ApplyModifiers();
  void SetProjectileLayer(uint8_t ownerLayer);
  void CreateMuzzleFlash(int32_t modelId);
  void PlaceAtMuzzleMarker(CStaticObject* object, CGameObject* player);
  void PlaceInFront(CStaticObject* object, CGameObject* player);
  void SpawnEjectedObject(uint32_t modelHash);

  // Notices the holders send after changing a weapon; nothing listens yet.
  void OnFireStateChanged() {}
  void NoOpA() {}
  void NoOpB() {}
  void NoOpC() {}

  // Written by the holder before firing. The fire position is the muzzle position: setting
  // it keeps the one it replaces as the previous muzzle position.
  const RQ::Vector3& SetFirePosition(const RQ::Vector3& p) {
    m_previousMuzzlePosition = m_muzzlePosition;
    m_muzzlePosition = p;
    return m_muzzlePosition;
  }
  void SetFireDirection(const RQ::Vector3& d) { m_fireDirection = d; }
  void SetReferencePoint(const RQ::Vector3& p) { m_referencePoint = p; }
  void SetMuzzlePosition(const RQ::Vector3& p) { m_muzzlePosition = p; }
  // Where the muzzle was before the holder last moved it.
  void SetPreviousMuzzlePosition(const RQ::Vector3& p) { m_previousMuzzlePosition = p; }
  void SetRefireTimer(float ticks) { m_refireTimer = ticks; }
  void SetBurstCount(int32_t burst) { m_burstCount = burst; }
  void SetSpeedMultiplier(float multiplier) { m_speedMultiplier = multiplier; }
  void SetReserve(int16_t reserve) { m_reserve = reserve; }
  void SetClip(int16_t clip) { m_clip = clip; }
  void SetReserveCap(int16_t cap) { m_reserveCap = cap; }
  void SetFlagsA(uint8_t bits, bool on) { m_flagsA = on ? (m_flagsA | bits) : (m_flagsA & ~bits); }
  void SetFlagsB(uint8_t bits, bool on) { m_flagsB = on ? (m_flagsB | bits) : (m_flagsB & ~bits); }

  const WeaponDefinition* Definition() const { return m_pDefinition; }
  const WeaponDefinition& Working() const { return m_working; }
  int32_t ModifierCount() const { return m_modifierCount; }
  uint32_t TypeId() const { return m_typeId; }
  int16_t Reserve() const { return m_reserve; }
  int16_t Clip() const { return m_clip; }
  float Heat() const { return m_heat; }
  float RefireTimer() const { return m_refireTimer; }
  int32_t FireState() const { return m_fireState; }
  int32_t PreviousFireState() const { return m_previousFireState; }
  float ThrowStrength() const { return m_throwStrength; }
  uint8_t ProjectileLayer() const { return m_projectileLayer; }
  uint32_t DefinitionClass() const { return m_definitionClass; }
  float FuseValue() const { return m_fuseValue; }
  uint32_t ShotSeed() const { return m_shotSeed; }
  const RQ::Vector3& FireDirection() const { return m_fireDirection; }
  const RQ::Vector3& ReferencePoint() const { return m_referencePoint; }
  const RQ::Vector3& MuzzlePosition() const { return m_muzzlePosition; }
  const RQ::Vector3& PreviousMuzzlePosition() const { return m_previousMuzzlePosition; }
  uint8_t FlagsA() const { return m_flagsA; }
  // The holder's hand flags (bit 0: held at the right hand) and the aiming bit a soldier's
  // combat level sets.
  uint8_t HandFlags() const { return m_handFlags; }
  void SetHandFlags(uint8_t flags) { m_handFlags = flags; }
  bool AimingBit() const { return m_aimingBit != 0; }
  void SetAimingBit(bool on) { m_aimingBit = on ? 1 : 0; }
  uint8_t FlagsB() const { return m_flagsB; }
  bool IsOverheated() const { return (m_flagsB & kOverheated) != 0; }
  bool HasUnlimitedAmmo() const { return (m_flagsB & kUnlimitedAmmo) != 0; }
  int16_t ReserveCap() const { return m_reserveCap; }
  float MuzzleFlashTimer() const { return m_muzzleFlashTimer; }
  float MuzzleFlashAngle() const { return m_muzzleFlashAngle; }
  float MuzzleFlashDuration() const { return m_muzzleFlashDuration; }
  const uint32_t* MuzzleParticles() const { return m_pMuzzleParticles; }
  uint32_t MuzzleParticleCount() const { return m_muzzleParticleCount; }
  bool HasCountedShot() const { return m_hasCountedShot; }
  double LastCountedShotTime() const { return m_lastCountedShotTime; }
  CStaticObject* MuzzleFlash() const { return m_pMuzzleFlash; }
  float MuzzleFlashScale() const { return m_muzzleFlashScale; }
  float SpeedMultiplier() const { return m_speedMultiplier; }
  CGameObject* Owner() const { return m_pOwner; }
  float RandomFactor() const { return m_randomFactor; }
  int32_t BurstCount() const { return m_burstCount; }

 private:
  void SendToOwner(int32_t message);
  void CountShotStatistics(CGameObject* player, int32_t pellet);
  float PelletSpread(CGameObject* player, bool seeded) const;

  const WeaponDefinition* m_pDefinition = nullptr;
  // The definition's model (a shape instance); weapons draw nothing of it yet.
  const void* m_pWeaponModel = nullptr;
  WeaponDefinition m_working;
  const WeaponModifier* m_modifiers[kWeaponMaxModifiers] = {};
  int32_t m_modifierCount = 0;
  uint32_t m_typeId = 0;
  int16_t m_reserve = 0;
  int16_t m_clip = 0;
  float m_heat = 0.0f;
  float m_refireTimer = 0.0f;
  int32_t m_fireState = kWeaponFireHolding;
  int32_t m_previousFireState = kWeaponFireHolding;
  float m_throwStrength = 0.0f;
  uint8_t m_projectileLayer = kWeaponNoLayer;
  uint32_t m_definitionClass = 0;
  float m_fuseValue = -1.0f;
  uint32_t m_shotSeed = 0;
  RQ::Vector3 m_fireDirection{0.0f, 0.0f, 0.0f};
  RQ::Vector3 m_referencePoint{0.0f, 0.0f, 0.0f};
  RQ::Vector3 m_muzzlePosition{0.0f, 0.0f, 0.0f};
  RQ::Vector3 m_previousMuzzlePosition{0.0f, 0.0f, 0.0f};
  uint8_t m_flagsA = 0;
  uint8_t m_flagsB = 0;
  uint8_t m_handFlags = 0;
  uint8_t m_aimingBit = 0;
  int16_t m_reserveCap = 0;
  float m_muzzleFlashTimer = 0.0f;
  float m_muzzleFlashDuration = 1.0f;
  float m_muzzleFlashAngle = 0.0f;
  CStaticObject* m_pMuzzleFlash = nullptr;
  float m_muzzleFlashScale = 0.0f;
  const uint32_t* m_pMuzzleParticles = nullptr;
  uint32_t m_muzzleParticleCount = 0;
  float m_speedMultiplier = 1.0f;
  CGameObject* m_pOwner = nullptr;
  CWeakRef<CGameObject> m_muzzleParticle;  // the animated light at the muzzle
  float m_randomFactor = 1.0f;
  int32_t m_burstCount = 0;
  // Game seconds of the last shot counted in the statistics; none counted yet at first.
  double m_lastCountedShotTime = 0.0;
  bool m_hasCountedShot = false;
};

struct WeaponModifierOperation;
// Applies one modifier operation to a firing block: floats take the value, i16 fields its
// truncation (saturated; NaN gives 0), byte fields the low byte of its word (set only).
void WeaponModifier_Apply(const WeaponModifierOperation& op, WeaponDefinition& working);

// The definition of a weapon type: the player-weapon record's block, else the enemy-weapon
// record's; null for neither.
const WeaponDefinition* FindWeaponDefinition(uint32_t typeId);
// A new weapon of the type, or null for type 0, no definition or a full pool.
CWeapon* CreateWeapon(uint32_t typeId, CGameObject* owner, int16_t ammunition);
// Destroys the weapon through its Destroy; nothing for null.
void ReleaseWeapon(CWeapon* weapon);

// The "Weapons" pool: made at level load, reset at unload.
void Weapons_CreatePool();
void Weapons_ResetPool();
void Weapons_DestroyPool();
const ObjectPool& WeaponPool();
