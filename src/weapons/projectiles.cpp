/*
 * Fires bullets and thrown projectiles out of two pools and carries a bullet through its whole
 * flight in one step. Fire looks up the type record, takes a pool element and calls Launch, which
 * sets the bullet's state and world matrix and queues it for the scene. The bullet's post-physics
 * step then casts one ray along the flight, reports hits from the nearest on until one stops it,
 * asks for its own destruction and moves to the end point. OnReleased gives the element back to
 * its pool. CreatePools has to run before Fire and fixes the sizes for offline or networked play.
 */
#include "weapons/projectiles.h"

#include <algorithm>
#include <cmath>

#include "engine/math/matrix4.h"
#include "engine/random.h"
#include "object/collision/contact_list.h"
#include "object/scene/world_update.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"
#include "weapons/weapon_services.h"

namespace {

// Made before main; the type handlers fill its tables while a level streams.
ProjectileManager gProjectileManager;

// Share of bullets a computer soldier's shots show.
constexpr float kBulletAiPresentationShare = 0.35f;

// While this is null, Fire makes plain thrown bullets even when the pool was made for networked
// play.
NetThrownBulletMaker gNetThrownBulletMaker = nullptr;

}  // namespace

// ---- the bullet ----

void CProjectileBullet::Launch(uint32_t typeId, uint32_t weaponClass, ProjectileBulletType* type,
                               const RQ::Vector3& origin, const RQ::Vector3& direction,
                               float speed, uint8_t layer, float throwStrength,
                               CGameObject* owner, bool keepOutOfScene) {
  (void)typeId, (void)throwStrength;
  RQ::Matrix4 world;
  world.Identity();
  SetWorldMatrix(world);
  weaponClass_ = weaponClass;
  type_ = type;
  typeWord_ = type != nullptr ? type->typeWord : 0u;
  lifetime_ = type != nullptr ? type->lifetime : 0.0f;
  speed_ = speed;
  timer_ = type != nullptr ? type->timer : 0.0f;
  age_ = 0.0f;
  spare_ = 0.0f;
  castDone_ = 0;
  previous_ = origin;
  start_ = origin;
  SetCollisionLayer(layer);
  owner_.Assign(owner);
  keepGoing_ = 1;
  stopped_ = 0;
  dead_ = 0;
  hitIndex_ = -1;
  collector_ = nullptr;

  // Rows right, forward, up, position; right and up keep the length the crosses give.
  RQ::Vector3 d = direction;
  d.Normalize();
  RQ::Vector3 right;
  RQ::Vector3 up;
  // The helper axis must not be parallel to d, or the cross would vanish. A d of (1, 0, 0) takes
  // the second branch and gives right (0, -1, 0) and up (0, 0, 1). In the first branch the sign s
  // makes up.z equal |d.y|, so up does not flip when d.y turns negative.
  if (std::fabs(d.x) <= std::fabs(d.z)) {
    const float s = d.y < 0.0f ? -1.0f : 1.0f;
    up = RQ::Cross(RQ::Vector3(s, 0.0f, 0.0f), d);
    right = RQ::Cross(d, up);
  } else {
    right = RQ::Cross(d, RQ::Vector3(0.0f, 0.0f, 1.0f));
    up = RQ::Cross(right, d);
  }
  const float rows[16] = {right.x, right.y, right.z, 0.0f, d.x,      d.y,      d.z,      0.0f,
                          up.x,    up.y,    up.z,    0.0f, origin.x, origin.y, origin.z, 1.0f};
  world.Set(rows);
  SetWorldMatrix(world);

  if (!keepOutOfScene) QueueAttach(this, nullptr);
  start_ = origin;
  visibleStart_ = RQ::Vector3(0.0f, 0.0f, 0.0f);

  WeaponServices& services = CurrentWeaponServices();
  CGameObject* player = services.PlayerOf(owner);
  // With no player behind the shot, a draw below the share shows the bullet: 0.2 does, 0.5 does
  // not. The draw advances the same generator the pellet spread uses, so adding or removing it
  // changes later pellets.
  if (player == nullptr) {
    presentation_ = RandomRangeFloat(0.0f, 1.0f) < kBulletAiPresentationShare ? 1 : 0;
  } else {
    presentation_ =
        (services.PlayerHidesTracer(player) && weaponClass != kWeaponClassMountedGun) ? 0 : 1;
  }
}

void CProjectileBullet::Destroy(int32_t delayFrames) {
  CGameObject::Destroy(delayFrames);  // also takes it out of the scene
  // Release may come frames later; until then this flag makes both update functions return at
  // once.
  dead_ = 1;
}

