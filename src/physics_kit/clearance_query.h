#pragma once

// Whether a shape would fit where it is to be placed: the stance change's test of the taller
// capsule. Main thread only.

#include <cstdint>
#include <vector>

#include "physics_kit/physics_kit.h"

namespace PhysicsKit {

// True for a collidable that must not count (the asker's own phantom, layers that never
// block); null: every collidable counts.
using ClearanceSkip = bool (*)(void* context, const Collidable* other);

// Whether the shape (one convex: a sphere, capsule, box or hull, or one of these under a
// transform) placed at the position and rotation penetrates any collidable of the world that
// the pair filter lets meet `filterWord`. Box phantoms never count. False without a world or for
// another kind of shape.
bool ShapePenetratesAny(const Shape* shape, const Vec3& position, const Quat& rotation,
                        uint32_t filterWord, ClearanceSkip skip, void* context);

// Every collidable the shape placed so penetrates now, once each, in the order the kit finds
// them: the same test as ShapePenetratesAny, answered at once rather than after a step (as
// CollectOverlaps of a phantom is). `out` is cleared first; empty without a world.
void CollectPenetrations(const Shape* shape, const Vec3& position, const Quat& rotation,
                         uint32_t filterWord, ClearanceSkip skip, void* context,
                         std::vector<const Collidable*>* out);

}  // namespace PhysicsKit
