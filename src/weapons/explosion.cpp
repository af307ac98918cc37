/*
 * Applies a blast to the objects its sphere overlaps. Explode gathers the overlaps, reduces them
 * to one record per target and leaves that record's position and shape key in the members that
 * Apply and the occlusion probes read. Apply then works out the damage from the distance and
 * branches by target: player, soldier, projectile or other object. Questions about players,
 * soldiers and scoring go through a replaceable global services object. The credited flag is
 * carried from target to target, so one blast scores at most one hit however many it reaches.
 */
#include "weapons/explosion.h"

#include <cmath>
#include <vector>

#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/scene/game_object.h"
#include "object/scene/projectile.h"
#include "physics_kit/physics_kit.h"
#include "physics_kit/shape_overlaps.h"
#include "weapons/thrown_bullet.h"

namespace {

ExplosionServices gDefaultExplosionServices;
// Not owned: a services object that is set here must outlive its use or be replaced first.
ExplosionServices* gExplosionServices = &gDefaultExplosionServices;

struct SizedExplosion {
  float radius;
  float damage;
  int32_t shakeKind;
};

SizedExplosion SizedExplosionFor(int32_t sizeClass) {
  switch (sizeClass) {
    case 1: return {7.5f, 150.0f, 3};
    case 2: return {10.0f, 200.0f, 4};
    case 3: return {15.0f, 250.0f, 5};
    case 4: return {25.0f, 500.0f, 5};
    case 5: return {50.0f, 1000.0f, 5};
    // Also serves classes 21 to 23, whose number matters only to the occlusion test.
    default: return {5.0f, 100.0f, 0};
  }
}

// Inside this share of the radius the full damage applies.
constexpr float kFullDamageShare = 0.7f;
// Slope and floor make the curve meet full damage at the 0.7 share: 0.3 * 3.1666665 + 0.05 is 1.
constexpr float kFalloffSlope = 3.1666665f;
constexpr float kFalloffFloor = 0.05f;
// Characters are pushed this hard, everything else harder.
constexpr float kCharacterPush = 20.0f;
constexpr float kObjectPush = 200.0f;
// A live grenade this close (in radii) goes off in a few ticks.
constexpr float kChainShare = 0.5f;
constexpr float kChainFuseTicks = 5.0f;
// A soldier's held item is tossed from this far above the blast.
constexpr float kSoldierDropLift = 1.5f;
// Blasts that look downward (size classes 21..23) lying this far above their target.
constexpr float kDownwardHeight = 2.0f;
constexpr float kMinProbeFraction = 0.00001f;
constexpr float kMinHorizontal = 0.001f;

bool Finite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A collidable without an owner of its own falls back to its root's. The cast needs the owner
// pointer to have been stored as a CGameObject.
CGameObject* OwnerOfCollidable(const PhysicsKit::Collidable* collidable) {
  if (collidable == nullptr) return nullptr;
  void* owner = collidable->Owner();
  if (owner == nullptr && collidable->root != nullptr) owner = collidable->root->Owner();
  return static_cast<CGameObject*>(owner);
}

}  // namespace

// A null victim, or one without a receiver, drops the message silently.
void ExplosionServices::Deliver(CGameObject* victim, CDamageMessage& message) {
  if (CEventReceiver* receiver = victim != nullptr ? victim->GetEventReceiver() : nullptr) {
    receiver->HandleEvent(message);
  }
}

ExplosionServices& CurrentExplosionServices() { return *gExplosionServices; }

void SetExplosionServices(ExplosionServices* services) {
  gExplosionServices = services != nullptr ? services : &gDefaultExplosionServices;
}

// The size class is kept as given even when the table has no row for it. Instigator and damage
// kind stay at their defaults for the caller to fill in.
CExplosion CExplosion::CExplosionOfSize(int32_t sizeClass, const RQ::Vector3& at) {
  const SizedExplosion sized = SizedExplosionFor(sizeClass);
  CExplosion blast;
  blast.sizeClass = sizeClass;
  blast.position = at;
  blast.radius = sized.radius;
  blast.damage = sized.damage;
  blast.shakeKind = sized.shakeKind;
  return blast;
}

float CExplosion::ExplosionRadiusForSize(int32_t sizeClass) {
  return SizedExplosionFor(sizeClass).radius;
}

// Full damage up to 0.7, then a straight line down to 5% just short of the edge, and nothing from
// 1 on. With 150 damage, r = 0.85 gives 150 * (0.15 * 3.1666665 + 0.05), about 78.75.
float CExplosion::DamageAt(float r) const {
  if (r < kFullDamageShare) return damage;
  if (r < 1.0f) return damage * ((1.0f - r) * kFalloffSlope + kFalloffFloor);
  return 0.0f;
}

