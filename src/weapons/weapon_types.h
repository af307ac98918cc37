#pragma once

// The weapon and projectile data types of the level streams: "ProjectileBulletType" and
// "ThrownBulletType" (kept by the projectile manager), "EnemyWeaponType" (computer soldiers'
// weapons, each with its firing block) and "WeaponModifierType" (run-time changes of a
// weapon's firing block). Tables are sized by the type summaries: entries beyond what was
// announced are refused, and records never move once made. Main thread only.

#include <cstdint>

#include "engine/resource_types.h"
#include "object/props/shape_instance.h"
#include "weapons/weapon.h"

namespace ProjectileKey {
// The mesh is the shared RQ::FieldKey::kMesh.
constexpr uint32_t kDamage = 0x1664515au;
constexpr uint32_t kValueA = 0x30e14a45u;
constexpr uint32_t kTimer = 0x059df2e2u;
constexpr uint32_t kLifetime = 0xc49152deu;  // also the thrown bullet's fuse
constexpr uint32_t kValueB = 0x83629018u;
constexpr uint32_t kValueC = 0x1dcc192du;
constexpr uint32_t kMinThrowSpeed = 0x5703b6f0u;
constexpr uint32_t kMaxThrowSpeed = 0xb1631911u;
constexpr uint32_t kFriction = 0xeb7a7a5du;
constexpr uint32_t kRestitution = 0x879fb252u;
constexpr uint32_t kRadius = 0xd28ac85fu;
constexpr uint32_t kCarriedWord = 0xb2666347u;
// Thrown bullet flag bits 0 to 6, in bit order.
constexpr uint32_t kThrownFlagKeys[7] = {0x712521ecu, 0x58930100u, 0x95a01c3bu, 0xb2388bb1u,
                                         0x2c8d4c52u, 0x38e7c5edu, 0xff0a113fu};
}  // namespace ProjectileKey

namespace EnemyWeaponKey {
// The mesh is the shared RQ::FieldKey::kMesh.
constexpr uint32_t kTransitionState = 0x94822afeu;         // "AuthoredTransitionState"
constexpr uint32_t kMuzzleFlashScale = 0xad4cec30u;        // "MuzzleFlashScale"
constexpr uint32_t kMuzzleParticle = 0x458c50d3u;          // "MuzzleParticle"
constexpr uint32_t kMuzzleFlashMesh = 0xefdceefdu;         // "MuzzleFlashMesh"
constexpr uint32_t kDroppedPlayerWeapon = 0x208ca311u;     // "DroppedPlayerWeapon"
constexpr uint32_t kDroppedMPPlayerWeapon = 0x6b7d1febu;   // "DroppedMPPlayerWeapon"
// The projectile keys: bullet or thrown, single player or multiplayer.
constexpr uint32_t kBulletSingle = 0x40cfd4c1u;
constexpr uint32_t kThrownSingle = 0xaeb8f060u;
constexpr uint32_t kBulletMulti = 0xc85e13dbu;
constexpr uint32_t kThrownMulti = 0xfb1fff13u;
}  // namespace EnemyWeaponKey

namespace ModifierKey {
constexpr uint32_t kValueE = 0x16d1dc4eu;
constexpr uint32_t kPriority = 0x284b47dbu;
constexpr uint32_t kListA = 0x62bc23e7u;
constexpr uint32_t kListB = 0x38e0f021u;
}  // namespace ModifierKey

// Seconds in the data, ticks in the records.
constexpr float kWeaponTicksPerSecond = 59.94f;
constexpr int32_t kEnemyWeaponMuzzleParticles = 2;
constexpr int32_t kModifierOperations = 12;
constexpr int32_t kModifierListValues = 6;

struct ProjectileBulletType {
  uint32_t id = 0;
  uint32_t typeWord = 0;
  float damage = 100.0f;
  float valueA = 1.0f;
  float timer = 0.0f;
  float lifetime = 179.82f;  // ticks
  float valueB = 2.0f;
};