void CProjectileBullet::OnReleased() {
  Stop();
  // Must stay last: the element may be handed out again after this, so no member may be touched.
  ObjectPool::FreeElement(this);
}

void CProjectileBullet::Update(float dt) {
  if (dead_ != 0) return;
  timer_ -= dt;
  // The cast's reach is speed times the lifetime left, so an update before the cast shortens it:
  // speed 100 with lifetime 2 and a step of 0.1 reaches 190. The floor of 0 keeps the reach from
  // turning backwards.
  lifetime_ = std::max(0.0f, lifetime_ - dt);
  age_ += dt;
}

void CProjectileBullet::PostPhysicsUpdate(float) {
  if (dead_ != 0) return;
  if (castDone_ == 0) CastFlight();
  // Saved before the move to end_, so previous_ and the final position span the flight.
  GetPosition(previous_);
  Destroy(1);
  SetPosition(end_);
}

// Row 1 is the forward row Launch wrote. The ray starts behind the bullet, so hit fractions have
// to be measured from this point and not from the bullet's position.
RQ::Vector3 CProjectileBullet::CastFrom() const {
  RQ::Vector3 position;
  GetPosition(position);
  return position - WorldMatrix().Row(1) * kBulletCastPullBack;
}

RQ::Vector3 CProjectileBullet::CastTo() const {
  RQ::Vector3 position;
  GetPosition(position);
  return position + WorldMatrix().Row(1) * (speed_ * lifetime_);
}

void CProjectileBullet::CastFlight() {
  RQ::Vector3 origin;
  GetPosition(origin);
  const float reach = speed_ * lifetime_;
  if (!std::isfinite(reach)) {
    // A flight of no finite length reaches nowhere: it ends where it began.
    SetCollisionLayer(kNoCollisionLayer);
    end_ = origin;
    castDone_ = 1;
    return;
  }
  const RQ::Vector3 from = CastFrom();
  const RQ::Vector3 to = CastTo();
  end_ = to;
  // A bullet without a collision layer skips the cast and ends at full reach.
  if (GetCollisionLayer() != kNoCollisionLayer) {
    PhysicsKit::AllHitsRayCollector hits;
    PhysicsKit::CastRay(PhysicsKit::Vec3{from.x, from.y, from.z},
                        PhysicsKit::Vec3{to.x, to.y, to.z}, GetCollisionLayer(), hits);
    // The loop below stops at the first hit that ends the flight, so hits must come nearest first.
    hits.SortByFraction();
    if (hits.Count() == 0) {
      SetCollisionLayer(kNoCollisionLayer);
    } else {
      // Points at a local, so it is valid only while contacts are being reported and is cleared
      // before this function returns.
      collector_ = &hits;
      for (size_t i = 0; i < hits.Count(); ++i) {
        const PhysicsKit::AllHitsRayCollector::Hit& hit = hits[i];
        const RQ::Vector3 point = from + (to - from) * hit.fraction;
        hitIndex_ = static_cast<int32_t>(i);
        end_ = point;
        ProjectileContact(*this, hit, point, 0.0f);
        // OnContact clears this flag and PassThrough sets it again, so whichever ran last during
        // the contact decides whether the next hit is reported.
        if (keepGoing_ == 0) break;
      }
      collector_ = nullptr;
    }
  }
  castDone_ = 1;
}

void CProjectileBullet::OnContact(ContactList& contact) {
  // Cleared before the other object is told, so that a PassThrough call made from its OnHitBy is
  // not overwritten.
  keepGoing_ = 0;
  // Contacts hold untyped addresses that are read back as CGameObject, so the bullet is compared
  // by its CGameObject address too.
  const CGameObject* self = this;
  const void* other = contact.firstObject != static_cast<const void*>(self) ? contact.firstObject
                                                                            : contact.secondObject;
  if (other == nullptr) return;
  const_cast<CGameObject*>(static_cast<const CGameObject*>(other))->OnHitBy(this, contact);
}

void CProjectileBullet::Stop() {
  CProjectile::Stop();
  stopped_ = 1;
}

float CProjectileBullet::GetDamage() const { return type_ != nullptr ? type_->damage : 0.0f; }

RQ::Vector3& CProjectileBullet::GetVelocity(RQ::Vector3& out) const {
  out = WorldMatrix().Row(1) * speed_;
  return out;
}

void CProjectileBullet::PassThrough(ContactList&) { keepGoing_ = 1; }

void CProjectileBullet::SetDamage(float value) {
  // Writes to the shared type record, so other bullets of this type report the new damage as well.
  if (type_ != nullptr) type_->damage = value;
}

// ---- the manager ----

