#pragma once

// Geometry helpers of the spawn, player, weapon and scene code.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"

// The collision filter of the ground ray.
constexpr uint32_t kGroundRayFilter = 19;
// The ground ray starts this far above the position and ends this far below it.
constexpr float kGroundRayAbove = 0.2f;
constexpr float kGroundRayBelow = 20.0f;

// The transform of the ground under the position: the identity rotation with the nearest hit
// of the ground ray as its translation, or the ray's start when nothing is hit (false then).
bool SnapToGround(const RQ::Vector3& position, RQ::Matrix4& out);

// matrix = R x matrix, R the rotation by the angle about the unit axis (Rodrigues form),
// without translation.
void RotateAboutAxis(RQ::Matrix4& matrix, const RQ::Vector3& axis, float angle);
