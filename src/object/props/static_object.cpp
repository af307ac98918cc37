/*
 * Spawns static and thrown objects from model ids and runs them until they go back to their pools.
 * SpawnStaticObject looks the id up, creates the object in one of three shared pools, hands it the
 * type record and then resets it. Each frame Update advances timers, fades and motion, and
 * PostPhysicsUpdate passes the result to the render node and decides whether the object is
 * finished. Hits and contacts become impulses, script messages or damage events. Spawn slots,
 * weapon models and pass-through hits are reached through a table of hooks, of which single
 * entries may be null.
 */
#include "object/props/static_object.h"

#include <cmath>

#include "object/collision/collision_shapes.h"
#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/entity/world.h"
#include "object/props/animated_prop.h"
#include "object/scene/projectile.h"
#include "object/scene/world_update.h"

namespace {

const StaticObjectSpawnHooks kNoStaticSpawnHooks{};
// Never null: without an installed table it points at the empty one, so callers test just the
// entry they want to call.
const StaticObjectSpawnHooks* gStaticSpawnHooks = &kNoStaticSpawnHooks;
StaticMotionClipSource gStaticMotionSource = nullptr;

struct StaticObjectPoolSet {
  ObjectPool recycled;
  ObjectPool statics;
  ObjectPool thrown;
};

StaticObjectPoolSet& StaticPools() {
  // Constructed at the first call; the pools themselves are filled by StaticObjectPools_Create.
  static StaticObjectPoolSet pools;
  return pools;
}

bool StaticIsMultiplayer() { return CurrentWorldUpdateServices().IsMultiplayer(); }

// One NaN or infinity let into a velocity would spread to the position with the next step, so hits
// are tested with this first.
bool StaticIsFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

void StaticObjects_InstallSpawnHooks(const StaticObjectSpawnHooks* hooks) {
  // The table is kept by address, not copied, so it must live as long as it is installed. Null
  // puts the empty table back.
  gStaticSpawnHooks = hooks != nullptr ? hooks : &kNoStaticSpawnHooks;
}

void StaticObjects_InstallMotionSource(StaticMotionClipSource source) {
  gStaticMotionSource = source;
}

void CStaticObject::StartMotion() {
  // The motion id comes from the type record, so TakeRecord has to run before this; 0 means the
  // type has no motion.
  if (m_motion == 0 || gStaticMotionSource == nullptr) return;
  const CTransformClip* clip = gStaticMotionSource(m_motion);
  if (clip == nullptr) return;
  auto* player = new CAnimatedProp();
  if (player == nullptr) return;  // the GAME pool refused it
  if (!player->GetAnimPlayer().Start(clip)) {
    // The player is not attached to the scene yet, so it can be deleted directly.
    delete player;
    return;
  }
  // The player stands where the object stood and moves from there; the object rides it.
  const RQ::Matrix4 world = WorldMatrix();
  player->SetBaseMatrix(world.m);
  player->SetWorldMatrix(world);
  QueueAttach(player, nullptr);
  // With an identity matrix relative to the player, which already stands at the object's world
  // matrix, the object does not jump when it changes parent.
  RQ::Matrix4 atPlayer;
  atPlayer.Identity();
  QueueSetParentWithMatrix(player, 0, atPlayer);
}

int32_t ThrownKindOf(uint32_t kindHash) {
  switch (kindHash) {
    case 0x7d06eb90u:  // "Helmet"
      return 2;
    case 0xa17ec151u:
    case 0x18991a24u:
    case 0xaa46eaa9u:
    case 0xf07e6dfcu:
      return 3;
    // A hash outside the cases above, 0 included, counts as kind 1.
    default:
      return 1;
  }
}

// ---- CStaticObject ----

CStaticObject::CStaticObject() : m_renderNode(RenderNodeRef::Create(kRigidRenderNodeHash)) {}

CStaticObject::~CStaticObject() {
  m_tracker.Unregister();
  // The slot is only forgotten here; handing it back is the work of OnReleased and
  // PostPhysicsUpdate.
  m_pSpawnedSlot = nullptr;
  // Both bound shapes belong to the object. The model instance is not deleted, because it is part
  // of the type record.
  delete m_pBoundShape;
  delete m_pSecondBoundShape;
  m_renderNode.Release();
}

void CStaticObject::EndTracking() {
  m_tracker.Unregister();
  // The script object is marked dead but the pointer stays, since OnReleased still looks up the
  // handle's subject through it.
  if (m_pScriptObject != nullptr) m_pScriptObject->m_id = kScriptObjectDead;
}

void CStaticObject::Destroy(int32_t delayFrames) {
  // Tracking ends at once, whatever delay is passed on to the base class.
  EndTracking();
  CGameObject::Destroy(delayFrames);
}

void CStaticObject::ReleaseToPool() { ObjectPool::FreeElement(this); }

// Tries three ways out in order and takes the first that applies: the script handle's subject, the
// spawned slot's hook, the object's own pool.
void CStaticObject::OnReleased() {
  if (m_pScriptObject != nullptr) {
    auto* subject = dynamic_cast<CGameObject*>(m_pScriptObject->m_handle.Subject());
    // A subject that is the object itself would recurse: it takes the object's own path.
    if (subject != nullptr && subject != this) {
      subject->OnReleased();
      return;
    }
  }
  if (m_pSpawnedSlot != nullptr && gStaticSpawnHooks->releaseSpawnedSlot != nullptr) {
    void* slot = m_pSpawnedSlot;
    // Cleared before the hook runs, so that a call coming back into this object cannot hand the
    // same slot over twice.
    m_pSpawnedSlot = nullptr;
    gStaticSpawnHooks->releaseSpawnedSlot(slot);
    return;
  }
  ReleaseToPool();
}

void CStaticObject::Update(float dt) {
  // The fader counts in seconds and dt is in ticks, 60 to the second: a dt of 30 advances the fade
  // by 0.5.
  if (RigidRenderNode* node = RenderNodeOf()) node->GetFader().Update(dt / 60.0f);
  // No object here has a physics body yet, so every spawned one spins in multiplayer.
  if (m_pSpawnedSlot != nullptr && StaticIsMultiplayer()) m_spinAngle = dt * 0.012f;
  if (m_pModelInstance != nullptr) m_pModelInstance->Update(dt);
}

// Runs after the physics step: places the attached object, applies the spin that Update worked
// out, shows the final matrix to the render node and gives the slot back once the fade has reached
// zero.
void CStaticObject::PostPhysicsUpdate(float) {
  // The attached object may have gone since it was set; the handle then gives null and nothing is
  // placed.
  if (CGameObject* attached = m_attached.get()) {
    RQ::Vector3 position;
    RQ::Matrix4::TransformPoint(m_attachOffset, WorldMatrix(), position);
    attached->SetPosition(position);
  }
  // The angle is this frame's share, not a running total: Update sets it to dt * 0.012, so a dt of
  // 2 turns the object by 0.024.
  if (m_pSpawnedSlot != nullptr && StaticIsMultiplayer()) RotateLocalZ(m_spinAngle);
  RigidRenderNode* node = RenderNodeOf();
  if (node != nullptr) node->SetTransform(WorldMatrix());
  // Without a node there is no fade to wait for; such an object stays until its slot goes.
  if (m_pSpawnedSlot != nullptr && node != nullptr && node->GetFader().GetValue() <= 0.0f &&
      gStaticSpawnHooks->releaseSpawnedSlot != nullptr) {
    void* slot = m_pSpawnedSlot;
    m_pSpawnedSlot = nullptr;
    gStaticSpawnHooks->releaseSpawnedSlot(slot);
  }
}

RQ::Vector3& CStaticObject::GetVelocity(RQ::Vector3& out) const {
  out = m_velocity;
  return out;
}

bool CStaticObject::GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const {
  if (m_pModelInstance == nullptr) return false;
  // An unknown name gives kNoAttachPoint, 0xFFFFFFFF, which the cast turns into -1; GetAttachPoint
  // answers a negative index with null, so one test covers both lookups.
  const MeshAttachPoint* point =
      m_pModelInstance->GetAttachPoint(static_cast<int32_t>(m_pModelInstance->FindAttachPoint(nameHash)));
  if (point == nullptr) return false;
  // This is the point's matrix as the shape holds it; the object's world matrix is not applied.
  out.Set(point->matrix);
  return true;
}

void CStaticObject::SetCollisionLayer(uint8_t layer) {
  // The layer is remembered even without a body.
  m_collisionLayer = layer;
  if (m_pBody != nullptr) m_pBody->SetCollisionFilterWord(layer);
}

void CStaticObject::SendScriptMessage(int32_t messageId, uintptr_t data) {
  if (m_pScriptObject != nullptr) ScriptObject_SendMessage(&m_pScriptObject, messageId, data, 0);
}

void CStaticObject::OnContact(ContactList& contact) {
  // The pointer must have been stored as a CGameObject pointer: a cast from void adjusts nothing.
  auto* other = static_cast<CGameObject*>(const_cast<void*>(contact.secondObject));
  if (other == nullptr || m_pScriptObject == nullptr) return;
  if (other->AsStaticObject() == nullptr && other->AsCompartmentStreamer() == nullptr) return;
  const auto data = reinterpret_cast<uintptr_t>(&contact);
  // One message carries the whole contact list, then one more goes out for each point that passes
  // the normal test below. Both carry addresses into the list, not copies.
  ScriptObject_SendMessage(&m_pScriptObject, kStaticTouchMessage, data, 0);
  for (const Contact* point = contact.First(); point != nullptr; point = point->next) {
    // The absolute value treats floor and ceiling contacts alike: normals of 1 and -1 along z give
    // the same result, while a wall's normal has a z near 0 and falls under the limit.
    if (std::fabs(point->normal.z) < kStaticTouchPointLimit) {
      ScriptObject_SendMessage(&m_pScriptObject, kStaticTouchPointMessage,
                               reinterpret_cast<uintptr_t>(point), 0);
    }
  }
}

// Turns a bullet hit into a damage event for the receiver of the script object's holder. The
// object's own bullets cause no damage and go to the pass-through hook instead.
void CStaticObject::TakeBulletHit(CProjectile& bullet, ContactList& hit) {
  if (m_pScriptObject == nullptr) return;
  CGameObject* shooter = bullet.GetOwner();
  if (shooter == this) {
    if (gStaticSpawnHooks->passThrough != nullptr) gStaticSpawnHooks->passThrough(&bullet, hit);
    return;
  }
  // A scripted spawn keeps its hit points in its component; without one the hit is dropped.
  const ScriptObjectServices& services = ScriptObject_Services();
  if (m_pScriptObject->m_pHolder == nullptr || services.holderReceiver == nullptr) return;
  CEventReceiver* receiver = services.holderReceiver(m_pScriptObject->m_pHolder);
  if (receiver == nullptr) return;
  CDamageMessage damage;
  damage.InitBulletHit(shooter, this, bullet.GetDamage(), &bullet, &hit);
  // The message is a local, so a receiver must not keep its address after HandleEvent returns.
  receiver->HandleEvent(damage);
}

// Bullets push the body, if there is one, and then deal damage. A thrown bullet matters here only
// when this object is its owner, and then it passes through; sources that are not projectiles are
// ignored.
void CStaticObject::OnHitBy(CGameObject* source, ContactList& hit) {
  CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
  if (projectile == nullptr) return;
  if (projectile->AsProjectileBullet() != nullptr) {
    if (m_pBody != nullptr && m_pBody->HasBody()) {
      RQ::Vector3 velocity;
      // The lift is added after the scaling, so a slow bullet raises the object by the same extra
      // amount as a fast one.
      projectile->GetVelocity(velocity);
      // No global impulse scale is kept by the physics layer yet: 1.
      m_pBody->ApplyScaledImpulse(1.0f, RQ::Vector3(velocity.x * kStaticBulletImpulse,
                                                     velocity.y * kStaticBulletImpulse,
                                                     velocity.z * kStaticBulletImpulse +
                                                         kStaticBulletLift));
    }
    TakeBulletHit(*projectile, hit);
  } else if (projectile->AsThrownBullet() != nullptr && projectile->GetOwner() == this) {
    if (gStaticSpawnHooks->passThrough != nullptr) gStaticSpawnHooks->passThrough(projectile, hit);
  }
}

void CStaticObject::PlaceObjectAtOffset(CGameObject* object, const RQ::Vector3& offset) {
  // A null object ends the attachment. Otherwise the offset is in this object's own space and is
  // turned into a world position now and again in each PostPhysicsUpdate; the attached object's
  // rotation is left alone.
  m_attached = object;
  m_attachOffset = offset;
  if (object != nullptr) {
    RQ::Vector3 position;
    RQ::Matrix4::TransformPoint(offset, WorldMatrix(), position);
    object->SetPosition(position);
  }
}

void CStaticObject::SetWorldMatrix(const RQ::Matrix4& world) {
  CGameObject::SetWorldMatrix(world);
  if (RigidRenderNode* node = RenderNodeOf()) node->SetTransform(WorldMatrix());
}

void CStaticObject::SetLocalMatrix(const RQ::Matrix4& local) {
  CGameObject::SetLocalMatrix(local);
  // The node needs the world matrix, which is read back after the base class has taken the local
  // one; passing the local matrix would misplace an object that has a parent.
  if (RigidRenderNode* node = RenderNodeOf()) node->SetTransform(WorldMatrix());
}

void CStaticObject::AddLight(int32_t lightIndex) {
  if (RenderNode* node = m_renderNode.Get()) node->AddLight(static_cast<uint32_t>(lightIndex));
}

void CStaticObject::RemoveLight(int32_t lightIndex) {
  if (RenderNode* node = m_renderNode.Get()) node->RemoveLight(static_cast<uint32_t>(lightIndex));
}

const RenderNodeLighting* CStaticObject::UpdateLighting(const RQ::Vector3& position) {
  RenderNode* node = m_renderNode.Get();
  return node != nullptr ? node->GetLighting(position) : nullptr;
}

void CStaticObject::Reset() {
  m_flags |= kVisibleBit;
  m_velocity = RQ::Vector3(0.0f, 0.0f, 0.0f);
  // The owner has to be set before the tracker is registered. EndTracking or the destructor takes
  // it out again.
  m_tracker.SetOwner(this, 2);
  m_tracker.Register();
}

void CStaticObject::SetVisible(bool visible) {
  if (visible) {
    m_flags |= kVisibleBit;
  } else {
    m_flags &= static_cast<uint8_t>(~kVisibleBit);
  }
  // The flag and the node are both set, so the flag still holds the wish when there is no node.
  if (RigidRenderNode* node = RenderNodeOf()) node->SetVisible(visible);
}

void CStaticObject::StartFade(float seconds, float delayFraction) {
  if (RigidRenderNode* node = RenderNodeOf()) node->GetFader().StartFadeOut(seconds, delayFraction);
}

void CStaticObject::SetFade(float value) {
  // The value is kept in the object's own fader as well as the node's, whereas StartFade works on
  // the node's fader alone.
  m_fader.SetValue(value);
  if (RigidRenderNode* node = RenderNodeOf()) node->GetFader().SetValue(value);
}

void CStaticObject::TakeRecord(const StaticObjectTypeRecord* record) {
  if (record == nullptr) return;
  // The instance is shared by the objects of this type and stays with the record, so the record
  // must outlive them.
  m_pModelInstance = const_cast<CShapeInstance*>(&record->modelInstance);
  m_motion = record->motion;
  m_recordResource = record->resource;
  if (RigidRenderNode* node = RenderNodeOf()) node->SetModel(m_pModelInstance, 0);
}

void CStaticObject::SetBoundShapes(CollisionShape* first, CollisionShape* second) {
  // Takes ownership of both new shapes. The old ones are deleted first, so neither argument may be
  // a shape the object still holds; null clears a place.
  delete m_pBoundShape;
  delete m_pSecondBoundShape;
  m_pBoundShape = first;
  m_pSecondBoundShape = second;
}

// ---- CThrownObject ----

void CThrownObject::Destroy(int32_t delayFrames) {
  // PostPhysicsUpdate asks again each frame once the lifetime is over; the bit lets just the first
  // request through. OnReleased and Reset clear it.
  if ((m_thrownFlags & kDestroyedBit) != 0) return;
  m_thrownFlags |= kDestroyedBit;
  m_secondTracker.Unregister();
  CStaticObject::Destroy(delayFrames);
}

void CThrownObject::OnReleased() {
  m_thrownFlags &= static_cast<uint8_t>(~kDestroyedBit);
  // The hook must run before the base class, which may give the object back to its pool.
  if (gStaticSpawnHooks->scriptedSpawnTeardown != nullptr) {
    gStaticSpawnHooks->scriptedSpawnTeardown(this);
  }
  CStaticObject::OnReleased();
}

// Lifetime and movement run only in the moving state, so an idle object keeps its full lifetime.
// When the time is up, an object with the fade-out bit changes to the fading state, in which it no
// longer moves and just its fader advances; without the bit, PostPhysicsUpdate destroys it in the
// same frame.
void CThrownObject::Update(float dt) {
  if (RenderNode* node = m_renderNode.Get()) node->UpdateLightFade(dt);
  if (m_state == kThrownMoving) {
    if (m_lifetime > 0.0f) {
      m_lifetime -= dt;
      if (m_lifetime <= 0.0f) {
        // Clamped to exactly 0, so the test above fails from now on and the fade is started once.
        // A lifetime of 3 with a dt of 2 goes to 1, then to -1, which becomes 0.
        m_lifetime = 0.0f;
        if ((m_thrownFlags & kFadeOutBit) != 0) {
          m_state = kThrownFading;
          if (RigidRenderNode* node = RenderNodeOf()) node->GetFader().StartFadeOut(2.0f, 0.0f);
        }
      }
    }
    if (m_mode == kThrownKinematic) {
      // Per update, not per second: the fall depends on the frame rate, as it always has.
      m_velocity.z -= kThrownGravityStep;
      // Ticks become seconds here, so velocity and angular speed are per second.
      const float step = dt * kThrownTickSeconds;
      Translate(RQ::Vector3(m_velocity.x * step, m_velocity.y * step, m_velocity.z * step));
      if (m_angularSpeed != 0.0f) RotateAboutAxis(m_axis, m_angularSpeed * step);
    } else if (m_pBody != nullptr && m_pBody->HasBody()) {
      // In physical mode the body decides the place, and the object copies it; SetWorldMatrix
      // passes it on to the render node too.
      RQ::Matrix4 placed;
      m_pBody->GetTransform(placed);
      SetWorldMatrix(placed);
    }
  } else if (m_state == kThrownFading) {
    if (RigidRenderNode* node = RenderNodeOf()) node->GetFader().Update(dt * kThrownTickSeconds);
  }
}

void CThrownObject::PostPhysicsUpdate(float) {
  RigidRenderNode* node = RenderNodeOf();
  if (m_lifetime > 0.0f) {
    if (node != nullptr) node->SetTransform(WorldMatrix());
    return;
  }
  if ((m_thrownFlags & kFadeOutBit) != 0) {
    // Without a node there is no fade to wait for, so the object goes at once.
    if (node == nullptr || node->GetFader().GetValue() <= 0.0f) Destroy(0);
    return;
  }
  Destroy(0);
}

void CThrownObject::HitFromDirection(const RQ::Vector3& d) {
  if (!StaticIsFinite(d)) return;
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Written as a negated comparison so that a NaN length is turned away as well as zero, before
  // the division below.
  if (!(length > 0.0f)) return;
  if (m_mode == kThrownKinematic) {
    // A kinematic object has no body to push, so the hit changes its velocity directly, in
    // proportion to the length of d, and sets an idle object moving.
    m_velocity.x += d.x * m_hitResponse;
    m_velocity.y += d.y * m_hitResponse;
    m_velocity.z += d.z * m_hitResponse;
    m_state = kThrownMoving;
    return;
  }
  const RQ::Vector3 u(d.x / length, d.y / length, d.z / length);
  // The push follows d, while the spin uses the unit vector and turns about the level axis at
  // right angles to it: a hit along (1, 0, 0) spins about negative y, and a hit straight up gives
  // no spin.
  ApplyImpulses(RQ::Vector3(d.x * kThrownHitImpulse, d.y * kThrownHitImpulse,
                            d.z * kThrownHitImpulse),
                RQ::Vector3(kThrownHitSpin * u.y, -kThrownHitSpin * u.x, 0.0f));
}

void CThrownObject::OnHitBy(CGameObject* source, ContactList& hit) {
  CStaticObject::OnHitBy(source, hit);
  CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
  if (projectile == nullptr) return;
  RQ::Vector3 velocity;
  projectile->GetVelocity(velocity);
  const float length =
      std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z);
  if (!(length > 0.0f) || !std::isfinite(length)) return;
  // Only the direction is passed on, so the projectile's speed makes no difference to this push: a
  // velocity of (300, 0, 400) has length 500 and becomes (0.6, 0, 0.8).
  HitFromDirection(RQ::Vector3(velocity.x / length, velocity.y / length, velocity.z / length));
}

