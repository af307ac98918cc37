#pragma once

// Static objects: the loose props of a level that its object list does not build (dropped
// weapons, props spawned by level logic). Thrown objects are static objects that move on
// their own along a ballistic path, can be knocked about and fade out after a lifetime. Both
// live in named pools made when a level's object pools are prepared. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/object_pool.h"
#include "object/base/weak_ref.h"
#include "object/entity/script_object.h"
#include "object/entity/volume_tracker.h"
#include "object/props/static_object_types.h"
#include "object/render/blend_item_pool.h"
#include "object/render/fader.h"
#include "object/render/render_node.h"
#include "object/scene/game_object.h"
#include "physics_kit/rigid_body.h"

#include <memory>

class CThrownObject;
class CTransformClip;
class CWeapon;

void StaticObjectType_Register();
void StaticObjectType_Unregister();

// Script messages of a touch: the contact, then each of its steep points.
constexpr int32_t kStaticTouchMessage = 68;
constexpr int32_t kStaticTouchPointMessage = 67;
constexpr float kStaticTouchPointLimit = 0.642f;
constexpr uint8_t kStaticNoLayer = 255;
constexpr uint8_t kStaticPhantomLayer = 16;
constexpr uint8_t kThrownLayer = 19;
// Ticks of 1/59.94 s to seconds, and the kinematic gravity applied per update.
constexpr float kThrownTickSeconds = 0.016683351f;
constexpr float kThrownGravityStep = 0.16349684f;
constexpr float kThrownHitImpulse = 8.0f;
constexpr float kThrownHitSpin = 2.0f;
constexpr float kStaticBulletImpulse = 10.0f;
constexpr float kStaticBulletLift = 100.0f;

class CStaticObject : public CGameObject, public CPooledObject, public BlendModelSource {
 public:
  CStaticObject();
  // Frees the bound shapes and the render node, empties its spawned slot.
  ~CStaticObject() override;

  // Unregisters the tracker and marks the script object free, then the game object's
  // destruction.
  void Destroy(int32_t delayFrames) override;
  // The script object's subject runs its own release when it is another object; a spawned
  // slot's object releases the slot; others go back to their pool.
  void OnReleased() override;
  void Update(float dt) override;
  void OnContact(ContactList& contact) override;
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  void PostPhysicsUpdate(float dt) override;
  CollisionShape* GetCollisionShape() override { return m_pBoundShape; }
  CollisionShape* GetSecondaryCollisionShape() override { return m_pSecondBoundShape; }
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override;
  // No shape instance answers attach points yet.
  bool GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const override;
  uint8_t GetCollisionLayer() const override { return m_collisionLayer; }
  void SetCollisionLayer(uint8_t layer) override;
  void SendScriptMessage(int32_t messageId, uintptr_t data) override;
  ScriptObject* GetScriptObjectRef() override { return m_pScriptObject; }
  CStaticObject* AsStaticObject() override { return this; }
  using CGameObject::AsStaticObject;
  void PlaceObjectAtOffset(CGameObject* object, const RQ::Vector3& offset) override;
  CGameObject* GetPlacedObject() override { return m_attached.get(); }
  void SetWorldMatrix(const RQ::Matrix4& world) override;
  void SetLocalMatrix(const RQ::Matrix4& local) override;
  void AddLight(int32_t lightIndex) override;
  void RemoveLight(int32_t lightIndex) override;
  const RenderNodeLighting* UpdateLighting(const RQ::Vector3& position) override;

  const void* BlendModel() const override { return m_pModelInstance; }

  virtual void Reset();
  virtual void SetScriptObject(ScriptObject* scriptObject) { m_pScriptObject = scriptObject; }
  virtual int32_t GetObjectKind() const { return 0; }
  virtual bool IsThrown() const { return false; }
  virtual bool HasMotion() const { return m_motion != 0; }
  // The record's motion plays on the object: an animated prop (from the GAME pool) takes the
  // object's place in the world and carries it, as its child, along the motion's clip once,
  // then lets it go where the clip left it. Nothing without a clip source, or for a motion the
  // source has no clip for or a clip the prop's player refuses.
  virtual void StartMotion();
  virtual bool IsVisible() const { return (m_flags & kVisibleBit) != 0; }
  virtual CThrownObject* AsThrownObject() { return nullptr; }
  virtual int32_t SpareStaticQuery() const { return 0; }
  virtual void SpareStaticHook1() {}
  virtual void SpareStaticHook2() {}
  virtual void SpareStaticHook3() {}
  // Weapons answer these; the weapon layer derives them.
  virtual bool IsWeapon() const { return false; }
  virtual CWeapon* AsWeapon() { return nullptr; }
  const CWeapon* AsWeapon() const { return const_cast<CStaticObject*>(this)->AsWeapon(); }

