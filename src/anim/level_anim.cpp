#include "anim/level_anim.h"

// TODO(pending): nothing to start, reset or release yet.

void AnimRelocation_Apply() {}
void AnimPlayback_LevelEnd() {}
void AnimData_LevelEnd() {}
void AnimBanks_LevelEnd() {}
void AnimTracks_LevelEnd() {}
void AnimTracks_Reset() {}