// Follows TakeThrownRecord in a spawn, so it must leave the lifetime and hit response taken from
// the record alone. The object starts idle and kinematic until SetVelocity, MakePhysical or a hit
// sets it moving.
void CThrownObject::Reset() {
  CStaticObject::Reset();
  m_thrownFlags &= static_cast<uint8_t>(~(kDestroyedBit | kFadeOutBit));
  m_state = kThrownIdle;
  m_mode = kThrownKinematic;
  m_secondTracker.SetOwner(this, 2);
  m_secondTracker.Register();
  m_collisionLayer = kThrownLayer;
  m_axis = RQ::Vector3(0.0f, 0.0f, 0.0f);
  m_angularSpeed = 0.0f;
  // This value becomes the body's mass in MakePhysical, so a zero, negative or NaN value from the
  // record is replaced by 5.
  if (!(m_paramC > 0.0f)) m_paramC = 5.0f;
}

void CThrownObject::SetVelocity(const RQ::Vector3& velocity) {
  m_velocity = velocity;
  // Leaving the idle state also starts the lifetime count in Update.
  m_state = kThrownMoving;
}

void CThrownObject::TakeThrownRecord(const StaticObjectTypeRecord& record) {
  m_lifetime = static_cast<float>(record.lifetimeTicks);
  m_paramA = record.paramA;
  m_paramB = record.paramB;
  m_paramC = record.paramC;
  m_hitResponse = record.hitResponse;
  m_kind = ThrownKindOf(record.thrownKindHash);
}

