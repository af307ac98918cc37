#pragma once

// The world object model's per-session objects, created at each session start.

// The detail-level manager, created once (lod_manager.h).
#include "object/scene/lod_manager.h"

// The streamer of the level's compartments, made new for every session (compartment_streamer.h).
void CompartmentStreamer_Create();
