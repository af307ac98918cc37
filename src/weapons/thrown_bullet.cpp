/*
 * Carries a pooled grenade or charge from launch to blast. Launch wipes what the last flight left
 * in the element, works out the throw and queues it for the scene. In flight, Update burns the
 * fuse and applies gravity, OnContact turns touches into bounces, and PostPhysicsUpdate re-arms
 * the touch, places the model and checks the fuse. Detonate and Destroy end the flight, and
 * OnReleased returns the element to its pool. Velocities are per tick and the fuse is in ticks,
 * while spin is per second. Type records are shared, so a write to one reaches each bullet of that
 * type.
 */
#include "weapons/thrown_bullet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/random.h"
#include "object/collision/contact_list.h"
#include "object/props/static_object.h"
#include "physics_kit/physics_kit.h"
#include "weapons/explosion.h"
#include "weapons/weapon_services.h"

namespace {

ThrownBulletServices gDefaultThrownServices;
// Not null at any time, because the setter puts the default back for null; callers use the
// reference without a check.
ThrownBulletServices* gThrownServices = &gDefaultThrownServices;

constexpr float kPi = 3.14159265f;
// The point the throw leaves from, this far from the camera toward the weapon object.
constexpr float kThrowStartFromCamera = 0.29f;
// Aimed throws go toward the point this far along the aim from the thrower.
constexpr float kAimReach = 10.0f;
constexpr float kSpinY = 0.35f;
// Per tick squared: divided by kThrownSecondsPerTick squared it gives 9.8 per second squared.
constexpr float kGravityPerTick2 = 0.002727675f;
constexpr float kLandedUp = 0.7f;
// Compared with the velocity along the normal, which is negative on the way in: a touch slower
// than 0.015 per tick, about 0.9 per second, is silent.
constexpr float kSoundSpeed = -0.015f;
constexpr float kSoftLayerRestitution = 0.33f;
// A squared length: a rebound slower than 0.01 per tick counts as rest.
constexpr float kRestingNormalSq = 0.0001f;
constexpr float kNudge = 0.02f;
constexpr float kNoGravityStepBack = 0.25f;
constexpr float kModelPhantomRadius = 1.5f;
constexpr uint32_t kModelPhantomLayer = 21;
constexpr int32_t kModelSpawnFlags = 2;
constexpr uint8_t kTouchSkipLayer = 8;
// The blast names these damage kinds.
constexpr int32_t kChargeKind = 21;
constexpr int32_t kChargeSecondKind = 23;
constexpr int32_t kGrenadeKind = 3;
constexpr float kDetonateMargin = 1.0f;
constexpr float kMovingSq = 0.001f * 0.001f;
// A grenade warns the soldiers once it lies still by the navigation, of most of its blast.
constexpr float kRestSpeed = 0.01f;
constexpr float kNearNav = 0.5f;
constexpr float kDangerRadiusShare = 0.8f;
const ThrownBulletDangerHooks* gDangerHooks = nullptr;
constexpr float kTurningSq = 0.01f * 0.01f;
constexpr float kSpinFloor = 0.1f;
constexpr float kSpinFull = 0.63f;

// Starting words of parameters_, copied whole at each launch so that values set on the element's
// last flight don't carry over.
constexpr uint32_t kLaunchParameters[8] = {0xe9f91585u, 0x70f0443fu, 0u,          0x9993e10au,
                                           0xee94d19cu, 0x779d8026u, 0x009ab0b0u, 0u};

// Rates in radians per second, since PostPhysicsUpdate scales them by seconds per tick. The x rate
// is drawn between a quarter pi and two pi and negated, so the tumble keeps one sense.
void RandomSpin(RQ::Vector3& angular) {
  angular = RQ::Vector3(-RandomRangeFloat(kPi / 4.0f, 2.0f * kPi), kSpinY, 0.0f);
}

// Rows right, forward, up, position, as a projectile bullet's.
RQ::Matrix4 FrameAlong(const RQ::Vector3& forward, const RQ::Vector3& at) {
  RQ::Vector3 d = forward;
  d.Normalize();
  RQ::Vector3 right;
  RQ::Vector3 up;
  // The helper axis must not be parallel to d, or the cross product vanishes. With |x| <= |z| the
  // x axis is far enough away; otherwise z is. The sign s keeps up pointing upward for level
  // flight either way along y: d = (0, 1, 0) and d = (0, -1, 0) both give up = (0, 0, 1).
  if (std::fabs(d.x) <= std::fabs(d.z)) {
    const float s = d.y < 0.0f ? -1.0f : 1.0f;
    up = RQ::Cross(RQ::Vector3(s, 0.0f, 0.0f), d);
    right = RQ::Cross(d, up);
  } else {
    right = RQ::Cross(d, RQ::Vector3(0.0f, 0.0f, 1.0f));
    up = RQ::Cross(right, d);
  }
  const float rows[16] = {right.x, right.y, right.z, 0.0f, d.x,  d.y,  d.z,  0.0f,
                          up.x,    up.y,    up.z,    0.0f, at.x, at.y, at.z, 1.0f};
  RQ::Matrix4 m;
  m.Set(rows);
  return m;
}

}  // namespace

