#pragma once

// TODO(pending): what a level's start, level change and teardown call here; declared with the
// least behaviour (nothing) until this folder builds them. The level code calls them in the order
// that its lists fix.

// Relocates the level's animation data (the level data's first resource).
void AnimRelocation_Apply();
void AnimPlayback_LevelEnd();
void AnimData_LevelEnd();
void AnimBanks_LevelEnd();
void AnimTracks_LevelEnd();
void AnimTracks_Reset();
