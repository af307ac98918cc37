#pragma once

// What a level's start, level change and teardown call in the animation module, in the order
// that the level code's lists fix.

#include <cstdint>

// Relocates the level's shared animation table (the level data's resource 0x6468A0A7, with the
// size the resource table gives it) once per level. False when it is damaged, or when a bank
// streamed for this level was refused (each refused with one line): the load fails.
bool AnimRelocation_Apply(const void* table, uint32_t size);
// The transition map of the level goes.
void AnimPlayback_LevelEnd();
// The registered entries, the animated-object and skeleton registries, and the level table go.
void AnimData_LevelEnd();
// The banks go from their slots and names.
void AnimBanks_LevelEnd();
void AnimTracks_LevelEnd();
void AnimTracks_Reset();
// The start of a frame: no joint mask stays in force from the frame before.
void AnimFrame_Begin();
