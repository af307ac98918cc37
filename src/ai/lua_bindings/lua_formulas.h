#pragma once

// The arithmetic of the game functions that the animation scripts call, apart from the
// interpreter and the characters they read: the avatar body's blends, the codes that the data
// compares, and how a script's number becomes a state choice. All in single precision, as the
// scripts' numbers are. No Lua here.

#include <cstddef>
#include <cstdint>

namespace LuaFormulas {

// The movement angle a (radians, within -pi .. pi) clamped to -pi/2 .. pi/2, then mapped
// onto 0 .. 1: 0.5 straight ahead.
float ForwardBlend(float angle);
// The same of the angle turned half a circle: 0.5 straight behind.
float BackwardBlend(float angle);
// a / 2 pi + 0.5, within 0 .. 1.
float StrafingBlend(float angle);
// The peek held within +-limit: 1.0, or lean + 1.5 below a lean of -0.5, or 1.5 - lean above
// 0.5.
float PeekWithinLean(float peek, float lean);
// The horizontal length of a velocity per tick, in units per second.
float HorizontalSpeed(float vx, float vy);
// health / maximum; 0 when the maximum is not above 0.
float HealthFraction(float health, float maxHealth);

// The state a script's number chooses: NaN gives 0; anything else is held within the
// signed 32-bit range and truncated toward zero.
int32_t StateChoiceOf(double value);

// The codes the animation data compares.
// The first slot's weapon: 2 for 0x8F243751 and 0x985ED31C, 1 for 0x51CE3554, else 0.
int32_t WeaponTypeCode(uint32_t typeId);
// The avatar body's held weapon: 2 for 0x902BB5DE, 0x8F243751 and 0x985ED31C, else 1.
int32_t HeldWeaponTypeCode(uint32_t typeId);
// The last hit's bullet word: 1 for 2, 6, 18, 19 and 20; 2 for 3 and 24; else 0.
int32_t BulletTypeCode(uint32_t word);
// The damage record's state: 1 for 0, 2 for 1, 3 for any other.
int32_t HealthStateCode(uint32_t state);
// The rig definition's kind: 1 for 0xA1C898CE, 2 for 0xA2A77435, else 0.
int32_t AirDropRigCode(uint32_t kind);
// Whether the rig's flag word (masked with 0xFFF00) shows the side in full: "left" both
// 0x200 and 0x400, "right" both 0x8000 and 0x10000, the side's letters in either case; any
// other side word (of `length` bytes) is false.
bool RigHasFullVisibility(uint32_t flags, const char* side, size_t length);

}  // namespace LuaFormulas
