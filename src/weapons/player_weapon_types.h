#pragma once

// The player's first-person weapon and arms types of the level streams: "PlayerWeaponType"
// (one record per weapon a player can carry, with the firing block every CWeapon of the type
// copies) and "PlayerArmsType" (one record per set of first-person arms). Tables are sized by
// the type summaries: entries beyond what was announced are refused, and records never move
// once made (weapon objects and weapons point into them). Main thread only.

#include <cstdint>

#include "engine/resource_types.h"
#include "weapons/weapon.h"

namespace PlayerWeaponKey {
constexpr uint32_t kLinkedResource = 0x029b988au;
constexpr uint32_t kValueA = 0x5a17a6d0u;
constexpr uint32_t kValueB = 0x79ff9500u;
constexpr uint32_t kFov = 0x7ebf8f6bu;                // "FOV"
constexpr uint32_t kAmmoCount = 0xf5f7ba51u;          // "AmmoCount"
constexpr uint32_t kValueE = 0xe690b5dcu;
constexpr uint32_t kDisplayNameId = 0xe6daf76cu;
constexpr uint32_t kValueF = 0xadfa8e57u;
constexpr uint32_t kAimType = 0x3ce16bd6u;            // "AimType"
constexpr uint32_t kShellMesh = 0x34bbae48u;          // "ShellMesh"
constexpr uint32_t kClipMesh = 0x3816c8dfu;           // "ClipMesh"
constexpr uint32_t kEjectRanges[12] = {0x5c424f00u, 0xfa3544b4u, 0xcbdd5e29u, 0x604f7059u,
                                       0xc6387bedu, 0xf7d06170u, 0x18ce6ac7u, 0xbeb96173u,
                                       0x8f517beeu, 0x24c3559eu, 0x82b45e2au, 0xb35c44b7u};
constexpr uint32_t kMuzzleLight = 0x46f0535du;        // "MuzzleLight"
constexpr uint32_t kMuzzleFlashMesh = 0xefdceefdu;    // "MuzzleFlashMesh"
constexpr uint32_t kMuzzleParticle = 0x458c50d3u;     // "MuzzleParticle"
constexpr uint32_t kMuzzleFlashScale = 0xad4cec30u;   // "MuzzleFlashScale"
constexpr uint32_t kValueI = 0x636916afu;
constexpr uint32_t kValueJ = 0x9fe9e228u;
constexpr uint32_t kPickupSound = 0x9cbbab2eu;        // "PickupSound"
constexpr uint32_t kValueL = 0x548813a6u;
constexpr uint32_t kValueM = 0x8641dc6eu;
constexpr uint32_t kScopeFovMin = 0xcdbcfda8u;        // "ScopeFOVMin"
constexpr uint32_t kScopeFovMax = 0xf1b1c2f1u;        // "ScopeFOVMax"
constexpr uint32_t kSecondResource = 0xc2f25c21u;
constexpr uint32_t kFlagValue = 0x75691216u;
constexpr uint32_t kZoom = 0x9f906a84u;
constexpr uint32_t kSway[5] = {0x6af9529du, 0x6994247eu /* "RotationSpeed" */, 0xa6fc8714u,
                               0x0f7ec660u, 0x297d738fu};
constexpr uint32_t kValueN = 0x44e20316u;
constexpr uint32_t kValueO = 0x4a39e825u;
constexpr uint32_t kIntList = 0x62bc23e7u;
constexpr uint32_t kMeshActorId = 0xebc0432fu;
constexpr uint32_t kName = 0x795a6533u;
constexpr uint32_t kValueP = 0x7a368cabu;
constexpr uint32_t kSkeleton = 0x24aecb7cu;           // "Skeleton"
constexpr uint32_t kMoveSpeedModifier = 0xad47a993u;  // "MoveSpeedModifier"
constexpr uint32_t kHandlingScaleB = 0x0c706e0fu;
constexpr uint32_t kValueQ = 0xf8e773dcu;
constexpr uint32_t kSecondPair = 0x6cbc90fbu;
constexpr uint32_t kValueR = 0xe10f95dcu;
constexpr uint32_t kTexture = 0x4ddb34eeu;            // "Texture"
constexpr uint32_t kStaticMesh = 0x89f08a82u;         // "StaticMesh"
// The projectile keys of the firing block: a bullet, or a thrown object.
constexpr uint32_t kProjectileBullet = 0x40cfd4c1u;   // "ProjectileBullet"
constexpr uint32_t kProjectileThrown = 0xaeb8f060u;
}  // namespace PlayerWeaponKey

namespace PlayerArmsKey {
constexpr uint32_t kName = 0x795a6533u;
constexpr uint32_t kAnimationSet = 0xb752f473u;
constexpr uint32_t kAnimationBank = 0xddd8a92au;
}  // namespace PlayerArmsKey

constexpr int32_t kPlayerWeaponNameBytes = 32;
constexpr int32_t kPlayerWeaponIndexSlots = 32;
constexpr int32_t kPlayerWeaponResourceSlots = 32;
constexpr int32_t kPlayerWeaponMuzzleParticles = 2;
constexpr int32_t kPlayerWeaponIntListValues = 4;
constexpr int32_t kPlayerWeaponSecondPairValues = 2;

