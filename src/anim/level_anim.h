#pragma once

// What a level's start, level change and teardown call in the animation module, in the order
// that the level code's lists fix.

// Relocates the level's shared animation table (the level data's resource 0x6468A0A7) once per
// level; false when it is damaged (refused with one line).
bool AnimRelocation_Apply();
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

// The name key of the level data's shared animation table.
constexpr unsigned kLevelAnimationTableKey = 0x6468A0A7u;
