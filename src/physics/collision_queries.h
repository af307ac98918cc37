#pragma once

// What the game asks of the physics world: the nearest thing along a segment, the ground under
// (or over) a point, and the surface material a hit struck. Fractions run from 0 at the start
// to 1 at the end of the segment; 1.0 means no hit. Without a world nothing is hit. Main thread.

#include <cstdint>

#include "physics_kit/physics_kit.h"

// The nearest accepted hit, skipping hits on bodies owned (property 1) by `ignoreA`, and by
// `ignoreB` when it is given; a body without an owner is never skipped. `fraction` (may be
// null) gets the hit's fraction, or 1.0.
bool PhysicsRayCast(const float from[3], const float to[3], const void* ignoreA, float* fraction,
                    const void* ignoreB, uint32_t filterWord);
// The nearest accepted hit without owners; writes `fraction` (may be null) only on a hit.
bool CastRayFraction(const float from[3], const float to[3], float* fraction,
                     uint32_t filterWord);
// Casts down and up by `reach` from the point and moves it onto the nearer hit (the upward
// one on a tie); false and the point unchanged when neither hits.
bool ProbeGround(float position[3], float reach, uint32_t filterWord);

// The material id of a hit triangle: 0 without a surface map (property 3) on the body, for a
// key past the map, or without a current surface table.
uint32_t SurfaceMaterialOfHit(const PhysicsKit::Collidable* body, uint32_t shapeKey);
// Whether the body's or phantom's property list holds the key.
bool PhysicsObject_HasProperty(const PhysicsKit::Collidable* object, uint32_t key);
