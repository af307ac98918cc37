/*
 * Fills one process-wide block of player tuning from the properties of a "PlayerTuning" world node
 * and hands it out to the rest of the game. A static initialiser registers ReadPlayerTuning for
 * that node type; when it runs, it walks the key table, converts each property and writes it
 * through the row's field accessor, then reads the class records and the look curves, and last
 * installs the hit-zone source. Getters read the same block on demand, so they see defaults until
 * a node has been read, and the latest values from then on. The controller flag in the block
 * decides whether some values survive a new read.
 */
#include "player/player_tuning.h"

#include <cstdio>

#include "engine/name_hash.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "physics/hit_zone_shapes.h"
#include "player/player_services.h"

namespace {

// Pi divided by 180. A property of 90 in a row marked kDegreesToRadians is stored as about 1.5708,
// so code that reads those members must treat them as radians.
constexpr float kTuningDegreesToRadians = 0.017453292f;
// One tick at 59.94 ticks per second. A property of 300 ticks becomes about 5.005 seconds, the
// same length the respawn wait in the player states works out to.
constexpr float kTuningTicksToSeconds = 0.016683351f;

// The single instance behind GetPlayerTuning. It is assigned in place and not reallocated, so a
// reference or a class record pointer taken once stays valid across resets and new reads, though
// the values behind it change.
PlayerTuning gPlayerTuning;

// Makes a captureless lambda that returns the address of a member inside whichever block it is
// given. Because the argument is pasted after "t.", an array element such as hitZoneScales[3]
// works as well as a plain member. The result is a void pointer, so the compiler can't check the
// member's type against the kind in the same row.
#define PLAYER_TUNING_FIELD(member) [](PlayerTuning& t) -> void* { return &t.member; }

// One row per property: the word number that also appears in names such as kept007, the property
// key, the kind, the conversion, whether the controller may own the value, and the accessor. The
// kind has to match the member's type exactly: kFloat writes a float, kInt an int32_t and kFlag a
// single byte, so a wrong kind would overwrite neighbouring members or leave part of the field
// stale. Rows stand in word order, with gaps where no property is read; words 3 and 4 are set as
// constants by ReadPlayerTuning. Rows 31, 32, 60 and 61 are the ones shared with the controller.
const PlayerTuningKey kPlayerTuningKeys[] = {
    {0, 0x6a6733efU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(forwardSpeed)},
    {1, 0x1b424119U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(backwardSpeed)},
    {2, 0x1dbae33bU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(strafeSpeed)},
    {5, 0x00513ed6U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(jumpSpeed)},
    {6, 0xec2dbb84U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(itemTime)},
    {7, 0x4d11c602U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAboveOneBecomesHalf, false, PLAYER_TUNING_FIELD(kept007)},
    {8, 0xb901409fU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept008)},
    {9, 0x34650d7aU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept009)},
    {10, 0x5f5d40abU, PlayerTuningKind::kInt, PlayerTuningConversion::kAbove255Becomes127, false, PLAYER_TUNING_FIELD(kept010)},
    {11, 0xab9ae161U, PlayerTuningKind::kFlag, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept011)},
    {12, 0x72f145a7U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(crouchForwardSpeed)},
    {13, 0x635d1ecdU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(crouchBackwardSpeed)},
    {14, 0x546b4158U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(crouchStrafeSpeed)},
    {15, 0xb0595117U, PlayerTuningKind::kFloat, PlayerTuningConversion::kTicksToSeconds, false, PLAYER_TUNING_FIELD(kept015)},
    {16, 0x55fbd4b0U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(proneForwardSpeed)},
    {17, 0xe0a9919bU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(proneBackwardSpeed)},
    {18, 0x5cbbfc29U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(proneStrafeSpeed)},
    {19, 0x8df700e7U, PlayerTuningKind::kFloat, PlayerTuningConversion::kTicksToSeconds, false, PLAYER_TUNING_FIELD(kept019)},
    {21, 0x4d9dee81U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(leanSpeedFactor)},
    {22, 0x69a587aaU, PlayerTuningKind::kFloat, PlayerTuningConversion::kMinusBaseOffset, false, PLAYER_TUNING_FIELD(kept022)},
    {23, 0xd1bfd846U, PlayerTuningKind::kFloat, PlayerTuningConversion::kMinusBaseOffset, false, PLAYER_TUNING_FIELD(kept023)},
    {24, 0x572bef44U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept024)},
    {25, 0xd1e249f7U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept025)},
    {26, 0x77954243U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept026)},
    {27, 0x467d58deU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept027)},
    {28, 0x93840dbfU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept028)},
    {29, 0xe4833d29U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept029)},
    {31, 0x7983d514U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, true, PLAYER_TUNING_FIELD(kept031)},
    {32, 0xef438189U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, true, PLAYER_TUNING_FIELD(kept032)},
    {33, 0x8fdf1b00U, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(headYawMin)},
    {34, 0xb3d22459U, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(headYawMax)},
    {35, 0xd60d4b55U, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(headPitchMin)},
    {36, 0xea00740cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(headPitchMax)},
    {60, 0x6d55c168U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAtMostOneBecomes1_5, true, PLAYER_TUNING_FIELD(kept060)},
    {61, 0x8a09c3faU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, true, PLAYER_TUNING_FIELD(kept061)},
    {62, 0x239f5fd6U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(weaponValueD)},
    {63, 0x92ff583eU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(weaponValueE)},
    {64, 0x9daa4d3cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(throwBackElevation)},
    {65, 0x7ae40245U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(throwBackSpeed)},
    {66, 0xc8fe0d34U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept066)},
    {67, 0xf9451c23U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept067)},
    {68, 0xaa37f105U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept068)},
    {69, 0x2ed0016dU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept069)},
    {70, 0x82c89a21U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept070)},
    {71, 0x21c54560U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept071)},
    {72, 0x0d4296b7U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept072)},
    {73, 0x303f96feU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept073)},
    {74, 0x086c3408U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept074)},
    {105, 0xd79fa096U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept105)},
    {106, 0x3a40a685U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(maxHealthEasy)},
    {107, 0x79b215aaU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(maxHealthNormal)},
    {108, 0x3d57d6b5U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(maxHealthHard)},
    {109, 0x5ec1f302U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept109)},
    {110, 0xdaa8d904U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(maxHealthMultiplayer)},
    {111, 0xc76fdc50U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(regenRate)},
    {112, 0xf1887970U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(regenDelay)},
    {113, 0x0617c1c3U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(bodyHitFactor1)},
    {114, 0xd2515952U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(bodyHitFactor2)},
    {115, 0x40410913U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(bodyHitFactor3)},
    {116, 0x198795b2U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(bodyHitFactor4)},
    {117, 0x8a5d892bU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(soldierHitFactor1)},
    {118, 0x91cf1effU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(soldierHitFactor2)},
    {119, 0xb2956060U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(soldierHitFactor3)},
    {120, 0xeb53fcc1U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(soldierHitFactor4)},
    {121, 0x8d4b6dbdU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept121)},
    {122, 0x5a1abfe0U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept122)},
    {123, 0x14423c07U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept123)},
    {124, 0xc313ee5aU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept124)},
    {125, 0x63450c91U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept125)},
    {126, 0xb414deccU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept126)},
    {127, 0x13261ff8U, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(weaponKickLimitV)},
    {128, 0xabdd48feU, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(weaponKickLimitH)},
    {129, 0xa647bee4U, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(kept129)},
    {130, 0x48a3c21aU, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(kept130)},
    {131, 0x1d9624e2U, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(kept131)},
    {132, 0xbec3ffc8U, PlayerTuningKind::kFloat, PlayerTuningConversion::kDegreesToRadians, false, PLAYER_TUNING_FIELD(kept132)},
    {133, 0x4ed8a55cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(weaponValueA)},
    {134, 0x11ff3083U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(weaponValueB)},
    {135, 0x2ab0efb9U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(weaponValueC)},
    {136, 0x8441aa55U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept136)},
    {137, 0xf13c229fU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept137)},
    {138, 0x8356da65U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept138)},
    {139, 0x54dd3370U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept139)},
    {140, 0x445d80d5U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(revivesEasy)},
    {141, 0x1104b31eU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(revivesNormal)},
    {142, 0x434af0e5U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(revivesHard)},
    {143, 0xf29b1e0fU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept143)},
    {144, 0x30464d65U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept144)},
    {145, 0x7ee553f9U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(medkitMax)},
    {146, 0x973a1f32U, PlayerTuningKind::kFloat, PlayerTuningConversion::kPercentToFraction, false, PLAYER_TUNING_FIELD(medkitHealPercent)},
    {147, 0x258f95d4U, PlayerTuningKind::kFloat, PlayerTuningConversion::kPercentToFraction, false, PLAYER_TUNING_FIELD(soldierDropPercent)},
    {152, 0xaad8eef1U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(commandMeterDrain)},
    {153, 0x41e04c58U, PlayerTuningKind::kFlag, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(commandUnlimitedAmmo)},
    {154, 0x8ad63f6cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(commandDamageFactor)},
    {155, 0x0d89b454U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept155)},
    {156, 0xcdac75e5U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept156)},
    {157, 0xaaa7d3acU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(meterPerKill)},
    {158, 0xaf4b22ccU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(comboBonus2)},
    {159, 0x79954d6dU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(comboBonus3)},
    {160, 0xa897a867U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(comboBonus4)},
    {161, 0x6f3a91bcU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(comboBonusExtra)},
    {162, 0xb26a854aU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept162)},
    {163, 0x90fa121bU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept163)},
    {164, 0x34516289U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept164)},
    {165, 0x9f95c3deU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(meterPerEvent8)},
    {166, 0x51fa6e59U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept166)},
    {167, 0x0833ad33U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept167)},
    {168, 0x7f349da5U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept168)},
    {169, 0xcd8593aeU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept169)},
    {170, 0x943fbc9bU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept170)},
    {171, 0x046b6980U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept171)},
    {172, 0xf358fef4U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept172)},
    {173, 0x01be125dU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept173)},
    {174, 0xf2be2ff3U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept174)},
    {175, 0xb4c99ca3U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept175)},
    {176, 0xe42edca9U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept176)},
    {177, 0xe4c99237U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept177)},
    {178, 0xb155182dU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept178)},
    {179, 0x12c76997U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept179)},
    {180, 0x55b5457dU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept180)},
    {181, 0x433cfb1aU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept181)},
    {182, 0x3a4320d3U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept182)},
    {183, 0x8ae2db90U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept183)},
    {184, 0x5a1778ceU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept184)},
    {185, 0x05c7fa0aU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept185)},
    {186, 0xfb218927U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept186)},
    {187, 0x2954394fU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept187)},
    {188, 0xdbf4d54cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept188)},
    {189, 0xb3ec1b44U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept189)},
    {190, 0xc6c6bdfbU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept190)},
    {191, 0xe6502e3cU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept191)},
    {192, 0x9563ac3fU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept192)},
    {193, 0xf9ec7afeU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept193)},
    {194, 0x916ddac9U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(shellShockTime0)},
    {195, 0x2f17da42U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept195)},
    {196, 0xa9a0e6a3U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept196)},
    {197, 0xd5ed758dU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept197)},
    {198, 0x96cc4cd4U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept198)},
    {199, 0x29252ac4U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept199)},
    {200, 0xd17bf7a5U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept200)},
    {201, 0xc2e14d1eU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept201)},
    {202, 0x84428aadU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept202)},
    {203, 0x3142d89bU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept203)},
    {204, 0x85eb7c27U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept204)},
    {205, 0x2517f2feU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept205)},
    {206, 0xb36b587dU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(shellShockRecover0)},
    {207, 0x34d1b54fU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept207)},
    {208, 0x1fcc17f7U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept208)},
    {209, 0xca8d3b3cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept209)},
    {210, 0x8651b3e8U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept210)},
    {211, 0x7bf30ce6U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept211)},
    {212, 0x4c02ea7dU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept212)},
    {213, 0xcd750aefU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(shellShockTime1)},
    {214, 0x8183bd05U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept214)},
    {215, 0xc6b89a73U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept215)},
    {216, 0xc882ee7eU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept216)},
    {217, 0xb26580e9U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept217)},
    {218, 0x6c28272cU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept218)},
    {219, 0x7970c673U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept219)},
    {220, 0x6aea7cc8U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept220)},
    {221, 0x2c49bb7bU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept221)},
    {222, 0xb7fe1233U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept222)},
    {223, 0x5d60eb37U, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept223)},
    {224, 0xa3ab3856U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept224)},
    {225, 0x6be0cf6dU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(shellShockRecover1)},
    {226, 0xb26d7fe7U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept226)},
    {227, 0xfb3ae21eU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept227)},
    {228, 0x13bf9715U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept228)},
    {229, 0x6e47f3bcU, PlayerTuningKind::kInt, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept229)},
    {230, 0x669c9715U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept230)},
    {231, 0x68ab2640U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept231)},
    {232, 0x0ba792dfU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[0])},
    {233, 0xabf5ef13U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[1])},
    {234, 0xee4251d4U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[2])},
    {235, 0x7afb696cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[3])},
    {236, 0x18526526U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[4])},
    {237, 0x51a950b7U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[5])},
    {238, 0xf9cbca02U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[6])},
    {239, 0xfdd5c295U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[7])},
    {240, 0x0cb0e2efU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[8])},
    {241, 0xace29f23U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[9])},
    {242, 0xe95521e4U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[10])},
    {243, 0x7dec195cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(hitZoneScales[11])},
    {244, 0xd77b46acU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept244)},
    {245, 0x8fe4f24cU, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept245)},
    {246, 0xe7064061U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept246)},
    {247, 0x3a057ce8U, PlayerTuningKind::kFloat, PlayerTuningConversion::kAsRead, false, PLAYER_TUNING_FIELD(kept247)},
};

