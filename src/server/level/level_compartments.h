#pragma once

// The compartment streamer's side of the level: which level it streams (its folder, name and
// two numbers, the shared compartment's data in the level data). The composition root installs
// it at start-up with the game's frame counter and the compartments' world nodes, and takes
// them back at shutdown. Main thread only.

#include <cstdint>

struct CompartmentLevelSource;

// The level data's shared compartment: its component file and collision database.
constexpr uint32_t kSharedComponentsField = 0x84045AC1u;  // "SharedCPT"
constexpr uint32_t kSharedDatabaseField = 0x5E7E38C5u;    // "SharedCDB"

// Whether the streamer's level source, frame counter and node hooks are the level's.
bool LevelCompartments_Installed();
// The current level as the streamer sees it; false without a current level or its folder.
bool LevelCompartments_Source(CompartmentLevelSource* out);