void CThrownObject::MakePhysical() {
  m_mode = kThrownPhysical;
  m_state = kThrownMoving;
  // The body is made once, at the object's world matrix of that moment, so the object has to be
  // placed first. A later call keeps the existing body with its mass and friction.
  if (m_pBody == nullptr) {
    BoundingBox box;
    box.centre = RQ::Vector3(0.0f, 0.0f, 0.0f);
    // Three half axes of length 1 make a box two units along each side, centred on the object,
    // whatever its model.
    box.halfAxes[0] = RQ::Vector3(1.0f, 0.0f, 0.0f);
    box.halfAxes[1] = RQ::Vector3(0.0f, 1.0f, 0.0f);
    box.halfAxes[2] = RQ::Vector3(0.0f, 0.0f, 1.0f);
    RigidBodyParams params;
    params.mass = m_paramC;
    params.friction = m_paramB;
    params.restitution = m_paramA;
    m_pBody = std::make_unique<RigidBodyHandle>();
    m_pBody->Create(box, params, kRigidBodyBox, WorldMatrix(), 0, this);
  }
  SetCollisionLayer(kThrownLayer);
}

void CThrownObject::ApplyImpulses(const RQ::Vector3& linear, const RQ::Vector3& angular) {
  // Without a live body in physical mode the impulses are dropped, so callers need not check.
  if (m_mode != kThrownPhysical || m_pBody == nullptr || !m_pBody->HasBody()) return;
  PhysicsKit::Collidable* body = m_pBody->Body();
  PhysicsKit::ApplyLinearImpulse(body, PhysicsKit::Vec3{linear.x, linear.y, linear.z});
  PhysicsKit::ApplyAngularImpulse(body, PhysicsKit::Vec3{angular.x, angular.y, angular.z});
}

