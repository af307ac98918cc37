#pragma once

// Which detail of the statistics a weapon or an event counts under; the single-player
// statistics, the unlock conditions and the multiplayer score reports share these tables.

#include <cstdint>

constexpr int32_t kDefaultWeaponStatCategory = 4;
constexpr int32_t kNoStatKind = -1;

// The detail index (0 to 15) of statistic kind 0 for a weapon name hash; 4 for any other.
int32_t GetWeaponStatCategory(uint32_t weaponHash);
// The statistic kind that an event code counts as; kNoStatKind for a code without one.
int32_t GetEventStatKind(int32_t eventCode);