#undef PLAYER_TUNING_FIELD

// Turns a raw float property into the stored value. It keeps no state: the one value that depends
// on another property, the base offset, is passed in, so the caller answers for it being current.
// Conversions without a case here, kAsRead among them, return the value untouched.
float ConvertTuningFloat(PlayerTuningConversion conversion, float value, float baseOffset) {
  switch (conversion) {
    case PlayerTuningConversion::kDegreesToRadians:
      return value * kTuningDegreesToRadians;
    case PlayerTuningConversion::kTicksToSeconds:
      return value * kTuningTicksToSeconds;
    // Percent in, fraction out, held between 0.1 and 1. So 25 gives 0.25, 5 gives 0.05 and is
    // raised to 0.1, and 150 gives 1.5 and is cut to 1. A property of 0 therefore can't switch the
    // effect off: it is stored as 0.1.
    case PlayerTuningConversion::kPercentToFraction: {
      const float fraction = value * 0.01f;
      if (fraction < 0.1f) return 0.1f;
      if (fraction > 1.0f) return 1.0f;
      return fraction;
    }
    // This is a replacement and not a clamp: 1.0 stays 1.0, but 1.01 drops to 0.5. Values below
    // zero pass through unchanged.
    case PlayerTuningConversion::kAboveOneBecomesHalf:
      return value > 1.0f ? 0.5f : value;
    // Stores the distance from the base offset, not the value itself. With a base of 1.5, a
    // property of 1.75 is stored as 0.25; a property smaller than the base gives a negative
    // result, which is kept.
    case PlayerTuningConversion::kMinusBaseOffset:
      return value - baseOffset;
    // The limit itself is replaced too: 1.0 and anything below it, zero and negatives included,
    // become 1.5, while 1.2 is kept. The stored value is thus greater than 1 for every ordinary
    // number.
    case PlayerTuningConversion::kAtMostOneBecomes1_5:
      return value <= 1.0f ? 1.5f : value;
    default:
      return value;
  }
}