ProjectileManager& ProjectileManager::Instance() { return gProjectileManager; }

void InstallNetThrownBulletMaker(NetThrownBulletMaker maker) { gNetThrownBulletMaker = maker; }
NetThrownBulletMaker InstalledNetThrownBulletMaker() { return gNetThrownBulletMaker; }

CProjectile* ProjectileManager::Fire(uint32_t typeId, uint32_t weaponClass, bool isBullet,
                                     const RQ::Vector3& origin, const RQ::Vector3& direction,
                                     float speed, uint8_t layer, float throwStrength,
                                     CGameObject* owner, uint32_t networkId) {
  if (!isBullet) {
    // The record first, as for bullets.
    ThrownBulletType* thrownType = FindThrownBulletType(typeId);
    if (thrownType == nullptr) return nullptr;
    CThrownBullet* thrown = nullptr;
    if (thrownNetworked_ != 0 && gNetThrownBulletMaker != nullptr) {
      // A full pool refuses the shot before an element is asked for.
      if (thrownPool_.Used() >= thrownPool_.Capacity()) return nullptr;
      PoolElementHeader* header = nullptr;
      void* body = thrownPool_.Allocate(&header);
      if (body == nullptr) return nullptr;
      thrown = gNetThrownBulletMaker(body, thrownPool_.ElementSize(), networkId);
      // An element the maker left empty stays taken until the level's pools are reset.
      if (thrown == nullptr) return nullptr;
      // The maker built the object in raw element memory, so the pool still has to be told which
      // object belongs to the header.
      thrownPool_.Bind(thrown, header);
    } else if (thrownPool_.CreateObject(&thrown) == nullptr || thrown == nullptr) {
      return nullptr;
    }
    thrown->Launch(typeId, weaponClass, thrownType, origin, direction, speed, layer,
                   throwStrength, owner, false);
    return thrown;
  }
  // The record first: an unknown type must not leave a pool element taken.
  ProjectileBulletType* type = FindBulletType(typeId);
  if (type == nullptr) return nullptr;
  CProjectileBullet* bullet = nullptr;
  if (bulletPool_.CreateObject(&bullet) == nullptr || bullet == nullptr) return nullptr;
  bullet->Launch(typeId, weaponClass, type, origin, direction, speed, layer, throwStrength, owner,
                 false);
  return bullet;
}

ProjectileBulletType* ProjectileManager::FindBulletType(uint32_t id) {
  return bulletTypes_.Find(id);
}

ThrownBulletType* ProjectileManager::FindThrownBulletType(uint32_t id) {
  return thrownTypes_.Find(id);
}

void ProjectileManager::CreatePools() {
  const int32_t capacity =
      CurrentWeaponServices().IsNetworked() ? kBulletPoolNetworked : kBulletPoolOffline;
  // The share of the pool in use when only the spare elements remain: a capacity of 100 with 10
  // spare would give 0.9. The casts matter, as integer division would give 0.
  const float threshold =
      static_cast<float>(capacity - kBulletPoolSpare) / static_cast<float>(capacity);
  bulletPool_.Create("ProjectileBullets", sizeof(CProjectileBullet), capacity, threshold);
  const bool networked = CurrentWeaponServices().IsNetworked();
  const int32_t thrownCapacity = networked ? kThrownPoolNetworked : kThrownPoolOffline;
  const float thrownThreshold = static_cast<float>(thrownCapacity - kThrownPoolSpare) /
                                static_cast<float>(thrownCapacity);
  // Remembered so that Fire follows the element size chosen here, even if the services answer
  // differently later.
  thrownNetworked_ = networked ? 1 : 0;
  thrownPool_.Create(networked ? "NetGrenades" : "ThrownBullets",
                     networked ? sizeof(CThrownBullet) + kNetThrownBulletExtra
                               : sizeof(CThrownBullet),
                     thrownCapacity, thrownThreshold);
  poolsCreated_ = 1;
}

void ProjectileManager::ResetPools() {
  // A pool that was not created has no block and is skipped. Reset leaves the pools in place for
  // further shots, whereas DestroyPools takes them down.
  if (bulletPool_.HasBlock()) bulletPool_.Reset();
  if (thrownPool_.HasBlock()) thrownPool_.Reset();
}

void ProjectileManager::DestroyPools() {
  bulletPool_.Destroy();
  thrownPool_.Destroy();
  poolsCreated_ = 0;
}

// Bullets keep plain pointers to their type records and read damage through them, so none may
// still be in use when the tables go.
void ProjectileManager::ReleaseTypes() {
  bulletTypes_.Release();
  thrownTypes_.Release();
}
