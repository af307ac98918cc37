#pragma once

#include <cstdint>

class GameModeServices;

// The game modes of the level logic ask the round rules through these services, which the
// composition root installs at start-up: the core's limit, scores and flags, and the round end.
GameModeServices& ServerGameModeServices();
// Whether they are the installed ones and the level logic's node types are registered
// (start-up checks it).
bool GameModeServicesInstalled();

// What the round end plays for a winning team: the live mode's value for Allied (team 1),
// Axis (team 2) or no winner (any other team); -1 without a live mode.
int32_t RoundEndOutcomeValue(int32_t winningTeam);