// Reads one property and writes it through the row's accessor into the block given, which need not
// be the global one. The kind picks both the property getter and the width of the write. Float
// rows go through ConvertTuningFloat, with the block's current kept024 as the base offset; that is
// why a kMinusBaseOffset row must not be read before row 24 of the same node.
void ReadTuningKey(const PlayerTuningKey& key, FlexPropHandle instance, PlayerTuning& tuning) {
  void* field = key.field(tuning);
  switch (key.kind) {
    case PlayerTuningKind::kFloat:
      *static_cast<float*>(field) =
          ConvertTuningFloat(key.conversion, FlexProp_GetFloat(instance, key.key), tuning.kept024);
      break;
    // Integer rows honour a single conversion, the one tested here; a float conversion named in
    // such a row would have no effect.
    case PlayerTuningKind::kInt: {
      int32_t value = FlexProp_GetInt(instance, key.key);
      // Out-of-range values fall back to the middle of the byte range and not to its top: 255 is
      // kept, 256 becomes 127. There is no lower limit, so a negative value is stored as it is.
      if (key.conversion == PlayerTuningConversion::kAbove255Becomes127 && value > 255) value = 127;
      *static_cast<int32_t*>(field) = value;
      break;
    }
    // Flags are stored as one byte holding exactly 0 or 1, so readers can compare with either
    // value.
    case PlayerTuningKind::kFlag:
      *static_cast<uint8_t*>(field) = FlexProp_GetBool(instance, key.key) ? 1 : 0;
      break;
  }
}

