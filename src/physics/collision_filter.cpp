#include "physics/collision_filter.h"

// TODO(pending): the game's pair and ray rules.
void InstallGameCollisionFilter() {}
