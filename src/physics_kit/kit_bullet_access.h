#pragma once

// What the kit's own files built on Bullet (not its callers) need of the world and the records
// that physics_kit.cpp keeps. Include only from .cpp files of this folder.

#include <btBulletCollisionCommon.h>

#include <cstdint>
#include <memory>

#include "physics_kit/physics_kit.h"

namespace PhysicsKit {
namespace KitAccess {

// Null without a world.
btCollisionWorld* BulletWorld();
btCollisionObject* BulletObject(const Collidable* record);
const Collidable* RecordOf(const btCollisionObject* object);
// The convex a shape stands for and its place in the shape's frame (a capsule off the origin
// sits in a one-child wrapper); false for anything that is not one convex.
bool ConvexOf(const Shape* shape, const btConvexShape** convex, btTransform* local);
// The pair filter's answer for two words (true without one).
bool PairAllowed(uint32_t wordA, uint32_t wordB);
// The key a contact on the object's child or triangle `index` reports.
uint32_t ShapeKeyOf(const btCollisionObject* object, int index);
// A box phantom reports bounding-box overlaps only; it never stands in anyone's way.
bool IsBoxPhantom(const btCollisionObject* object);
// A fixed-only mesh shape under Bullet's own tree over the arrays, which it keeps; a ray's
// shape key is the triangle index. One reference, like every maker.
Shape* MakeMeshShape(std::unique_ptr<btTriangleIndexVertexArray> arrays, float margin);

}  // namespace KitAccess
}  // namespace PhysicsKit