// Reads a class property whose name is built at run time, unlike the table's rows, which carry
// their keys ready-made. The pattern must hold exactly one %s, which the record's className
// replaces: "Class%sHealthTotal" with "Soldier" becomes "ClassSoldierHealthTotal". className must
// be set before the call, since it is passed straight to the formatter.
float ClassFloat(FlexPropHandle instance, const PlayerClassTuning& record, const char* pattern) {
  char name[96];
  // snprintf cuts a name that is too long and still ends it with a zero, so the buffer can't
  // overflow, but a cut name would look up a different property. The longest name built now, for
  // the speed factor with the flag, has 39 characters, which leaves room for longer class names.
  std::snprintf(name, sizeof name, pattern, record.className);
  return FlexProp_GetFloatByName(instance, name);
}
// The integer twin of ClassFloat, with the same demands on the pattern and on className. The value
// is returned as read, with no lower or upper limit.
int32_t ClassInt(FlexPropHandle instance, const PlayerClassTuning& record, const char* pattern) {
  char name[96];
  std::snprintf(name, sizeof name, pattern, record.className);
  return FlexProp_GetIntByName(instance, name);
}
// Gives a weapon as the CRC-32 of its name, not as text, so the block holds no pointer into the
// property data and the result can be compared with other name hashes. Zero stands for "no weapon"
// and covers both a property that is absent and one whose string comes back null; code that uses
// these fields has to test for it before a lookup.
uint32_t ClassWeapon(FlexPropHandle instance, const PlayerClassTuning& record,
                     const char* pattern) {
  char name[96];
  std::snprintf(name, sizeof name, pattern, record.className);
  // Presence is asked first so that a class without this weapon gets a definite 0, whatever the
  // string getter does for an unknown name. As the 0 is then assigned, a weapon left over from an
  // earlier node is cleared too.
  if (!FlexProp_HasByName(instance, name)) return 0;
  const char* weapon = FlexProp_GetStringByName(instance, name);
  return weapon != nullptr ? Crc32String(weapon) : 0;
}

