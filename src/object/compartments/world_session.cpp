#include "object/compartments/world_session.h"

// The compartment streamer is made in compartment_streamer.cpp; the bot spawner of an off-line
// game is the player layer's (player/bot_spawner.h).
