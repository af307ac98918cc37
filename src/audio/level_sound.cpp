#include "audio/level_sound.h"

// TODO(pending): nothing to start, reset or release yet.

void SoundEvents_LevelEnd() {}