void CThrownObject::SetFadeOutAtEnd(bool fadeOut) {
  if (fadeOut) {
    m_thrownFlags |= kFadeOutBit;
  } else {
    m_thrownFlags &= static_cast<uint8_t>(~kFadeOutBit);
  }
}

// Has an effect only while the object moves in kinematic mode; a speed of 0 skips the rotation.
void CThrownObject::SetSpin(const RQ::Vector3& axis, float radiansPerSecond) {
  m_axis = axis;
  m_angularSpeed = radiansPerSecond;
}

// ---- spawns and pools ----

namespace {

template <typename T>
T* StaticCreateIn(ObjectPool& pool) {
  T* object = nullptr;
  if (pool.CreateObject(&object) == nullptr) return nullptr;
  return object;
}

void StaticFillDescription(const StaticObjectTypeRecord& r, StaticCollisionDescription* d) {
  // Callers that do not want the collision words pass null.
  if (d == nullptr) return;
  d->words[0] = r.collision0;
  d->words[1] = r.queryWord;
  d->words[2] = r.collision2;
  d->words[3] = r.collision3;
  d->words[4] = r.collision4;
  d->words[5] = r.collision5;
  d->words[6] = r.collision6;
  d->category = r.category;
}

// Makes a plain object; when the pool is full, asks the hook to release the oldest spawn and tries
// once more. Callers must expect null.
CStaticObject* StaticCreatePlain() {
  ObjectPool& pool = StaticPools().statics;
  CStaticObject* object = StaticCreateIn<CStaticObject>(pool);
  if (object == nullptr && gStaticSpawnHooks->releaseOldestSpawned != nullptr) {
    // The released slot's object only goes a frame later, so this retry fails until then.
    gStaticSpawnHooks->releaseOldestSpawned();
    object = StaticCreateIn<CStaticObject>(pool);
  }
  return object;
}

}  // namespace