ThrownBulletServices& CurrentThrownBulletServices() { return *gThrownServices; }

// The pointer is kept, not a copy, so the services must outlive their use here.
void SetThrownBulletServices(ThrownBulletServices* services) {
  gThrownServices = services != nullptr ? services : &gDefaultThrownServices;
}

CThrownBullet::~CThrownBullet() { modelPhantom_.Release(); }

// Sets up an element that may have flown before, so each piece of flight state has to be reset or
// overwritten here. A null type gives no fuse, no gravity, no model and zero throw speeds.
void CThrownBullet::Launch(uint32_t typeId, uint32_t weaponClass, ThrownBulletType* type,
                           const RQ::Vector3& origin, const RQ::Vector3& direction, float speed,
                           uint8_t layer, float throwStrength, CGameObject* owner, bool unused) {
  (void)typeId, (void)unused;
  ThrownBulletServices& services = CurrentThrownBulletServices();
  RQ::Matrix4 world;
  world.Identity();
  SetWorldMatrix(world);
  lifetime_ = 0.0f;
  SetCollisionLayer(kNoCollisionLayer);
  flagsB_ = static_cast<uint8_t>(flagsB_ & ~kSecondKind);
  if (owner != nullptr) {
    // Read at launch because the blast comes later, when the owner may hold another weapon or be
    // gone.
    const uint32_t held = services.CurrentWeaponTypeOf(owner);
    if (held == kThrownSecondKindWeaponA || held == kThrownSecondKindWeaponB) {
      flagsB_ |= kSecondKind;
    }
  }

  weaponClass_ = weaponClass;
  type_ = type;
  lifetime_ = type != nullptr ? type->fuse : 0.0f;
  danger_.Assign(nullptr);
  dangerPosted_ = false;
  flagsB_ |= kTouchArmed;
  // Drops landed, touched, detonated and destroyed from the previous flight. A leftover kDestroyed
  // would make PostPhysicsUpdate return at once, and the fuse would not set the bullet off.
  flagsA_ = static_cast<uint8_t>(flagsA_ & (kFalls | kNoTimedFuse));
  SetCollisionLayer(layer);
  light_.Assign(nullptr);
  owner_.Assign(owner);

  const uint8_t typeFlags = type != nullptr ? type->flags : 0;
  auto setA = [this](uint8_t bit, bool on) {
    flagsA_ = on ? static_cast<uint8_t>(flagsA_ | bit) : static_cast<uint8_t>(flagsA_ & ~bit);
  };
  setA(kFalls, (typeFlags & ThrownBulletType::kFalls) != 0);
  setA(kNoTimedFuse, (typeFlags & ThrownBulletType::kTimedFuse) == 0);
  SetFlagsB(kExplodesOnContact, (typeFlags & ThrownBulletType::kExplodesOnContact) != 0);
  SetFlagsB(kSpins, (typeFlags & ThrownBulletType::kSpins) != 0);
  SetFlagsB(kFullDamageToThrower, false);

  // A strength of none (or nothing sane) throws at full strength.
  float strength = throwStrength;
  // Written as a negated test so that NaN also ends up as 1.
  if (!(strength > 0.0f)) strength = 1.0f;
  strength = std::min(strength, 1.0f);
  const float minimum = type != nullptr ? type->minThrowSpeed : 0.0f;
  const float maximum = type != nullptr ? type->maxThrowSpeed : 0.0f;
  // Interpolates between the type's speeds and converts to units per tick: 10 and 20 at strength
  // 0.5 give 15 per second, or about 0.25 per tick.
  const float t = ((maximum - minimum) * strength + minimum) * kThrownSecondsPerTick;

  RQ::Matrix4 frame;
  frame.Identity();
  RQ::Matrix4 weaponFrame;
  RQ::Vector3 camera;
  if (owner != nullptr && services.HeldWeaponFrame(owner, weaponFrame, camera)) {
    RQ::Vector3 toward = weaponFrame.Row(3) - camera;
    const float length = toward.Length();
    // With the weapon object exactly at the camera there is no direction to divide out, so the
    // throw starts at the camera itself.
    const RQ::Vector3 start =
        length > 0.0f ? camera + toward * (kThrowStartFromCamera / length) : camera;
    frame = weaponFrame;
    frame.m[12] = start.x;
    frame.m[13] = start.y;
    frame.m[14] = start.z;
  }
  SetWorldMatrix(frame);

  RQ::Vector3 velocity;
  angularVelocity_ = RQ::Vector3(0.0f, 0.0f, 0.0f);
  angles_ = RQ::Vector3(0.0f, 0.0f, 0.0f);
  // A thrown grenade converges on a point 10 units along the aim from the thrower, which makes up
  // for the origin lying off to one side. Its length is then set to t.
  if (weaponClass == kWeaponClassGrenade && owner != nullptr) {
    RandomSpin(angularVelocity_);
    RQ::Vector3 ownerAt;
    owner->GetPosition(ownerAt);
    velocity = ownerAt + direction * kAimReach - origin;
    // Aimed at its own start: along the aim instead.
    if (!(velocity.LengthSq() > 0.0f)) velocity = direction;
    const float length = velocity.Length();
    velocity = length > 0.0f ? velocity * (t / length) : RQ::Vector3(0.0f, 0.0f, 0.0f);
    // For a soldier the given origin replaces the held-weapon position, and speed acts as a
    // multiplier on the throw rather than as a velocity.
    if (owner->AsSoldier() != nullptr) {
      SetPosition(origin);
      velocity = velocity * speed;
    }
  } else {
    // Without spin the caller's speed is used as it is and throw strength has no effect; with spin
    // the strength-based t is used and speed is ignored.
    if ((flagsB_ & kSpins) == 0) {
      velocity = direction * speed;
    } else {
      velocity = direction * t;
      RandomSpin(angularVelocity_);
    }
    SetPosition(origin);
  }
  if (owner != nullptr) {
    RQ::Vector3 carried;
    owner->GetVelocity(carried);
    // The thrower's motion counts by half its square: moving at 0.2 per tick adds 0.02 along the
    // same direction, so slow movement hardly alters the throw.
    velocity = velocity + carried * (0.5f * carried.Length());
  }
  // The qualified call bypasses the virtual SetVelocity, which is for velocities given from
  // outside; flight code here does the same.
  CProjectile::SetVelocity(velocity);

  QueueAttach(this, nullptr);

  model_.Assign(nullptr);
  if (type != nullptr && type->modelId != 0) {
    model_.Assign(SpawnStaticObject(static_cast<int32_t>(type->modelId), nullptr,
                                    kModelSpawnFlags));
  }
  // Written into the shared type record, so bullets of this type already in flight change too, and
  // nothing here restores the old values.
  if (type != nullptr && services.LosslessBounceSwitch()) {
    type->friction = 0.0f;
    type->restitution = 1.0f;
  }
  std::copy(std::begin(kLaunchParameters), std::end(kLaunchParameters), parameters_);
  tracker_.SetOwner(this, 2);
  tracker_.Register();
  carriedWord_ = type != nullptr ? type->carriedWord : 0;

  // A bullet without gravity starts 0.25 behind its launch point along its path. The length test
  // avoids a division by zero for one that doesn't move.
  if ((flagsA_ & kFalls) == 0) {
    const float length = velocity.Length();
    if (length > 0.0f) {
      RQ::Vector3 at;
      GetPosition(at);
      SetPosition(at - velocity * (kNoGravityStepBack / length));
    }
  }
}

