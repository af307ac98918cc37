#pragma once

// The spawned objects' network answers of the server: its session is networked when the
// core game says so, it is always the session's server, and spawns are announced through the
// session's spawn manager.
void InstallSpawnedObjectNetHooks();
// Puts back the off-line answers.
void RemoveSpawnedObjectNetHooks();

// A dying avatar's weapon lies on the ground as a pick-up of the level's spawned objects,
// found by its weapon type: the avatars' drop service and the pool's player-weapon look-up.
void InstallDroppedPickups();
void RemoveDroppedPickups();
bool DroppedPickupsInstalled();