void CExplosion::Explode() {
  // The default descriptor and anything not finite reach nothing.
  if (!(radius > 0.0f) || !std::isfinite(radius) || !std::isfinite(damage) || !Finite(position)) {
    return;
  }
  PhysicsKit::Shape* sphere = PhysicsKit::MakeSphere(radius);
  if (sphere == nullptr) return;
  std::vector<PhysicsKit::Overlap> overlaps;
  overlaps.reserve(16);
  PhysicsKit::CollectShapeOverlaps(sphere, PhysicsKit::Vec3{position.x, position.y, position.z},
                                   kExplosionFilterWord, &overlaps);
  // The overlaps are already collected, so the sphere's creation reference is given up before the
  // targets are handled.
  PhysicsKit::RemoveReference(sphere);

  ExplosionServices& services = CurrentExplosionServices();
  // A player overlaps by its proxy and by its body's phantoms: each target once, by its first
  // record.
  std::vector<CGameObject*> applied;
  for (const PhysicsKit::Overlap& overlap : overlaps) {
    shapeKey = overlap.shapeKey;
    CGameObject* object = OwnerOfCollidable(overlap.collidable);
    if (object == nullptr || !object->IsDamageable()) continue;
    CGameObject* player = services.PlayerOf(object);
    // The bodies of one player share the player as their key, while Apply still gets the object
    // that was hit.
    CGameObject* key = player != nullptr ? player : object;
    bool seen = false;
    for (CGameObject* done : applied) seen = seen || done == key;
    if (seen) continue;
    // Recorded before the occlusion test, so a target found hidden by its first record is not
    // tried again by a later one.
    applied.push_back(key);
    const PhysicsKit::Vec3 at = overlap.collidable->Position();
    targetPosition = RQ::Vector3(at.x, at.y, at.z);
    Apply(object);
  }
}

// Needs targetPosition and shapeKey set for this target beforehand, as Explode does. r is measured
// to the body's position, so a large body can overlap the sphere and still have r above 1.
void CExplosion::Apply(CGameObject* target) {
  if (target == nullptr || IsOccluded(target)) return;
  ExplosionServices& services = CurrentExplosionServices();
  const RQ::Vector3 d = targetPosition - position;
  const float r = d.Length() / radius;
  float amount = DamageAt(r);
  // Replaces the falloff entirely, so the instigator's own distance no longer lowers the amount.
  if (fullDamageToInstigator != 0 && target == instigator) amount = damage;

  CDamageMessage message;
  message.InitAtPoint(instigator, target, amount, position);
  // The damage kind rides in the message's spare word, for the statistics.
  message.spareWord = static_cast<uint32_t>(damageKind);

  CGameObject* player = services.PlayerOf(target);
  CGameObject* soldier = player == nullptr ? services.SoldierOf(target) : nullptr;
  // Must come before the branches below: past this point the code runs off-line or on the server,
  // which alone deal damage, push and credit.
  if (services.IsNetworked() && !services.IsNetworkServer()) {
    // A client only feels it.
    if (player != nullptr && r <= 1.0f) services.PlayerEffects(player, shakeKind, r);
    return;
  }
  if (player != nullptr) {
    if (r <= 1.0f) ApplyToPlayer(player, message, d, r);
    return;
  }
  if (soldier != nullptr) {
    if (r <= 1.0f) ApplyToSoldier(soldier, message, d, r);
    return;
  }
  if (CProjectile* projectile = target->AsProjectile()) {
    CThrownBullet* thrown = projectile->AsThrownBullet();
    // Only a grenade whose fuse is already running is shortened. Projectiles take neither damage
    // nor push from a blast.
    if (thrown != nullptr && thrown->Fuse() > 0.0f && r <= kChainShare) {
      thrown->SetFuseTime(kChainFuseTicks);
    }
    return;
  }
  message.surface = shapeKey;
  // There is no r limit here: a body overlapping the sphere with its position outside gets a zero
  // amount, yet is still pushed.
  target->ApplyDamage(message);
  PushObject(target, d, kObjectPush);
}

void CExplosion::ApplyToPlayer(CGameObject* player, CDamageMessage& message,
                               const RQ::Vector3& d, float r) {
  ExplosionServices& services = CurrentExplosionServices();
  // Apply has already turned clients away, so being networked here means being the server.
  const bool server = services.IsNetworked();
  // Read before delivery, since the message may lower it. A player already at zero then earns the
  // shooter nothing.
  const float before = server ? services.HealthOf(player) : 0.0f;
  services.Deliver(player, message);
  services.DropHeldItem(player, *this, d, r, position);
  PushObject(player, d, kCharacterPush);

  CGameObject* shooter = instigator != nullptr ? services.PlayerOf(instigator) : nullptr;
  if (server && shooter != nullptr) {
    // In a team game the thrower's own side gives no credit; otherwise only hitting oneself is
    // excluded.
    const bool enemy = services.IsTeamGame()
                           ? services.TeamOf(shooter) != services.TeamOf(player)
                           : shooter != player;
    if (enemy && before > 0.0f) {
      const int32_t category =
          damageKind >= 0 ? damageKind : services.WeaponCategoryOf(shooter);
      // The flag is shared with ApplyToSoldier, so the first credited target of either sort uses
      // up the blast's one hit. Kills are counted for each victim.
      if (credited == 0) {
        credited = 1;
        services.Credit(shooter, kExplosionStatHit, category);
      }
      // Written as a negation so that a health that is not a number counts as dead too.
      if (!(services.HealthOf(player) > 0.0f)) {
        services.Credit(shooter, kExplosionStatKill, category);
        services.Credit(player, kExplosionStatDeath, category);
      }
    }
  }
  services.PlayerEffects(player, shakeKind, r);
}