// The fuse stops at zero instead of detonating here; PostPhysicsUpdate acts on it once this step's
// movement and contacts are done.
void CThrownBullet::Update(float dt) {
  if (lifetime_ > 0.0f) lifetime_ = std::max(0.0f, lifetime_ - dt);
  if ((flagsA_ & kFalls) != 0) {
    RQ::Vector3 v;
    GetVelocity(v);
    v.z -= kGravityPerTick2 * dt;
    CProjectile::SetVelocity(v);
  }
}

// Handles one touch per post-physics pass: the first contact clears kTouchArmed, even if it is
// then ignored for its layer, and PostPhysicsUpdate sets it again.
void CThrownBullet::OnContact(ContactList& contact) {
  if ((flagsB_ & kTouchArmed) == 0) return;
  flagsB_ = static_cast<uint8_t>(flagsB_ & ~kTouchArmed);
  // The contact holds untyped pointers, so this is converted to its CGameObject base before
  // comparing; with several bases the raw address of another base could differ.
  const CGameObject* self = this;
  const void* otherObject = contact.firstObject != static_cast<const void*>(self)
                                ? contact.firstObject
                                : contact.secondObject;
  CGameObject* other =
      const_cast<CGameObject*>(static_cast<const CGameObject*>(otherObject));
  const uint8_t otherLayer = other != nullptr ? other->GetCollisionLayer() : 0;
  if (otherLayer == kTouchSkipLayer || (flagsA_ & (kDetonated | kDestroyed)) != 0) return;
  const Contact* first = contact.First();
  if (first == nullptr) return;

  RQ::Vector3 v;
  GetVelocity(v);
  RQ::Vector3 n = first->normal;
  // The normal is made to face against the motion, so the code below can rely on a velocity along
  // it of zero or less.
  if (RQ::Dot(v, n) > 0.0f) n = -n;
  surfaceNormal_ = n;

  // kTouched is how the struck object answers: if its OnHitBy calls PassThrough, the flag is
  // cleared and the bounce is dropped. It must be set before that call. The call may also destroy
  // this bullet, hence the second check.
  flagsA_ |= kTouched;
  if (other != nullptr) other->OnHitBy(this, contact);
  if ((flagsA_ & kTouched) == 0) return;  // let through: nudged past it instead
  if ((flagsA_ & kDestroyed) != 0) return;

  if ((flagsB_ & kExplodesOnContact) != 0) {
    Detonate();
    return;
  }
  // Must come before the new velocity is set, because a bullet without spin takes its model frame
  // from the incoming velocity.
  TurnToward(n);
  if (n.z > kLandedUp) flagsA_ |= kLanded;
  // The speed into the surface, taken with the normal as flipped so that a touch from behind
  // reflects like any other.
  const float into = RQ::Dot(v, n);
  if (into < kSoundSpeed) CurrentThrownBulletServices().PlayBounceSound(this);
  // Mirror, then damp the two parts apart. With v = (0.1, 0, -0.1), n = (0, 0, 1), restitution 0.5
  // and friction 0.2, into is -0.1, reflected is (0.1, 0, 0.1) and the result is (0.08, 0, 0.05).
  const RQ::Vector3 reflected = v - n * (2.0f * into);
  const float restitution = type_ != nullptr ? type_->restitution : 0.0f;
  const float friction = type_ != nullptr ? type_->friction : 0.0f;
  RQ::Vector3 normalPart = n * (RQ::Dot(reflected, n) * restitution);
  if (otherLayer == 3 || otherLayer == 6) normalPart = normalPart * kSoftLayerRestitution;
  // Ends the endless tiny hops. kLanded stays set until the next launch, so after one landing this
  // also applies to weak touches of steeper surfaces.
  if (normalPart.LengthSq() < kRestingNormalSq && (flagsA_ & kLanded) != 0) {
    normalPart = RQ::Vector3(0.0f, 0.0f, 0.0f);
  }
  // Friction fades quickly with slope: full on level ground, about a third at n.z = 0.7, none on
  // walls and ceilings.
  const float f = n.z > 0.0f ? n.z * n.z * n.z : 0.0f;
  const float tangential = 1.0f - friction * f;
  CProjectile::SetVelocity((reflected - n * RQ::Dot(reflected, n)) * tangential + normalPart);
}