// Looks the id up among the static types, then the player's weapons, then the other weapon models,
// and the first that knows it decides. A full pool ends the search with null instead of trying the
// next source.
CStaticObject* SpawnStaticObject(int32_t modelId, StaticCollisionDescription* description,
                                 int32_t flagsOverride) {
  if (const StaticObjectTypeRecord* record = StaticObjectTypes_Find(modelId)) {
    // An override of 0 or more replaces the record's flags as a whole: 0 forces a plain object
    // even for a thrown type, and -1 keeps the record's flags.
    const uint32_t flags = flagsOverride >= 0 ? static_cast<uint32_t>(flagsOverride) : record->flags;
    CStaticObject* object = nullptr;
    if ((flags & kStaticTypeThrownBit) != 0) {
      ObjectPool& pool = record->recycled != 0 ? StaticPools().recycled : StaticPools().thrown;
      CThrownObject* thrown = StaticCreateIn<CThrownObject>(pool);
      // Done while the pointer still has the thrown type, and before Reset, which checks the mass
      // taken here.
      if (thrown != nullptr) thrown->TakeThrownRecord(*record);
      object = thrown;
    } else {
      object = StaticCreatePlain();
    }
    if (object == nullptr) return nullptr;
    object->TakeRecord(record);
    object->Reset();
    StaticFillDescription(*record, description);
    return object;
  }
  const void* model = nullptr;
  uint32_t classHash = 0;
  if (gStaticSpawnHooks->findPlayerWeapon != nullptr &&
      gStaticSpawnHooks->findPlayerWeapon(modelId, &model, &classHash)) {
    CStaticObject* object = StaticCreatePlain();
    if (object == nullptr) return nullptr;
    // The model goes straight to the render node. No type record is taken, so the object has no
    // model instance and GetAttachPoint returns false for it.
    if (RigidRenderNode* node = object->RenderNodeOf()) node->SetModel(model, 0);
    object->Reset();
    // Just the category is written; the description's words keep what the caller put there.
    if (description != nullptr) description->category = classHash == 0xed497beau ? 10u : 4u;
    return object;
  }
  if (gStaticSpawnHooks->findWeaponModel != nullptr) {
    if (const void* weaponModel = gStaticSpawnHooks->findWeaponModel(modelId)) {
      CStaticObject* object = StaticCreatePlain();
      if (object == nullptr) return nullptr;
      if (RigidRenderNode* node = object->RenderNodeOf()) node->SetModel(weaponModel, 0);
      object->Reset();
      return object;
    }
  }
  return nullptr;
}

