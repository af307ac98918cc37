#pragma once

class LevelNodeServices;

// The level-logic nodes that hurt, end the level or block the AI ask the game through these
// services, which the composition root installs at start-up: the frame counter, the session's
// kind, the level end and its result, and the sounds.
LevelNodeServices& ServerLevelNodeServices();
// Whether they are the installed ones (start-up checks it).
bool LevelNodeServicesInstalled();