// Fills one class record from properties that share the "Class<name>" prefix. Every field named
// here is overwritten on each call. A new class field needs its own line here, because the key
// table doesn't cover the records.
void ReadClassTuning(FlexPropHandle instance, PlayerClassTuning& c) {
  // This has to come first: each call below formats className into the property name. It points at
  // a string literal, so the pointer stays good for the whole run and nobody has to free it. The
  // name is the same for every record passed in, so a second record would read the same
  // properties.
  c.className = "Soldier";
  // These floats are stored exactly as read. None of the table's conversions apply, so the class
  // data must already be in the units the users of the record expect.
  c.healthTotal = ClassFloat(instance, c, "Class%sHealthTotal");
  c.healthRegenerationRate = ClassFloat(instance, c, "Class%sHealthRegenerationRate");
  c.healthRegenerateDelay = ClassFloat(instance, c, "Class%sHealthRegenerateDelay");
  c.moveSpeedFactor = ClassFloat(instance, c, "Class%sMoveSpeedFactor");
  c.moveSpeedFactorCarryingFlag = ClassFloat(instance, c, "Class%sMoveSpeedFactorCarryingFlag");
  // The allied and axis sides have separate properties and neither falls back on the other: a
  // weapon given for the allied side alone leaves the axis field at 0.
  c.alliedWeapon1 = ClassWeapon(instance, c, "Class%sAlliedWeapon1");
  c.alliedWeapon2 = ClassWeapon(instance, c, "Class%sAlliedWeapon2");
  c.alliedWeaponUpgrade1 = ClassWeapon(instance, c, "Class%sAlliedWeaponUpgrade1");
  c.alliedWeaponUpgrade2 = ClassWeapon(instance, c, "Class%sAlliedWeaponUpgrade2");
  c.alliedGrenade = ClassWeapon(instance, c, "Class%sAlliedGrenade");
  c.alliedGrenadeUpgrade = ClassWeapon(instance, c, "Class%sAlliedGrenadeUpgrade");
  c.axisWeapon1 = ClassWeapon(instance, c, "Class%sAxisWeapon1");
  c.axisWeapon2 = ClassWeapon(instance, c, "Class%sAxisWeapon2");
  c.axisWeaponUpgrade1 = ClassWeapon(instance, c, "Class%sAxisWeaponUpgrade1");
  c.axisWeaponUpgrade2 = ClassWeapon(instance, c, "Class%sAxisWeaponUpgrade2");
  c.axisGrenade = ClassWeapon(instance, c, "Class%sAxisGrenade");
  c.axisGrenadeUpgrade = ClassWeapon(instance, c, "Class%sAxisGrenadeUpgrade");
  // Start and pickup amounts are separate numbers for each side and weapon slot, read even if the
  // matching weapon hash is 0. A weapon hash of 0 therefore says nothing about the ammunition
  // fields beside it.
  c.alliedStartAmmoWeapon1 = ClassInt(instance, c, "Class%sAlliedStartAmmoWeapon1");
  c.alliedStartAmmoWeapon2 = ClassInt(instance, c, "Class%sAlliedStartAmmoWeapon2");
  c.alliedStartAmmoGrenade = ClassInt(instance, c, "Class%sAlliedStartAmmoGrenade");
  c.alliedPickupAmmoWeapon1 = ClassInt(instance, c, "Class%sAlliedPickupAmmoWeapon1");
  c.alliedPickupAmmoWeapon2 = ClassInt(instance, c, "Class%sAlliedPickupAmmoWeapon2");
  c.alliedPickupAmmoGrenade = ClassInt(instance, c, "Class%sAlliedPickupAmmoGrenade");
  c.axisStartAmmoWeapon1 = ClassInt(instance, c, "Class%sAxisStartAmmoWeapon1");
  c.axisStartAmmoWeapon2 = ClassInt(instance, c, "Class%sAxisStartAmmoWeapon2");
  c.axisStartAmmoGrenade = ClassInt(instance, c, "Class%sAxisStartAmmoGrenade");
  c.axisPickupAmmoWeapon1 = ClassInt(instance, c, "Class%sAxisPickupAmmoWeapon1");
  c.axisPickupAmmoWeapon2 = ClassInt(instance, c, "Class%sAxisPickupAmmoWeapon2");
  c.axisPickupAmmoGrenade = ClassInt(instance, c, "Class%sAxisPickupAmmoGrenade");
}