CStaticObject* SpawnStaticObjectEx(int32_t modelId, int32_t, int32_t flagsOverride, int32_t,
                                   int32_t, int32_t) {
  // Id 0 stands for no model. The unnamed parameters have no effect.
  if (modelId == 0) return nullptr;
  return SpawnStaticObject(modelId, nullptr, flagsOverride);
}

void StaticObjectPools_Create() {
  StaticObjectPoolSet& pools = StaticPools();
  // The element size must be that of the class SpawnStaticObject creates in the pool: thrown
  // objects go to the first and third, plain ones to the second.
  pools.recycled.Create("RecycledThrownObjects", sizeof(CThrownObject), 16, 0.8f);
  pools.statics.Create("StaticObjects", sizeof(CStaticObject), 128, 0.0f);
  pools.thrown.Create("ThrownObjects", sizeof(CThrownObject), 64, 0.0f);
}

void StaticObjectPools_Reset() {
  StaticObjectPoolSet& pools = StaticPools();
  pools.recycled.Reset();
  pools.statics.Reset();
  pools.thrown.Reset();
}

void StaticObjectPools_Destroy() {
  StaticObjectPoolSet& pools = StaticPools();
  pools.recycled.Destroy();
  pools.statics.Destroy();
  pools.thrown.Destroy();
}

// Handed out as const, so creating objects stays with the spawn functions.
const ObjectPool& StaticObjectPool() { return StaticPools().statics; }
const ObjectPool& ThrownObjectPool() { return StaticPools().thrown; }
const ObjectPool& RecycledThrownObjectPool() { return StaticPools().recycled; }