  void SetVisible(bool visible);
  // A fade-out of the render node's fader over the seconds, the fraction held first.
  void StartFade(float seconds, float delayFraction);
  // The object's own fade and the node's, clamped to 0..1.
  void SetFade(float value);
  // The type record's shared parts.
  void TakeRecord(const StaticObjectTypeRecord* record);
  // Takes ownership of the spawner's shapes.
  void SetBoundShapes(CollisionShape* first, CollisionShape* second);
  // The spawned-object slot holding the object (an opaque slot of the spawned-object pool).
  void SetSpawnedSlot(void* slot) { m_pSpawnedSlot = slot; }
  void* SpawnedSlot() const { return m_pSpawnedSlot; }
  // The spawn's physics body; one held before is released.
  void TakeBody(std::unique_ptr<RigidBodyHandle> body) { m_pBody = std::move(body); }

  RigidRenderNode* RenderNodeOf() const { return m_renderNode.As<RigidRenderNode>(); }
  const CShapeInstance* ModelInstance() const { return m_pModelInstance; }
  const Fader& OwnFader() const { return m_fader; }
  RigidBodyHandle* Body() const { return m_pBody.get(); }
  float SpinAngle() const { return m_spinAngle; }
  const RQ::Vector3& Velocity() const { return m_velocity; }
  uint32_t Motion() const { return m_motion; }

 protected:
  static constexpr uint8_t kVisibleBit = 0x01;

  // Tracker off and script object free; the thrown object does it once.
  void EndTracking();
  void ReleaseToPool();

  RQ::Vector3 m_velocity{0.0f, 0.0f, 0.0f};
  std::unique_ptr<RigidBodyHandle> m_pBody;
  RenderNodeRef m_renderNode;
  ScriptObject* m_pScriptObject = nullptr;
  CShapeInstance* m_pModelInstance = nullptr;
  uint8_t m_collisionLayer = kStaticNoLayer;
  CVolumeTracker m_tracker;

 private:
  // Bullets push a body and damage the script object's component; thrown projectiles of the
  // object itself pass through.
  void TakeBulletHit(CProjectile& bullet, ContactList& hit);

  CollisionShape* m_pBoundShape = nullptr;
  CollisionShape* m_pSecondBoundShape = nullptr;
  uint8_t m_flags = kVisibleBit;
  void* m_pSpawnedSlot = nullptr;
  float m_spinAngle = 0.0f;
  CWeakRef<CGameObject> m_attached;
  RQ::Vector3 m_attachOffset{0.0f, 0.0f, 0.0f};
  Fader m_fader;
  uint32_t m_motion = 0;
  uint32_t m_recordResource = 0;
};

enum ThrownState : uint8_t { kThrownIdle = 0, kThrownMoving = 1, kThrownFading = 2 };
enum ThrownMode : uint8_t { kThrownKinematic = 0, kThrownPhysical = 1 };

class CThrownObject final : public CStaticObject {
 public:
  static constexpr uint8_t kDestroyedBit = 0x20;
  static constexpr uint8_t kFadeOutBit = 0x40;

  CThrownObject() = default;

  void Destroy(int32_t delayFrames) override;
  void OnReleased() override;
  void Update(float dt) override;
  // Thrown objects ignore touches.
  void OnContact(ContactList&) override {}
  void OnHitBy(CGameObject* source, ContactList& hit) override;
  void PostPhysicsUpdate(float dt) override;
  // The pool wants the element back: gone a frame later.
  void Reclaim() override { Destroy(1); }

  void Reset() override;
  int32_t GetObjectKind() const override { return 4; }
  bool IsThrown() const override { return true; }
  CThrownObject* AsThrownObject() override { return this; }
  // Leaves the second tracker's volume.
  virtual void LeaveSecondVolume() { m_secondTracker.Unregister(); }

