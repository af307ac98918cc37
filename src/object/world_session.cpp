#include "object/world_session.h"

// TODO(pending): the bot spawner; the compartment streamer is made in compartment_streamer.cpp.
