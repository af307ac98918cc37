#pragma once

struct SpawnedObjectNetHooks;

// The spawned objects' network answers of the server: its session is networked when the
// core game says so, it is always the session's server, and spawns are announced through the
// session's spawn manager. The composition root installs them at start-up and puts the
// off-line answers back at shutdown.
const SpawnedObjectNetHooks& ServerSpawnNetHooks();
