/*
 * Defines the global settings record that the CApplication constructor clears and fills.
 */
#include "server/core_game_settings.h"

SCoreGameSettings gCoreGameSettings;
