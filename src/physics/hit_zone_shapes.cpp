#include "physics/hit_zone_shapes.h"

// TODO(pending): the character hit-zone shapes.
void HitZoneSets_Init() {}
void HitZoneSets_ReleaseAll() {}
