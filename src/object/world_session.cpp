#include "object/world_session.h"

// TODO(pending): the detail-level manager and the bot spawner; the compartment streamer is made
// in compartment_streamer.cpp.
void CLodManager::Create() {}
void CBotSpawner::Create() {}