void CThrownBullet::TurnToward(const RQ::Vector3& n) {
  RQ::Matrix4 model = ModelMatrix();
  const RQ::Vector3 u = model.Row(2);
  const float un = RQ::Dot(u, n);
  const float a = std::fabs(un);
  // The up axis lies almost in the surface's plane already, so the spin stops.
  if (!(a > kSpinFloor)) {
    angularVelocity_ = RQ::Vector3(0.0f, 0.0f, 0.0f);
    return;
  }
  // Turn the up axis about u x n, toward the surface's plane.
  RQ::Vector3 axis = RQ::Cross(u, n);
  const float length = axis.Length();
  if (!(length > 0.0f)) axis = RQ::Vector3(1.0f, 0.0f, 0.0f);
  else axis = axis * (1.0f / length);
  const float share = a > kSpinFull ? 1.0f : a;
  // Spin grows with the tilt and is damped below 0.63: a = 0.5 gives 1.5 x pi x 0.5, about 2.4
  // radians per second, while a = 0.7 gives 1.7 x pi, about 5.3. The sign picks the shorter way to
  // the plane.
  angularVelocity_ = axis * ((a + 1.0f) * kPi * share * (un > 0.0f ? 1.0f : -1.0f));
}

// Called by a struck object from within OnContact. Moves the bullet 0.02 along the normal on the
// side it is heading for, leaves its velocity alone, and clears kTouched so that OnContact stops.
void CThrownBullet::PassThrough(ContactList& contact) {
  const Contact* first = contact.First();
  if (first != nullptr) {
    RQ::Vector3 v;
    GetVelocity(v);
    const RQ::Vector3 n = first->normal;
    RQ::Vector3 at;
    GetPosition(at);
    SetPosition(RQ::Dot(v, n) > 0.0f ? at + n * kNudge : at - n * kNudge);
  }
  flagsA_ = static_cast<uint8_t>(flagsA_ & ~(kTouched | kDetonated));
}

