#pragma once

// The round end's score hooks on the networked players' score counters: each player's round
// won or lost, his round on the map, and his score report queued for the online service.

#include "server/match/round_end.h"

RoundEndScoreHooks RoundEndScoreHooksOfServer();