// Builds a look curve of five points from three properties. The array reference in the signature
// accepts exactly three keys, so a list of another length fails to compile instead of being read
// past its end.
void ReadLookCurve(FlexPropHandle instance, const uint32_t (&keys)[3], TuningCurve& curve) {
  // The ten floats are five pairs of input and output. Inputs are fixed at 0, 0.4, 0.7, 0.99 and
  // 1; the node supplies the outputs for the middle three, and the ends are pinned to 0 and 1.
  // Properties of 0.2, 0.5 and 0.9 give the points (0, 0), (0.4, 0.2), (0.7, 0.5), (0.99, 0.9) and
  // (1, 1). The outputs aren't checked for order or range, so a curve that falls in the middle is
  // passed on as it stands.
  const float values[10] = {0.0f,  0.0f, 0.4f, FlexProp_GetFloat(instance, keys[0]),
                            0.7f,  FlexProp_GetFloat(instance, keys[1]),
                            0.99f, FlexProp_GetFloat(instance, keys[2]),
                            1.0f,  1.0f};
  curve.Set(values);
}

// The physics layer's source of hit-zone factors once a level has tuned the player.
HitZoneScaleFactors PlayerTuningHitZoneFactors() {
  // Game mode and difficulty are asked for on each call and not stored when the node is read, so a
  // change of either shows in the next result without a new read. The scales likewise come from
  // the global block as it is at that moment, which means a block passed to ReadTuningKey by other
  // means has no influence here.
  const PlayerServices& services = GetPlayerServices();
  return PickHitZoneScaleFactors(gPlayerTuning.hitZoneScales, services.IsMultiplayer(),
                                 services.GetDifficulty());
}

