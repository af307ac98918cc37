#pragma once

// The record a hit hands to the object that made it (OnContact) or took it (OnHitBy).

#include <cstdint>

#include "engine/math/vector.h"
#include "physics_kit/physics_kit.h"

class CGameObject;

class ContactList {
 public:
  static constexpr int32_t kCapacity = 2;

  struct Point {
    RQ::Vector3 normal;
    RQ::Vector3 position;
    // The hit triangle's surface record; null when the body has no surface map or the
    // triangle is not in it.
    const PhysicsKit::SurfaceRecord* surface;
    // The hit sub-part (triangle or child index), PhysicsKit::kNoShapeKey for none.
    uint32_t subPart;
  };

  // Bit 0: the record holds a hit.
  static constexpr uint32_t kFlagHit = 1;

  CGameObject* hitObject = nullptr;
  CGameObject* source = nullptr;
  float dt = 0.0f;
  float fraction = 0.0f;
  uint32_t flags = 0;
  uintptr_t shapeUserWord = 0;
  int32_t capacity = kCapacity;
  int32_t count = 0;
  Point points[kCapacity] = {};

  // The contact a hit is read from (its surface and point); null for a record without one.
  const Point* FirstPoint() const { return count > 0 ? &points[0] : nullptr; }

  // False when full.
  bool AddPoint(const Point& point) {
    if (count >= capacity) return false;
    points[count++] = point;
    return true;
  }
};
