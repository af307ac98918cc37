#pragma once

#include <cstdint>

// The player module's services as the server answers them: the core game's settings and
// slots, the main loop's flags, the session role and the kill message, and for the hit
// response the game time, weapon categories, the local statistics record and the networked
// players' score counters. The composition root installs them at start-up.
class PlayerServices;
PlayerServices& ServerPlayerServices();
// True once the server's answers are the installed ones and the player tuning's node type and
// the player states' class factory are registered.
bool PlayerServicesInstalled();
// The level's drop tables (a layer above): of two weapon network indexes the one the side's
// (1 Allied, 2 Axis) weights favour. Unset, an ammunition box feeds the first weapon.
using DropItemChooser = int32_t (*)(int32_t side, int32_t indexA, int32_t indexB);
void PlayerServices_InstallDropItemChooser(DropItemChooser chooser);
DropItemChooser PlayerServices_DropItemChooser();
// The core game's player counters: a statistic reaches the squad-command meter of the level's
// own player of that index.
class PlayerStatCounters;
PlayerStatCounters& ServerPlayerStatCounters();
