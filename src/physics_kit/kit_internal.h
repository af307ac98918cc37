#pragma once

// What the kit's own files share about its Bullet side; never included outside
// src/physics_kit.

#include <btBulletCollisionCommon.h>

#include "physics_kit/physics_kit.h"

namespace PhysicsKit {

// The record's Bullet object; null for a record the world does not hold.
btCollisionObject* KitObjectOf(const Collidable* record);
// The world's collision side; null without a world.
btCollisionWorld* KitCollisionWorld();

// Called by the step after Bullet has run it, and by the removal of a body.
void DispatchContactListeners();
void ForgetContactListeners(const Collidable* record);

}  // namespace PhysicsKit
