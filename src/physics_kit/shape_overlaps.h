#pragma once

// What a shape placed in the world touches right now: the one-off query of an explosion's
// sphere. A phantom added for it would have no overlap pairs until the next step, so the
// shape is tested against the world at once. Main thread only.

#include <cstdint>
#include <vector>

#include "physics_kit/physics_kit.h"

namespace PhysicsKit {

// Every collidable the pair filter lets meet `filterWord` that touches or penetrates the
// shape (one convex) at the position, once each, with the shape key of its first contact, in
// the order the world reports them. Box phantoms never count. Cleared first; empty without a
// world or for another kind of shape.
void CollectShapeOverlaps(const Shape* shape, const Vec3& position, uint32_t filterWord,
                          std::vector<Overlap>* overlaps);

}  // namespace PhysicsKit
