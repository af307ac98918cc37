#include "weapons/explosion.h"

namespace {

struct ExplosionSizeRow {
  float radius;
  float damage;
  int32_t cameraShakeKind;
};

// Classes 1 to 5; row 0 serves every other class.
constexpr ExplosionSizeRow kExplosionSizes[] = {
    {5.0f, 100.0f, 0}, {7.5f, 150.0f, 3}, {10.0f, 200.0f, 4},
    {15.0f, 250.0f, 5}, {25.0f, 500.0f, 5}, {50.0f, 1000.0f, 5},
};

const ExplosionSizeRow& ExplosionSizeOf(int32_t sizeClass) {
  return kExplosionSizes[sizeClass >= 1 && sizeClass <= 5 ? sizeClass : 0];
}

}  // namespace

float ExplosionRadiusForSize(int32_t sizeClass) { return ExplosionSizeOf(sizeClass).radius; }
float ExplosionDamageForSize(int32_t sizeClass) { return ExplosionSizeOf(sizeClass).damage; }

CExplosion CExplosion::OfSize(int32_t sizeClass, const RQ::Vector3& position) {
  CExplosion explosion;
  const ExplosionSizeRow& row = ExplosionSizeOf(sizeClass);
  explosion.sizeClass = sizeClass;
  explosion.position = position;
  explosion.radius = row.radius;
  explosion.damage = row.damage;
  explosion.cameraShakeKind = row.cameraShakeKind;
  return explosion;
}

CExplosion::~CExplosion() = default;

void CExplosion::Explode() {}

void CExplosion::Apply(CGameObject*) {}