struct ThrownBulletType {
  static constexpr uint8_t kTimedFuse = 0x01;
  static constexpr uint8_t kExplodesOnContact = 0x02;
  static constexpr uint8_t kFalls = 0x04;
  static constexpr uint8_t kSpins = 0x08;

  uint32_t id = 0;
  float speedScale = 1.0f;
  uint32_t modelId = 0;
  int32_t valueC = 0;
  uint32_t lightId = 0;
  uint32_t spare[8] = {};
  uint32_t valueD = 0;
  float minThrowSpeed = 0.0f;
  float maxThrowSpeed = 100.0f;
  float friction = 0.45f;
  float restitution = 0.5f;
  float damage = 100.0f;
  float radius = 5.0f;
  float fuse = 179.82f;  // ticks
  int32_t carriedWord = 0;
  uint8_t flags = 0x1d;
};

struct EnemyWeaponType {
  uint32_t id = 0;
  uint32_t typeWord = 0;
  // The shape instance of the weapon's mesh: the record's own instance once "Mesh" named a
  // shape that the level holds, else null.
  const CShapeInstance* mesh = nullptr;
  CShapeInstance meshInstance;
  const void* transitionState = nullptr;
  uint32_t transitionStateSize = 0;
  float muzzleFlashScale = 0.0f;
  uint32_t muzzleParticles[kEnemyWeaponMuzzleParticles] = {};
  uint32_t muzzleParticleCount = 0;
  uint32_t muzzleFlashMesh = 0;
  uint32_t droppedPlayerWeapon = 0;
  uint32_t droppedMPPlayerWeapon = 0;
  WeaponDefinition definition;

  // The first record with the id, or null.
  static const EnemyWeaponType* Find(uint32_t id);
};

// One change of a firing-block field: 0 set, 1 add, 2 multiply. The value is kept as its
// 32-bit word, whose low byte a byte field takes.
struct WeaponModifierOperation {
  uint32_t fieldKey = 0;
  uint32_t kind = 0;
  uint32_t operation = 0;
  uint32_t valueWord = 0;
  float Value() const;
};

struct WeaponModifier {
  virtual ~WeaponModifier() = default;

  uint32_t id = 0;
  uint32_t valueE = 0;
  uint32_t priority = 0;
  WeaponModifierOperation operations[kModifierOperations];
  int32_t operationCount = 0;
  uint32_t listA[kModifierListValues] = {};
  int32_t listACount = 0;
  uint32_t listB[kModifierListValues] = {};
  int32_t listBCount = 0;
  uint8_t flagBytes[2] = {0, 0};

  // Adds an operation; false when the record holds twelve.
  bool AddOperation(const WeaponModifierOperation& operation);
};

class WeaponModifierType {
 public:
  // The first record with the id, or null.
  static const WeaponModifier* Find(uint32_t id);
};

// A tunable record of the modifier table: its kind, operation and value word.
struct WeaponTunable {
  uint32_t kind = 0;
  uint32_t operation = 0;
  uint32_t valueWord = 0;
};
// The table's last tunable with the id; false when none. WeaponTypes_Register installs the
// modifier table's (the last record with the name hash); without a finder no operation is
// stored.
using WeaponTunableFinder = bool (*)(uint32_t id, WeaponTunable* out);
void WeaponModifiers_SetTunableFinder(WeaponTunableFinder finder);

void WeaponTypes_Register();
void WeaponTypes_Unregister();
// Level unload: both record tables emptied.
void WeaponTypes_Release();
int32_t EnemyWeaponType_Count();
int32_t WeaponModifierType_Count();

// The context is a level-loading object that is kept and never read.
void ProjectileBulletType_Register(void* context);
void ProjectileBulletType_Unregister();
void* ProjectileBulletType_Context();
void ThrownBulletType_Register();
void ThrownBulletType_Unregister();

// The registered handlers, or null; for tests and the fuzz target, which feed them directly.
RQ::CResourceTypeHandler* ProjectileBulletType_Handler();
RQ::CResourceTypeHandler* ThrownBulletType_Handler();
RQ::CResourceTypeHandler* EnemyWeaponType_Handler();
RQ::CResourceTypeHandler* WeaponModifierType_Handler();
