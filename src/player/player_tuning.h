#pragma once

// The one process-wide block of player tuning: movement speeds, maximum health and
// regeneration, medical kits and revives, weapon kick limits, the squad-command meter, shell
// shock, hit-zone factors, the look response curves and the one soldier class with its
// loadout. Built with its defaults before main; a level object of node type "PlayerTuning"
// fills it when the level is built. Readers read the fields directly, on the main thread.
//
// The level object's properties are looked up by the CRC-32 hashes in the key table; the
// property names behind them are not known to the program. Values named keptNNN are stored by
// the reader and read by nothing yet (NNN is their place in the block).

#include <cstdint>

#include "object/base/tuning_curve.h"

struct WorldEntry;

// The one class record ("Soldier"). Weapon fields hold the CRC-32 hash of the weapon name the
// level gives (the weapon's type id); 0 for none.
struct PlayerClassTuning {
  const char* className = "Soldier";
  float healthTotal = 0.0f;
  float healthRegenerationRate = 0.0f;
  float healthRegenerateDelay = 0.0f;
  float moveSpeedFactor = 0.0f;
  float moveSpeedFactorCarryingFlag = 0.0f;
  uint32_t alliedWeapon1 = 0;
  uint32_t alliedWeapon2 = 0;
  uint32_t alliedWeaponUpgrade1 = 0;
  uint32_t alliedWeaponUpgrade2 = 0;
  uint32_t alliedGrenade = 0;
  uint32_t alliedGrenadeUpgrade = 0;
  uint32_t axisWeapon1 = 0;
  uint32_t axisWeapon2 = 0;
  uint32_t axisWeaponUpgrade1 = 0;
  uint32_t axisWeaponUpgrade2 = 0;
  uint32_t axisGrenade = 0;
  uint32_t axisGrenadeUpgrade = 0;
  int32_t alliedStartAmmoWeapon1 = 0;
  int32_t alliedStartAmmoWeapon2 = 0;
  int32_t alliedStartAmmoGrenade = 0;
  int32_t alliedPickupAmmoWeapon1 = 0;
  int32_t alliedPickupAmmoWeapon2 = 0;
  int32_t alliedPickupAmmoGrenade = 0;
  int32_t axisStartAmmoWeapon1 = 0;
  int32_t axisStartAmmoWeapon2 = 0;
  int32_t axisStartAmmoGrenade = 0;
  int32_t axisPickupAmmoWeapon1 = 0;
  int32_t axisPickupAmmoWeapon2 = 0;
  int32_t axisPickupAmmoGrenade = 0;
};

// The block holds one class record ("Soldier"), which every class index reads.
constexpr int32_t kPlayerClassCount = 1;

// The look curves before any level or controller tuning sets them: a straight line through
// (0, 0), (0.4, 0.4), (0.7, 0.7), (0.99, 0.99), (1, 1).
TuningCurve LinearLookCurve();

