#pragma once

#include "player/character/character_hooks.h"

// The character factory's pool settings: the game's network role and the common data's pool
// sizes (the composition root installs this as the factory's source).
CharacterPoolSettings ServerCharacterPoolSettings();