// Handed to the registry by address, so it needs static storage. It stands above the flag below
// because objects in one source file are initialised in order of definition, and the registration
// must find it already constructed.
NodeType gPlayerTuningNodeType;
// The initialiser exists for its side effect: it registers the node type during static
// initialisation, without a call from start-up code. The flag reads false until that has happened,
// so another file's static initialiser can't count on it being true.
const bool gPlayerTuningRegistered = [] {
  NodeType_Register(&gPlayerTuningNodeType, "PlayerTuning", ReadPlayerTuning);
  return true;
}();

}  // namespace

TuningCurve LinearLookCurve() {
  const float values[10] = {0.0f, 0.0f, 0.4f, 0.4f, 0.7f, 0.7f, 0.99f, 0.99f, 1.0f, 1.0f};
  return TuningCurve(values);
}

// Never returns null, so callers need no check, but they also can't tell from the result that an
// index was out of range: -1 gives the first record, just as 0 does. The pointer leads into this
// block, not to a copy, so its contents follow the next read.
const PlayerClassTuning* PlayerTuning::Class(int32_t index) const {
  // The index may follow a slot value a peer set; the block holds one record, which every
  // index reads.
  if (index < 0 || index >= kPlayerClassCount) return &classes[0];
  return &classes[index];
}

// Covers the three difficulties 0, 1 and 2 and returns what the node gave, unchecked. Any other
// number yields 1.0 and not 0, so an unknown difficulty still gives a positive maximum. The
// multiplayer maximum is a separate member that this method doesn't consider; a caller in a
// multiplayer game has to pick it itself.
float PlayerTuning::MaxHealthForDifficulty(int32_t difficulty) const {
  switch (difficulty) {
    case 0:
      return maxHealthEasy;
    case 1:
      return maxHealthNormal;
    case 2:
      return maxHealthHard;
    default:
      return 1.0f;
  }
}

// Same mapping as MaxHealthForDifficulty, but an unknown difficulty gives no revives at all, where
// the health getter falls back to 1.0.
int32_t PlayerTuning::RevivesForDifficulty(int32_t difficulty) const {
  switch (difficulty) {
    case 0:
      return revivesEasy;
    case 1:
      return revivesNormal;
    case 2:
      return revivesHard;
    default:
      return 0;
  }
}