void CThrownBullet::OnHitBy(CGameObject* source, ContactList& hit) {
  (void)hit;
  CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
  if (projectile != nullptr && projectile->AsProjectileBullet() != nullptr &&
      !CurrentWeaponServices().IsMultiplayer()) {
    Detonate();
  }
}

RQ::Matrix4 CThrownBullet::ModelMatrix() const {
  RQ::Vector3 at;
  GetPosition(at);
  RQ::Vector3 v;
  GetVelocity(v);
  // Without spin the model points along its flight; at rest there is no direction to follow, so
  // the world matrix is used unchanged.
  if ((flagsB_ & kSpins) == 0) {
    if (v.LengthSq() > 0.0f) return FrameAlong(v, at);
    return WorldMatrix();
  }
  RQ::Matrix4 rx;
  RQ::Matrix4 ry;
  RQ::Matrix4 rz;
  RQ::Matrix4::MakeRotationX(angles_.x, rx);
  RQ::Matrix4::MakeRotationY(angles_.y, ry);
  RQ::Matrix4::MakeRotationZ(angles_.z, rz);
  RQ::Matrix4 out;
  RQ::Matrix4::Product(rx, ry, out);
  RQ::Matrix4::Product(out, rz, out);
  RQ::Matrix4::Product(out, WorldMatrix(), out);
  // The product also rotates and offsets the translation, so the position is written back last.
  out.m[12] = at.x;
  out.m[13] = at.y;
  out.m[14] = at.z;
  return out;
}