  void SetVelocity(const RQ::Vector3& velocity);
  // The record's thrown parameters.
  void TakeThrownRecord(const StaticObjectTypeRecord& record);
  // Physical mode: a box body of unit bounds (no model bounds are known yet) with mass C,
  // friction B and restitution A at the object's place, on layer 19.
  void MakePhysical();
  // The body's first-contact listener is not built yet: nothing.
  void AttachContactListener() {}
  void ApplyImpulses(const RQ::Vector3& linear, const RQ::Vector3& angular);
  // A hit reporting that direction: kinematic objects gain it times the response factor; a
  // zero or non-finite direction does nothing.
  void HitFromDirection(const RQ::Vector3& direction);
  void SetFadeOutAtEnd(bool fadeOut);
  void SetLifetime(float ticks) { m_lifetime = ticks; }
  void SetSpin(const RQ::Vector3& axis, float radiansPerSecond);
  const RQ::Vector3& SpinAxis() const { return m_axis; }
  float SpinSpeed() const { return m_angularSpeed; }

  ThrownState State() const { return static_cast<ThrownState>(m_state); }
  ThrownMode Mode() const { return static_cast<ThrownMode>(m_mode); }
  int32_t Kind() const { return m_kind; }
  float Lifetime() const { return m_lifetime; }
  float ParamA() const { return m_paramA; }
  float ParamB() const { return m_paramB; }
  float ParamC() const { return m_paramC; }
  uint8_t Flags() const { return m_thrownFlags; }

 private:
  CVolumeTracker m_secondTracker;
  float m_paramC = 0.0f;
  float m_lifetime = 0.0f;
  float m_paramA = 0.0f;
  float m_paramB = 0.0f;
  float m_hitResponse = 0.0f;
  RQ::Vector3 m_axis{0.0f, 0.0f, 0.0f};
  float m_angularSpeed = 0.0f;
  uint8_t m_thrownFlags = 0;
  uint8_t m_state = kThrownIdle;
  uint8_t m_mode = kThrownKinematic;
  int32_t m_kind = 1;
};

// Thrown kind of a kind name hash: 2 for "Helmet", 3 for four others, else 1.
int32_t ThrownKindOf(uint32_t kindHash);

// What the spawns ask of layers not built yet; unset hooks find nothing.
struct StaticObjectSpawnHooks {
  // The player-weapon type of a model id: its model and class hash; false when none.
  bool (*findPlayerWeapon)(int32_t modelId, const void** model, uint32_t* classHash) = nullptr;
  // The weapon model table's model of an id, or null.
  const void* (*findWeaponModel)(int32_t modelId) = nullptr;
  // Releases the oldest spawned slot without the keep flag (its object goes a frame later).
  void (*releaseOldestSpawned)() = nullptr;
  // Releases a spawned slot whose object is released.
  void (*releaseSpawnedSlot)(void* slot) = nullptr;
  // The scripted-spawn teardown of a released thrown object.
  void (*scriptedSpawnTeardown)(CThrownObject* object) = nullptr;
  // The thrown projectile's or the bullet's world hit: the projectile goes on to its next
  // hit (pass-through).
  void (*passThrough)(CProjectile* projectile, ContactList& hit) = nullptr;
  // A projectile is a bullet / a thrown projectile.
  bool (*isBullet)(CProjectile* projectile) = nullptr;
  bool (*isThrownProjectile)(CProjectile* projectile) = nullptr;
};
// Null restores the empty hooks.
void StaticObjects_InstallSpawnHooks(const StaticObjectSpawnHooks* hooks);

// The clip of a type record's motion (the name key of the resource its "Motion" names), or
// null. The clip outlives every object that plays it.
// TODO(pending): the source of motion clips; no data read yet holds a clip (the layout of a
// motion resource is not known), so nothing installs one and no motion plays.
using StaticMotionClipSource = const CTransformClip* (*)(uint32_t motion);
// Null removes the source.
void StaticObjects_InstallMotionSource(StaticMotionClipSource source);

// A new object for the model, or null: a model id nowhere, a full pool (a full "StaticObjects"
// first releases one spawned slot and tries once more). flagsOverride below 0 leaves the
// record's flags. The description may be null.
CStaticObject* SpawnStaticObject(int32_t modelId, StaticCollisionDescription* description,
                                 int32_t flagsOverride);
// As it is called with (model, kind, -1, 0, 0, -1): the kind and the last three are ignored,
// -1 is no override, and model 0 gives null.
CStaticObject* SpawnStaticObjectEx(int32_t modelId, int32_t kind, int32_t flagsOverride,
                                   int32_t unused1, int32_t unused2, int32_t unused3);

// The three pools, made when the world objects' pools are prepared, reset at a restart and
// freed at the level's end.
void StaticObjectPools_Create();
void StaticObjectPools_Reset();
void StaticObjectPools_Destroy();
const ObjectPool& StaticObjectPool();
const ObjectPool& ThrownObjectPool();
const ObjectPool& RecycledThrownObjectPool();