// Gives write access to the shared block, not a copy: a change made through the reference is seen
// by every other reader at once, and a later node read overwrites the members it covers.
PlayerTuning& GetPlayerTuning() { return gPlayerTuning; }

// Puts every member back to its default by assigning a fresh block over the old one, the
// controller flag and the class records included. The hit-zone source, once installed, isn't
// removed; it goes on reading this block and so works from the default scales until the next node
// is read.
void ResetPlayerTuning() { gPlayerTuning = PlayerTuning{}; }

// Besides reporting the flag, a call from elsewhere gives the linker a reference into this object
// file. Without any such reference, a file in a static library may be left out, and the
// registration with it.
bool PlayerTuning_NodeTypeRegistered() { return gPlayerTuningRegistered; }

// Exposes the table so that other code can walk it, for example to apply the accessors to a block
// of its own. count may be null when just the pointer is wanted. The table is constant and has
// static storage, so the pointer never goes stale and must not be freed.
const PlayerTuningKey* PlayerTuningKeys(int32_t* count) {
  if (count != nullptr) {
    *count = static_cast<int32_t>(sizeof kPlayerTuningKeys / sizeof kPlayerTuningKeys[0]);
  }
  return kPlayerTuningKeys;
}

// The reader registered for "PlayerTuning" nodes. It updates the global block in place: values
// covered by the node replace those of an earlier one, while members that no step here touches
// keep what they had. It doesn't call ResetPlayerTuning, so a caller who wants a clean start has
// to do that first.
void ReadPlayerTuning(WorldEntry* entry) {
  // Without an instance nothing is changed: the block keeps its earlier values and the hit-zone
  // source isn't installed by this call.
  if (entry == nullptr || entry->instance == nullptr) return;
  FlexPropHandle instance = entry->instance;
  PlayerTuning& tuning = gPlayerTuning;
  // Decided once, before anything is written, so the shared rows and both curves follow the same
  // answer. A nonzero flag means rows 31, 32, 60 and 61 and the look curves are left as they are;
  // with zero they are taken from the node.
  const bool keepControllerValues = tuning.curvesFromController != 0;
  // Block order: word 24 comes before the two values that subtract it only in the table, so
  // it is read first.
  for (const PlayerTuningKey& key : kPlayerTuningKeys) {
    // Rows 22 and 23 are put off to the second loop because row 24, which they subtract, comes
    // after them. In a single loop they would use the offset left by the previous node: with an
    // old base of 1.5, a new one of 1.75 and a property of 2, the result would be 0.5 instead of
    // 0.25.
    if (key.conversion == PlayerTuningConversion::kMinusBaseOffset) continue;
    if (key.sharedWithController && keepControllerValues) continue;
    ReadTuningKey(key, instance, tuning);
  }
  // By now kept024 holds this node's value, so the subtraction is right whatever the order of the
  // rows. This loop doesn't look at sharedWithController; both rows it picks have it false, and a
  // new row that needs both properties would need the test here as well.
  for (const PlayerTuningKey& key : kPlayerTuningKeys) {
    if (key.conversion == PlayerTuningConversion::kMinusBaseOffset) {
      ReadTuningKey(key, instance, tuning);
    }
  }
  // Words 3 and 4 have no row in the table, so no property can change them. Setting them on each
  // read means they also return to these values after a reset.
  tuning.kept003 = 0.41f;
  tuning.kept004 = 1.2f;
  // Class records are read regardless of the controller flag, which protects just the shared rows
  // and the curves.
  for (PlayerClassTuning& record : tuning.classes) ReadClassTuning(instance, record);
  if (!keepControllerValues) {
    ReadLookCurve(instance, kLookYawCurveKeys, tuning.lookYawCurve);
    ReadLookCurve(instance, kLookPitchCurveKeys, tuning.lookPitchCurve);
    tuning.curvesFromController = 0;
  }
  // Installed last, when the block is complete, so the physics layer can't ask for factors from a
  // half-read node. Repeating this for each node is harmless, as it hands over the same function,
  // which looks up the current scales when called.
  SetHitZoneScaleSource(&PlayerTuningHitZoneFactors);
}