void CThrownBullet::PostPhysicsUpdate(float dt) {
  if ((flagsA_ & kDestroyed) != 0) return;
  flagsB_ |= kTouchArmed;
  if (CGameObject* model = model_.get()) {
    RQ::Vector3 v;
    GetVelocity(v);
    // Angles advance before the matrix is built, so the model shows this step's turn. A bullet
    // that neither moves nor turns keeps its angles.
    if ((flagsB_ & kSpins) != 0 &&
        (v.LengthSq() > kMovingSq || angularVelocity_.LengthSq() > kTurningSq)) {
      angles_ = angles_ + angularVelocity_ * (dt * kThrownSecondsPerTick);
    }
    const RQ::Matrix4 placed = ModelMatrix();
    if (weaponClass_ == kWeaponClassGrenade && !modelPhantom_.HasPhantom()) {
      modelPhantom_.CreateSphere(kModelPhantomRadius, placed, static_cast<CGameObject*>(this));
      modelPhantom_.SetLayer(kModelPhantomLayer);
    }
    model->SetWorldMatrix(placed);
    if (modelPhantom_.HasPhantom()) modelPhantom_.SetPosition(placed.Row(3));
  }
  WarnSoldiers();
  // Last on purpose: Detonate destroys the bullet and its model, so nothing may use them
  // afterwards.
  if (!(lifetime_ > 0.0f) && (flagsA_ & kNoTimedFuse) == 0) Detonate();
}

void CThrownBullet::WarnSoldiers() {
  const ThrownBulletDangerHooks* hooks = gDangerHooks;
  if (hooks == nullptr || weaponClass_ != kWeaponClassGrenade) return;
  RQ::Vector3 at;
  GetPosition(at);
  // One post per flight: dangerPosted_ stays set even if the danger is gone or none was returned,
  // so a cleared warning isn't posted again.
  if (dangerPosted_) {
    if (CObservable* danger = danger_.get()) hooks->moveDanger(danger, at);
    return;
  }
  if (!(lifetime_ > 0.0f) || type_ == nullptr) return;
  RQ::Vector3 v;
  GetVelocity(v);
  if (!(v.LengthSq() < kRestSpeed * kRestSpeed)) return;
  RQ::Vector3 onNav;
  if (!hooks->nearestNavPoint(at, &onNav) || !((onNav - at).LengthSq() <= kNearNav * kNearNav)) return;
  dangerPosted_ = true;
  // Radius 5 warns within 4, and 120 ticks of remaining fuse are passed as about 2 seconds.
  danger_.Assign(hooks->postGrenadeDanger(at, type_->radius * kDangerRadiusShare,
                                          lifetime_ * kThrownSecondsPerTick, this));
}

void ThrownBullet_InstallDangerHooks(const ThrownBulletDangerHooks* hooks) {
  // A table missing one of its functions counts as no table, so WarnSoldiers can call all three
  // after a single null test. The pointer is kept, so the table must stay alive while installed.
  gDangerHooks = hooks != nullptr && hooks->nearestNavPoint != nullptr &&
                         hooks->postGrenadeDanger != nullptr && hooks->moveDanger != nullptr
                     ? hooks
                     : nullptr;
}

const ThrownBulletDangerHooks* ThrownBullet_DangerHooks() { return gDangerHooks; }

