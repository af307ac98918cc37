#pragma once

#include "object/scene/world_update.h"
#include "player/bot_spawner.h"

// The server's answers to the world update: the game settings' multiplayer flag and the round
// state. The composition root installs them at start-up.
WorldUpdateServices& ServerWorldUpdateServices();

// The bot roster's game settings as the core game and the current level give them (the
// composition root installs them with the world's answers).
BotGameSettings ServerBotSettings();
