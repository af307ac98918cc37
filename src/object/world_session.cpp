#include "object/world_session.h"

// TODO(pending): the detail-level manager, the bot spawner and the compartment streamer.
void CLodManager::Create() {}
void CBotSpawner::Create() {}
void CompartmentStreamer_Create() {}
