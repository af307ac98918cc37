#pragma once

// The direction of one pellet: the fire direction turned about an axis perpendicular to it by
// a random angle in [-spread, spread), then about itself by a random angle in [0, 2 pi),
// drawn in that order from the program's random generator. Every peer that seeds the
// generator alike draws the same pellets.

#include "engine/math/vector.h"

// cross((0, 1, 0), d) when |d.y| <= |d.x|, else cross((1, 0, 0), d).
RQ::Vector3 PelletPerpendicular(const RQ::Vector3& d);
// v turned by angle about the axis (right-handed; the axis need not be unit length). A zero
// axis leaves v as it is.
RQ::Vector3 TurnAboutAxis(const RQ::Vector3& v, const RQ::Vector3& axis, float angle);
// Normalised.
RQ::Vector3 PelletDirection(const RQ::Vector3& d, float spread);
