#pragma once

// The server's answers to the world update: the game settings' multiplayer flag and the round
// state. Installed once at start-up.
void InstallWorldUpdateServices();
