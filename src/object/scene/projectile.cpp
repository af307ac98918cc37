/*
 * Stops a projectile: no ticks left and no further collisions, though its velocity stays.
 */
#include "object/scene/projectile.h"

void CProjectile::Stop() {
  lifetime_ = 0.0f;
  SetCollisionLayer(kNoCollisionLayer);
}
