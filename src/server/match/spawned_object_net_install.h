#pragma once

#include <cstdint>

#include "engine/math/vector.h"

struct SpawnedObjectNetHooks;

// The spawned objects' network answers of the server: its session is networked when the
// core game says so, it is always the session's server, and spawns are announced through the
// session's spawn manager. The composition root installs them at start-up and puts the
// off-line answers back at shutdown.
const SpawnedObjectNetHooks& ServerSpawnNetHooks();

// A dying avatar's weapon, as a pick-up of the level's spawned objects lying at the point
// (found by its weapon type): the avatars' drop service.
void ServerSpawnDroppedPickup(uint32_t typeId, const RQ::Vector3& at, uint32_t rounds, uint32_t kind);
