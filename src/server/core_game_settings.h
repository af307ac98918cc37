#pragma once

#include <cstdint>

// TODO(pending): the settings record gets all its fields and accessors with the core game
// object; until then it holds only what the application object's construction sets.
struct SCoreGameSettings {
  int32_t difficulty = 0;
};

extern SCoreGameSettings gCoreGameSettings;