void CExplosion::ApplyToSoldier(CGameObject* soldier, CDamageMessage& message,
                                const RQ::Vector3& d, float r) {
  ExplosionServices& services = CurrentExplosionServices();
  services.Deliver(soldier, message);
  const float after = services.HealthOf(soldier);
  // The player who threw it is credited: off-line he is the level's own player.
  CGameObject* shooter = instigator != nullptr ? services.PlayerOf(instigator) : nullptr;
  if (shooter != nullptr) {
    if (!(after > 0.0f)) {
      const int32_t category = damageKind >= 0 ? damageKind : services.WeaponCategoryOf(shooter);
      services.Credit(shooter, kExplosionStatKill, category);
    }
    if (credited == 0) {
      credited = 1;
      services.Credit(shooter, kExplosionStatHit, kExplosionSoldierHitCategory);
    }
  }
  PushObject(soldier, d, kCharacterPush);
  const RQ::Vector3 from(position.x, position.y, position.z + kSoldierDropLift);
  services.DropHeldItem(soldier, *this, d, r, from);
}

// The 0.5 added to the height tilts the push upward. A d of (0, 0, -0.5) cancels it to zero
// length, which the fallback turns into straight up.
void CExplosion::PushObject(CGameObject* object, const RQ::Vector3& d, float strength) {
  if (object == nullptr) return;
  RQ::Vector3 direction(d.x, d.y, d.z + 0.5f);
  const float length = direction.Length();
  // A blast at the object's own point pushes it straight up.
  direction = length > 0.0f && std::isfinite(length) ? direction * (1.0f / length)
                                                     : RQ::Vector3(0.0f, 0.0f, 1.0f);
  // The added 1 keeps the strength finite at zero distance. A character 3 units away gets 20 / (9
  // + 1) = 2, and 1 as the last argument.
  const float m = strength / (d.LengthSq() + 1.0f);
  object->ApplyImpulse(direction, m, m * 0.5f);
}

bool CExplosion::ProbeLine(const RQ::Vector3& explosionOffset,
                           const RQ::Vector3& targetOffset) const {
  const RQ::Vector3 from = position + explosionOffset;
  const RQ::Vector3 to = targetPosition + targetOffset;
  PhysicsKit::AllHitsRayCollector::Hit hit{};
  if (!PhysicsKit::CastRayClosest(PhysicsKit::Vec3{from.x, from.y, from.z},
                                  PhysicsKit::Vec3{to.x, to.y, to.z}, kExplosionProbeFilterWord,
                                  true, &hit)) {
    return false;
  }
  // A hit at practically the start of the ray does not count as blocked, so a surface the blast
  // rests on does not hide its targets.
  return hit.fraction >= kMinProbeFraction;
}

// Occluded only if all three probes, high, middle and low, are blocked; the first clear one ends
// the test. The upper two end a quarter unit to opposite sides of the target.
bool CExplosion::IsOccluded(CGameObject* target) const {
  RQ::Vector3 f(targetPosition.x - position.x, targetPosition.y - position.y, 0.0f);
  const float horizontal = f.Length();
  // Almost straight above or below there is no usable sideways direction, so the target counts as
  // exposed.
  if (!(horizontal >= kMinHorizontal)) return false;
  f = f * (1.0f / horizontal);
  const RQ::Vector3 right(f.y, -f.x, 0.0f);

  ExplosionServices& services = CurrentExplosionServices();
  float h = 1.0f;
  if (services.PlayerOf(target) == nullptr && services.SoldierOf(target) != nullptr) {
    // Scales the probes so that the highest ends at the soldier's head: a head at 1.2 gives h =
    // 0.75, and 1.6 * 0.75 is 1.2 again. Players and other objects keep h = 1.
    h = 0.625f * std::max(0.0f, services.HeadHeightOf(target));
  }
  // With -1 the probes start below the blast instead of above it; their ends at the target do not
  // change.
  const float s =
      sizeClass >= 21 && sizeClass <= 23 && position.z - targetPosition.z > kDownwardHeight
          ? -1.0f
          : 1.0f;
  if (!ProbeLine(RQ::Vector3(0.0f, 0.0f, 1.6f * s * h),
                 right * 0.25f + RQ::Vector3(0.0f, 0.0f, 1.6f * h))) {
    return false;
  }
  if (!ProbeLine(RQ::Vector3(0.0f, 0.0f, 0.8f * s * h),
                 right * -0.25f + RQ::Vector3(0.0f, 0.0f, 0.8f * h))) {
    return false;
  }
  return ProbeLine(RQ::Vector3(0.0f, 0.0f, 0.016f * s * h),
                   RQ::Vector3(0.0f, 0.0f, 0.016f * h));
}