struct PlayerTuning {
  float forwardSpeed = 4.0f;
  float backwardSpeed = 0.05f;
  float strafeSpeed = 0.1f;
  // Set by the reader; read by nothing.
  float kept003 = 0.41f;
  float kept004 = 1.2f;
  float jumpSpeed = 1.0f;
  float itemTime = 0.8f;
  float kept007 = 0.5f;
  float kept008 = 25.0f;
  float kept009 = 35.0f;
  int32_t kept010 = 127;
  uint8_t kept011 = 0;
  float crouchForwardSpeed = 0.03f;
  float crouchBackwardSpeed = 0.03f;
  float crouchStrafeSpeed = 0.03f;
  float kept015 = 0.1f;
  float proneForwardSpeed = 1.3f;
  float proneBackwardSpeed = 1.3f;
  float proneStrafeSpeed = 1.3f;
  float kept019 = 0.1f;
  float kept020 = 0.4f;  // no key
  float leanSpeedFactor = 0.5f;
  float kept022 = 1.3f;
  float kept023 = 0.8f;
  float kept024 = 0.0f;
  float kept025 = 0.0f;
  float kept026 = 0.0f;
  float kept027 = 0.0f;
  float kept028 = 0.0f;
  float kept029 = 0.0f;
  // Set when the controller tuning has already set both look curves and the four values
  // that go with them (kept031, kept032, kept060, kept061): the reader leaves them alone.
  uint8_t curvesFromController = 0;
  float kept031 = 0.04f;
  float kept032 = 0.03f;
  float headYawMin = 0.0f;
  float headYawMax = 0.0f;
  float headPitchMin = 0.0f;
  float headPitchMax = 0.0f;
  float kept037 = 1.0f;  // no key
  float kept038 = 0.0f;
  float kept039 = 0.0f;
  TuningCurve lookPitchCurve = LinearLookCurve();
  TuningCurve lookYawCurve = LinearLookCurve();
  float kept060 = 1.5f;
  float kept061 = 0.3333f;
  float weaponValueD = 60.0f;
  float weaponValueE = 0.5f;
  float throwBackElevation = 45.0f;
  float throwBackSpeed = 8.5f;
  float kept066 = 10.0f;
  float kept067 = 0.707f;
  float kept068 = 0.25f;
  float kept069 = 0.25f;
  float kept070 = 3.0f;
  float kept071 = 30.0f;
  float kept072 = 0.707f;
  float kept073 = 0.25f;
  float kept074 = 0.75f;
  PlayerClassTuning classes[kPlayerClassCount];
  float kept105 = 100.0f;
  float maxHealthEasy = 0.0f;
  float maxHealthNormal = 0.0f;
  float maxHealthHard = 0.0f;
  float kept109 = 0.0f;
  float maxHealthMultiplayer = 0.0f;
  float regenRate = 1.0f;
  float regenDelay = 1.0f;
  float bodyHitFactor1 = 1.0f;
  float bodyHitFactor2 = 1.0f;
  float bodyHitFactor3 = 1.0f;
  float bodyHitFactor4 = 1.0f;
  float soldierHitFactor1 = 1.0f;
  float soldierHitFactor2 = 1.0f;
  float soldierHitFactor3 = 1.0f;
  float soldierHitFactor4 = 1.0f;
  float kept121 = 2.0f;
  float kept122 = 5.0f;
  float kept123 = 5.0f;
  float kept124 = 10.0f;
  float kept125 = 10.0f;
  float kept126 = 20.0f;
  float weaponKickLimitV = 0.0f;
  float weaponKickLimitH = 0.0f;
  float kept129 = 0.0f;
  float kept130 = 0.0f;
  float kept131 = 0.0f;
  float kept132 = 0.0f;
  float weaponValueA = 1.0f;
  float weaponValueB = 1.0f;
  float weaponValueC = 1.0f;
  int32_t kept136 = 6;
  int32_t kept137 = 5;
  int32_t kept138 = 0;
  int32_t kept139 = 4;
  int32_t revivesEasy = 2;
  int32_t revivesNormal = 1;
  int32_t revivesHard = 0;
  int32_t kept143 = 0;
  float kept144 = 3.0f;
  int32_t medkitMax = 5;
  float medkitHealPercent = 50.0f;
  float soldierDropPercent = 25.0f;
  // Read by the loadout by difficulty; no key.
  int32_t loadoutByDifficulty[4] = {4, 3, 2, 2};
  float commandMeterDrain = 4.25f;
  uint8_t commandUnlimitedAmmo = 1;
  float commandDamageFactor = 1.0f;
  float kept155 = 25.0f;
  float kept156 = 15.0f;
  float meterPerKill = 3.0f;
  float comboBonus2 = 20.0f;
  float comboBonus3 = 25.0f;
  float comboBonus4 = 30.0f;
  float comboBonusExtra = 15.0f;
  float kept162 = 20.0f;
  float kept163 = 20.0f;
  float kept164 = 20.0f;
  float meterPerEvent8 = 10.0f;
  int32_t kept166 = 5;
  int32_t kept167 = 3;
  int32_t kept168 = 6;
  int32_t kept169 = 10;
  int32_t kept170 = 2;
  int32_t kept171 = -3;
  int32_t kept172 = -5;
  int32_t kept173 = 5;
  int32_t kept174 = 5;
  int32_t kept175 = 10;
  int32_t kept176 = 3;
  int32_t kept177 = 10;
  int32_t kept178 = 3;
  int32_t kept179 = 5;
  int32_t kept180 = 3;
  int32_t kept181 = 5;
  int32_t kept182 = 10;
  int32_t kept183 = 15;
  int32_t kept184 = 5;
  int32_t kept185 = 5;
  int32_t kept186 = 10;
  float kept187 = 10.0f;
  float kept188 = -10.0f;
  int32_t kept189 = 10;
  int32_t kept190 = 15;
  int32_t kept191 = 10;
  int32_t kept192 = 10;
  float kept193 = 5.0f;
  float shellShockTime0 = 3.0f;
  int32_t kept195 = 0;
  int32_t kept196 = 0;
  int32_t kept197 = 1;
  int32_t kept198 = 5;
  int32_t kept199 = 100;
  int32_t kept200 = 11;
  float kept201 = 0.016f;
  int32_t kept202 = 21;
  int32_t kept203 = 1;
  int32_t kept204 = 1;
  float kept205 = 0.5f;
  float shellShockRecover0 = 2.0f;
  float kept207 = 0.6f;
  float kept208 = 0.5f;
  float kept209 = 2.0f;
  int32_t kept210 = 0;
  float kept211 = 0.0f;
  float kept212 = 30.0f;
  float shellShockTime1 = 4.0f;
  int32_t kept214 = 0;
  int32_t kept215 = 0;
  int32_t kept216 = 1;
  int32_t kept217 = 5;
  int32_t kept218 = 150;
  int32_t kept219 = 11;
  float kept220 = 0.016f;
  int32_t kept221 = 21;
  int32_t kept222 = 1;
  int32_t kept223 = 1;
  float kept224 = 0.5f;
  float shellShockRecover1 = 3.0f;
  float kept226 = 0.6f;
  float kept227 = 0.5f;
  float kept228 = 3.0f;
  int32_t kept229 = 0;
  float kept230 = 0.0f;
  float kept231 = 30.0f;
  // Single-player hit-zone scales: head, torso, arms, legs for difficulty 0, then 1, then 2.
  float hitZoneScales[12] = {1.2f, 1.2f, 1.0f, 1.0f, 1.1f, 1.1f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float kept244 = 1.0f;
  float kept245 = 1.0f;
  float kept246 = 1.0f;
  float kept247 = 1.0f;

  // The class record of an index: the one record for every index.
  const PlayerClassTuning* Class(int32_t index) const;
  // The maximum health of a difficulty 0 to 2; 1.0 for any other.
  float MaxHealthForDifficulty(int32_t difficulty) const;
  // The revives of a difficulty 0 to 2; 0 for any other.
  int32_t RevivesForDifficulty(int32_t difficulty) const;
};

PlayerTuning& GetPlayerTuning();
// Puts every default back (tests, and a level teardown that wants a clean block).
void ResetPlayerTuning();

// The node-type handler of "PlayerTuning": reads the entry's instance into the block and
// hands the hit-zone factors to the physics layer. A key the instance's class lacks reads 0.
void ReadPlayerTuning(WorldEntry* entry);

// The node type is registered by a static initialiser; true once it is.
bool PlayerTuning_NodeTypeRegistered();

// The key table, for tests and tools: every keyed value in block order.
enum class PlayerTuningKind : uint8_t { kFloat, kInt, kFlag };
enum class PlayerTuningConversion : uint8_t {
  kAsRead,
  kDegreesToRadians,     // x 0.017453292
  kTicksToSeconds,       // x 0.016683351
  kPercentToFraction,    // x 0.01, then clamped to 0.1 .. 1.0
  kAboveOneBecomesHalf,  // above 1.0 becomes 0.5
  kAbove255Becomes127,   // above 255 becomes 127
  kMinusBaseOffset,      // minus kept024, read first
  kAtMostOneBecomes1_5,  // 1.0 or less becomes 1.5
};
struct PlayerTuningKey {
  int32_t word;
  uint32_t key;
  PlayerTuningKind kind;
  PlayerTuningConversion conversion;
  bool sharedWithController;  // left alone while curvesFromController is set
  void* (*field)(PlayerTuning& tuning);
};
const PlayerTuningKey* PlayerTuningKeys(int32_t* count);

// The keys of the look curves' three inner points (at x 0.4, 0.7 and 0.99).
constexpr uint32_t kLookYawCurveKeys[3] = {0xdd4b34bbU, 0xf6666778U, 0xef7d5639U};
constexpr uint32_t kLookPitchCurveKeys[3] = {0x2adb18b0U, 0x01f64b73U, 0x18ed7a32U};