// The model of a weapon record: the shape data of its first "StaticMesh" resource (none when
// the entry named none). Made at entry end and kept inside the record.
struct PlayerWeaponShape {
  const void* shapeData = nullptr;
  uint32_t shapeSize = 0;
};

struct PlayerWeaponRecord {
  uint32_t id = 0;
  uint32_t typeKey = 0;
  uint32_t linkedResourceValue = 0;
  const PlayerWeaponShape* modelInstance = nullptr;
  uint32_t valueA = 0;
  uint32_t valueB = 0;
  float valueC = 0.0f;  // "FOV"
  uint32_t valueD = 0;  // "AmmoCount"
  uint32_t valueE = 0;
  int32_t displayNameId = 0;
  uint32_t valueF = 0;
  uint32_t aimMode = 0;
  uint32_t ejectObjectType = 0;
  uint32_t lastShotEjectObjectType = 0;
  float ejectRanges[12] = {};
  uint32_t muzzleLight = 0;
  uint32_t muzzleFlashMesh = 0;
  uint32_t muzzleParticles[kPlayerWeaponMuzzleParticles] = {};
  uint32_t muzzleParticleCount = 0;
  float muzzleFlashScale = 0.0f;
  uint32_t valueI = 0;
  uint32_t valueJ = 0;
  uint32_t valueK = 0;  // "PickupSound"
  uint32_t valueL = 0;
  uint32_t valueM = 0;
  float aimValueA = 0.0f;
  float aimValueB = 0.0f;
  const void* secondResource = nullptr;
  uint32_t flagValue = 0;
  float zoomValue = 1.0f;
  float swayValues[5] = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  int32_t valueN = 0;
  int32_t valueO = 0;
  int32_t intList[kPlayerWeaponIntListValues] = {};
  uint32_t intListCount = 0;
  uint32_t meshActorId = 0;
  char name[kPlayerWeaponNameBytes] = {};
  uint32_t valueP = 0;
  const void* animationBank = nullptr;
  uint32_t animationBankValue = 0;
  // Dropped when the linked resource is read; nothing is held in it yet.
  const void* cachedReference = nullptr;
  float handlingScaleA = 1.0f;  // "MoveSpeedModifier", in [0.1, 1]
  float handlingScaleB = 1.0f;  // in [0.25, 1]
  float valueQ = 0.0f;
  uint32_t secondPairList[kPlayerWeaponSecondPairValues] = {};
  uint32_t secondPairCount = 0;
  uint32_t valueR = 0;
  WeaponDefinition definition;
  // The model instance's storage.
  PlayerWeaponShape model;
};

struct PlayerArmsRecord {
  uint32_t id = 0;
  uint32_t typeKey = 0;
  char name[kPlayerWeaponNameBytes] = {};
  uint32_t animationSet = 0;
  const void* animationBank = nullptr;
  uint32_t animationBankValue = 0;
  const void* cachedReference = nullptr;
};

class PlayerWeaponType {
 public:
  static void Register();
  static void Unregister();
  // Level unload: every record goes.
  static void FreeRecords();

  // Linear over the records in load order; the first with the id.
  static const PlayerWeaponRecord* FindRecord(uint32_t id);
  static int32_t IndexOf(uint32_t id);
  // 0 past the records.
  static uint32_t GetRecordId(int32_t index);
  static int32_t GetCount();
  // The firing block of the record with the id, or null.
  static const WeaponDefinition* FindDefinition(uint32_t id);
  // The model and weapon class of the record with that id (a static object spawned by a weapon
  // type: a dropped weapon); false when no record has it.
  static bool FindModel(int32_t id, const void** model, uint32_t* classHash);

  // The compact network indices: the first 32 record ids in ascending order. Records past 32
  // get no index (one warning).
  static void BuildIndexTable();
  // Kept for the main loop's start of a round.
  static void BuildIdIndex() { BuildIndexTable(); }
  // -1 when the id has no index.
  static int32_t GetNetIndex(uint32_t id);
  // 0 for an index the table does not hold.
  static uint32_t GetIdByNetIndex(int32_t index);
  // The localized display name, or null when no record has the id.
  static const char16_t* GetDisplayName(uint32_t id);

  // The registered handler, or null; for tests and the fuzz target.
  static RQ::CResourceTypeHandler* Handler();
};

class PlayerArmsType {
 public:
  static void Register();
  static void Unregister();
  // Room for count more records, as a type summary gives it; false when the pool cannot
  // hold them or no handler is registered.
  static bool AllocRecords(int32_t count);
  static void FreeRecords();
  static const PlayerArmsRecord* FindRecord(uint32_t id);
  static int32_t GetCount();
  static RQ::CResourceTypeHandler* Handler();
};

// The names the weapon and arms objects use for the tables' room and release.
inline bool AllocArmsTypeRecords(int32_t count) { return PlayerArmsType::AllocRecords(count); }
inline void FreeArmsTypeRecords() { PlayerArmsType::FreeRecords(); }
inline void FreeWeaponTypeRecords() { PlayerWeaponType::FreeRecords(); }
// The localized display name of the weapon type; null when no record has the id.
inline const char16_t* GetWeaponDisplayName(uint32_t typeId) {
  return PlayerWeaponType::GetDisplayName(typeId);
}
