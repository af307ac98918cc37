#pragma once

// The pooled list lives below the game folders, which share it.
#include "engine/node_pool.h"