void CThrownBullet::Detonate() {
  // Once: a destroyed bullet is already out of the scene and has gone off.
  if ((flagsA_ & kDestroyed) != 0) return;
  if ((flagsA_ & kNoTimedFuse) == 0) flagsA_ |= kDetonated;
  else flagsA_ = static_cast<uint8_t>(flagsA_ & ~kDetonated);

  RQ::Vector3 at;
  GetPosition(at);
  const float radius = type_ != nullptr ? type_->radius : 0.0f;
  const float extent = PhysicsKit::GetWorldInfo().worldSize;
  // The whole blast plus a margin of 1 must fit within the world size, measured from the origin:
  // with size 1000 and radius 5, a bullet farther out than 994 vanishes without exploding.
  if (at.Length() + radius + kDetonateMargin <= extent) {
    QueueDetach(this);
    // Gone before the blast, so that nothing it reaches can set it off again.
    flagsA_ |= kDestroyed;
    CExplosion blast;
    blast.sizeClass = 0;
    blast.position = at;
    blast.radius = radius;
    blast.damage = GetDamage();
    blast.instigator = owner_.get();
    blast.shakeKind = 0;
    blast.fullDamageToInstigator = (flagsB_ & kFullDamageToThrower) != 0 ? 1 : 0;
    if (weaponClass_ == kWeaponClassCharge) {
      blast.damageKind = (flagsB_ & kSecondKind) != 0 ? kChargeSecondKind : kChargeKind;
    } else if (weaponClass_ == kWeaponClassGrenade) {
      blast.damageKind = kGrenadeKind;
    } else {
      blast.damageKind = kExplosionKindNone;
    }
    blast.Explode();
    // Lifted for the Destroy below, which sets it again for good.
    flagsA_ = static_cast<uint8_t>(flagsA_ & ~kDestroyed);
  }
  Destroy(0);
}

// Also the way out for a reclaimed bullet, with no blast. The model was spawned by Launch and goes
// with the bullet; kDestroyed makes later contacts and updates return early, and Unregister pairs
// with Launch's Register.
void CThrownBullet::Destroy(int32_t delayFrames) {
  CGameObject::Destroy(delayFrames);
  light_.Assign(nullptr);
  modelPhantom_.Release();
  if (CGameObject* model = model_.get()) model->Destroy(0);
  model_.Assign(nullptr);
  flagsA_ |= kDestroyed;
  tracker_.Unregister();
  SetCollisionLayer(kNoCollisionLayer);
}

void CThrownBullet::OnReleased() {
  Stop();
  // Has to come last, since the element can then be handed out for another launch.
  ObjectPool::FreeElement(this);
}

void CThrownBullet::Stop() { CProjectile::Stop(); }

void CThrownBullet::SetDamage(float value) {
  if (type_ != nullptr) type_->damage = value;
}

void CThrownBullet::SetRadius(float value) {
  if (type_ != nullptr) type_->radius = value;
}

// Changes this bullet's own words, not the type record. The float's bits are stored unconverted,
// so 1.0 becomes 0x3f800000; an index outside 0 to 7 is ignored.
void CThrownBullet::SetParameter(int32_t index, float value) {
  if (index < 0 || index >= 8) return;
  uint32_t word = 0;
  static_assert(sizeof(word) == sizeof(value), "a parameter is one word");
  std::memcpy(&word, &value, sizeof(word));
  parameters_[index] = word;
}

void CThrownBullet::SetFuseTime(float ticks) {
  if (type_ != nullptr && (type_->flags & ThrownBulletType::kTimedFuse) != 0) lifetime_ = ticks;
}

bool CThrownBullet::GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const {
  // The visible model answers first; a bullet without one falls back to the projectile's own
  // points.
  CGameObject* model = model_.get();
  return model != nullptr ? model->GetAttachPoint(nameHash, out)
                          : CProjectile::GetAttachPoint(nameHash, out);
}

void CThrownBullet::ApplyImpulse(const RQ::Vector3& direction, float magnitude, float second) {
  (void)second;
  RQ::Vector3 v;
  GetVelocity(v);
  // Uses the virtual SetVelocity, unlike the bounce, so a subclass can decide on pushes from
  // outside. A magnitude of 4 along a unit direction adds 0.1 per tick.
  SetVelocity(v + direction * (magnitude * 0.025f));
}
