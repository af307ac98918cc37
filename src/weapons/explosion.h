#pragma once

// An explosion: a short-lived descriptor built on the stack, applied once with Explode and
// thrown away. Thrown bullets, level logic, scripted gags and smart objects build them, the
// latter three by size class. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"

class CGameObject;

// The radius in metres of a sized explosion (classes 1 to 5; 5 m for any other).
float ExplosionRadiusForSize(int32_t sizeClass);
// Its full damage (100 for any other class).
float ExplosionDamageForSize(int32_t sizeClass);

class CExplosion {
 public:
  // Size class 0, everything zero, no damage kind (-1), no instigator.
  CExplosion() = default;
  // The sized explosion of that class at the position.
  static CExplosion OfSize(int32_t sizeClass, const RQ::Vector3& position);
  virtual ~CExplosion();

  // Applies the explosion to the world.
  // TODO(pending): Thrown bullets, explosions, ...: the overlap query, falloff, damage, push
  // and player effects; nothing is hurt yet.
  void Explode();
  // One object; the caller has found it inside the sphere.
  virtual void Apply(CGameObject* target);

  int32_t sizeClass = 0;
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  RQ::Vector3 targetPosition{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  float damage = 0.0f;
  int32_t damageKind = -1;
  CGameObject* instigator = nullptr;
  int32_t cameraShakeKind = 0;
  uint32_t shapeKey = 0;
  uint8_t fullDamageToInstigator = 0;
  uint8_t credited = 0;
};
