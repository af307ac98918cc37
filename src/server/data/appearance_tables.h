#pragma once

// The appearances each side may use: for sides 1 (Allied), 2 (Axis) and 3, six entries of
// two appearance name hashes. A client's avatar is checked against them, and each hash has
// an appearance lock of the unlock table.

#include <cstdint>

constexpr int32_t kAppearanceSides = 3;
constexpr int32_t kAppearanceEntriesPerSide = 6;
// Hashes per column: sides 1 to 3, entries 1 to 6 in order.
constexpr int32_t kAppearanceColumnLength = kAppearanceSides * kAppearanceEntriesPerSide;

// The appearances that the debug INI gives the local team slots.
constexpr uint32_t kAppearanceSlotsOneAndThree = 0x50B61AB4u;
constexpr uint32_t kAppearanceSlotsTwoAndFour = 0x4AE41C43u;
// The first appearance of the first side: what a player without a uniform wears.
constexpr uint32_t kAppearanceFirstOfFirstSide = 0x4AE41C43u;

// True when the hash is one of the side's twelve; false for a side other than 1, 2 or 3.
bool IsAppearanceAllowed(uint32_t appearanceHash, int32_t side);

// The first place (0 to 17) of the hash in the second-hash column, or -1.
int32_t SecondColumnIndex(uint32_t appearanceHash);
// The first place (0 to 17) of the hash in the first-hash column, or -1.
int32_t FirstColumnIndex(uint32_t appearanceHash);
