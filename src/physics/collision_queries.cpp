/*
 * Answers the game's ray, ground and surface questions by passing them to the physics kit.
 * PhysicsRayCast gathers every hit so that it can pass over those of two given owners, while
 * CastRayFraction takes the kit's closest hit and serves ProbeGround. Fractions run from 0 at the
 * ray's start to 1 at its end. Nothing is kept between calls.
 */
#include "physics/collision_queries.h"

#include <cstring>

#include "physics_kit/surface_table.h"

namespace {

PhysicsKit::Vec3 QueryPoint(const float p[3]) { return PhysicsKit::Vec3{p[0], p[1], p[2]}; }

// Whether a hit on this record is offered to the nearest-hit rule.
bool OwnerAccepted(const PhysicsKit::Collidable* hit, const void* ignoreA, const void* ignoreB) {
  const PhysicsKit::Collidable* root = hit != nullptr ? hit->root : nullptr;
  const PhysicsKit::Property* owner =
      root != nullptr ? root->FindProperty(PhysicsKit::kPropertyOwner) : nullptr;
  // A hit without an owner cannot be ignored.
  if (owner == nullptr) return true;
  const void* object = reinterpret_cast<const void*>(owner->value);
  // A null ignore pointer matches nothing, not even an owner stored as null.
  if (ignoreA != nullptr && object == ignoreA) return false;
  return ignoreB == nullptr || object != ignoreB;
}

}  // namespace

bool PhysicsRayCast(const float from[3], const float to[3], const void* ignoreA, float* fraction,
                    const void* ignoreB, uint32_t filterWord) {
  // Every hit, nearest first: the first accepted one is the nearest accepted hit.
  PhysicsKit::AllHitsRayCollector hits;
  PhysicsKit::CastRay(QueryPoint(from), QueryPoint(to), filterWord, hits, true);
  for (const auto& hit : hits) {
    if (!OwnerAccepted(hit.collidable, ignoreA, ignoreB)) continue;
    if (fraction != nullptr) *fraction = hit.fraction;
    return true;
  }
  // A miss reports the full length here, whereas CastRayFraction leaves `fraction` untouched.
  if (fraction != nullptr) *fraction = 1.0f;
  return false;
}

bool CastRayFraction(const float from[3], const float to[3], float* fraction,
                     uint32_t filterWord) {
  PhysicsKit::AllHitsRayCollector::Hit hit{};
  if (!PhysicsKit::CastRayClosest(QueryPoint(from), QueryPoint(to), filterWord, true, &hit)) {
    return false;
  }
  if (fraction != nullptr) *fraction = hit.fraction;
  return true;
}

// Moves the position to the nearer surface above or below, or leaves it alone when both rays miss.
// With reach 2, a hit at 0.5 below and 0.25 above raises z by 0.5.
bool ProbeGround(float position[3], float reach, uint32_t filterWord) {
  const float down[3] = {position[0], position[1], position[2] - reach};
  const float up[3] = {position[0], position[1], position[2] + reach};
  float downFraction = 1.0f;
  float upFraction = 1.0f;
  const bool downHit = CastRayFraction(position, down, &downFraction, filterWord);
  const bool upHit = CastRayFraction(position, up, &upFraction, filterWord);
  if (!downHit && !upHit) return false;
  // On equal fractions the upward hit wins.
  const bool takeUp = upHit && (!downHit || upFraction <= downFraction);
  const float* end = takeUp ? up : down;
  const float f = takeUp ? upFraction : downFraction;
  for (int i = 0; i < 3; ++i) position[i] += (end[i] - position[i]) * f;
  return true;
}

// 0 covers a null body, a missing record and a table entry of 0 alike; callers that need to tell
// them apart must check first.
uint32_t SurfaceMaterialOfHit(const PhysicsKit::Collidable* body, uint32_t shapeKey) {
  if (body == nullptr) return 0;
  const PhysicsKit::SurfaceRecord* entry = body->SurfaceFor(shapeKey);
  if (entry == nullptr) return 0;
  // Four 16-bit values; the fourth indexes the table.
  uint16_t surfaceIndex = 0;
  std::memcpy(&surfaceIndex, reinterpret_cast<const unsigned char*>(entry) + 6,
              sizeof surfaceIndex);
  return SurfaceTable_GetShort3(surfaceIndex);
}

bool PhysicsObject_HasProperty(const PhysicsKit::Collidable* object, uint32_t key) {
  return object != nullptr && object->FindProperty(key) != nullptr;
}
